// The message catalogue: 25 texts and six answer letters per language, in
// code page 437. Message 24 is the language's folder of disk images.
#pragma once

namespace flopgen {

constexpr int message_count = 25;
constexpr int key_count = 6;

using message_table = const char* const[message_count];
using key_table = const char[key_count];

extern message_table eng_msgs;
extern message_table fra_msgs;
extern message_table deu_msgs;
extern message_table esp_msgs;

extern key_table eng_keys;
extern key_table fra_keys;
extern key_table deu_keys;
extern key_table esp_keys;

// The current language, null until select_language() chose one.
extern const char* const* msgs;
extern const char* keys;
// No language chosen, as at process start.
void catalogue_reset();

}  // namespace flopgen

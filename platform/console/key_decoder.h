// Turns the bytes a terminal or a key script sends into the key codes a PC
// keyboard gives: one code for a key with a character, 0 and the scan code
// for the others. Knows nothing of where the bytes come from.
#pragma once

#include "platform/host/terminal.h"

namespace flopgen {

struct key_byte_source {
  // A byte 0-255, console_no_byte when none came within timeout_ms (-1
  // waits as long as it takes, 0 only looks), or console_end_of_input.
  int (*next)(void* context, int timeout_ms);
  void* context;
};

constexpr int key_nothing_pushed_back = -100;

struct key_decoder {
  key_byte_source source;
  // How long the bytes after the first of one key may take to come.
  int sequence_timeout_ms;
  // Multi-byte UTF-8 characters are one key each.
  bool utf8;
  // The byte (or end of input) read past the end of the last key.
  int pushed_back;
};

key_decoder make_key_decoder(key_byte_source source, int sequence_timeout_ms, bool utf8);

constexpr int max_key_codes = 2;
// The interrupt key (Ctrl+C) was typed; it has no code.
constexpr int key_interrupt = -3;

// Reads one key, waiting timeout_ms for its first byte. Returns how many
// codes it put in codes (0 when the bytes made no key the PC has), or
// console_no_byte, console_end_of_input or key_interrupt.
int decode_key(key_decoder* decoder, int timeout_ms, int codes[max_key_codes]);

}  // namespace flopgen

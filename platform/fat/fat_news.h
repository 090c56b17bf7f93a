// What the driver tells whoever set a listener on a volume: the face hands
// these in, and the volume keeps them; the driver says nothing itself.
#pragma once

#include <cstdint>

namespace flopgen {

// What a watcher is told of a device's transfers, so whoever set it can
// show how far a long one has come: the bytes of each write as it reaches
// the medium and as it was read back, and the sweep over the old
// directories as it goes and when it is over.
enum class fat_transfer { written, read_back, directories_read, directories_done };
using fat_write_watcher = void (*)(void* context, fat_transfer what, std::uint32_t bytes);

// What the driver did or refused to a volume on its own, or a name it
// refused to make and why, told to whoever keeps the operator informed.
enum class fat_news { repaired, damaged, name_refused };
using fat_news_teller = void (*)(void* context, fat_news news, const char* text);

}  // namespace flopgen

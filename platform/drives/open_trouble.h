// Why a medium could not be opened, as its drive's notice says it.
#pragma once

#include <cstddef>

#include "platform/host/host_calls.h"

namespace flopgen {

// "it cannot be opened (the host's reason)", or "... opened for writing";
// where a device refuses this user, also the group whose members may use
// it and how to join it. Written to why (size bytes), which it returns.
const char* medium_open_reason(int error, const host_file_info& info, bool for_writing, char* why, std::size_t size);

// "cannot be used: " and the reason the medium could not be opened at all.
const char* medium_open_trouble(int error, const host_file_info& info, char* why, std::size_t size);

}  // namespace flopgen

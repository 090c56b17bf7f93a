// Why a medium could not be opened, as its drive's notice says it.
#pragma once

#include "platform/host/host_calls.h"

namespace flopgen {

// "it cannot be opened (the host's reason)", or "... opened for writing";
// where a device refuses this user, also the group whose members may use
// it and how to join it. The text stays valid until the next call.
const char* medium_open_reason(int error, const host_file_info& info, bool for_writing);

// "cannot be used: " and the reason the medium could not be opened at all.
const char* medium_open_trouble(int error, const host_file_info& info);

}  // namespace flopgen

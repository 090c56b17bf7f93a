// The DOS open, share and permission flags the tests hand the services.
// Their values, not the host's: the DOS header cannot sit beside <fcntl.h>.
#pragma once

namespace flopgen_test {

constexpr int o_binary = 0x8000;
constexpr int o_rdonly = o_binary | 0x0000;
constexpr int o_wronly = o_binary | 0x0001;
constexpr int o_rdwr = o_binary | 0x0002;
constexpr int o_append_wronly = o_wronly | 0x0008;
constexpr int o_append_rdwr = o_rdwr | 0x0008;
constexpr int o_trunc_wronly = o_wronly | 0x0200;
constexpr int o_create_or_open = o_rdwr | 0x0100;
constexpr int o_create = o_create_or_open | 0x0200;  // truncated when it is there
constexpr int o_create_new = o_create_or_open | 0x0400;  // refused when it is there

constexpr int sh_denyno = 0x40;

constexpr int s_iwrite = 0x0080;
constexpr int s_iread = 0x0100;
constexpr int s_iread_write = s_iread | s_iwrite;

}  // namespace flopgen_test

// The DOS runtime's open flags, sharing modes and permissions. Their names
// are the host's too, so this header must never meet the host's <fcntl.h> or
// <sys/stat.h> in one translation unit: only host_calls.cpp and terminal.cpp
// include those, and they never include this.
#pragma once

#if defined(O_CREAT) || defined(S_IREAD)
#error "dos_fcntl.h and the host's fcntl.h/sys/stat.h cannot share a translation unit"
#endif

namespace flopgen {

constexpr int O_RDONLY = 0x0000;
constexpr int O_WRONLY = 0x0001;
constexpr int O_RDWR = 0x0002;
constexpr int O_APPEND = 0x0008;
constexpr int O_CREAT = 0x0100;
constexpr int O_TRUNC = 0x0200;
constexpr int O_EXCL = 0x0400;
constexpr int O_TEXT = 0x4000;
constexpr int O_BINARY = 0x8000;

constexpr int SH_COMPAT = 0x00;
constexpr int SH_DENYRW = 0x10;
constexpr int SH_DENYWR = 0x20;
constexpr int SH_DENYRD = 0x30;
constexpr int SH_DENYNO = 0x40;

constexpr int S_IREAD = 0x100;
constexpr int S_IWRITE = 0x80;
constexpr int S_IEXEC = 0x40;

// An open that may change the file: DOS checks such opens against the
// read-only attribute and a write-protected medium.
inline bool opens_for_writing(int open_flags) {
  return (open_flags & 0x0003) != O_RDONLY || (open_flags & (O_CREAT | O_TRUNC | O_APPEND)) != 0;
}

}  // namespace flopgen

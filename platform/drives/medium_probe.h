// What a drive's medium is, decided in one place for the run and for
// --check, by reading alone: nothing is opened for writing, made, locked
// or formatted, so a look at a device is no change to it.
#pragma once

#include <cstdint>

#include "platform/dos/dos.h"
#include "platform/fat/fat_services.h"

namespace flopgen {

struct drive_set;

enum medium_kind {
  medium_missing,  // no file yet: the run makes a blank 1.44 MB diskette there
  medium_empty,    // an empty file: formatted where it is as a blank 1.44 MB diskette
  medium_blank,    // holds nothing: formatted as a blank diskette of blank_bytes
  medium_volume,   // a FAT12 or FAT16 volume, written as it is
  medium_folder,   // a folder the layout guard lets a directory drive have
  medium_refused,  // the run cannot write it: reason says why
};

// The room a diskette offers once the run has wiped it.
struct medium_room {
  std::uint32_t clusters;  // all of them: the wipe frees every one
  std::uint32_t cluster_bytes;
  std::uint32_t root_entries;
};

constexpr int medium_reason_room = max_path_length + 200;

struct medium_probe {
  int kind;
  bool is_device;
  long long bytes;        // the medium's size
  long long blank_bytes;  // the diskette the run makes of a missing, empty or blank medium
  int fat_bits;           // a volume's, or the blank's: 12 or 16
  // A volume's, a blank's as the run formats it, else a 1.44 MB diskette's.
  medium_room room;
  // Why the run cannot use it, as the drive's line says it after its name;
  // for a blank or empty one, what the run says when it cannot format it.
  char reason[medium_reason_room];
};

// What the medium at the host path is; a folder as the run's layout
// guard finds it.
medium_probe probe_medium(drive_set& drives, const char* path);

// What the open medium holds, after fat_mount(fd) failed with mount_error
// and the refusal it gave: a blank (fd read and never written) or why it
// cannot be used. bytes is its size; below 0 when not asked, which finds
// no blank.
medium_probe probe_unmounted(int fd, bool is_device, long long bytes, int mount_error, const fat_refusal& refusal);

// A blank formatted diskette of bytes (a standard size), as the run makes it.
medium_room blank_diskette_room(long long bytes);
// "720 KB", "1.44 MB": a standard diskette's size as its label names it.
void name_diskette_size(long long bytes, char* text, std::size_t size);

}  // namespace flopgen

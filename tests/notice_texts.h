// What a program says of a drive's medium, written once for the tests that
// expect it: "PROGRAM: drive X: (SETTING) WHY", byte for byte.
#pragma once

#include <string>

namespace flopgen_test {

// Why a medium cannot be used at all.
inline constexpr char no_diskette_why[] = "cannot be used: no diskette in the drive";
inline constexpr char no_fat_volume_why[] = "cannot be used: it holds no FAT12 or FAT16 volume";
inline constexpr char folder_missing_why[] = "cannot be used: its folder does not exist";
inline constexpr char no_such_device_why[] = "cannot be used: no such device";
inline constexpr char blank_unwritable_why[] = "cannot be used: the blank image cannot be written";

// Why it takes no writes.
inline constexpr char refuses_writing_why[] = "is write-protected: the diskette refuses writing";
inline constexpr char opens_read_only_why[] = "is write-protected: it cannot be opened for writing";

// What went wrong while it was written.
inline constexpr char write_fault_why[] =
    "write fault: the medium did not take what was written, so the diskette now in drive A: is incomplete";
inline constexpr char diskette_full_why[] = "the diskette is full";
inline std::string root_full_why(int entries) {
  return "the root directory is full (" + std::to_string(entries) + " entries)";
}

// What the drive did of its own accord.
inline constexpr char formatted_blank_why[] = "held nothing: formatted as a blank diskette";

// What the wipe will empty, said before the first question of the run.
inline constexpr char empty_folder_wipe_why[] = "is an empty folder: the wipe finds nothing in it";
inline std::string folder_wipe_why(int entries) {
  return "is a folder: the wipe empties it of its " + std::to_string(entries) + (entries == 1 ? " entry" : " entries");
}
// label: as the volume has it, or "" for none.
inline std::string device_wipe_why(const std::string& size, const std::string& label) {
  return "is a block device: the wipe empties the " + size + " diskette in it" +
         (label.empty() ? ", which has no label" : ", labelled " + label);
}
inline constexpr char no_diskette_wipe_why[] = "is a block device: it holds no diskette now";
inline std::string blank_device_wipe_why(const std::string& size) {
  return "is a block device: the " + size + " diskette in it holds nothing: it is formatted first";
}

// The line without its break, as tests that split the output compare it.
inline std::string drive_line(const std::string& program, char drive, const std::string& setting,
                              const std::string& why) {
  return program + ": drive " + drive + ": (" + setting + ") " + why;
}

// flopgen's line of a drive, its break included.
inline std::string drive_notice_of(char drive, const std::string& setting, const std::string& why) {
  return drive_line("flopgen", drive, setting, why) + "\n";
}

// flopgen's line of drive A:, its break included.
inline std::string drive_notice(const std::string& setting, const std::string& why) {
  return drive_line("flopgen", 'A', setting, why) + "\n";
}

inline std::string write_fault_notice(const std::string& setting) { return drive_notice(setting, write_fault_why); }

// label's line of drive A:, its break included.
inline std::string label_notice(const std::string& setting, const std::string& why) {
  return drive_line("label", 'A', setting, why) + "\n";
}

}  // namespace flopgen_test

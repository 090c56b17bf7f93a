// label X:NAME - gives the FAT volume in drive X the volume label NAME.
// Silent on success; one line on standard error and status 1 on failure.
#include <cstring>

#include "platform/console/code_page_437.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_errors.h"
#include "platform/drives/drives.h"
#include "platform/fat/fat_services.h"

namespace {

constexpr int label_length = 11;

int fail(const char* why) {
  flopgen::fprintf(flopgen::stderr, "label: %s\n", why);
  flopgen::_flushall();
  return 1;
}

// One UTF-8 character, or -1 when the bytes are no UTF-8.
long next_character(const unsigned char*& at) {
  unsigned char first = *at++;
  if (first < 0x80) return first;
  int extra = (first & 0xE0) == 0xC0 ? 1 : (first & 0xF0) == 0xE0 ? 2 : (first & 0xF8) == 0xF0 ? 3 : -1;
  if (extra < 0) return -1;
  long c = first & (0x3F >> extra);
  for (int i = 0; i < extra; ++i, ++at) {
    if ((*at & 0xC0) != 0x80) return -1;
    c = c << 6 | (*at & 0x3F);
  }
  return c;
}

// The 11 label bytes in code page 437, upper case; false for a name DOS refuses.
bool make_label(const char* name, unsigned char* label) {
  std::memset(label, ' ', label_length);
  int length = 0;
  for (const unsigned char* at = reinterpret_cast<const unsigned char*>(name); *at != 0;) {
    long c = next_character(at);
    if (c < 0x20 || (c < 0x80 && std::strchr("*?[]:<|>+=;,/\\.\"", static_cast<int>(c)) != nullptr)) return false;
    int byte = c < 0x80 ? static_cast<int>(c) : flopgen::unicode_to_cp437(static_cast<char32_t>(c));
    if (byte < 0 || length == label_length) return false;
    if (byte >= 'a' && byte <= 'z') byte -= 32;
    label[length++] = static_cast<unsigned char>(byte);
  }
  // A leading 0xE5 would mark the entry deleted.
  if (label[0] == 0xE5) label[0] = 0x05;
  return length > 0;
}

// "X:NAME", or the words after the program joined as DOS sees its command line.
bool join_arguments(int argc, char** argv, char* line, std::size_t size) {
  line[0] = '\0';
  std::size_t used = 0;
  for (int i = 1; i < argc; ++i) {
    std::size_t length = std::strlen(argv[i]);
    if (used + length + 2 > size) return false;
    if (i > 1) line[used++] = ' ';
    std::memcpy(line + used, argv[i], length + 1);
    used += length;
  }
  return true;
}

const char* why_not_written() {
  const char* trouble = flopgen::drives_last_trouble();
  if (trouble[0] != '\0') return trouble;
  flopgen::DOSERROR error;
  switch (flopgen::_dosexterr(&error)) {
    case flopgen::doserr_write_protect:
      return "the diskette is write-protected";
    case flopgen::doserr_invalid_drive:
      return "invalid drive";
    case flopgen::doserr_not_ready:
      return "the drive is not ready";
    default:
      return "the label cannot be written";
  }
}

}  // namespace

int main(int argc, char** argv) {
  flopgen::drives_keep_quiet();
  char line[flopgen::max_path_length + 1];
  if (argc < 2 || !join_arguments(argc, argv, line, sizeof line)) return fail("usage: label X:NAME");
  int drive = flopgen::drive_of_path(line);
  if (drive < 0) return fail("usage: label X:NAME");
  const char* name = line + 2;
  while (*name == ' ') ++name;
  unsigned char label[label_length];
  if (!make_label(name, label)) {
    return fail("invalid label: at most 11 characters, none of * ? [ ] : < | > + = ; , / \\ . \"");
  }
  if (!flopgen::drive_is_fat(drive)) return fail("the drive holds no FAT volume");
  int result = flopgen::fat_set_label(drive, label);
  // A device may refuse what was written only at its sync or its close.
  if (flopgen::drives_close() != 0 && result == 0) return fail(flopgen::drives_last_trouble());
  if (result != 0) return fail(why_not_written());
  return 0;
}

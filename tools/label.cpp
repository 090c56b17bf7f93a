// label X:NAME - gives the FAT volume in drive X the volume label NAME.
// Silent on success; one line on standard error and status 1 on failure.
#include "tools/label_command.h"

#include <cstring>
#include <new>
#include <string>

#include "platform/console/code_page_437.h"
#include "platform/console/console_output.h"
#include "platform/dos/control_escapes.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_errors.h"
#include "platform/dos/run_configuration.h"
#include "platform/drives/drives.h"
#include "platform/fat/fat_services.h"
#include "platform/host/host_calls.h"
#include "platform/host/process_ending.h"
#include "platform/host/standard_descriptors.h"
#include "platform/services/process_exit.h"
#include "platform/services/run_state.h"

namespace {

constexpr int label_length = 11;

// Only ASCII here: the console takes format text as code page 437.
constexpr const char* usage_text =
    "usage: label X:NAME\n"
    "Gives the FAT volume in drive X the volume label NAME, in the root directory\n"
    "and in the boot sector. NAME is at most 11 characters, none of\n"
    "* ? [ ] : < | > + = ; , / \\ . \" and no control character; it is written\n"
    "upper case in code page 437. Words after X: are joined with single spaces.\n"
    "Drive X is the image, device or changer that FLOPGEN_DRIVE_X names (A is\n"
    "/dev/fd0 and B /dev/fd1 when unset); a missing image is made a blank\n"
    "1.44 MB diskette first. Silent on success, exit status 0; otherwise one\n"
    "line on standard error says why and the exit status is 1.\n"
    "\n"
    "  --help     print this text\n"
    "  --version  print the version\n";

// why may name a medium or a setting: its control bytes are shown escaped.
// Where the program that started label left its line open, the line starts
// on a line of its own.
int fail(const char* why) {
  const char* line_start = flopgen::the_run().configuration.parent_line_open ? "\n" : "";
  flopgen::fprintf(flopgen::stderr, "%slabel: %s\n", line_start, flopgen::escape_controls(why).c_str());
  flopgen::_flushall();
  return 1;
}

// One UTF-8 character, or -1 for bytes that are no UTF-8 (overlong forms
// included, so no byte sequence slips a refused character past).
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
  constexpr long least[] = {0, 0x80, 0x800, 0x10000};
  if (c < least[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
  return c;
}

enum name_trouble { name_fine, name_empty, name_too_long, name_control, name_refused, name_not_in_437, name_not_utf8 };

struct label_name {
  unsigned char bytes[label_length];
  int length;                  // characters, blanks at the end not counted
  name_trouble trouble;
  const unsigned char* bad;    // the first character refused, in NAME
  int bad_size;
  long bad_character;
};

bool is_control(long c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

bool refuse(label_name& name, name_trouble trouble, const unsigned char* bad, const unsigned char* after, long c) {
  name.trouble = trouble;
  name.bad = bad;
  name.bad_size = static_cast<int>(after - bad);
  name.bad_character = c;
  return false;
}

// The 11 label bytes in code page 437, upper case as DOS makes names.
bool make_label(const char* text, label_name& name) {
  std::memset(name.bytes, ' ', label_length);
  name.length = 0;
  name.trouble = name_fine;
  name.bad = nullptr;
  name.bad_size = 0;
  int kept = 0;  // characters up to the last one that is not a blank
  for (const unsigned char* at = reinterpret_cast<const unsigned char*>(text); *at != 0;) {
    const unsigned char* start = at;
    long c = next_character(at);
    if (c < 0) return refuse(name, name_not_utf8, start, at, c);
    if (is_control(c)) return refuse(name, name_control, start, at, c);
    if (c < 0x80 && std::strchr("*?[]:<|>+=;,/\\.\"", static_cast<int>(c)) != nullptr) {
      return refuse(name, name_refused, start, at, c);
    }
    int byte = flopgen::unicode_to_cp437_name(static_cast<char32_t>(c));
    if (byte < 0) return refuse(name, name_not_in_437, start, at, c);
    if (name.length < label_length) name.bytes[name.length] = static_cast<unsigned char>(byte);
    ++name.length;
    if (byte != ' ') kept = name.length;
  }
  // Blanks at the end are the padding a label has anyway.
  name.length = kept;
  if (name.length == 0) name.trouble = name_empty;
  if (name.length > label_length) name.trouble = name_too_long;
  if (name.trouble != name_fine) return false;
  // A leading 0xE5 would mark the entry deleted.
  if (name.bytes[0] == 0xE5) name.bytes[0] = 0x05;
  return true;
}

// "U+0009": the console's formats have no hexadecimal.
void code_point_text(long c, char* out) {
  const char digits[] = "0123456789ABCDEF";
  std::memcpy(out, "U+0000", 7);
  for (int i = 5; i >= 2; --i, c >>= 4) out[i] = digits[c & 0xF];
}

int refuse_name(const label_name& name, int drive) {
  char why[160];
  char code[8];
  // A character is at most 4 bytes of UTF-8.
  char bad[5] = {};
  if (name.bad != nullptr) std::memcpy(bad, name.bad, static_cast<std::size_t>(name.bad_size));
  switch (name.trouble) {
    case name_empty:
      flopgen::_snprintf(why, sizeof why, "no name given after %c: (label X:NAME)", 'A' + drive);
      break;
    case name_too_long:
      flopgen::_snprintf(why, sizeof why, "the name is %d characters long; a label holds at most %d", name.length,
                         label_length);
      break;
    case name_control:
      code_point_text(name.bad_character, code);
      flopgen::_snprintf(why, sizeof why, "a label cannot hold the control character %s", code);
      break;
    case name_refused:
      flopgen::_snprintf(why, sizeof why, "a label cannot hold the character '%s'", bad);
      break;
    case name_not_in_437:
      flopgen::_snprintf(why, sizeof why, "a label cannot hold the character '%s': code page 437 has no such character",
                         bad);
      break;
    default:
      flopgen::_snprintf(why, sizeof why, "the name is not UTF-8 text");
      break;
  }
  return fail(why);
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

// A drive the FAT driver does not take is a folder or names nothing.
int refuse_drive_without_volume(int drive) {
  char variable[] = "FLOPGEN_DRIVE_?";
  variable[sizeof variable - 2] = static_cast<char>('A' + drive);
  const char* setting = flopgen::the_run().configuration.drive_values[drive].c_str();
  char why[flopgen::max_path_length + 128];
  if (setting[0] == '\0') {
    flopgen::_snprintf(why, sizeof why, "drive %c: names no drive: %s is not set", 'A' + drive, variable);
  } else if (flopgen::_snprintf(why, sizeof why, "drive %c: (%s) is a folder, which has no volume label", 'A' + drive,
                                setting) < 0) {
    flopgen::_snprintf(why, sizeof why, "drive %c: is a folder, which has no volume label", 'A' + drive);
  }
  return fail(why);
}

const char* why_not_written(int drive) {
  const char* trouble = flopgen::drives_last_trouble(flopgen::the_run().drives);
  if (trouble[0] != '\0') return trouble;
  flopgen::DOSERROR error;
  static char why[80];
  switch (flopgen::_dosexterr(&error)) {
    // The one refusal of a volume that is there: no root slot for the entry.
    case flopgen::doserr_access_denied:
      flopgen::_snprintf(why, sizeof why, "drive %c: the root directory is full: no entry is free for the label",
                         'A' + drive);
      return why;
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

int print(const char* text) {
  flopgen::printf("%s", text);
  return flopgen::fflush(flopgen::stdout) == 0 ? 0 : 1;
}

}  // namespace

int label_command(int argc, char** argv) {
  // Before the medium is opened, so it never takes a console's number.
  if (!flopgen::open_missing_standard_descriptors()) {
    constexpr char why[] = "label: the closed standard descriptors cannot be opened on /dev/null\n";
    flopgen::host_console_write(2, why, sizeof why - 1);
    return 1;
  }
  flopgen::process_ending_start();
  // No exception leaves label: memory it cannot have is its failure line.
  std::set_new_handler([] { flopgen::dos_abort_run("label: out of memory\n"); });
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return print(usage_text);
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return print("label (flopgen) " FLOPGEN_VERSION "\n");
  flopgen::run_state& run = flopgen::run_state_begin(flopgen::run_configuration_from_environment());
  if (const char* trouble = flopgen::run_configuration_trouble(run.configuration)) return fail(trouble);
  std::string drive_trouble = flopgen::drive_settings_trouble(run.configuration);
  if (!drive_trouble.empty()) return fail(drive_trouble.c_str());
  flopgen::drives_keep_quiet(run.drives);
  char line[flopgen::max_path_length + 1];
  const char* usage = "usage: label X:NAME (label --help tells more)";
  if (argc < 2 || !join_arguments(argc, argv, line, sizeof line)) return fail(usage);
  int drive = flopgen::drive_of_path(line);
  if (drive < 0) return fail(usage);
  const char* text = line + 2;
  while (*text == ' ') ++text;
  label_name name;
  if (!make_label(text, name)) return refuse_name(name, drive);
  if (!flopgen::drive_is_fat(run.drives, drive)) return refuse_drive_without_volume(drive);
  int result = flopgen::drive_set_label(run.drives, drive, name.bytes);
  // The run that handed the medium reads none of what it gets back.
  int held = result == 0 ? flopgen::drives_return_held_area(run.drives, drive) : -1;
  // A device may refuse what was written only at its sync or its close.
  if (flopgen::drives_close(run.drives) != 0 && result == 0) return fail(flopgen::drives_last_trouble(run.drives));
  if (result != 0) return fail(why_not_written(drive));
  if (held >= 0) flopgen::fat_mark_held_area(held, flopgen::fat_held_state::returned);
  return 0;
}

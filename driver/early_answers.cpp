// What the program answers before its dialogue: --help (or -h) and
// --version, each as the one argument, and --check with what follows it.
#include "platform/program_entry.h"

#include <cstring>

#include "layout_check/layout_check.h"
#include "platform/dos/dos.h"

namespace flopgen {

namespace {

// English and ASCII: it comes before a language is chosen, and the console
// takes format text as code page 437.
constexpr const char* help_text =
    "Usage:  flopgen <drive>\n"
    "        flopgen --check [ENG|FRA|DEU|ESP] [a|b]\n"
    "        flopgen --help | -h | --version\n"
    "\n"
    "Writes the disk directories kept beside the program (DISKS/ENG/DISK1,\n"
    "DISK2 ... and the same for FRA, DEU and ESP) onto diskettes in a drive, one\n"
    "after the other. It asks for the dialogue language, then for each diskette;\n"
    "it wipes the diskette, labels it ZU_OR and copies the disk's files onto it.\n"
    "\n"
    "  <drive>     a or b, either case, a colon allowed: the drive to write in\n"
    "  --check     reads the layout as a run would and tells, per language and\n"
    "              disk, what it needs on a 1.44 MB diskette and every problem\n"
    "              the run would meet; writes nothing; exit status 0 when every\n"
    "              disk fits with no problem, else 1. A language checks only\n"
    "              its disks; a or b checks against the medium in that drive\n"
    "  --help, -h  prints this text\n"
    "  --version   prints the version\n"
    "\n"
    "FLOPGEN_DRIVE_A ... FLOPGEN_DRIVE_Z name what is behind each drive letter:\n"
    "an image file, a block device, a folder, or a changer of images such as\n"
    "out/DISK%d.IMG; A is /dev/fd0 and B /dev/fd1 when unset. An installed\n"
    "flopgen looks for DISKS beside itself: link it into the folder that holds\n"
    "the DISKS folder and start the link. man flopgen tells more.\n";

// FLOPGEN_VERSION has to be a string literal, since the compiler joins it to the text on both
// sides.
constexpr const char* version_text = "flopgen (flopgen) " FLOPGEN_VERSION "\n";

// Whole and case-sensitive: neither --Help nor --help=x matches --help.
bool is_argument(const char* argument, const char* wanted) { return std::strcmp(argument, wanted) == 0; }

// The text goes through "%s" because help_text holds a percent sign of its own, in out/DISK%d.IMG,
// which as a format would ask for an argument that is not there.
int print_answer(const char* text) {
  printf("%s", text);
  _flushall();
  return 0;
}

}  // namespace

// Writes *status only when it gives true; on false the caller's value stays as it was.
bool answer_before_dialogue(int argc, char** argv, int* status) {
  // Tested before the exact argument count, since --check takes more arguments: for "flopgen
  // --check ENG a" argc is 4, and check_layout gets 2 arguments starting at ENG. Its result
  // becomes the exit status.
  if (argc >= 2 && is_argument(argv[1], "--check")) {
    *status = check_layout(argv[0], argc - 2, argv + 2);
    return true;
  }
  // Past this line argv[1] exists and is the last argument; "flopgen --help a" is not answered
  // here.
  if (argc != 2) return false;
  if (is_argument(argv[1], "--help") || is_argument(argv[1], "-h")) {
    *status = print_answer(help_text);
    return true;
  }
  if (is_argument(argv[1], "--version")) {
    *status = print_answer(version_text);
    return true;
  }
  return false;
}

}  // namespace flopgen

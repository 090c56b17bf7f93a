// The platform's notices on standard error, as they land among what the
// program printed on either stream.
#include <gtest/gtest.h>

#include <string>

#include "platform/console/console_output.h"
#include "platform/dos/dos.h"
#include "platform/dos/notices.h"
#include "tests/output_capture.h"

namespace flopgen_test {

namespace {

struct notice_case {
  const char* what;
  const char* out_before;  // printed on standard output first
  const char* err_before;  // then on standard error
  int echoed_key;          // then echoed, 0 for none
  const char* shown;       // both streams as one console shows them
  const char* err;         // standard error alone
};

TEST(platform_notice, BeginsALineOfItsOwnWhateverStreamLeftTheLineOpen) {
  const notice_case cases[] = {
      {"nothing before", "", "", 0, "flopgen: drive A: full\n", "flopgen: drive A: full\n"},
      {"a file being copied", "\nCopying file A.TXT", "", 0, "\nCopying file A.TXT\nflopgen: drive A: full\n",
       "\nflopgen: drive A: full\n"},
      {"a finished line", "\nDone copying disk 1.\n", "", 0, "\nDone copying disk 1.\nflopgen: drive A: full\n",
       "flopgen: drive A: full\n"},
      {"a message of its own stream", "", "\nOut of disk space.", 0, "\nOut of disk space.\nflopgen: drive A: full\n",
       "\nOut of disk space.\nflopgen: drive A: full\n"},
      {"the other stream ended the line last", "\nCopying file A.TXT", "\n", 0,
       "\nCopying file A.TXT\nflopgen: drive A: full\n", "\nflopgen: drive A: full\n"},
      {"a key echoed at the prompt", "\nDo you want to continue? (Y/N): ", "", 'y',
       "\nDo you want to continue? (Y/N): y\nflopgen: drive A: full\n", "\nflopgen: drive A: full\n"},
  };
  for (const notice_case& c : cases) {
    SCOPED_TRACE(c.what);
    auto print_then_notice = [&] {
      flopgen::printf("%s", c.out_before);
      flopgen::fprintf(flopgen::stderr, "%s", c.err_before);
      if (c.echoed_key != 0) flopgen::console_echo_key(c.echoed_key);
      flopgen::platform_notice("drive %c: %s", 'A', "full");
    };
    EXPECT_EQ(capture_merged_output(print_then_notice), c.shown);
    captured_output apart = capture_output(print_then_notice);
    EXPECT_EQ(apart.out, std::string(c.out_before) + (c.echoed_key != 0 ? "y" : ""));
    EXPECT_EQ(apart.err, c.err);
  }
}

}  // namespace

}  // namespace flopgen_test

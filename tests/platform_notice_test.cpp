// The platform's notices on standard error, as they land among what the
// program printed on either stream, each said in its scope.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console/console_output.h"
#include "platform/dos/dos.h"
#include "platform/console/notices.h"
#include "tests/output_capture.h"
#include "platform/services/run_state.h"

namespace flopgen_test {

namespace {

// The three prints happen in field order and the notice follows them, so the fields before it
// decide whether a line is still open when it arrives.
struct notice_case {
  const char* what;
  const char* out_before;  // printed on standard output first
  const char* err_before;  // then on standard error
  // The echo goes to standard output: for 'y' the letter is expected in shown and in the separate
  // out, but not in err.
  int echoed_key;          // then echoed, 0 for none
  const char* shown;       // both streams as one console shows them
  // The break that closes an open line is expected here, even when standard output left it open:
  // after "\nCopying file A.TXT" this is "\nflopgen: drive A: full\n".
  const char* err;         // standard error alone
};

// Whether a line is open is judged over both streams together. When standard output ends in
// "A.TXT" and standard error then prints "\n", the console is at a line start, so the notice adds
// no second break. The result depends on notices being connected to console_say_notice, which the
// notices_connected environment does before the tests run.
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
    // Called twice for each case. The first notice ends its own line, so the second call begins
    // with no line left open by the first.
    auto print_then_notice = [&] {
      flopgen::printf("%s", c.out_before);
      flopgen::fprintf(flopgen::stderr, "%s", c.err_before);
      if (c.echoed_key != 0) flopgen::console_echo_key(c.echoed_key);
      flopgen::platform_notice(flopgen::the_run().notices, "drive %c: %s", 'A', "full");
    };
    // The merged capture shows the order of the two streams; the separate one below shows which of
    // them took the extra break.
    EXPECT_EQ(capture_merged_output(print_then_notice), c.shown);
    captured_output apart = capture_output(print_then_notice);
    // The "y" is written out here, so a case that echoes another key needs this line changed too.
    EXPECT_EQ(apart.out, std::string(c.out_before) + (c.echoed_key != 0 ? "y" : ""));
    EXPECT_EQ(apart.err, c.err);
  }
}

// One call of the service, and whether it said its line.
struct scope_step {
  // The first three name the service function to call; forget says nothing and only drops keys
  // from the book.
  enum { every_time, once, unless_repeated, forget } how;
  // For forget this is a prefix of the keys to drop; every_time does not use it.
  const char* key;
  const char* line;
  // Checked twice, against standard error and against the call's return value.
  bool said;
};

// The steps of one case share a notice book, so the outcome of a step can depend on those before
// it.
struct scope_case {
  const char* what;
  std::vector<scope_step> steps;
};

// With once the key decides, not the words: "other words" under a used key stays silent. With
// unless_repeated just the last line under the key counts: of x, x, y, x the second alone is
// silent. Forgetting "drive " lets "drive A: full" speak again, while "name: N" stays used.
TEST(platform_notice, SaysEachLineInTheScopeItsCallerNames) {
  const scope_case cases[] = {
      {"every time", {{scope_step::every_time, "", "a", true}, {scope_step::every_time, "", "a", true}}},
      {"once per key",
       {{scope_step::once, "drive A: full", "a", true},
        {scope_step::once, "drive A: full", "other words", false},
        {scope_step::once, "drive B: full", "a", true}}},
      {"unless repeated",
       {{scope_step::unless_repeated, "drive A: news", "x", true},
        {scope_step::unless_repeated, "drive A: news", "x", false},
        {scope_step::unless_repeated, "drive A: news", "y", true},
        {scope_step::unless_repeated, "drive A: news", "x", true}}},
      {"forgotten by prefix",
       {{scope_step::once, "drive A: full", "a", true},
        {scope_step::once, "name: N", "n", true},
        {scope_step::forget, "drive ", "", false},
        {scope_step::once, "drive A: full", "a", true},
        {scope_step::once, "name: N", "n", false}}},
  };
  for (const scope_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases reuse keys such as "drive A: full", so without a fresh book an earlier case would
    // silence a later one.
    flopgen::the_run().notices = flopgen::notice_book{};
    for (const scope_step& step : c.steps) {
      SCOPED_TRACE(std::string(step.key) + " " + step.line);
      // every_time leaves this as it is, since its steps all expect their line to be said.
      bool returned = true;
      // The capture covers one step, so output.err holds no line of an earlier one.
      captured_output output = capture_output([&] {
        switch (step.how) {
          case scope_step::every_time:
            flopgen::platform_notice(flopgen::the_run().notices, "%s", step.line);
            break;
          case scope_step::once:
            returned = flopgen::platform_notice_once(flopgen::the_run().notices, step.key, "%s", step.line);
            break;
          case scope_step::unless_repeated:
            returned = flopgen::platform_notice_unless_repeated(flopgen::the_run().notices, step.key, "%s", step.line);
            break;
          case scope_step::forget:
            flopgen::notices_forget(flopgen::the_run().notices, step.key);
            // Nothing is returned to test here; false matches the said of a forget step.
            returned = false;
            break;
        }
      });
      EXPECT_EQ(output.err, step.said ? std::string("flopgen: ") + step.line + "\n" : "");
      EXPECT_EQ(returned, step.said);
    }
  }
  // The book belongs to the run state that the whole test process shares, so the keys used here
  // must not reach later tests.
  flopgen::the_run().notices = flopgen::notice_book{};
}

struct escape_case {
  const char* what;
  // Some literals are split, as in "\x9b" "31mb", because a hex escape takes in every hex digit
  // that follows it.
  const char* text;   // a name from a diskette or the host, as the line carries it
  const char* shown;  // what reaches standard error after "flopgen: "
};

// No byte of a name moves the cursor, sets the title or rings: controls
// show as \xHH, while UTF-8 names and DOS paths stay readable.
TEST(platform_notice, ShowsControlBytesOfItsTextEscaped) {
  // Bytes are judged as parts of characters: 0x9c stays inside the three-byte quote e2 80 9c, but
  // a lone 0x9b is escaped. The pair c2 9b is valid UTF-8 for a control, so both its bytes are
  // escaped. In c0 9b, which is no valid UTF-8, c0 stays and 9b is escaped.
  const escape_case cases[] = {
      {"a title set by ESC ] 2 ; ... BEL", "A:\\\x1b]2;owned\x07.TXT", "A:\\\\x1b]2;owned\\x07.TXT"},
      {"a colour by CSI", "\x1b[31mRED", "\\x1b[31mRED"},
      {"a carriage return hiding the start", "good\rbad", "good\\x0dbad"},
      {"a line end inside the text", "one\ntwo", "one\\x0atwo"},
      {"a tab", "a\tb", "a\\x09b"},
      {"DEL", "x\x7fy", "x\\x7fy"},
      {"a UTF-8 name", "caf\xc3\xa9 \xe2\x80\x9cmenu\xe2\x80\x9d.txt", "caf\xc3\xa9 \xe2\x80\x9cmenu\xe2\x80\x9d.txt"},
      {"a C1 control as UTF-8 (CSI)", "a\xc2\x9b" "31mb", "a\\xc2\\x9b31mb"},
      {"a C1 control as a byte that is no UTF-8", "a\x9b" "31mb", "a\\x9b31mb"},
      {"a Latin-1 name", "\xe9t\xe9.txt", "\xe9t\xe9.txt"},
      {"an overlong ESC", "a\xc0\x9b", "a\xc0\\x9b"},
      {"a backslash and a percent sign", "A:\\SUB\\100%.TXT", "A:\\SUB\\100%.TXT"},
  };
  for (const escape_case& c : cases) {
    SCOPED_TRACE(c.what);
    // The key "name" below is used again for each text, so with an old book the once call would be
    // silent from the second case on.
    flopgen::the_run().notices = flopgen::notice_book{};
    // The text is an argument, not the format, so the percent sign in "100%.TXT" is printed as it
    // is. The words after it show that the rest of the line survives the escaping.
    captured_output every = capture_output([&] { flopgen::platform_notice(flopgen::the_run().notices, "(%s) is damaged", c.text); });
    EXPECT_EQ(every.err, std::string("flopgen: (") + c.shown + ") is damaged\n");
    // The same text goes through all three ways of saying a notice, since each must escape it.
    captured_output once = capture_output([&] { EXPECT_TRUE(flopgen::platform_notice_once(flopgen::the_run().notices, "name", "%s", c.text)); });
    EXPECT_EQ(once.err, std::string("flopgen: ") + c.shown + "\n");
    captured_output news = capture_output([&] { EXPECT_TRUE(flopgen::platform_notice_unless_repeated(flopgen::the_run().notices, "news", "%s", c.text)); });
    EXPECT_EQ(news.err, std::string("flopgen: ") + c.shown + "\n");
  }
  flopgen::the_run().notices = flopgen::notice_book{};
}

// The program's own output is its own: standard output keeps every byte.
TEST(platform_notice, LeavesWhatTheProgramPrintsAsItIs) {
  captured_output output = capture_output([] {
    // The text ends in a line break, so the notice that follows needs none of its own and err
    // starts at "flopgen: ".
    flopgen::printf("%s", "\x1b[1mbold\x07\r\n");
    flopgen::platform_notice(flopgen::the_run().notices, "%s", "\x1b");
  });
  EXPECT_EQ(output.out, "\x1b[1mbold\x07\r\n");
  EXPECT_EQ(output.err, "flopgen: \\x1b\n");
}

}  // namespace

}  // namespace flopgen_test

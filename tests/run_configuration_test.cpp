// The run's configuration: read from the environment once, at start-up, and
// a value that cannot be used ends flopgen and label before anything else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos/dos_time.h"
#include "platform/dos/run_configuration.h"
#include "platform/drives/drive_settings.h"
#include "tests/fat_tools.h"
#include "tests/program_run.h"
#include "tests/scoped_environment.h"
#include "tests/transcript.h"
#include "platform/services/run_state.h"

namespace flopgen_test {

namespace {

// Checks how the environment becomes the run's configuration, at three levels. The first test
// takes a fresh reading for each row of a table and has field_of turn the field that the variable
// sets into text, so that one string comparison serves fields of different types. The second asks
// the_run() for values after the environment has changed under it. The third starts the flopgen
// and label programs with one unusable value each, and expects status 1, one line on standard
// error and an untouched image.
struct reading_case {
  const char* variable;
  const char* value;  // null: unset
  // What the reading holds, as one word for the field the variable sets.
  std::string expected;
};

// Picks the field by the variable's name. A variable without a branch of its own falls through to
// the last line, which takes it for a drive setting, so a new kind of variable needs its own
// branch above that.
std::string field_of(const flopgen::run_configuration& c, const std::string& variable) {
  if (variable == "FLOPGEN_VERIFY") {
    const char* const words[] = {"by kind", "on", "off", "malformed"};
    // The enumerator's value is the index, so the words must stay in the order of the enumeration:
    // by kind is 0, malformed is 3.
    return words[c.verify];
  }
  if (variable == "FLOPGEN_MEDIUM_FD_B") return std::to_string(c.medium_fds[1]);
  // The brackets make an empty string show as [] in a failure message.
  if (variable == "FLOPGEN_MEDIUM_UNSEEN_B") return "[" + c.medium_unseen[1] + "]";
  if (variable == "FLOPGEN_LOCK_WAIT_MS") {
    // The flag is asked first, so a malformed wait shows as that word whatever number the field
    // holds.
    return c.lock_wait_malformed ? "malformed" : std::to_string(c.lock_wait_milliseconds);
  }
  if (variable == "SOURCE_DATE_EPOCH") {
    const char* const words[] = {"unset", "set", "malformed"};
    // The seconds are added only in the set state: 1700000000 gives "set 1700000000", while 17e8
    // gives "malformed" alone.
    return std::string(words[c.source_date_state]) +
           (c.source_date_state == flopgen::source_date_set ? " " + std::to_string(c.source_date_seconds) : "");
  }
  // The last letter is the drive: FLOPGEN_DRIVE_C gives 'C' - 'A' = 2.
  return "[" + c.drive_values[variable.back() - 'A'] + "]";
}

TEST(run_configuration, EachValueIsReadAsItsSettingSays) {
  const reading_case cases[] = {
      {"FLOPGEN_VERIFY", nullptr, "by kind"},
      {"FLOPGEN_VERIFY", "", "by kind"},
      {"FLOPGEN_VERIFY", "On", "on"},
      {"FLOPGEN_VERIFY", "OFF", "off"},
      {"FLOPGEN_VERIFY", "yes", "malformed"},
      {"FLOPGEN_MEDIUM_FD_B", "7", "7"},
      {"FLOPGEN_MEDIUM_FD_B", "2", "-1"},  // the standard three are never a medium
      {"FLOPGEN_MEDIUM_FD_B", "3", "3"},
      {"FLOPGEN_MEDIUM_FD_B", "7x", "-1"},
      {"FLOPGEN_MEDIUM_FD_B", "99999999999", "-1"},
      {"FLOPGEN_MEDIUM_UNSEEN_B", nullptr, "[]"},
      {"FLOPGEN_MEDIUM_UNSEEN_B", "/tmp/.D.IMG.flopgen-0123abcd", "[/tmp/.D.IMG.flopgen-0123abcd]"},
      {"FLOPGEN_LOCK_WAIT_MS", nullptr, "3000"},
      {"FLOPGEN_LOCK_WAIT_MS", "0", "0"},
      {"FLOPGEN_LOCK_WAIT_MS", "250", "250"},
      {"FLOPGEN_LOCK_WAIT_MS", "86400000", "86400000"},
      {"FLOPGEN_LOCK_WAIT_MS", "86400001", "malformed"},
      {"FLOPGEN_LOCK_WAIT_MS", "1.5", "malformed"},
      {"FLOPGEN_LOCK_WAIT_MS", "-1", "malformed"},
      {"SOURCE_DATE_EPOCH", "", "unset"},
      {"SOURCE_DATE_EPOCH", "1700000000", "set 1700000000"},
      {"SOURCE_DATE_EPOCH", "17e8", "malformed"},
      {"FLOPGEN_DRIVE_C", "", "[]"},
      {"FLOPGEN_DRIVE_C", "/tmp/D%d.IMG", "[/tmp/D%d.IMG]"},
  };
  for (const reading_case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + (c.value != nullptr ? c.value : "(unset)"));
    scoped_environment environment;
    // Unset and empty are separate rows, and a null value cannot be put into the message above or
    // set as a string.
    if (c.value == nullptr) environment.unset(c.variable);
    else environment.set(c.variable, c.value);
    EXPECT_EQ(field_of(flopgen::run_configuration_from_environment(), c.variable), c.expected);
  }
}

// What the run was configured with holds until the next start-up: a value
// changed meanwhile is not seen.
TEST(run_configuration, IsReadOnceAndNotAgainAtEachUse) {
  scoped_environment environment;
  environment.set("FLOPGEN_DRIVE_C", "/first/C.IMG");
  environment.set("SOURCE_DATE_EPOCH", "1000");
  ::setenv("FLOPGEN_DRIVE_C", "/second/C.IMG", 1);
  ::setenv("SOURCE_DATE_EPOCH", "2000", 1);
  // Drive 2 is C, counted from A as 0. The environment itself says /second/C.IMG by now, so the
  // first name can only come from what the run kept.
  EXPECT_STREQ(flopgen::drive_setting(flopgen::the_run().drives, 2), "/first/C.IMG");
  // Starts at a value other than the expected 1000, so a call that leaves it alone fails the test.
  long long seconds = 0;
  EXPECT_EQ(flopgen::source_date_epoch(flopgen::the_run().configuration, &seconds), flopgen::source_date_set);
  EXPECT_EQ(seconds, 1000);
}

struct malformed_case {
  const char* what;
  const char* variable;
  std::string value;
  std::string line;  // what follows "flopgen: " or "label: "
};

// Before the dialogue's first line, with one line, and nothing written.
TEST(run_configuration, AValueThatCannotBeUsedEndsFlopgenAndLabelBeforeAnything) {
  // 4205 characters in all, and the message is expected to repeat the whole name.
  const std::string too_long = "/tmp/" + std::string(4200, 'x');
  const malformed_case cases[] = {
      {"verify neither on nor off", "FLOPGEN_VERIFY", "yes", "FLOPGEN_VERIFY must be on or off"},
      {"lock wait not a number", "FLOPGEN_LOCK_WAIT_MS", "soon",
       "FLOPGEN_LOCK_WAIT_MS must be a whole number of milliseconds up to a day (decimal digits only)"},
      {"epoch not a number", "SOURCE_DATE_EPOCH", "12a", flopgen::source_date_malformed_text},
      {"drive with two number fields", "FLOPGEN_DRIVE_C", "/tmp/D%d%d.IMG",
       "drive C: (/tmp/D%d%d.IMG) cannot be used: it has more than one number field (%% stands for a literal %)"},
      {"drive name too long", "FLOPGEN_DRIVE_C", too_long,
       "drive C: (" + too_long + ") cannot be used: the name is too long"},
  };
  for (const malformed_case& c : cases) {
    SCOPED_TRACE(c.what);
    installed_program p;
    p.add({{"ENG/DISK1/A.TXT", "disk one"}});
    std::string image = p.folder / "DISK.IMG";
    ASSERT_TRUE(make_formatted_image(image, 1440));
    std::string before = read_file(image);
    run_options options;
    options.arguments = {"a"};
    options.keys = "ey";
    // The dialogue is given drive A, which is usable, so the rows for drive C show that a bad
    // setting ends the run even for a drive not asked for.
    options.environment = {{"FLOPGEN_DRIVE_A", image}, {c.variable, c.value}};
    run_result run = run_program(p.program, options);
    EXPECT_EQ(run.status, 1);
    // Nothing on standard output shows that the end came before the dialogue's first line, though
    // keys were waiting.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "flopgen: " + c.line + "\n");
    // The same options serve label, so the bad value is still in its environment; only the
    // arguments and keys change.
    options.arguments = {"A:NEW"};
    options.keys = "";
    run_result label = run_program(FLOPGEN_LABEL_BINARY, options);
    EXPECT_EQ(label.status, 1);
    EXPECT_EQ(label.err, "label: " + c.line + "\n");
    // Compared once after both programs, so it covers the two. EXPECT_TRUE keeps the bytes of a
    // whole diskette image out of the failure message.
    EXPECT_TRUE(read_file(image) == before) << "the image was changed";
  }
}

}  // namespace

}  // namespace flopgen_test

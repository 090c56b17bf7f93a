// Whole runs of the built program, compared byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "tests/transcript.h"

namespace flopgen_test {

namespace {

using flopgen::deu_msgs;
using flopgen::eng_msgs;
using flopgen::esp_msgs;
using flopgen::fra_msgs;

// 128 + 2 = 130, the shell's form for an end by signal 2 (SIGINT). status_of in
// run_with_deadline.cpp builds a signalled child's status the same way.
constexpr int interrupted = 128 + 2;

// The expected text is written out here rather than built with message(), so a changed English
// catalogue entry fails this test even where tests that read the table on both sides still pass.
TEST(whole_run, EnglishDiskWithOneFile) {
  installed_program p;
  p.add({{"ENG/DISK1/README.TXT", "hello"}});
  run_result r = p.run({"a"}, "ey");
  // The literal is split after \x87 because a hex escape takes every hex digit that follows, and
  // the "a" of "ais" is one. \xa4 needs no split, since "o" is not a hex digit.
  EXPECT_EQ(r.out,
            "\nLanguage/Langue/Sprache/Idioma - English  - (E)\n"
            "                                 Fran\x87" "ais - (F)\n"
            "                                 Deutsch  - (D)\n"
            "                                 Espa\xa4ol  - (S)?e\n"
            "\n\nPlease have 1 blank formatted high-density diskettes available and label them\n"
            "DISK1 - DISK1\n"
            "\nPlease insert disk 1 in drive a.\n"
            "\nDo you want to continue? (Y/N): y\n"
            "\nUnhiding and deleting any existing files from a:"
            "\n\nWARNING: Disk labeling not available, it is not required.\n"
            "\nCopying files for disk 1."
            "\nCopying file README.TXT"
            "\nDone copying disk 1.\n");
  // Said where the open wipe notice left the console's line.
  EXPECT_EQ(r.err, p.empty_drive_notice('A') + "\n" + label_not_found_notice(p.commands));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(p.drive_a + "/README.TXT"), "hello");
}

struct language_case {
  const char* keys;  // language letter, then yes
  // The catalogue that both the menu choice and the later messages must come from; entries are
  // picked by number through message().
  const char* const* table;
  const char* folder;
};

// The keys mix upper and lower case on purpose of coverage: either case must be accepted for the
// language and for yes, and the echo must show the key as it was typed. Yes is a different letter
// in each language: y, O, j and S.
constexpr language_case every_language[] = {
    {"Ey", eng_msgs, "ENG"},
    {"fO", fra_msgs, "FRA"},
    {"dj", deu_msgs, "DEU"},
    {"Ss", esp_msgs, "ESP"},
};

// A LABEL that shows what it was given and succeeds.
constexpr const char* showing_label = "echo \"[LABEL $#:$1]\"";

TEST(whole_run, EveryLanguageRunsItsOwnDisksInItsOwnWordsWithOrWithoutLabel) {
  for (bool label_present : {false, true}) {
    for (const language_case& c : every_language) {
      SCOPED_TRACE(std::string(c.folder) + (label_present ? " with LABEL" : " without LABEL"));
      installed_program p;
      // All four language folders are present in each run, each with a file named after its
      // folder, so a run that reads the wrong folder shows up by the file name on the drive.
      for (const char* folder : {"ENG", "FRA", "DEU", "ESP"}) {
        p.add({{std::string(folder) + "/DISK1/" + folder + ".TXT", folder}});
      }
      if (label_present) p.add_command("label", showing_label);
      run_result r = p.run({"B:"}, c.keys);
      // With LABEL present the expected text is the script's own output: $# is 1 and $1 is
      // B:ZU_OR, so drive and label arrive as a single argument. Without it the program's warning
      // stands in the same place.
      std::string labelling = label_present ? "[LABEL 1:B:ZU_OR]\n" : label_warning();
      EXPECT_EQ(r.out, menu() + c.keys[0] + "\n" + message(c.table, 5, 1, 1) + message(c.table, 6, 1, "B") +
                           message(c.table, 0) + c.keys[1] + "\n" + message(c.table, 7, "B") + labelling +
                           message(c.table, 8, 1) +
                           message(c.table, 11, (std::string(c.folder) + ".TXT").c_str()) + message(c.table, 10, 1));
      // The notice starts a line of its own where the wipe notice left one open.
      std::string line_start = message(c.table, 7, "B").back() == '\n' ? "" : "\n";
      // If message 7 already ends in a newline, line_start is empty and the notice follows
      // directly; otherwise one newline comes first. When LABEL runs, only the notice about the
      // empty drive is left.
      EXPECT_EQ(r.err, p.empty_drive_notice('B') + (label_present ? "" : line_start + label_not_found_notice(p.commands)));
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(folder_names(p.drive_b), std::vector<std::string>{std::string(c.folder) + ".TXT"});
    }
  }
}

// The letter keeps its typed case and gains a colon if it had none: "a" becomes a:ZU_OR, while
// "A:" becomes A:ZU_OR.
TEST(whole_run, LabelGetsTheDriveLetterAsTyped) {
  const std::pair<const char*, const char*> cases[] = {
      {"a", "a:ZU_OR"}, {"A:", "A:ZU_OR"}, {"b", "b:ZU_OR"}, {"B:", "B:ZU_OR"}};
  // One installation serves all four runs, so "A:" meets the F.TXT that "a" left on the same
  // drive. Standard error is not compared here.
  installed_program p;
  p.add({{"ENG/DISK1/F.TXT", "f"}});
  p.add_command("label", showing_label);
  for (const auto& [argument, given] : cases) {
    SCOPED_TRACE(argument);
    run_result r = p.run({argument}, "ey");
    // std::string(argument, 1) takes the first character, so "A:" gives "A". Messages 7 and 8 and
    // the LABEL line are searched for as one string, which also proves that nothing else is
    // printed between them.
    EXPECT_NE(r.out.find(message(eng_msgs, 7, std::string(argument, 1).c_str()) + "[LABEL 1:" + given + "]\n" +
                         message(eng_msgs, 8, 1)),
              std::string::npos);
    EXPECT_EQ(r.status, 0);
  }
}

// The labelling of each disk in turn, as the transcript shows it between
// messages 7 and 8; every disk is copied all the same.
std::vector<std::string> labelling_per_disk(const run_result& r, int disks) {
  std::vector<std::string> seen;
  for (int disk = 1; disk <= disks; ++disk) {
    // Message 6 carries the disk number and anchors the search; message 7 names only the drive and
    // reads the same for each disk. The texts are fixed to English and a lower-case "a", so
    // callers must run with those.
    std::size_t from = r.out.find(message(eng_msgs, 6, disk, "a"));
    std::size_t start = r.out.find(message(eng_msgs, 7, "a"), from);
    std::size_t end = r.out.find(message(eng_msgs, 8, disk), start);
    // A find that starts at npos returns npos, so one missing message carries through to end. The
    // disks found so far are returned, and the shorter list then fails the caller's comparison.
    // The check must come before start is moved, or npos plus the length would wrap to a small
    // valid position.
    if (from == std::string::npos || start == std::string::npos || end == std::string::npos) return seen;
    start += message(eng_msgs, 7, "a").size();
    seen.push_back(r.out.substr(start, end - start));
  }
  return seen;
}

struct failing_label_case {
  const char* name;
  // A null script stands for the case where LABEL.EXE exists but loses its execute permission.
  const char* script;  // $n is the number of the call
  // One entry per disk: what LABEL printed, followed by the program's warning if it was given at
  // that disk.
  std::vector<std::string> expected;
};

TEST(whole_run, FailedLabellingWarnsOncePerRunAndEveryDiskIsStillCopied) {
  const std::string warning = label_warning();
  // In the second case the script's status is that of its last test, [ $n -ne 2 ]: 0, 1, 0 for
  // calls 1, 2, 3. The warning therefore follows the output for disk 2, and "[LABEL 3]" shows that
  // LABEL is still called after a failure.
  const failing_label_case cases[] = {
      {"every disk fails", "exit 1", {warning, "", ""}},
      {"the second disk fails", "echo \"[LABEL $n]\"; [ $n -ne 2 ]", {"[LABEL 1]\n", "[LABEL 2]\n" + warning, "[LABEL 3]\n"}},
      {"killed by a signal", "kill -9 $$", {warning, "", ""}},
      {"not executable", nullptr, {warning, "", ""}},
  };
  for (const failing_label_case& c : cases) {
    SCOPED_TRACE(c.name);
    installed_program p;
    p.add({{"ENG/DISK1/A.TXT", "a"}, {"ENG/DISK2/B.TXT", "b"}, {"ENG/DISK3/C.TXT", "c"}});
    // Each call is a new process, so the count is kept in a file named after the script. On the
    // first call the file is absent, n stays 0 and becomes 1; the second call reads 1 and writes
    // 2.
    std::string counting = "n=0; [ -f \"$0.count\" ] && read n < \"$0.count\"; n=$((n+1)); echo $n > \"$0.count\"\n";
    p.add_command("LABEL.EXE", counting + (c.script != nullptr ? c.script : ""));
    // With no execute bit at all the file cannot be started, not even by root, so the case holds
    // whoever runs the tests.
    if (c.script == nullptr) ::chmod((p.commands + "/LABEL.EXE").c_str(), 0644);
    // One e for the menu, then one y for each of the three disks.
    run_result r = p.run({"a"}, "eyyy");
    EXPECT_EQ(labelling_per_disk(r, 3), c.expected);
    EXPECT_EQ(r.status, 0);
    // The same folder plays all three disks and is wiped before each copy, so only the last disk's
    // file remains.
    EXPECT_EQ(folder_names(p.drive_a), (std::vector<std::string>{"C.TXT"}));
  }
}

struct unanswered_label_case {
  const char* name;
  // When this is null no file is made, and the executable flag is not looked at.
  const char* command;  // the file made in the commands folder, or null
  bool executable;
  // An empty text selects label_not_found_notice() as the expected explanation instead.
  std::string why;  // the platform's line after "flopgen: LABEL ", {commands} its folder
};

// A LABEL that never runs is explained once per run, on standard error,
// with what was searched or the host's reason; the run goes on.
TEST(whole_run, LabelThatNeverRunsIsExplainedOnceWithWhatWasSearchedOrWhy) {
  const unanswered_label_case cases[] = {
      {"nothing answers", nullptr, false, ""},
      {"not executable", "LABEL.EXE", false, "({commands}/LABEL.EXE) cannot be started (Permission denied)\n"},
      {"a batch file without COMSPEC", "label.bat", true,
       "({commands}/label.bat) is a batch file, and COMSPEC, which runs one, is not set\n"},
  };
  for (const unanswered_label_case& c : cases) {
    SCOPED_TRACE(c.name);
    installed_program p;
    p.add({{"ENG/DISK1/A.TXT", "a"}, {"ENG/DISK2/B.TXT", "b"}, {"ENG/DISK3/C.TXT", "c"}});
    if (c.command != nullptr) {
      // The script would succeed if it ran, so the labelling warning expected below can only come
      // from its not having been run.
      p.add_command(c.command, "exit 0");
      if (!c.executable) ::chmod((p.commands + "/" + c.command).c_str(), 0644);
    }
    // The options are filled in by hand because these cases depend on PATH and COMSPEC. PATH names
    // just the commands folder, which keeps a LABEL elsewhere on the host from answering.
    run_options options;
    options.arguments = {"a"};
    options.keys = "eyyy";
    options.environment = {{"FLOPGEN_DRIVE_A", p.drive_a}, {"PATH", p.commands}, {"COMSPEC", ""}};
    run_result r = run_program(p.program, options);
    std::string why = c.why.empty() ? label_not_found_notice(p.commands) : "flopgen: LABEL " + c.why;
    // 10 is the length of "{commands}". The loop replaces each occurrence and ends when none is
    // left, so the folder's own path must not contain that text.
    for (std::size_t at; (at = why.find("{commands}")) != std::string::npos;) why.replace(at, 10, p.commands);
    EXPECT_EQ(r.err, p.empty_drive_notice('A') + "\n" + why);
    // The explanation on standard error comes in addition to the warning in the transcript; both
    // appear once although three disks are labelled.
    EXPECT_EQ(labelling_per_disk(r, 3), (std::vector<std::string>{label_warning(), "", ""}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(folder_names(p.drive_a), (std::vector<std::string>{"C.TXT"}));
  }
}

TEST(whole_run, UnicodeConsoleGetsTheCatalogueInUtf8AndNamesUnchanged) {
  installed_program p;
  p.add({{"DEU/DISK1/\xc3\x84RGER.TXT", "x"}});  // a host name, already UTF-8
  // Escape and e acute are echoed as a PC screen shows them: an arrow, an é.
  run_result r = p.run({"a"}, "\x1b\x82" "dj", "C.UTF-8");
  // The two keys before "d" choose no language, so each is echoed after the menu's closing "(S)?"
  // and the menu comes again.
  EXPECT_NE(r.out.find("(S)?\xe2\x86\x90\n"), std::string::npos);
  EXPECT_NE(r.out.find("(S)?\xc3\xa9\n"), std::string::npos);
  EXPECT_NE(r.out.find("Fran\xc3\xa7" "ais - (F)"), std::string::npos);
  EXPECT_NE(r.out.find("\nM\xc3\xb6" "chten Sie fortfahren? (J/N): j\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nKopieren der Datei \xc3\x84RGER.TXT"), std::string::npos);
  // \x94 is the o umlaut in the PC code page. Finding none shows that the catalogue text was
  // converted rather than passed through beside its UTF-8 form.
  EXPECT_EQ(r.out.find('\x94'), std::string::npos);
  EXPECT_EQ(r.status, 0);
}

struct argument_case {
  std::vector<std::string> arguments;
  const char* outcome;  // "usage", "rejected" or the drive letter as shown
};

TEST(whole_run, DriveArgument) {
  // 100001 bytes that begin with a valid drive letter. The rejection has to repeat the whole
  // argument, so any truncation would fail the comparison.
  const std::string long_argument = "b" + std::string(100000, '\xff');
  // The first character decides between usage and the rest: one that is neither A nor B gives
  // usage, even in "C:". After a or b comes either nothing or a colon, with whatever follows the
  // colon ignored; any other second character, as in "AB", is rejected.
  const argument_case cases[] = {
      {{}, "usage"},
      {{""}, "usage"},
      {{"C"}, "usage"},
      {{"C:"}, "usage"},
      {{"1:"}, "usage"},
      {{"\xe1"}, "usage"},
      {{"AB"}, "rejected"},
      {{long_argument}, "rejected"},
      {{"a"}, "a"},
      {{"A:"}, "A"},
      {{"A:\\"}, "A"},
      {{"b:xyz"}, "b"},
      {{"B", "ignored"}, "B"},
  };
  installed_program p;
  p.add({{"ENG/DISK1/F.TXT", "f"}});
  for (const argument_case& c : cases) {
    // Cut to 10 characters so that a failure does not print the 100001-byte argument.
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments[0].substr(0, 10));
    // The same keys serve each case; runs that end in usage or a rejection stop after the e and
    // leave the y unread.
    run_result r = p.run(c.arguments, "ey");
    std::string chosen = menu() + "e\n";
    std::string outcome = c.outcome;
    if (outcome == "usage") {
      EXPECT_EQ(r.out, chosen + eng_msgs[1] + eng_msgs[2] + eng_msgs[3]);
      EXPECT_EQ(r.status, 1);
    } else if (outcome == "rejected") {
      EXPECT_EQ(r.out, chosen + "\n" + c.arguments[0] + " does not represent a local drive\n");
      EXPECT_EQ(r.status, 1);
    } else {
      EXPECT_NE(r.out.find("\nPlease insert disk 1 in drive " + outcome + ".\n"), std::string::npos);
      EXPECT_NE(r.out.find("\nUnhiding and deleting any existing files from " + outcome + ":"), std::string::npos);
      EXPECT_EQ(r.status, 0);
      // Setting bit 0x20 lower-cases an ASCII letter ('A' 0x41 becomes 'a' 0x61), so both
      // spellings lead to the same folder.
      std::string drive = (outcome[0] | 0x20) == 'a' ? p.drive_a : p.drive_b;
      // The file is unlinked after this check, so the next run on this drive starts empty.
      // Otherwise the empty-drive notice expected below would not fit, and an old copy could
      // satisfy this line.
      EXPECT_EQ(read_file(drive + "/F.TXT"), "f");
      ::unlink((drive + "/F.TXT").c_str());
    }
    bool labelled = outcome != "usage" && outcome != "rejected";
    // Clearing bit 0x20 upper-cases the letter ('b' 0x62 becomes 'B' 0x42): this notice names the
    // drive in upper case, whatever was typed.
    std::string named = labelled ? p.empty_drive_notice(static_cast<char>(outcome[0] & ~0x20)) : "";
    EXPECT_EQ(r.err, labelled ? named + "\n" + label_not_found_notice(p.commands) : "");
  }
}

// --help, -h and --version alone are answered before the menu, with no key
// read; anything else with them goes through the menu as any argument does.
TEST(whole_run, HelpAndVersionAloneAnswerBeforeTheMenu) {
  installed_program p;
  p.add({{"ENG/DISK1/F.TXT", "f"}});
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    // With no keys supplied, a run that reached the menu would end there with status 1, so status
    // 0 proves that no key was needed.
    run_result r = p.run({help}, "");
    // rfind with position 0 can match only at the very start, which makes this a test for the
    // prefix.
    EXPECT_EQ(r.out.rfind("Usage:  flopgen <drive>\n", 0), 0u) << r.out;
    for (const char* told : {"--check", "--help, -h", "--version", "ENG|FRA|DEU|ESP", "FLOPGEN_DRIVE_A", "man flopgen"}) {
      EXPECT_NE(r.out.find(told), std::string::npos) << told << " missing from:\n" << r.out;
    }
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  run_result version = p.run({"--version"}, "");
  // FLOPGEN_VERSION is joined to its neighbours as adjacent literals, so it must be defined as a
  // quoted string.
  EXPECT_EQ(version.out, "flopgen (flopgen) " FLOPGEN_VERSION "\n");
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.status, 0);

  // The options are matched exactly, including case. In the pairs the first argument is still
  // taken as the drive, so the valid letter after it does not help and usage follows.
  const std::vector<std::string> not_alone[] = {{"--help", "a"}, {"-h", "b"}, {"--version", "a"}, {"--HELP"},
                                                {"-help"}, {"--versions"}, {"-H"}};
  for (const std::vector<std::string>& arguments : not_alone) {
    SCOPED_TRACE(arguments[0] + (arguments.size() > 1 ? " " + arguments[1] : ""));
    run_result r = p.run(arguments, "e");
    EXPECT_EQ(r.out, menu() + "e\n" + eng_msgs[1] + eng_msgs[2] + eng_msgs[3]);
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_EQ(folder_names(p.drive_a), std::vector<std::string>{});
}

// The first Spanish line is spelled out and the other two come from the table. The missing drive
// is reported only after the menu, which is why the usage can follow the chosen language.
TEST(whole_run, UsageComesInTheChosenLanguage) {
  installed_program p;
  run_result r = p.run({}, "s");
  EXPECT_EQ(r.out, menu() + "s\n" + "\n\nUso:  FLOPGEN <drive>\n" + esp_msgs[2] + esp_msgs[3]);
  EXPECT_EQ(r.status, 1);
}

struct counting_case {
  const char* name;
  std::vector<std::string> disk_folders;  // made below DISKS/ENG, one file each
  std::vector<std::string> plain_files;   // made below DISKS/ENG
  // Also the number of y keys the run is given, one for each disk.
  unsigned expected_count;
  std::vector<std::string> expected_used;  // in order
};

// DISKfrom to DISKto, each number at least digits wide with leading zeros.
std::vector<std::string> numbered(int from, int to, std::size_t digits = 1) {
  std::vector<std::string> names;
  for (int n = from; n <= to; ++n) {
    std::string number = std::to_string(n);
    // The comparison keeps the unsigned subtraction from wrapping when the number is wider than
    // digits. With digits 2, 9 gets one zero and becomes DISK09, while 10 gets none.
    names.push_back("DISK" + std::string(digits > number.size() ? digits - number.size() : 0, '0') + number);
  }
  return names;
}

TEST(whole_run, CountingTheDiskDirectories) {
  // Whether DISK1 exists settles the naming for the whole run: with it DISK01 is passed over, and
  // without it DISK2 is passed over for DISK02. Counting stops at the first missing number, so
  // DISK4 after a gap is not used, and at 30 even if DISK31 exists.
  const counting_case cases[] = {
      {"one digit", {"DISK1", "DISK2", "DISK3"}, {}, 3, {"DISK1", "DISK2", "DISK3"}},
      {"two digits without DISK1", {"DISK01", "DISK02", "DISK2"}, {}, 2, {"DISK01", "DISK02"}},
      {"one digit wins", {"DISK1", "DISK01", "DISK2", "DISK02"}, {}, 2, {"DISK1", "DISK2"}},
      {"no first disk", {"DISK2", "DISK02"}, {}, 0, {}},
      {"a gap ends the count", {"DISK1", "DISK2", "DISK4"}, {}, 2, {"DISK1", "DISK2"}},
      {"thirty at most", numbered(1, 31), {}, 30, numbered(1, 30)},
      {"ten and more", numbered(1, 12), {}, 12, numbered(1, 12)},
      {"two digits past ten", numbered(1, 11, 2), {}, 11, numbered(1, 11, 2)},
      {"names in any case", {"disk1", "Disk2"}, {}, 2, {"disk1", "Disk2"}},
  };
  for (const counting_case& c : cases) {
    SCOPED_TRACE(c.name);
    installed_program p;
    p.add_folder("ENG");
    for (const std::string& folder : c.disk_folders) p.add({{"ENG/" + folder + "/" + folder + ".TXT", folder}});
    // A count of 0 gives just "e": no disk is asked for, and the run still ends with status 0.
    run_result r = p.run({"a"}, "e" + std::string(c.expected_count, 'y'));
    EXPECT_NE(r.out.find(message(eng_msgs, 5, c.expected_count, c.expected_count)), std::string::npos);
    EXPECT_EQ(r.status, 0);
    std::string copied;
    // Each disk holds one file named after its folder, so the order of these lines tells which
    // folders were used, spelled as on the host.
    for (const std::string& name : c.expected_used) copied += "\nCopying file " + name + ".TXT";
    std::string seen;
    // Each match begins at a newline and its text stops before the next one. That newline may open
    // the following match, so the search resumes at at + 1 and consecutive lines are all found.
    for (std::size_t at = r.out.find("\nCopying file "); at != std::string::npos; at = r.out.find("\nCopying file ", at + 1)) {
      seen += r.out.substr(at, r.out.find_first_of("\n", at + 1) - at);
    }
    EXPECT_EQ(seen, copied);
  }
}

// Counting goes by name alone, so the plain file DISK1 makes the total 2. The failure comes only
// when its contents are to be copied, after labelling, and DISK2 is never reached.
TEST(whole_run, PlainFileNamedLikeADiskDirectoryCountsAndThenFails) {
  installed_program p;
  p.add({{"ENG/DISK1", "not a folder"}, {"ENG/DISK2/B.TXT", "b"}});
  run_result r = p.run({"a"}, "eyy");
  EXPECT_NE(r.out.find(message(eng_msgs, 5, 2, 2)), std::string::npos);
  EXPECT_EQ(r.err, p.empty_drive_notice('A') + "\n" + label_not_found_notice(p.commands) + "\nError copying files to disk 1.");
  EXPECT_EQ(r.status, 1);
}

// The wipe comes after the answer, so B.TXT from disk 2 is still there when disk 3 is declined.
// The transcript ends with the echoed n, and the status is 1.
TEST(whole_run, NoAtTheThirdDiskLeavesItUntouched) {
  installed_program p;
  p.add({{"ENG/DISK1/A.TXT", "a"}, {"ENG/DISK2/B.TXT", "b"}, {"ENG/DISK3/C.TXT", "c"}});
  run_result r = p.run({"a"}, "eyyn");
  EXPECT_EQ(folder_names(p.drive_a), (std::vector<std::string>{"B.TXT"}));
  std::string tail = message(eng_msgs, 6, 3, "a") + message(eng_msgs, 0) + "n\n";
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_EQ(r.status, 1);
}

TEST(whole_run, CopyFailureOnTheSecondDiskStopsTheRun) {
  installed_program p;
  p.add({{"ENG/DISK1/A.TXT", "a"}, {"ENG/DISK2/A.TXT", "a2"}, {"ENG/DISK3/C.TXT", "c"}});
  // A pipe cannot be copied as a file.
  ASSERT_EQ(::mkfifo((p.folder / "DISKS/ENG/DISK2/B.TXT").c_str(), 0644), 0);
  run_result r = p.run({"a"}, "eyyy");
  // The transcript stops at the file that failed, with no "Done copying" line after it.
  std::string tail = message(eng_msgs, 8, 2) + "\nCopying file A.TXT\nCopying file B.TXT";
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  std::string source = p.folder.path + "/DISKS/ENG/DISK2/B.TXT";
  // The program shows the host path with backslashes, so /x/B.TXT is expected as \x\B.TXT.
  std::replace(source.begin(), source.end(), '/', '\\');
  EXPECT_EQ(r.err, p.empty_drive_notice('A') + "\n" + label_not_found_notice(p.commands) + "\nInsufficient rights to open " + source +
                       "\nError copying files to disk 2.");
  EXPECT_EQ(r.status, 1);
  // Files copied before the failure stay: A.TXT is disk 2's version, with disk 1's already gone,
  // and C.TXT shows no sign of a third disk.
  EXPECT_EQ(folder_names(p.drive_a), (std::vector<std::string>{"A.TXT"}));
  EXPECT_EQ(read_file(p.drive_a + "/A.TXT"), "a2");
}

TEST(whole_run, NoDiskDirectoriesAsksForNone) {
  installed_program p;
  run_result r = p.run({"a"}, "e");
  // With a count of 0 the run ends after message 5, without asking a question or touching the
  // drive, and counts as a success.
  EXPECT_EQ(r.out, menu() + "e\n" + message(eng_msgs, 5, 0, 0));
  EXPECT_EQ(r.status, 0);
  // The usual mistake with an installed copy: said once, with what to do.
  EXPECT_EQ(r.err, "flopgen: no DISKS folder in " + p.folder.path +
                       ", beside the program, so there was nothing to write; to write a layout, link the program "
                       "into the folder that holds its DISKS folder and start the link there: ln -s " +
                       p.program + " FOLDER/flopgen && FOLDER/flopgen a\n");
  // A DISKS folder, in any case, without the language's disks is no such
  // mistake: the run says where it looked.
  make_folders(p.folder / "disks/FRA/DISK1");
  run_result french_only = p.run({"a"}, "e");
  EXPECT_EQ(french_only.out, menu() + "e\n" + message(eng_msgs, 5, 0, 0));
  EXPECT_EQ(french_only.err, "flopgen: no disk directories in " + p.folder.path +
                                 "/DISKS/ENG (no DISK1 or DISK01), so there was nothing to write\n");
  EXPECT_EQ(french_only.status, 0);
  // Nor is a run that stopped before it counted.
  ::rmdir((p.folder / "disks/FRA/DISK1").c_str());
  ::rmdir((p.folder / "disks/FRA").c_str());
  ::rmdir((p.folder / "disks").c_str());
  // The folders were removed from the innermost outwards because rmdir takes only empty ones.
  // DISKS is missing again as at the start, yet a run that ends in usage stays silent about it.
  run_result usage = p.run({}, "e");
  EXPECT_EQ(usage.err, "");
}

struct script_end_case {
  const char* name;
  const char* keys;
  int status;
  // The exact end of the output, with no newline: the run must stop at the prompt without echoing
  // anything more.
  const char* output_ends_with;
};

TEST(whole_run, EndOfScriptAndInterruptStopAtOnce) {
  // \x03 is Ctrl+C. The key after it would have answered the prompt, so the expected end also
  // shows that it was not acted upon. "\x03" is split from "e" because e is a hex digit; y is not.
  const script_end_case cases[] = {
      {"end at the menu", "", 1, "(S)?"},
      {"end at the question", "e", 1, "(Y/N): "},
      {"interrupt at the menu", "\x03" "e", interrupted, "(S)?"},
      {"interrupt at the question", "e\x03y", interrupted, "(Y/N): "},
  };
  for (const script_end_case& c : cases) {
    SCOPED_TRACE(c.name);
    installed_program p;
    p.add({{"ENG/DISK1/A.TXT", "a"}});
    run_result r = p.run({"a"}, c.keys);
    EXPECT_EQ(r.status, c.status);
    std::string end = c.output_ends_with;
    // Shorter output would make the subtraction below wrap and substr throw, so the test stops
    // here with a plain failure instead.
    ASSERT_GE(r.out.size(), end.size());
    EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);
    EXPECT_EQ(folder_names(p.drive_a), std::vector<std::string>{});
  }
}

TEST(whole_run, MenuAsksAgainForAnyOtherKey) {
  installed_program p;
  // digit, space, Enter, Escape, e acute, then End (two codes), then e
  run_result r = p.run({}, "1 \r\x1b\x82\x1b[Fe");
  // Each ordinary key is echoed and followed by the menu again. End, though two codes, adds one
  // menu and no character, which is why two menu() calls stand side by side.
  EXPECT_EQ(r.out, menu() + "1" + menu() + " " + menu() + "\r" + menu() + "\x1b" + menu() + "\x82" + menu() + menu() +
                       "e\n" + eng_msgs[1] + eng_msgs[2] + eng_msgs[3]);
}

struct two_code_case {
  const char* name;
  const char* keys;  // language, then the key's escape sequence
  char shown;        // the scan code as a character
  bool answers_yes;
};

// At the question the first code of such a key shows nothing and only repeats the question; the
// second is then taken as if its character had been typed. End gives 79, which is 'O', yes in
// French; Alt+F7 gives 110, which is 'n', so that run ends with status 1.
TEST(whole_run, TwoCodeKeysAtTheQuestion) {
  const two_code_case cases[] = {
      {"Shift+F6", "e\x1b[17;2~", 'Y', true},  {"Alt+2", "e\x1b" "2", 'y', true},
      {"End", "f\x1b[F", 'O', true},           {"Alt+F8", "f\x1b[19;3~", 'o', true},
      {"Alt+F3", "d\x1b[1;3R", 'j', true},     {"Delete", "s\x1b[3~", 'S', true},
      {"Ctrl+Left", "s\x1b[1;5D", 's', true},  {"Alt+F7", "e\x1b[18;3~", 'n', false},
  };
  for (const two_code_case& c : cases) {
    SCOPED_TRACE(c.name);
    installed_program p;
    for (const char* folder : {"ENG", "FRA", "DEU", "ESP"}) p.add({{std::string(folder) + "/DISK1/A.TXT", "a"}});
    run_result r = p.run({"a"}, c.keys);
    const char* const* table = c.keys[0] == 'e' ? eng_msgs : c.keys[0] == 'f' ? fra_msgs : c.keys[0] == 'd' ? deu_msgs : esp_msgs;
    // The question stands twice, once for each code, and only the second is followed by a
    // character.
    std::string asked = message(table, 0) + message(table, 0) + c.shown + "\n";
    EXPECT_NE(r.out.find(message(table, 6, 1, "a") + asked), std::string::npos);
    EXPECT_EQ(r.status, c.answers_yes ? 0 : 1);
  }
}

// y is yes in English but not in French, so it is echoed and the question asked again, just as for
// x; only o lets the run go on.
TEST(whole_run, QuestionTakesKeysInTurnAndTheOtherLanguagesLetterIsNoAnswer) {
  installed_program p;
  p.add({{"FRA/DISK1/A.TXT", "a"}});
  run_result r = p.run({"a"}, "fxyo");
  std::string q = message(fra_msgs, 0);
  EXPECT_NE(r.out.find(q + "x" + q + "y" + q + "o\n"), std::string::npos);
  EXPECT_EQ(r.status, 0);
}

}  // namespace

}  // namespace flopgen_test

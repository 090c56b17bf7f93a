// Running a command: which file answers to the name, what it is given, and
// what comes back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/dos/dos.h"
#include "platform/host/process_ending.h"
#include "platform/console/notices.h"
#include "tests/fault_host.h"
#include "tests/image_on_drive_a.h"
#include "tests/output_capture.h"
#include "tests/program_run.h"
#include "tests/run_with_deadline.h"
#include "tests/scoped_environment.h"
#include "platform/services/run_state.h"

namespace flopgen_test {

namespace {

// A file laid down before a run. Folder and name are joined under the scratch folder, and with
// executable false the file is there to be found but cannot be started.
struct command_file {
  std::string folder;  // "cwd", "p1", "p2" or "p3"
  std::string name;
  bool executable = true;
};

// The log path is built from scratch, so scratch must stay declared before it. TearDown runs
// before the members are destroyed, so the process has left the scratch folder by the time scratch
// itself goes.
class spawn_test : public ::testing::Test {
 protected:
  scoped_environment environment;
  scratch_folder scratch;
  std::string log = scratch / "log";
  std::string saved_directory;

  void SetUp() override {
    char here[4096];
    // If getcwd fails, "/" stands in, so TearDown still has somewhere to return to.
    saved_directory = ::getcwd(here, sizeof here) != nullptr ? here : "/";
    environment.set("LOG", log);
    fresh_folders();
  }

  // Empty folders, the log gone, no interpreter; in the fresh cwd.
  void fresh_folders() {
    // After an earlier case the process is still standing in the cwd folder removed here. It has
    // to change into the newly made one before a command is looked up.
    std::filesystem::remove_all(scratch.path);
    for (const char* folder : {"cwd", "p1", "p2", "p3"}) make_folders(scratch / folder);
    ASSERT_EQ(::chdir((scratch / "cwd").c_str()), 0);
    // A case that called use_interpreter would otherwise hand its COMSPEC on to the next one.
    environment.unset("COMSPEC");
  }

  void TearDown() override {
    if (::chdir(saved_directory.c_str()) != 0) ADD_FAILURE() << "cannot return to " << saved_directory;
  }

  // Each command logs who it is and what it was given.
  void add(const command_file& file) {
    std::string path = scratch / (file.folder + "/" + file.name);
    // Folder and name are fixed now, while $LOG, $# and $* are expanded when the script runs.
    // LABEL.COM in cwd given a:ZU_OR appends "cwd/LABEL.COM 1:a:ZU_OR". Appending makes a second
    // run show as a second line.
    write_script(path, "echo \"" + file.folder + "/" + file.name + " $#:$*\" >> \"$LOG\"");
    if (!file.executable) ::chmod(path.c_str(), 0644);
  }

  // Call this after fresh_folders, which removes both the script and the setting. The interpreter
  // logs its own arguments and does not run the batch file, so "/c ./LABEL.BAT a:ZU_OR" shows
  // exactly how it was called.
  void use_interpreter() {
    write_script(scratch / "interpreter", "echo \"interpreter $#:$*\" >> \"$LOG\"");
    environment.set("COMSPEC", (scratch / "interpreter"));
  }

  // PATH from folder names: "p1:p2" becomes their full paths.
  void set_path(const std::string& folders) {
    // Empty entries and their colons are kept: "::p2:" gives two empty entries, the full path of
    // p2 and a last empty entry. An empty string sets PATH to nothing, which is not the same as
    // unsetting it. The system's folders drop out of PATH, so the scripts keep to what the shell
    // does itself.
    std::string path;
    std::size_t start = 0;
    for (;;) {
      std::size_t end = folders.find(':', start);
      std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!folder.empty()) path += scratch / folder;
      if (end == std::string::npos) break;
      path += ":";
      start = end + 1;
    }
    environment.set("PATH", path);
  }

  // The first "LABEL" is the name searched for and the second is the command's own argument zero,
  // which $# leaves out; hence the count of 1 in the logs. The null pointer ends the variable
  // argument list.
  int label(const char* argument = "a:ZU_OR") {
    return flopgen::_spawnlp(flopgen::_P_WAIT, "LABEL", "LABEL", argument, nullptr);
  }
};

struct search_case {
  const char* name;
  std::vector<command_file> files;
  const char* path;  // folders on PATH
  bool interpreter;  // COMSPEC set
  int result;
  // Empty when no command may have run.
  const char* logged;
};

// Each command file exits with 0, so a wrong choice would show in the log rather than in the
// result. Extensions rank within one directory, but directory order comes first: LABEL.EXE in cwd
// wins over LABEL.COM in p1.
TEST_F(spawn_test, FirstFileThatAnswersToTheNameRuns) {
  const search_case cases[] = {
      {"com before exe, bat and the bare name",
       {{"cwd", "LABEL.COM"}, {"cwd", "LABEL.EXE"}, {"cwd", "LABEL.BAT"}, {"cwd", "LABEL"}}, "p1", true, 0,
       "cwd/LABEL.COM 1:a:ZU_OR\n"},
      {"exe before bat", {{"p1", "LABEL.BAT"}, {"p1", "LABEL.EXE"}, {"p1", "LABEL"}}, "p1", true, 0,
       "p1/LABEL.EXE 1:a:ZU_OR\n"},
      {"the bare name last", {{"p1", "label"}}, "p1", false, 0, "p1/label 1:a:ZU_OR\n"},
      {"current directory before PATH", {{"cwd", "LABEL.EXE"}, {"p1", "LABEL.COM"}}, "p1", false, 0,
       "cwd/LABEL.EXE 1:a:ZU_OR\n"},
      {"PATH in its order", {{"p2", "label.exe"}, {"p3", "LABEL.COM"}}, "p1:p2:p3", false, 0,
       "p2/label.exe 1:a:ZU_OR\n"},
      {"empty PATH entries passed over", {{"p2", "LABEL"}}, "::p2:", false, 0, "p2/LABEL 1:a:ZU_OR\n"},
      {"case does not matter", {{"p1", "Label.Com"}}, "p1", false, 0, "p1/Label.Com 1:a:ZU_OR\n"},
      {"a batch file runs by the interpreter", {{"cwd", "LABEL.BAT"}, {"p1", "LABEL.EXE"}}, "p1", true, 0,
       "interpreter 3:/c ./LABEL.BAT a:ZU_OR\n"},
      {"a batch file without interpreter", {{"cwd", "label.bat"}, {"p1", "LABEL.EXE"}}, "p1", false, -1, ""},
      {"the first found ends the search though it cannot start",
       {{"cwd", "LABEL.COM", false}, {"p1", "LABEL.EXE"}}, "p1", false, -1, ""},
      {"nothing answers", {{"cwd", "LABELS.COM"}, {"p1", "LABEL.TXT"}}, "p1", true, -1, ""},
  };
  for (const search_case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_folders();
    for (const command_file& file : c.files) add(file);
    set_path(c.path);
    if (c.interpreter) use_interpreter();
    // Successful calls do not clear errno, so a value left by the setup could pass for the reason
    // of a failed spawn.
    errno = 0;
    EXPECT_EQ(label(), c.result);
    // The whole log is compared, which also shows that no second candidate was tried after the
    // first.
    EXPECT_EQ(read_file(log), c.logged);
    if (c.result == -1) {
      EXPECT_NE(errno, 0);
    }
  }
}

// By name the folder would win, since .COM ranks before .EXE, and directories usually carry
// execute permission too. Its kind has to be checked as well.
TEST_F(spawn_test, FolderNamedLikeTheCommandIsPassedOver) {
  make_folders(scratch / "cwd/LABEL.COM");
  add({"cwd", "LABEL.EXE"});
  set_path("");
  EXPECT_EQ(label(), 0);
  EXPECT_EQ(read_file(log), "cwd/LABEL.EXE 1:a:ZU_OR\n");
}

TEST_F(spawn_test, WithoutPathOnlyTheCurrentDirectoryIsSearched) {
  add({"cwd", "LABEL.EXE"});
  environment.unset("PATH");
  EXPECT_EQ(label("B:ZU_OR"), 0);
  EXPECT_EQ(read_file(log), "cwd/LABEL.EXE 1:B:ZU_OR\n");
  // With its one candidate gone, the same call must fail and report it both ways: ENOENT in errno
  // and 2 from _dosexterr.
  std::filesystem::remove(scratch / "cwd/LABEL.EXE");
  errno = 0;
  EXPECT_EQ(label(), -1);
  EXPECT_EQ(errno, ENOENT);
  flopgen::DOSERROR error;
  EXPECT_EQ(flopgen::_dosexterr(&error), 2);
}

TEST_F(spawn_test, ResultIsZeroOnlyForANormalEndWithCodeZero) {
  const std::pair<const char*, int> cases[] = {
      {"exit 0", 0},
      {"exit 1", 1},
      {"exit 7", 7},
      {"kill -TERM $$", 128 + 15},
  };
  set_path("p1");
  for (const auto& [script, result] : cases) {
    SCOPED_TRACE(script);
    // The same file is rewritten for each case, so the new contents must run even if the place
    // found before is remembered. The signal case gives 128 + 15 = 143.
    write_script(scratch / "p1/LABEL", script);
    EXPECT_EQ(label(), result);
  }
}

TEST_F(spawn_test, OutputSoFarComesBeforeTheCommandsOwn) {
  write_script(scratch / "p1/LABEL", "echo \"[label $1]\"; echo \"[error]\" >&2");
  set_path("p1");
  std::string shown = capture_merged_output([&] {
    // Neither text ends in a newline, so both may still sit in this process's buffers when the
    // command starts. Unless they are written out first, they would land after the command's
    // output.
    flopgen::printf("before ");
    flopgen::fprintf(flopgen::stderr, "pending ");
    EXPECT_EQ(label(), 0);
    flopgen::printf("after");
  });
  EXPECT_EQ(shown, "before pending [label a:ZU_OR]\n[error]\nafter");
}

TEST_F(spawn_test, OnlyTheWaitingModeIsTaken) {
  // The command is present and could start, so the mode is the one reason left for the call to
  // fail.
  add({"cwd", "LABEL.EXE"});
  errno = 0;
  EXPECT_EQ(flopgen::_spawnlp(1, "LABEL", "LABEL", "a:ZU_OR", nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(read_file(log), "");
}

// ---- the search kept for the run ----

struct reuse_case {
  const char* name;
  std::vector<command_file> files;
  const char* path;
  std::function<void(const scratch_folder&)> change;  // made after the first search
  const char* path_after;                             // null: PATH as it was
  // True when the run made while listings fail must return -1; false when it must still succeed
  // from the kept result.
  bool searched_afresh;
  const char* logged;  // by the run after the change
  const char* link = nullptr;  // made a link to p3/real before the first search
};

void remove_entry(const scratch_folder& scratch, const std::string& name) {
  std::filesystem::remove(scratch / name);
}

// A search is kept while nothing it looked at changes. Whether the second
// one searched afresh shows with every directory listing failing: only a
// kept result still runs. Then the answer must be what a search gives.
TEST_F(spawn_test, SearchIsKeptWhileNothingItLookedAtChanges) {
  // Scripts written by a change log a text of their own without arguments, so the log tells new
  // contents from old even at the same path. The p2/LABEL.EXE that exits 3 would also spoil the
  // expected result of 0 if it were chosen.
  const reuse_case cases[] = {
      {"nothing changed", {{"p2", "label"}}, "p1:p2", [](const scratch_folder&) {}, nullptr, false,
       "p2/label 1:a:ZU_OR\n"},
      {"a directory after the answering one changed", {{"p1", "label"}}, "p1:p2",
       [](const scratch_folder& s) { write_script(s / "p2/LABEL.EXE", "exit 3"); }, nullptr, false,
       "p1/label 1:a:ZU_OR\n"},
      {"a match appeared in an earlier directory", {{"p2", "label"}}, "p1:p2",
       [](const scratch_folder& s) { write_script(s / "p1/Label", "echo p1/Label >> \"$LOG\""); }, nullptr, true,
       "p1/Label\n"},
      {"a better match appeared in the answering directory", {{"p2", "label"}}, "p1:p2",
       [](const scratch_folder& s) { write_script(s / "p2/label.Exe", "echo p2/label.Exe >> \"$LOG\""); }, nullptr,
       true, "p2/label.Exe\n"},
      {"a match appeared in the current directory", {{"p1", "label"}}, "p1",
       [](const scratch_folder& s) { write_script(s / "cwd/label", "echo cwd >> \"$LOG\""); }, nullptr, true,
       "cwd\n"},
      {"a missing directory on PATH appeared", {{"p2", "label"}}, "p9:p2",
       [](const scratch_folder& s) { write_script(s / "p9/label", "echo p9 >> \"$LOG\""); }, nullptr, true, "p9\n"},
      {"the answering file removed", {{"p1", "label"}, {"p2", "label"}}, "p1:p2",
       [](const scratch_folder& s) { remove_entry(s, "p1/label"); }, nullptr, true, "p2/label 1:a:ZU_OR\n"},
      {"the answering file rewritten in place", {{"p1", "label"}}, "p1",
       [](const scratch_folder& s) { write_script(s / "p1/label", "echo rewritten >> \"$LOG\""); }, nullptr, true,
       "rewritten\n"},
      // The directory holding the link is as it was; the link's target is not.
      {"the file a link answered by became a folder", {{"p3", "real"}, {"p2", "label"}}, "p1:p2",
       [](const scratch_folder& s) {
         // p1 itself is untouched, so its listing gives nothing away. Only following the link
         // shows that label now leads to a folder, which is passed over in favour of p2/label.
         remove_entry(s, "p3/real");
         make_folders(s / "p3/real");
       },
       nullptr, true, "p2/label 1:a:ZU_OR\n", "p1/label"},
      {"PATH changed", {{"p1", "label"}, {"p2", "label"}}, "p1:p2", [](const scratch_folder&) {}, "p2:p1", true,
       "p2/label 1:a:ZU_OR\n"},
      {"the current directory changed", {{"cwd", "label"}, {"p1", "label"}}, "p1",
       [](const scratch_folder& s) { ASSERT_EQ(::chdir((s / "p3").c_str()), 0); }, nullptr, true,
       "p1/label 1:a:ZU_OR\n"},
  };
  for (const reuse_case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_folders();
    for (const command_file& file : c.files) add(file);
    if (c.link != nullptr) {
      ASSERT_EQ(::symlink((scratch / "p3/real").c_str(), (scratch / c.link).c_str()), 0);
    }
    set_path(c.path);
    // Marks made in the tick of a search are never trusted; let them age.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    // This first run makes the search that may be kept; it must come before the change.
    EXPECT_EQ(label(), 0);
    // The log lies beside the searched folders, not inside one, so emptying it does not count as a
    // change to them.
    write_file(log, "");
    c.change(scratch);
    if (c.path_after != nullptr) set_path(c.path_after);
    {
      // The guard's block ends before the last run, which needs listings to work again. A search
      // that failed here must not be kept either, or that run would fail too.
      fault_guard listing_fails(fails(fault_list_names, EIO).from_then_on());
      EXPECT_EQ(label() == -1, c.searched_afresh);
    }
    // If the kept result was used, the run above has logged a line, which would double the one
    // expected below.
    write_file(log, "");
    EXPECT_EQ(label(), 0);
    EXPECT_EQ(read_file(log), c.logged);
  }
}

// Not finding the command is no answer to keep past a file that appears.
TEST_F(spawn_test, NothingFoundIsSearchedAgain) {
  set_path("p1:p2");
  // The folders age here as well, so the second search must come from the miss and the new file,
  // not from marks too fresh to rely on.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_EQ(label(), -1);
  add({"p2", "label"});
  EXPECT_EQ(label(), 0);
  EXPECT_EQ(read_file(log), "p2/label 1:a:ZU_OR\n");
}

// A folder that cannot be looked in for want of a descriptor says nothing
// of what it holds: the search stops there and says why, never "not
// found", and runs nothing found past it. A folder refused for other
// reasons is passed over, as DOS passes over a missing one.
struct descriptor_case {
  const char* what;
  fault_call call;
  int error;
  const char* folder;  // where it fails: "cwd" or "p1"
  const char* said;    // in the line; null: the command runs
};

TEST_F(spawn_test, SearchCutShortForWantOfDescriptorsSaysSo) {
  const descriptor_case cases[] = {
      {"cwd_EMFILE", fault_open_at, EMFILE, "cwd", "LABEL cannot be looked for: a folder cannot be opened (Too many open files)"},
      {"path_ENFILE", fault_open_at, ENFILE, "p1",
       "LABEL cannot be looked for: a folder cannot be opened (Too many open files in system)"},
      {"listing_EMFILE", fault_list_names, EMFILE, "cwd",
       "LABEL cannot be looked for: a folder cannot be opened (Too many open files)"},
      {"path_EACCES", fault_open_at, EACCES, "p1", nullptr},
  };
  for (const descriptor_case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_folders();
    flopgen::the_run().notices = flopgen::notice_book{};
    add({"p2", "label"});
    set_path("p1:p2");
    // The current folder is opened as "."; one of PATH by its path.
    std::string name = std::string(c.folder) == "cwd" ? "." : scratch / c.folder;
    fault_plan plan = fails(c.call, c.error).from_then_on();
    if (c.call == fault_open_at) plan = plan.naming(name);
    int result = 0;
    int code = 0;
    captured_output output = capture_output([&] {
      fault_guard guard(plan);
      result = label();
      code = extended_code();
    });
    if (c.said == nullptr) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(read_file(log), "p2/label 1:a:ZU_OR\n");
      EXPECT_EQ(output.err, "");
      continue;
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(code, 4);  // too many open files
    EXPECT_FALSE(std::filesystem::exists(log)) << "a command found past the folder ran";
    EXPECT_NE(output.err.find(c.said), std::string::npos) << output.err;
    EXPECT_EQ(output.err.find("not found"), std::string::npos) << output.err;
    // Not kept: with descriptors to spare, the search finds it.
    EXPECT_EQ(label(), 0);
    EXPECT_EQ(read_file(log), "p2/label 1:a:ZU_OR\n");
  }
  flopgen::the_run().notices = flopgen::notice_book{};
}

// A command gets back at their defaults exactly the signals the run gave a
// handler or an ignoring (the ways out, the failed writes' two), each
// reset once; one the run was started with ignored stays so, as it does
// for the run. The child's own table (/proc) judges what it was given.
TEST_F(spawn_test, CommandGetsTheDefaultsOfExactlyTheSignalsTheRunChanged) {
  set_path("p1");
  std::string seen = scratch / "seen";
  write_script(scratch / "p1/LABEL", "PATH=/usr/bin:/bin; exec grep '^SigIgn:' /proc/self/status > '" + seen + "'");
  std::string reset = scratch / "reset";
  child_end end = run_with_deadline(
      [&] {
        // As under nohup: the run leaves it ignored, and so its commands.
        std::signal(SIGHUP, SIG_IGN);
        flopgen::process_ending_start();
        std::string lines;
        {
          fault_guard guard;
          int result = label();
          if (result != 0) {
            write_file(reset, "label " + std::to_string(result) + "\n");
            ::_exit(3);
          }
          for (int number : logged_spawn_defaults()) lines += "reset " + std::to_string(number) + "\n";
        }
        // Every signal whose disposition the run holds now but for SIGHUP.
        for (int number = 1; number <= SIGRTMAX; ++number) {
          struct sigaction found {};
          if (number == SIGHUP || ::sigaction(number, nullptr, &found) != 0) continue;
          if (found.sa_handler != SIG_DFL) lines += "changed " + std::to_string(number) + "\n";
        }
        write_file(reset, lines);
        ::_exit(0);
      },
      30);
  ASSERT_EQ(end.status, 0) << read_file(reset);
  std::vector<int> resets;
  std::vector<int> changed;
  std::istringstream in(read_file(reset));
  for (std::string word; in >> word;) {
    int number = 0;
    in >> number;
    (word == "reset" ? resets : changed).push_back(number);
  }
  EXPECT_FALSE(changed.empty());
  EXPECT_EQ(resets, changed);
  std::string line = read_file(seen);
  ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
  unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
  auto is_ignored = [&](int number) { return ((ignored >> (number - 1)) & 1ULL) != 0; };
  EXPECT_TRUE(is_ignored(SIGHUP)) << line;
  for (int number : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM}) EXPECT_FALSE(is_ignored(number)) << number << ": " << line;
}

}  // namespace

}  // namespace flopgen_test

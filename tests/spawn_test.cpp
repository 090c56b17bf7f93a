// Running a command: which file answers to the name, what it is given, and
// what comes back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/dos/dos.h"
#include "tests/output_capture.h"
#include "tests/program_run.h"

namespace flopgen_test {

namespace {

struct command_file {
  std::string folder;  // "cwd", "p1", "p2" or "p3"
  std::string name;
  bool executable = true;
};

class spawn_test : public ::testing::Test {
 protected:
  scratch_folder scratch;
  std::string log = scratch / "log";
  std::string saved_directory;

  void SetUp() override {
    char here[4096];
    saved_directory = ::getcwd(here, sizeof here) != nullptr ? here : "/";
    ::setenv("LOG", log.c_str(), 1);
    fresh_folders();
  }

  // Empty folders, the log gone, no interpreter; in the fresh cwd.
  void fresh_folders() {
    std::filesystem::remove_all(scratch.path);
    for (const char* folder : {"cwd", "p1", "p2", "p3"}) make_folders(scratch / folder);
    ASSERT_EQ(::chdir((scratch / "cwd").c_str()), 0);
    ::unsetenv("COMSPEC");
  }

  void TearDown() override {
    if (::chdir(saved_directory.c_str()) != 0) ADD_FAILURE() << "cannot return to " << saved_directory;
  }

  // Each command logs who it is and what it was given.
  void add(const command_file& file) {
    std::string path = scratch / (file.folder + "/" + file.name);
    write_script(path, "echo \"" + file.folder + "/" + file.name + " $#:$*\" >> \"$LOG\"");
    if (!file.executable) ::chmod(path.c_str(), 0644);
  }

  void use_interpreter() {
    write_script(scratch / "interpreter", "echo \"interpreter $#:$*\" >> \"$LOG\"");
    ::setenv("COMSPEC", (scratch / "interpreter").c_str(), 1);
  }

  // PATH from folder names: "p1:p2" becomes their full paths.
  void set_path(const std::string& folders) {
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
    ::setenv("PATH", path.c_str(), 1);
  }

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
  const char* logged;
};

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
    errno = 0;
    EXPECT_EQ(label(), c.result);
    EXPECT_EQ(read_file(log), c.logged);
    if (c.result == -1) {
      EXPECT_NE(errno, 0);
    }
  }
}

TEST_F(spawn_test, FolderNamedLikeTheCommandIsPassedOver) {
  make_folders(scratch / "cwd/LABEL.COM");
  add({"cwd", "LABEL.EXE"});
  set_path("");
  EXPECT_EQ(label(), 0);
  EXPECT_EQ(read_file(log), "cwd/LABEL.EXE 1:a:ZU_OR\n");
}

TEST_F(spawn_test, WithoutPathOnlyTheCurrentDirectoryIsSearched) {
  add({"cwd", "LABEL.EXE"});
  ::unsetenv("PATH");
  EXPECT_EQ(label("B:ZU_OR"), 0);
  EXPECT_EQ(read_file(log), "cwd/LABEL.EXE 1:B:ZU_OR\n");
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
    write_script(scratch / "p1/LABEL", script);
    EXPECT_EQ(label(), result);
  }
}

TEST_F(spawn_test, OutputSoFarComesBeforeTheCommandsOwn) {
  write_script(scratch / "p1/LABEL", "echo \"[label $1]\"; echo \"[error]\" >&2");
  set_path("p1");
  std::string shown = capture_merged_output([&] {
    flopgen::printf("before ");
    flopgen::fprintf(flopgen::stderr, "pending ");
    EXPECT_EQ(label(), 0);
    flopgen::printf("after");
  });
  EXPECT_EQ(shown, "before pending [label a:ZU_OR]\n[error]\nafter");
}

TEST_F(spawn_test, OnlyTheWaitingModeIsTaken) {
  add({"cwd", "LABEL.EXE"});
  errno = 0;
  EXPECT_EQ(flopgen::_spawnlp(1, "LABEL", "LABEL", "a:ZU_OR", nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(read_file(log), "");
}

}  // namespace

}  // namespace flopgen_test

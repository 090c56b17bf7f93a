// Which folder's DISKS a run serves: the one the program was started from,
// a symbolic link placed there included.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <utility>

#include "tests/program_run.h"

namespace flopgen_test {

namespace {

// The real program (a copy) in real/, a link to it in ship/, each folder
// with a DISKS layout whose one file says which folder it came from.
struct two_folders {
  scratch_folder top;
  std::string real = top / "real";
  std::string ship = top / "ship";
  std::string elsewhere = top / "elsewhere";
  std::string drive = top / "drive";
  two_folders() {
    for (const std::string& folder : {real, ship, elsewhere, drive}) make_folders(folder);
    install_program(real);
    if (::symlink((real + "/flopgen").c_str(), (ship + "/flopgen").c_str()) != 0) ADD_FAILURE() << "no link";
    write_file(real + "/DISKS/ENG/DISK1/FROM.TXT", "real");
    write_file(ship + "/DISKS/ENG/DISK1/FROM.TXT", "ship");
  }
};

// How the program is started: the command, the shell's words when a shell
// starts it, and where. Names in braces are the folders of two_folders.
struct start_case {
  const char* what;
  const char* program;       // "{ship}/flopgen", "./flopgen", "sh", "bash"
  const char* shell_line;    // for sh and bash: what the shell runs
  const char* search_path;   // PATH, empty: inherited
  const char* working_directory;
  const char* served;        // the folder whose DISKS the run wrote
};

void PrintTo(const start_case& c, std::ostream* out) { *out << c.what; }

const start_case start_cases[] = {
    {"link by its absolute path", "{ship}/flopgen", "", "", "{elsewhere}", "ship"},
    {"link by ./", "./flopgen", "", "", "{ship}", "ship"},
    {"link through .. and folders", "../ship/flopgen", "", "", "{elsewhere}", "ship"},
    {"bare name, link first on PATH", "sh", "exec flopgen a", "{elsewhere}:{ship}:{real}:/usr/bin:/bin",
     "{elsewhere}", "ship"},
    {"bare name, real file first on PATH", "sh", "exec flopgen a", "{real}:{ship}:/usr/bin:/bin", "{elsewhere}",
     "real"},
    // An installed flopgen in /usr/bin must not answer first where the case means another.
    {"bare name, empty PATH entry is the current folder", "sh", "exec flopgen a", "{elsewhere}::/bin", "{ship}",
     "ship"},
    // Where the name started by is no way to this program, the resolved file is.
    {"name of no file", "bash", "exec -a {elsewhere}/flopgen {ship}/flopgen a", "", "{elsewhere}", "real"},
    {"name of another program", "bash", "exec -a /bin/sh {ship}/flopgen a", "", "{elsewhere}", "real"},
    {"bare name not on PATH", "bash", "exec -a flopgen {ship}/flopgen a", "{elsewhere}", "{elsewhere}", "real"},
};

std::string with_folders(std::string text, const two_folders& f) {
  const std::pair<const char*, const std::string*> names[] = {
      {"{real}", &f.real}, {"{ship}", &f.ship}, {"{elsewhere}", &f.elsewhere}};
  for (const auto& [mark, folder] : names) {
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, std::strlen(mark), *folder);
  }
  return text;
}

class program_path : public testing::TestWithParam<start_case> {};

TEST_P(program_path, ServesTheDisksBesideThePathItWasStartedBy) {
  const start_case& c = GetParam();
  two_folders f;
  std::string program = with_folders(c.program, f);
  run_options options;
  options.keys = "ey";
  options.working_directory = with_folders(c.working_directory, f);
  options.environment = {{"FLOPGEN_DRIVE_A", f.drive}};
  if (c.search_path[0] != '\0') options.environment.emplace_back("PATH", with_folders(c.search_path, f));
  if (program == "sh" || program == "bash") {
    options.arguments = {"-c", with_folders(c.shell_line, f)};
    program = "/bin/" + program;
  } else {
    options.arguments = {"a"};
  }
  run_result r = run_program(program, options);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(read_file(f.drive + "/FROM.TXT"), c.served) << r.out;
}

INSTANTIATE_TEST_SUITE_P(table, program_path, testing::ValuesIn(start_cases));

}  // namespace

}  // namespace flopgen_test

// A folder drive's names, kept between calls, against the folder as it is:
// the program's own changes keep them true, any other change is seen.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "tests/program_run.h"
#include "tests/scoped_environment.h"
#include "tests/dos_open_flags.h"

namespace flopgen_test {

namespace {

using strings = std::vector<std::string>;

std::string lower(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

class folder_index_test : public ::testing::Test {
 public:
  scoped_environment environment;
  scratch_folder scratch;
  std::string drive = scratch / "A";
  std::string bin = scratch / "bin";
  std::string saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";

  void SetUp() override {
    make_folders(drive);
    make_folders(bin);
    environment.set("FLOPGEN_DRIVE_A", drive);
    environment.set("PATH", bin + ":" + saved_path);
    for (const char* name : {"B1", "B2", "C3", "D4", "E5"}) write_file(drive + "/" + name, name);
  }

  void shell(const std::string& command) const {
    ASSERT_EQ(std::system(("cd '" + drive + "' && " + command).c_str()), 0) << command;
  }

  void child(const std::string& lines) {
    write_script(bin + "/CHILD.EXE", "cd '" + drive + "' && " + lines);
    ASSERT_EQ(flopgen::_spawnlp(flopgen::_P_WAIT, "CHILD", "CHILD", nullptr), 0);
  }
};

struct change_case {
  const char* name;
  std::function<void(folder_index_test&)> change;
};

// The rest of a listing, and every name looked up ignoring case, against a
// fresh look at the folder after each kind of change between calls.
TEST_F(folder_index_test, KeptNamesAgreeWithTheFolderAfterEveryChange) {
  const change_case cases[] = {
      {"own removal", [](folder_index_test&) { ASSERT_EQ(flopgen::remove("A:\\D4"), 0); }},
      {"own create",
       [](folder_index_test&) {
         int handle = flopgen::_sopen("A:\\Cz", o_create, sh_denyno, flopgen::_S_IREAD | flopgen::_S_IWRITE);
         ASSERT_GE(handle, 0);
         flopgen::_close(handle);
       }},
      {"own chmod", [](folder_index_test&) { ASSERT_EQ(flopgen::_chmod("A:\\C3", flopgen::_S_IREAD), 0); }},
      {"own removal of a directory", [](folder_index_test& t) {
         make_folders(t.drive + "/DIR");
         ASSERT_EQ(flopgen::_rmdir("A:\\DIR"), 0);
       }},
      {"another process adds", [](folder_index_test& t) { t.shell("touch Cy D5 Zz"); }},
      {"another process removes", [](folder_index_test& t) { t.shell("rm D4 E5"); }},
      {"another process swaps a name's case", [](folder_index_test& t) { t.shell("mv D4 d4 && touch Dd"); }},
      {"a child command adds and removes", [](folder_index_test& t) { t.child("rm D4 && touch Cx e6"); }},
  };
  for (const change_case& c : cases) {
    SCOPED_TRACE(c.name);
    flopgen::find_t listing;
    ASSERT_EQ(flopgen::_dos_findfirst("A:\\*.*", 0, &listing), 0u);
    ASSERT_STREQ(listing.name, "B1");
    // The kept names are in use: a lookup that needs them, and a create.
    ASSERT_EQ(flopgen::_access("A:\\b2", 0), 0);
    int handle = flopgen::_sopen("A:\\c3", o_create_or_open, sh_denyno, flopgen::_S_IREAD | flopgen::_S_IWRITE);
    ASSERT_GE(handle, 0);
    flopgen::_close(handle);

    c.change(*this);

    strings fresh = folder_names(drive);
    strings expected_rest;
    for (const std::string& name : fresh) {
      if (name > "B1") expected_rest.push_back(name);
    }
    strings rest;
    while (flopgen::_dos_findnext(&listing) == 0) rest.push_back(listing.name);
    EXPECT_EQ(rest, expected_rest);

    // Each name found ignoring case opens the file there; none is made anew.
    for (const std::string& name : fresh) {
      std::string path = "A:\\" + lower(name);
      handle = flopgen::_sopen(path.c_str(), o_create_or_open, sh_denyno, flopgen::_S_IREAD | flopgen::_S_IWRITE);
      if (handle >= 0) flopgen::_close(handle);
    }
    EXPECT_EQ(folder_names(drive), fresh);
    for (const char* gone : {"D4", "E5"}) {
      bool there = std::any_of(fresh.begin(), fresh.end(), [&](const std::string& name) { return lower(name) == lower(gone); });
      EXPECT_EQ(flopgen::_access((std::string("A:\\") + lower(gone)).c_str(), 0) == 0, there) << gone;
    }

    // Back to the five files for the next case.
    shell("chmod -R u+w . && rm -rf ./* && touch B1 B2 C3 D4 E5");
  }
}

// Equal names ignoring case: the exact one first, else the first in name
// order, also once the program itself made or removed one of them.
TEST_F(folder_index_test, CaseIgnoringLookupTakesTheFirstInNameOrderAfterOwnChanges) {
  shell("rm -f ./* && printf 1 > AB && printf 2 > Ab && printf 3 > aB");
  struct lookup_case {
    const char* step;     // "+NAME" made by the program, "-NAME" removed by it, else opened
    const char* content;  // what the opened file holds, "-" when none is found
  };
  const lookup_case steps[] = {
      {"ab", "1"}, {"aB", "3"}, {"-AB", ""}, {"ab", "2"}, {"-ab", ""}, {"ab", "3"},
      {"+AB", ""}, {"aB", ""},  {"-ab", ""}, {"ab", "-"}, {"+ab", ""}, {"AB", ""},
  };
  for (const lookup_case& s : steps) {
    SCOPED_TRACE(s.step);
    std::string path = std::string("A:\\") + (s.step[0] == '+' || s.step[0] == '-' ? s.step + 1 : s.step);
    if (s.step[0] == '+') {
      int handle = flopgen::_sopen(path.c_str(), o_create, sh_denyno, flopgen::_S_IREAD | flopgen::_S_IWRITE);
      ASSERT_GE(handle, 0);
      flopgen::_close(handle);
      continue;
    }
    if (s.step[0] == '-') {
      ASSERT_EQ(flopgen::remove(path.c_str()), 0);
      continue;
    }
    int handle = flopgen::_sopen(path.c_str(), o_rdwr, sh_denyno);
    if (std::string(s.content) == "-") {
      EXPECT_LT(handle, 0);
      continue;
    }
    ASSERT_GE(handle, 0);
    char bytes[8] = {};
    flopgen::_read(handle, bytes, sizeof bytes - 1);
    flopgen::_close(handle);
    EXPECT_STREQ(bytes, s.content);
  }
  EXPECT_EQ(folder_names(drive), strings{"ab"});
}

}  // namespace

}  // namespace flopgen_test

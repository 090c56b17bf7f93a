// Names that come to one name on a FAT drive, and the names DOS keeps for
// devices: refused at creation, so no file is written in another's place.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/dos_errors.h"
#include "platform/drives/drives.h"
#include "tests/fat_tools.h"
#include "tests/image_on_drive_a.h"
#include "tests/output_capture.h"
#include "tests/program_run.h"
#include "tests/transcript.h"
#include "tests/dos_open_flags.h"
#include "platform/services/run_state.h"

namespace flopgen_test {

namespace {

namespace fs = std::filesystem;

std::string on_a(const std::string& name) { return "A:\\" + name; }

// A handle for a new file as the copy opens it, or -1; errno and the DOS
// error as the open left them.
struct open_outcome {
  int handle;
  int error;
  int code;
};

open_outcome open_to_create(const std::string& path) {
  int handle = flopgen::_sopen(path.c_str(), o_create, sh_denyno, s_iread | s_iwrite);
  return {handle, errno, extended_code()};
}


class fat_names_on_a : public image_on_drive_a {};

struct clash_case {
  const char* first;   // made first on a blank diskette; null: nothing
  const char* second;  // then opened to be made as the copy does
  bool admitted;
  const char* says;    // the refusal's reason, after "A:\second cannot be made: "
};

class fat_name_clash : public fat_names_on_a, public ::testing::WithParamInterface<clash_case> {};

TEST_P(fat_name_clash, SecondNameIsAdmittedOnlyWhenItIsAnotherNameOrExactlyTheSame) {
  const clash_case& c = GetParam();
  const std::string first_bytes = "the first file's bytes";
  const std::string second_bytes = "the second's";
  if (c.first != nullptr) {
    ASSERT_TRUE(dos_write_whole(on_a(c.first), first_bytes));
  }
  open_outcome opened{};
  captured_output said = capture_output([&] {
    opened = open_to_create(on_a(c.second));
    if (opened.handle >= 0) {
      EXPECT_EQ(flopgen::_write(opened.handle, second_bytes.data(), static_cast<unsigned>(second_bytes.size())),
                static_cast<int>(second_bytes.size()));
      EXPECT_EQ(flopgen::_close(opened.handle), 0);
    }
  });
  if (c.admitted) {
    EXPECT_GE(opened.handle, 0);
    EXPECT_EQ(said.err, "");
  } else {
    EXPECT_EQ(opened.handle, -1);
    EXPECT_EQ(opened.error, EACCES);
    EXPECT_EQ(opened.code, flopgen::doserr_access_denied);
    EXPECT_EQ(said.err, "flopgen: " + on_a(c.second) + " cannot be made: " + c.says + "\n");
  }
  ASSERT_EQ(flopgen::drives_close(flopgen::the_run().drives), 0);

  // Read afresh from the image: each name holds its own file's bytes.
  bool same_name = c.first != nullptr && std::string(c.first) == c.second;
  if (c.first != nullptr) {
    EXPECT_EQ(dos_read_whole(on_a(c.first)), same_name ? second_bytes : first_bytes);
  }
  if (c.admitted && !same_name) {
    EXPECT_EQ(dos_read_whole(on_a(c.second)), second_bytes);
  }
  EXPECT_TRUE(expect_image_sound(image));
  auto files = mtools_files(image);
  ASSERT_TRUE(files.ok()) << files.messages;
  std::size_t expected = (c.first != nullptr ? 1u : 0u) + (c.admitted && !same_name ? 1u : 0u);
  EXPECT_EQ(files.value.size(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    table, fat_name_clash,
    ::testing::Values(
        // Case: an 8.3 name, its case flags and a long name all ignore it.
        clash_case{"A.TXT", "a.txt", false, "it comes to the same name as A.TXT on the diskette"},
        clash_case{"b.txt", "B.TXT", false, "it comes to the same name as b.txt on the diskette"},
        clash_case{"ReadMe.Txt", "README.TXT", false, "it comes to the same name as ReadMe.Txt on the diskette"},
        clash_case{"Long Name.txt", "LONG NAME.TXT", false, "it comes to the same name as Long Name.txt on the diskette"},
        // DOS drops trailing dots and spaces.
        clash_case{"trail", "trail.", false, "it comes to the same name as trail on the diskette"},
        clash_case{"dots.", "dots..", false, "it comes to the same name as dots on the diskette"},
        clash_case{"sp", "sp ", false, "it comes to the same name as sp on the diskette"},
        clash_case{"long name x", "long name x . ", false, "it comes to the same name as long name x on the diskette"},
        // VFAT compares names without their leading spaces; the long name keeps them.
        clash_case{"y", " y", false, "it comes to the same name as y on the diskette"},
        clash_case{" y", "y", false, "it comes to the same name as  y on the diskette"},
        clash_case{"Y.TXT", "  y.txt", false, "it comes to the same name as Y.TXT on the diskette"},
        clash_case{"  lead.txt", " LEAD.TXT ", false, "it comes to the same name as   lead.txt on the diskette"},
        clash_case{" x y", "x y", false, "it comes to the same name as  x y on the diskette"},
        clash_case{"x y", "xy", true, ""},
        clash_case{" sp", " sp", true, ""},
        // A byte that is not UTF-8 keeps a long name of its own ...
        clash_case{"\xc3\xa9.txt", "\xe9.txt", true, ""},
        clash_case{"\xe9.txt", "\xe8.txt", true, ""},
        // ... which a real name of those characters never shares.
        clash_case{"\xe9.txt", "%E9.txt", false, "it comes to the same name as %E9.txt on the diskette"},
        clash_case{"%E8.txt", "\xe8.txt", false, "it comes to the same name as %E8.txt on the diskette"},
        // Letters outside ASCII compare by case as VFAT compares them.
        clash_case{"\xc3\xa9.txt", "\xc3\x89.TXT", false, "it comes to the same name as \xc3\xa9.txt on the diskette"},
        clash_case{"\xc3\x89l\xc3\xa9ments.txt", "\xc3\xa9L\xc3\x89MENTS.txt", false,
                   "it comes to the same name as \xc3\x89l\xc3\xa9ments.txt on the diskette"},
        clash_case{"\xc5\x82\xc3\xb3" "d\xc5\xba.txt", "\xc5\x81\xc3\x93" "D\xc5\xb9.TXT", false,
                   "it comes to the same name as \xc5\x82\xc3\xb3" "d\xc5\xba.txt on the diskette"},
        clash_case{"\xc3\xa2ge.txt", "AGE.TXT", true, ""},
        clash_case{"\xc3\x9f.txt", "SS.TXT", true, ""},
        clash_case{"\xc3\xa9l\xc3\xa9ments.txt", "\xc3\xa9l\xc3\xa9ments.txt", true, ""},
        // An 8.3 name that is another file's alias.
        clash_case{"longfilename.txt", "LONGFI~1.TXT", false,
                   "it comes to the same name as longfilename.txt on the diskette"},
        clash_case{"\xe7.txt", "_E7~1.TXT", false, "it comes to the same name as %E7.txt on the diskette"},
        clash_case{"LONGFI~1.TXT", "longfilename.txt", true, ""},
        // The exact same name is opened and overwritten, as on a rerun.
        clash_case{"SAME.TXT", "SAME.TXT", true, ""},
        clash_case{"same.txt", "same.txt", true, ""},
        clash_case{"Same Long.txt", "Same Long.txt", true, ""},
        clash_case{"\xea.txt", "\xea.txt", true, ""},
        // Device names, with or without an extension, in any case.
        clash_case{nullptr, "NUL", false, "it is the DOS device name NUL"},
        clash_case{nullptr, "nul.txt", false, "it is the DOS device name NUL"},
        clash_case{nullptr, "COM1.DAT", false, "it is the DOS device name COM1"},
        clash_case{nullptr, "CLOCK$", false, "it is the DOS device name CLOCK$"},
        clash_case{nullptr, "LPT9", false, "it is the DOS device name LPT9"},
        clash_case{nullptr, "Con.tar.gz", false, "it is the DOS device name CON"},
        clash_case{nullptr, "aux .txt", false, "it is the DOS device name AUX"},
        clash_case{nullptr, "prn.", false, "it is the DOS device name PRN"},
        clash_case{nullptr, "COM0", true, ""},
        clash_case{nullptr, "LPT10", true, ""},
        clash_case{nullptr, "CONS.TXT", true, ""},
        clash_case{nullptr, "NULL.TXT", true, ""},
        clash_case{nullptr, "xnul.txt", true, ""}));

TEST_F(fat_names_on_a, RefusalIsSaidOncePerName) {
  ASSERT_TRUE(dos_write_whole(on_a("ONCE.TXT"), "x"));
  captured_output said = capture_output([&] {
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(open_to_create(on_a("once.txt")).handle, -1);
      EXPECT_EQ(open_to_create(on_a("Once.Txt")).handle, -1);
    }
  });
  EXPECT_EQ(said.err,
            "flopgen: A:\\once.txt cannot be made: it comes to the same name as ONCE.TXT on the diskette\n"
            "flopgen: A:\\Once.Txt cannot be made: it comes to the same name as ONCE.TXT on the diskette\n");
}

// What the copy does after the file: stamps it by the same host name, and
// later steps list it and find it again.
TEST_F(fat_names_on_a, ConvertedNameIsFoundBackByItsHostName) {
  const std::string latin = "caf\xe9 menu.txt";
  const std::string utf8 = "caf\xc3\xa9 menu.txt";
  ASSERT_TRUE(dos_write_whole(on_a(latin), "latin-1"));
  ASSERT_TRUE(dos_write_whole(on_a(utf8), "utf-8"));
  flopgen::utimbuf times{1000000000, 1000000000};
  EXPECT_EQ(flopgen::_utime(on_a(latin).c_str(), &times), 0);
  struct flopgen::_stat status;
  ASSERT_EQ(flopgen::_stat(on_a(latin).c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 7);
  EXPECT_EQ(dos_read_whole(on_a(latin)), "latin-1");
  EXPECT_EQ(dos_read_whole(on_a(utf8)), "utf-8");
  // Listing gives the alias, which leads back to the same file.
  flopgen::find_t entry;
  std::vector<std::string> listed;
  for (unsigned r = flopgen::_dos_findfirst("A:\\*.*", 0, &entry); r == 0; r = flopgen::_dos_findnext(&entry)) {
    listed.push_back(entry.name);
  }
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"CAF_E9~1.TXT", "CAF\x90ME~1.TXT"}));
  EXPECT_EQ(dos_read_whole(on_a("CAF_E9~1.TXT")), "latin-1");
  ASSERT_EQ(flopgen::drives_close(flopgen::the_run().drives), 0);

  EXPECT_TRUE(expect_image_sound(image));
  auto shown = mdir_all(image);
  ASSERT_TRUE(shown.ok()) << shown.messages;
  auto converted = std::find_if(shown.value.begin(), shown.value.end(), [](const mdir_entry& e) { return e.base == "CAF_E9~1"; });
  ASSERT_NE(converted, shown.value.end());
  EXPECT_EQ(converted->long_name, "caf%E9 menu.txt");
  EXPECT_EQ(converted->date, "2001-09-09");
  EXPECT_EQ(mtype_of(image, "caf%E9 menu.txt").value, "latin-1");
}

// A device name already on a diskette (from another tool) is read and
// removed as any file: only making one is refused.
TEST_F(fat_names_on_a, ExistingEntryWithADeviceNameIsReadAndRemoved) {
  ASSERT_TRUE(make_formatted_image(image, 1440));
  ASSERT_TRUE(mtools_put(image, "NUL.TXT", "not a device"));
  EXPECT_EQ(dos_read_whole(on_a("NUL.TXT")), "not a device");
  captured_output said = capture_output([&] { EXPECT_EQ(open_to_create(on_a("NUL.TXT")).handle, -1); });
  EXPECT_EQ(said.err, "flopgen: A:\\NUL.TXT cannot be made: it is the DOS device name NUL\n");
  EXPECT_EQ(dos_read_whole(on_a("nul.txt")), "not a device");
  EXPECT_EQ(flopgen::remove(on_a("NUL.TXT").c_str()), 0);
  ASSERT_EQ(flopgen::drives_close(flopgen::the_run().drives), 0);
  EXPECT_TRUE(expect_image_sound(image));
  auto files = mtools_files(image);
  ASSERT_TRUE(files.ok()) << files.messages;
  EXPECT_TRUE(files.value.empty());
}

// ---- Whole runs of the built program ----

struct disk_one_program {
  installed_program p;
  std::string pattern = p.folder / "out/DISK%d.IMG";
  std::string image = p.folder / "out/DISK1.IMG";

  explicit disk_one_program(const std::vector<std::pair<std::string, std::string>>& files) {
    make_folders(p.folder / "out");
    fs::copy_file(FLOPGEN_LABEL_BINARY, p.commands + "/label");
    p.add_folder("ENG/DISK1");
    for (const auto& [name, bytes] : files) write_file(p.folder / ("DISKS/ENG/DISK1/" + name), bytes);
  }

  run_result run() const {
    run_options options;
    options.arguments = {"a"};
    options.keys = "ey";
    options.environment = {{"FLOPGEN_DRIVE_A", pattern}, {"PATH", p.commands}, {"TZ", "UTC"}};
    return run_program(p.program, options);
  }
};

TEST(fat_name_run, TwoHostNamesOfOneDisketteNameEndTheRunWithTheFirstKept) {
  disk_one_program c({{"A.TXT", "upper case bytes"}, {"a.txt", "lower"}});
  run_result r = c.run();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("A.TXT"), std::string::npos);
  EXPECT_NE(r.out.find("a.txt"), std::string::npos);
  // The drive is named as the operator gave it: "a".
  EXPECT_NE(r.err.find("flopgen: a:\\a.txt cannot be made: it comes to the same name as A.TXT on the diskette\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(message(flopgen::eng_msgs, 14, "a:\\a.txt")), std::string::npos) << r.err;
  EXPECT_TRUE(expect_image_sound(c.image));
  auto files = mtools_files(c.image);
  ASSERT_TRUE(files.ok()) << files.messages;
  ASSERT_EQ(files.value.size(), 1u);
  EXPECT_EQ(files.value[0].path, "A.TXT");
  EXPECT_EQ(mtype_of(c.image, "A.TXT").value, "upper case bytes");
}

TEST(fat_name_run, LatinOneAndUtf8NamesOfOneWordAreBothWrittenApart) {
  disk_one_program c({{"\xe9t\xe9.txt", "latin-1"}, {"\xc3\xa9t\xc3\xa9.txt", "utf-8"}});
  run_result r = c.run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(expect_image_sound(c.image));
  auto shown = mdir_all(c.image);
  ASSERT_TRUE(shown.ok()) << shown.messages;
  std::vector<std::string> long_names;
  for (const mdir_entry& e : shown.value) long_names.push_back(e.long_name);
  // mdir runs in the C locale: the UTF-8 name shows with its own stand-ins.
  ASSERT_EQ(long_names.size(), 2u);
  EXPECT_EQ(std::count(long_names.begin(), long_names.end(), "%E9t%E9.txt"), 1);
  EXPECT_EQ(mtype_of(c.image, "%E9t%E9.txt").value, "latin-1");
  tool_run utf8 = run_tool({"env", "LC_ALL=C.UTF-8", "mtype", "-i", c.image, "::\xc3\xa9t\xc3\xa9.txt"});
  EXPECT_EQ(utf8.out, "utf-8") << utf8.err;
}

}  // namespace

}  // namespace flopgen_test

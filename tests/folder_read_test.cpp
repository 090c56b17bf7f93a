// Files read from folders: the date a copy takes is the file whose bytes it
// read, a file opened in a listed folder is the one the long way finds, and
// each file of a listing costs the host one open and three stats.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "dialogue/catalogue.h"
#include "diskops/diskops.h"
#include "platform/dos/dos.h"
#include "platform/drives/drives.h"
#include "platform/host/host_calls.h"
#include "tests/output_capture.h"
#include "tests/program_run.h"
#include "tests/scoped_environment.h"
#include "tests/dos_open_flags.h"
#include "platform/services/run_state.h"

// <sys/stat.h> makes these macros for the host's struct stat.
#undef st_atime
#undef st_mtime

namespace flopgen_test {

namespace {

constexpr long long old_date = 600'000'000;  // 1989
constexpr long long new_date = 900'000'000;  // 1998
constexpr long long later_date = 1'200'000'000;

// ---- a host table that counts calls and can act in the middle of a read --

struct call_counts {
  int open_at = 0;
  int info_at = 0;
  int close = 0;
  int list_names = 0;
};

call_counts counted;
std::function<void()> at_first_read;
flopgen::host_call_table watched_calls;

int counting_open_at(int dir_fd, const char* name, int flags, int permission) {
  ++counted.open_at;
  return flopgen::real_host_calls.open_at(dir_fd, name, flags, permission);
}

// The drive's own look at what its setting names, made for every call on
// a drive, is not the folder side's and is not counted.
std::string uncounted_setting;

int counting_info_at(int dir_fd, const char* name, bool follow, flopgen::host_file_info* info) {
  if (dir_fd != flopgen::host_cwd || uncounted_setting != name) ++counted.info_at;
  return flopgen::real_host_calls.info_at(dir_fd, name, follow, info);
}

int counting_close(int fd) {
  ++counted.close;
  return flopgen::real_host_calls.close(fd);
}

int counting_list_names(int dir_fd, bool (*visit)(const char*, void*), void* context) {
  ++counted.list_names;
  return flopgen::real_host_calls.list_names(dir_fd, visit, context);
}

long acting_read(int fd, void* buffer, std::size_t count) {
  if (at_first_read) {
    std::function<void()> act = at_first_read;
    at_first_read = nullptr;
    act();
  }
  return flopgen::real_host_calls.read(fd, buffer, count);
}

struct watched_host {
  watched_host() {
    watched_calls = flopgen::real_host_calls;
    watched_calls.open_at = counting_open_at;
    watched_calls.info_at = counting_info_at;
    watched_calls.close = counting_close;
    watched_calls.list_names = counting_list_names;
    watched_calls.read = acting_read;
    counted = {};
    at_first_read = nullptr;
    flopgen::host = &watched_calls;
  }
  ~watched_host() {
    at_first_read = nullptr;
    flopgen::host = &flopgen::real_host_calls;
  }
  watched_host(const watched_host&) = delete;
  watched_host& operator=(const watched_host&) = delete;
};

// ---- the folders ---------------------------------------------------------

void stamp(const std::string& path, long long seconds) {
  struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

long long mtime_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtim.tv_sec) : -1;
}

// Where the files to read lie: on the host, exactly or in other case, or
// on a directory drive; the DOS form of the folder, and its host folder.
struct source_form {
  const char* name;
  const char* dos_folder;  // relative to the scratch folder, or "B:" for drive B
  const char* host_folder;
};

const source_form source_forms[] = {
    {"host path as written", "SRC/DISK1", "SRC/DISK1"},
    {"host path in other case", "SRC/DISK1", "src/disk1"},
    {"directory drive", "B:\\DISK1", "B/DISK1"},
};

class folder_read_test : public ::testing::Test {
 public:
  scoped_environment environment;
  scratch_folder scratch;
  std::string drive_a = scratch / "A";
  std::string drive_b = scratch / "B";

  void SetUp() override {
    make_folders(drive_a);
    make_folders(drive_b);
    environment.set("FLOPGEN_DRIVE_A", drive_a);
    environment.set("FLOPGEN_DRIVE_B", drive_b);
    flopgen::msgs = flopgen::eng_msgs;
    flopgen::keys = flopgen::eng_keys;
  }
  void TearDown() override { flopgen::drives_close(flopgen::the_run().drives); }

  std::string dos_folder(const source_form& form) const {
    std::string folder = form.dos_folder;
    return folder.rfind("B:", 0) == 0 ? folder : scratch / folder;
  }
  std::string host_folder(const source_form& form) const { return scratch / form.host_folder; }

  // A fresh folder holding F.TXT ("old", old_date), and NEW.TXT ("newer",
  // new_date), which another process may put in F.TXT's place.
  void make_source(const source_form& form) {
    std::string folder = host_folder(form);
    ASSERT_EQ(std::system(("rm -rf '" + scratch.path + "/SRC' '" + scratch.path + "/src' '" + drive_b + "'/*").c_str()), 0);
    make_folders(folder);
    write_file(folder + "/F.TXT", "old");
    stamp(folder + "/F.TXT", old_date);
    write_file(folder + "/NEW.TXT", "newer");
    stamp(folder + "/NEW.TXT", new_date);
  }

  void replace_by_new(const source_form& form) const {
    std::string folder = host_folder(form);
    ASSERT_EQ(::rename((folder + "/NEW.TXT").c_str(), (folder + "/F.TXT").c_str()), 0);
  }
};

// What reading path whole gives: the bytes, or "!" and the DOS error.
std::string read_whole(const std::string& path) {
  int handle = flopgen::_sopen(path.c_str(), o_rdonly, sh_denyno);
  if (handle < 0) {
    flopgen::DOSERROR error;
    return "!" + std::to_string(flopgen::_dosexterr(&error));
  }
  std::string bytes;
  char block[64];
  for (int n; (n = flopgen::_read(handle, block, sizeof block)) > 0;) bytes.append(block, static_cast<std::size_t>(n));
  flopgen::_close(handle);
  return bytes;
}

// The copy takes the date of the file it read, also when another process
// puts another file at the source's name while the copy reads; the next
// copy of that name takes the new file, bytes and date.
TEST_F(folder_read_test, CopyTakesTheDateOfTheFileItRead) {
  for (const source_form& form : source_forms) {
    for (bool in_listing : {false, true}) {
      SCOPED_TRACE(std::string(form.name) + (in_listing ? ", in a listing" : ""));
      make_source(form);
      flopgen::find_t listing;
      if (in_listing) {
        ASSERT_EQ(flopgen::_dos_findfirst((dos_folder(form) + "\\*.*").c_str(), 0, &listing), 0u);
        ASSERT_STREQ(listing.name, "F.TXT");
      }
      std::string from = dos_folder(form) + "\\F.TXT";
      int status = -1;
      {
        watched_host watch;
        at_first_read = [&] { replace_by_new(form); };
        capture_output([&] { status = flopgen::copy_the_file(from.c_str(), "A:\\F.TXT"); });
      }
      EXPECT_EQ(status, 0);
      EXPECT_EQ(read_file(drive_a + "/F.TXT"), "old");
      EXPECT_EQ(mtime_of(drive_a + "/F.TXT"), old_date);

      // Seen as it is now by the next open, and by the listing's next step.
      capture_output([&] { status = flopgen::copy_the_file(from.c_str(), "A:\\F.TXT"); });
      EXPECT_EQ(status, 0);
      EXPECT_EQ(read_file(drive_a + "/F.TXT"), "newer");
      EXPECT_EQ(mtime_of(drive_a + "/F.TXT"), new_date);
      if (in_listing) {
        EXPECT_NE(flopgen::_dos_findnext(&listing), 0u);
      }
    }
  }
}

struct between_case {
  const char* name;
  // Done between the read (and close) of F.TXT and the look at its date;
  // returns the date _stat must then give.
  std::function<long long(folder_read_test&, const source_form&, const std::string& path)> act;
};

// The date of a file just read is its descriptor's only while nothing could
// have changed it unseen: a change this program made while it was open, or
// any other folder call before the look, sends the look to the file as it
// is now.
TEST_F(folder_read_test, DateOfAFileJustReadIsTakenAfreshAfterAChangeOrAnotherCall) {
  const between_case cases[] = {
      {"nothing", [](folder_read_test&, const source_form&, const std::string&) { return old_date; }},
      {"another process restamps, no call between",
       [](folder_read_test& t, const source_form& form, const std::string&) {
         stamp(t.host_folder(form) + "/F.TXT", later_date);
         return old_date;
       }},
      {"another folder call, then another process restamps",
       [](folder_read_test& t, const source_form& form, const std::string&) {
         EXPECT_EQ(flopgen::_access((t.dos_folder(form) + "\\NEW.TXT").c_str(), 0), 0);
         stamp(t.host_folder(form) + "/F.TXT", later_date);
         return later_date;
       }},
      {"a child command restamps",
       [](folder_read_test& t, const source_form& form, const std::string&) {
         write_script(t.scratch / "CHILD.EXE", "touch -d @1200000000 '" + t.host_folder(form) + "/F.TXT'");
         scoped_environment path;
         path.set("PATH", t.scratch.path + ":" + std::getenv("PATH"));
         EXPECT_EQ(flopgen::_spawnlp(flopgen::_P_WAIT, "CHILD", "CHILD", nullptr), 0);
         return later_date;
       }},
  };
  for (const source_form& form : source_forms) {
    for (const between_case& c : cases) {
      SCOPED_TRACE(std::string(form.name) + ", " + c.name);
      make_source(form);
      std::string path = dos_folder(form) + "\\F.TXT";
      ASSERT_EQ(read_whole(path), "old");
      long long expected = c.act(*this, form, path);
      struct flopgen::_stat status {};
      ASSERT_EQ(flopgen::_stat(path.c_str(), &status), 0);
      EXPECT_EQ(status.st_mtime, expected);
    }
  }
}

struct own_change_case {
  const char* name;
  std::function<void(const std::string& path)> change;  // while F.TXT is open for reading
  long long date;                                       // _stat's after the close; 0: about now
  bool writable;
};

// Changes the program itself makes to a drive's file while it is open for
// reading are part of the date and attributes looked at after the close.
TEST_F(folder_read_test, OwnChangesWhileOpenAreSeenAfterTheClose) {
  const own_change_case cases[] = {
      {"restamped", [](const std::string& path) {
         flopgen::utimbuf times{later_date, later_date};
         EXPECT_EQ(flopgen::_utime(path.c_str(), &times), 0);
       }, later_date, true},
      {"written through another handle", [](const std::string& path) {
         int handle = flopgen::_sopen(path.c_str(), o_rdwr, sh_denyno);
         ASSERT_GE(handle, 0);
         EXPECT_EQ(flopgen::_write(handle, "x", 1), 1);
         flopgen::_close(handle);
       }, 0, true},
      {"made read-only", [](const std::string& path) {
         EXPECT_EQ(flopgen::_chmod(path.c_str(), flopgen::_S_IREAD), 0);
       }, old_date, false},
  };
  const source_form& form = source_forms[2];
  for (const own_change_case& c : cases) {
    SCOPED_TRACE(c.name);
    make_source(form);
    std::string path = dos_folder(form) + "\\F.TXT";
    flopgen::find_t listing;
    ASSERT_EQ(flopgen::_dos_findfirst((dos_folder(form) + "\\*.*").c_str(), 0, &listing), 0u);
    int handle = flopgen::_sopen(path.c_str(), o_rdonly, sh_denyno);
    ASSERT_GE(handle, 0);
    char bytes[8];
    EXPECT_EQ(flopgen::_read(handle, bytes, sizeof bytes), 3);
    c.change(path);
    flopgen::_close(handle);
    struct flopgen::_stat status {};
    ASSERT_EQ(flopgen::_stat(path.c_str(), &status), 0);
    if (c.date != 0) {
      EXPECT_EQ(status.st_mtime, c.date);
    } else {
      EXPECT_GT(status.st_mtime, later_date);
    }
    EXPECT_EQ((status.st_mode & flopgen::_S_IWRITE) != 0, c.writable);
    ::chmod((host_folder(form) + "/F.TXT").c_str(), 0644);
  }
}

struct rename_case {
  const char* name;
  const char* shell;     // run in the listed folder by another process
  const char* expected;  // what reading F.TXT then gives: bytes, or "!" and the DOS error
};

// A file opened while a listing of its folder is under way is the one the
// long way finds, with the folder as it is at the open, whatever another
// process did to it since the listing's step.
TEST_F(folder_read_test, OpenInAListedFolderFindsWhatTheLongWayFinds) {
  const rename_case cases[] = {
      {"unchanged", "true", "old"},
      {"another file renamed onto it", "mv NEW.TXT F.TXT", "newer"},
      {"renamed to other case", "mv F.TXT f.txt", "old"},
      {"renamed to other case beside a later one", "mv F.TXT f.Txt && printf later > f.txt", "old"},
      {"removed", "rm F.TXT", "!2"},
      {"a directory in its place", "rm F.TXT && mkdir F.TXT", "!5"},
      {"a FIFO in its place", "rm F.TXT && mkfifo F.TXT", "!5"},
      {"a link in its place", "rm F.TXT && ln -s NEW.TXT F.TXT", nullptr},
  };
  for (const source_form& form : source_forms) {
    for (const rename_case& c : cases) {
      SCOPED_TRACE(std::string(form.name) + ", " + c.name);
      make_source(form);
      std::string path = dos_folder(form) + "\\F.TXT";
      flopgen::find_t listing;
      ASSERT_EQ(flopgen::_dos_findfirst((dos_folder(form) + "\\*.*").c_str(), 0, &listing), 0u);
      ASSERT_STREQ(listing.name, "F.TXT");
      ASSERT_EQ(std::system(("cd '" + host_folder(form) + "' && " + c.shell).c_str()), 0);
      std::string in_listing = read_whole(path);
      // Once the listing is done its folder is looked up again.
      while (flopgen::_dos_findnext(&listing) == 0) {
      }
      std::string long_way = read_whole(path);
      EXPECT_EQ(in_listing, long_way);
      // A link is followed on the host and never on a drive.
      bool on_drive = std::string(form.dos_folder).rfind("B:", 0) == 0;
      const char* expected = c.expected != nullptr ? c.expected : on_drive ? "!5" : "newer";
      EXPECT_EQ(in_listing, expected);
    }
  }
}

// Per file of a listing that is read and whose date is looked at, as a
// copy does: the step's two stats (the folder's marks, the entry), and the
// open's one open and one stat of the descriptor; nothing for the date.
TEST_F(folder_read_test, EachListedFileCostsOneOpenAndThreeStats) {
  constexpr int file_count = 6;
  for (const source_form& form : source_forms) {
    SCOPED_TRACE(form.name);
    make_source(form);
    std::string folder = host_folder(form);
    ASSERT_EQ(std::system(("rm '" + folder + "'/*").c_str()), 0);
    for (int i = 0; i < file_count; ++i) write_file(folder + "/FILE" + std::to_string(i), std::string(100u + static_cast<unsigned>(i), 'x'));
    flopgen::find_t listing;
    ASSERT_EQ(flopgen::_dos_findfirst((dos_folder(form) + "\\*.*").c_str(), 0, &listing), 0u);
    int files = 0;
    uncounted_setting = drive_b;
    watched_host watch;
    for (unsigned status = 0; status == 0; status = flopgen::_dos_findnext(&listing)) {
      std::string path = dos_folder(form) + "\\" + listing.name;
      int handle = flopgen::_sopen(path.c_str(), o_rdonly, sh_denyno);
      ASSERT_GE(handle, 0);
      char block[256];
      while (flopgen::_read(handle, block, sizeof block) > 0) {
      }
      flopgen::_close(handle);
      struct flopgen::_stat status_record {};
      ASSERT_EQ(flopgen::_stat(path.c_str(), &status_record), 0);
      EXPECT_EQ(status_record.st_size, 100 + files);
      ++files;
    }
    EXPECT_EQ(files, file_count);
    // The last step finds the end after one look at the marks, and lets the
    // folder go.
    EXPECT_EQ(counted.open_at, file_count);
    EXPECT_EQ(counted.info_at, 3 * file_count - 1);
    EXPECT_EQ(counted.close, file_count + 1);
    EXPECT_EQ(counted.list_names, 0);
  }
}

}  // namespace

}  // namespace flopgen_test

// Every way out of a run: the limits of the host (file size, memory) are
// failed writes and "Out of memory.", never a death or an uncaught
// exception, and no way out that can run code leaves a temporary image
// behind; one a kill left is cleared by the next run that holds the image.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "dialogue/catalogue.h"
#include "platform/dos/dos.h"
#include "platform/drives/drives.h"
#include "platform/program_entry.h"
#include "platform/program_start.h"
#include "platform/services/process_exit.h"
#include "tests/fat_tools.h"
#include "tests/fault_host.h"
#include "tests/medium_lock.h"
#include "tests/notice_texts.h"
#include "tests/run_with_deadline.h"
#include "tests/transcript.h"
#include "tests/volume_check.h"
#include "tests/dos_open_flags.h"
#include "tests/scoped_environment.h"
#include "platform/services/run_state.h"

namespace flopgen_test {

namespace {

std::vector<std::string> temporaries_in(const std::string& folder) {
  std::vector<std::string> found;
  for (const std::string& name : folder_names(folder)) {
    if (name.find(".flopgen-") != std::string::npos) found.push_back(name);
  }
  return found;
}

// ---- the file size limit ----

struct size_limit_case {
  const char* what;
  bool image_there;           // else the run makes a blank one
  std::size_t file_bytes;     // the one file of the disk
  const char* notice;         // what the drive's one line says after its path
};

// A write past `ulimit -f` fails (EFBIG), as on a full host: the run says
// so on the drive's line and ends with status 1; SIGXFSZ ends nothing.
TEST(host_limits, WritePastTheFileSizeLimitFailsAndEndsTheRunWithStatusOne) {
  const size_limit_case cases[] = {
      {"blank image larger than the limit", false, 100, blank_unwritable_why},
      {"file data past the limit", true, 1200 * 1024, write_fault_why},
  };
  for (const size_limit_case& c : cases) {
    SCOPED_TRACE(c.what);
    installed_program p;
    p.add({{"ENG/DISK1/BIG.BIN", pattern_bytes(c.file_bytes, 3)}});
    std::string images = p.folder / "images";
    make_folders(images);
    std::string image = images + "/DISK.IMG";
    if (c.image_there) {
      ASSERT_TRUE(make_formatted_image(image, 1440));
    }
    run_options options;
    options.arguments = {"a"};
    options.keys = "ey";
    options.environment = {{"FLOPGEN_DRIVE_A", image}};
    options.file_size_limit = 1000 * 1024;
    run_result run = run_program(p.program, options);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(drive_notice(image, c.notice)), std::string::npos) << run.err;
    EXPECT_EQ(temporaries_in(images), std::vector<std::string>{});
    EXPECT_EQ(folder_names(images), c.image_there ? std::vector<std::string>{"DISK.IMG"} : std::vector<std::string>{});
  }
}

// ---- memory ----

[[maybe_unused]] bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Under any address-space limit the program can start with, the run ends
// with status 0, or with "Out of memory." and status 1: never an uncaught
// std::bad_alloc (status 134). The sanitizers' shadow memory cannot start
// under such limits at all.
TEST(host_limits, MemoryThatCannotBeHadIsOutOfMemoryAndStatusOne) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers need more address space than the limits tried";
#else
  installed_program p;
  p.add({{"ENG/DISK1/A.TXT", pattern_bytes(40000, 1)}, {"ENG/DISK1/B.TXT", "b"}});
  std::string out_of_memory = flopgen::eng_msgs[17];
  std::string copy_failed = message(flopgen::eng_msgs, 22, 1);
  int ran_out = 0;
  int finished = 0;
  for (long long kilobytes = 4000; kilobytes <= 12000; kilobytes += 200) {
    SCOPED_TRACE(std::to_string(kilobytes) + " KiB");
    std::string image = p.folder / ("DISK" + std::to_string(kilobytes) + ".IMG");
    run_options options;
    options.arguments = {"a"};
    options.keys = "ey";
    options.environment = {{"FLOPGEN_DRIVE_A", image}};
    options.memory_limit = kilobytes * 1024;
    run_result run = run_program(p.program, options);
    // Too little for the loader to map the program: it never started.
    if (run.status == 127) continue;
    if (run.status == 0) {
      ++finished;
      EXPECT_TRUE(expect_image_sound(image));
      continue;
    }
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(temporaries_in(p.folder.path), std::vector<std::string>{});
    // Memory a host call could not have (a listing's buffer) is that
    // call's failure, which the program reports as its own.
    if (ends_with(run.err, copy_failed)) continue;
    EXPECT_TRUE(ends_with(run.err, out_of_memory)) << "status " << run.status << ": " << run.err;
    ++ran_out;
  }
  EXPECT_GT(ran_out, 0) << "no limit tried made the program run out";
  EXPECT_GT(finished, 0) << "no limit tried let the program finish";
#endif
}

// ---- temporary images ----

// A child that starts as the program does and makes drive A:'s blank image
// in folder; way_out runs at the first write of it. The child's status.
child_end make_blank_image_until(const std::string& folder, const std::function<void()>& way_out) {
  return run_with_deadline(
      [&] {
        int err = ::open((folder + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0 || ::dup2(err, 2) != 2) ::_exit(125);
        // Every signal at its default, whatever the runner ignores (nohup: HUP).
        for (int number = 1; number <= SIGRTMAX; ++number) {
          if (number != SIGKILL && number != SIGSTOP) ::signal(number, SIG_DFL);
        }
        ::setenv("FLOPGEN_DRIVE_A", (folder + "/images/DISK.IMG").c_str(), 1);
        flopgen::program_start(false, "");
        {
          fault_guard guard(at(fault_write_at, way_out));
          flopgen::_access("A:\\", 0);
        }
        ::_exit(0);
      },
      30);
}

struct way_out_case {
  const char* what;
  std::function<void()> way_out;
  int status;  // as run_with_deadline gives it: 128 + a signal
};

TEST(temporary_image, IsRemovedOnEveryWayOutThatCanRunCode) {
  const way_out_case cases[] = {
      {"SIGTERM", [] { ::raise(SIGTERM); }, 128 + SIGTERM},
      {"SIGHUP", [] { ::raise(SIGHUP); }, 128 + SIGHUP},
      {"SIGINT", [] { ::raise(SIGINT); }, 128 + SIGINT},
      {"SIGUSR1", [] { ::raise(SIGUSR1); }, 128 + SIGUSR1},
      {"SIGALRM", [] { ::raise(SIGALRM); }, 128 + SIGALRM},
      {"SIGXCPU", [] { ::raise(SIGXCPU); }, 128 + SIGXCPU},
      {"abort", [] { std::abort(); }, 128 + SIGABRT},
      {"exit", [] { flopgen::dos_exit(1); }, 1},
      {"out of memory", [] { flopgen::dos_abort_run(flopgen::eng_msgs[17]); }, 1},
  };
  for (const way_out_case& c : cases) {
    SCOPED_TRACE(c.what);
    scratch_folder scratch;
    make_folders(scratch / "images");
    child_end end = make_blank_image_until(scratch.path, c.way_out);
    EXPECT_EQ(end.status, c.status) << read_file(scratch / "err");
    EXPECT_EQ(folder_names(scratch / "images"), std::vector<std::string>{});
  }
}

// The ways out reach a temporary only while its run makes it: once the
// image is in place and that run's state is gone (a run started again in
// the process), a signal finds nothing of it to undo. The sanitizer build
// sees an undo that reaches into a run that is gone.
TEST(temporary_image, AWayOutAfterItsRunIsGoneTouchesNothingOfIt) {
  scratch_folder scratch;
  make_folders(scratch / "images");
  child_end end = run_with_deadline(
      [&] {
        int err = ::open((scratch / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0 || ::dup2(err, 2) != 2) ::_exit(125);
        ::signal(SIGTERM, SIG_DFL);
        ::setenv("FLOPGEN_DRIVE_A", (scratch / "images/DISK.IMG").c_str(), 1);
        flopgen::program_start(false, "");
        if (flopgen::_access("A:\\", 0) != 0) ::_exit(124);
        flopgen::program_start(false, "");
        ::raise(SIGTERM);
        ::_exit(0);
      },
      30);
  EXPECT_EQ(end.status, 128 + SIGTERM) << read_file(scratch / "err");
  EXPECT_EQ(folder_names(scratch / "images"), std::vector<std::string>{"DISK.IMG"});
}

// A kill runs nothing: its temporary stays, until a run takes the image
// and clears what no one is writing any more. Only those of that image
// go, and only those whose lock can be had.
TEST(temporary_image, LeftByAKillIsRemovedByTheNextRunThatHoldsTheImage) {
  scratch_folder scratch;
  std::string images = scratch / "images";
  make_folders(images);
  child_end killed = make_blank_image_until(scratch.path, [] { ::raise(SIGKILL); });
  ASSERT_EQ(killed.status, 128 + SIGKILL);
  std::vector<std::string> left = temporaries_in(images);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].rfind(".DISK.IMG.flopgen-", 0), 0u) << left[0];
  const std::vector<std::string> kept = {".DISK.IMG.flopgen-0123456", ".DISK.IMG.flopgen-0123456g",
                                         ".OTHER.IMG.flopgen-01234567", "DISK.IMG.flopgen-01234567"};
  for (const std::string& name : kept) write_file(images + "/" + name, "not a leftover of DISK.IMG");
  // One being written now: its writer holds its lock.
  std::string written_now = images + "/.DISK.IMG.flopgen-89abcdef";
  write_file(written_now, "");
  int writer = ::open(written_now.c_str(), O_RDWR);
  ASSERT_TRUE(writer >= 0 && lock_as_a_run_does(writer));
  std::string image = images + "/DISK.IMG";
  ASSERT_TRUE(make_formatted_image(image, 1440));
  {
    scoped_environment environment;
    environment.set("FLOPGEN_DRIVE_A", image);
    EXPECT_EQ(flopgen::_access("A:\\", 0), 0);
    flopgen::drives_close(flopgen::the_run().drives);
  }
  ::close(writer);
  std::vector<std::string> expected = kept;
  expected.push_back(".DISK.IMG.flopgen-89abcdef");
  expected.push_back("DISK.IMG");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder_names(images), expected);
}

// Ended in the middle of a service, the run writes nothing more: the medium
// keeps what its last write-out left, which a rerun completes.
TEST(out_of_memory, EndsWithTheMessageAndStatusOneWritingNothingMore) {
  scratch_folder scratch;
  std::string image = scratch / "DISK.IMG";
  ASSERT_TRUE(make_formatted_image(image, 1440));
  std::string before = read_file(image);
  child_end end = run_with_deadline(
      [&] {
        int err = ::open((scratch / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0 || ::dup2(err, 2) != 2) ::_exit(125);
        ::setenv("FLOPGEN_DRIVE_A", image.c_str(), 1);
        flopgen::program_start(false, "");
        int handle = flopgen::_sopen("A:\\NEW.TXT", o_create, sh_denyno, s_iwrite);
        if (handle < 0 || flopgen::_write(handle, "half done", 9) != 9) ::_exit(125);
        flopgen::dos_abort_run(flopgen::eng_msgs[17]);
      },
      30);
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(read_file(scratch / "err"), flopgen::eng_msgs[17]);
  EXPECT_TRUE(read_file(image) == before) << "the medium was written";
}

// What start-up ends a run with when the heap runs out: message 17 in the
// language the operator chose, English before one is chosen.
TEST(out_of_memory, TheLineIsMessage17OfTheLanguageChosen) {
  struct language_case {
    const char* what;
    const char* const* chosen;
    const char* const* expected;
  };
  const language_case cases[] = {
      {"none chosen yet", nullptr, flopgen::eng_msgs},
      {"English", flopgen::eng_msgs, flopgen::eng_msgs},
      {"French", flopgen::fra_msgs, flopgen::fra_msgs},
      {"German", flopgen::deu_msgs, flopgen::deu_msgs},
      {"Spanish", flopgen::esp_msgs, flopgen::esp_msgs},
  };
  const char* const* saved = flopgen::msgs;
  for (const language_case& c : cases) {
    SCOPED_TRACE(c.what);
    flopgen::msgs = c.chosen;
    EXPECT_STREQ(flopgen::out_of_memory_text(), c.expected[17]);
  }
  flopgen::msgs = saved;
}

}  // namespace

}  // namespace flopgen_test

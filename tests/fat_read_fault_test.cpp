// A directory or FAT sector of a used diskette that cannot be read: what
// lies under it is not known to be free, so nothing is freed and nothing is
// written. Each such sector fails in turn under a whole one-disk run, which
// must end without "Done", with a status that says so and the diskette
// unchanged byte for byte. The program runs in a forked child, in-process,
// so the fault table sees its reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fat_tools.h"
#include "tests/fault_host.h"
#include "tests/in_process_run.h"
#include "tests/program_run.h"
#include "tests/run_with_deadline.h"
#include "tests/volume_check.h"

namespace flopgen_test {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t sector_bytes = 512;
constexpr unsigned root_first = 19;
constexpr unsigned root_sectors = 14;
constexpr unsigned data_first = 33;

// A diskette used for a while: a root over more than one sector, long
// names, a tree whose folder takes more than one cluster, and read-only files.
void make_used_diskette(const std::string& image) {
  ASSERT_TRUE(make_formatted_image(image, 1440));
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(mtools_put(image, "a long root name " + std::to_string(i) + ".txt", pattern_bytes(900, 50u + static_cast<unsigned>(i))));
  }
  ASSERT_TRUE(mtools_put(image, "LOCKED.SYS", pattern_bytes(600, 41), "RHS"));
  ASSERT_TRUE(mtools_mkdir(image, "TREE"));
  ASSERT_TRUE(mtools_mkdir(image, "TREE/DEEPER"));
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(mtools_put(image, "TREE/FILE" + std::to_string(i) + ".TXT", pattern_bytes(700, 70u + static_cast<unsigned>(i))));
  }
  ASSERT_TRUE(mtools_put(image, "TREE/DEEPER/inner file.txt", pattern_bytes(2000, 40), "R"));
  ASSERT_TRUE(expect_image_sound(image));
}

// The slot after the last live one lies in this sector of the run of them
// (or none does): the walk reads up to it.
unsigned sectors_read(const std::string& bytes, const std::vector<unsigned>& sectors) {
  for (std::size_t i = 0; i < sectors.size(); ++i) {
    for (std::size_t at = 0; at < sector_bytes; at += 32) {
      if (bytes[sectors[i] * sector_bytes + at] == '\0') return static_cast<unsigned>(i + 1);
    }
  }
  return static_cast<unsigned>(sectors.size());
}

// The sectors a walk over every directory reads, and the FAT's.
std::vector<unsigned> directory_and_table_sectors(const std::string& bytes) {
  std::vector<unsigned> wanted;
  for (unsigned s = 1; s < 1 + 9; ++s) wanted.push_back(s);
  std::vector<unsigned> root;
  for (unsigned s = root_first; s < root_first + root_sectors; ++s) root.push_back(s);
  root.resize(sectors_read(bytes, root));
  wanted.insert(wanted.end(), root.begin(), root.end());
  volume_facts facts = check_volume(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  for (const entry_fact& entry : facts.entries) {
    if (!entry.directory) continue;
    std::vector<unsigned> chain;
    for (unsigned cluster : entry.clusters) chain.push_back(data_first + cluster - 2);
    chain.resize(sectors_read(bytes, chain));
    wanted.insert(wanted.end(), chain.begin(), chain.end());
  }
  return wanted;
}

struct sweep_run {
  std::string folder;   // holds DISKS and the commands
  std::string images;   // drive A: images/DISK.IMG
  std::vector<fault_plan> plans;
  long long unreadable = -1;  // the offset LABEL cannot read either
};

int run_once(const sweep_run& run) {
  write_file(run.images + "/.keys", "ey");
  // The program's own path, as DOS names it: DISKS is found beside it.
  std::string program = run.folder + "/flopgen";
  std::replace(program.begin(), program.end(), '/', '\\');
  return run_with_deadline(
             [&] {
               enter_in_process_run({run.images + "/.keys", run.images + "/.out", run.images + "/.err", run.folder,
                                     run.folder + "/commands", run.images, true});
               if (run.unreadable >= 0) ::setenv("LABEL_READ_FAULT", std::to_string(run.unreadable).c_str(), 1);
               // Static: the table stays in through the exit's write-out.
               static fault_guard kept_in(run.plans);
               finish_in_process_run(program);
             },
             60)
      .status;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ReadFaultSweep, NoDirectoryOrFatSectorThatCannotBeReadLetsTheDisketteBeWritten) {
  scratch_folder work;
  std::string folder = work / "program";
  make_folders(folder + "/commands");
  // The LABEL the run starts meets the same unreadable sector.
  fs::copy_file(FLOPGEN_LABEL_UNDER_FAULTS, folder + "/commands/label");
  make_folders(folder + "/DISKS/ENG/DISK1");
  write_file(folder + "/DISKS/ENG/DISK1/SETUP.EXE", pattern_bytes(30000, 1));
  write_file(folder + "/DISKS/ENG/DISK1/read me.txt", pattern_bytes(500, 2));
  std::string used = work / "used.img";
  make_used_diskette(used);
  if (HasFatalFailure()) return;
  const std::string before = read_file(used);

  // Without a fault the run writes the diskette: the faults below are what stop it.
  std::string clean = work / "clean";
  make_folders(clean);
  fs::copy_file(used, clean + "/DISK.IMG");
  ASSERT_EQ(run_once({folder, clean, {}}), 0) << read_file(clean + "/.err");
  ASSERT_TRUE(read_file(clean + "/DISK.IMG") != before) << read_file(clean + "/.out") << read_file(clean + "/.err");

  std::vector<unsigned> sectors = directory_and_table_sectors(before);
  ASSERT_GT(sectors.size(), 9u + 2u + 3u) << "the diskette holds too few directory sectors to sweep";
  int status_0 = 0;
  int changed = 0;
  for (unsigned sector : sectors) {
    std::string images = work / ("sector-" + std::to_string(sector));
    make_folders(images);
    std::string image = images + "/DISK.IMG";
    fs::copy_file(used, image);
    fault_plan fault = fails(fault_read_at, EIO).naming(image).covering(static_cast<long long>(sector) * sector_bytes);
    int status = run_once({folder, images, {fault.from_then_on()}, static_cast<long long>(sector * sector_bytes)});
    std::string out = read_file(images + "/.out");
    std::string err = read_file(images + "/.err");
    SCOPED_TRACE("sector " + std::to_string(sector) + " unreadable; standard error:\n" + err);
    EXPECT_NE(status, 0);
    EXPECT_EQ(out.find("Done copying disk 1."), std::string::npos) << out;
    EXPECT_TRUE(read_file(image) == before) << "the diskette was written";
    EXPECT_EQ(count_of(err, "flopgen: drive A:"), 1u) << "the drive says why once";
    EXPECT_EQ(count_of(err, "cannot be read"), 2u) << "the drive's line and LABEL's";
    EXPECT_NE(out.find("WARNING: Disk labeling not available"), std::string::npos) << out;
    status_0 += status == 0 ? 1 : 0;
    changed += read_file(image) != before ? 1 : 0;
  }
  std::printf("read-fault sweep: %zu runs, %d ended with status 0, %d left the diskette changed\n", sectors.size(), status_0,
              changed);
}

}  // namespace

}  // namespace flopgen_test

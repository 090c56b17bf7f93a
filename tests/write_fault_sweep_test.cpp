// Fails each write to the images of a whole three-disk run in turn (EIO,
// ENOSPC, or half the bytes and then EIO), over fresh images and over images
// an earlier run filled, and judges every image the run leaves with fsck.fat
// and the volume checker. No run may end with status 0 over an image that
// does not hold the disk directory exactly, and none may leave damage worse
// than lost clusters. The program runs in a forked child, in-process, so the
// fault table sees its writes; the LABEL it starts is the real one, unfaulted.
// The table also counts runs that end with status 0 although a drive was
// reported unusable on the way (the image being right in the end).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/fat_tools.h"
#include "tests/fault_host.h"
#include "tests/in_process_run.h"
#include "tests/notice_texts.h"
#include "tests/program_run.h"
#include "tests/run_with_deadline.h"
#include "tests/transcript.h"
#include "tests/volume_check.h"
#include "tests/write_faults.h"

namespace flopgen_test {

namespace {

namespace fs = std::filesystem;

constexpr int disk_count = 3;
const char* const keys = "eyyy";

struct layout_file {
  std::string name;
  std::size_t size;
  unsigned seed;
};
using layout = std::vector<std::vector<layout_file>>;  // DISK1 ... DISK3

// Blocks of 16 KiB and a tail, long names, an empty file.
const layout written_layout = {
    {{"BIG.DAT", 40000, 1}, {"a long file name.txt", 3000, 2}, {"README.TXT", 700, 3}},
    {{"SETUP.EXE", 20000, 4}, {"Mixed Case.Cfg", 100, 5}},
    {{"DATA.BIN", 70000, 6}, {"EMPTY.TXT", 0, 7}},
};

// What the pre-filled images hold before the run: other names and sizes, a
// crowded root, and (put in by mtools) a tree and read-only files to wipe.
layout earlier_layout() {
  layout disks = {{{"OLD1.BIN", 50000, 11}, {"old long name number one.txt", 200, 12}}, {}, {{"OLD3.DAT", 100000, 13}}};
  for (int i = 0; i < 30; ++i) disks[1].push_back({"FILE" + std::to_string(i) + ".TXT", 90u + static_cast<unsigned>(i) * 37u, 20u + static_cast<unsigned>(i)});
  return disks;
}

// A program folder (the program itself never runs from it: the dialogue
// runs in-process, with argv[0] naming a program there) and LABEL on PATH.
struct program_folder {
  scratch_folder folder;
  std::string commands = folder / "commands";
  explicit program_folder(const layout& disks, const char* label = FLOPGEN_LABEL_BINARY) {
    make_folders(commands);
    fs::copy_file(label, commands + "/label");
    for (std::size_t d = 0; d < disks.size(); ++d) {
      std::string disk = folder / ("DISKS/ENG/DISK" + std::to_string(d + 1));
      make_folders(disk);
      for (const layout_file& f : disks[d]) write_file(disk + "/" + f.name, pattern_bytes(f.size, f.seed));
    }
  }
  std::string dos_program() const {
    std::string path = folder / "flopgen";
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }
};

std::string image_path(const std::string& out, int disk) { return out + "/DISK" + std::to_string(disk) + ".IMG"; }

struct run_case {
  const program_folder* program;
  std::string out;     // the changer's folder
  fault_kind fault;
  int nth;             // the write that fails
  long asked = 0;      // bytes the n-th write asks for (half of them are moved)
  bool one_image = false;  // drive A one image rather than the changer
  int label_run = 0;   // the LABEL run (1 the first) whose write fails, rather than the program's
};

std::string label_log(const std::string& out) { return out + "/.label-writes"; }

std::string count_file(const std::string& out) { return out + "/.writes"; }
std::string stream_file(const std::string& out, int fd) { return out + (fd == 1 ? "/.out" : "/.err"); }

// Written at exit, after the drives were closed: every write was logged by then.
std::string writes_record;
void record_writes() {
  std::string sizes;
  for (const positioned_write& w : logged_positioned_writes()) sizes += std::to_string(w.bytes.size()) + "\n";
  write_file(writes_record, sizes);
}

[[noreturn]] void run_child(const run_case& c) {
  enter_in_process_run({c.out + "/.keys", stream_file(c.out, 1), stream_file(c.out, 2), c.program->folder.path,
                        c.program->commands, c.out, c.one_image});
  writes_record = count_file(c.out);
  ::setenv("LABEL_WRITE_LOG", label_log(c.out).c_str(), 1);
  if (c.label_run > 0) {
    std::string plan = std::to_string(c.label_run) + " " + std::to_string(c.fault) + " " + std::to_string(c.nth) + " " +
                       std::to_string(c.asked);
    ::setenv("LABEL_FAULT", plan.c_str(), 1);
  }
  // Static: the table stays in through the exit's write-out, which comes first.
  static fault_guard kept_in(c.label_run > 0 ? std::vector<fault_plan>{} : write_fault_plans(c.fault, c.nth, c.asked));
  std::atexit(record_writes);
  finish_in_process_run(c.program->dos_program());
}

pid_t start_run(const run_case& c) {
  write_file(c.out + "/.keys", keys);
  return start_child([&] { run_child(c); });
}

int wait_status_of(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// Runs one case to its end; the status.
int run_now(const run_case& c) { return wait_with_deadline(start_run(c), 60).status; }

// The sizes of the writes a run made, in order.
std::vector<long> logged_sizes(const std::string& out) {
  std::vector<long> sizes;
  std::string text = read_file(count_file(out));
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    sizes.push_back(std::stol(text.substr(at, end - at)));
  }
  return sizes;
}

// A failing medium is written no more, so a fault between the FAT copies
// leaves them apart, as a cut there does: the first copy is the volume's
// (DOS and fsck.fat read it, and the driver's first change makes the
// others its equal), and judged as lost clusters only.
bool only_lost_clusters(const std::string& finding) {
  return finding.rfind("Reclaimed ", 0) == 0 || finding == "Leaving filesystem unchanged." ||
         finding == "FATs differ but appear to be intact." || finding == "  Using first FAT.";
}

bool copies_apart(const std::string& damage) { return damage.rfind("FAT copy ", 0) == 0; }

struct image_verdict {
  bool present = false;   // a file with bytes in it at the name
  bool worse = false;     // damage worse than lost clusters
  bool sound = false;     // fsck.fat and the checker find nothing at all
  bool holds_disk = false;  // sound, and the root holds the disk directory's files exactly
  std::string why;
};

std::string root_mismatch(const std::string& bytes, const volume_facts& facts, const std::vector<layout_file>& files) {
  std::map<std::string, std::string> wanted;
  for (const layout_file& f : files) wanted["\\" + f.name] = pattern_bytes(f.size, f.seed);
  std::set<std::string> seen;
  const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.data());
  for (const entry_fact& e : facts.entries) {
    auto it = wanted.find(e.path);
    if (it == wanted.end()) return "unexpected " + e.path;
    if (entry_bytes(raw, bytes.size(), facts, e) != it->second) return e.path + " holds other bytes";
    seen.insert(e.path);
  }
  return seen.size() == wanted.size() ? "" : "a file is missing";
}

image_verdict judge_image(const std::string& path, const std::vector<layout_file>& files) {
  image_verdict v;
  std::string bytes = read_file(path);
  v.present = !bytes.empty();
  if (!v.present) {
    v.why = fs::exists(path) ? "an empty file" : "no image";
    return v;
  }
  volume_facts facts = check_volume(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  fsck_report fsck = fsck_findings(path);
  std::vector<std::string> serious;
  for (const std::string& finding : fsck.findings) {
    if (!only_lost_clusters(finding)) serious.push_back(finding);
  }
  bool damage_past_copies = std::any_of(facts.damage.begin(), facts.damage.end(), [](const std::string& d) { return !copies_apart(d); });
  v.worse = !facts.volume || damage_past_copies || !serious.empty() || fsck.status > 1 || !fsck.has_summary;
  v.sound = !v.worse && facts.sound() && fsck.status == 0 && fsck.findings.empty();
  if (v.worse) {
    v.why = describe(facts);
    for (const std::string& finding : serious) v.why += "\n  fsck.fat: " + finding;
    return v;
  }
  std::string mismatch = root_mismatch(bytes, facts, files);
  v.holds_disk = v.sound && mismatch.empty();
  v.why = !v.sound ? describe(facts) : mismatch;
  return v;
}

struct run_outcome {
  int status = -1;
  bool fault_reached = false;
  bool status_0_over_bad = false;
  bool worse = false;
  bool lost_only = false;
  bool said_drive_failed = false;  // "cannot be used" on standard error
  std::string detail;
};

run_outcome judge_run(const run_case& c, int status) {
  run_outcome o;
  o.status = status;
  o.fault_reached = c.fault == fault_none || c.label_run > 0 || static_cast<int>(logged_sizes(c.out).size()) >= c.nth;
  bool all_hold = true;
  bool any_unsound = false;
  for (int d = 1; d <= disk_count; ++d) {
    image_verdict v = judge_image(image_path(c.out, d), written_layout[static_cast<std::size_t>(d - 1)]);
    all_hold = all_hold && v.holds_disk;
    if (v.worse) o.worse = true;
    if (v.present && !v.sound) any_unsound = true;
    if (v.worse || (status == 0 && !v.holds_disk)) o.detail += "  DISK" + std::to_string(d) + ": " + v.why + "\n";
  }
  o.status_0_over_bad = status == 0 && !all_hold;
  o.lost_only = !o.worse && any_unsound;
  o.said_drive_failed = read_file(stream_file(c.out, 2)).find("cannot be used") != std::string::npos;
  if (!o.detail.empty()) {
    std::string err = read_file(stream_file(c.out, 2));
    o.detail += "  its standard error: " + err.substr(0, 600);
  }
  return o;
}

void copy_images(const std::string& from, const std::string& to) {
  for (int d = 1; d <= disk_count; ++d) fs::copy_file(image_path(from, d), image_path(to, d));
}

// A run's folder, holding nothing (kind 0: fresh images) or the images an
// earlier run filled (kind 1): each disk's, or disk 1's as the one image.
void prepare_images(const std::string& out, const std::string& filled, int kind, bool one_image = false) {
  make_folders(out);
  if (kind == 0) return;
  if (one_image) {
    fs::copy_file(image_path(filled, 1), out + "/DISK.IMG");
  } else {
    copy_images(filled, out);
  }
}

// The judge itself must fail an image: other bytes in a file, and a size
// its chain cannot hold.
void expect_judge_sees_damage(const std::string& sound_image, const std::string& scratch) {
  std::string bytes = read_file(sound_image);
  std::string big = pattern_bytes(written_layout[0][0].size, written_layout[0][0].seed);
  std::size_t data_at = bytes.find(big.substr(0, 512));
  std::size_t entry_at = bytes.find("BIG     DAT");
  ASSERT_NE(data_at, std::string::npos);
  ASSERT_NE(entry_at, std::string::npos);
  std::string other_bytes = bytes;
  other_bytes[data_at + 100] = static_cast<char>(other_bytes[data_at + 100] ^ 1);
  write_file(scratch, other_bytes);
  image_verdict v = judge_image(scratch, written_layout[0]);
  EXPECT_TRUE(!v.holds_disk && !v.worse) << "a changed byte: " << v.why;
  std::string too_long = bytes;
  too_long[entry_at + 30] = 2;  // 40000 + 128 KiB
  write_file(scratch, too_long);
  v = judge_image(scratch, written_layout[0]);
  EXPECT_TRUE(v.worse && !v.holds_disk) << "a size past the chain: " << v.why;
}

struct tally {
  int runs = 0, status_0 = 0, status_1 = 0, other_status = 0, status_0_over_bad = 0, worse = 0, lost_only = 0,
      not_reached = 0, status_0_after_refusal = 0;
};

int parallel_runs() {
  unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 2u, 12u));
}

// Images an earlier run filled, given a tree, read-only files and another
// label besides.
void make_filled_images(const program_folder& earlier, const std::string& filled) {
  make_folders(filled);
  ASSERT_EQ(run_now({&earlier, filled, fault_none, 0}), 0) << read_file(stream_file(filled, 2));
  for (int d = 1; d <= disk_count; ++d) {
    std::string image = image_path(filled, d);
    ASSERT_TRUE(mtools_mkdir(image, "TREE"));
    ASSERT_TRUE(mtools_mkdir(image, "TREE/DEEPER"));
    ASSERT_TRUE(mtools_put(image, "TREE/DEEPER/inner file.txt", pattern_bytes(2000, 40), "R"));
    ASSERT_TRUE(mtools_put(image, "LOCKED.SYS", pattern_bytes(600, 41), "RHS"));
    // Another label than the run's, so a LABEL cut short shows.
    ASSERT_TRUE(mtools_label(image, "OLD ONE"));
    ASSERT_TRUE(expect_image_sound(image));
  }
}

TEST(WriteFaultSweep, NoFailedWriteOfAThreeDiskRunEndsInSuccessOrWorseThanLostClusters) {
  auto started = std::chrono::steady_clock::now();
  program_folder program(written_layout);
  program_folder earlier(earlier_layout());
  scratch_folder work;
  std::string filled = work / "filled";
  make_filled_images(earlier, filled);
  if (HasFatalFailure()) return;

  const char* const image_kinds[] = {"fresh", "pre-filled"};
  std::vector<run_case> cases;
  std::vector<int> case_kind;
  long clean_writes[2] = {0, 0};
  for (int kind = 0; kind < 2; ++kind) {
    std::string out = work / ("clean-" + std::to_string(kind));
    prepare_images(out, filled, kind);
    run_case clean{&program, out, fault_none, 0};
    int status = run_now(clean);
    ASSERT_EQ(status, 0) << read_file(stream_file(out, 2));
    run_outcome o = judge_run(clean, status);
    ASSERT_FALSE(o.status_0_over_bad || o.worse) << image_kinds[kind] << " images after a clean run:\n" << o.detail;
    if (kind == 0) expect_judge_sees_damage(image_path(out, 1), work / "spoilt.img");
    std::vector<long> sizes = logged_sizes(out);
    ASSERT_FALSE(sizes.empty());
    clean_writes[kind] = static_cast<long>(sizes.size());
    for (fault_kind fault : {fault_eio, fault_enospc, fault_half_then_eio}) {
      for (std::size_t n = 1; n <= sizes.size(); ++n) {
        cases.push_back({&program, work / ("case-" + std::to_string(cases.size())), fault, static_cast<int>(n), sizes[n - 1]});
        case_kind.push_back(kind);
      }
    }
  }

  std::map<std::pair<int, int>, tally> table;  // (fault, image kind) -> counts
  std::vector<std::string> bad_runs;
  std::map<pid_t, std::size_t> running;
  std::size_t next = 0;
  while (next < cases.size() || !running.empty()) {
    while (next < cases.size() && static_cast<int>(running.size()) < parallel_runs()) {
      const run_case& c = cases[next];
      prepare_images(c.out, filled, case_kind[next]);
      running[start_run(c)] = next;
      ++next;
    }
    int wait_status = 0;
    pid_t done = ::waitpid(-1, &wait_status, 0);
    ASSERT_GT(done, 0) << "waitpid failed";
    auto it = running.find(done);
    if (it == running.end()) continue;
    std::size_t index = it->second;
    running.erase(it);
    const run_case& c = cases[index];
    run_outcome o = judge_run(c, wait_status_of(wait_status));
    tally& t = table[{c.fault, case_kind[index]}];
    t.runs += 1;
    (o.status == 0 ? t.status_0 : o.status == 1 ? t.status_1 : t.other_status) += 1;
    t.status_0_over_bad += o.status_0_over_bad;
    t.worse += o.worse;
    t.lost_only += o.lost_only;
    t.not_reached += !o.fault_reached;
    t.status_0_after_refusal += o.status == 0 && o.said_drive_failed;
    if (o.status_0_over_bad || o.worse || (o.status != 0 && o.status != 1)) {
      bad_runs.push_back(std::string(fault_names[c.fault]) + " at write " + std::to_string(c.nth) + " of " +
                         image_kinds[case_kind[index]] + " images: status " + std::to_string(o.status) +
                         (o.status_0_over_bad ? ", status 0 over a bad image" : "") +
                         (o.worse ? ", damage worse than lost clusters" : "") + "\n" + o.detail);
    }
    std::error_code ignored;
    fs::remove_all(c.out, ignored);
  }

  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("write-fault sweep: %ld writes in a clean run over fresh images, %ld over pre-filled ones; "
              "%zu runs, %d at a time, %.1f s\n",
              clean_writes[0], clean_writes[1], cases.size(), parallel_runs(), seconds);
  std::printf("%-15s %-11s %5s %8s %8s %6s %16s %13s %10s %12s %16s\n", "fault", "images", "runs", "status 0", "status 1",
              "other", "0 over bad image", "worse damage", "lost only", "not reached", "0 after refusal");
  tally total;
  for (const auto& [key, t] : table) {
    std::printf("%-15s %-11s %5d %8d %8d %6d %16d %13d %10d %12d %16d\n", fault_names[key.first], image_kinds[key.second],
                t.runs, t.status_0, t.status_1, t.other_status, t.status_0_over_bad, t.worse, t.lost_only, t.not_reached,
                t.status_0_after_refusal);
    total.status_0_over_bad += t.status_0_over_bad;
    total.worse += t.worse;
    total.other_status += t.other_status;
    total.not_reached += t.not_reached;
  }
  for (std::size_t i = 0; i < bad_runs.size() && i < 12; ++i) std::printf("%s\n", bad_runs[i].c_str());
  if (bad_runs.size() > 12) std::printf("... and %zu more\n", bad_runs.size() - 12);
  EXPECT_EQ(total.status_0_over_bad, 0) << "runs that ended with status 0 over a bad image";
  EXPECT_EQ(total.worse, 0) << "runs that left damage worse than lost clusters";
  EXPECT_EQ(total.other_status, 0) << "runs that ended by a signal or with a status other than 0 and 1";
  EXPECT_EQ(total.not_reached, 0) << "runs whose fault was never reached: the runs are not alike";
  EXPECT_EQ(total.status_0_after_refusal, 0) << "runs that said a drive cannot be used and still ended with status 0";
}

// The sizes of each LABEL run's writes, one list a run, in order.
std::vector<std::vector<long>> label_write_sizes(const std::string& out) {
  std::vector<std::vector<long>> runs;
  std::string text = read_file(label_log(out));
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    std::vector<long> sizes;
    std::string line = text.substr(at, end - at);
    for (std::size_t from = 0; from < line.size();) {
      std::size_t space = line.find(' ', from);
      if (space == std::string::npos) space = line.size();
      sizes.push_back(std::stol(line.substr(from, space - from)));
      from = space + 1;
    }
    runs.push_back(sizes);
  }
  return runs;
}

// Each write of each LABEL the run starts fails in turn, or LABEL is killed
// at it (with or without part of it landed): LABEL fails, the run warns
// and goes on, and no diskette it calls done may keep the label's two
// places apart, or anything else fsck.fat has to say.
TEST(LabelFaultSweep, NoFailedOrStoppedLabelLeavesADoneDisketteFsckRejects) {
  program_folder program(written_layout, FLOPGEN_LABEL_UNDER_FAULTS);
  program_folder earlier(earlier_layout());
  scratch_folder work;
  std::string filled = work / "filled";
  make_filled_images(earlier, filled);
  if (HasFatalFailure()) return;

  const char* const image_kinds[] = {"fresh", "pre-filled"};
  std::vector<run_case> cases;
  std::vector<int> case_kind;
  for (int kind = 0; kind < 2; ++kind) {
    std::string out = work / ("clean-" + std::to_string(kind));
    prepare_images(out, filled, kind);
    run_case clean{&program, out, fault_none, 0};
    int status = run_now(clean);
    ASSERT_EQ(status, 0) << read_file(stream_file(out, 2));
    std::vector<std::vector<long>> runs = label_write_sizes(out);
    ASSERT_EQ(runs.size(), static_cast<std::size_t>(disk_count)) << "one LABEL a diskette";
    for (std::size_t run = 0; run < runs.size(); ++run) {
      ASSERT_GE(runs[run].size(), 2u) << "LABEL writes the root's entry and the boot sector's field";
      for (fault_kind fault : {fault_eio, fault_enospc, fault_half_then_eio, fault_kill, fault_kill_torn}) {
        for (std::size_t n = 1; n <= runs[run].size(); ++n) {
          run_case c{&program, work / ("case-" + std::to_string(cases.size())), fault, static_cast<int>(n), runs[run][n - 1]};
          c.label_run = static_cast<int>(run + 1);
          cases.push_back(c);
          case_kind.push_back(kind);
        }
      }
    }
  }

  std::map<std::pair<int, int>, tally> table;
  std::vector<std::string> bad_runs;
  int warned = 0;
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const run_case& c = cases[index];
    prepare_images(c.out, filled, case_kind[index]);
    run_outcome o = judge_run(c, run_now(c));
    tally& t = table[{c.fault, case_kind[index]}];
    t.runs += 1;
    (o.status == 0 ? t.status_0 : o.status == 1 ? t.status_1 : t.other_status) += 1;
    t.status_0_over_bad += o.status_0_over_bad;
    t.worse += o.worse;
    std::string said = read_file(stream_file(c.out, 1));
    warned += said.find("WARNING: Disk labeling not available") != std::string::npos;
    if (o.status_0_over_bad || o.worse || o.status != 0) {
      bad_runs.push_back(std::string(fault_names[c.fault]) + " at write " + std::to_string(c.nth) + " of LABEL run " +
                         std::to_string(c.label_run) + ", " + image_kinds[case_kind[index]] + " images: status " +
                         std::to_string(o.status) + (o.status_0_over_bad ? ", status 0 over a bad image" : "") +
                         (o.worse ? ", damage worse than lost clusters" : "") + "\n" + o.detail);
    }
    std::error_code ignored;
    fs::remove_all(c.out, ignored);
  }

  std::printf("LABEL fault sweep: %zu runs\n", cases.size());
  std::printf("%-18s %-11s %5s %8s %8s %6s %16s %13s\n", "fault", "images", "runs", "status 0", "status 1", "other",
              "0 over bad image", "worse damage");
  for (const auto& [key, t] : table) {
    std::printf("%-18s %-11s %5d %8d %8d %6d %16d %13d\n", fault_names[key.first], image_kinds[key.second], t.runs,
                t.status_0, t.status_1, t.other_status, t.status_0_over_bad, t.worse);
  }
  for (std::size_t i = 0; i < bad_runs.size() && i < 12; ++i) std::printf("%s\n", bad_runs[i].c_str());
  // A LABEL that fails is no reason to stop: every run goes on to the end,
  // warned once, and every diskette holds its disk and passes fsck.fat.
  EXPECT_TRUE(bad_runs.empty()) << bad_runs.size() << " runs did not end with status 0 over sound diskettes";
  EXPECT_EQ(warned, static_cast<int>(cases.size())) << "runs where the failed LABEL went without the warning";
}

// A kill at each write of a whole run, or a power cut that lands whole
// sectors of the request in hand, then the same run again with nothing in
// its way: over fresh and pre-filled images, on the changer and on one
// image written disk after disk. Every rerun must end with status 0 and
// leave each diskette sound (fsck.fat has nothing to say) and holding its
// disk exactly.
struct rerun_tally {
  int cases = 0, killed = 0, rerun_failed = 0, rerun_0_over_unsound = 0;
};

TEST(KillRerunSweep, OneCleanRerunAfterAKillAtAnyWriteLeavesEveryDisketteSoundAndWhole) {
  auto started = std::chrono::steady_clock::now();
  program_folder program(written_layout);
  program_folder earlier(earlier_layout());
  scratch_folder work;
  std::string filled = work / "filled";
  make_filled_images(earlier, filled);
  if (HasFatalFailure()) return;

  const char* const image_kinds[] = {"fresh", "pre-filled"};
  const char* const medium_kinds[] = {"changer", "one image"};
  // The rerun's verdict: "" when every diskette is sound and holds its disk.
  auto rerun_trouble = [&](const std::string& out, bool one_image, int status) {
    std::string trouble = status == 0 ? "" : "status " + std::to_string(status) + "\n";
    for (int d = one_image ? disk_count : 1; d <= disk_count; ++d) {
      image_verdict v = judge_image(one_image ? out + "/DISK.IMG" : image_path(out, d), written_layout[static_cast<std::size_t>(d - 1)]);
      if (!v.holds_disk) trouble += "  DISK" + std::to_string(d) + ": " + v.why + "\n";
    }
    if (!trouble.empty()) trouble += "  its standard error: " + read_file(stream_file(out, 2)).substr(0, 600);
    return trouble;
  };

  struct kill_case {
    run_case run;
    int kind;
  };
  std::vector<kill_case> cases;
  for (int kind = 0; kind < 2; ++kind) {
    for (bool one_image : {false, true}) {
      std::string out = work / ("clean-" + std::to_string(kind) + (one_image ? "-one" : ""));
      prepare_images(out, filled, kind, one_image);
      run_case clean{&program, out, fault_none, 0, 0, one_image};
      int status = run_now(clean);
      ASSERT_EQ(rerun_trouble(out, one_image, status), "") << image_kinds[kind] << ", " << medium_kinds[one_image];
      std::vector<long> sizes = logged_sizes(out);
      ASSERT_FALSE(sizes.empty());
      for (std::size_t n = 1; n <= sizes.size(); ++n) {
        for (fault_kind fault : {fault_kill, fault_kill_torn}) {
          if (fault == fault_kill_torn && sizes[n - 1] < 1024) continue;
          std::string at = work / ("case-" + std::to_string(cases.size()));
          cases.push_back({{&program, at, fault, static_cast<int>(n), sizes[n - 1], one_image}, kind});
        }
      }
    }
  }

  std::map<std::tuple<int, int, bool>, rerun_tally> table;  // (fault, image kind, one image)
  std::vector<std::string> bad;
  std::map<pid_t, std::pair<std::size_t, bool>> running;  // case, and whether this is its rerun
  std::size_t next = 0;
  while (next < cases.size() || !running.empty()) {
    while (next < cases.size() && static_cast<int>(running.size()) < parallel_runs()) {
      const kill_case& c = cases[next];
      prepare_images(c.run.out, filled, c.kind, c.run.one_image);
      running[start_run(c.run)] = {next, false};
      ++next;
    }
    int wait_status = 0;
    pid_t done = ::waitpid(-1, &wait_status, 0);
    ASSERT_GT(done, 0) << "waitpid failed";
    auto it = running.find(done);
    if (it == running.end()) continue;
    auto [index, rerun] = it->second;
    running.erase(it);
    const kill_case& c = cases[index];
    rerun_tally& t = table[{c.run.fault, c.kind, c.run.one_image}];
    if (!rerun) {
      t.cases += 1;
      bool killed = WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGKILL;
      t.killed += killed;
      run_case again = c.run;
      again.fault = fault_none;
      running[start_run(again)] = {index, true};
      continue;
    }
    int status = wait_status_of(wait_status);
    std::string trouble = rerun_trouble(c.run.out, c.run.one_image, status);
    t.rerun_failed += status != 0;
    t.rerun_0_over_unsound += status == 0 && !trouble.empty();
    if (!trouble.empty()) {
      bad.push_back(std::string(fault_names[c.run.fault]) + " at write " + std::to_string(c.run.nth) + ", " +
                    image_kinds[c.kind] + ", " + medium_kinds[c.run.one_image] + ":\n" + trouble);
    }
    std::error_code ignored;
    fs::remove_all(c.run.out, ignored);
  }

  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("kill-and-rerun sweep: %zu cases, %d at a time, %.1f s\n", cases.size(), parallel_runs(), seconds);
  std::printf("%-18s %-11s %-10s %6s %7s %13s %20s\n", "kill", "images", "medium", "cases", "killed", "rerun failed",
              "rerun 0 over unsound");
  rerun_tally total;
  for (const auto& [key, t] : table) {
    std::printf("%-18s %-11s %-10s %6d %7d %13d %20d\n", fault_names[std::get<0>(key)], image_kinds[std::get<1>(key)],
                medium_kinds[std::get<2>(key)], t.cases, t.killed, t.rerun_failed, t.rerun_0_over_unsound);
    total.cases += t.cases;
    total.killed += t.killed;
    total.rerun_failed += t.rerun_failed;
    total.rerun_0_over_unsound += t.rerun_0_over_unsound;
  }
  for (std::size_t i = 0; i < bad.size() && i < 12; ++i) std::printf("%s\n", bad[i].c_str());
  if (bad.size() > 12) std::printf("... and %zu more\n", bad.size() - 12);
  EXPECT_EQ(total.killed, total.cases) << "runs the kill never reached: the runs are not alike";
  EXPECT_EQ(total.rerun_failed, 0) << "reruns that did not end with status 0";
  EXPECT_EQ(total.rerun_0_over_unsound, 0) << "reruns that ended with status 0 over a diskette not sound or not whole";
}

// A new image is at its name only once its whole cycle (the blank, LABEL,
// the copy) is written: a kill at any of the run's writes onto new images
// leaves at their names only the diskettes finished before, each holding
// its disk (what was in making is a temporary the next run sweeps). A
// write fault instead ends the run with the image in making at its name
// as far as it got (unless its blank could not be made), and no temporary
// left beside.
TEST(NewImageSweep, AKillLeavesOnlyFinishedImagesAndAFaultLeavesTheOneInMakingAtItsName) {
  program_folder program(written_layout);
  scratch_folder work;
  std::string clean = work / "clean";
  make_folders(clean);
  ASSERT_EQ(run_now({&program, clean, fault_none, 0}), 0) << read_file(stream_file(clean, 2));
  std::vector<long> sizes = logged_sizes(clean);
  ASSERT_FALSE(sizes.empty());

  auto names_at = [](const std::string& out) {
    std::vector<std::string> images;
    std::vector<std::string> temporaries;
    for (const std::string& name : folder_names(out)) {
      if (name.rfind("DISK", 0) == 0) images.push_back(name);
      if (name.find(".flopgen-") != std::string::npos) temporaries.push_back(name);
    }
    return std::make_pair(images, temporaries);
  };
  auto first_images = [](int count) {
    std::vector<std::string> names;
    for (int d = 1; d <= count; ++d) names.push_back("DISK" + std::to_string(d) + ".IMG");
    return names;
  };
  std::vector<std::string> bad;
  for (fault_kind fault : {fault_kill, fault_kill_torn, fault_eio}) {
    for (std::size_t n = 1; n <= sizes.size(); ++n) {
      if (fault == fault_kill_torn && sizes[n - 1] < 1024) continue;
      std::string out = work / ("case-" + std::to_string(fault) + "-" + std::to_string(n));
      make_folders(out);
      run_case c{&program, out, fault, static_cast<int>(n), sizes[n - 1]};
      int status = run_now(c);
      auto [images, temporaries] = names_at(out);
      std::string where = std::string(fault_names[fault]) + " at write " + std::to_string(n) + ": ";
      std::string trouble;
      if (fault == fault_eio) {
        std::string said = read_file(stream_file(out, 1));
        int asked = 0;
        while (asked < disk_count && said.find(message(flopgen::eng_msgs, 6, asked + 1, "a")) != std::string::npos) ++asked;
        bool blank_failed = read_file(stream_file(out, 2)).find(blank_unwritable_why) != std::string::npos;
        if (status != 1) trouble += "status " + std::to_string(status) + "; ";
        // Where the run's blank failed, the LABEL it starts may make one of its own.
        bool as_far_as_it_got = images == first_images(asked) || (blank_failed && images == first_images(asked - 1));
        if (!as_far_as_it_got) trouble += "images at their names not as far as the run got; ";
        if (!temporaries.empty()) trouble += "a temporary left: " + temporaries[0] + "; ";
      } else {
        if (status != 128 + SIGKILL) trouble += "status " + std::to_string(status) + "; ";
        if (images != first_images(static_cast<int>(images.size()))) trouble += "images at their names not the first ones; ";
        for (std::size_t d = 1; d <= images.size(); ++d) {
          image_verdict v = judge_image(image_path(out, static_cast<int>(d)), written_layout[d - 1]);
          if (!v.holds_disk) trouble += "DISK" + std::to_string(d) + " at its name unfinished: " + v.why + "; ";
        }
      }
      if (!trouble.empty()) bad.push_back(where + trouble + read_file(stream_file(out, 2)));
      std::error_code ignored;
      fs::remove_all(out, ignored);
    }
  }
  for (std::size_t i = 0; i < bad.size() && i < 12; ++i) std::printf("%s\n", bad[i].c_str());
  EXPECT_TRUE(bad.empty()) << bad.size() << " runs left their new images otherwise";
}

// A new image's name is on the host's disk before the diskette on it is
// called done: each disk's folder sync comes after the request for that
// disk and before its "Done"; one that fails is the drive's write fault,
// and that disk is never called done.
TEST(FolderSync, EachNewImagesFolderIsSyncedBeforeItsDoneAndAFailureEndsTheRun) {
  program_folder program(written_layout);
  scratch_folder work;
  std::string marked = work / "marked";
  make_folders(marked);
  ASSERT_EQ(run_now({&program, marked, folder_sync_marked, 0}), 0) << read_file(stream_file(marked, 2));
  std::string out = read_file(stream_file(marked, 1));
  std::size_t from = 0;
  for (int d = 1; d <= disk_count; ++d) {
    SCOPED_TRACE("disk " + std::to_string(d));
    std::size_t asked = out.find(message(flopgen::eng_msgs, 6, d, "a"), from);
    std::size_t synced = out.find(folder_sync_mark, from);
    std::size_t done = out.find(message(flopgen::eng_msgs, 10, d), from);
    ASSERT_NE(done, std::string::npos) << out;
    EXPECT_LT(asked, synced) << out;
    EXPECT_LT(synced, done) << out;
    from = done;
  }
  EXPECT_EQ(out.find(folder_sync_mark, from), std::string::npos) << "more syncs than new images";

  std::string failed = work / "failed";
  make_folders(failed);
  EXPECT_EQ(run_now({&program, failed, folder_sync_eio, 2}), 1);
  std::string failed_out = read_file(stream_file(failed, 1));
  EXPECT_NE(failed_out.find(message(flopgen::eng_msgs, 10, 1)), std::string::npos) << failed_out;
  EXPECT_EQ(failed_out.find(message(flopgen::eng_msgs, 10, 2)), std::string::npos) << failed_out;
  EXPECT_EQ(read_file(stream_file(failed, 2)), "\n" + write_fault_notice(image_path(failed, 2)));
  EXPECT_TRUE(judge_image(image_path(failed, 1), written_layout[0]).holds_disk);
  // The image whose folder did not take the sync stays at its name, whole.
  EXPECT_TRUE(judge_image(image_path(failed, 2), written_layout[1]).holds_disk);
  EXPECT_FALSE(fs::exists(image_path(failed, 3)));
}

}  // namespace

}  // namespace flopgen_test

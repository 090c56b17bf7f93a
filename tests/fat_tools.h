// Lets real tools judge a FAT12/FAT16 image: fsck.fat, mtools and DOSBox.
// Every tool runs with TZ=UTC, LC_ALL=C and an empty HOME, so FAT times read
// back as UTC wall time and no personal configuration leaks in.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace flopgen_test {

// ---- Running a tool ----

struct tool_run {
  int status = -1;         // exit status, or 128 + signal
  bool timed_out = false;  // killed at the deadline
  std::string out;         // standard output (with standard error when merged)
  std::string err;         // standard error
};

struct tool_options {
  std::vector<std::pair<std::string, std::string>> environment;  // added to the fixed ones
  bool merge_err = false;   // standard error into out, in the order written
  int timeout_seconds = 60;
  std::string working_directory;  // default: a fresh scratch folder
  // mtools in code page 437 with UTF-8 host names (its default is 850 and
  // LC_ALL=C leaves it ASCII host names only).
  bool code_page_437 = false;
};

// Runs argv[0] (looked up in PATH plus /usr/sbin and /sbin) with no shell,
// standard input from /dev/null, in a session of its own.
tool_run run_tool(const std::vector<std::string>& argv, const tool_options& options = {});

// A value read by a tool, with the tool's status and messages for diagnostics.
template <class T>
struct tool_value {
  int status = -1;
  T value{};
  std::string messages;  // what the tool said (standard error, or all output)
  bool ok() const { return status == 0; }
};

// ---- fsck.fat ----

struct fsck_report {
  int status = -1;                    // 0 sound, 1 errors found, other: could not check
  std::vector<std::string> findings;  // every non-empty line but banner and summary
  bool has_summary = false;           // the "IMAGE: N files, M/K clusters" line came
  long files = -1;
  long used_clusters = -1;
  long total_clusters = -1;
  std::string output;                 // all it printed, both streams in order
};

// Runs fsck.fat -n IMAGE (never changes the image).
fsck_report fsck_findings(const std::string& image);
// What the report says beyond lost clusters and long names cut at their
// start (a file seen under its short name), one line each ("" when
// nothing); differing FAT copies count only when they may not differ.
std::string worse_than_lost_clusters(const fsck_report& report, bool copies_may_differ);
// Success only with exit 0, a summary line and no findings; else lists them.
::testing::AssertionResult expect_image_sound(const std::string& image);

// ---- mtools readers ----
// DOS paths may be written "SUB/FILE.TXT", "/SUB/FILE.TXT", "::SUB/FILE.TXT"
// or with backslashes; long names work wherever mtools takes them.

struct mdir_entry {
  std::string folder;      // "/" or "/SUB/DEEP" as mdir names it
  std::string base;        // short name base as shown (lower case when flagged)
  std::string extension;   // short extension as shown
  std::string long_name;   // empty when mdir shows none
  bool directory = false;
  long long size = 0;      // 0 for directories
  std::string date;        // YYYY-MM-DD
  std::string time;        // HH:MM (mdir shows no seconds)
  // Long name if any, else base[.extension].
  std::string name() const;
};

// mdir -a -i IMAGE ::DIR: the entries of one directory, "." and ".." included.
tool_value<std::vector<mdir_entry>> mdir_all(const std::string& image, const std::string& dos_dir = "/");
// mdir -a -/ over the whole image, every directory's entries in mdir's order.
tool_value<std::vector<mdir_entry>> mdir_tree(const std::string& image);
// Attribute letters of one entry from mattrib, always in the order "RHSA".
tool_value<std::string> mattrib_of(const std::string& image, const std::string& dos_path);
// mattrib -/ over the whole image: "::/SUB/NAME.EXT" (long names) -> "RHSA" letters.
tool_value<std::map<std::string, std::string>> mattrib_all(const std::string& image);
// The bytes of a file, exactly (mcopy to standard output).
tool_value<std::string> mtype_of(const std::string& image, const std::string& dos_path);
// The label mlabel -s reports, trailing blanks trimmed; empty when none.
tool_value<std::string> mlabel_of(const std::string& image);
// minfo's "key: value" and key="value" lines, quotes removed (e.g.
// "sectors per fat" -> "9", "disk label" -> "NAME       ").
tool_value<std::map<std::string, std::string>> minfo_of(const std::string& image);

struct mtools_file {
  std::string path;        // "SUB/DEEP/Long file name.txt": the names mcopy writes
  bool directory = false;
  long long size = 0;      // 0 for directories
  long long mtime = 0;     // seconds since 1970, the FAT time read as UTC
  std::string bytes;       // a file's, as mcopy copied them out
};

// Every file and directory, sorted by path, as mcopy -s -m copies them out.
tool_value<std::vector<mtools_file>> mtools_files(const std::string& image);

// ---- Fixture builders (mkfs.fat and mtools only) ----

// A fresh image of this many KiB by mkfs.fat -C EXTRA... PATH KILOBYTES; an
// old file at path is removed first.
::testing::AssertionResult make_formatted_image(const std::string& path, int kilobytes,
                                                const std::vector<std::string>& extra_arguments = {});
// Copies bytes to dos_path by mcopy (fails on a name already there), then
// gives it exactly these attribute letters out of "RHSA". mtime, when not
// negative, becomes the file's time (seconds since 1970, written as UTC).
::testing::AssertionResult mtools_put(const std::string& image, const std::string& dos_path,
                                      const std::string& bytes, const std::string& attributes = "A",
                                      long long mtime = -1);
// Sets exactly these attribute letters out of "RHSA" on a file or directory.
::testing::AssertionResult mtools_set_attributes(const std::string& image, const std::string& dos_path,
                                                 const std::string& attributes);
::testing::AssertionResult mtools_mkdir(const std::string& image, const std::string& dos_path);
// mlabel: the root entry and the boot sector field.
::testing::AssertionResult mtools_label(const std::string& image, const std::string& label);

// ---- DOSBox (read only: it works on a copy of the image) ----

struct dosbox_dir_entry {
  std::string base;        // as DIR prints it: upper case 8.3, no long names
  std::string extension;
  bool directory = false;
  long long size = 0;
  std::string date;        // YYYY-MM-DD
  std::string time;        // HH:MM
};

struct dosbox_found {
  std::string name;        // "NAME.EXT" or "NAME" (DOSBox's trailing dot dropped)
  int attributes = 0;      // the DOS attribute byte
  int time = 0;            // DOS time word
  int date = 0;            // DOS date word
  long long size = 0;
};

struct dosbox_listing {
  int status = -1;          // DOSBox's exit status, or 128 + signal
  bool timed_out = false;
  bool mounted = false;     // imgmount took the image
  std::string mount_text;   // what imgmount said
  std::string text;         // DIR's output, line ends turned to "\n"
  std::string volume_line;  // "Volume in drive A is ..." if DIR printed one
  std::vector<dosbox_dir_entry> entries;  // parsed from text, "." and ".." included
  std::vector<dosbox_found> found;        // every entry a DOS program finds there
  std::string log;          // DOSBox's own output
};

// In one headless DOSBox session: imgmount the image as floppy A:, DIR A:DIR,
// and a tiny DOS program listing A:DIR\*.* by findfirst/findnext (DOSBox
// 0.74's DIR lists hidden entries but shows no attributes and takes no /A).
// DOSBox 0.74 shows no volume label of an image anywhere: volume_line stays
// empty there.
dosbox_listing dosbox_dir(const std::string& image, const std::string& dos_dir = "\\", int timeout_seconds = 20);

}  // namespace flopgen_test

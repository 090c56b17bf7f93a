// The product as an operator gets it: the man pages, cmake --install into a
// staging folder, and the Debian package made from this build tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "dialogue/catalogue.h"
#include "platform/dos/run_configuration.h"
#include "tests/fat_tools.h"
#include "tests/notice_texts.h"
#include "tests/program_run.h"
#include "tests/transcript.h"
#include "tests/volume_check.h"

namespace flopgen_test {

namespace {

namespace fs = std::filesystem;

const std::string build_dir = FLOPGEN_BUILD_DIR;
const std::string source_dir = FLOPGEN_SOURCE_DIR;
// These are the names below man/ in the build folder; the installed pages have the same names with
// .gz added.
const char* const pages[] = {"flopgen.1", "label.1"};

// Every file and link below root, as relative paths in name order.
std::vector<std::string> files_below(const std::string& root) {
  std::vector<std::string> found;
  std::error_code ignored;
  // With the error code passed in, a root that cannot be opened gives the end iterator, and so an
  // empty list instead of an exception.
  for (auto it = fs::recursive_directory_iterator(root, ignored); it != fs::recursive_directory_iterator(); ++it) {
    // is_directory follows links, so the second test keeps a link to a directory in the list.
    // Plain directories are left out, which means an empty one goes unnoticed.
    if (!it->is_directory() || it->is_symlink()) found.push_back(fs::relative(it->path(), root).string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// What an install must hold below its prefix, the example layout included.
std::vector<std::string> expected_install() {
  std::vector<std::string> expected = {"bin/flopgen",
                                       "bin/label",
                                       "share/doc/flopgen/README.md",
                                       "share/doc/flopgen/changelog.gz",
                                       "share/doc/flopgen/copyright",
                                       "share/man/man1/flopgen.1.gz",
                                       "share/man/man1/label.1.gz"};
  for (const std::string& example : files_below(source_dir + "/examples/DISKS")) {
    expected.push_back("share/doc/flopgen/examples/DISKS/" + example);
  }
  // Sorted the same way as files_below sorts, so that the two lists can be compared element by
  // element.
  std::sort(expected.begin(), expected.end());
  return expected;
}

// The prefix is joined as it stands, so it must bring its own trailing slash. The same prefix on
// every path leaves a sorted list sorted.
std::vector<std::string> with_prefix(const std::string& prefix, const std::vector<std::string>& paths) {
  std::vector<std::string> joined;
  for (const std::string& path : paths) joined.push_back(prefix + path);
  return joined;
}

bool executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// What a gzip file holds; "" when it is none.
std::string gunzipped(const std::string& path) {
  tool_run run = run_tool({"gzip", "-dc", path});
  return run.status == 0 ? run.out : "";
}

std::string plain_text_of(const std::string& page) {
  tool_options options;
  options.merge_err = true;
  // The -P option hands -cbou to groff's terminal driver, which then writes neither escape
  // sequences nor overstruck bold and underline. Without it a heading would be broken up by
  // control characters and a plain find would miss it.
  return run_tool({"groff", "-man", "-Tascii", "-P-cbou", build_dir + "/man/" + page}, options).out;
}

TEST(man_pages, RenderWithoutAWarning) {
  for (const char* page : pages) {
    tool_options options;
    options.merge_err = true;
    // -ww turns on all of groff's warnings and -z drops the formatted page, so whatever is left in
    // the output is a complaint. The output is checked as well as the status because a warning
    // need not make groff fail.
    tool_run run = run_tool({"groff", "-man", "-ww", "-z", build_dir + "/man/" + page}, options);
    EXPECT_EQ(run.status, 0) << page << ": " << run.out;
    EXPECT_EQ(run.out, "") << page;
  }
}

// A second renderer's judgement: mandoc's lint, style notes included.
TEST(man_pages, MandocLintFindsNothing) {
  // command is built into the shell, so it is asked through sh.
  if (run_tool({"sh", "-c", "command -v mandoc"}).status != 0) {
    GTEST_SKIP() << "mandoc is not installed (Debian's mandoc; tools/test-deps.sh installs it)";
  }
  for (const char* page : pages) {
    tool_options options;
    options.merge_err = true;
    tool_run run = run_tool({"mandoc", "-Tlint", "-Wstyle", build_dir + "/man/" + page}, options);
    EXPECT_EQ(run.out, "") << page;
    EXPECT_EQ(run.status, 0) << page << ": " << run.out;
  }
}

TEST(man_pages, CarryTheBuildsVersionAndTheSectionsAnOperatorLooksFor) {
  const char* const sections[] = {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "DIAGNOSTICS", "ENVIRONMENT",
                                  "EXAMPLES", "SEE ALSO"};
  for (const char* page : pages) {
    std::string text = plain_text_of(page);
    EXPECT_NE(text.find("flopgen " FLOPGEN_VERSION " "), std::string::npos) << page << ":\n" << text;
    for (const char* section : sections) {
      EXPECT_NE(text.find(std::string("\n") + section + "\n"), std::string::npos) << page << ": " << section;
    }
    for (const char* other : {"mtools(1)", "mkfs.fat(8)", "fsck.fat(8)"}) {
      EXPECT_NE(text.find(other), std::string::npos) << page << ": " << other;
    }
  }
}

// man -l on a page of the source tree shows the version the build gives
// the installed one.
TEST(man_pages, InTheSourceTreeCarryTheProjectsVersion) {
  for (const char* page : pages) {
    tool_options options;
    options.merge_err = true;
    std::string text = run_tool({"groff", "-man", "-Tascii", "-P-cbou", source_dir + "/man/" + page}, options).out;
    EXPECT_NE(text.find("flopgen " FLOPGEN_VERSION " "), std::string::npos) << page << ":\n" << text;
  }
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, because to may contain from: "/usr/" becoming
  // "/tmp/s/usr/" would otherwise be found again without end. For the same reason from must not be
  // empty.
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// The page's DIAGNOSTICS as one line of single-spaced words, unhyphenated,
// so a message reads as the program prints it however groff breaks it.
std::string diagnostics_read() {
  tool_options options;
  options.merge_err = true;
  std::string text = run_tool({"groff", "-man", "-Tascii", "-P-cbou", "-rHY=0", source_dir + "/man/flopgen.1"}, options).out;
  const std::string heading = "\nDIAGNOSTICS\n";
  std::size_t from = text.find(heading);
  if (from == std::string::npos) return "";
  std::size_t to = std::min(text.find("\nENVIRONMENT\n", from), text.size());
  std::string joined;
  bool blank = false;
  bool broken = false;
  for (std::size_t i = from + heading.size(); i < to; ++i) {
    char c = text[i];
    if (c == ' ' || c == '\n') {
      blank = true;
      broken = broken || c == '\n';
      continue;
    }
    // A line that ends in a hyphen goes on in the same word.
    if (blank && !joined.empty() && !(broken && joined.back() == '-')) joined += ' ';
    blank = broken = false;
    joined += c;
  }
  return joined;
}

// Whether the page shows the message as printed: its fixed parts in order,
// each conversion (%s, %d, %c, %u) standing for a few words the page names.
bool page_shows(const std::string& page, std::string message) {
  while (!message.empty() && message.front() == '\n') message.erase(0, 1);
  while (!message.empty() && message.back() == '\n') message.pop_back();
  std::vector<std::string> pieces{""};
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '%' && i + 1 < message.size() && std::strchr("sdcu", message[i + 1]) != nullptr) {
      pieces.push_back("");
      ++i;
    } else {
      pieces.back() += message[i];
    }
  }
  constexpr std::size_t room_for_a_name = 40;
  for (std::size_t start = page.find(pieces[0]); start != std::string::npos; start = page.find(pieces[0], start + 1)) {
    std::size_t at = start + pieces[0].size();
    bool shown = true;
    for (std::size_t n = 1; n < pieces.size() && shown; ++n) {
      if (pieces[n].empty()) continue;
      std::size_t found = page.find(pieces[n], at);
      shown = found != std::string::npos && found > at && found - at <= room_for_a_name;
      if (shown) at = found + pieces[n].size();
    }
    if (shown) return true;
  }
  return false;
}

// What the program says on standard error for a run that ends before its
// dialogue, without "flopgen: " and the line end.
std::string first_line_said(const std::vector<std::pair<std::string, std::string>>& environment, const std::string& keys) {
  run_options options;
  options.arguments = {"a"};
  options.keys = keys;
  options.environment = environment;
  run_result r = run_program(FLOPGEN_BINARY, options);
  for (const std::string& line : lines_of(r.err)) {
    if (line.rfind("flopgen: ", 0) == 0) return line.substr(9);
  }
  return "<nothing said: " + r.err + ">";
}

struct said_text {
  const char* what;
  std::string text;  // as printed; a conversion for a part that varies
};

std::vector<said_text> messages_to_explain() {
  using flopgen::eng_msgs;
  std::string setting_line = first_line_said({{"FLOPGEN_DRIVE_A", "out/D%d%d.IMG"}}, "");
  std::string keys_line = first_line_said({}, "");
  std::size_t question = keys_line.find('"');
  if (question != std::string::npos) keys_line.replace(question + 1, keys_line.rfind('"') - question - 1, "%s");
  std::string label_line = label_not_found_notice("%s");
  return {
      {"not a drive", eng_msgs[4]},
      {"no rights", eng_msgs[14]},
      {"no handles", eng_msgs[15]},
      {"not found", eng_msgs[16]},
      {"no memory", eng_msgs[17]},
      {"write error", eng_msgs[18]},
      {"disk space", eng_msgs[19]},
      {"read error", eng_msgs[20]},
      {"copy failed", eng_msgs[22]},
      {"label warning", eng_msgs[23]},
      {"verify setting", first_line_said({{"FLOPGEN_VERIFY", "yes"}}, "")},
      {"lock wait setting", first_line_said({{"FLOPGEN_LOCK_WAIT_MS", "3s"}}, "")},
      {"source date setting", flopgen::source_date_malformed_text},
      {"drive setting", setting_line.substr(setting_line.find(") ") + 2)},
      {"keys ran out", keys_line},
      {"label not found", label_line.substr(9, label_line.size() - 10)},
      {"no diskette", no_diskette_why},
      {"no volume", no_fat_volume_why},
      {"no folder", folder_missing_why},
      {"no device", no_such_device_why},
      {"blank unwritable", blank_unwritable_why},
      {"refuses writing", refuses_writing_why},
      {"read-only", opens_read_only_why},
      {"write fault", replaced(write_fault_why, "drive A:", "drive %c:")},
      {"full", diskette_full_why},
      {"root full", replaced(root_full_why(224), "224", "%d")},
      {"formatted blank", formatted_blank_why},
      {"empty folder", empty_folder_wipe_why},
      {"folder wipe", replaced(folder_wipe_why(2), "2", "%d")},
      {"no diskette now", no_diskette_wipe_why},
  };
}

// Every message an operator meets, in the program's own words, in the page.
TEST(man_pages, DiagnosticsShowEachMessageAsTheProgramPrintsIt) {
  std::string page = diagnostics_read();
  ASSERT_NE(page, "") << "no DIAGNOSTICS in man/flopgen.1";
  for (const said_text& message : messages_to_explain()) {
    EXPECT_TRUE(page_shows(page, message.text)) << message.what << ": \"" << message.text << "\"";
  }
  if (HasFailure()) ADD_FAILURE() << "the page's DIAGNOSTICS:\n" << page;
}

// The check itself: a message with a changed word, or its parts apart, is
// not shown.
TEST(man_pages, ShownMessagesAreMatchedWordForWord) {
  const std::string page = "Error reading DOS file names. Error copying files to disk n. Out of disk";
  const struct {
    const char* message;
    bool shown;
  } cases[] = {
      {"\nError reading %s", true},
      {"\nError copying files to disk %d.", true},
      {"Error copying %s to disk %d.", true},
      {"\nError copying files to diskette %d.", false},
      {"\nOut of disk space.", false},
      {"Error reading %s. Out of disk", false},
      {"%s not found", false},
  };
  for (const auto& c : cases) EXPECT_EQ(page_shows(page, c.message), c.shown) << c.message;
}

// One form for both programs: the program, the package, the version.
TEST(version, BothProgramsAnswerInOneForm) {
  const struct {
    const char* name;
    const char* binary;
  } programs[] = {{"flopgen", FLOPGEN_BINARY}, {"label", FLOPGEN_LABEL_BINARY}};
  for (const auto& program : programs) {
    tool_run run = run_tool({program.binary, "--version"});
    EXPECT_EQ(run.status, 0) << program.name;
    EXPECT_EQ(run.err, "") << program.name;
    EXPECT_EQ(run.out, std::string(program.name) + " (flopgen) " FLOPGEN_VERSION "\n");
  }
}

TEST(install, PutsProgramsPagesAndDocsBelowThePrefixInDestdir) {
  scratch_folder stage;
  tool_options options;
  options.merge_err = true;
  options.timeout_seconds = 120;
  // cmake puts DESTDIR in front of the prefix, so /opt/fg lands in the staging folder and the
  // machine's own /opt is left alone.
  options.environment = {{"DESTDIR", stage.path}};
  tool_run run = run_tool({FLOPGEN_CMAKE_COMMAND, "--install", build_dir, "--prefix", "/opt/fg"}, options);
  ASSERT_EQ(run.status, 0) << run.out;
  // Nothing outside DESTDIR/prefix, nothing missing, nothing more.
  EXPECT_EQ(files_below(stage.path), with_prefix("opt/fg/", expected_install()));
  std::string prefix = stage / "opt/fg";
  // Compared byte for byte with the build's own programs, so an install step that altered them, by
  // stripping for instance, would show here.
  EXPECT_EQ(read_file(prefix + "/bin/flopgen"), read_file(FLOPGEN_BINARY));
  EXPECT_EQ(read_file(prefix + "/bin/label"), read_file(FLOPGEN_LABEL_BINARY));
  // Equal bytes say nothing about the mode, so the execute permission is asked for separately.
  EXPECT_TRUE(executable(prefix + "/bin/flopgen"));
  EXPECT_TRUE(executable(prefix + "/bin/label"));
  for (const char* page : pages) {
    EXPECT_EQ(gunzipped(prefix + "/share/man/man1/" + page + ".gz"), read_file(build_dir + "/man/" + page)) << page;
  }
  EXPECT_EQ(read_file(prefix + "/share/doc/flopgen/README.md"), read_file(source_dir + "/README.md"));
  // The licence whole, and a changelog entry for this very version.
  std::string copyright = read_file(prefix + "/share/doc/flopgen/copyright");
  EXPECT_NE(copyright.find(read_file(source_dir + "/LICENSE")), std::string::npos) << copyright;
  std::string changelog = gunzipped(prefix + "/share/doc/flopgen/changelog.gz");
  // rfind limited to position 0 matches only at the very start, so this version's entry must be
  // the topmost one, not just present somewhere.
  EXPECT_EQ(changelog.rfind("flopgen (" FLOPGEN_VERSION ") unstable; urgency=medium\n", 0), 0u) << changelog;
  // The file list above compared only names; this compares what the example files hold.
  for (const std::string& example : files_below(source_dir + "/examples/DISKS")) {
    EXPECT_EQ(read_file(prefix + "/share/doc/flopgen/examples/DISKS/" + example),
              read_file(source_dir + "/examples/DISKS/" + example))
        << example;
  }
}

// The lines of each example block (.nf to .fi) of the page's EXAMPLES, as
// an operator types them.
std::vector<std::string> example_blocks(const std::string& page) {
  std::vector<std::string> blocks;
  std::string source = read_file(page);
  std::size_t at = source.find("\n.SH EXAMPLES\n");
  // Searching from at + 1 steps over the EXAMPLES heading itself. When it is the last section, end
  // is npos and every block found after the heading counts.
  std::size_t end = source.find("\n.SH ", at + 1);
  // A search that finds no further block gives npos, which is never less than end, so the loop
  // stops even when end is npos too. The first condition covers a page without the heading.
  while (at != std::string::npos && (at = source.find("\n.nf\n", at)) < end) {
    std::size_t stop = source.find("\n.fi\n", at);
    // The opening mark is five characters long, and the length takes in the newline before .fi.
    // With at 10 and stop 20, the text starts at 15 and is 6 long, ending with the newline at 20.
    std::string block = source.substr(at + 5, stop - at - 4);
    // Undoes two roff escapes so that a shell can run the text: \- becomes a plain hyphen, and \&,
    // which prints nothing, goes. Each pass shortens the block, so both loops end.
    for (std::size_t p; (p = block.find("\\-")) != std::string::npos;) block.replace(p, 2, "-");
    for (std::size_t p; (p = block.find("\\&")) != std::string::npos;) block.erase(p, 2);
    blocks.push_back(block);
    // Going on from the newline before .fi still finds a block that opens on the very next line,
    // since the newline ending .fi is also the one that starts the next mark.
    at = stop;
  }
  return blocks;
}

// Three labelled, sound images from the example layout, and no fourth.
void expect_example_images(const std::string& folder) {
  for (int n = 1; n <= 3; ++n) {
    std::string image = folder + "/DISK" + std::to_string(n) + ".IMG";
    SCOPED_TRACE(image);
    EXPECT_TRUE(expect_image_sound(image));
    EXPECT_EQ(mlabel_of(image).value, "ZU_OR");
  }
  EXPECT_FALSE(fs::exists(folder + "/DISK4.IMG"));
}

// An operator's shell in an empty home folder, with the staged install's
// programs on PATH.
tool_options operator_shell(const std::string& home, const std::string& bin) {
  tool_options options;
  options.merge_err = true;
  options.timeout_seconds = 120;
  options.working_directory = home;
  options.environment = {{"HOME", home}, {"PATH", bin + ":/usr/bin:/bin"}, {"LC_ALL", "C"}, {"MTOOLS_SKIP_CHECK", "1"}};
  return options;
}

tool_run staged_install(const std::string& stage, const std::string& prefix) {
  tool_options options;
  options.merge_err = true;
  options.timeout_seconds = 120;
  options.environment = {{"DESTDIR", stage}};
  return run_tool({FLOPGEN_CMAKE_COMMAND, "--install", build_dir, "--prefix", prefix}, options);
}

// The first two examples of the man page, as written, on an install below
// a staging folder standing for /usr and an operator's empty home folder.
TEST(install, ManPageExamplesWorkAsWritten) {
  scratch_folder stage;
  tool_run installed = staged_install(stage.path, "/usr");
  ASSERT_EQ(installed.status, 0) << installed.out;
  std::vector<std::string> blocks = example_blocks(build_dir + "/man/flopgen.1");
  ASSERT_GE(blocks.size(), 2u);
  scratch_folder home;
  tool_options as_operator = operator_shell(home.path, stage.path + "/usr/bin");
  for (std::size_t i = 0; i < 2; ++i) {
    std::string commands = replaced(blocks[i], "/usr/", stage.path + "/usr/");
    // One shell for both, so the first one's cd holds for the second.
    if (i == 1) commands = "cd ~/ship\n" + commands;
    tool_run run = run_tool({"sh", "-e", "-c", commands}, as_operator);
    EXPECT_EQ(run.status, 0) << commands << "\n" << run.out;
    if (i == 0) {
      EXPECT_NE(run.out.find("fit with no problem; 0 problems"), std::string::npos) << run.out;
    }
  }
  expect_example_images(home / "ship/out");
}

// The first block of commands (lines indented by four spaces) after a
// heading of the README, without the indent.
std::string readme_block_after(const std::string& readme, const std::string& heading) {
  std::size_t at = readme.find("\n" + heading + "\n");
  if (at == std::string::npos) return "";
  at = readme.find("\n    ", at);
  std::string block;
  while (at != std::string::npos && readme.compare(at, 5, "\n    ") == 0) {
    std::size_t end = readme.find('\n', at + 1);
    block += readme.substr(at + 5, end - at - 5) + "\n";
    at = end;
  }
  return block;
}

// The README's block for an installed flopgen, as written, on the install
// its own commands make: below the prefix they name, staged.
TEST(install, ReadmesInstalledUseWorksBelowThePrefixItsInstallNames) {
  std::string readme = read_file(source_dir + "/README.md");
  const std::string install = "cmake --install build --prefix ";
  std::size_t at = readme.find(install);
  ASSERT_NE(at, std::string::npos) << "the README installs with no " << install;
  at += install.size();
  std::string prefix = readme.substr(at, readme.find_first_of(" \n", at) - at);
  std::string block = readme_block_after(readme, "## Using an installed flopgen");
  ASSERT_NE(block.find(prefix + "/bin/flopgen"), std::string::npos) << prefix << " is not the block's:\n" << block;

  scratch_folder stage;
  tool_run installed = staged_install(stage.path, prefix);
  ASSERT_EQ(installed.status, 0) << installed.out;
  scratch_folder home;
  std::string commands = replaced(block, prefix + "/", stage.path + prefix + "/");
  tool_run run = run_tool({"sh", "-e", "-c", commands}, operator_shell(home.path, stage.path + prefix + "/bin"));
  EXPECT_EQ(run.status, 0) << commands << "\n" << run.out;
  EXPECT_NE(run.out.find("fit with no problem; 0 problems"), std::string::npos) << run.out;
  expect_example_images(home / "ship/out");
}

// ---- The Debian package ----

// Makes the .deb in folder; its path, or empty.
std::string make_package(const std::string& folder) {
  tool_options options;
  options.merge_err = true;
  options.timeout_seconds = 300;
  tool_run run = run_tool({FLOPGEN_CPACK_COMMAND, "--config", build_dir + "/CPackConfig.cmake", "-G", "DEB", "-B",
                           folder},
                          options);
  // Not an ASSERT, which can only be used in a function returning void. The search goes on, and a
  // missing package is reported below with cpack's output.
  EXPECT_EQ(run.status, 0) << run.out;
  // The package's file name is left to cpack, so the folder is searched for the suffix.
  for (const std::string& name : folder_names(folder)) {
    // The length test comes first because size() - 4 would wrap around for a shorter name.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".deb") == 0) return folder + "/" + name;
  }
  ADD_FAILURE() << "no .deb made:\n" << run.out;
  // The failure is already recorded; the empty path lets the caller stop before it uses a package
  // that is not there.
  return "";
}

std::string control_field(const std::string& package, const std::string& field) {
  // Asked for a single field, dpkg-deb prints its value without the field's name. Only newlines at
  // the end are trimmed afterwards, so a Description keeps its separate lines.
  tool_run run = run_tool({"dpkg-deb", "-f", package, field});
  EXPECT_EQ(run.status, 0) << run.err;
  while (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
  return run.out;
}

void expect_sound_metadata(const std::string& package) {
  EXPECT_EQ(control_field(package, "Package"), "flopgen");
  EXPECT_EQ(control_field(package, "Version"), FLOPGEN_VERSION);
  tool_run architecture = run_tool({"dpkg", "--print-architecture"});
  EXPECT_EQ(control_field(package, "Architecture") + "\n", architecture.out);
  EXPECT_NE(control_field(package, "Maintainer"), "");
  EXPECT_EQ(control_field(package, "Section"), "utils");
  std::vector<std::string> description = lines_of(control_field(package, "Description"));
  ASSERT_GE(description.size(), 2u) << "a summary and a long description";
  // dpkg-shlibdeps names the C library, with a version; the C++ runtime
  // is linked in, but for the sanitizers' builds, which need it shared.
  std::string depends = control_field(package, "Depends");
  EXPECT_NE(depends.find("libc6 (>= "), std::string::npos) << depends;
#ifdef FLOPGEN_CXX_RUNTIME_LINKED_IN
  EXPECT_EQ(depends.find("libstdc++"), std::string::npos) << depends;
  EXPECT_EQ(depends.find("libgcc"), std::string::npos) << depends;
#else
  EXPECT_NE(depends.find("libstdc++6 (>= "), std::string::npos) << depends;
#endif
}

// Every member as dpkg-deb lists it: root-owned, below /usr, and exactly the install.
void expect_files_below_usr(const std::string& package) {
  tool_run listing = run_tool({"dpkg-deb", "-c", package});
  ASSERT_EQ(listing.status, 0) << listing.err;
  std::vector<std::string> files;
  for (const std::string& line : lines_of(listing.out)) {
    std::istringstream fields(line);
    std::string mode, owner, size, date, time, path;
    // The fields are split at white space, so for a link, listed as "path -> target", only the
    // path itself is kept.
    fields >> mode >> owner >> size >> date >> time >> path;
    EXPECT_EQ(owner, "root/root") << line;
    // The archive also lists its own root, "./", which is the one entry allowed outside ./usr/.
    EXPECT_TRUE(path == "./" || path.rfind("./usr/", 0) == 0) << line;
    // The mode starts with d for a directory. Dropping "./" turns "./usr/bin/label" into
    // "usr/bin/label", the form of the expected list.
    if (mode[0] != 'd') files.push_back(path.substr(2));
  }
  // The archive's order need not be name order, which the expected list has.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, with_prefix("usr/", expected_install()));
}

TEST(debian_package, CarriesBothProgramsBelowUsrAndWritesSoundImagesThroughALink) {
  scratch_folder work;
  std::string package = make_package(work / "package");
  ASSERT_FALSE(package.empty());
  expect_sound_metadata(package);
  expect_files_below_usr(package);

  std::string root = work / "root";
  // Unpacks the files only: nothing is installed on the machine and no package script runs.
  tool_run unpack = run_tool({"dpkg-deb", "-x", package, root});
  ASSERT_EQ(unpack.status, 0) << unpack.err;
  // An operator's folder: the packaged example layout and a link to the program.
  std::string ship = work / "ship";
  make_folders(ship);
  fs::copy(root + "/usr/share/doc/flopgen/examples/DISKS", ship + "/DISKS", fs::copy_options::recursive);
  // The layout lies beside this link, while neither the folder of the real program nor the working
  // directory below holds a DISKS folder.
  ASSERT_EQ(::symlink((root + "/usr/bin/flopgen").c_str(), (ship + "/flopgen").c_str()), 0);
  make_folders(work / "elsewhere");
  run_options options;
  options.arguments = {"a"};
  options.keys = "eyyy";
  options.working_directory = work / "elsewhere";
  // The %d gives each diskette its own image, DISK1.IMG and so on, which the loop below opens by
  // number. PATH starts with the unpacked package, so its label is found before any other.
  options.environment = {{"FLOPGEN_DRIVE_A", ship + "/DISK%d.IMG"}, {"PATH", root + "/usr/bin:/usr/bin:/bin"}};
  run_result r = run_program(ship + "/flopgen", options);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << "the packaged label did not answer:\n" << r.out;

  std::vector<std::string> disks = folder_names(ship + "/DISKS/ENG");
  // Fixes the number of rounds below; an empty folder would otherwise let the loop pass without
  // checking an image.
  ASSERT_EQ(disks.size(), 3u);
  for (std::size_t n = 1; n <= disks.size(); ++n) {
    std::string image = ship + "/DISK" + std::to_string(n) + ".IMG";
    SCOPED_TRACE(image);
    EXPECT_TRUE(expect_image_sound(image));
    tool_value<std::string> label = mlabel_of(image);
    EXPECT_EQ(label.value, "ZU_OR") << label.messages;
    std::vector<std::string> sources = folder_names(ship + "/DISKS/ENG/DISK" + std::to_string(n));
    tool_value<std::vector<mtools_file>> on_image = mtools_files(image);
    // mtools is asked only for the number of files; names and bytes are checked below against a
    // separate reading of the image.
    EXPECT_EQ(on_image.value.size(), sources.size()) << on_image.messages;
    volume_contents held = volume_files(image);
    EXPECT_TRUE(held.facts.volume) << held.facts.not_volume_why;
    for (const std::string& name : sources) {
      // The names in held are full paths from the root of the diskette, hence the leading
      // backslash.
      const volume_file* copied = held.find("\\" + name);
      EXPECT_NE(copied, nullptr) << name;
      // The check above does not stop the test on a missing file, so the null pointer is replaced
      // here by a text that shows up in the failure message.
      EXPECT_EQ(copied != nullptr ? copied->bytes : "<not on the diskette>",
                read_file(ship + "/DISKS/ENG/DISK" + std::to_string(n) + "/" + name)) << name;
    }
  }
  EXPECT_FALSE(fs::exists(ship + "/DISK4.IMG"));
}

// Debian's own judge of a package, where it is installed: no error and no
// warning; what it says at info level is left to the note.
TEST(debian_package, LintianFindsNoErrorAndNoWarning) {
  if (run_tool({"sh", "-c", "command -v lintian"}).status != 0) {
    GTEST_SKIP() << "lintian is not installed (Debian's lintian; tools/test-deps.sh installs it)";
  }
  scratch_folder work;
  std::string package = make_package(work / "package");
  ASSERT_FALSE(package.empty());
  tool_options options;
  options.timeout_seconds = 300;
  // With --fail-on none, lintian's findings do not affect its exit status, so a status other than
  // 0 means that the tool itself failed. The findings are judged from its output instead.
  tool_run lint = run_tool({"lintian", "--fail-on", "none", package}, options);
  ASSERT_EQ(lint.status, 0) << lint.err;
  std::vector<std::string> found;
  for (const std::string& line : lines_of(lint.out)) {
    if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) found.push_back(line);
  }
  // Comparing the lines with an empty list, not just their count with 0, makes a failure print
  // each finding.
  EXPECT_EQ(found, std::vector<std::string>{}) << lint.out;
}

}  // namespace

}  // namespace flopgen_test

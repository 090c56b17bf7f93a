/*
 * Runs external FAT tools and DOSBox as child processes and turns their printed text into structs
 * that tests can compare. Commands go through run_tool, which captures output in files under a
 * scratch folder and hands it back as strings. The readers (mdir, mattrib, mlabel, minfo, mcopy)
 * then parse those strings and return a value together with a status and messages, the value being
 * meaningful only when the status is 0. The fixture builders change an image and report the
 * outcome as a gtest assertion result. The parsers depend on exact column positions and wording,
 * so they are tied to the output format of the tools.
 */
#include "tests/fat_tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "tests/program_run.h"
#include "tests/run_with_deadline.h"

namespace flopgen_test {

namespace fs = std::filesystem;

namespace {

// A name containing a slash is returned unchecked; any other name gives the first executable match
// in the colon-separated list, or "" if there is none. Empty segments are skipped rather than
// taken as the current directory.
std::string find_program(const std::string& name, const std::string& search_path) {
  if (name.find('/') != std::string::npos) return name;
  std::size_t start = 0;
  // The test is <= so that a final segment is still handled; once end equals size(), start becomes
  // size() + 1 and the loop stops.
  while (start <= search_path.size()) {
    std::size_t end = search_path.find(':', start);
    if (end == std::string::npos) end = search_path.size();
    std::string folder = search_path.substr(start, end - start);
    if (!folder.empty()) {
      std::string candidate = folder + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return "";
}

int open_capture(const std::string& path) { return ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600); }

// Accepts both Unix and DOS line ends: "a\r\n\r\nb\n" gives "a", "" and "b". Blank lines inside
// the text are kept, but a final newline adds no empty line.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string trim_right(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

std::string trim(std::string text) {
  text = trim_right(text);
  std::size_t first = 0;
  while (first < text.size() && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
  return text.substr(first);
}

// Drops carriage returns wherever they stand, not just before a newline.
std::string without_carriage_returns(const std::string& text) {
  std::string plain;
  for (char c : text)
    if (c != '\r') plain += c;
  return plain;
}

// mtools wants "::/PATH"; callers may write DOS or Unix separators.
std::string dos_target(const std::string& path) {
  // Strips an existing "::" first so that it is not doubled: "::/A.TXT" and "\A.TXT" both become
  // "::/A.TXT". An empty path or one made only of slashes becomes the root, "::/".
  std::string p = path.rfind("::", 0) == 0 ? path.substr(2) : path;
  std::replace(p.begin(), p.end(), '\\', '/');
  std::size_t first = p.find_first_not_of('/');
  return "::/" + (first == std::string::npos ? std::string() : p.substr(first));
}

std::string two_digits(const std::string& hour) { return hour.size() == 1 ? "0" + hour : hour; }

// Letters out of "RHSA" in that order; false on any other letter.
bool canonical_attributes(const std::string& letters, std::string& canonical) {
  // Case and repeats in the input do not matter: "shs" yields "HS". An empty input is valid and
  // yields an empty result, meaning no attributes.
  canonical.clear();
  for (char c : letters)
    if (std::string("RHSArhsa").find(c) == std::string::npos) return false;
  for (char wanted : std::string("RHSA"))
    for (char c : letters)
      if (std::toupper(static_cast<unsigned char>(c)) == wanted) {
        canonical += wanted;
        // Stops at the first match so that a repeated letter is added once.
        break;
      }
  return true;
}

// Standard error wins when it holds anything; otherwise the tool's standard output serves as the
// explanation.
std::string messages_of(const tool_run& run) { return run.err.empty() ? run.out : run.err; }

::testing::AssertionResult judged(const std::vector<std::string>& argv, const tool_run& run) {
  if (run.status == 0) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  for (const std::string& argument : argv) failure << argument << ' ';
  failure << (run.timed_out ? "timed out" : "exited " + std::to_string(run.status)) << ":\n" << run.out << run.err;
  return failure;
}

::testing::AssertionResult run_judged(const std::vector<std::string>& argv) { return judged(argv, run_tool(argv)); }

const std::regex& mdir_line() {
  // After the 8.3 columns: size or <DIR>, date, time, then an optional long name.
  static const std::regex line(R"(^ +(<DIR>|[0-9]+) +([0-9]{4}-[0-9]{2}-[0-9]{2}) +([0-9]{1,2}):([0-9]{2}) ?(?: (.*))?$)");
  return line;
}

// Reads the fixed columns of a listing: 0-7 base name, 9-11 extension, and from 12 on the part
// that mdir_line matches. "README   TXT      1234 2024-01-02   9:05" gives README, TXT, size 1234
// and time 09:05. Headers, totals and blank lines do not fit the pattern and are dropped.
std::vector<mdir_entry> parse_mdir(const std::string& text) {
  std::vector<mdir_entry> entries;
  std::string folder = "/";
  const std::string heading = "Directory for ::";
  for (const std::string& line : split_lines(text)) {
    if (line.rfind(heading, 0) == 0) {
      // A heading applies to the entries after it until the next heading, which is how a recursive
      // listing assigns each entry to its folder.
      folder = line.substr(heading.size());
      if (folder.empty()) folder = "/";
      continue;
    }
    std::smatch match;
    if (line.size() < 13) continue;
    // The match results point into this string, so it has to be a named variable that lives until
    // the entry is filled.
    std::string rest = line.substr(12);
    if (!std::regex_match(rest, match, mdir_line())) continue;
    mdir_entry entry;
    entry.folder = folder;
    entry.base = trim_right(line.substr(0, 8));
    entry.extension = trim_right(line.substr(9, 3));
    entry.directory = match[1] == "<DIR>";
    entry.size = entry.directory ? 0 : std::stoll(match[1]);
    entry.date = match[2];
    entry.time = two_digits(match[3]) + ":" + match[4].str();
    entry.long_name = match[5].matched ? match[5].str() : "";
    entries.push_back(entry);
  }
  return entries;
}

// mattrib prints "  A  SHR     ::/PATH"; the letters stand before "::".
bool parse_mattrib_line(const std::string& line, std::string& letters, std::string& path) {
  // Spaces are squeezed out and the letters reordered, so "  A  SHR     ::/X" gives letters "RHSA"
  // and path "::/X". A line with other characters before "::" is rejected, while one with only
  // spaces there is an entry without attributes.
  std::size_t at = line.find("::");
  if (at == std::string::npos) return false;
  std::string column;
  for (char c : line.substr(0, at))
    if (c != ' ') column += c;
  if (!canonical_attributes(column, letters)) return false;
  path = line.substr(at);
  return true;
}

}  // namespace

// Runs one command to its end or its deadline and collects its output. Failures before the tool
// itself starts use shell-like statuses: 127 when the program is not found, 126 when execve fails,
// 125 when the working directory cannot be entered. An empty argv returns a default tool_run
// without starting anything.
tool_run run_tool(const std::vector<std::string>& argv, const tool_options& options) {
  tool_run result;
  if (argv.empty()) return result;
  scratch_folder capture;
  std::string home = capture / "home";
  make_folders(home);
  const char* inherited = std::getenv("PATH");
  // The sbin folders are added at the end because mkfs.fat and fsck.fat are often installed there
  // while an ordinary user's PATH lacks them; inherited folders still take precedence.
  std::string search_path = std::string(inherited != nullptr ? inherited : "/usr/bin:/bin") + ":/usr/sbin:/sbin";
  std::string program = find_program(argv[0], search_path);
  if (program.empty()) {
    result.status = 127;
    result.err = argv[0] + ": not found in " + search_path + "\n";
    return result;
  }
  // A fixed environment: nothing from the caller's shell or HOME reaches the tool.
  std::vector<std::string> environment = {"PATH=" + search_path, "HOME=" + home, "TZ=UTC",
                                          options.code_page_437 ? "LC_ALL=C.UTF-8" : "LC_ALL=C"};
  // mtools looks for .mtoolsrc under HOME, which is why the file goes into the private home folder
  // and must be written before the child starts.
  if (options.code_page_437) write_file(home + "/.mtoolsrc", "DEFAULT_CODEPAGE=437\n");
  for (const auto& [name, value] : options.environment) environment.push_back(name + "=" + value);
  // envp and argvp hold raw pointers into the strings of environment and arguments. Neither vector
  // may be changed after this point, or the pointers could dangle before execve reads them.
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // execve takes non-const char pointers, so the arguments are copied rather than cast.
  std::vector<std::string> arguments = argv;
  std::vector<char*> argvp;
  for (std::string& argument : arguments) argvp.push_back(argument.data());
  argvp.push_back(nullptr);
  // The child changes into this folder before execve, so a relative path in argv is resolved here
  // and not in the caller's directory. Pass image paths as absolute ones.
  std::string folder = options.working_directory.empty() ? capture.path : options.working_directory;

  // With /dev/null as input, a tool that asks a question reads end of file instead of waiting for
  // an answer.
  int in_fd = ::open("/dev/null", O_RDONLY);
  int out_fd = open_capture(capture / "out");
  // When merging, both streams share one open file and thus one write offset, so they append in
  // the order written. Opening the same path twice would make them overwrite each other.
  int err_fd = options.merge_err ? out_fd : open_capture(capture / "err");
  pid_t child = start_child([&] {
    ::dup2(in_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    // _exit ends the child without running the parent's exit handlers or flushing stdio buffers
    // copied by fork, which would print pending test output twice.
    if (::chdir(folder.c_str()) != 0) ::_exit(125);
    ::execve(program.c_str(), argvp.data(), envp.data());
    ::_exit(126);
  });
  ::close(in_fd);
  ::close(out_fd);
  // In merged mode err_fd is the same descriptor as out_fd and is already closed.
  if (err_fd != out_fd) ::close(err_fd);
  if (child < 0) {
    result.err = "fork failed\n";
    return result;
  }
  child_end end = wait_with_deadline(child, options.timeout_seconds);
  if (end.status < 0) {
    result.err = "waitpid failed\n";
    return result;
  }
  result.status = end.status;
  result.timed_out = end.timed_out;
  result.out = read_file(capture / "out");
  if (!options.merge_err) result.err = read_file(capture / "err");
  // The note joins the stream that holds the diagnostics, after whatever the tool had printed
  // before it was stopped.
  if (end.timed_out) (options.merge_err ? result.out : result.err) += deadline_note();
  return result;
}

// ---- fsck.fat ----

fsck_report fsck_findings(const std::string& image) {
  tool_options options;
  // Merging keeps all messages in one ordered list, which worse_than_lost_clusters needs because
  // it recognises some messages by the lines that follow them.
  options.merge_err = true;
  tool_run run = run_tool({"fsck.fat", "-n", image}, options);
  fsck_report report;
  report.status = run.status;
  report.output = run.out;
  std::vector<std::string> lines = split_lines(run.out);
  // For image /t/a.img, the line "/t/a.img: 3 files, 12/2847 clusters" gives files 3,
  // used_clusters 12 and total_clusters 2847.
  static const std::regex summary(R"(^(.*): ([0-9]+) files, ([0-9]+)/([0-9]+) clusters$)");
  // The summary is the last line naming the image; only that one is skipped.
  std::size_t summary_at = lines.size();
  // Testing before decrementing visits size() - 1 down to 0 without wrapping the unsigned index,
  // and does nothing for an empty list.
  for (std::size_t i = lines.size(); i-- > 0;) {
    std::smatch match;
    if (std::regex_match(lines[i], match, summary) && match[1] == image) {
      summary_at = i;
      report.has_summary = true;
      report.files = std::stol(match[2]);
      report.used_clusters = std::stol(match[3]);
      report.total_clusters = std::stol(match[4]);
      break;
    }
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == summary_at || trim(lines[i]).empty()) continue;
    // The version banner is ignored only as the very first line; the same text further down would
    // count as a finding.
    if (i == 0 && lines[i].rfind("fsck.fat ", 0) == 0) continue;
    report.findings.push_back(lines[i]);
  }
  return report;
}

// Returns the findings that are not tolerated, one per line, so an empty string means nothing
// worse than lost clusters was reported. Differing FAT copies are tolerated only when
// copies_may_differ is set.
std::string worse_than_lost_clusters(const fsck_report& report, bool copies_may_differ) {
  static const std::regex lost(R"(^Reclaimed [0-9]+ unused clusters? \([0-9]+ bytes\)\.$)");
  static const std::regex fragment(R"(^Long filename fragment ".*" found outside a LFN sequence\.$)");
  std::string worse;
  for (std::size_t i = 0; i < report.findings.size(); ++i) {
    const std::string& line = report.findings[i];
    if (std::regex_match(line, lost) || line == "Leaving filesystem unchanged.") continue;
    // A long name cut at its start, as a cut between its sectors leaves
    // it: fsck.fat leaves it be, and the file is seen under its short name.
    if (std::regex_match(line, fragment) && i + 2 < report.findings.size() &&
        report.findings[i + 1] == "  (Maybe the start bit is missing on the last fragment)" &&
        report.findings[i + 2] == "  Not auto-correcting this.") {
      // Skips the two explanatory lines; the loop's own increment moves past the message itself,
      // so three findings are consumed together.
      i += 2;
      continue;
    }
    // Both lines must appear in sequence. If the second is absent, the first is reported as worse.
    if (copies_may_differ && line == "FATs differ but appear to be intact." && i + 1 < report.findings.size() &&
        report.findings[i + 1] == "  Using first FAT.") {
      ++i;
      continue;
    }
    worse += line + "\n";
  }
  // fsck.fat exits with 1 when it finds recoverable errors, which is expected for lost clusters; a
  // higher status, or no summary line, means the check cannot be relied on.
  if (!report.has_summary || report.status > 1) worse += "fsck.fat could not check the image\n";
  return worse;
}

::testing::AssertionResult expect_image_sound(const std::string& image) {
  // Stricter than worse_than_lost_clusters: exit status 0, a summary line and no findings at all
  // are required together.
  fsck_report report = fsck_findings(image);
  if (report.status == 0 && report.has_summary && report.findings.empty())
    return ::testing::AssertionSuccess() << "fsck.fat finds " << image << " sound";
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << "fsck.fat -n " << image << " exited " << report.status;
  if (!report.has_summary) failure << " without its summary line";
  failure << "; findings:\n";
  for (const std::string& finding : report.findings) failure << "  " << finding << "\n";
  return failure;
}

// ---- mtools readers ----

std::string mdir_entry::name() const {
  // The long name wins; otherwise the short name is rebuilt, with a dot only if there is an
  // extension: README and TXT give "README.TXT".
  if (!long_name.empty()) return long_name;
  return extension.empty() ? base : base + "." + extension;
}

tool_value<std::vector<mdir_entry>> mdir_all(const std::string& image, const std::string& dos_dir) {
  // -a makes mdir include hidden entries. This lists a single directory; mdir_tree covers the
  // subdirectories too.
  tool_run run = run_tool({"mdir", "-a", "-i", image, dos_target(dos_dir)});
  tool_value<std::vector<mdir_entry>> result{run.status, {}, messages_of(run)};
  if (run.status == 0) result.value = parse_mdir(run.out);
  return result;
}

tool_value<std::vector<mdir_entry>> mdir_tree(const std::string& image) {
  tool_run run = run_tool({"mdir", "-a", "-/", "-i", image, "::/"});
  if (run.status != 0) {
    // mdir -/ fails on an empty root; a plain listing tells empty from broken.
    auto root = mdir_all(image, "/");
    if (root.ok() && root.value.empty()) return root;
    // The plain listing only decides whether the root is empty; the error returned is that of the
    // recursive run.
    return {run.status, {}, messages_of(run)};
  }
  return {0, parse_mdir(run.out), messages_of(run)};
}

tool_value<std::string> mattrib_of(const std::string& image, const std::string& dos_path) {
  tool_run run = run_tool({"mattrib", "-i", image, dos_target(dos_path)});
  tool_value<std::string> result{run.status, {}, messages_of(run)};
  if (run.status != 0) return result;
  int seen = 0;
  for (const std::string& line : split_lines(run.out)) {
    std::string letters, path;
    if (parse_mattrib_line(line, letters, path)) {
      result.value = letters;
      ++seen;
    }
  }
  // A path should match one entry. None, or several as from a wildcard, turns a successful run
  // into status -1 with the raw output as the message.
  if (seen != 1) {
    result.status = -1;
    result.messages = "mattrib printed " + std::to_string(seen) + " entries:\n" + run.out;
  }
  return result;
}

tool_value<std::map<std::string, std::string>> mattrib_all(const std::string& image) {
  tool_run run = run_tool({"mattrib", "-/", "-i", image, "::/"});
  tool_value<std::map<std::string, std::string>> result{run.status, {}, messages_of(run)};
  if (run.status != 0) return result;
  for (const std::string& line : split_lines(run.out)) {
    std::string letters, path;
    // Keys keep the mtools form, such as "::/SUB/A.TXT". The root's own line is left out because
    // it is not a directory entry.
    if (parse_mattrib_line(line, letters, path) && path != "::/") result.value[path] = letters;
  }
  return result;
}

tool_value<std::string> mtype_of(const std::string& image, const std::string& dos_path) {
  // The "-" target makes mcopy write the file's bytes to standard output.
  tool_run run = run_tool({"mcopy", "-n", "-i", image, dos_target(dos_path), "-"});
  // Messages come from standard error alone, since standard output is the file's content and
  // messages_of could return it as diagnostics.
  tool_value<std::string> result{run.status, {}, run.err};
  if (run.status == 0) result.value = run.out;
  return result;
}

tool_value<std::string> mlabel_of(const std::string& image) {
  tool_run run = run_tool({"mlabel", "-s", "-i", image, "::"});
  tool_value<std::string> result{run.status, {}, messages_of(run)};
  if (run.status != 0) return result;
  const std::string has = "Volume label is ";
  for (const std::string& line : split_lines(run.out)) {
    std::string text = trim(line);
    // A volume without a label is a success with an empty value, unlike output holding neither
    // known line, which ends in status -1.
    if (text == "Volume has no label") return result;
    if (text.rfind(has, 0) == 0) {
      result.value = text.substr(has.size());  // text is trimmed
      return result;
    }
  }
  result.status = -1;
  result.messages = "no label line from mlabel -s:\n" + run.out;
  return result;
}

tool_value<std::map<std::string, std::string>> minfo_of(const std::string& image) {
  tool_run run = run_tool({"minfo", "-i", image, "::"});
  tool_value<std::map<std::string, std::string>> result{run.status, {}, messages_of(run)};
  if (run.status != 0) return result;
  for (const std::string& line : split_lines(run.out)) {
    // Indented lines are the suggested mformat command, not facts.
    if (line.empty() || std::isspace(static_cast<unsigned char>(line[0]))) continue;
    // Whichever of ':' and '=' comes first splits the line, so a value may contain the other
    // character.
    std::size_t at = line.find_first_of(":=");
    if (at == std::string::npos) continue;
    std::string key = trim(line.substr(0, at));
    std::string value = line.substr(at + 1);
    // Only values after ':' are trimmed. After '=' the text is kept as printed, so blanks inside
    // quotes survive: x="AB  " gives "AB  " with both trailing spaces.
    if (line[at] == ':') value = trim(value);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // emplace does not overwrite, so for a repeated key the first value stays.
    result.value.emplace(key, value);
  }
  return result;
}

tool_value<std::vector<mtools_file>> mtools_files(const std::string& image) {
  scratch_folder out;
  // Copies the whole tree to the host: -s recurses, -m keeps modification times and -n suppresses
  // overwrite questions.
  tool_run run = run_tool({"mcopy", "-s", "-m", "-n", "-i", image, "::/*", out.path + "/"});
  if (run.status != 0) {
    // mcopy finds no "*" on an empty root.
    auto root = mdir_all(image, "/");
    if (root.ok() && root.value.empty()) return {0, {}, messages_of(run)};
    return {run.status, {}, messages_of(run)};
  }
  tool_value<std::vector<mtools_file>> result{0, {}, messages_of(run)};
  std::error_code error;
  // The error_code forms report a failed step without throwing; the loop then ends, and the check
  // after it turns the partial list into status -1.
  for (auto it = fs::recursive_directory_iterator(out.path, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    mtools_file file;
    file.path = fs::relative(it->path(), out.path, error).string();
    file.directory = S_ISDIR(st.st_mode);
    file.size = file.directory ? 0 : static_cast<long long>(st.st_size);
    // FAT stamps carry no time zone. run_tool sets TZ=UTC, so this is the stamp read as UTC,
    // whatever zone the test machine uses.
    file.mtime = static_cast<long long>(st.st_mtim.tv_sec);
    if (!file.directory) file.bytes = read_file(it->path().string());
    result.value.push_back(file);
  }
  if (error) {
    result.status = -1;
    result.messages = "walking mcopy's output: " + error.message();
  }
  // Directory iteration order is unspecified; sorting by path makes results comparable between
  // runs.
  std::sort(result.value.begin(), result.value.end(),
            [](const mtools_file& a, const mtools_file& b) { return a.path < b.path; });
  return result;
}

// ---- Fixture builders ----

::testing::AssertionResult make_formatted_image(const std::string& path, int kilobytes,
                                                const std::vector<std::string>& extra_arguments) {
  std::error_code ignored;
  fs::remove(path, ignored);  // mkfs.fat -C refuses an existing file
  std::vector<std::string> argv = {"mkfs.fat", "-C"};
  // Extra arguments go before the path because mkfs.fat expects the image name and then its size
  // in 1024-byte blocks, for example 1440 for a 1.44 MB floppy.
  argv.insert(argv.end(), extra_arguments.begin(), extra_arguments.end());
  argv.push_back(path);
  argv.push_back(std::to_string(kilobytes));
  return run_judged(argv);
}

::testing::AssertionResult mtools_set_attributes(const std::string& image, const std::string& dos_path,
                                                 const std::string& attributes) {
  std::string letters;
  if (!canonical_attributes(attributes, letters))
    return ::testing::AssertionFailure() << "attribute letters must come from RHSA, not \"" << attributes << "\"";
  std::vector<std::string> argv = {"mattrib", "-i", image};
  // Every one of the four attributes is set or cleared explicitly, so the result does not depend
  // on the earlier state: "RA" becomes +r -h -s +a.
  for (char letter : std::string("RHSA")) {
    std::string flag(1, static_cast<char>(std::tolower(static_cast<unsigned char>(letter))));
    argv.push_back((letters.find(letter) != std::string::npos ? "+" : "-") + flag);
  }
  argv.push_back(dos_target(dos_path));
  return run_judged(argv);
}

::testing::AssertionResult mtools_put(const std::string& image, const std::string& dos_path, const std::string& bytes,
                                      const std::string& attributes, long long mtime) {
  std::string letters;
  // Checked before anything is copied, so that wrong letters leave the image untouched.
  if (!canonical_attributes(attributes, letters))
    return ::testing::AssertionFailure() << "attribute letters must come from RHSA, not \"" << attributes << "\"";
  scratch_folder source;
  std::string host = source / "data";
  write_file(host, bytes);
  std::vector<std::string> argv = {"mcopy"};
  // A negative mtime means the caller does not care about the stamp. Otherwise the host file gets
  // that time first and -m makes mcopy carry it over; FAT stores modification times in two-second
  // steps, so an odd second is not kept exactly.
  if (mtime >= 0) {
    struct timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
    if (::utimensat(AT_FDCWD, host.c_str(), times, 0) != 0)
      return ::testing::AssertionFailure() << "cannot set the time of " << host;
    argv.push_back("-m");
  }
  argv.insert(argv.end(), {"-i", image, host, dos_target(dos_path)});
  ::testing::AssertionResult copied = run_judged(argv);
  if (!copied) return copied;
  // Runs even when no attributes are requested, because that is what clears any the copy left set,
  // such as archive.
  return mtools_set_attributes(image, dos_path, letters);
}

::testing::AssertionResult mtools_mkdir(const std::string& image, const std::string& dos_path) {
  return run_judged({"mmd", "-i", image, dos_target(dos_path)});
}

::testing::AssertionResult mtools_label(const std::string& image, const std::string& label) {
  // Without a label, mlabel would ask for one interactively, so removing it needs -c.
  if (label.empty()) return run_judged({"mlabel", "-c", "-i", image, "::"});
  return run_judged({"mlabel", "-i", image, "::" + label});
}

// ---- DOSBox ----

namespace {

// FIND.COM: prints "AA TTTT DDDD SSSSSSSS NAME" in hex for every entry that
// findfirst/findnext give for the pattern on its command line, with the
// attributes read-only|hidden|system|directory|archive. Source (GNU as,
// .code16, linked at 0x100):
//   mov $0x81,%si; 1: lodsb; cmp $0x20,%al; je 1b; lea -1(%si),%bp
//   2: lodsb; cmp $0x20,%al; ja 2b; movb $0,-1(%si)       # tail -> ASCIIZ
//   mov $0x1A,%ah; mov $dta,%dx; int $0x21
//   mov $0x4E,%ah; mov $0x37,%cx; mov %bp,%dx; int $0x21
//   entry: jc quit
//   mov dta+0x15,%al; call hex8; call space
//   mov dta+0x16,%ax; call hex16; call space
//   mov dta+0x18,%ax; call hex16; call space
//   mov dta+0x1C,%ax; call hex16; mov dta+0x1A,%ax; call hex16; call space
//   mov $dta+0x1E,%si; mov %si,%dx; xor %cx,%cx
//   3: lodsb; or %al,%al; jz 4f; inc %cx; jmp 3b
//   4: mov $0x40,%ah; mov $1,%bx; int $0x21                # name to stdout
//   mov $0x0D,%dl; call put; mov $0x0A,%dl; call put
//   mov $0x4F,%ah; int $0x21; jmp entry
//   quit: mov $0x4C00,%ax; int $0x21
//   space: mov $0x20,%dl
//   put: mov $2,%ah; int $0x21; ret
//   hex16: push %ax; mov %ah,%al; call hex8; pop %ax
//   hex8: push %ax; shr $4,%al; call nibble; pop %ax
//   nibble: and $0xF,%al; add $0x30,%al; cmp $0x39,%al; jbe 5f; add $7,%al
//   5: mov %al,%dl; jmp put
//   dta:
const unsigned char find_com[] = {
    0xbe, 0x81, 0x00, 0xac, 0x3c, 0x20, 0x74, 0xfb, 0x8d, 0x6c, 0xff, 0xac, 0x3c, 0x20, 0x77, 0xfb, 0xc6, 0x44,
    0xff, 0x00, 0xb4, 0x1a, 0xba, 0x9f, 0x01, 0xcd, 0x21, 0xb4, 0x4e, 0xb9, 0x37, 0x00, 0x89, 0xea, 0xcd, 0x21,
    0x72, 0x50, 0xa0, 0xb4, 0x01, 0xe8, 0x5d, 0x00, 0xe8, 0x4c, 0x00, 0xa1, 0xb5, 0x01, 0xe8, 0x4d, 0x00, 0xe8,
    0x43, 0x00, 0xa1, 0xb7, 0x01, 0xe8, 0x44, 0x00, 0xe8, 0x3a, 0x00, 0xa1, 0xbb, 0x01, 0xe8, 0x3b, 0x00, 0xa1,
    0xb9, 0x01, 0xe8, 0x35, 0x00, 0xe8, 0x2b, 0x00, 0xbe, 0xbd, 0x01, 0x89, 0xf2, 0x31, 0xc9, 0xac, 0x08, 0xc0,
    0x74, 0x03, 0x41, 0xeb, 0xf8, 0xb4, 0x40, 0xbb, 0x01, 0x00, 0xcd, 0x21, 0xb2, 0x0d, 0xe8, 0x12, 0x00, 0xb2,
    0x0a, 0xe8, 0x0d, 0x00, 0xb4, 0x4f, 0xcd, 0x21, 0xeb, 0xae, 0xb8, 0x00, 0x4c, 0xcd, 0x21, 0xb2, 0x20, 0xb4,
    0x02, 0xcd, 0x21, 0xc3, 0x50, 0x88, 0xe0, 0xe8, 0x01, 0x00, 0x58, 0x50, 0xc0, 0xe8, 0x04, 0xe8, 0x01, 0x00,
    0x58, 0x24, 0x0f, 0x04, 0x30, 0x3c, 0x39, 0x76, 0x02, 0x04, 0x07, 0x88, 0xc2, 0xeb, 0xde};

// DOSBox writes new files on a mounted host folder in upper case.
std::string read_dos_output(const std::string& folder, const std::string& name) {
  // name must be given in upper case, as only the names present are converted. An absent file
  // yields "", so a DOS command that wrote nothing and one that never ran look the same here.
  for (const std::string& present : folder_names(folder)) {
    std::string upper = present;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    if (upper == name) return without_carriage_returns(read_file(folder + "/" + present));
  }
  return "";
}

// Uses the same column layout as parse_mdir, but sizes have thousands separators: "1,474,560"
// becomes 1474560. Rows that do not fit the pattern are skipped.
std::vector<dosbox_dir_entry> parse_dosbox_dir(const std::string& text) {
  static const std::regex line(R"(^ +(<DIR>|[0-9,]+) +([0-9]{2})-([0-9]{2})-([0-9]{4}) +([0-9]{1,2}):([0-9]{2})$)");
  std::vector<dosbox_dir_entry> entries;
  for (const std::string& row : split_lines(text)) {
    if (row.size() < 13) continue;
    std::string rest = trim_right(row.substr(12));
    std::smatch match;
    if (!std::regex_match(rest, match, line)) continue;
    dosbox_dir_entry entry;
    entry.base = trim_right(row.substr(0, 8));
    entry.extension = trim_right(row.substr(9, 3));
    entry.directory = match[1] == "<DIR>";
    std::string digits;
    for (char c : match[1].str())
      if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
    entry.size = entry.directory || digits.empty() ? 0 : std::stoll(digits);
    entry.date = match[4].str() + "-" + match[3].str() + "-" + match[2].str();  // DIR prints DD-MM-YYYY
    entry.time = two_digits(match[5]) + ":" + match[6].str();
    entries.push_back(entry);
  }
  return entries;
}

// Parses the rows FIND.COM prints. "20 4D2A 1C65 0000000B A.TXT" gives attributes 32, size 11 and
// name "A.TXT"; time and date stay the packed 16-bit DOS values.
std::vector<dosbox_found> parse_found(const std::string& text) {
  std::vector<dosbox_found> found;
  for (const std::string& row : split_lines(text)) {
    unsigned attributes = 0, time = 0, date = 0;
    unsigned long long size = 0;
    int name_at = 0;
    // %n stores the offset where the name starts and is not counted in the return value, hence 4
    // and the separate test of name_at. Taking the rest of the row keeps names containing spaces
    // whole.
    if (std::sscanf(row.c_str(), "%2x %4x %4x %8llx %n", &attributes, &time, &date, &size, &name_at) != 4 ||
        name_at == 0)
      continue;
    std::string name = row.substr(static_cast<std::size_t>(name_at));
    // DOSBox 0.74 returns "NAME." for a name without extension.
    if (name.size() > 1 && name.back() == '.' && name != "..") name.pop_back();
    found.push_back({name, static_cast<int>(attributes),
                     static_cast<int>(time), static_cast<int>(date), static_cast<long long>(size)});
  }
  return found;
}

}  // namespace

dosbox_listing dosbox_dir(const std::string& image, const std::string& dos_dir, int timeout_seconds) {
  dosbox_listing listing;
  scratch_folder box;
  std::string drive_c = box / "c";
  std::string disk = box / "disk.img";
  make_folders(drive_c);
  std::error_code error;
  // DOSBox mounts a copy, so nothing it writes to the floppy can reach the caller's image.
  fs::copy_file(image, disk, fs::copy_options::overwrite_existing, error);
  if (error) {
    listing.log = "cannot copy " + image + ": " + error.message();
    return listing;
  }
  // The explicit length is needed because the program contains zero bytes, which would cut off a
  // string built from a plain char pointer.
  write_file(drive_c + "/FIND.COM", std::string(reinterpret_cast<const char*>(find_com), sizeof find_com));

  std::string folder = dos_dir;
  std::replace(folder.begin(), folder.end(), '/', '\\');
  // Makes the path absolute and guarantees it is not empty before back() is called. "SUB/X"
  // becomes "\SUB\X" with pattern "\SUB\X\*.*"; the root becomes "\" with "\*.*".
  if (folder.empty() || folder.front() != '\\') folder = "\\" + folder;
  std::string pattern = folder.back() == '\\' ? folder + "*.*" : folder + "\\*.*";

  // Sound, MIDI and joystick off so nothing waits for a device.
  std::string config =
      "[sdl]\nfullscreen=false\noutput=surface\n"
      "[dos]\nkeyboardlayout=none\n"
      "[mixer]\nnosound=true\n"
      "[midi]\nmpu401=none\nmididevice=none\n"
      "[sblaster]\nsbtype=none\n"
      "[gus]\ngus=false\n"
      "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
      "[joystick]\njoysticktype=none\n"
      "[autoexec]\n"
      "mount c \"" + drive_c + "\"\n"
      "imgmount a \"" + disk + "\" -t floppy > c:\\mount.txt\n"
      "dir A:" + folder + " > c:\\dir.txt\n"
      "c:\\find.com A:" + pattern + " > c:\\find.txt\n"
      "exit\n";
  std::string config_path = box / "dosbox.conf";
  write_file(config_path, config);

  tool_options options;
  // SDL's dummy drivers let DOSBox run without a display or sound device.
  options.environment = {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}};
  options.merge_err = true;
  options.timeout_seconds = timeout_seconds;
  options.working_directory = box.path;
  tool_run run = run_tool({"dosbox", "-conf", config_path, "-exit"}, options);
  listing.status = run.status;
  listing.timed_out = run.timed_out;
  listing.log = run.out;
  listing.mount_text = read_dos_output(drive_c, "MOUNT.TXT");
  // Mounting is judged by what imgmount printed, as DOSBox's exit status does not tell whether a
  // command inside it worked.
  listing.mounted = listing.mount_text.find("Drive A is mounted as") != std::string::npos;
  listing.text = read_dos_output(drive_c, "DIR.TXT");
  for (const std::string& row : split_lines(listing.text))
    if (row.find("Volume in drive") != std::string::npos) listing.volume_line = trim(row);
  listing.entries = parse_dosbox_dir(listing.text);
  // Fills a second view of the same directory from findfirst/findnext, which shows attributes and
  // raw stamps that DIR does not print.
  listing.found = parse_found(read_dos_output(drive_c, "FIND.TXT"));
  return listing;
}

}  // namespace flopgen_test

/*
 * Gives the tests scratch folders, small file helpers and a way to run a program as an operator
 * would, with its keys, output and limits under control. run_program puts the keys in a file,
 * opens files for the output and hands run_child to run_with_deadline. The child sets up its
 * streams, limits, folder and environment, then becomes the program. Once it has ended or run out
 * of time, the captured files are read back into the result.
 */
#include "tests/program_run.h"

#include "tests/run_with_deadline.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace flopgen_test {

namespace fs = std::filesystem;

scratch_folder::scratch_folder() {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/flopgen-test-XXXXXX";
  char* made = ::mkdtemp(pattern);
  path = made != nullptr ? made : "";
}

scratch_folder::~scratch_folder() {
  std::error_code ignored;
  // Read-only folders inside would stop the removal.
  for (auto it = fs::recursive_directory_iterator(path, ignored); it != fs::recursive_directory_iterator(); ++it) {
    // Each folder is opened up before the iterator steps into it. Links are left out because the
    // change would follow them to a target that may lie outside the scratch folder.
    if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path, ignored);
}

std::string pattern_bytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // The i / 511 term keeps the pattern from repeating every 256 bytes: with seed 5, byte 0 is 35
  // but byte 512 is 36, so misplaced sectors show.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7 + i / 511) & 0xFF);
  return bytes;
}

void write_file(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) lines.push_back(text.substr(at, end - at));
  // A last line without a break still counts, but a final break adds no empty line: "a\n\nb\n"
  // gives "a", "" and "b".
  if (at < text.size()) lines.push_back(text.substr(at));
  return lines;
}

// A file that cannot be opened reads as "", the same as an empty one.
std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

void make_folders(const std::string& path) { fs::create_directories(path); }

int permission_of(const std::string& path) {
  struct stat st;
  // lstat gives a link's own mode, not its target's; -1 means the path could not be examined.
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

void write_script(const std::string& path, const std::string& lines) {
  write_file(path, "#!/bin/sh\n" + lines + "\n");
  ::chmod(path.c_str(), 0755);
}

std::vector<std::string> folder_names(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(path, ignored)) names.push_back(entry.path().filename().string());
  // Folder order is up to the host, so sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

std::string install_program(const std::string& folder) {
  std::string program = folder + "/flopgen";
  fs::copy_file(FLOPGEN_BINARY, program, fs::copy_options::overwrite_existing);
  return program;
}

namespace {

// Never returns: it becomes the program or exits, with 125 when a limit or the folder fails and
// 126 when the program cannot be started.
void run_child(const std::string& program, const run_options& options, int keys_fd, int out_fd, int err_fd) {
  ::dup2(keys_fd, 0);
  ::dup2(out_fd, 1);
  ::dup2(err_fd, 2);
  // Must follow the dup2 calls, which would open streams 0 to 2 again.
  for (int fd : options.closed) ::close(fd);
  const std::pair<int, long long> limits[] = {{RLIMIT_FSIZE, options.file_size_limit},
                                              {RLIMIT_AS, options.memory_limit}};
  for (auto [resource, bytes] : limits) {
    rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    // A negative value sets no limit. The file size limit also holds for the captured output,
    // which goes to regular files.
    if (bytes >= 0 && ::setrlimit(resource, &limit) != 0) ::_exit(125);
  }
  std::string folder = options.working_directory.empty() ? fs::path(program).parent_path().string()
                                                         : options.working_directory;
  // Comes before execv, so a relative program such as "./flopgen" is found from the working
  // folder.
  if (::chdir(folder.c_str()) != 0) ::_exit(125);
  ::setenv("LC_ALL", options.locale.c_str(), 1);
  // Added to the inherited environment after LC_ALL, so a case can override the locale as well.
  for (const auto& [name, value] : options.environment) ::setenv(name.c_str(), value.c_str(), 1);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : options.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  ::_exit(126);
}

int open_capture(const std::string& path) { return ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600); }

}  // namespace

run_result run_program(const std::string& program, const run_options& options) {
  scratch_folder capture;
  write_file(capture / "keys", options.keys);
  int keys_fd = ::open((capture / "keys").c_str(), O_RDONLY);
  int out_fd = open_capture(capture / "out");
  // dup shares one file offset, so both streams append in the order written; a second open would
  // overwrite. No err file exists then, and result.err reads as empty.
  int err_fd = options.one_console ? ::dup(out_fd) : open_capture(capture / "err");
  child_end end = run_with_deadline([&] { run_child(program, options, keys_fd, out_fd, err_fd); },
                                    options.timeout_seconds);
  ::close(keys_fd);
  ::close(out_fd);
  ::close(err_fd);
  run_result result;
  result.status = end.status;
  result.timed_out = end.timed_out;
  result.out = read_file(capture / "out");
  result.err = read_file(capture / "err");
  if (end.timed_out) result.err += deadline_note();
  return result;
}

}  // namespace flopgen_test

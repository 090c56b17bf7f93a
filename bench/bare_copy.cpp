// The least work any tool making the benchmark's images must do: each
// 1.44 MB FAT12 diskette is built in memory (every source file read straight
// into its clusters, the FAT chains, both FAT copies and a root entry per
// file filled in) and written to its image file with one write; then LABEL
// runs on that image as a separate process, as it must for every disk.
// With --overlap, LABEL for one disk runs while the next disk's sources
// are read, which is as far as waiting for it can be hidden.
// With --sync, each image is synced once after its write: the durable floor.
// Usage: bare_copy [--overlap] [--sync] DISKS/ENG OUTDIR LABEL
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr size_t sector_bytes = 512;
constexpr size_t total_sectors = 2880;
constexpr size_t image_bytes = total_sectors * sector_bytes;
constexpr size_t fat_sectors = 9;
constexpr size_t fat_offset = sector_bytes;  // after the boot sector
constexpr size_t root_offset = fat_offset + 2 * fat_sectors * sector_bytes;
constexpr size_t root_entries = 224;
constexpr size_t data_offset = root_offset + root_entries * 32;  // sector 33
constexpr unsigned last_cluster = 2 + (image_bytes - data_offset) / sector_bytes - 1;

void put16(unsigned char* at, unsigned value) {
  at[0] = static_cast<unsigned char>(value);
  at[1] = static_cast<unsigned char>(value >> 8);
}

void put32(unsigned char* at, unsigned long value) {
  put16(at, value & 0xFFFF);
  put16(at + 2, (value >> 16) & 0xFFFF);
}

// The boot sector of a 1.44 MB diskette, so LABEL finds a volume it knows.
void make_boot_sector(unsigned char* image) {
  static const unsigned char start[] = {0xEB, 0x3C, 0x90, 'B', 'A', 'R', 'E', 'C', 'O', 'P', 'Y'};
  std::memcpy(image, start, sizeof start);
  put16(image + 11, sector_bytes);
  image[13] = 1;  // sectors per cluster
  put16(image + 14, 1);
  image[16] = 2;
  put16(image + 17, root_entries);
  put16(image + 19, total_sectors);
  image[21] = 0xF0;
  put16(image + 22, fat_sectors);
  put16(image + 24, 18);
  put16(image + 26, 2);
  image[38] = 0x29;
  put32(image + 39, 0x19870101);
  std::memcpy(image + 43, "NO NAME    FAT12   ", 19);
  image[510] = 0x55;
  image[511] = 0xAA;
}

void set_fat12(unsigned char* fat, unsigned cluster, unsigned value) {
  unsigned char* at = fat + cluster * 3 / 2;
  if (cluster % 2 == 0) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>((at[1] & 0xF0) | (value >> 8));
  } else {
    at[0] = static_cast<unsigned char>((at[0] & 0x0F) | (value << 4));
    at[1] = static_cast<unsigned char>(value >> 4);
  }
}

// Names in the payload are 8.3 upper case already.
void make_entry(unsigned char* entry, const std::string& name, const struct stat& info, unsigned first_cluster) {
  std::memset(entry, ' ', 11);
  size_t dot = name.find('.');
  std::string stem = name.substr(0, dot);
  std::memcpy(entry, stem.data(), std::min<size_t>(stem.size(), 8));
  if (dot != std::string::npos) {
    std::string ext = name.substr(dot + 1);
    std::memcpy(entry + 8, ext.data(), std::min<size_t>(ext.size(), 3));
  }
  entry[11] = 0x20;  // archive
  struct tm local {};
  localtime_r(&info.st_mtime, &local);
  put16(entry + 22, (local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  put16(entry + 24, ((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  put16(entry + 26, first_cluster);
  put32(entry + 28, static_cast<unsigned long>(info.st_size));
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return names;
  while (dirent* entry = readdir(listing)) {
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  }
  closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

// Reads one file into its clusters from *next_cluster on and chains them.
bool add_file(const std::string& folder, const std::string& name, unsigned char* image, unsigned* next_cluster,
              unsigned char* entry) {
  int source = open((folder + "/" + name).c_str(), O_RDONLY);
  if (source < 0) return false;
  struct stat info {};
  bool fine = fstat(source, &info) == 0;
  size_t size = fine ? static_cast<size_t>(info.st_size) : 0;
  unsigned first = *next_cluster;
  size_t clusters = (size + sector_bytes - 1) / sector_bytes;
  if (first + clusters - 1 > last_cluster) fine = false;
  unsigned char* at = image + data_offset + (first - 2) * sector_bytes;
  for (size_t done = 0; fine && done < size;) {
    ssize_t got = read(source, at + done, size - done);
    if (got <= 0) fine = false;
    else done += static_cast<size_t>(got);
  }
  close(source);
  if (!fine) return false;
  for (size_t i = 0; i < clusters; ++i) {
    set_fat12(image + fat_offset, first + i, i + 1 == clusters ? 0xFFF : first + i + 1);
  }
  make_entry(entry, name, info, clusters ? first : 0);
  *next_cluster += clusters;
  return true;
}

bool build_image(const std::string& folder, unsigned char* image) {
  std::memset(image, 0, image_bytes);
  make_boot_sector(image);
  unsigned char* fat = image + fat_offset;
  fat[0] = 0xF0;
  fat[1] = 0xFF;
  fat[2] = 0xFF;
  unsigned next_cluster = 2;
  size_t slot = 0;
  for (const std::string& name : names_in(folder)) {
    if (slot == root_entries) return false;
    if (!add_file(folder, name, image, &next_cluster, image + root_offset + 32 * slot++)) {
      std::perror(name.c_str());
      return false;
    }
  }
  std::memcpy(fat + fat_sectors * sector_bytes, fat, fat_sectors * sector_bytes);
  return true;
}

// With synced, the image is on the host's disk before it counts as made,
// as flopgen's is before it says a diskette is done.
bool write_image(const std::string& path, const unsigned char* image, bool synced) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return false;
  ssize_t put = write(fd, image, image_bytes);
  bool stored = !synced || fdatasync(fd) == 0;
  return close(fd) == 0 && put == static_cast<ssize_t>(image_bytes) && stored;
}

// posix_spawn, not fork: the least a separate process can cost.
pid_t start_label(const char* label, const std::string& image_path) {
  std::string drive = "FLOPGEN_DRIVE_A=" + image_path;
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "FLOPGEN_DRIVE_A=", 16) != 0) env.push_back(*e);
  }
  env.push_back(drive.data());
  env.push_back(nullptr);
  char name[] = "label";
  char target[] = "A:ZU_OR";
  char* argv[] = {name, target, nullptr};
  pid_t child = 0;
  int rc = posix_spawn(&child, label, nullptr, nullptr, argv, env.data());
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return child;
}

bool label_done(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  std::fprintf(stderr, "bare_copy: label failed (status %d)\n", status);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  bool overlap = false, synced = false;
  int first = 1;
  for (; first < argc && argv[first][0] == '-'; ++first) {
    if (std::strcmp(argv[first], "--overlap") == 0) {
      overlap = true;
    } else if (std::strcmp(argv[first], "--sync") == 0) {
      synced = true;
    } else {
      break;
    }
  }
  if (argc != first + 3) {
    std::fprintf(stderr, "usage: bare_copy [--overlap] [--sync] DISKS/ENG OUTDIR LABEL\n");
    return 2;
  }
  std::string sources = argv[first];
  std::string out = argv[first + 1];
  const char* label = argv[first + 2];
  std::vector<unsigned char> image(image_bytes);
  pid_t pending = 0;
  for (int disk = 1;; ++disk) {
    std::string folder = sources + "/DISK" + std::to_string(disk);
    if (access(folder.c_str(), F_OK) != 0) break;
    if (!build_image(folder, image.data())) return 1;
    if (pending > 0 && !label_done(pending)) return 1;
    pending = 0;
    std::string image_path = out + "/DISK" + std::to_string(disk) + ".IMG";
    if (!write_image(image_path, image.data(), synced)) {
      std::perror(image_path.c_str());
      return 1;
    }
    pending = start_label(label, image_path);
    if (pending < 0) {
      std::perror(label);
      return 1;
    }
    if (!overlap && !label_done(pending)) return 1;
    if (!overlap) pending = 0;
  }
  if (pending > 0 && !label_done(pending)) return 1;
  return 0;
}

// The least work any tool making the benchmark's images must do: read every
// source file and write its bytes into a sparse 1.44 MB image file, in the
// same 16384-byte blocks and at the same offsets a FAT12 diskette would
// hold them, plus the three small writes per file that its two FAT copies
// and its directory entry need. The images it leaves are not valid FAT
// volumes; only its time counts.
// Usage: bare_copy DISKS/ENG OUTDIR
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr off_t image_bytes = 1474560;
constexpr off_t data_start = 33 * 512;  // boot, two FATs of 9 sectors, 14 root sectors
constexpr off_t fat_copy_offsets[] = {512, 10 * 512};
constexpr off_t root_offset = 19 * 512;
constexpr size_t block_bytes = 16384;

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

bool put(int fd, const char* bytes, size_t count, off_t at) {
  return pwrite(fd, bytes, count, at) == static_cast<ssize_t>(count);
}

// Copies one file to the image at *at and advances *at to the next cluster.
bool copy_one(const std::string& path, int image, off_t* at, std::vector<char>* block, unsigned file_index) {
  int source = open(path.c_str(), O_RDONLY);
  if (source < 0) return false;
  ssize_t got = 0;
  while ((got = read(source, block->data(), block_bytes)) > 0) {
    if (!put(image, block->data(), static_cast<size_t>(got), *at)) break;
    *at += got;
  }
  close(source);
  if (got != 0) return false;
  *at = (*at + 511) / 512 * 512;
  char table_bytes[6] = {};
  for (off_t copy : fat_copy_offsets) {
    if (!put(image, table_bytes, sizeof table_bytes, copy + 3 + file_index)) return false;
  }
  char entry[32] = {};
  return put(image, entry, sizeof entry, root_offset + 32 * (file_index % 224));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bare_copy DISKS/ENG OUTDIR\n");
    return 2;
  }
  std::vector<char> block(block_bytes);
  for (int disk = 1;; ++disk) {
    std::string folder = std::string(argv[1]) + "/DISK" + std::to_string(disk);
    if (access(folder.c_str(), F_OK) != 0) return 0;
    std::string image_path = std::string(argv[2]) + "/DISK" + std::to_string(disk) + ".IMG";
    int image = open(image_path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    if (image < 0 || ftruncate(image, image_bytes) != 0) {
      std::perror(image_path.c_str());
      return 1;
    }
    off_t at = data_start;
    unsigned file_index = 0;
    for (const std::string& name : names_in(folder)) {
      if (!copy_one(folder + "/" + name, image, &at, &block, file_index++)) {
        std::perror(name.c_str());
        return 1;
      }
    }
    close(image);
  }
}

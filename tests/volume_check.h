// Judges a FAT12/FAT16 volume from the image's bytes alone, without the
// driver under test: every live entry's chain is followed and held against
// its size, the FAT copies and the others' chains. Lost clusters (allocated,
// named by no entry) are counted apart: they are the only damage a failed or
// cut-off write may leave. Used by the tests and by the fuzz target, so it
// needs nothing but the standard library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace flopgen_test {

// One live file or directory entry ("." and ".." aside).
struct entry_fact {
  std::string path;           // "\DIR\NAME.EXT", long names where a sound run gives one
  std::string short_path;     // path, its last name the short one
  bool directory = false;
  unsigned first_cluster = 0;
  unsigned long long size = 0;
  std::vector<unsigned> clusters;  // the chain as far as it leads to valid clusters
  unsigned long long slot_at = 0;  // the image offset of its short entry
  std::string trouble;        // why the entry does not fit its chain; "" when it does
  bool shared = false;        // a cluster of its chain is in another chain too
};

struct volume_facts {
  bool volume = false;          // a FAT12/FAT16 geometry could be read
  std::string not_volume_why;   // when volume is false
  int fat_bits = 0;
  unsigned cluster_count = 0;   // valid clusters are 2 .. cluster_count + 1
  unsigned cluster_bytes = 0;
  std::vector<unsigned> fat;    // the first copy's entries, 0 .. cluster_count + 1
  std::vector<entry_fact> entries;
  std::vector<unsigned char> chains_naming;  // per cluster: how many chains name it (at most 255)
  bool fats_agree = true;       // every copy holds the first one's entries
  bool marks_right = true;      // entry 0 is the media mark, entry 1 an end mark
  std::vector<std::string> damage;  // everything worse than lost clusters
  long lost_clusters = 0;
  bool sound() const { return volume && damage.empty() && lost_clusters == 0; }
};

volume_facts check_volume(const std::uint8_t* image, std::size_t size);
// volume false with the reason when the file cannot be read.
volume_facts check_volume_file(const std::string& path);

// The bytes of a file entry as its chain holds them (size cut to the chain).
std::string entry_bytes(const std::uint8_t* image, std::size_t size, const volume_facts& facts, const entry_fact& entry);

// A file or directory as the volume holds it, for reading a whole diskette
// at once instead of asking a tool for each file.
struct volume_file {
  std::string path;         // as entry_fact names it
  bool directory = false;
  std::string bytes;        // a file's, as entry_bytes gives them
  unsigned attributes = 0;  // the entry's attribute byte
  long long mtime = 0;      // the entry's date and time read as UTC, seconds since 1970
};

struct volume_contents {
  volume_facts facts;              // facts.volume false: nothing was read
  std::vector<volume_file> files;  // one per entry of facts.entries, in their order
  // nullptr when no entry has that path.
  const volume_file* find(const std::string& path) const;
};

volume_contents volume_files(const std::string& path);

// On an image that was damaged before a run: the damage the run is
// answerable for. A cluster it allocated (free before) may be in one chain
// only, and an entry it made or changed must fit its chain, unless that
// entry was already broken before. An entry is known by its path or by the
// slot it lies in: a run that cuts a cross-link may list a directory under
// another path without touching its bytes.
std::vector<std::string> damage_by_run(const volume_facts& before, const volume_facts& after);

// One line per finding, for messages.
std::string describe(const volume_facts& facts);

}  // namespace flopgen_test

/*
 * Reads a FAT12 or FAT16 image from raw bytes and records what is inconsistent in it. check_volume
 * works in a fixed order: the boot sector is validated, the first FAT is loaded and compared with
 * the other copies, the directory tree is walked from the root, and the damage is summed up last.
 * Later stages index the image and the FAT by the bounds that read_geometry established. The walk
 * keeps its state in one walker and writes its findings to volume_facts. On top of that, the rest
 * reads images from files, extracts entry contents with attributes and times, and compares two
 * checks to find what got worse between them.
 */
#include "tests/volume_check.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

namespace flopgen_test {

namespace {

constexpr unsigned entry_bytes_each = 32;
constexpr unsigned attribute_label = 0x08;
constexpr unsigned attribute_directory = 0x10;
constexpr unsigned attribute_long_name = 0x0F;
// Deeper than any path DOS could name; a deeper tree loops or is garbage.
constexpr int deepest_directory = 64;

// Filled by read_geometry; the two offsets are set only after every check has passed, so they mean
// nothing when it returned a reason.
struct geometry {
  unsigned sector_bytes = 0;
  unsigned cluster_sectors = 0;
  unsigned reserved_sectors = 0;
  unsigned fat_copies = 0;
  unsigned root_entries = 0;
  unsigned fat_sectors = 0;
  unsigned long long total_sectors = 0;
  unsigned media = 0;
  unsigned long long root_at = 0;  // byte offsets
  // Where cluster 2 begins, since data clusters are numbered from 2; hence the c - 2 wherever a
  // cluster is located.
  unsigned long long data_at = 0;
};

// Little-endian and assembled from single bytes, so fields at odd offsets can be read: 0x34 0x12
// gives 0x1234.
unsigned get16(const std::uint8_t* at) { return at[0] | unsigned{at[1]} << 8; }
unsigned long long get32(const std::uint8_t* at) {
  return static_cast<unsigned long long>(get16(at)) | static_cast<unsigned long long>(get16(at + 2)) << 16;
}

bool power_of_two(unsigned value) { return value != 0 && (value & (value - 1)) == 0; }

std::string number(unsigned long long value) { return std::to_string(value); }

// "" when the geometry is usable, else why not.
std::string read_geometry(const std::uint8_t* image, std::size_t size, geometry* g, volume_facts* facts) {
  if (size < 512) return "shorter than a boot sector";
  g->sector_bytes = get16(image + 0x0B);
  g->cluster_sectors = image[0x0D];
  g->reserved_sectors = get16(image + 0x0E);
  g->fat_copies = image[0x10];
  g->root_entries = get16(image + 0x11);
  g->total_sectors = get16(image + 0x13);
  // The 16-bit count is zero when the volume keeps its sector count in the 32-bit field instead.
  if (g->total_sectors == 0) g->total_sectors = get32(image + 0x20);
  g->media = image[0x15];
  g->fat_sectors = get16(image + 0x16);
  // Zero is no power of two here, so this and the next check also keep the divisions below from
  // dividing by zero.
  if (!power_of_two(g->sector_bytes) || g->sector_bytes < 128 || g->sector_bytes > 32768) return "bad sector size";
  if (!power_of_two(g->cluster_sectors)) return "bad cluster size";
  if (g->reserved_sectors == 0 || g->fat_copies == 0 || g->fat_sectors == 0) return "no reserved sector or no FAT";
  // Rounded up to whole sectors. With 512-byte sectors, 224 root entries take 14; after 1 reserved
  // sector and 2 FATs of 9 sectors the data starts at sector 33, and 2880 sectors in all leave
  // 2847 clusters of one sector.
  unsigned long long root_sectors = (g->root_entries * 32ull + g->sector_bytes - 1) / g->sector_bytes;
  unsigned long long data_sector = g->reserved_sectors + 1ull * g->fat_copies * g->fat_sectors + root_sectors;
  if (g->total_sectors <= data_sector) return "no data area";
  unsigned long long count = (g->total_sectors - data_sector) / g->cluster_sectors;
  if (count == 0 || count >= 65525) return "cluster count " + number(count) + " is no FAT12/FAT16";
  // From here on, every cluster numbered 2 to count + 1 lies wholly inside the image.
  if (g->total_sectors * g->sector_bytes > size) return "the volume is longer than the image";
  facts->cluster_count = static_cast<unsigned>(count);
  // The cluster count alone decides the entry width; no type text in the boot sector is consulted.
  facts->fat_bits = count < 4085 ? 12 : 16;
  facts->cluster_bytes = g->sector_bytes * g->cluster_sectors;
  // Bytes for count + 2 entries, as entries 0 and 1 belong to no cluster. At 12 bits, 2847
  // clusters need 4274 bytes, which fit in 9 sectors of 512. This check is what keeps fat_entry
  // inside the FAT.
  unsigned long long fat_need = facts->fat_bits == 12 ? ((count + 2) * 3 + 1) / 2 : (count + 2) * 2;
  if (fat_need > 1ull * g->fat_sectors * g->sector_bytes) return "the FAT is too small for its clusters";
  g->root_at = (g->reserved_sectors + 1ull * g->fat_copies * g->fat_sectors) * g->sector_bytes;
  g->data_at = data_sector * g->sector_bytes;
  return "";
}

// Two 12-bit entries share three bytes. Cluster 2 starts at byte 3 and takes the low 12 bits of
// the word there; cluster 3 starts at byte 4 and takes the high 12.
unsigned fat_entry(const std::uint8_t* fat, int bits, unsigned cluster) {
  if (bits == 16) return get16(fat + cluster * 2);
  unsigned word = get16(fat + cluster * 3 / 2);
  return (cluster & 1) != 0 ? word >> 4 : word & 0xFFF;
}

// Keeps the first copy as the FAT that all later steps follow; other copies are only compared with
// it.
void read_fats(const std::uint8_t* image, const geometry& g, volume_facts* facts) {
  unsigned entries = facts->cluster_count + 2;
  unsigned long long copy_bytes = 1ull * g.fat_sectors * g.sector_bytes;
  const std::uint8_t* first = image + 1ull * g.reserved_sectors * g.sector_bytes;
  facts->fat.resize(entries);
  for (unsigned c = 0; c < entries; ++c) facts->fat[c] = fat_entry(first, facts->fat_bits, c);
  for (unsigned copy = 1; copy < g.fat_copies; ++copy) {
    const std::uint8_t* other = first + copy * copy_bytes;
    // fats_agree in the condition stops all comparing at the first difference, so differing copies
    // add one damage line, not thousands.
    for (unsigned c = 0; c < entries && facts->fats_agree; ++c) {
      if (fat_entry(other, facts->fat_bits, c) != facts->fat[c]) {
        facts->fats_agree = false;
        facts->damage.push_back("FAT copy " + number(copy + 1) + " differs from the first at entry " + number(c));
      }
    }
  }
  // Entry 0 holds the media byte with the bits above it set: media 0xF0 gives 0xFF0 at 12 bits and
  // 0xFFF0 at 16.
  unsigned top = facts->fat_bits == 12 ? 0xF00 : 0xFF00;
  unsigned end_mark = facts->fat_bits == 12 ? 0xFF8 : 0xFFF8;
  if (facts->fat[0] != (top | g.media)) {
    facts->marks_right = false;
    facts->damage.push_back("FAT entry 0 does not match the media byte");
  }
  if (facts->fat[1] < end_mark) {
    facts->marks_right = false;
    facts->damage.push_back("FAT entry 1 is no end mark");
  }
}

enum cluster_value { value_free, value_next, value_end, value_bad, value_reserved, value_out_of_range };

// Cluster numbers are tested before the reserved values because the two can overlap: a FAT12
// volume of 4084 clusters has a cluster 0xFF5, which must count as a link. A value of 1 matches no
// case and is out of range.
cluster_value classify(const volume_facts& facts, unsigned value) {
  unsigned top = facts.fat_bits == 12 ? 0xFF0 : 0xFFF0;
  if (value == 0) return value_free;
  if (value >= 2 && value <= facts.cluster_count + 1) return value_next;
  if (value >= top + 8) return value_end;
  if (value == top + 7) return value_bad;
  if (value >= top) return value_reserved;
  return value_out_of_range;
}

bool valid_cluster(const volume_facts& facts, unsigned cluster) {
  return cluster >= 2 && cluster <= facts.cluster_count + 1;
}

// State of one walk over the whole tree, passed by reference through the recursion. The
// per-cluster vectors are indexed by cluster number and must be sized before the first entry is
// followed.
struct walker {
  const std::uint8_t* image;
  geometry g;
  volume_facts* facts;
  std::vector<unsigned> walk_mark;    // per cluster: the number of the last chain walk through it
  std::vector<int> first_owner;       // per cluster: the first entry whose chain names it
  std::vector<bool> directory_walked; // per cluster: a directory starting there was listed
  std::map<std::pair<int, int>, unsigned> crossings;  // entry pair -> first shared cluster
  unsigned long long listing_budget;  // directory bytes still to be read: merged chains repeat
};

// Entries are known by their index, -1 for none.
entry_fact& entry_at(const walker& w, int index) { return w.facts->entries[static_cast<std::size_t>(index)]; }

// Follows the entry's chain, recording what the chain names.
void follow_chain(walker& w, int index) {
  entry_fact& e = entry_at(w, index);
  const volume_facts& facts = *w.facts;
  // No cluster at all is right for an empty file only, so that case returns without trouble.
  if (e.first_cluster == 0) {
    if (e.directory) e.trouble = "a directory without a cluster";
    else if (e.size != 0) e.trouble = "size " + number(e.size) + " without a cluster";
    return;
  }
  if (!valid_cluster(facts, e.first_cluster)) {
    e.trouble = "first cluster " + number(e.first_cluster) + " is out of range";
    return;
  }
  // Each walk has its own number, so the marks need no clearing between entries. The 1 added keeps
  // index 0 apart from the initial mark 0.
  unsigned walk = static_cast<unsigned>(index) + 1;
  for (unsigned c = e.first_cluster;;) {
    w.walk_mark[c] = walk;
    // Only clusters in the valid range get here, and each at most once per entry, so code that
    // reads them back needs no further check. A broken chain keeps the part before the break.
    e.clusters.push_back(c);
    unsigned value = facts.fat[c];
    cluster_value kind = classify(facts, value);
    if (kind == value_end) break;
    // Meeting this walk's own mark is a loop; a mark from another entry's walk is not, and
    // claim_clusters reports that as sharing.
    if (kind == value_next && w.walk_mark[value] == walk) {
      e.trouble = "the chain loops back to cluster " + number(value);
      break;
    }
    if (kind == value_next) {
      c = value;
      continue;
    }
    const char* what = kind == value_free ? "free" : kind == value_bad ? "bad" : kind == value_reserved ? "reserved" : "out-of-range";
    e.trouble = (c == e.first_cluster && kind == value_free ? std::string("first cluster ") + number(c) + " is free"
                                                            : std::string("the chain reaches a ") + what + " value at cluster " + number(c));
    break;
  }
  // Sizes are compared only when the chain ended properly, so one fault is not reported twice;
  // directories are stored with size 0 and have none to compare. In 512-byte clusters, 1025 bytes
  // need 3, and an empty file that still has a chain is trouble.
  if (e.trouble.empty() && !e.directory) {
    unsigned long long needed = (e.size + facts.cluster_bytes - 1) / facts.cluster_bytes;
    if (needed != e.clusters.size()) {
      e.trouble = "size " + number(e.size) + " needs " + number(needed) + " clusters, the chain has " + number(e.clusters.size());
    }
  }
}

// Needs the clusters that follow_chain gathered. The first entry to name a cluster stays its
// owner, and every later one is paired with that owner: if entries 1, 4 and 6 meet, the pairs are
// 1-4 and 1-6.
void claim_clusters(walker& w, int index) {
  entry_fact& e = entry_at(w, index);
  for (unsigned c : e.clusters) {
    unsigned char& count = w.facts->chains_naming[c];
    // Stops at 255 so the byte cannot wrap to 0, which would make a used cluster look lost.
    if (count < 255) ++count;
    int owner = w.first_owner[c];
    if (owner < 0) {
      w.first_owner[c] = index;
      continue;
    }
    e.shared = true;
    entry_at(w, owner).shared = true;
    // emplace leaves an existing pair alone, so two chains that merge give one damage line naming
    // the first shared cluster, however many follow.
    w.crossings.emplace(std::make_pair(owner, index), c);
  }
}

// Encodes each 16-bit unit by itself in one to three bytes; 0xE9 becomes C3 A9.
std::string utf8_of(const std::vector<unsigned>& units) {
  std::string text;
  for (unsigned u : units) {
    if (u < 0x80) {
      text += static_cast<char>(u);
    } else if (u < 0x800) {
      text += static_cast<char>(0xC0 | u >> 6);
      text += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      text += static_cast<char>(0xE0 | u >> 12);
      text += static_cast<char>(0x80 | (u >> 6 & 0x3F));
      text += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return text;
}

// Rotates the 8-bit sum right by one before adding each of the 11 raw name bytes. Long-name pieces
// carry this value, which ties them to their short entry.
unsigned char short_checksum(const std::uint8_t* slot) {
  unsigned char sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<unsigned char>(((sum & 1) << 7) + (sum >> 1) + slot[i]);
  return sum;
}

// Builds the name from the space-padded 8 and 3 byte fields, so "README  TXT" gives README.TXT.
// Two bits of byte 12 say whether the base and the extension are shown in lower case.
std::string short_name(const std::uint8_t* slot) {
  auto part = [&](int from, int length, bool lower) {
    std::string text;
    for (int i = from; i < from + length; ++i) {
      // A first byte of 0xE5 marks a deleted entry, so a name that really begins with it is stored
      // with 0x05.
      unsigned char c = i == 0 && slot[0] == 0x05 ? 0xE5 : slot[i];
      text += lower && c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c);
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  };
  std::string base = part(0, 8, (slot[12] & 0x08) != 0);
  std::string extension = part(8, 3, (slot[12] & 0x10) != 0);
  return extension.empty() ? base : base + "." + extension;
}

// A run of long-name pieces being gathered before its short entry.
struct long_name_run {
  std::vector<unsigned> units;
  int next_order = 0;   // the order the next piece must have; 0: none expected
  bool whole = false;   // the piece of order 1 came
  unsigned char checksum = 0;
};

// Pieces lie on disk last first, the first one met having bit 0x40 and the highest order. A name
// of 20 characters comes as 0x42 and then 0x01, filling units 13 to 25 before 0 to 12.
void take_piece(long_name_run& run, const std::uint8_t* slot) {
  int order = slot[0] & 0x3F;
  if ((slot[0] & 0x40) != 0) {
    run = long_name_run{};
    if (order < 1 || order > 20) return;
    run.units.assign(static_cast<std::size_t>(order) * 13, 0xFFFF);
    run.next_order = order;
    run.checksum = slot[13];
  }
  // A gap, a repeat, a piece after order 1 or a foreign checksum drops the whole run, and the
  // entry then falls back to its short name.
  if (run.next_order == 0 || order != run.next_order || slot[13] != run.checksum) {
    run = long_name_run{};
    return;
  }
  static const int unit_at[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  for (std::size_t i = 0; i < 13; ++i) run.units[static_cast<std::size_t>(order - 1) * 13 + i] = get16(slot + unit_at[i]);
  run.next_order = order - 1;
  run.whole = order == 1;
}

// Uses the long name only if all its pieces came and their checksum fits this short entry. The run
// is cleared either way, so its pieces cannot pass to the next entry.
std::string name_of(long_name_run& run, const std::uint8_t* slot) {
  std::string name = short_name(slot);
  if (run.whole && run.checksum == short_checksum(slot)) {
    std::vector<unsigned> units;
    for (unsigned u : run.units) {
      // A zero ends the name and 0xFFFF fills the rest of the last piece; a name that fills its
      // pieces exactly has neither.
      if (u == 0 || u == 0xFFFF) break;
      units.push_back(u);
    }
    if (!units.empty()) name = utf8_of(units);
  }
  run = long_name_run{};
  return name;
}

// Where the directory's byte at lies in the image: the root is one piece,
// a subdirectory its chain's clusters.
struct directory_place {
  unsigned long long root_at;
  const std::vector<unsigned>* clusters;  // nullptr for the root
};

void list_directory(walker& w, const std::uint8_t* bytes, unsigned long long length, const std::string& parent,
                    int depth, const directory_place& place);

void list_subdirectory(walker& w, int index, int depth) {
  // A copy, not a reference: list_directory appends to the entries and may move them, while the
  // place passed to it points at this copy's clusters.
  const entry_fact e = entry_at(w, index);
  // The walked mark is set before descending, so a directory that leads back to one of its
  // ancestors is not listed again.
  if (e.clusters.empty() || w.directory_walked[e.clusters[0]] || depth > deepest_directory) return;
  unsigned long long length = 1ull * e.clusters.size() * w.facts->cluster_bytes;
  if (length > w.listing_budget) {
    w.facts->damage.push_back(e.path + ": not listed, the directories hold too much");
    return;
  }
  w.listing_budget -= length;
  w.directory_walked[e.clusters[0]] = true;
  std::vector<std::uint8_t> bytes;
  for (unsigned c : e.clusters) {
    const std::uint8_t* at = w.image + w.g.data_at + 1ull * (c - 2) * w.facts->cluster_bytes;
    bytes.insert(bytes.end(), at, at + w.facts->cluster_bytes);
  }
  list_directory(w, bytes.data(), bytes.size(), e.path, depth, {0, &e.clusters});
}

// Turns an offset within a directory into one within the image. With clusters 5 and 9 of 1024
// bytes, offset 1056 falls in the second, 7 * 1024 + 32 bytes past data_at.
unsigned long long image_offset(const walker& w, const directory_place& place, unsigned long long at) {
  if (place.clusters == nullptr) return place.root_at + at;
  unsigned cluster = (*place.clusters)[static_cast<std::size_t>(at / w.facts->cluster_bytes)];
  return w.g.data_at + 1ull * (cluster - 2) * w.facts->cluster_bytes + at % w.facts->cluster_bytes;
}

// Records every entry of this directory first and descends afterwards, so entries on one level are
// claimed before those below them.
void list_directory(walker& w, const std::uint8_t* bytes, unsigned long long length, const std::string& parent,
                    int depth, const directory_place& place) {
  long_name_run run;
  std::vector<int> subdirectories;
  std::set<std::string> short_names;  // one file can never have two entries of a name
  for (unsigned long long at = 0; at + entry_bytes_each <= length; at += entry_bytes_each) {
    const std::uint8_t* slot = bytes + at;
    // A zero first byte ends the directory; whatever follows in its clusters is not read as
    // entries.
    if (slot[0] == 0x00) break;
    if (slot[0] == 0xE5) {
      run = long_name_run{};
      continue;
    }
    unsigned attributes = slot[11];
    // Must come before the label test, because the long-name attribute 0x0F includes the label
    // bit.
    if ((attributes & 0x3F) == attribute_long_name) {
      take_piece(run, slot);
      continue;
    }
    if ((attributes & attribute_label) != 0) {
      run = long_name_run{};
      continue;
    }
    std::string name = name_of(run, slot);
    // These name the directory itself and its parent; following them would report their clusters
    // as shared.
    if (name == "." || name == "..") continue;
    // Compares the raw 11 bytes, so the case bits of byte 12 do not make two names differ.
    if (!short_names.insert(std::string(reinterpret_cast<const char*>(slot), 11)).second) {
      w.facts->damage.push_back(parent + "\\" + short_name(slot) + ": a second entry of that short name");
    }
    entry_fact e;
    e.path = parent + "\\" + name;
    e.short_path = parent + "\\" + short_name(slot);
    e.directory = (attributes & attribute_directory) != 0;
    e.first_cluster = get16(slot + 26);
    e.size = e.directory ? 0 : get32(slot + 28);
    e.slot_at = image_offset(w, place, at);
    int index = static_cast<int>(w.facts->entries.size());
    // Added before its chain is followed, since the next two calls find the entry by its index.
    w.facts->entries.push_back(e);
    follow_chain(w, index);
    claim_clusters(w, index);
    if (entry_at(w, index).directory) subdirectories.push_back(index);
  }
  for (int index : subdirectories) list_subdirectory(w, index, depth + 1);
}

// Runs once the whole tree is listed; before that, a cluster of an entry not yet reached would
// count as lost.
void sum_up(walker& w) {
  volume_facts& facts = *w.facts;
  for (const entry_fact& e : facts.entries) {
    if (!e.trouble.empty()) facts.damage.push_back(e.path + ": " + e.trouble);
  }
  for (const auto& [pair, cluster] : w.crossings) {
    facts.damage.push_back(entry_at(w, pair.first).path + " and " + entry_at(w, pair.second).path +
                           " share cluster " + number(cluster));
  }
  for (unsigned c = 2; c <= facts.cluster_count + 1; ++c) {
    cluster_value kind = classify(facts, facts.fat[c]);
    // In use by the FAT but named by no chain, which includes whatever lies behind the point where
    // a chain broke.
    if (kind != value_free && kind != value_bad && facts.chains_naming[c] == 0) ++facts.lost_clusters;
  }
}

}  // namespace

volume_facts check_volume(const std::uint8_t* image, std::size_t size) {
  volume_facts facts;
  // The last value allows 64 MiB of subdirectory contents in all.
  walker w{image, {}, &facts, {}, {}, {}, {}, 64ull << 20};
  facts.not_volume_why = read_geometry(image, size, &w.g, &facts);
  if (!facts.not_volume_why.empty()) return facts;
  facts.volume = true;
  read_fats(image, w.g, &facts);
  // Two more than the clusters, so that a cluster number is its own index.
  unsigned entries = facts.cluster_count + 2;
  w.walk_mark.assign(entries, 0);
  w.first_owner.assign(entries, -1);
  w.directory_walked.assign(entries, false);
  facts.chains_naming.assign(entries, 0);
  list_directory(w, image + w.g.root_at, w.g.root_entries * 32ull, "", 0, {w.g.root_at, nullptr});
  sum_up(w);
  return facts;
}

namespace {

// The image's bytes and their facts; volume false when it cannot be read.
volume_facts check_read_volume(const std::string& path, std::vector<std::uint8_t>* bytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    volume_facts facts;
    facts.not_volume_why = "cannot read " + path;
    return facts;
  }
  bytes->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  // An empty file has size 0, which read_geometry turns down before it looks at any byte.
  return check_volume(bytes->data(), bytes->size());
}

// Days from 1970-01-01 to a day of the proleptic Gregorian calendar.
long long days_since_1970(long long year, long long month, long long day) {
  // Counts years from March, so that a leap day falls at the end. For 1970-01-01 the year becomes
  // 1969: era 4, year 369 of it and day 306 of that year, which comes to 719468 days less 719468,
  // or 0.
  year -= month <= 2 ? 1 : 0;
  long long era = (year >= 0 ? year : year - 399) / 400;
  long long year_of_era = year - era * 400;
  long long day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  long long day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// Unpacks a DOS date and time, read as UTC with no zone applied. Date 0x0021 is 1980-01-01, or
// 3652 days; seconds are stored halved, so time 0x0001 is 2 seconds past midnight.
long long utc_seconds_of(unsigned date, unsigned time) {
  long long days = days_since_1970(1980 + (date >> 9), date >> 5 & 0x0F, date & 0x1F);
  return days * 86400 + (time >> 11) * 3600 + (time >> 5 & 0x3F) * 60 + (time & 0x1F) * 2;
}

}  // namespace

volume_facts check_volume_file(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  return check_read_volume(path, &bytes);
}

// The image must be the one facts was made from. The geometry is read again because the data
// offset is taken from there, not from facts. A chain too short for the size gives fewer bytes
// than the size says.
std::string entry_bytes(const std::uint8_t* image, std::size_t size, const volume_facts& facts, const entry_fact& entry) {
  geometry g;
  volume_facts scratch;
  if (!facts.volume || !read_geometry(image, size, &g, &scratch).empty()) return "";
  std::string bytes;
  for (unsigned c : entry.clusters) {
    if (bytes.size() >= entry.size) break;
    const std::uint8_t* at = image + g.data_at + 1ull * (c - 2) * facts.cluster_bytes;
    bytes.append(reinterpret_cast<const char*>(at), facts.cluster_bytes);
  }
  // Cuts off the unused tail of the last cluster: 700 bytes in 512-byte clusters are gathered as
  // 1024.
  if (bytes.size() > entry.size) bytes.resize(entry.size);
  return bytes;
}

// Matches the full path exactly, case included, and returns the first match. The pointer goes into
// files and holds only as long as that list is unchanged.
const volume_file* volume_contents::find(const std::string& path) const {
  for (const volume_file& file : files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

// An unreadable file or a rejected volume yields no entries, so the loop is skipped and facts
// tells why. Directories are listed too, with their bytes left empty.
volume_contents volume_files(const std::string& path) {
  volume_contents contents;
  std::vector<std::uint8_t> bytes;
  contents.facts = check_read_volume(path, &bytes);
  for (const entry_fact& e : contents.facts.entries) {
    const std::uint8_t* slot = bytes.data() + e.slot_at;
    volume_file file;
    file.path = e.path;
    file.directory = e.directory;
    if (!e.directory) file.bytes = entry_bytes(bytes.data(), bytes.size(), contents.facts, e);
    file.attributes = slot[11];
    file.mtime = utc_seconds_of(get16(slot + 24), get16(slot + 22));
    contents.files.push_back(file);
  }
  return contents;
}

// Reports only what the later check has and the earlier one did not, so damage already on the
// volume is not blamed on the run.
std::vector<std::string> damage_by_run(const volume_facts& before, const volume_facts& after) {
  if (!after.volume) return {"no volume is left: " + after.not_volume_why};
  // Without the same layout, cluster numbers cannot be compared, so all later damage counts. Equal
  // cluster counts also keep the index into before.chains_naming in range.
  if (!before.volume || before.cluster_count != after.cluster_count || before.fat_bits != after.fat_bits) {
    return after.damage;
  }
  std::vector<std::string> damage;
  if (before.fats_agree && !after.fats_agree) damage.push_back("the FAT copies came to differ");
  if (before.marks_right && !after.marks_right) damage.push_back("FAT entry 0 or 1 was spoilt");
  // A sharing that was not there before: the allocator or the wipe made it.
  std::map<unsigned, std::vector<std::string>> new_sharing;
  for (const entry_fact& e : after.entries) {
    for (unsigned c : e.clusters) {
      if (after.chains_naming[c] > 1 && before.chains_naming[c] < 2) new_sharing[c].push_back(e.path);
    }
  }
  for (const auto& [cluster, paths] : new_sharing) {
    std::string line = "cluster " + number(cluster) + " came to be shared by";
    for (const std::string& path : paths) line += " " + path;
    damage.push_back(line);
  }
  // Multimaps, because a damaged volume can hold two entries of one path, or reach one slot
  // through two directories whose chains merge.
  std::multimap<std::string, const entry_fact*> old_by_path;
  std::multimap<unsigned long long, const entry_fact*> old_by_slot;
  for (const entry_fact& e : before.entries) {
    old_by_path.emplace(e.path, &e);
    old_by_slot.emplace(e.slot_at, &e);
  }
  // Excuses an entry if some earlier one in the range has the same first cluster, size and kind,
  // or was already in trouble.
  auto untouched_or_broken_before = [](const entry_fact& e, auto range) {
    for (auto it = range.first; it != range.second; ++it) {
      const entry_fact& old = *it->second;
      bool same = old.first_cluster == e.first_cluster && old.size == e.size && old.directory == e.directory;
      if (same || !old.trouble.empty()) return true;
    }
    return false;
  };
  for (const entry_fact& e : after.entries) {
    if (e.trouble.empty()) continue;
    if (untouched_or_broken_before(e, old_by_path.equal_range(e.path))) continue;
    // The slot finds an earlier entry whose path has changed, as the path above finds one that
    // moved to another slot.
    if (untouched_or_broken_before(e, old_by_slot.equal_range(e.slot_at))) continue;
    damage.push_back(e.path + ": " + e.trouble);
  }
  return damage;
}

std::string describe(const volume_facts& facts) {
  if (!facts.volume) return "no volume: " + facts.not_volume_why;
  std::ostringstream text;
  std::size_t shown = 0;
  for (const std::string& line : facts.damage) {
    // The 21st line triggers the summary, so 25 lines show 20 and "5 more", while exactly 20 show
    // no summary.
    if (++shown > 20) {
      text << "  ... " << facts.damage.size() - 20 << " more\n";
      break;
    }
    text << "  " << line << "\n";
  }
  text << "  " << facts.lost_clusters << " lost clusters, " << facts.entries.size() << " entries";
  return text.str();
}

}  // namespace flopgen_test

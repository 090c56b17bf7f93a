// The volume checker against images fsck.fat also judges: a sound one, one
// small fault of each kind, lost clusters alone, and what a run is answerable
// for on an image that was damaged before it.
#include "tests/volume_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fat_tools.h"
#include "tests/program_run.h"

namespace flopgen_test {

namespace {

// 1.44M as mkfs.fat lays it out.
constexpr std::size_t sector = 512;
constexpr std::size_t fat_at = 1 * sector;
// A copy of 4608 bytes has room for 3072 entries of 12 bits, enough for the 2849 entries that 2847
// clusters and the two reserved ones need.
constexpr std::size_t fat_copy_bytes = 9 * sector;
// The boot sector and two FAT copies of nine sectors come first: 1 + 2 * 9 = 19.
constexpr std::size_t root_at = 19 * sector;
// The root directory's 224 slots of 32 bytes fill 14 sectors, so data begins at 19 + 14 = 33, and
// cluster 2 is the first one there.
constexpr std::size_t data_at = 33 * sector;  // a cluster is one sector

using image_bytes = std::string;

// Writes one 12-bit entry into one FAT copy and keeps the neighbour that shares its middle byte.
// The value must fit 12 bits: for an even cluster, higher bits would run into the next entry.
void set_fat12(image_bytes& image, std::size_t copy, unsigned cluster, unsigned value) {
  std::size_t at = fat_at + copy * fat_copy_bytes + cluster * 3 / 2;
  // The bytes go through unsigned char first, since a negative char would otherwise be
  // sign-extended and spoil the upper bits of the word.
  unsigned word = static_cast<unsigned char>(image[at]) | unsigned{static_cast<unsigned char>(image[at + 1])} << 8;
  // Two entries share three bytes. Cluster 2 starts at byte 3 and takes the low 12 bits of the
  // word there; cluster 3 starts at byte 4 and takes the high 12 bits, so the low four bits, which
  // belong to cluster 2, stay.
  word = (cluster & 1) != 0 ? (word & 0x000F) | value << 4 : (word & 0xF000) | value;
  image[at] = static_cast<char>(word & 0xFF);
  image[at + 1] = static_cast<char>(word >> 8);
}

// Changes both FAT copies alike, so that a test of a bad chain does not also raise the finding
// that the copies differ.
void set_both(image_bytes& image, unsigned cluster, unsigned value) {
  set_fat12(image, 0, cluster, value);
  set_fat12(image, 1, cluster, value);
}

// Stores a 16-bit little-endian value in a root entry. Offset 26 is the first cluster and offset
// 28 the low half of the size; the high half is left alone, which suffices for sizes below 65536.
void set_root_word(image_bytes& image, std::size_t slot, std::size_t offset, unsigned value) {
  image[root_at + slot * 32 + offset] = static_cast<char>(value & 0xFF);
  image[root_at + slot * 32 + offset + 1] = static_cast<char>(value >> 8 & 0xFF);
}

volume_facts facts_of(const image_bytes& image) {
  return check_volume(reinterpret_cast<const std::uint8_t*>(image.data()), image.size());
}

// The path must match exactly, case included. The pointer leads into facts.entries, so it holds
// only as long as that volume_facts does.
const entry_fact* find_entry(const volume_facts& facts, const std::string& path) {
  for (const entry_fact& e : facts.entries) {
    if (e.path == path) return &e;
  }
  return nullptr;
}

// A small sound volume, kept both as a file in a scratch folder and as bytes in memory. Tests
// damage copies of the bytes, so image stays the sound reference while the file may be
// overwritten.
struct sample_volume {
  // Declared before path because members are initialised in this order and path is built from the
  // folder.
  scratch_folder folder;
  std::string path = folder / "v.img";
  // 3003 bytes need six clusters of 512, since five hold 2560 and six hold 3072; the unused tail
  // shows whether a read is cut to the size.
  std::string file_bytes = std::string(3000, 'f') + "end";
  std::string inner_bytes = "inner file";
  image_bytes image;
  unsigned file_first = 0;   // \F3K.BIN: 6 clusters, root slot 0
  unsigned inner_first = 0;  // \SUB\long name here.txt: 1 cluster
  unsigned sub_first = 0;    // \SUB, root slot 1

  sample_volume() {
    EXPECT_TRUE(make_formatted_image(path, 1440));
    EXPECT_TRUE(mtools_put(path, "F3K.BIN", file_bytes));
    EXPECT_TRUE(mtools_mkdir(path, "SUB"));
    EXPECT_TRUE(mtools_put(path, "SUB/long name here.txt", inner_bytes));
    image = read_file(path);
    volume_facts facts = facts_of(image);
    const entry_fact* file = find_entry(facts, "\\F3K.BIN");
    const entry_fact* inner = find_entry(facts, "\\SUB\\long name here.txt");
    const entry_fact* sub = find_entry(facts, "\\SUB");
    // A constructor cannot use gtest's ASSERT macros, so the failure is recorded here and the next
    // line returns before a null pointer is followed, leaving the cluster numbers at 0.
    EXPECT_TRUE(file != nullptr && inner != nullptr && sub != nullptr) << describe(facts);
    if (file == nullptr || inner == nullptr || sub == nullptr) return;
    // The numbers are copied out because the entries belong to the local facts and go away with
    // it.
    file_first = file->first_cluster;
    inner_first = inner->first_cluster;
    sub_first = sub->first_cluster;
  }
  // fsck.fat's verdict on these bytes.
  fsck_report fsck(const image_bytes& bytes) {
    // This replaces the volume file, so whatever reads path afterwards sees these bytes and not
    // the sound image.
    write_file(path, bytes);
    return fsck_findings(path);
  }
};

TEST(VolumeCheck, ReadsASoundVolumeWholeWithItsNamesAndBytes) {
  sample_volume v;
  volume_facts facts = facts_of(v.image);
  ASSERT_TRUE(facts.volume) << facts.not_volume_why;
  EXPECT_TRUE(facts.sound()) << describe(facts);
  EXPECT_EQ(facts.fat_bits, 12);
  // 2880 sectors less the 33 before the data area, at one sector per cluster.
  EXPECT_EQ(facts.cluster_count, 2847u);
  ASSERT_EQ(facts.entries.size(), 3u) << describe(facts);
  const entry_fact* file = find_entry(facts, "\\F3K.BIN");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->clusters.size(), 6u);
  const auto* raw = reinterpret_cast<const std::uint8_t*>(v.image.data());
  EXPECT_EQ(entry_bytes(raw, v.image.size(), facts, *file), v.file_bytes);
  const entry_fact* inner = find_entry(facts, "\\SUB\\long name here.txt");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(entry_bytes(raw, v.image.size(), facts, *inner), v.inner_bytes);
}

// Every file of a diskette mformat and mcopy made, read back in one call:
// names long and short, a subdirectory, bytes, attributes and stamps, and
// the same files mtools itself lists.
TEST(VolumeCheck, GivesEveryFileOfAnMtoolsDisketteWithItsBytesAttributesAndDate) {
  struct put_file {
    const char* mtools_path;
    const char* checker_path;
    std::string bytes;
    const char* letters;
    unsigned attributes;
    long long mtime;
  };
  // The stamps are all even because FAT keeps write times in steps of two seconds, so an odd one
  // could not come back equal. 315532800 is the earliest moment FAT can express. 1025 bytes is one
  // more than two clusters hold, so the third cluster carries a single byte.
  const put_file files[] = {
      {"README.TXT", "\\README.TXT", "read me\r\n", "A", 0x20, 1000000000},
      {"EMPTY.DAT", "\\EMPTY.DAT", "", "RA", 0x21, 1262304000},
      {"BIG.BIN", "\\BIG.BIN", pattern_bytes(7000, 3), "", 0x00, 1700000000},
      {"a long name, even longer.text", "\\a long name, even longer.text", "long", "HA", 0x22, 315532800},
      {"SUB/INNER.TXT", "\\SUB\\INNER.TXT", "inner", "SA", 0x24, 951782400},
      {"SUB/deeper long name.txt", "\\SUB\\deeper long name.txt", pattern_bytes(1025, 9), "A", 0x20, 4102444798},
  };
  scratch_folder folder;
  std::string image = folder / "mtools.img";
  tool_run made = run_tool({"mformat", "-C", "-f", "1440", "-i", image, "::"});
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  // The directory has to exist before the loop puts files into it.
  ASSERT_TRUE(mtools_mkdir(image, "SUB"));
  for (const put_file& file : files) {
    ASSERT_TRUE(mtools_put(image, file.mtools_path, file.bytes, file.letters, file.mtime));
  }
  volume_contents contents = volume_files(image);
  ASSERT_TRUE(contents.facts.volume) << contents.facts.not_volume_why;
  EXPECT_TRUE(contents.facts.sound()) << describe(contents.facts);
  ASSERT_EQ(contents.files.size(), contents.facts.entries.size());
  // The extra one is the directory SUB, which is an entry of its own.
  EXPECT_EQ(contents.files.size(), std::size(files) + 1);
  const volume_file* sub = contents.find("\\SUB");
  ASSERT_NE(sub, nullptr);
  EXPECT_TRUE(sub->directory);
  EXPECT_EQ(sub->attributes & 0x10u, 0x10u);
  EXPECT_EQ(sub->bytes, "");
  for (const put_file& file : files) {
    SCOPED_TRACE(file.checker_path);
    const volume_file* found = contents.find(file.checker_path);
    ASSERT_NE(found, nullptr);
    EXPECT_FALSE(found->directory);
    // Compared with == inside EXPECT_TRUE so that a failure prints the length and not thousands of
    // raw bytes.
    EXPECT_TRUE(found->bytes == file.bytes) << found->bytes.size() << " bytes";
    EXPECT_EQ(found->attributes, file.attributes);
    EXPECT_EQ(found->mtime, file.mtime);
  }
  // mtools' own listing agrees on every path, size and stamp.
  auto listed = mtools_files(image);
  ASSERT_TRUE(listed.ok()) << listed.messages;
  EXPECT_EQ(listed.value.size(), contents.files.size());
  for (const mtools_file& f : listed.value) {
    SCOPED_TRACE(f.path);
    std::string path = "\\" + f.path;
    // mtools_files gives paths such as SUB/INNER.TXT, while the checker names the same file
    // \SUB\INNER.TXT.
    std::replace(path.begin(), path.end(), '/', '\\');
    const volume_file* found = contents.find(path);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->directory, f.directory);
    // A directory's bytes are left empty by the checker, so there is no size to compare.
    if (f.directory) continue;
    EXPECT_EQ(static_cast<long long>(found->bytes.size()), f.size);
    EXPECT_EQ(found->mtime, f.mtime);
  }
}

TEST(VolumeCheck, GivesNoFilesOfWhatCannotBeRead) {
  scratch_folder folder;
  volume_contents missing = volume_files(folder / "none.img");
  EXPECT_FALSE(missing.facts.volume);
  EXPECT_NE(missing.facts.not_volume_why, "");
  EXPECT_TRUE(missing.files.empty());
  // The full 2880 * 512 bytes of a 1.44M diskette, so the refusal comes from the missing geometry
  // and not from a short file.
  write_file(folder / "zeros.img", std::string(1474560, '\0'));
  volume_contents zeros = volume_files(folder / "zeros.img");
  EXPECT_FALSE(zeros.facts.volume);
  EXPECT_TRUE(zeros.files.empty());
}

struct damage_case {
  const char* name;
  std::function<void(sample_volume&, image_bytes&)> damage;
  const char* expected;  // a piece of the checker's finding
  bool fsck_sees = true;  // else mtools is the judge: fsck.fat -n passes over entries 0 and 1
};

TEST(VolumeCheck, FindsEachDamageThatFsckFinds) {
  // The chain cases rely on F3K.BIN lying in six consecutive clusters from file_first, so
  // file_first + 5 is its last and file_first + 2 its third. Valid clusters end at 2848, which
  // puts 3000 and 4000 out of range. A size of 5000 needs ten clusters, as nine hold 4608.
  const damage_case cases[] = {
      {"cross-link", [](sample_volume& v, image_bytes& i) { set_both(i, v.file_first + 5, v.inner_first); }, "share cluster"},
      {"chain into a free cluster", [](sample_volume& v, image_bytes& i) { set_both(i, v.file_first + 2, 0); }, "free value"},
      {"chain into a bad cluster", [](sample_volume& v, image_bytes& i) { set_both(i, v.file_first + 2, 0xFF7); }, "bad value"},
      {"chain into a reserved value", [](sample_volume& v, image_bytes& i) { set_both(i, v.file_first + 2, 0xFF2); }, "reserved value"},
      {"chain out of range", [](sample_volume& v, image_bytes& i) { set_both(i, v.file_first + 2, 3000); }, "out-of-range value"},
      {"chain loops", [](sample_volume& v, image_bytes& i) { set_both(i, v.file_first + 5, v.file_first); }, "loops back"},
      {"size beyond the chain", [](sample_volume&, image_bytes& i) { set_root_word(i, 0, 28, 5000); }, "needs 10 clusters, the chain has 6"},
      {"size short of the chain", [](sample_volume&, image_bytes& i) { set_root_word(i, 0, 28, 100); }, "needs 1 clusters, the chain has 6"},
      {"first cluster not allocated",
       [](sample_volume& v, image_bytes& i) {
         // All six are freed while the directory entry still names the first, so the fault lies at
         // the very start of the chain and no lost clusters remain.
         for (unsigned c = v.file_first; c < v.file_first + 6; ++c) set_both(i, c, 0);
       },
       "is free"},
      {"first cluster out of range", [](sample_volume&, image_bytes& i) { set_root_word(i, 0, 26, 4000); }, "out of range"},
      {"directory without a cluster", [](sample_volume&, image_bytes& i) { set_root_word(i, 1, 26, 0); }, "directory without a cluster"},
      {"two entries of one short name",
       [](sample_volume&, image_bytes& i) { i.replace(root_at + 2 * 32, 32, i.substr(root_at, 32)); },
       "a second entry of that short name"},
      {"FAT copies differ", [](sample_volume&, image_bytes& i) { set_fat12(i, 1, 2000, 0xFFF); }, "differs"},
      {"entry 0 not the media mark", [](sample_volume&, image_bytes& i) { set_both(i, 0, 0xFF8); }, "entry 0", false},
      {"entry 1 no end mark", [](sample_volume&, image_bytes& i) { set_both(i, 1, 0x123); }, "entry 1", false},
  };
  sample_volume v;
  for (const damage_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from the sound bytes, so faults do not add up from one case to the next.
    image_bytes damaged = v.image;
    c.damage(v, damaged);
    volume_facts facts = facts_of(damaged);
    ASSERT_TRUE(facts.volume) << facts.not_volume_why;
    std::string findings = describe(facts);
    // One fault can bring several findings: the cross-link also makes the chain seven clusters
    // long for a size that needs six. So the expected piece is looked for in the whole text.
    EXPECT_NE(findings.find(c.expected), std::string::npos) << findings;
    EXPECT_FALSE(facts.damage.empty());
    // Run for every case, even where its verdict is not used, because it also writes the damaged
    // bytes to v.path, where mdir_all reads them below.
    fsck_report fsck = v.fsck(damaged);
    if (c.fsck_sees) {
      EXPECT_FALSE(fsck.status == 0 && fsck.findings.empty()) << "fsck.fat finds no fault: the fixture shows nothing";
    } else {
      EXPECT_FALSE(mdir_all(v.path).ok()) << "mtools takes the volume: the fixture shows nothing";
    }
  }
}

TEST(VolumeCheck, CountsLostClustersApartFromDamage) {
  sample_volume v;
  image_bytes image = v.image;
  // A chain of two clusters, 2000 to 2001 to the end mark, far beyond the few clusters the sample
  // uses and named by no directory entry.
  set_both(image, 2000, 2001);
  set_both(image, 2001, 0xFFF);
  volume_facts facts = facts_of(image);
  EXPECT_TRUE(facts.damage.empty()) << describe(facts);
  EXPECT_EQ(facts.lost_clusters, 2);
  EXPECT_FALSE(facts.sound());
}

TEST(VolumeCheck, RefusesWhatHoldsNoVolume) {
  const std::vector<std::pair<const char*, image_bytes>> cases = {
      {"empty", image_bytes()},
      {"zeros", image_bytes(1474560, '\0')},
      {"boot sector only", sample_volume().image.substr(0, 512)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    volume_facts facts = facts_of(bytes);
    EXPECT_FALSE(facts.volume);
    EXPECT_FALSE(facts.not_volume_why.empty());
  }
}

// Old damage stays the image's; a cluster the run hands out twice is the run's.
TEST(VolumeCheck, BlamesARunOnlyForWhatItMade) {
  sample_volume v;
  image_bytes before = v.image;
  set_both(before, v.file_first + 2, 0);  // F3K.BIN now runs into a free cluster
  // Free in the FAT, yet still part of F3K.BIN's chain, which reaches it before finding the 0.
  // Handing it to a new file therefore puts it in two chains.
  unsigned named_free = v.file_first + 2;
  volume_facts old = facts_of(before);
  ASSERT_FALSE(old.damage.empty());

  struct run_case {
    const char* name;
    unsigned new_file_cluster;
    bool blamed;
  };
  const run_case cases[] = {{"new file in a cluster no chain names", 2500, false},
                            {"new file in the free cluster a live chain names", named_free, true}};
  for (const run_case& c : cases) {
    SCOPED_TRACE(c.name);
    image_bytes after = before;
    // NEW.TXT of 10 bytes in root slot 2, the first free one, one cluster.
    std::string entry = std::string("NEW     TXT") + '\x20' + std::string(14, '\0');
    // The name, attribute and 14 zero bytes make 26, so the cluster number lands at offset 26 of
    // the slot, low byte first, and the size after it at offset 28.
    entry += static_cast<char>(c.new_file_cluster & 0xFF);
    entry += static_cast<char>(c.new_file_cluster >> 8);
    // The explicit length keeps the zero bytes, at which a plain string literal would end.
    entry += std::string("\x0a\0\0\0", 4);
    after.replace(root_at + 2 * 32, 32, entry);
    // The end mark gives the ten-byte file the one cluster it needs, so the entry itself is in
    // order and sharing is all there is to blame.
    set_both(after, c.new_file_cluster, 0xFFF);
    std::vector<std::string> blamed = damage_by_run(old, facts_of(after));
    EXPECT_EQ(!blamed.empty(), c.blamed) << (blamed.empty() ? "" : blamed[0]);
  }
  // A new entry that does not fit its chain is the run's, old damage or not.
  image_bytes after = before;
  // The bytes c4 09 are cluster 2500 and the size is 0x1000, or 4096: eight clusters needed where
  // the chain has one.
  std::string entry = std::string("BAD     TXT") + '\x20' + std::string(14, '\0') + std::string("\xc4\x09", 2) +
                      std::string("\x00\x10\0\0", 4);
  after.replace(root_at + 2 * 32, 32, entry);
  set_both(after, 2500, 0xFFF);
  std::vector<std::string> blamed = damage_by_run(old, facts_of(after));
  // Exactly one finding, so F3K.BIN's older break, still in this image, is not charged to the run.
  ASSERT_EQ(blamed.size(), 1u);
  EXPECT_NE(blamed[0].find("\\BAD.TXT"), std::string::npos) << blamed[0];
}

// \A runs into \B's cluster, so before the run \B's subdirectory C is
// listed as \A\C; a run that cuts the link lists it as \B\C, bytes untouched.
TEST(VolumeCheck, KnowsAnOldEntryListedUnderAnotherPath) {
  sample_volume v;
  ASSERT_TRUE(mtools_mkdir(v.path, "A"));
  ASSERT_TRUE(mtools_mkdir(v.path, "B"));
  ASSERT_TRUE(mtools_mkdir(v.path, "B/C"));
  ASSERT_TRUE(mtools_put(v.path, "B/C/F.TXT", "file"));
  // Read again from the file, since v.image was taken before these directories were made.
  image_bytes sound = read_file(v.path);
  volume_facts facts = facts_of(sound);
  const entry_fact* a = find_entry(facts, "\\A");
  const entry_fact* b = find_entry(facts, "\\B");
  const entry_fact* f = find_entry(facts, "\\B\\C\\F.TXT");
  ASSERT_TRUE(a != nullptr && b != nullptr && f != nullptr) << describe(facts);
  image_bytes after = sound;
  after[f->slot_at + 26] = after[f->slot_at + 27] = '\0';  // a size without a cluster
  // Deleted slots, not an end mark, so a listing of \A goes on into \B's cluster.
  std::size_t a_at = data_at + (a->first_cluster - 2) * sector;
  // Slots 0 and 1 hold "." and ".." and stay; the other 14 of the 16 in the sector get the deleted
  // mark.
  for (std::size_t slot = 2; slot < sector / 32; ++slot) after[a_at + slot * 32] = '\xe5';
  // The later state is built first and the earlier one made from it by adding the cross-link, so
  // the two differ in \A's FAT entry and nowhere else.
  image_bytes before = after;
  set_both(before, a->first_cluster, b->first_cluster);
  volume_facts old = facts_of(before);
  ASSERT_NE(find_entry(old, "\\A\\C\\F.TXT"), nullptr) << describe(old);
  // Were the file also listed under its \B path before the run, the path alone would excuse it and
  // the match by slot would go untested.
  ASSERT_EQ(find_entry(old, "\\B\\C\\F.TXT"), nullptr) << describe(old);
  std::vector<std::string> blamed = damage_by_run(old, facts_of(after));
  // gtest evaluates the streamed message only on failure, so blamed[0] is not touched when the
  // list is empty.
  EXPECT_TRUE(blamed.empty()) << blamed[0];
  // A broken entry the run wrote beside it is still the run's.
  std::string entry = std::string("G       TXT") + '\x20' + std::string(14, '\0') + std::string("\0\0\x09\0\0\0", 6);
  // The slot right after F.TXT was unused before. G.TXT has the same fault, a size of 9 with no
  // cluster, but neither its path nor its slot is known from the earlier image.
  after.replace(f->slot_at + 32, 32, entry);
  blamed = damage_by_run(old, facts_of(after));
  ASSERT_EQ(blamed.size(), 1u);
  EXPECT_NE(blamed[0].find("\\B\\C\\G.TXT"), std::string::npos) << blamed[0];
}

}  // namespace

}  // namespace flopgen_test

// What a volume must have before the driver trusts it: a file without it is
// an unformatted diskette and is never written.
#pragma once

namespace flopgen {

struct fat_volume;
struct fat_refusal;

// 0 when the first FAT starts with the media byte and an end mark (or a
// later copy does, which is then taken as the first and the copies due to
// be made equal) and the first sector of every FAT copy can be read; else
// -1 with errno EINVAL and the reason in *refusal.
int fat_check_tables(fat_volume* volume, fat_refusal* refusal);

}  // namespace flopgen

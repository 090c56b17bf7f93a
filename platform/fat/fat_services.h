// The FAT driver as the rest of the platform sees it: a volume mounted on a
// medium, and the DOS services on a path inside it, with the contracts they
// have on folders. Each sets the DOS error on failure. Changes stay in the
// volume's cache, as in DOS's buffers, until a file is closed, a command is
// run, the program waits for a key or ends.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/dos_path.h"
#include "platform/fat/fat_news.h"

namespace flopgen {

struct fat_volume;
struct fat_file;

// ---- the medium ----------------------------------------------------------

// Why a mount took its medium for unformatted: "its FAT ...", or empty
// when nothing more than "no volume" can be said (or it mounted).
struct fat_refusal {
  char why[64];
};
// 0 with *volume mounted on fd (which it then owns), or -1 with errno:
// EIO when the medium cannot be read, EINVAL when it holds no volume (and
// *refusal, where given, says why), ENOMEDIUM for a device that holds
// nothing (no diskette in the drive).
int fat_mount(int fd, bool writable, bool is_device, fat_volume** volume, fat_refusal* refusal = nullptr);
// Whether every write is read back from the medium and compared; a
// difference fails the write (EIO).
void fat_set_verify(fat_volume* volume, bool verify);
// A medium no one else can see yet (a new image under its temporary name)
// takes no barriers: a cut leaves nothing at the image's name, and whoever
// puts it in place syncs it once before, and then makes it seen.
void fat_set_unseen(fat_volume* volume, bool unseen);
// The moment a reproducible build fixes (SOURCE_DATE_EPOCH, seconds since
// 1970) in the place of the clock, which the driver never reads then; a
// volume stamps its entries with it, in UTC. The caller hands it down.
constexpr long long fat_clock_time = -1;
void fat_set_fixed_time(fat_volume* volume, long long seconds);
// The watcher is told the bytes of each write as it reaches the medium.
void fat_set_write_watcher(fat_volume* volume, fat_write_watcher watcher, void* context);
// The teller is told what the driver did or refused to the volume on its own.
void fat_set_news_teller(fat_volume* volume, fat_news_teller teller, void* context);
// What a flush would write now, in bytes, the FAT counted once.
long long fat_pending_bytes(const fat_volume* volume);
// Writes what is pending, closes the medium and frees the volume; -1
// (errno EIO) when a write or the close failed.
int fat_unmount(fat_volume* volume);
// Writes what is pending and frees the volume, leaving the medium open to
// the caller (it stays held while it is read afresh); -1 as fat_unmount.
int fat_unmount_keeping_medium(fat_volume* volume);
// ---- the system area handed with the medium ---------------------------------

// A run hands the LABEL it starts what its volume holds of the system area
// (sectors 0 up to the data) in a memory file, so LABEL reads none of it
// from the drive; LABEL writes back the boot sector and the root as it
// left them, so the run reads neither again.
enum class fat_held_state : std::uint8_t { handed = 1, returned = 2 };
// A copy as read: sector_count slots of sector_bytes, those present holding
// what the medium held there when the copy was written.
struct fat_held_area {
  std::uint32_t serial;
  long long medium_bytes;
  std::uint32_t sector_bytes;
  std::uint32_t sector_count;
  std::vector<bool> present;
  std::vector<std::uint8_t> bytes;
};
// Writes into fd (an empty file) the system area as the volume holds it
// clean, the boot sector at least, in state handed; only after a write-out,
// when what it holds clean is what the medium holds. -1 when the volume's
// system area is too large for a copy or the write failed.
int fat_hold_system_area(fat_volume* volume, int fd);
// The copy in fd, read as outside input: true when it is whole, in state,
// and matches itself (its boot sector's size of sector, serial and system
// area) and a medium of medium_bytes; false for anything else.
bool fat_read_held_area(int fd, fat_held_state state, long long medium_bytes, fat_held_area* area);
// fat_mount, the sectors the copy holds taken as read; a sector it lacks
// is read from the medium as usual.
int fat_mount_from_held(int fd, bool writable, bool is_device, const fat_held_area& held, fat_volume** volume,
                        fat_refusal* refusal = nullptr);
// Writes into the copy in fd the boot sector and the root as the volume
// holds them, once its write-out is on the medium; the state is left as it
// was, for fat_mark_held_area once nothing more can fail. -1 when the
// volume does not hold them clean or the copy is not its own.
int fat_return_held_area(fat_volume* volume, int fd);
int fat_mark_held_area(int fd, fat_held_state state);

// After a command that was handed the medium (LABEL) ended: 0 when only
// what a label changes (the boot sector and the root) had to be read
// afresh, and was; 1 when the volume cannot be kept (something pending or
// due, files open, or the medium laid out anew): the caller unmounts it,
// keeping the medium, and mounts it again. A copy the command returned
// (fat_read_held_area in state returned) is taken for the boot sector and
// the root in the place of the medium, where it is this volume's.
int fat_remount_after_child(fat_volume* volume, const fat_held_area* returned = nullptr);
// What a command handed the medium wrote and left unsynced (this run
// syncs a diskette before it calls it done): the next barrier syncs it.
void fat_take_unsynced_writes(fat_volume* volume);
// Unmounts now, or once no file is open on it any longer.
int fat_release(fat_volume* volume);
// Frees a volume whose medium failed, writing nothing more to it: what
// was pending is lost, and the medium is left open to the caller. No file
// may be open on it.
void fat_unmount_unwritten(fat_volume* volume);
// Whether the medium, read now past any cache, still holds the diskette
// the volume was mounted from (its boot sector's serial), or a boot sector
// of zeros that a blank being made has not reached yet; false when it
// cannot be read.
bool fat_medium_still_holds(const fat_volume* volume);
// 0, or -1 (errno EIO) when some write failed; on a device, also when
// its write-back of what was written failed.
int fat_flush(fat_volume* volume);
// On a device, what can go out now without a trip to the FAT or the
// directories: file data that fills whole writing units. -1 as fat_flush.
int fat_write_progress(fat_volume* volume);
// Where a new diskette is made in the run: its drive (0 for A), a
// changer's medium number (from 1, as a drive without a changer has), and
// how many blanks the run set out to make before this one (the caller
// counts them: each call that formats, or fat_format_if_empty not 0).
struct fat_medium_place {
  int drive;
  int medium;
  unsigned blanks_before;
  long long fixed_time = fat_clock_time;  // the blank's serial comes from it when set
};
// Writes a blank 1.44 MB diskette (no label, a fresh serial) to fd. With a
// fixed time in the place the serial comes from it and the place, so a run
// made again gives the same.
// Verified, each sector written is read back from the medium (EIO when it
// differs). Nothing is synced: the file is no one's to see until the caller
// syncs it and puts it in place.
int fat_format_blank_diskette(int fd, const fat_medium_place& place = {}, bool verify = false);
// A medium that holds nothing: a boot sector of zeros on a standard
// diskette size, or an image file of zeros no larger than a diskette (made
// 1.44 MB), an empty one included. bytes is the medium's size. It is
// formatted where it is, so the file keeps its owner, mode and links.
struct fat_blank_medium {
  int fd;
  bool is_device;
  bool verify;
  long long bytes;
};
// 1 when the medium held nothing and is now a blank diskette of its size,
// 0 when it holds something (left as it is), -1 (errno) when the writes
// failed.
int fat_format_if_empty(const fat_blank_medium& medium, const fat_medium_place& place);
// Whether fat_format_if_empty would take the medium for one that holds
// nothing; it only reads.
bool fat_holds_nothing(const fat_blank_medium& medium);
// The line saying the volume's damage, which keeps it from being written
// ("is damaged (...): it is not written; ..."), as the run's first change
// would find it, found by reading alone; false when it has none.
bool fat_damage_notice(fat_volume* volume, char* text, std::size_t size);

struct fat_medium_facts {
  int fd;
  bool writable;
  bool is_device;
  int open_files;
  unsigned root_entries;  // the root directory's fixed size
  std::uint32_t serial;   // the volume serial the boot sector held at the mount
  // What a full copy writes besides its files: the FAT copies and the
  // root; and the unit each file's data takes.
  long long system_bytes;
  std::uint32_t cluster_bytes;
  bool verify;  // each write is read back
};
fat_medium_facts fat_medium_of(const fat_volume* volume);

// ---- the DOS services on a volume ----------------------------------------

// Paths come taken apart (split_dos_path), on the volume's drive; the text
// of a path is only passed where a refusal names it.

// The next entry of a listing whose directory is on the volume.
unsigned fat_list_next(fat_volume* volume, const split_path& directory, find_t* record);

// Where a path lands on the volume, held for one service call: null with
// the DOS error set (a directory on the way missing), else the caller
// forgets it. The services below act on it after the DOS rules passed.
struct fat_place;
struct fat_place_facts {
  bool exists;
  bool at_root;
  bool directory;
  bool label;
  bool read_only;
  bool write_protected;
};
fat_place* fat_find(fat_volume* volume, const split_path& path, fat_place_facts* facts);
void fat_forget(fat_place* place);

// A name FAT must not be given, said once per name: a DOS device name for
// a new entry, or a name that only comes to an existing entry's name.
int fat_refuse_device_name(const fat_place* place, const char* path);
int fat_refuse_other_name(const fat_place* place, const char* path);

// The entry opened, made first when missing or truncated with O_TRUNC; a
// new fat_file, or null.
fat_file* fat_open(fat_place* place, int open_flags, int permission);
// After fat_open on the place failed: the new entry found no free slot in
// the root directory (DOS refuses that as access denied, naming no cause).
bool fat_root_was_full(const fat_place* place);
int fat_read(fat_file* file, void* buffer, unsigned count);
// Bytes stored, fewer than asked with errno ENOSPC when the medium filled
// (EIO when it failed part-way); -1 with the DOS error set.
int fat_write(fat_file* file, const void* buffer, unsigned count);
// Whether the last write-out of the file's medium failed.
bool fat_write_failed(const fat_file* file);
int fat_close(fat_file* file);

struct fat_entry_facts {
  bool directory;
  bool writable;
  long long mtime;
  long size;
};
// 1 with facts of an existing entry, 0 when there is none, -1 failed.
int fat_describe(fat_volume* volume, const split_path& path, fat_entry_facts* facts);

int fat_set_time(fat_place* place, long long modtime);
int fat_set_attributes(fat_place* place, int permission);
int fat_remove(fat_place* place);
int fat_rmdir(fat_place* place);

// The volume label (11 bytes, space-padded): the root's label entry
// replaced or made, and the boot sector's field.
// A damaged volume is refused (DOS's write-protect error) after its news.
int fat_write_label(fat_volume* volume, const unsigned char* label);
// The boot sector's copy of the label made the root's (or "NO NAME"), as
// fsck.fat mends it: 1 when it differed and the change now waits, 0 when
// they agree or the volume is not written, -1 when the root cannot be read.
int fat_mend_label_copy(fat_volume* volume);
// The root's label entry (11 bytes, space-padded): 1 with it, 0 when the
// root has none, -1 when the root cannot be read.
int fat_read_label(fat_volume* volume, unsigned char* label);

}  // namespace flopgen

// The partition-table readers and the scan state they share with the
// partition scanner.  Every reader treats the sectors it reads as outside
// input: it never looks past the bytes of a sector it holds, and a table
// it cannot make sense of answers 0 (not mine) or -1 (mine but damaged).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/bio.h>
#include <ovrin/types.h>

struct block_device;
struct page;

// A partition's identity as a table gave it: the uuid as text and the
// volume name (not necessarily NUL-terminated when all 64 bytes are used).
#define PARTITION_META_INFO_UUIDLTH 37
#define PARTITION_META_INFO_VOLNAMELTH 64
struct partition_meta_info {
	char uuid[PARTITION_META_INFO_UUIDLTH];
	u8 volname[PARTITION_META_INFO_VOLNAMELTH];
};

// Slot flags.
#define PART_FLAG_RAID 1
#define PART_FLAG_WHOLEDISK 2

// The size of the log line buffer and of one piece appended to it.
#define PP_BUF_SIZE 4096
#define PP_PIECE_MAX 43

struct parsed_partition_slot {
	sector_t from;
	sector_t size; // 0: unused
	int flags;
	bool has_info;
	struct partition_meta_info info;
};

struct parsed_partitions {
	struct block_device *bdev;
	// The prefix of partition names in the log line: the disk's name,
	// or "p" when that ends in a digit.
	char name[32];
	struct parsed_partition_slot *parts;
	// A reader's own running slot number.
	int next;
	// Slots in parts; slot 0 is never filled by a reader.
	int limit;
	// A reader asked for a sector at or past the end of the disk.
	bool access_beyond_eod;
	char *pp_buf;
};

// A reader's hold on a sector it read: the page-cache page it lives in.
typedef struct {
	struct page *v;
} Sector;

__BEGIN_DECLS
// The 512 bytes of sector n of the disk being scanned, held in sect until
// put_dev_sector; NULL on a read error or at or past the end of the disk
// (which sets access_beyond_eod).
unsigned char *read_part_sector(struct parsed_partitions *state, sector_t n, Sector *sect);
void put_dev_sector(Sector sect);
// Fills slot n (ignored at or past limit) and logs " <name><n>".
void put_partition(struct parsed_partitions *state, int n, sector_t from, sector_t size);
// The same for a reader that adds many slots in a row: *len is the log
// line's length, kept by the caller (strlen once) and updated here.
void put_partition_len(struct parsed_partitions *state, int n, sector_t from, sector_t size, size_t *len);
// Appends a formatted piece (cut at PP_PIECE_MAX characters) to the log
// line, which never grows past PP_BUF_SIZE.
__printf(2, 3) void pp_append(struct parsed_partitions *state, const char *fmt, ...);
// The disk's size in 512-byte sectors and its logical block size.
sector_t pp_capacity(const struct parsed_partitions *state);
unsigned pp_block_size(const struct parsed_partitions *state);

// The readers, in the order the scan offers a disk to them.  Each answers
// > 0 when it recognised its table (the slots it filled are the result),
// 0 when the disk does not carry it, < 0 on a read error or a damaged
// table of its kind.
int adfspart_check_ICS(struct parsed_partitions *state);
int efi_partition(struct parsed_partitions *state);
int sgi_partition(struct parsed_partitions *state);
int ldm_partition(struct parsed_partitions *state);
int msdos_partition(struct parsed_partitions *state);
int osf_partition(struct parsed_partitions *state);
int sun_partition(struct parsed_partitions *state);
int amiga_partition(struct parsed_partitions *state);
int atari_partition(struct parsed_partitions *state);
int mac_partition(struct parsed_partitions *state);
int ultrix_partition(struct parsed_partitions *state);
int karma_partition(struct parsed_partitions *state);

// The boot option "gpt": a GPT is trusted without a protective record
// and with its alternate header elsewhere than the last block.
extern int force_gpt;
__END_DECLS

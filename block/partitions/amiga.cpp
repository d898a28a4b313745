// Amiga rigid disk blocks: the RDB in one of the first 16 blocks and its
// list of partition blocks, each sized in cylinders.
#include "check.h"

#include <ovrin/blkdev.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>
#include <ovrin/unaligned.h>

namespace {

constexpr int RDB_ALLOCATION_LIMIT = 16;
constexpr unsigned RDB_TRASHED_WORD = 0xDC;
constexpr unsigned PB_ENVIRONMENT = 128;

enum {
	DE_NUMHEADS = 3,
	DE_SECSPERBLK = 4,
	DE_BLKSPERTRACK = 5,
	DE_RESERVEDBLKS = 6,
	DE_LOWCYL = 9,
	DE_UPPERCYL = 10,
	DE_DOSTYPE = 16,
};

// The sum of the block's first summed-longs words (at most 127, so
// always inside the sector).
u32 checksum_block(const unsigned char *block)
{
	u32 n = get_unaligned_be32(block + 4) & 0x7F, sum = 0;
	for (u32 i = 0; i < n; i++)
		sum += get_unaligned_be32(block + 4 * i);
	return sum;
}

u32 env(const unsigned char *pb, int word)
{
	return get_unaligned_be32(pb + PB_ENVIRONMENT + 4 * word);
}

} // namespace

extern "C" int amiga_partition(struct parsed_partitions *state)
{
	char b[32];
	Sector sect;
	unsigned char *data;
	int blk;
	for (blk = 0;; blk++) {
		if (blk == RDB_ALLOCATION_LIMIT)
			return 0;
		data = read_part_sector(state, sector_t(blk), &sect);
		if (!data) {
			pr_err("Dev %s: unable to read RDB block %llu\n", bdevname(state->bdev, b),
			       (unsigned long long)blk);
			return -1;
		}
		if (memcmp(data, "RDSK", 4)) {
			put_dev_sector(sect);
			continue;
		}
		if (!checksum_block(data))
			break;
		// Some tools leave a word of the block out of the sum.  The
		// sector is a page-cache copy: work on a private one.
		unsigned char copy[512];
		memcpy(copy, data, sizeof copy);
		put_unaligned_be32(0, copy + RDB_TRASHED_WORD);
		if (!checksum_block(copy)) {
			pr_err("Trashed word at 0xd0 in block %llu ignored in checksum calculation\n",
			       (unsigned long long)blk);
			break;
		}
		pr_err("Dev %s: RDB in block %llu has bad checksum\n", bdevname(state->bdev, b),
		       (unsigned long long)blk);
		put_dev_sector(sect);
	}

	u32 blksize = get_unaligned_be32(data + 16) / 512;
	pp_append(state, " RDSK (%d)", int(blksize * 512));
	u32 cyl_blocks = get_unaligned_be32(data + 144);
	u32 next = get_unaligned_be32(data + 28);
	put_dev_sector(sect);

	int res = 0, slot = 1;
	for (int part = 1; s32(next) > 0 && part <= 16; part++) {
		sector_t sector = sector_t(next) * blksize;
		data = read_part_sector(state, sector, &sect);
		if (!data) {
			pr_err("Dev %s: unable to read partition block %llu\n", bdevname(state->bdev, b),
			       (unsigned long long)sector);
			return -1;
		}
		next = get_unaligned_be32(data + 16);
		if (memcmp(data, "PART", 4) || checksum_block(data)) {
			put_dev_sector(sect);
			continue;
		}
		u64 cylblk = u64(env(data, DE_NUMHEADS)) * env(data, DE_BLKSPERTRACK);
		if (cylblk > 0xFFFFFFFFULL) {
			pr_err("Dev %s: heads*sects %u overflows u32, skipping partition!\n", bdevname(state->bdev, b),
			       u32(cylblk));
			put_dev_sector(sect);
			continue;
		}
		if (cylblk > cyl_blocks)
			pr_warn("Dev %s: cylblk %u > rdb_CylBlocks %u!\n", bdevname(state->bdev, b), u32(cylblk),
				cyl_blocks);
		cylblk *= blksize;
		if (cylblk > 0xFFFFFFFFULL) {
			pr_err("Dev %s: partition %u bytes per cyl. overflows u32, skipping partition!\n",
			       bdevname(state->bdev, b), unsigned(part));
			put_dev_sector(sect);
			continue;
		}
		u64 lo = env(data, DE_LOWCYL), hi = env(data, DE_UPPERCYL);
		u64 start = lo * cylblk;
		u64 nr_sects = (hi + 1 - lo) * cylblk;
		if (!nr_sects) {
			put_dev_sector(sect);
			continue;
		}
		if (start + nr_sects > 0xFFFFFFFFULL) {
			pr_warn("Dev %s: partition %u (%llu-%llu) needs 64 bit device support!\n",
				bdevname(state->bdev, b), unsigned(part), start, start + nr_sects);
		}
		if (start + nr_sects < start) {
			pr_err("Dev %s: partition %u (%llu-%llu) needs LBD device support, skipping partition!\n",
			       bdevname(state->bdev, b), unsigned(part), start, start + nr_sects);
			put_dev_sector(sect);
			continue;
		}
		put_partition(state, slot++, start, nr_sects);
		u8 dostype[4];
		memcpy(dostype, data + PB_ENVIRONMENT + 4 * DE_DOSTYPE, 4);
		if (dostype[3] < ' ')
			pp_append(state, " (%c%c%c^%c)", dostype[0], dostype[1], dostype[2], dostype[3] + '@');
		else
			pp_append(state, " (%c%c%c%c)", dostype[0], dostype[1], dostype[2], dostype[3]);
		pp_append(state, "(res %d spb %d)", int(env(data, DE_RESERVEDBLKS)), int(env(data, DE_SECSPERBLK)));
		res = 1;
		put_dev_sector(sect);
	}
	pp_append(state, "\n");
	return res;
}

// SGI volume headers: sixteen partitions in sector 0, whose words sum
// to zero.
#include "check.h"

#include <ovrin/blkdev.h>
#include <ovrin/printk.h>
#include <ovrin/unaligned.h>

namespace {

constexpr u32 SGI_LABEL_MAGIC = 0x0BE5A941;
constexpr unsigned SGI_PARTS_OFF = 312;
constexpr u32 SGI_RAID_TYPE = 0xFD;

} // namespace

extern "C" int sgi_partition(struct parsed_partitions *state)
{
	Sector sect;
	const unsigned char *label = read_part_sector(state, 0, &sect);
	if (!label)
		return -1;
	if (get_unaligned_be32(label) != SGI_LABEL_MAGIC) {
		put_dev_sector(sect);
		return 0;
	}
	u32 csum = 0;
	for (unsigned i = 0; i < 512; i += 4)
		csum += get_unaligned_be32(label + i);
	if (csum) {
		char b[32];
		pr_warn("Dev %s SGI disklabel: csum bad, label corrupted\n", bdevname(state->bdev, b));
		put_dev_sector(sect);
		return 0;
	}
	for (int i = 0; i < 16; i++) {
		const unsigned char *p = label + SGI_PARTS_OFF + i * 12;
		u32 blocks = get_unaligned_be32(p), start = get_unaligned_be32(p + 4);
		int slot = i + 1;
		if (!blocks)
			continue;
		put_partition(state, slot, start, blocks);
		if (slot < state->limit && get_unaligned_be32(p + 8) == SGI_RAID_TYPE)
			state->parts[slot].flags = PART_FLAG_RAID;
	}
	pp_append(state, "\n");
	put_dev_sector(sect);
	return 1;
}

// Sun disk labels: eight cylinder-based partitions in sector 0, with a
// table of contents naming them, under an XOR checksum.
#include "check.h"

#include <ovrin/blkdev.h>
#include <ovrin/printk.h>
#include <ovrin/unaligned.h>

namespace {

constexpr u16 SUN_LABEL_MAGIC = 0xDABE;
constexpr u32 SUN_VTOC_SANITY = 0x600DDEEE;
constexpr u16 SUN_WHOLE_DISK = 5;
constexpr u16 SUN_RAID_ID = 0xFD;

} // namespace

extern "C" int sun_partition(struct parsed_partitions *state)
{
	Sector sect;
	const unsigned char *label = read_part_sector(state, 0, &sect);
	if (!label)
		return -1;
	if (get_unaligned_be16(label + 508) != SUN_LABEL_MAGIC) {
		put_dev_sector(sect);
		return 0;
	}
	u16 csum = 0;
	for (unsigned i = 0; i < 512; i += 2)
		csum ^= get_unaligned_be16(label + i);
	if (csum) {
		char b[32];
		printk("Dev %s Sun disklabel: Csum bad, label corrupted\n", bdevname(state->bdev, b));
		put_dev_sector(sect);
		return 0;
	}
	u32 version = get_unaligned_be32(label + 128);
	u16 nparts = get_unaligned_be16(label + 140);
	u32 sanity = get_unaligned_be32(label + 188);
	bool use_vtoc = sanity == SUN_VTOC_SANITY && version == 1 && nparts <= 8;
	int count = use_vtoc ? nparts : 8;
	// A label from before tables of contents existed still has their ids.
	if (!sanity && !version && !nparts)
		use_vtoc = true;
	u32 spc = u32(get_unaligned_be16(label + 436)) * get_unaligned_be16(label + 438);
	for (int i = 0; i < count; i++) {
		const unsigned char *p = label + 444 + i * 8;
		u32 st_sector = get_unaligned_be32(p) * spc;
		u32 num_sectors = get_unaligned_be32(p + 4);
		int slot = i + 1;
		if (!num_sectors)
			continue;
		put_partition(state, slot, st_sector, num_sectors);
		if (slot >= state->limit)
			continue;
		state->parts[slot].flags = 0;
		if (use_vtoc) {
			u16 id = get_unaligned_be16(label + 142 + i * 4);
			if (id == SUN_RAID_ID)
				state->parts[slot].flags |= PART_FLAG_RAID;
			else if (id == SUN_WHOLE_DISK)
				state->parts[slot].flags |= PART_FLAG_WHOLEDISK;
		}
	}
	pp_append(state, "\n");
	put_dev_sector(sect);
	return 1;
}

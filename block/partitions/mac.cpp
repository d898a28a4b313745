// Apple partition maps: a driver descriptor in block 0 and one map entry
// at the start of each following block.
#include "check.h"

#include <ovrin/string.h>
#include <ovrin/unaligned.h>

namespace {

constexpr u16 MAC_DRIVER_MAGIC = 0x4552;
constexpr u16 MAC_PARTITION_MAGIC = 0x504D;
constexpr unsigned MAC_ENTRY_SIZE = 136;
constexpr unsigned MAC_TYPE_OFF = 48;

} // namespace

extern "C" int mac_partition(struct parsed_partitions *state)
{
	Sector sect;
	const unsigned char *data = read_part_sector(state, 0, &sect);
	if (!data)
		return -1;
	if (get_unaligned_be16(data) != MAC_DRIVER_MAGIC) {
		put_dev_sector(sect);
		return 0;
	}
	unsigned secsize = get_unaligned_be16(data + 2);
	put_dev_sector(sect);
	if (!secsize || (secsize & (secsize - 1)))
		return -1;
	// Entry 1 must lie whole inside the sector read for it.
	unsigned datasize = secsize & ~511U;
	unsigned partoffset = secsize % 512;
	data = read_part_sector(state, datasize / 512, &sect);
	if (!data)
		return -1;
	if (partoffset + MAC_ENTRY_SIZE > datasize) {
		put_dev_sector(sect);
		return -1;
	}
	const unsigned char *part = data + partoffset;
	if (get_unaligned_be16(part) != MAC_PARTITION_MAGIC) {
		put_dev_sector(sect);
		return 0;
	}
	u32 blocks_in_map = get_unaligned_be32(part + 4);
	put_dev_sector(sect);
	if (blocks_in_map > 255)
		return 0;
	if (int(blocks_in_map) >= state->limit)
		blocks_in_map = u32(state->limit - 1);

	pp_append(state, " [mac]");
	u32 scale = secsize / 512;
	for (int slot = 1; slot <= int(blocks_in_map); slot++) {
		u64 pos = u64(slot) * secsize;
		data = read_part_sector(state, pos / 512, &sect);
		if (!data)
			return -1;
		part = data + pos % 512;
		if (get_unaligned_be16(part) != MAC_PARTITION_MAGIC) {
			put_dev_sector(sect);
			break;
		}
		put_partition(state, slot, u32(get_unaligned_be32(part + 8) * scale),
			      u32(get_unaligned_be32(part + 12) * scale));
		if (!strncasecmp(reinterpret_cast<const char *>(part + MAC_TYPE_OFF), "Ovrin_RAID", 10))
			state->parts[slot].flags = PART_FLAG_RAID;
		put_dev_sector(sect);
	}
	pp_append(state, "\n");
	return 1;
}

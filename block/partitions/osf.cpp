// Three small labels known by a magic number alone: the OSF disk label in
// sector 0, the Ultrix table in sector 31 and the two-entry Karma table.
#include "check.h"

#include <ovrin/unaligned.h>

namespace {

constexpr u32 DISKLABELMAGIC = 0x82564557;
constexpr unsigned OSF_LABEL_OFF = 64;
constexpr int OSF_MAXPARTITIONS = 18;
constexpr u32 ULTRIX_PT_MAGIC = 0x032957;
constexpr u32 ULTRIX_PT_VALID = 1;
constexpr unsigned ULTRIX_SECTOR = 31;
constexpr unsigned ULTRIX_LABEL_OFF = 440;
constexpr u16 KARMA_LABEL_MAGIC = 0xAB56;
constexpr u8 KARMA_FSTYPE = 0x4D;

} // namespace

extern "C" {

int osf_partition(struct parsed_partitions *state)
{
	Sector sect;
	const unsigned char *data = read_part_sector(state, 0, &sect);
	if (!data)
		return -1;
	const unsigned char *label = data + OSF_LABEL_OFF;
	int npartitions = get_unaligned_le16(label + 138);
	if (get_unaligned_le32(label) != DISKLABELMAGIC || get_unaligned_le32(label + 132) != DISKLABELMAGIC ||
	    npartitions > OSF_MAXPARTITIONS) {
		put_dev_sector(sect);
		return 0;
	}
	for (int i = 0; i < npartitions && i + 1 < state->limit; i++) {
		const unsigned char *p = label + 148 + i * 16;
		u32 size = get_unaligned_le32(p);
		if (size)
			put_partition(state, i + 1, get_unaligned_le32(p + 4), size);
	}
	pp_append(state, "\n");
	put_dev_sector(sect);
	return 1;
}

int ultrix_partition(struct parsed_partitions *state)
{
	Sector sect;
	const unsigned char *data = read_part_sector(state, ULTRIX_SECTOR, &sect);
	if (!data)
		return -1;
	const unsigned char *label = data + ULTRIX_LABEL_OFF;
	if (get_unaligned_le32(label) != ULTRIX_PT_MAGIC || get_unaligned_le32(label + 4) != ULTRIX_PT_VALID) {
		put_dev_sector(sect);
		return 0;
	}
	for (int i = 0; i < 8; i++) {
		const unsigned char *p = label + 8 + i * 8;
		// The block count is signed on disk; a negative one becomes a
		// size past any disk, which the scan cuts to the disk's end.
		s32 nblocks = s32(get_unaligned_le32(p));
		if (nblocks)
			put_partition(state, i + 1, get_unaligned_le32(p + 4), sector_t(s64(nblocks)));
	}
	pp_append(state, "\n");
	put_dev_sector(sect);
	return 1;
}

int karma_partition(struct parsed_partitions *state)
{
	Sector sect;
	const unsigned char *data = read_part_sector(state, 0, &sect);
	if (!data)
		return -1;
	if (get_unaligned_le16(data + 510) != KARMA_LABEL_MAGIC) {
		put_dev_sector(sect);
		return 0;
	}
	for (int i = 0; i < 2 && i + 1 < state->limit; i++) {
		const unsigned char *p = data + 270 + i * 16;
		u32 size = get_unaligned_le32(p + 12);
		if (p[4] == KARMA_FSTYPE && size)
			put_partition(state, i + 1, get_unaligned_le32(p + 8), size);
	}
	pp_append(state, "\n");
	put_dev_sector(sect);
	return 1;
}

} // extern "C"

// Acorn ICS partition tables: a checksummed list of entries in sector 0.
#include "check.h"

#include <ovrin/string.h>
#include <ovrin/unaligned.h>

namespace {

constexpr u32 ICS_SUM_SEED = 0x50617274;
constexpr unsigned ICS_SUM_OFF = 508;
// Entries end before the last eight bytes of the sector, whose second
// word is the checksum: at most 63 of them.
constexpr unsigned ICS_ENTRIES_END = 504;

bool valid_ics_sector(const unsigned char *data)
{
	u32 sum = ICS_SUM_SEED;
	for (unsigned i = 0; i < ICS_SUM_OFF; i++)
		sum += data[i];
	return sum == get_unaligned_le32(data + ICS_SUM_OFF);
}

// A native partition inside an ICS entry that the ICS driver ignores
// marks its first sector and starts after it.
bool native_marker(struct parsed_partitions *state, u32 start)
{
	Sector sect;
	const unsigned char *data = read_part_sector(state, start, &sect);
	if (!data)
		return false;
	bool found = !memcmp(data, "OvrinPart", 9);
	put_dev_sector(sect);
	return found;
}

} // namespace

extern "C" int adfspart_check_ICS(struct parsed_partitions *state)
{
	Sector sect;
	const unsigned char *data = read_part_sector(state, 0, &sect);
	if (!data)
		return -1;
	if (!valid_ics_sector(data)) {
		put_dev_sector(sect);
		return 0;
	}
	pp_append(state, " [ICS]");
	int slot = 1;
	for (unsigned off = 0; off < ICS_ENTRIES_END && slot < state->limit; off += 8) {
		u32 start = get_unaligned_le32(data + off);
		s32 size = s32(get_unaligned_le32(data + off + 4));
		if (!size)
			break;
		sector_t from = start, len;
		if (size < 0) {
			len = sector_t(-s64(size));
			if (len > 1 && native_marker(state, start)) {
				from = sector_t(start) + 1;
				len -= 1;
			}
		} else {
			len = sector_t(size);
		}
		if (len)
			put_partition(state, slot, from, len);
		slot++;
	}
	put_dev_sector(sect);
	pp_append(state, "\n");
	return 1;
}

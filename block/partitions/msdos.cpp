// PC master boot records: primary entries, the chain of extended boot
// records, and the BSD, Solaris x86, UnixWare and Minix tables found
// inside primary partitions.
#include "check.h"

#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/unaligned.h>

namespace {

constexpr unsigned MBR_SIG_OFF = 440;
constexpr unsigned MBR_TABLE_OFF = 446;
constexpr unsigned ENTRY_SIZE = 16;

enum : u8 {
	DOS_EXTENDED_PARTITION = 0x05,
	WIN98_EXTENDED_PARTITION = 0x0F,
	DM6_PARTITION = 0x54,
	EZD_PARTITION = 0x55,
	UNIXWARE_PARTITION = 0x63,
	MINIX_PARTITION = 0x81,
	SOLARIS_X86_PARTITION = 0x82,
	OVRIN_DATA_PARTITION = 0x83,
	OVRIN_LVM_PARTITION = 0x8E,
	FREEBSD_PARTITION = 0xA5,
	OPENBSD_PARTITION = 0xA6,
	NETBSD_PARTITION = 0xA9,
	NEW_SOLARIS_X86_PARTITION = 0xBF,
	GPT_PROTECTIVE_PARTITION = 0xEE,
	OVRIN_RAID_PARTITION = 0xFD,
};

// One 16-byte entry, read out of the sector it lives in.
struct entry {
	u8 boot_ind;
	u8 sys_ind;
	u32 start;
	u32 nr_sects;
};

entry read_entry(const unsigned char *data, int i)
{
	const unsigned char *p = data + MBR_TABLE_OFF + i * ENTRY_SIZE;
	return {p[0], p[4], get_unaligned_le32(p + 8), get_unaligned_le32(p + 12)};
}

bool has_signature(const unsigned char *data)
{
	return data[510] == 0x55 && data[511] == 0xAA;
}

bool is_extended(u8 type)
{
	return type == WIN98_EXTENDED_PARTITION || (type & 0x7F) == DOS_EXTENDED_PARTITION;
}

void set_info(struct parsed_partitions *state, int slot, u32 disksig)
{
	if (slot <= 0 || slot >= state->limit)
		return;
	struct parsed_partition_slot *p = &state->parts[slot];
	snprintf(p->info.uuid, sizeof p->info.uuid, "%08x-%02x", disksig, slot);
	p->info.volname[0] = 0;
	p->has_info = true;
}

void set_raid(struct parsed_partitions *state, int slot, u8 type)
{
	if (type == OVRIN_RAID_PARTITION && slot > 0 && slot < state->limit)
		state->parts[slot].flags = PART_FLAG_RAID;
}

// The logical partitions of an extended partition.  Each record's data
// entries are relative to the record itself; its link to the next record
// is relative to the outermost extended partition.
void parse_extended(struct parsed_partitions *state, sector_t first, sector_t first_size, u32 disksig, unsigned ssz)
{
	sector_t this_sector = first, this_size = first_size;
	int loopct = 0;
	for (;;) {
		if (++loopct > 100)
			return;
		// A disk with fewer than five slots has no room for a logical
		// partition at all: stop rather than walk a looping chain
		// whose data entries keep resetting the loop count.
		if (state->next >= state->limit)
			return;
		Sector sect;
		unsigned char *data = read_part_sector(state, this_sector, &sect);
		if (!data)
			return;
		if (!has_signature(data)) {
			put_dev_sector(sect);
			return;
		}
		for (int i = 0; i < 4; i++) {
			entry e = read_entry(data, i);
			if (!e.nr_sects || is_extended(e.sys_ind))
				continue;
			sector_t offs = sector_t(e.start) * ssz, size = sector_t(e.nr_sects) * ssz;
			sector_t start = this_sector + offs;
			if (i >= 2) {
				if (offs + size > this_size)
					continue;
				if (start < first)
					continue;
				if (start + size > first + first_size)
					continue;
			}
			put_partition(state, state->next, start, size);
			set_info(state, state->next, disksig);
			set_raid(state, state->next, e.sys_ind);
			loopct = 0;
			if (++state->next >= state->limit) {
				put_dev_sector(sect);
				return;
			}
		}
		int link = -1;
		for (int i = 0; i < 4; i++) {
			entry e = read_entry(data, i);
			if (e.nr_sects && is_extended(e.sys_ind)) {
				link = i;
				break;
			}
		}
		if (link < 0) {
			put_dev_sector(sect);
			return;
		}
		entry e = read_entry(data, link);
		this_sector = first + sector_t(e.start) * ssz;
		this_size = sector_t(e.nr_sects) * ssz;
		put_dev_sector(sect);
	}
}

void parse_solaris_x86(struct parsed_partitions *state, sector_t offset, sector_t size, int origin)
{
	Sector sect;
	const unsigned char *v = read_part_sector(state, offset + 1, &sect);
	if (!v)
		return;
	if (get_unaligned_le32(v + 12) != 0x600DDEEEU) {
		put_dev_sector(sect);
		return;
	}
	pp_append(state, " %s%d: <solaris:", state->name, origin);
	u32 version = get_unaligned_le32(v + 16);
	if (version != 1) {
		pp_append(state, "  cannot handle version %d vtoc>\n", int(version));
		put_dev_sector(sect);
		return;
	}
	int max_nparts = get_unaligned_le16(v + 30) > 8 ? 16 : 8;
	for (int i = 0; i < max_nparts && state->next < state->limit; i++) {
		const unsigned char *s = v + 72 + i * 12;
		u32 s_start = get_unaligned_le32(s + 4), s_size = get_unaligned_le32(s + 8);
		if (!s_size)
			continue;
		pp_append(state, " [s%d]", i);
		put_partition(state, state->next++, offset + s_start, s_size);
	}
	put_dev_sector(sect);
	pp_append(state, " >\n");
}

void parse_bsd(struct parsed_partitions *state, sector_t offset, sector_t size, int origin, const char *flavour)
{
	Sector sect;
	const unsigned char *l = read_part_sector(state, offset + 1, &sect);
	if (!l)
		return;
	if (get_unaligned_le32(l) != 0x82564557U) {
		put_dev_sector(sect);
		return;
	}
	pp_append(state, " %s%d: <%s:", state->name, origin, flavour);
	int npart = get_unaligned_le16(l + 138);
	int max_partitions = npart < 16 ? npart : 16;
	bool relative = !strcmp(flavour, "bsd") && get_unaligned_le32(l + 148 + 2 * 16 + 4) == 0;
	for (int i = 0; i < max_partitions && state->next < state->limit; i++) {
		const unsigned char *p = l + 148 + i * 16;
		if (!p[12]) // p_fstype: unused
			continue;
		sector_t bsd_start = get_unaligned_le32(p + 4), bsd_size = get_unaligned_le32(p);
		if (relative)
			bsd_start += offset;
		if (offset == bsd_start && size == bsd_size)
			continue; // the parent itself
		if (offset > bsd_start || offset + size < bsd_start + bsd_size) {
			pp_append(state, "bad subpartition - ignored\n");
			continue;
		}
		put_partition(state, state->next++, bsd_start, bsd_size);
	}
	put_dev_sector(sect);
	if (npart > 16)
		pp_append(state, " (ignored %d more)", npart - 16);
	pp_append(state, " >\n");
}

void parse_unixware(struct parsed_partitions *state, sector_t offset, sector_t size, int origin)
{
	Sector sect;
	const unsigned char *l = read_part_sector(state, offset + 29, &sect);
	if (!l)
		return;
	const unsigned char *vtoc = l + 156;
	if (get_unaligned_le32(l + 4) != 0xCA5E600DU || get_unaligned_le32(vtoc) != 0x600DDEEEU) {
		put_dev_sector(sect);
		return;
	}
	pp_append(state, " %s%d: <unixware:", state->name, origin);
	for (int i = 1; i < 16 && state->next < state->limit; i++) {
		const unsigned char *s = vtoc + 60 + i * 12;
		if (get_unaligned_le16(s))
			put_partition(state, state->next++, get_unaligned_le32(s + 4), get_unaligned_le32(s + 8));
	}
	put_dev_sector(sect);
	pp_append(state, " >\n");
}

void parse_minix(struct parsed_partitions *state, sector_t offset, sector_t size, int origin)
{
	Sector sect;
	const unsigned char *data = read_part_sector(state, offset, &sect);
	if (!data)
		return;
	if (has_signature(data) && read_entry(data, 0).sys_ind == MINIX_PARTITION) {
		pp_append(state, " %s%d: <minix:", state->name, origin);
		for (int i = 0; i < 4 && state->next < state->limit; i++) {
			entry e = read_entry(data, i);
			if (e.sys_ind == MINIX_PARTITION)
				put_partition(state, state->next++, e.start, e.nr_sects);
		}
		pp_append(state, " >\n");
	}
	put_dev_sector(sect);
}

void parse_bsd_flavour(struct parsed_partitions *state, sector_t o, sector_t s, int n, u8 type)
{
	parse_bsd(state, o, s, n, type == FREEBSD_PARTITION ? "bsd" : type == NETBSD_PARTITION ? "netbsd" : "openbsd");
}

const struct {
	u8 type;
	void (*parse)(struct parsed_partitions *, sector_t, sector_t, int);
} subtypes[] = {
	{FREEBSD_PARTITION, [](struct parsed_partitions *st, sector_t o, sector_t s,
			       int n) { parse_bsd_flavour(st, o, s, n, FREEBSD_PARTITION); }},
	{NETBSD_PARTITION, [](struct parsed_partitions *st, sector_t o, sector_t s,
			      int n) { parse_bsd_flavour(st, o, s, n, NETBSD_PARTITION); }},
	{OPENBSD_PARTITION, [](struct parsed_partitions *st, sector_t o, sector_t s,
			       int n) { parse_bsd_flavour(st, o, s, n, OPENBSD_PARTITION); }},
	{MINIX_PARTITION, parse_minix},
	{UNIXWARE_PARTITION, parse_unixware},
	{SOLARIS_X86_PARTITION, parse_solaris_x86},
	{NEW_SOLARIS_X86_PARTITION, parse_solaris_x86},
};

bool aix_magic_present(struct parsed_partitions *state, const unsigned char *p)
{
	if (!(p[0] == 0xC9 && p[1] == 0xC2 && p[2] == 0xD4 && p[3] == 0xC1))
		return false;
	for (int i = 0; i < 4; i++) {
		u8 t = read_entry(p, i).sys_ind;
		if (t == SOLARIS_X86_PARTITION || t == OVRIN_DATA_PARTITION || t == OVRIN_LVM_PARTITION ||
		    t == OVRIN_RAID_PARTITION || is_extended(t))
			return false;
	}
	Sector sect;
	const unsigned char *d = read_part_sector(state, 7, &sect);
	if (!d)
		return false;
	bool ret = d[0] == '_' && d[1] == 'L' && d[2] == 'V' && d[3] == 'M';
	put_dev_sector(sect);
	return ret;
}

bool fat_valid_media(u8 media)
{
	return media >= 0xF8 || media == 0xF0;
}

} // namespace

extern "C" int msdos_partition(struct parsed_partitions *state)
{
	unsigned ssz = pp_block_size(state) / 512;
	if (!ssz)
		ssz = 1;
	Sector sect;
	unsigned char *data = read_part_sector(state, 0, &sect);
	if (!data)
		return -1;
	if (aix_magic_present(state, data)) {
		put_dev_sector(sect);
		pp_append(state, " [AIX]");
		return 0;
	}
	if (!has_signature(data)) {
		put_dev_sector(sect);
		return 0;
	}
	// A boot byte other than 0 or 0x80 means this is no table; a FAT
	// boot sector in its place is a volume without partitions.
	for (int i = 0; i < 4; i++) {
		u8 boot = read_entry(data, i).boot_ind;
		if (boot && boot != 0x80) {
			bool fat = i == 0 && get_unaligned_le16(data + 14) && data[16] && fat_valid_media(data[21]);
			put_dev_sector(sect);
			if (fat) {
				pp_append(state, "\n");
				return 1;
			}
			return 0;
		}
	}
	for (int i = 0; i < 4; i++)
		if (read_entry(data, i).sys_ind == GPT_PROTECTIVE_PARTITION) {
			put_dev_sector(sect);
			return 0;
		}

	u32 disksig = get_unaligned_le32(data + MBR_SIG_OFF);
	state->next = 5;
	for (int slot = 1; slot <= 4; slot++) {
		entry e = read_entry(data, slot - 1);
		if (!e.nr_sects)
			continue;
		sector_t start = sector_t(e.start) * ssz, size = sector_t(e.nr_sects) * ssz;
		if (is_extended(e.sys_ind)) {
			// A stub of the extended partition keeps tools from writing
			// over the first record of its chain.
			sector_t n = ssz > 2 ? ssz : 2;
			put_partition(state, slot, start, size < n ? size : n);
			pp_append(state, " <");
			parse_extended(state, start, size, disksig, ssz);
			pp_append(state, " >");
			continue;
		}
		put_partition(state, slot, start, size);
		set_info(state, slot, disksig);
		set_raid(state, slot, e.sys_ind);
		if (e.sys_ind == DM6_PARTITION)
			pp_append(state, "[DM]");
		if (e.sys_ind == EZD_PARTITION)
			pp_append(state, "[EZD]");
	}
	pp_append(state, "\n");

	for (int slot = 1; slot <= 4; slot++) {
		entry e = read_entry(data, slot - 1);
		if (!e.nr_sects)
			continue;
		for (const auto &sub : subtypes)
			if (sub.type == e.sys_ind) {
				sub.parse(state, sector_t(e.start) * ssz, sector_t(e.nr_sects) * ssz, slot);
				break;
			}
	}
	put_dev_sector(sect);
	return 1;
}

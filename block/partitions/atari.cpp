// Atari AHDI root sectors: four primary entries, chains of extended root
// sectors behind "XGM" entries, or the ICD format's eight more entries.
// The root sector carries no magic: valid-looking entries are the test.
#include "check.h"

#include <ovrin/blkdev.h>
#include <ovrin/ctype.h>
#include <ovrin/fs.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>
#include <ovrin/unaligned.h>

namespace {

constexpr unsigned ICD_OFF = 342;
constexpr unsigned PART_OFF = 454;
constexpr unsigned ENTRY_SIZE = 12;

struct entry {
	u8 flg;
	const u8 *id;
	u32 st, siz;
};

entry read_entry(const unsigned char *p)
{
	return {p[0], p + 1, get_unaligned_be32(p + 4), get_unaligned_be32(p + 8)};
}

bool active(const entry &e)
{
	return e.flg & 1;
}

bool valid_entry(const entry &e, u64 hd_size)
{
	return active(e) && isalnum(e.id[0]) && isalnum(e.id[1]) && isalnum(e.id[2]) && e.st <= hd_size &&
	       u64(e.st) + e.siz <= hd_size;
}

bool id_is(const entry &e, const char *id)
{
	return !memcmp(e.id, id, 3);
}

bool icd_id(const entry &e)
{
	return id_is(e, "GEM") || id_is(e, "BGM") || id_is(e, "OVR") || id_is(e, "SWP") || id_is(e, "RAW");
}

} // namespace

extern "C" int atari_partition(struct parsed_partitions *state)
{
	if (pp_block_size(state) != 512)
		return 0;
	Sector sect;
	const unsigned char *rs = read_part_sector(state, 0, &sect);
	if (!rs)
		return -1;
	u64 hd_size = u32(i_size_read(state->bdev->bd_inode) >> 9);
	if (!valid_entry(read_entry(rs + PART_OFF), hd_size) &&
	    !valid_entry(read_entry(rs + PART_OFF + ENTRY_SIZE), hd_size) &&
	    !valid_entry(read_entry(rs + PART_OFF + 2 * ENTRY_SIZE), hd_size) &&
	    !valid_entry(read_entry(rs + PART_OFF + 3 * ENTRY_SIZE), hd_size)) {
		put_dev_sector(sect);
		return 0;
	}
	pp_append(state, " AHDI");
	bool xgm_seen = false;
	int slot = 1;
	for (int i = 0; i < 4 && slot < state->limit; i++, slot++) {
		entry pi = read_entry(rs + PART_OFF + i * ENTRY_SIZE);
		if (!active(pi))
			continue;
		if (!id_is(pi, "XGM")) {
			put_partition(state, slot, pi.st, pi.siz);
			continue;
		}
		// Each extended root sector holds one partition, relative to
		// itself, and the link to the next, relative to the first.
		xgm_seen = true;
		pp_append(state, " XGM<");
		u32 extensect = pi.st;
		u32 partsect = extensect;
		for (;;) {
			Sector sect2;
			const unsigned char *xrs = read_part_sector(state, partsect, &sect2);
			if (!xrs) {
				printk(" block %ld read failed\n", long(partsect));
				put_dev_sector(sect);
				return -1;
			}
			entry first = read_entry(xrs + PART_OFF), link = read_entry(xrs + PART_OFF + ENTRY_SIZE);
			if (!active(first)) {
				printk("\nFirst sub-partition in extended partition is not valid!\n");
				put_dev_sector(sect2);
				break;
			}
			put_partition(state, slot, sector_t(partsect) + first.st, first.siz);
			if (!active(link)) {
				put_dev_sector(sect2);
				break;
			}
			if (!id_is(link, "XGM")) {
				printk("\nID of extended partition is not XGM!\n");
				put_dev_sector(sect2);
				break;
			}
			partsect = link.st + extensect;
			put_dev_sector(sect2);
			if (++slot == state->limit) {
				printk("\nMaximum number of partitions reached!\n");
				break;
			}
		}
		pp_append(state, " >");
	}
	if (!xgm_seen && icd_id(read_entry(rs + ICD_OFF))) {
		pp_append(state, " ICD<");
		for (int i = 0; i < 8 && slot < state->limit; i++, slot++) {
			entry pi = read_entry(rs + ICD_OFF + i * ENTRY_SIZE);
			if (active(pi) && icd_id(pi))
				put_partition(state, slot, pi.st, pi.siz);
		}
		pp_append(state, " >");
	}
	put_dev_sector(sect);
	pp_append(state, "\n");
	return 1;
}

// GUID partition tables: a protective (or hybrid) record in block 0, the
// primary header in block 1 and the alternate one, normally in the last
// block, each with its own entry array guarded by CRC-32.
#include "check.h"

#include <ovrin/blkdev.h>
#include <ovrin/crc32.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/mm.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/unaligned.h>

int force_gpt;

namespace {

constexpr u64 GPT_HEADER_SIGNATURE = 0x5452415020494645ULL;
constexpr u32 GPT_HEADER_MIN = 92;
constexpr u32 GPT_ENTRY_SIZE = 128;
constexpr u64 GPT_ARRAY_MAX = 4194304;
constexpr u8 EFI_PMBR_OSTYPE_EFI_GPT = 0xEE;

// The RAID-member type as stored.
alignas(4) constexpr u8 raid_type_guid[16] = {0x0f, 0x88, 0x9d, 0xa1, 0xfc, 0x05, 0x3b, 0x4d,
					      0xa0, 0x06, 0x74, 0x3f, 0x0f, 0x84, 0x91, 0x1e};

// A validated header, read out of its block.
struct gpt_header {
	u32 header_size;
	u64 my_lba, alternate_lba, first_usable_lba, last_usable_lba;
	u8 disk_guid[16];
	u64 partition_entry_lba;
	u32 num_partition_entries, sizeof_partition_entry, partition_entry_array_crc32;
};

u32 efi_crc32(const void *buf, size_t len)
{
	return crc32(~0U, buf, len) ^ ~0U;
}

u64 last_lba(struct parsed_partitions *state)
{
	struct inode *inode = state->bdev->bd_inode;
	if (!inode)
		return 0;
	u64 blocks = u64(i_size_read(inode)) / pp_block_size(state);
	return blocks ? blocks - 1 : 0;
}

// Bytes copied of count from consecutive sectors starting at block lba;
// short at the first sector that cannot be read.
size_t read_lba(struct parsed_partitions *state, u64 lba, u8 *buffer, size_t count)
{
	if (!buffer || lba > last_lba(state))
		return 0;
	sector_t n = lba * (pp_block_size(state) / 512);
	size_t total = 0;
	while (count) {
		Sector sect;
		unsigned char *data = read_part_sector(state, n++, &sect);
		if (!data)
			break;
		size_t copied = count < 512 ? count : 512;
		memcpy(buffer, data, copied);
		put_dev_sector(sect);
		buffer += copied;
		total += copied;
		count -= copied;
	}
	return total;
}

enum pmbr_kind { PMBR_NONE, PMBR_PROTECTIVE, PMBR_HYBRID };

pmbr_kind check_pmbr(struct parsed_partitions *state)
{
	u8 mbr[512] = {};
	read_lba(state, 0, mbr, sizeof mbr);
	if (get_unaligned_le16(mbr + 510) != 0xAA55)
		return PMBR_NONE;
	int part = -1;
	for (int i = 0; i < 4; i++) {
		const u8 *r = mbr + 446 + i * 16;
		if (r[4] == EFI_PMBR_OSTYPE_EFI_GPT && get_unaligned_le32(r + 8) == 1) {
			part = i;
			break;
		}
	}
	if (part < 0)
		return PMBR_NONE;
	for (int i = 0; i < 4; i++) {
		u8 type = mbr[446 + i * 16 + 4];
		if (type != EFI_PMBR_OSTYPE_EFI_GPT && type != 0)
			return PMBR_HYBRID;
	}
	u32 sz = get_unaligned_le32(mbr + 446 + part * 16 + 12);
	u64 sectors = u64(i_size_read(state->bdev->bd_inode)) >> 9;
	if (sz != u32(sectors - 1) && sz != 0xFFFFFFFFU)
		pr_debug("GPT: mbr size in lba (%u) different than whole disk (%u).\n", sz,
			 u32(sectors - 1 > 0xFFFFFFFFULL ? 0xFFFFFFFFULL : sectors - 1));
	return PMBR_PROTECTIVE;
}

// Whether two arrays of count bytes (a multiple of the entry size, from
// the allocator: 8-byte aligned) hold the same bytes.
bool same_words(const u8 *a, const u8 *b, u64 count)
{
	const u64 *x = reinterpret_cast<const u64 *>(a), *y = reinterpret_cast<const u64 *>(b);
	for (u64 i = 0; i < count / 8; i += 4)
		if ((x[i] ^ y[i]) | (x[i + 1] ^ y[i + 1]) | (x[i + 2] ^ y[i + 2]) | (x[i + 3] ^ y[i + 3]))
			return false;
	return true;
}

// The header at lba with its entry array, both checked; false frees both.
// An array equal to an already checked one (known, with its header) under
// the same CRC field needs no CRC of its own.
bool is_gpt_valid(struct parsed_partitions *state, u64 lba, struct gpt_header *gpt, u8 **ptes,
		  const struct gpt_header *known = nullptr, const u8 *known_ptes = nullptr)
{
	unsigned bs = pp_block_size(state);
	u64 last = last_lba(state);
	*ptes = nullptr;
	u8 *h = static_cast<u8 *>(kmalloc(bs, GFP_KERNEL));
	if (!h)
		return false;
	if (read_lba(state, lba, h, bs) < bs)
		goto fail;
	if (get_unaligned_le64(h) != GPT_HEADER_SIGNATURE) {
		pr_debug("GUID Partition Table Header signature is wrong:%lld != %lld\n",
			 (long long)get_unaligned_le64(h), (long long)GPT_HEADER_SIGNATURE);
		goto fail;
	}
	gpt->header_size = get_unaligned_le32(h + 12);
	if (gpt->header_size > bs) {
		pr_debug("GUID Partition Table Header size is too large: %u > %u\n", gpt->header_size, bs);
		goto fail;
	}
	if (gpt->header_size < GPT_HEADER_MIN) {
		pr_debug("GUID Partition Table Header size is too small: %u < %zu\n", gpt->header_size,
			 size_t(GPT_HEADER_MIN));
		goto fail;
	}
	{
		u32 origcrc = get_unaligned_le32(h + 16);
		put_unaligned_le32(0, h + 16);
		u32 crc = efi_crc32(h, gpt->header_size);
		put_unaligned_le32(origcrc, h + 16);
		if (crc != origcrc) {
			pr_debug("GUID Partition Table Header CRC is wrong: %x != %x\n", crc, origcrc);
			goto fail;
		}
	}
	gpt->my_lba = get_unaligned_le64(h + 24);
	gpt->alternate_lba = get_unaligned_le64(h + 32);
	gpt->first_usable_lba = get_unaligned_le64(h + 40);
	gpt->last_usable_lba = get_unaligned_le64(h + 48);
	memcpy(gpt->disk_guid, h + 56, 16);
	gpt->partition_entry_lba = get_unaligned_le64(h + 72);
	gpt->num_partition_entries = get_unaligned_le32(h + 80);
	gpt->sizeof_partition_entry = get_unaligned_le32(h + 84);
	gpt->partition_entry_array_crc32 = get_unaligned_le32(h + 88);
	if (gpt->my_lba != lba) {
		pr_debug("GPT my_lba incorrect: %lld != %lld\n", (long long)gpt->my_lba, (long long)lba);
		goto fail;
	}
	if (gpt->first_usable_lba > last) {
		pr_debug("GPT: first_usable_lba incorrect: %lld > %lld\n", (long long)gpt->first_usable_lba,
			 (long long)last);
		goto fail;
	}
	if (gpt->last_usable_lba > last) {
		pr_debug("GPT: last_usable_lba incorrect: %lld > %lld\n", (long long)gpt->last_usable_lba,
			 (long long)last);
		goto fail;
	}
	if (gpt->last_usable_lba < gpt->first_usable_lba) {
		pr_debug("GPT: last_usable_lba incorrect: %lld > %lld\n", (long long)gpt->first_usable_lba,
			 (long long)gpt->last_usable_lba);
		goto fail;
	}
	if (gpt->sizeof_partition_entry != GPT_ENTRY_SIZE) {
		pr_debug("GUID Partition Entry Size check failed.\n");
		goto fail;
	}
	{
		u64 count = u64(gpt->num_partition_entries) * GPT_ENTRY_SIZE;
		if (count > GPT_ARRAY_MAX) {
			pr_debug("GUID Partition Table is too large: %llu > %lu bytes\n", count,
				 (unsigned long)GPT_ARRAY_MAX);
			goto fail;
		}
		if (!count)
			goto fail;
		// Filled whole by the read below, or given up.
		*ptes = static_cast<u8 *>(kvmalloc(size_t(count), GFP_KERNEL));
		if (!*ptes)
			goto fail;
		if (read_lba(state, gpt->partition_entry_lba, *ptes, size_t(count)) < count)
			goto fail;
		bool same = known && known->num_partition_entries == gpt->num_partition_entries &&
			    known->partition_entry_array_crc32 == gpt->partition_entry_array_crc32 &&
			    same_words(known_ptes, *ptes, count);
		if (!same && efi_crc32(*ptes, size_t(count)) != gpt->partition_entry_array_crc32) {
			pr_debug("GUID Partition Entry Array CRC check failed.\n");
			goto fail;
		}
	}
	kfree(h);
	return true;
fail:
	kvfree(*ptes);
	*ptes = nullptr;
	kfree(h);
	return false;
}

void compare_gpts(const struct gpt_header *pgpt, const struct gpt_header *agpt, u64 lastlba)
{
	int error_found = 0;
	if (pgpt->my_lba != agpt->alternate_lba) {
		pr_warn("GPT:Primary header LBA != Alt. header alternate_lba\n");
		pr_warn("GPT:%lld != %lld\n", (long long)pgpt->my_lba, (long long)agpt->alternate_lba);
		error_found++;
	}
	if (pgpt->alternate_lba != agpt->my_lba) {
		pr_warn("GPT:Primary header alternate_lba != Alt. header my_lba\n");
		pr_warn("GPT:%lld != %lld\n", (long long)pgpt->alternate_lba, (long long)agpt->my_lba);
		error_found++;
	}
	if (pgpt->first_usable_lba != agpt->first_usable_lba) {
		pr_warn("GPT:first_usable_lbas don't match.\n");
		pr_warn("GPT:%lld != %lld\n", (long long)pgpt->first_usable_lba, (long long)agpt->first_usable_lba);
		error_found++;
	}
	if (pgpt->last_usable_lba != agpt->last_usable_lba) {
		pr_warn("GPT:last_usable_lbas don't match.\n");
		pr_warn("GPT:%lld != %lld\n", (long long)pgpt->last_usable_lba, (long long)agpt->last_usable_lba);
		error_found++;
	}
	if (memcmp(pgpt->disk_guid, agpt->disk_guid, 16)) {
		pr_warn("GPT:disk_guids don't match.\n");
		error_found++;
	}
	if (pgpt->num_partition_entries != agpt->num_partition_entries) {
		pr_warn("GPT:num_partition_entries don't match: 0x%x != 0x%x\n", pgpt->num_partition_entries,
			agpt->num_partition_entries);
		error_found++;
	}
	if (pgpt->sizeof_partition_entry != agpt->sizeof_partition_entry) {
		pr_warn("GPT:sizeof_partition_entry values don't match: 0x%x != 0x%x\n", pgpt->sizeof_partition_entry,
			agpt->sizeof_partition_entry);
		error_found++;
	}
	if (pgpt->partition_entry_array_crc32 != agpt->partition_entry_array_crc32) {
		pr_warn("GPT:partition_entry_array_crc32 values don't match: 0x%x != 0x%x\n",
			pgpt->partition_entry_array_crc32, agpt->partition_entry_array_crc32);
		error_found++;
	}
	if (pgpt->alternate_lba != lastlba) {
		pr_warn("GPT:Primary header thinks Alt. header is not at the end of the disk.\n");
		pr_warn("GPT:%lld != %lld\n", (long long)pgpt->alternate_lba, (long long)lastlba);
		error_found++;
	}
	if (agpt->my_lba != lastlba) {
		pr_warn("GPT:Alternate GPT header not at the end of the disk.\n");
		pr_warn("GPT:%lld != %lld\n", (long long)agpt->my_lba, (long long)lastlba);
		error_found++;
	}
	if (error_found)
		pr_warn("GPT: Use GNU Parted to correct GPT errors.\n");
}

bool find_valid_gpt(struct parsed_partitions *state, struct gpt_header *gpt, u8 **ptes)
{
	u64 lastlba = last_lba(state);
	if (!force_gpt) {
		pmbr_kind kind = check_pmbr(state);
		if (kind == PMBR_NONE)
			return false;
		pr_debug("Device has a %s MBR\n", kind == PMBR_PROTECTIVE ? "protective" : "hybrid");
	}
	struct gpt_header pgpt, agpt;
	u8 *pptes = nullptr, *aptes = nullptr;
	bool good_pgpt = is_gpt_valid(state, 1, &pgpt, &pptes);
	bool good_agpt = false;
	if (good_pgpt)
		good_agpt = is_gpt_valid(state, pgpt.alternate_lba, &agpt, &aptes, &pgpt, pptes);
	if (!good_agpt && force_gpt)
		good_agpt = is_gpt_valid(state, lastlba, &agpt, &aptes);
	if (!good_pgpt && !good_agpt)
		return false;
	if (good_pgpt && good_agpt)
		compare_gpts(&pgpt, &agpt, lastlba);
	if (good_pgpt) {
		*gpt = pgpt;
		*ptes = pptes;
		kvfree(aptes);
		if (!good_agpt)
			pr_warn("Alternate GPT is invalid, using primary GPT.\n");
		return true;
	}
	*gpt = agpt;
	*ptes = aptes;
	pr_warn("Primary GPT is invalid, using alternate GPT.\n");
	return true;
}

// Entries lie at multiples of 128 bytes of a word-aligned array, and the
// processor is little-endian: their fields are read as whole words.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "entries are read as native words");

inline u32 word(const u8 *p, int i)
{
	return reinterpret_cast<const u32 *>(p)[i];
}

inline u64 entry_u64(const u8 *pte, unsigned off)
{
	return u64(word(pte + off, 0)) | u64(word(pte + off, 1)) << 32;
}

bool guid_is_zero(const u8 *g)
{
	return !(word(g, 0) | word(g, 1) | word(g, 2) | word(g, 3));
}

bool guid_is_raid(const u8 *g)
{
	const u8 *r = raid_type_guid;
	return word(g, 0) == word(r, 0) && word(g, 1) == word(r, 1) && word(g, 2) == word(r, 2) &&
	       word(g, 3) == word(r, 3);
}

// Two lowercase hex digits per byte value.
constexpr struct hex_pairs {
	char c[256][2];
	constexpr hex_pairs() : c()
	{
		for (int i = 0; i < 256; i++) {
			c[i][0] = "0123456789abcdef"[i >> 4];
			c[i][1] = "0123456789abcdef"[i & 0xF];
		}
	}
} hex2;

inline char *put_hex(char *out, const u8 *u, int b)
{
	out[0] = hex2.c[u[b]][0];
	out[1] = hex2.c[u[b]][1];
	return out + 2;
}

// The entry's uuid as text and its name as a volume name.  This runs for
// every used entry of a table: no formatter.
void set_entry_info(struct parsed_partition_slot *slot, const u8 *pte)
{
	const u8 *u = pte + 16;
	char *out = slot->info.uuid;
	// First three fields little-endian, the rest in stored order.
	out = put_hex(put_hex(put_hex(put_hex(out, u, 3), u, 2), u, 1), u, 0);
	*out++ = '-';
	out = put_hex(put_hex(out, u, 5), u, 4);
	*out++ = '-';
	out = put_hex(put_hex(out, u, 7), u, 6);
	*out++ = '-';
	out = put_hex(put_hex(out, u, 8), u, 9);
	*out++ = '-';
	for (int b = 10; b < 16; b++)
		out = put_hex(out, u, b);
	*out = 0;
	// Each unit cut to 7 bits, control characters shown as "!"; the
	// slot is zero-filled, so the name ends at its first zero unit.
	const u8 *name = pte + 56;
	for (int i = 0; i < 36; i++) {
		u8 c = name[2 * i] & 0x7F;
		if (!c)
			break;
		slot->info.volname[i] = c < 0x20 || c > 0x7E ? '!' : c;
	}
	slot->has_info = true;
}

__cold int setup_force_gpt(char *)
{
	force_gpt = 1;
	return 1;
}

} // namespace

__setup("gpt", setup_force_gpt);

extern "C" int efi_partition(struct parsed_partitions *state)
{
	struct gpt_header gpt;
	u8 *ptes;
	if (!find_valid_gpt(state, &gpt, &ptes))
		return 0;
	u64 lastlba = last_lba(state);
	unsigned ssz = pp_block_size(state) / 512;
	size_t len = strlen(state->pp_buf);
	pr_debug("GUID Partition Table is valid!  Yea!\n");
	for (u32 i = 0; i < gpt.num_partition_entries && int(i) < state->limit - 1; i++) {
		const u8 *pte = ptes + i * GPT_ENTRY_SIZE;
		u64 first = entry_u64(pte, 32), last = entry_u64(pte, 40);
		// An entry ending before it starts would wrap its size to
		// nearly 2^64 sectors: it describes nothing.
		if (guid_is_zero(pte) || first > lastlba || last > lastlba || last < first)
			continue;
		put_partition_len(state, int(i) + 1, first * ssz, (last - first + 1) * ssz, &len);
		struct parsed_partition_slot *slot = &state->parts[i + 1];
		if (guid_is_raid(pte))
			slot->flags = PART_FLAG_RAID;
		set_entry_info(slot, pte);
	}
	kvfree(ptes);
	pp_append(state, "\n");
	return 1;
}

// Builders of partition-table images, written from the on-disk layouts of
// each format.  Shared by the host generator (mkparttab) and the readers'
// unit cases, so it uses nothing but the compiler: the includer supplies
// the CRC-32 (zlib's, the same on both sides).
#pragma once

namespace parttab {

using u8 = unsigned char;
using u16 = unsigned short;
using u32 = unsigned int;
using u64 = unsigned long long;

// The CRC-32 of zlib and Ethernet (seed all ones, result inverted).
using crc32_fn = u32 (*)(const void *data, unsigned long len);

// A disk image: size bytes at data, zeroed by the caller.
struct image {
	u8 *data;
	u64 size;
	u8 *at(u64 off) const { return data + off; }
	u8 *sector(u64 n) const { return data + n * 512; }
};

inline void le16(u8 *p, u32 v)
{
	p[0] = u8(v);
	p[1] = u8(v >> 8);
}
inline void le32(u8 *p, u32 v)
{
	le16(p, v);
	le16(p + 2, v >> 16);
}
inline void le64(u8 *p, u64 v)
{
	le32(p, u32(v));
	le32(p + 4, u32(v >> 32));
}
inline void be16(u8 *p, u32 v)
{
	p[0] = u8(v >> 8);
	p[1] = u8(v);
}
inline void be32(u8 *p, u32 v)
{
	be16(p, v >> 16);
	be16(p + 2, v);
}
inline void be64(u8 *p, u64 v)
{
	be32(p, u32(v >> 32));
	be32(p + 4, u32(v));
}
inline u32 rd_be32(const u8 *p)
{
	return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3];
}
inline u32 rd_be16(const u8 *p)
{
	return u32(p[0]) << 8 | p[1];
}
inline void text(u8 *p, const char *s)
{
	while (*s)
		*p++ = u8(*s++);
}

// ---- MS-DOS master and extended boot records -------------------------------

// Entry i (0..3) of the record in sector s.
inline void mbr_entry(const image &img, u64 s, int i, u8 type, u32 start, u32 size, u8 boot = 0)
{
	u8 *e = img.sector(s) + 446 + i * 16;
	e[0] = boot;
	e[4] = type;
	le32(e + 8, start);
	le32(e + 12, size);
}

inline void mbr_signature(const image &img, u64 s, u32 disksig = 0)
{
	u8 *p = img.sector(s);
	if (disksig)
		le32(p + 440, disksig);
	p[510] = 0x55;
	p[511] = 0xAA;
}

// ---- GUID partition tables -------------------------------------------------

struct gpt_part {
	int index; // entry number, from 0
	u8 type[16];
	u8 uuid[16];
	u64 first, last; // inclusive, in logical blocks
	const char *name;
	const u16 *name16 = nullptr; // UTF-16 units, ended by 0, instead of name
};

struct gpt_layout {
	u32 block; // logical block size
	u32 entries = 128;
	u32 header_size = 92;
	u32 pmbr_start = 1; // the protective record's first block
	u8 pmbr_type = 0xEE;
	bool hybrid = false; // a FAT record beside the protective one
	bool alternate = true;
	u64 alternate_lba = 0; // 0: the last block
	const gpt_part *parts = nullptr;
	int nr_parts = 0;
};

inline void gpt_header(const image &img, const gpt_layout &l, crc32_fn crc, u64 my, u64 alt, u64 entries_lba, u64 first,
		       u64 last, u32 array_crc)
{
	u8 *h = img.at(my * l.block);
	text(h, "EFI PART");
	le32(h + 8, 0x00010000);
	le32(h + 12, l.header_size);
	le64(h + 24, my);
	le64(h + 32, alt);
	le64(h + 40, first);
	le64(h + 48, last);
	for (int i = 0; i < 16; i++)
		h[56 + i] = u8(0xD0 + i);
	le64(h + 72, entries_lba);
	le32(h + 80, l.entries);
	le32(h + 84, 128);
	le32(h + 88, array_crc);
	le32(h + 16, 0);
	u32 hs = l.header_size <= l.block ? l.header_size : l.block;
	le32(h + 16, crc(h, hs));
}

// A protective record, the primary header and array at blocks 1 and 2, and
// (when asked) the alternate array and header at the end.
inline void gpt_write(const image &img, const gpt_layout &l, crc32_fn crc)
{
	u64 blocks = img.size / l.block;
	u32 array_bytes = l.entries * 128;
	u64 array_blocks = (array_bytes + l.block - 1) / l.block;
	u64 last_lba = blocks - 1;
	u64 alt = l.alternate_lba ? l.alternate_lba : last_lba;
	u64 first = 2 + array_blocks, last = last_lba - array_blocks - 1;

	u64 total = blocks - 1;
	mbr_entry(img, 0, 0, l.pmbr_type, l.pmbr_start, total > 0xFFFFFFFFULL ? 0xFFFFFFFFU : u32(total));
	if (l.hybrid)
		mbr_entry(img, 0, 1, 0x0C, 64, 64);
	mbr_signature(img, 0);

	u8 *array = img.at(2 * l.block);
	for (int i = 0; i < l.nr_parts; i++) {
		const gpt_part &p = l.parts[i];
		u8 *e = array + p.index * 128;
		for (int b = 0; b < 16; b++) {
			e[b] = p.type[b];
			e[16 + b] = p.uuid[b];
		}
		le64(e + 32, p.first);
		le64(e + 40, p.last);
		for (int c = 0; p.name && p.name[c] && c < 36; c++)
			le16(e + 56 + 2 * c, u8(p.name[c]));
		for (int c = 0; p.name16 && p.name16[c] && c < 36; c++)
			le16(e + 56 + 2 * c, p.name16[c]);
	}
	u32 array_crc = crc(array, array_bytes);
	gpt_header(img, l, crc, 1, alt, 2, first, last, array_crc);
	if (l.alternate) {
		u64 alt_array = alt - array_blocks;
		for (u32 b = 0; b < array_bytes; b++)
			img.at(alt_array * l.block)[b] = array[b];
		gpt_header(img, l, crc, alt, 1, alt_array, first, last, array_crc);
	}
}

// ---- Acorn ICS -------------------------------------------------------------

struct ics_part {
	u32 start;
	int size;
};

// Entries from offset 0 (up to 63 fit before the checksum), then the
// checksum at 508 made to match, off by delta.
inline void ics_write(const image &img, const ics_part *parts, int n, u32 delta = 0)
{
	u8 *s = img.sector(0);
	for (int i = 0; i < n; i++) {
		le32(s + i * 8, parts[i].start);
		le32(s + i * 8 + 4, u32(parts[i].size));
	}
	u32 sum = 0x50617274;
	for (int i = 0; i < 508; i++)
		sum += s[i];
	le32(s + 508, sum + delta);
}

// ---- Apple partition map ---------------------------------------------------

struct mac_part {
	u32 start_block, block_count;
	const char *type;
};

inline void mac_write(const image &img, u32 block_size, const mac_part *parts, int n)
{
	u8 *d = img.at(0);
	be16(d, 0x4552);
	be16(d + 2, block_size);
	be32(d + 4, u32(img.size / (block_size ? block_size : 512)));
	for (int i = 0; block_size && i < n; i++) {
		u8 *e = img.at(u64(i + 1) * block_size);
		be16(e, 0x504D);
		be32(e + 4, u32(n));
		be32(e + 8, parts[i].start_block);
		be32(e + 12, parts[i].block_count);
		text(e + 48, parts[i].type);
	}
}

// ---- SGI volume header and Sun label ---------------------------------------

struct sgi_part {
	u32 blocks, first, type;
};

inline void sgi_write(const image &img, const sgi_part *parts, int n)
{
	u8 *s = img.sector(0);
	be32(s, 0x0BE5A941);
	for (int i = 0; i < n && i < 16; i++) {
		be32(s + 312 + i * 12, parts[i].blocks);
		be32(s + 312 + i * 12 + 4, parts[i].first);
		be32(s + 312 + i * 12 + 8, parts[i].type);
	}
	u32 sum = 0;
	for (int i = 0; i < 128; i++)
		sum += rd_be32(s + 4 * i);
	be32(s + 504, rd_be32(s + 504) - sum);
}

struct sun_part {
	u32 start_cylinder, sectors;
	u16 id;
};

struct sun_vtoc {
	u32 version = 1;
	u32 sanity = 0x600DDEEE;
	u16 nparts = 8;
};

inline void sun_write(const image &img, u16 ntrks, u16 nsect, const sun_part *parts, int n, const sun_vtoc &v)
{
	u8 *s = img.sector(0);
	be32(s + 128, v.version);
	be16(s + 140, v.nparts);
	be32(s + 188, v.sanity);
	be16(s + 436, ntrks);
	be16(s + 438, nsect);
	for (int i = 0; i < n && i < 8; i++) {
		be16(s + 142 + i * 4, parts[i].id);
		be32(s + 444 + i * 8, parts[i].start_cylinder);
		be32(s + 444 + i * 8 + 4, parts[i].sectors);
	}
	be16(s + 508, 0xDABE);
	u32 x = 0;
	for (int i = 0; i < 255; i++)
		x ^= rd_be16(s + 2 * i);
	be16(s + 510, x);
}

// ---- OSF, Ultrix and Karma -------------------------------------------------

struct size_offset {
	u32 size, offset;
	u8 type;
};

inline void osf_write(const image &img, u16 npartitions, const size_offset *parts, int n)
{
	u8 *l = img.sector(0) + 64;
	le32(l, 0x82564557);
	le32(l + 132, 0x82564557);
	le16(l + 138, npartitions);
	for (int i = 0; i < n && i < 18; i++) {
		le32(l + 148 + i * 16, parts[i].size);
		le32(l + 148 + i * 16 + 4, parts[i].offset);
		l[148 + i * 16 + 12] = parts[i].type;
	}
}

inline void ultrix_write(const image &img, u64 sector, u32 valid, const size_offset *parts, int n)
{
	u8 *l = img.sector(sector) + 440;
	le32(l, 0x032957);
	le32(l + 4, valid);
	for (int i = 0; i < n && i < 8; i++) {
		le32(l + 8 + i * 8, parts[i].size);
		le32(l + 8 + i * 8 + 4, parts[i].offset);
	}
}

inline void karma_write(const image &img, const size_offset *parts, int n)
{
	u8 *s = img.sector(0);
	for (int i = 0; i < n && i < 2; i++) {
		s[270 + i * 16 + 4] = parts[i].type;
		le32(s + 270 + i * 16 + 8, parts[i].offset);
		le32(s + 270 + i * 16 + 12, parts[i].size);
	}
	le16(s + 510, 0xAB56);
}

// ---- Amiga rigid disk blocks ----------------------------------------------

// Makes the first summed-longs words of the block at p sum to zero
// through the checksum word at 8.
inline void amiga_checksum(u8 *p, u32 summed = 64)
{
	be32(p + 4, summed);
	be32(p + 8, 0);
	u32 sum = 0;
	for (u32 i = 0; i < (summed & 0x7F); i++)
		sum += rd_be32(p + 4 * i);
	be32(p + 8, 0U - sum);
}

inline void amiga_rdb(const image &img, u64 sector, u32 block_bytes, u32 cyl_blocks, u32 first_part)
{
	u8 *p = img.sector(sector);
	text(p, "RDSK");
	be32(p + 16, block_bytes);
	be32(p + 28, first_part);
	be32(p + 144, cyl_blocks);
	amiga_checksum(p);
}

struct amiga_pb {
	u32 next, heads, blocks_per_track, low_cyl, high_cyl;
	u8 dostype[4];
	u32 reserved, sectors_per_block;
};

inline void amiga_part(const image &img, u64 sector, const amiga_pb &pb)
{
	u8 *p = img.sector(sector);
	text(p, "PART");
	be32(p + 16, pb.next);
	u8 *env = p + 128;
	be32(env + 4 * 3, pb.heads);
	be32(env + 4 * 4, pb.sectors_per_block);
	be32(env + 4 * 5, pb.blocks_per_track);
	be32(env + 4 * 6, pb.reserved);
	be32(env + 4 * 9, pb.low_cyl);
	be32(env + 4 * 10, pb.high_cyl);
	for (int i = 0; i < 4; i++)
		env[4 * 16 + i] = pb.dostype[i];
	amiga_checksum(p);
}

// ---- Atari AHDI ------------------------------------------------------------

struct atari_entry {
	u8 flg;
	const char *id;
	u32 st, siz;
};

// Entry i of the primary table (icd: of the ICD table) of the root
// sector at sector s.
inline void atari_entry_write(const image &img, u64 s, int i, const atari_entry &e, bool icd = false)
{
	u8 *p = img.sector(s) + (icd ? 342 : 454) + i * 12;
	p[0] = e.flg;
	for (int c = 0; c < 3 && e.id[c]; c++)
		p[1 + c] = u8(e.id[c]);
	be32(p + 4, e.st);
	be32(p + 8, e.siz);
}

// ---- Logical Disk Manager database ---------------------------------------

// A record as the database holds it once reassembled: the 16-byte slot
// header, flags, type and body length at 0x12..0x17, the body from 0x18.
struct ldm_record {
	u8 data[4 * 128];
	int len; // bytes used
};

// A number field: its length, then big-endian bytes (at least one).
inline int ldm_put_vnum(u8 *p, u64 v)
{
	int n = 1;
	while (n < 8 && (v >> (8 * n)))
		n++;
	p[0] = u8(n);
	for (int i = 0; i < n; i++)
		p[1 + i] = u8(v >> (8 * (n - 1 - i)));
	return n + 1;
}

inline int ldm_put_vstr(u8 *p, const char *s)
{
	int n = 0;
	for (; s[n]; n++)
		p[1 + n] = u8(s[n]);
	p[0] = u8(n);
	return n + 1;
}

// The common start: object id and name from 0x18; the position after them.
inline int ldm_record_start(ldm_record &r, u8 type, u8 flags, u64 obj, const char *name)
{
	r = {};
	r.data[0x12] = flags;
	r.data[0x13] = type;
	int pos = 0x18;
	pos += ldm_put_vnum(r.data + pos, obj);
	pos += ldm_put_vstr(r.data + pos, name);
	return pos;
}

inline void ldm_record_end(ldm_record &r, int end)
{
	be32(r.data + 0x14, u32(end - 0x18));
	r.len = end;
}

// A partition (0x33) of the disk whose record is disk_obj, start relative
// to the data area.
inline ldm_record ldm_partition_record(u64 obj, const char *name, u64 start, u64 size, u64 parent, u64 disk_obj)
{
	ldm_record r;
	int pos = ldm_record_start(r, 0x33, 0, obj, name);
	be64(r.data + pos + 12, start);
	pos += 28;
	pos += ldm_put_vnum(r.data + pos, size);
	pos += ldm_put_vnum(r.data + pos, parent);
	pos += ldm_put_vnum(r.data + pos, disk_obj);
	ldm_record_end(r, pos);
	return r;
}

// A disk (0x44) by its GUID's 16 bytes.
inline ldm_record ldm_disk_record(u64 obj, const char *name, const u8 (&guid)[16])
{
	ldm_record r;
	int pos = ldm_record_start(r, 0x44, 0, obj, name);
	for (int i = 0; i < 16; i++)
		r.data[pos + i] = guid[i];
	ldm_record_end(r, pos + 45);
	return r;
}

// A disk group (0x45).
inline ldm_record ldm_group_record(u64 obj, const char *name)
{
	ldm_record r;
	int pos = ldm_record_start(r, 0x45, 0, obj, name);
	ldm_record_end(r, pos + 44);
	return r;
}

struct ldm_layout {
	const char *guid; // this disk's GUID as text, 36 characters
	u64 config_size = 2048;
	u32 vblk_size = 128;
	const ldm_record *records = nullptr;
	int nr_records = 0;
	// Record i is spread over that many slots (0 or 1: one).
	int spread_index = -1, spread_slots = 0;
	// Its slot number dup_slot is written twice.
	int dup_slot = -1;
	u32 bad_privheads = 0; // bit i: copy i's magic spoilt
	u32 bad_tocblocks = 0; // bit i: copy i's magic spoilt
};

// A dynamic disk: an MS-DOS record with one 0x42 entry, the private
// header's three copies and the database at the end of the disk; its
// slots from database sector 18, four to a sector, unused ones empty.
inline void ldm_write(const image &img, const ldm_layout &l)
{
	u64 sectors = img.size / 512;
	u64 config_start = sectors - l.config_size;
	u64 data_start = 63;
	mbr_entry(img, 0, 0, 0x42, u32(data_start), u32(config_start - data_start));
	mbr_signature(img, 0);

	const u64 privs[3] = {6, config_start + 1856, config_start + 2047};
	for (int i = 0; i < 3; i++) {
		u8 *p = img.sector(privs[i]);
		text(p, (l.bad_privheads >> i) & 1 ? "PRIVHEAX" : "PRIVHEAD");
		be16(p + 0x0C, 2);
		be16(p + 0x0E, 12);
		text(p + 0x30, l.guid);
		be64(p + 0x11B, data_start);
		be64(p + 0x123, config_start - data_start);
		be64(p + 0x12B, config_start);
		be64(p + 0x133, l.config_size);
	}
	const u64 tocs[4] = {1, 2, 2045, 2046};
	for (int i = 0; i < 4; i++) {
		u8 *p = img.sector(config_start + tocs[i]);
		text(p, (l.bad_tocblocks >> i) & 1 ? "TOCBLOCX" : "TOCBLOCK");
		text(p + 0x24, "config");
		be64(p + 0x2E, 17);
		be64(p + 0x36, 1000);
		text(p + 0x46, "log");
		be64(p + 0x50, 1100);
		be64(p + 0x58, 200);
	}

	// The slots, in order.
	u32 per = 512 / l.vblk_size;
	u32 slot = 0;
	auto put = [&](const u8 *body, u32 seq, u32 group, int rec, int num) {
		u8 *s = img.at((config_start + 18) * 512 + u64(slot) * l.vblk_size);
		text(s, "VBLK");
		be32(s + 4, seq);
		be32(s + 8, group);
		be16(s + 12, u32(rec));
		be16(s + 14, u32(num));
		for (u32 b = 16; b < l.vblk_size; b++)
			s[b] = body[b - 16];
		slot++;
	};
	for (int i = 0; i < l.nr_records; i++) {
		const ldm_record &r = l.records[i];
		int num = i == l.spread_index ? l.spread_slots : 1;
		for (int k = 0; k < num; k++) {
			const u8 *body = r.data + 16 + k * (l.vblk_size - 16);
			put(body, slot + 1, u32(100 + i), k, num);
			if (i == l.spread_index && k == l.dup_slot)
				put(body, slot + 1, u32(100 + i), k, num);
		}
	}
	// Fill the last sector with empty slots, then one sector more.
	u32 used_sectors = (slot + per - 1) / per + 1;
	static const u8 zero[512] = {};
	while (slot < used_sectors * per)
		put(zero, slot + 1, 0, 0, 0);

	u8 *v = img.sector(config_start + 17);
	text(v, "VMDB");
	be32(v + 0x04, (used_sectors + 1) * 512 / l.vblk_size);
	be32(v + 0x08, l.vblk_size);
	be32(v + 0x0C, 512);
	be16(v + 0x10, 1);
	be16(v + 0x12, 4);
	be16(v + 0x14, 10);
}

// ---- The sample disks -----------------------------------------------------

// What the test disks of the boot checks carry (and mkparttab writes), on
// at least 8192 sectors.  MS-DOS: two primary partitions (2048 + 2048,
// 4096 + 1024) and an extended one (5120 + 2048) holding two logical
// ones, each 8 sectors into its record (5128 + 1016, 6152 + 1016).
inline void sample_mbr(const image &img)
{
	mbr_entry(img, 0, 0, 0x83, 2048, 2048);
	mbr_entry(img, 0, 1, 0x83, 4096, 1024);
	mbr_entry(img, 0, 2, 0x05, 5120, 2048);
	mbr_signature(img, 0, 0x4F565249);
	// The link to the next record is relative to the extended partition.
	mbr_entry(img, 5120, 0, 0x83, 8, 1016);
	mbr_entry(img, 5120, 1, 0x05, 1024, 1024);
	mbr_signature(img, 5120);
	mbr_entry(img, 6144, 0, 0x83, 8, 1016);
	mbr_signature(img, 6144);
}

inline gpt_part sample_gpt_entry(int index, u64 first, u64 last, const char *name)
{
	constexpr u8 data_type[16] = {0xaf, 0x3d, 0xc6, 0x0f, 0x83, 0x84, 0x72, 0x47,
				      0x8e, 0x79, 0x3d, 0x69, 0xd8, 0x47, 0x7d, 0xe4};
	gpt_part p = {};
	p.index = index;
	for (int i = 0; i < 16; i++) {
		p.type[i] = data_type[i];
		p.uuid[i] = u8(0x11 * (index + 1) + i);
	}
	p.first = first;
	p.last = last;
	p.name = name;
	return p;
}

// GUID: "boot" (2048..4095) and "root" (4096..6143); bad adds a third
// entry, "wraps", that ends (6500) before it starts (7000).
inline void sample_gpt(const image &img, bool bad, crc32_fn crc)
{
	const gpt_part parts[] = {sample_gpt_entry(0, 2048, 4095, "boot"), sample_gpt_entry(1, 4096, 6143, "root"),
				  sample_gpt_entry(2, 7000, 6500, "wraps")};
	gpt_layout l;
	l.block = 512;
	l.parts = parts;
	l.nr_parts = bad ? 3 : 2;
	gpt_write(img, l, crc);
}

} // namespace parttab

// Dynamic disks of the Logical Disk Manager: an MS-DOS record with a 0x42
// entry, a private header (three copies) naming the data area and the
// 1 MiB database at the end of the disk, whose tables of contents, header
// and variable-length records (possibly spread over several slots)
// describe disk groups, disks, volumes, components and partitions.  The
// partitions that lie on this disk become the slots, sorted by start.
//
// The database is outside input: every field is located by a checked
// chain of length bytes, and nothing is read past the record holding it.
#include "check.h"

#include <ovrin/bug.h>
#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/unaligned.h>
#include <ovrin/uuid.h>

namespace {

u64 get_unaligned_be64(const u8 *p)
{
	return u64(get_unaligned_be32(p)) << 32 | get_unaligned_be32(p + 4);
}

// Every message names the step that reports it.
#define ldm_msg(level, step, fmt, ...) printk(level "%s(): " fmt "\n", step, ##__VA_ARGS__)
#define ldm_crit(step, fmt, ...) ldm_msg(KERN_CRIT, step, fmt, ##__VA_ARGS__)
#define ldm_error(step, fmt, ...) ldm_msg(KERN_ERR, step, fmt, ##__VA_ARGS__)
#define ldm_info(step, fmt, ...) ldm_msg(KERN_INFO, step, fmt, ##__VA_ARGS__)

constexpr u8 LDM_PARTITION = 0x42;
constexpr sector_t OFF_PRIV1 = 6, OFF_PRIV2 = 1856, OFF_PRIV3 = 2047;
constexpr sector_t OFF_TOCB[4] = {1, 2, 2045, 2046};
constexpr sector_t OFF_VMDB = 17;
constexpr u64 LDM_DB_SIZE = 2048;
constexpr int VBLK_SIZE_HEAD = 16;

constexpr u8 VBLK_CMP3 = 0x32, VBLK_PRT3 = 0x33, VBLK_DSK3 = 0x34, VBLK_DSK4 = 0x44, VBLK_DGR3 = 0x35, VBLK_DGR4 = 0x45,
	     VBLK_VOL5 = 0x51;
constexpr u8 VBLK_FLAG_COMP_STRIPE = 0x10, VBLK_FLAG_PART_INDEX = 0x08, VBLK_FLAG_DGR3_IDS = 0x08,
	     VBLK_FLAG_DGR4_IDS = 0x08, VBLK_FLAG_VOLU_ID1 = 0x08, VBLK_FLAG_VOLU_ID2 = 0x20,
	     VBLK_FLAG_VOLU_SIZE = 0x80, VBLK_FLAG_VOLU_DRIVE = 0x02;

struct privhead {
	u16 ver_major, ver_minor;
	u64 logical_disk_start, logical_disk_size, config_start, config_size;
	u8 disk_id[16];
};

struct tocblock {
	char bitmap1_name[16];
	u64 bitmap1_start, bitmap1_size;
	char bitmap2_name[16];
	u64 bitmap2_start, bitmap2_size;
};

struct vmdb {
	u16 ver_major, ver_minor;
	u32 vblk_size, vblk_offset, last_vblk_seq;
};

struct vblk_comp {
	u8 state[16];
	u64 parent_id;
	u8 type, children;
	u16 chunksize;
};

struct vblk_dgrp {
	u8 disk_id[64];
};

struct vblk_disk {
	u8 disk_id[16];
	u8 alt_name[128];
};

struct vblk_part {
	u64 start, size, volume_offset, parent_id, disk_id;
	u8 partnum;
};

struct vblk_volu {
	u8 volume_type[16], volume_state[16], guid[16], drive_hint[4];
	u64 size;
	u8 partition_type;
};

struct vblk {
	u8 name[64];
	u64 obj_id;
	u32 sequence;
	u8 flags, type;
	union {
		struct vblk_comp comp;
		struct vblk_dgrp dgrp;
		struct vblk_disk disk;
		struct vblk_part part;
		struct vblk_volu volu;
	} vblk;
	struct list_head list;
};

struct ldmdb {
	struct privhead ph;
	struct tocblock toc;
	struct vmdb vm;
	struct list_head v_dgrp, v_disk, v_volu, v_comp, v_part;
};

struct frag {
	struct list_head list;
	u32 group;
	u8 num, rec, map;
	u8 data[];
};

// A record being parsed: its bytes and how many there are.
struct rec {
	const u8 *buf;
	int len;
};

// The offset past the field at base + offset: base + offset and the
// whole field must lie inside the record.
int ldm_relative(const rec &r, int base, int offset)
{
	if (offset < 0) {
		ldm_error("ldm_relative", "offset (%d) < 0", offset);
		return -1;
	}
	base += offset;
	// At the record's end there is no length byte to read either.
	if (base >= r.len) {
		ldm_error("ldm_relative", "base (%d) > buflen (%d)", base, r.len);
		return -1;
	}
	if (base + r.buf[base] >= r.len) {
		ldm_error("ldm_relative", "base (%d) + buffer[base] (%d) >= buflen (%d)", base, r.buf[base], r.len);
		return -1;
	}
	return r.buf[base] + offset + 1;
}

// A number field of 1 to 8 bytes at pos (its length byte first).
u64 ldm_get_vnum(const rec &r, int pos)
{
	if (pos < 0 || pos >= r.len)
		return 0;
	int length = r.buf[pos];
	if (!length || length > 8 || pos + length >= r.len) {
		ldm_error("ldm_get_vnum", "Illegal length %d.", length);
		return 0;
	}
	u64 tmp = 0;
	for (int i = 1; i <= length; i++)
		tmp = (tmp << 8) | r.buf[pos + i];
	return tmp;
}

// A string field at pos into dst of size bytes, NUL-terminated.
int ldm_get_vstr(const rec &r, int pos, u8 *dst, int size)
{
	dst[0] = 0;
	if (pos < 0 || pos >= r.len)
		return -1;
	int length = r.buf[pos];
	if (pos + length >= r.len)
		return -1;
	if (length >= size) {
		ldm_error("ldm_get_vstr", "Truncating string %d -> %d.", length, size);
		length = size - 1;
	}
	memcpy(dst, r.buf + pos + 1, size_t(length));
	dst[length] = 0;
	return length;
}

// Bytes at pos copied when they lie inside the record.
bool ldm_copy(const rec &r, int pos, void *dst, int n)
{
	if (pos < 0 || pos + n > r.len)
		return false;
	memcpy(dst, r.buf + pos, size_t(n));
	return true;
}

bool ldm_parse_guid(const u8 *src, u8 *dest)
{
	char text[UUID_STRING_LEN + 1];
	memcpy(text, src, UUID_STRING_LEN);
	text[UUID_STRING_LEN] = '\0';
	uuid_t u;
	if (uuid_parse(text, &u))
		return false;
	memcpy(dest, u.b, 16);
	return true;
}

bool ldm_parse_privhead(const u8 *data, struct privhead *ph)
{
	const char *step = "ldm_parse_privhead";
	if (memcmp(data, "PRIVHEAD", 8)) {
		ldm_error(step, "Cannot find PRIVHEAD structure. LDM database is corrupt. Aborting.");
		return false;
	}
	ph->ver_major = get_unaligned_be16(data + 0x000C);
	ph->ver_minor = get_unaligned_be16(data + 0x000E);
	ph->logical_disk_start = get_unaligned_be64(data + 0x011B);
	ph->logical_disk_size = get_unaligned_be64(data + 0x0123);
	ph->config_start = get_unaligned_be64(data + 0x012B);
	ph->config_size = get_unaligned_be64(data + 0x0133);
	if (ph->ver_major != 2 || (ph->ver_minor != 11 && ph->ver_minor != 12)) {
		ldm_error(step, "Expected PRIVHEAD version 2.11 or 2.12, got %d.%d. Aborting.", ph->ver_major,
			  ph->ver_minor);
		return false;
	}
	if (ph->config_size != LDM_DB_SIZE)
		ldm_info(step, "Database is normally %u bytes, it claims to be %llu bytes.", unsigned(LDM_DB_SIZE),
			 (unsigned long long)ph->config_size);
	// Written so that no sum can wrap.
	if (!ph->logical_disk_size || ph->logical_disk_start > ph->config_start ||
	    ph->logical_disk_size > ph->config_start - ph->logical_disk_start) {
		ldm_error(step, "PRIVHEAD disk size doesn't match real disk size");
		return false;
	}
	if (!ldm_parse_guid(data + 0x0030, ph->disk_id)) {
		ldm_error(step, "PRIVHEAD contains an invalid GUID.");
		return false;
	}
	return true;
}

bool ldm_compare_privheads(const struct privhead &a, const struct privhead &b)
{
	return a.ver_major == b.ver_major && a.ver_minor == b.ver_minor &&
	       a.logical_disk_start == b.logical_disk_start && a.logical_disk_size == b.logical_disk_size &&
	       a.config_start == b.config_start && a.config_size == b.config_size && !memcmp(a.disk_id, b.disk_id, 16);
}

bool ldm_validate_privheads(struct parsed_partitions *state, struct privhead *ph1)
{
	const char *step = "ldm_validate_privheads";
	static constexpr sector_t off[3] = {OFF_PRIV1, OFF_PRIV2, OFF_PRIV3};
	struct privhead ph[3] = {};
	for (int i = 0; i < 3; i++) {
		// The first copy gives the database's start for the others.
		sector_t base = i ? ph[0].config_start : 0;
		Sector sect;
		const u8 *data = read_part_sector(state, base + off[i], &sect);
		if (!data) {
			ldm_crit(step, "Disk read failed.");
			return false;
		}
		bool ok = ldm_parse_privhead(data, &ph[i]);
		put_dev_sector(sect);
		if (!ok) {
			ldm_error(step, "Cannot find PRIVHEAD %d.", i + 1);
			if (i < 2)
				return false;
		}
	}
	u64 num_sects = pp_capacity(state);
	if (ph[0].config_start > num_sects || ph[0].config_size > num_sects - ph[0].config_start) {
		ldm_crit(step, "Database extends beyond the end of the disk.");
		return false;
	}
	if (ph[0].logical_disk_start > ph[0].config_start ||
	    ph[0].logical_disk_size > ph[0].config_start - ph[0].logical_disk_start) {
		ldm_crit(step, "Disk and database overlap.");
		return false;
	}
	if (!ldm_compare_privheads(ph[0], ph[1])) {
		ldm_crit(step, "Primary and backup PRIVHEADs don't match.");
		return false;
	}
	*ph1 = ph[0];
	return true;
}

bool ldm_parse_tocblock(const u8 *data, struct tocblock *toc)
{
	const char *step = "ldm_parse_tocblock";
	if (memcmp(data, "TOCBLOCK", 8)) {
		ldm_crit(step, "Cannot find TOCBLOCK, database may be corrupt.");
		return false;
	}
	strscpy(toc->bitmap1_name, reinterpret_cast<const char *>(data + 0x24), sizeof toc->bitmap1_name);
	toc->bitmap1_start = get_unaligned_be64(data + 0x2E);
	toc->bitmap1_size = get_unaligned_be64(data + 0x36);
	if (strncmp(toc->bitmap1_name, "config", sizeof toc->bitmap1_name)) {
		ldm_crit(step, "TOCBLOCK's first bitmap is '%s', should be '%s'.", toc->bitmap1_name, "config");
		return false;
	}
	strscpy(toc->bitmap2_name, reinterpret_cast<const char *>(data + 0x46), sizeof toc->bitmap2_name);
	toc->bitmap2_start = get_unaligned_be64(data + 0x50);
	toc->bitmap2_size = get_unaligned_be64(data + 0x58);
	if (strncmp(toc->bitmap2_name, "log", sizeof toc->bitmap2_name)) {
		ldm_crit(step, "TOCBLOCK's second bitmap is '%s', should be '%s'.", toc->bitmap2_name, "log");
		return false;
	}
	return true;
}

bool ldm_validate_tocblocks(struct parsed_partitions *state, sector_t base, struct ldmdb *ldb)
{
	const char *step = "ldm_validate_tocblocks";
	struct tocblock tb[4];
	int nr_tbs = 0;
	for (int i = 0; i < 4; i++) {
		Sector sect;
		const u8 *data = read_part_sector(state, base + OFF_TOCB[i], &sect);
		if (!data) {
			ldm_error(step, "Disk read failed for TOCBLOCK %d.", i);
			continue;
		}
		if (ldm_parse_tocblock(data, &tb[nr_tbs]))
			nr_tbs++;
		put_dev_sector(sect);
	}
	if (!nr_tbs) {
		ldm_crit(step, "Failed to find a valid TOCBLOCK.");
		return false;
	}
	u64 size = ldb->ph.config_size;
	if (tb[0].bitmap1_start > size || tb[0].bitmap1_size > size - tb[0].bitmap1_start ||
	    tb[0].bitmap2_start > size || tb[0].bitmap2_size > size - tb[0].bitmap2_start) {
		ldm_crit(step, "The bitmaps are out of range.  Giving up.");
		return false;
	}
	for (int i = 1; i < nr_tbs; i++)
		if (tb[0].bitmap1_start != tb[i].bitmap1_start || tb[0].bitmap1_size != tb[i].bitmap1_size ||
		    tb[0].bitmap2_start != tb[i].bitmap2_start || tb[0].bitmap2_size != tb[i].bitmap2_size ||
		    strcmp(tb[0].bitmap1_name, tb[i].bitmap1_name) || strcmp(tb[0].bitmap2_name, tb[i].bitmap2_name)) {
			ldm_crit(step, "TOCBLOCKs 0 and %d do not match.", i);
			return false;
		}
	ldb->toc = tb[0];
	return true;
}

bool ldm_parse_vmdb(const u8 *data, struct vmdb *vm)
{
	const char *step = "ldm_parse_vmdb";
	if (memcmp(data, "VMDB", 4)) {
		ldm_crit(step, "Cannot find the VMDB, database may be corrupt.");
		return false;
	}
	vm->ver_major = get_unaligned_be16(data + 0x12);
	vm->ver_minor = get_unaligned_be16(data + 0x14);
	if (vm->ver_major != 4 || vm->ver_minor != 10) {
		ldm_error(step, "Expected VMDB version %d.%d, got %d.%d. Aborting.", 4, 10, vm->ver_major,
			  vm->ver_minor);
		return false;
	}
	vm->vblk_size = get_unaligned_be32(data + 0x08);
	if (!vm->vblk_size) {
		ldm_error(step, "Illegal VBLK size");
		return false;
	}
	vm->vblk_offset = get_unaligned_be32(data + 0x0C);
	vm->last_vblk_seq = get_unaligned_be32(data + 0x04);
	return true;
}

bool ldm_validate_vmdb(struct parsed_partitions *state, sector_t base, struct ldmdb *ldb)
{
	const char *step = "ldm_validate_vmdb";
	Sector sect;
	const u8 *data = read_part_sector(state, base + OFF_VMDB, &sect);
	if (!data) {
		ldm_crit(step, "Disk read failed.");
		return false;
	}
	bool ok = false;
	struct vmdb *vm = &ldb->vm;
	if (!ldm_parse_vmdb(data, vm))
		goto out;
	if (get_unaligned_be16(data + 0x10) != 0x01) {
		ldm_crit(step, "Database is not in a consistent state.  Aborting.");
		goto out;
	}
	if (vm->vblk_offset != 512)
		ldm_info(step, "VBLKs start at offset 0x%04x.", vm->vblk_offset);
	if (u64(vm->vblk_size) * vm->last_vblk_seq > ldb->toc.bitmap1_size * 512) {
		ldm_crit(step, "VMDB exceeds allowed size specified by TOCBLOCK.  Database is corrupt.  Aborting.");
		goto out;
	}
	ok = true;
out:
	put_dev_sector(sect);
	return ok;
}

// ---- Records -----------------------------------------------------------

bool ldm_parse_cmp3(const rec &r, struct vblk *vb)
{
	int r_objid = ldm_relative(r, 0x18, 0);
	int r_name = ldm_relative(r, 0x18, r_objid);
	int r_vstate = ldm_relative(r, 0x18, r_name);
	int r_child = ldm_relative(r, 0x1D, r_vstate);
	int r_parent = ldm_relative(r, 0x2D, r_child);
	int r_stripe = 0, len;
	if (vb->flags & VBLK_FLAG_COMP_STRIPE) {
		r_stripe = ldm_relative(r, 0x2E, r_parent);
		len = ldm_relative(r, 0x2E, r_stripe);
	} else {
		len = r_parent;
	}
	if (len < 0 || len + 22 != int(get_unaligned_be32(r.buf + 0x14)))
		return false;
	struct vblk_comp *comp = &vb->vblk.comp;
	ldm_get_vstr(r, 0x18 + r_name, comp->state, sizeof comp->state);
	comp->type = r.buf[0x18 + r_vstate];
	comp->children = u8(ldm_get_vnum(r, 0x1D + r_vstate));
	comp->parent_id = ldm_get_vnum(r, 0x2D + r_child);
	comp->chunksize = r_stripe ? u16(ldm_get_vnum(r, 0x2E + r_parent)) : 0;
	return true;
}

bool ldm_parse_dgr3(const rec &r, struct vblk *vb)
{
	int r_objid = ldm_relative(r, 0x18, 0);
	int r_name = ldm_relative(r, 0x18, r_objid);
	int r_diskid = ldm_relative(r, 0x18, r_name);
	int len;
	if (vb->flags & VBLK_FLAG_DGR3_IDS) {
		int r_id1 = ldm_relative(r, 0x24, r_diskid);
		len = ldm_relative(r, 0x24, r_id1);
	} else {
		len = r_diskid;
	}
	if (len < 0 || len + 12 != int(get_unaligned_be32(r.buf + 0x14)))
		return false;
	ldm_get_vstr(r, 0x18 + r_name, vb->vblk.dgrp.disk_id, sizeof vb->vblk.dgrp.disk_id);
	return true;
}

bool ldm_parse_dgr4(const rec &r, struct vblk *vb)
{
	int r_objid = ldm_relative(r, 0x18, 0);
	int r_name = ldm_relative(r, 0x18, r_objid);
	int len;
	if (vb->flags & VBLK_FLAG_DGR4_IDS) {
		int r_id1 = ldm_relative(r, 0x44, r_name);
		len = ldm_relative(r, 0x44, r_id1);
	} else {
		len = r_name;
	}
	return len >= 0 && len + 44 == int(get_unaligned_be32(r.buf + 0x14));
}

bool ldm_parse_dsk3(const rec &r, struct vblk *vb)
{
	int r_objid = ldm_relative(r, 0x18, 0);
	int r_name = ldm_relative(r, 0x18, r_objid);
	int r_diskid = ldm_relative(r, 0x18, r_name);
	int r_altname = ldm_relative(r, 0x18, r_diskid);
	if (r_altname < 0 || r_altname + 12 != int(get_unaligned_be32(r.buf + 0x14)))
		return false;
	struct vblk_disk *disk = &vb->vblk.disk;
	// The GUID field holds its 36 characters.
	if (r.buf[0x18 + r_name] < UUID_STRING_LEN || !ldm_parse_guid(r.buf + 0x19 + r_name, disk->disk_id))
		return false;
	ldm_get_vstr(r, 0x18 + r_diskid, disk->alt_name, sizeof disk->alt_name);
	return true;
}

bool ldm_parse_dsk4(const rec &r, struct vblk *vb)
{
	int r_objid = ldm_relative(r, 0x18, 0);
	int r_name = ldm_relative(r, 0x18, r_objid);
	if (r_name < 0 || r_name + 45 != int(get_unaligned_be32(r.buf + 0x14)))
		return false;
	return ldm_copy(r, 0x18 + r_name, vb->vblk.disk.disk_id, 16);
}

bool ldm_parse_prt3(const rec &r, struct vblk *vb)
{
	const char *step = "ldm_parse_prt3";
	int r_objid = ldm_relative(r, 0x18, 0);
	if (r_objid < 0) {
		ldm_error(step, "r_objid %d < 0", r_objid);
		return false;
	}
	int r_name = ldm_relative(r, 0x18, r_objid);
	if (r_name < 0) {
		ldm_error(step, "r_name %d < 0", r_name);
		return false;
	}
	int r_size = ldm_relative(r, 0x34, r_name);
	if (r_size < 0) {
		ldm_error(step, "r_size %d < 0", r_size);
		return false;
	}
	int r_parent = ldm_relative(r, 0x34, r_size);
	if (r_parent < 0) {
		ldm_error(step, "r_parent %d < 0", r_parent);
		return false;
	}
	int r_diskid = ldm_relative(r, 0x34, r_parent);
	if (r_diskid < 0) {
		ldm_error(step, "r_diskid %d < 0", r_diskid);
		return false;
	}
	int len = r_diskid;
	if (vb->flags & VBLK_FLAG_PART_INDEX) {
		int r_index = ldm_relative(r, 0x34, r_diskid);
		if (r_index < 0) {
			ldm_error(step, "r_index %d < 0", r_index);
			return false;
		}
		len = r_index;
	}
	len += 28;
	int body = int(get_unaligned_be32(r.buf + 0x14));
	if (len > body) {
		ldm_error(step, "len %d > BE32(buffer + 0x14) %d", len, body);
		return false;
	}
	struct vblk_part *part = &vb->vblk.part;
	part->start = get_unaligned_be64(r.buf + 0x24 + r_name);
	part->volume_offset = get_unaligned_be64(r.buf + 0x2C + r_name);
	part->size = ldm_get_vnum(r, 0x34 + r_name);
	part->parent_id = ldm_get_vnum(r, 0x34 + r_size);
	part->disk_id = ldm_get_vnum(r, 0x34 + r_parent);
	part->partnum = 0;
	if ((vb->flags & VBLK_FLAG_PART_INDEX) && 0x35 + r_diskid < r.len)
		part->partnum = r.buf[0x35 + r_diskid];
	return true;
}

bool ldm_parse_vol5(const rec &r, struct vblk *vb)
{
	const char *step = "ldm_parse_vol5";
	struct step_chain {
		const char *name;
		int base;
		u8 flag; // 0: always there
	};
	static constexpr step_chain chain[] = {
		{"r_objid", 0x18, 0},
		{"r_name", 0x18, 0},
		{"r_vtype", 0x18, 0},
		{"r_disable_drive_letter", 0x18, 0},
		{"r_child", 0x2D, 0},
		{"r_size", 0x3D, 0},
		{"r_id1", 0x52, VBLK_FLAG_VOLU_ID1},
		{"r_id2", 0x52, VBLK_FLAG_VOLU_ID2},
		{"r_size2", 0x52, VBLK_FLAG_VOLU_SIZE},
		{"r_drive", 0x52, VBLK_FLAG_VOLU_DRIVE},
	};
	int at[ARRAY_SIZE(chain)];
	int prev = 0;
	for (size_t i = 0; i < ARRAY_SIZE(chain); i++) {
		if (chain[i].flag && !(vb->flags & chain[i].flag)) {
			at[i] = prev;
			continue;
		}
		at[i] = ldm_relative(r, chain[i].base, prev);
		if (at[i] < 0) {
			ldm_error(step, "%s %d < 0", chain[i].name, at[i]);
			return false;
		}
		prev = at[i];
	}
	if (prev + 58 > int(get_unaligned_be32(r.buf + 0x14)))
		return false;
	int r_name = at[1], r_ddl = at[3], r_child = at[4], r_size = at[5];
	struct vblk_volu *volu = &vb->vblk.volu;
	ldm_get_vstr(r, 0x18 + r_name, volu->volume_type, sizeof volu->volume_type);
	volu->size = ldm_get_vnum(r, 0x3D + r_child);
	if (!ldm_copy(r, 0x18 + r_ddl, volu->volume_state, sizeof volu->volume_state) ||
	    !ldm_copy(r, 0x41 + r_size, &volu->partition_type, 1) || !ldm_copy(r, 0x42 + r_size, volu->guid, 16))
		return false;
	if (vb->flags & VBLK_FLAG_VOLU_DRIVE)
		ldm_get_vstr(r, 0x52 + r_size, volu->drive_hint, sizeof volu->drive_hint);
	return true;
}

bool ldm_parse_vblk(const rec &r, struct vblk *vb)
{
	int r_objid = ldm_relative(r, 0x18, 0);
	if (r_objid < 0) {
		ldm_error("ldm_parse_vblk", "VBLK header is corrupt.");
		return false;
	}
	vb->flags = r.buf[0x12];
	vb->type = r.buf[0x13];
	vb->obj_id = ldm_get_vnum(r, 0x18);
	ldm_get_vstr(r, 0x18 + r_objid, vb->name, sizeof vb->name);
	bool ok;
	switch (vb->type) {
	case VBLK_CMP3:
		ok = ldm_parse_cmp3(r, vb);
		break;
	case VBLK_DSK3:
		ok = ldm_parse_dsk3(r, vb);
		break;
	case VBLK_DSK4:
		ok = ldm_parse_dsk4(r, vb);
		break;
	case VBLK_DGR3:
		ok = ldm_parse_dgr3(r, vb);
		break;
	case VBLK_DGR4:
		ok = ldm_parse_dgr4(r, vb);
		break;
	case VBLK_PRT3:
		ok = ldm_parse_prt3(r, vb);
		break;
	case VBLK_VOL5:
		ok = ldm_parse_vol5(r, vb);
		break;
	default:
		ok = false;
		break;
	}
	if (!ok)
		ldm_error("ldm_parse_vblk", "Failed to parse VBLK 0x%llx (type: 0x%02x).",
			  (unsigned long long)vb->obj_id, vb->type);
	return ok;
}

// Partitions stay sorted by start among those of the same disk.
void ldm_ldmdb_add_part(struct ldmdb *ldb, struct vblk *vb)
{
	struct vblk *v;
	list_for_each_entry(v, &ldb->v_part, list) {
		if (v->vblk.part.disk_id == vb->vblk.part.disk_id && v->vblk.part.start > vb->vblk.part.start) {
			list_add_tail(&vb->list, &v->list);
			return;
		}
	}
	list_add_tail(&vb->list, &ldb->v_part);
}

bool ldm_ldmdb_add(const u8 *data, int len, struct ldmdb *ldb)
{
	auto *vb = static_cast<struct vblk *>(kzalloc(sizeof(struct vblk), GFP_KERNEL));
	if (!vb) {
		ldm_crit("ldm_ldmdb_add", "Out of memory.");
		return false;
	}
	if (!ldm_parse_vblk({data, len}, vb)) {
		kfree(vb);
		return false;
	}
	switch (vb->type) {
	case VBLK_DGR3:
	case VBLK_DGR4:
		list_add(&vb->list, &ldb->v_dgrp);
		break;
	case VBLK_DSK3:
	case VBLK_DSK4:
		list_add(&vb->list, &ldb->v_disk);
		break;
	case VBLK_VOL5:
		list_add(&vb->list, &ldb->v_volu);
		break;
	case VBLK_CMP3:
		list_add(&vb->list, &ldb->v_comp);
		break;
	default:
		ldm_ldmdb_add_part(ldb, vb);
		break;
	}
	return true;
}

bool ldm_frag_add(const u8 *data, int size, struct list_head *frags)
{
	const char *step = "ldm_frag_add";
	if (size < 2 * VBLK_SIZE_HEAD) {
		ldm_error(step, "Value of size is too small.");
		return false;
	}
	u32 group = get_unaligned_be32(data + 0x08);
	int rec = get_unaligned_be16(data + 0x0C);
	int num = get_unaligned_be16(data + 0x0E);
	if (num < 1 || num > 4) {
		ldm_error(step, "A VBLK claims to have %d parts.", num);
		return false;
	}
	if (rec >= num) {
		ldm_error(step, "REC value (%d) exceeds NUM value (%d)", rec, num);
		return false;
	}
	struct frag *f = nullptr, *it;
	list_for_each_entry(it, frags, list) {
		if (it->group == group) {
			f = it;
			break;
		}
	}
	if (!f) {
		f = static_cast<struct frag *>(kzalloc(sizeof(*f) + size_t(size) * unsigned(num), GFP_KERNEL));
		if (!f) {
			ldm_crit(step, "Out of memory.");
			return false;
		}
		f->group = group;
		f->num = u8(num);
		f->rec = u8(rec);
		f->map = u8(0xFF << num);
		list_add_tail(&f->list, frags);
	}
	if (rec >= f->num) {
		ldm_error(step, "REC value (%d) exceeds NUM value (%d)", rec, f->num);
		return false;
	}
	if (f->map & (1 << rec)) {
		ldm_error(step, "Duplicate VBLK, part %d.", rec);
		f->map &= 0x7F; // broken
		return false;
	}
	f->map |= u8(1 << rec);
	if (!rec)
		memcpy(f->data, data, VBLK_SIZE_HEAD);
	memcpy(f->data + VBLK_SIZE_HEAD + rec * (size - VBLK_SIZE_HEAD), data + VBLK_SIZE_HEAD,
	       size_t(size - VBLK_SIZE_HEAD));
	return true;
}

void ldm_frag_free(struct list_head *frags)
{
	struct frag *f, *n;
	list_for_each_entry_safe(f, n, frags, list) {
		list_del(&f->list);
		kfree(f);
	}
}

bool ldm_frag_commit(struct list_head *frags, struct ldmdb *ldb)
{
	struct frag *f;
	list_for_each_entry(f, frags, list) {
		if (f->map != 0xFF) {
			ldm_error("ldm_frag_commit", "VBLK group %d is incomplete (0x%02x).", f->group, f->map);
			return false;
		}
		if (!ldm_ldmdb_add(f->data, int(f->num * ldb->vm.vblk_size), ldb))
			return false;
	}
	return true;
}

bool ldm_get_vblks(struct parsed_partitions *state, sector_t base, struct ldmdb *ldb)
{
	const char *step = "ldm_get_vblks";
	int size = int(ldb->vm.vblk_size);
	int perbuf = 512 / size;
	sector_t skip = ldb->vm.vblk_offset >> 9;
	sector_t finish = (u64(size) * ldb->vm.last_vblk_seq) >> 9;
	LIST_HEAD(frags);
	bool result = false;
	// A slot's header must fit in it, or reading it would run past the
	// sector.
	if (size < VBLK_SIZE_HEAD) {
		ldm_error(step, "Value of size is too small.");
		return false;
	}
	for (sector_t s = skip; s < finish; s++) {
		Sector sect;
		const u8 *data = read_part_sector(state, base + OFF_VMDB + s, &sect);
		if (!data) {
			ldm_crit(step, "Disk read failed.");
			goto out;
		}
		for (int v = 0; v < perbuf; v++, data += size) {
			if (memcmp(data, "VBLK", 4)) {
				ldm_error(step, "Expected to find a VBLK.");
				put_dev_sector(sect);
				goto out;
			}
			int recs = get_unaligned_be16(data + 0x0E);
			if (recs == 1) {
				if (!ldm_ldmdb_add(data, size, ldb)) {
					put_dev_sector(sect);
					goto out;
				}
			} else if (recs > 1) {
				if (!ldm_frag_add(data, size, &frags)) {
					put_dev_sector(sect);
					goto out;
				}
			}
		}
		put_dev_sector(sect);
	}
	result = ldm_frag_commit(&frags, ldb);
out:
	ldm_frag_free(&frags);
	return result;
}

void ldm_free_vblks(struct list_head *lh)
{
	struct vblk *v, *n;
	list_for_each_entry_safe(v, n, lh, list) {
		list_del(&v->list);
		kfree(v);
	}
}

bool ldm_validate_partition_table(struct parsed_partitions *state)
{
	Sector sect;
	const u8 *data = read_part_sector(state, 0, &sect);
	if (!data) {
		ldm_info("ldm_validate_partition_table", "Disk read failed.");
		return false;
	}
	bool result = false;
	if (get_unaligned_le16(data + 510) == 0xAA55)
		for (int i = 0; i < 4; i++)
			if (data[446 + i * 16 + 4] == LDM_PARTITION) {
				result = true;
				break;
			}
	put_dev_sector(sect);
	return result;
}

bool ldm_create_data_partitions(struct parsed_partitions *state, struct ldmdb *ldb)
{
	struct vblk *disk = nullptr, *v;
	list_for_each_entry(v, &ldb->v_disk, list) {
		if (!memcmp(v->vblk.disk.disk_id, ldb->ph.disk_id, 16)) {
			disk = v;
			break;
		}
	}
	if (!disk) {
		ldm_crit("ldm_create_data_partitions", "Can't find the ID of this disk in the database.");
		return false;
	}
	pp_append(state, " [LDM]");
	int part_num = 1;
	list_for_each_entry(v, &ldb->v_part, list) {
		if (v->vblk.part.disk_id != disk->obj_id)
			continue;
		put_partition(state, part_num++, ldb->ph.logical_disk_start + v->vblk.part.start, v->vblk.part.size);
	}
	pp_append(state, "\n");
	return true;
}

} // namespace

extern "C" int ldm_partition(struct parsed_partitions *state)
{
	if (!ldm_validate_partition_table(state))
		return 0;
	auto *ldb = static_cast<struct ldmdb *>(kzalloc(sizeof(struct ldmdb), GFP_KERNEL));
	if (!ldb) {
		ldm_crit("ldm_partition", "Out of memory.");
		return -1;
	}
	INIT_LIST_HEAD(&ldb->v_dgrp);
	INIT_LIST_HEAD(&ldb->v_disk);
	INIT_LIST_HEAD(&ldb->v_volu);
	INIT_LIST_HEAD(&ldb->v_comp);
	INIT_LIST_HEAD(&ldb->v_part);
	int result = -1;
	if (ldm_validate_privheads(state, &ldb->ph)) {
		sector_t base = ldb->ph.config_start;
		if (ldm_validate_tocblocks(state, base, ldb) && ldm_validate_vmdb(state, base, ldb)) {
			if (!ldm_get_vblks(state, base, ldb))
				ldm_crit("ldm_partition", "Failed to read the VBLKs from the database.");
			else if (ldm_create_data_partitions(state, ldb))
				result = 1;
		}
	}
	ldm_free_vblks(&ldb->v_dgrp);
	ldm_free_vblks(&ldb->v_disk);
	ldm_free_vblks(&ldb->v_volu);
	ldm_free_vblks(&ldb->v_comp);
	ldm_free_vblks(&ldb->v_part);
	kfree(ldb);
	return result;
}

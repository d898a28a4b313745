// PLDM firmware packages: a package built here field by field, then spoilt
// one way per case (checksum, identifier, revision, bitmap length, lengths
// and offsets), and the callbacks an update makes in order; PCI matching.
#include "ovtest.h"

#include <ovrin/crc32.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/firmware.h>
#include <ovrin/pci.h>
#include <ovrin/pldmfw.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/unaligned.h>

namespace {

constexpr u8 header_id[16] = {0xf0, 0x18, 0x87, 0x8c, 0xcb, 0x7d, 0x49, 0x43,
			      0x98, 0x00, 0xa0, 0x2f, 0x05, 0x9a, 0xca, 0x02};

struct desc_spec {
	u16 type;
	u16 len;
	u32 value; // little-endian, first len bytes (up to 4)
};

struct package_spec {
	u16 bitmap_bits = 8;
	u8 revision = 1;
	u8 selected = 0x05; // components of the record
	unsigned int components = 3;
	desc_spec descs[4] = {{0x0000, 2, 0x8086}, {0x0100, 2, 0x1234}, {0x0102, 2, 0}, {}};
	unsigned int ndescs = 3;
	int record_len_delta = 0;
	u32 far_offset = 0; // a component placed past the blob
};

struct package {
	u8 buf[512];
	size_t len = 0;
	size_t header_size_at = 0;

	void put8(u8 v) { buf[len++] = v; }
	void put16(u16 v)
	{
		put8(u8(v));
		put8(u8(v >> 8));
	}
	void put32(u32 v)
	{
		put16(u16(v));
		put16(u16(v >> 16));
	}
	void put(const void *p, size_t n)
	{
		memcpy(buf + len, p, n);
		len += n;
	}
	void set16(size_t at, u16 v)
	{
		buf[at] = u8(v);
		buf[at + 1] = u8(v >> 8);
	}
};

// Builds a package: one record for the PCI device 8086:1234, components of
// 8 bytes each after the header.
void build(package *p, const package_spec &s)
{
	p->put(header_id, 16);
	p->put8(s.revision);
	p->header_size_at = p->len;
	p->put16(0);
	for (int i = 0; i < 13; i++)
		p->put8(0);
	p->put16(s.bitmap_bits);
	p->put8(1);
	p->put8(3);
	p->put("1.0", 3);

	p->put8(1); // records
	size_t record = p->len;
	p->put16(0);
	p->put8(u8(s.ndescs));
	p->put32(0);
	p->put8(1);
	p->put8(2);
	p->put16(4); // package data
	for (unsigned int i = 0; i < (s.bitmap_bits + 7u) / 8; i++)
		p->put8(i == 0 ? s.selected : 0);
	p->put("r1", 2);
	for (unsigned int i = 0; i < s.ndescs; i++) {
		p->put16(s.descs[i].type);
		p->put16(s.descs[i].len);
		for (unsigned int b = 0; b < s.descs[i].len; b++)
			p->put8(b < 4 ? u8(s.descs[i].value >> (8 * b)) : 0);
	}
	p->put("PKGD", 4);
	p->set16(record, u16(int(p->len - record) + s.record_len_delta));

	p->put16(u16(s.components));
	size_t offsets[8];
	for (unsigned int i = 0; i < s.components; i++) {
		p->put16(10); // classification
		p->put16(u16(100 + i));
		p->put32(i);
		p->put16(0);
		p->put16(0);
		offsets[i] = p->len;
		p->put32(0);
		p->put32(8);
		p->put8(1);
		p->put8(1);
		p->put8(u8('a' + i));
	}
	size_t crc_at = p->len;
	p->set16(p->header_size_at, u16(crc_at + 4));
	for (unsigned int i = 0; i < s.components; i++)
		put_unaligned_le32(u32(crc_at + 4 + 8 * i), p->buf + offsets[i]);
	if (s.far_offset && s.components)
		put_unaligned_le32(s.far_offset, p->buf + offsets[s.components - 1]);
	p->put32(~crc32_le(~0U, p->buf, crc_at));
	for (unsigned int i = 0; i < s.components; i++)
		for (int b = 0; b < 8; b++)
			p->put8(u8(0x10 * i + b));
}

// The driver's side: what it was called with, in order.
struct recorder {
	struct pldmfw ctx;
	char log[256];
	size_t used;
	int fail_table; // error of send_component_table, or 0
	int final_ret;
	bool have_finalize;
	struct pci_dev pdev;

	void note(const char *fmt, ...) __printf(2, 3)
	{
		va_list args;
		va_start(args, fmt);
		used += vsnprintf(log + used, sizeof log - used, fmt, args);
		va_end(args);
	}
};

recorder *of(struct pldmfw *ctx)
{
	return container_of(ctx, recorder, ctx);
}

int send_package_data(struct pldmfw *ctx, const u8 *data, u16 length)
{
	of(ctx)->note("data %.*s;", int(length), reinterpret_cast<const char *>(data));
	return 0;
}

int send_component_table(struct pldmfw *ctx, struct pldmfw_component *c, u8 flag)
{
	of(ctx)->note("table %u/%u;", c->identifier, flag);
	return of(ctx)->fail_table;
}

int flash_component(struct pldmfw *ctx, struct pldmfw_component *c)
{
	of(ctx)->note("flash %u %c %02x..%02x;", c->identifier, c->version_string[0], c->component_data[0],
		      c->component_data[c->component_size - 1]);
	return 0;
}

int finalize_update(struct pldmfw *ctx)
{
	of(ctx)->note("final;");
	return of(ctx)->final_ret;
}

constexpr struct pldmfw_ops ops_with_final = {
	.match_record = pldmfw_op_pci_match_record,
	.send_package_data = send_package_data,
	.send_component_table = send_component_table,
	.flash_component = flash_component,
	.finalize_update = finalize_update,
};

constexpr struct pldmfw_ops ops_no_final = {
	.match_record = pldmfw_op_pci_match_record,
	.send_package_data = send_package_data,
	.send_component_table = send_component_table,
	.flash_component = flash_component,
};

void init_recorder(recorder *r, u16 subsystem_device = 0x77)
{
	*r = {};
	r->pdev.vendor = 0x8086;
	r->pdev.device = 0x1234;
	r->pdev.subsystem_vendor = 0x1111;
	r->pdev.subsystem_device = subsystem_device;
	r->ctx.ops = &ops_with_final;
	r->ctx.dev = &r->pdev.dev;
}

int flash(recorder *r, const package &p, size_t size)
{
	struct firmware fw = {.size = size, .data = p.buf};
	return pldmfw_flash_image(&r->ctx, &fw);
}

} // namespace

OVTEST(pldmfw, update_sends_the_selected_components_in_order)
{
	static const struct {
		u8 selected;
		const char *log;
	} cases[] = {
		{0x05, "data PKGD;table 100/1;table 102/4;flash 100 a 00..07;flash 102 c 20..27;final;"},
		{0x02, "data PKGD;table 101/5;flash 101 b 10..17;final;"},
		{0x07, "data PKGD;table 100/1;table 101/2;table 102/4;flash 100 a 00..07;flash 101 b 10..17;"
		       "flash 102 c 20..27;final;"},
		{0x00, "data PKGD;final;"},
	};
	for (const auto &c : cases) {
		t->context = c.log;
		package_spec s;
		s.selected = c.selected;
		package p;
		build(&p, s);
		recorder r;
		init_recorder(&r);
		r.final_ret = 7;
		EXPECT_EQ(flash(&r, p, p.len), 7);
		EXPECT_STREQ(r.log, c.log);
	}

	// Without a finalising step the flashing's result stands.
	package p;
	build(&p, package_spec());
	recorder r;
	init_recorder(&r);
	r.ctx.ops = &ops_no_final;
	EXPECT_EQ(flash(&r, p, p.len), 0);
	// A callback's error ends the update there.
	init_recorder(&r);
	r.fail_table = -EIO;
	EXPECT_EQ(flash(&r, p, p.len), -EIO);
	EXPECT_STREQ(r.log, "data PKGD;table 100/1;");
}

OVTEST(pldmfw, bad_packages_run_no_callback)
{
	enum spoil { NONE, CRC_BIT, ID, TRUNCATE, TRAILING_SHORT };
	static const struct {
		const char *what;
		package_spec spec;
		spoil how;
		int ret;
	} cases[] = {
		{"checksum off by one bit", {}, CRC_BIT, -EBADMSG},
		{"identifier", {}, ID, -EINVAL},
		{"revision 2", {.revision = 2}, NONE, -EOPNOTSUPP},
		{"bitmap of 12 bits", {.bitmap_bits = 12}, NONE, -EINVAL},
		{"component past the blob", {.far_offset = 500}, NONE, -EFAULT},
		{"record length", {.record_len_delta = 1}, NONE, -EFAULT},
		{"PCI vendor of 3 bytes",
		 {.descs = {{0x0000, 3, 0x8086}, {0x0100, 2, 0x1234}, {0x0102, 2, 0}, {}}},
		 NONE,
		 -EINVAL},
		{"blob shorter than its header", {}, TRUNCATE, -EFAULT},
		{"blob ending inside a component", {}, TRAILING_SHORT, -EFAULT},
		{"no matching record", {.descs = {{0x0000, 2, 0x10ec}, {}, {}, {}}, .ndescs = 1}, NONE, -ENOENT},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		package p;
		build(&p, c.spec);
		size_t size = p.len;
		switch (c.how) {
		case CRC_BIT:
			p.buf[get_unaligned_le16(p.buf + 17) - 2] ^= 0x10;
			break;
		case ID:
			p.buf[15] ^= 1;
			break;
		case TRUNCATE:
			size = get_unaligned_le16(p.buf + 17) - 1;
			break;
		case TRAILING_SHORT:
			size -= 1;
			break;
		case NONE:
			break;
		}
		recorder r;
		init_recorder(&r);
		EXPECT_EQ(flash(&r, p, size), c.ret);
		EXPECT_STREQ(r.log, "");
	}
}

OVTEST(pldmfw, pci_records_match_by_ids)
{
	static const struct {
		const char *what;
		desc_spec descs[4];
		unsigned int ndescs;
		bool match;
	} cases[] = {
		{"subsystem id 0 matches any", {{0x0000, 2, 0x8086}, {0x0100, 2, 0x1234}, {0x0102, 2, 0}}, 3, true},
		{"all four ids",
		 {{0x0000, 2, 0x8086}, {0x0100, 2, 0x1234}, {0x0101, 2, 0x1111}, {0x0102, 2, 0x77}},
		 4,
		 true},
		{"other subsystem", {{0x0000, 2, 0x8086}, {0x0102, 2, 0x78}}, 2, false},
		{"other device", {{0x0100, 2, 0x1235}}, 1, false},
		{"other descriptors only", {{0x0002, 16, 0}, {0xffff, 5, 0}, {0x0200, 1, 0}}, 3, true},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		package_spec s;
		memcpy(s.descs, c.descs, sizeof s.descs);
		s.ndescs = c.ndescs;
		package p;
		build(&p, s);
		recorder r;
		init_recorder(&r);
		EXPECT_EQ(flash(&r, p, p.len), c.match ? 0 : -ENOENT);
	}
}

OVTEST(pldmfw, empty_blob_warns)
{
	recorder r;
	init_recorder(&r);
	package p;
	ovtest_capture_start();
	EXPECT_EQ(flash(&r, p, 0), -EINVAL);
	ovtest_capture_stop();
	EXPECT_TRUE(ovtest_captured_contains("WARNING"));
}

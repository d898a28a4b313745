// The shared SCSI helpers: device type names at the table's edges, LUN
// levels in both directions, sense data of both formats read from whole
// and short buffers (and lengths that claim more than is there), the
// descriptor walk, and building and amending sense data in buffers with
// room and without, where a refusal must leave every byte as it was.
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/scsi_common.h>
#include <ovrin/string.h>

namespace {

constexpr u8 FILL = 0xee;

// Leading bytes of sense data, written as B({...}) in the tables.
struct bytes {
	u8 v[40];
	unsigned int n;
};

template <size_t N>
constexpr bytes B(const int (&a)[N])
{
	static_assert(N <= sizeof(bytes::v));
	bytes b{};
	for (size_t i = 0; i < N; i++)
		b.v[i] = u8(a[i]);
	b.n = N;
	return b;
}

constexpr bytes NONE{};

// Sense data: the given leading bytes, then FILL up to the array's end,
// so that a write outside what a helper may touch shows.
struct sense {
	u8 b[64];
};

sense make(const bytes &head)
{
	sense s;
	memset(s.b, FILL, sizeof s.b);
	memcpy(s.b, head.v, head.n);
	return s;
}

} // namespace

OVTEST(scsi_common, device_type_names)
{
	static const struct {
		unsigned int type;
		const char *name;
	} rows[] = {
		{0x00, "Direct-Access    "}, {0x01, "Sequential-Access"},	 {0x0a, "ASC IT8          "},
		{0x0b, "ASC IT8          "}, {0x14, "Direct-Access-ZBC"},	 {0x15, "Unknown          "},
		{0x1d, "Unknown          "}, {0x1e, "Well-known LUN   "},	 {0x1f, "No Device        "},
		{0x20, "Unknown          "}, {0xffffffffu, "Unknown          "},
	};
	for (const auto &r : rows)
		EXPECT_STREQ(scsi_device_type(r.type), r.name);
	// Every name is padded to the same width, as inquiry listings align them.
	for (unsigned int type = 0; type < 0x20; type++)
		EXPECT_EQ(strlen(scsi_device_type(type)), 17u);
}

OVTEST(scsi_common, lun_levels)
{
	static const struct {
		u8 bytes[8];
		u64 lun;
	} rows[] = {
		{{1, 2, 3, 4, 5, 6, 7, 8}, 0x0708050603040102ULL},
		{{0, 5, 0, 0, 0, 0, 0, 0}, 5},
		{{0x40, 0x05, 0, 0, 0, 0, 0, 0}, 0x4005}, // flat addressing, first level only
		{{0, 0, 0, 0, 0, 0, 0xff, 0xfe}, 0xfffe000000000000ULL},
		{{0, 0, 0, 0, 0, 0, 0, 0}, 0},
	};
	for (const auto &r : rows) {
		struct scsi_lun l;
		memcpy(l.scsi_lun, r.bytes, 8);
		EXPECT_EQ(scsilun_to_int(&l), r.lun);
		memset(l.scsi_lun, 0xaa, 8);
		int_to_scsilun(r.lun, &l);
		EXPECT_EQ(memcmp(l.scsi_lun, r.bytes, 8), 0);
	}
}

OVTEST(scsi_common, normalize)
{
	static const struct {
		const char *name;
		bytes head;
		int len;
		bool valid;
		struct scsi_sense_hdr hdr;
	} rows[] = {
		{"fixed, whole",
		 B({0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x01}),
		 18,
		 true,
		 {.response_code = 0x70, .sense_key = 5, .asc = 0x24, .ascq = 1}},
		{"fixed, VALID set",
		 B({0xf0, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0x00}),
		 18,
		 true,
		 {.response_code = 0x70, .sense_key = 3, .asc = 0x11}},
		{"fixed deferred, flags above the key",
		 B({0x71, 0, 0xe6, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x29, 0x02}),
		 18,
		 true,
		 {.response_code = 0x71, .sense_key = 6, .asc = 0x29, .ascq = 2}},
		// Byte 7 says 12 bytes in all: asc and ascq lie past them.
		{"fixed, short additional length",
		 B({0x70, 0, 0x05, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0x24, 0x01}),
		 18,
		 true,
		 {.response_code = 0x70, .sense_key = 5}},
		{"fixed, buffer ends before ascq",
		 B({0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x01}),
		 13,
		 true,
		 {.response_code = 0x70, .sense_key = 5, .asc = 0x24}},
		{"fixed, two bytes", B({0x70, 0, 0x05}), 2, true, {.response_code = 0x70}},
		{"descriptor, whole",
		 B({0x72, 0x0b, 0x47, 0x03, 0, 0, 0, 12}),
		 20,
		 true,
		 {.response_code = 0x72, .sense_key = 0xb, .asc = 0x47, .ascq = 3, .additional_length = 12}},
		{"descriptor deferred, four bytes",
		 B({0xf3, 0x02, 0x04, 0x01, 0, 0, 0, 12}),
		 4,
		 true,
		 {.response_code = 0x73, .sense_key = 2, .asc = 4, .ascq = 1}},
		{"not sense data", B({0x60, 0x05, 0x24}), 18, false, {.response_code = 0x60}},
		{"empty", B({0x70, 0, 5}), 0, false, {}},
	};
	for (const auto &r : rows) {
		t->context = r.name;
		sense s = make(r.head);
		struct scsi_sense_hdr h;
		memset(&h, 0x5a, sizeof h);
		EXPECT_EQ(scsi_normalize_sense(s.b, r.len, &h), r.valid);
		EXPECT_EQ(memcmp(&h, &r.hdr, sizeof h), 0);
	}
	t->context = nullptr;
	struct scsi_sense_hdr h;
	EXPECT_FALSE(scsi_normalize_sense(nullptr, 18, &h));
}

OVTEST(scsi_common, descriptor_search)
{
	// Information (12 bytes), field pointer (8), a vendor one (4).
	const bytes three = B({0x72, 5, 0x24, 0,    0,	  0,	0, 24, 0x00, 0x0a, 0x80, 0, 0,	  0,	0,    0,
			       0,    0, 0x12, 0x34, 0x02, 0x06, 0, 0,  0xc0, 0x00, 0x07, 0, 0x85, 0x02, 0xab, 0xcd});
	static const struct {
		const char *name;
		int byte0, byte7, len, type;
		int at; // offset of the answer, -1 none
	} rows[] = {
		{"first", 0x72, 24, 32, 0x00, 8},
		{"second", 0x72, 24, 32, 0x02, 20},
		{"last", 0x72, 24, 32, 0x85, 28},
		{"absent", 0x72, 24, 32, 0x09, -1},
		{"deferred", 0x73, 24, 32, 0x85, 28},
		// Byte 7 claims more than is given: only what is given is walked.
		{"claim past the buffer", 0x72, 40, 20, 0x02, -1},
		{"claim past the buffer, first still found", 0x72, 40, 20, 0x00, 8},
		// The area ends on the third descriptor's type byte: it matches,
		// though its body lies outside.
		{"match at the area's last byte", 0x72, 21, 32, 0x85, 28},
		// The length byte of the second lies outside: the walk ends.
		{"length byte outside", 0x72, 13, 32, 0x85, -1},
		{"no descriptors", 0x72, 0, 32, 0x00, -1},
		{"fixed format", 0x70, 24, 32, 0x00, -1},
		{"VALID bit is not a descriptor code", 0xf2, 24, 32, 0x00, -1},
		{"shorter than the header", 0x72, 24, 7, 0x00, -1},
	};
	for (const auto &r : rows) {
		t->context = r.name;
		sense s = make(three);
		s.b[0] = u8(r.byte0);
		s.b[7] = u8(r.byte7);
		const u8 *found = scsi_sense_desc_find(s.b, r.len, r.type);
		EXPECT_EQ(found ? int(found - s.b) : -1, r.at);
	}
}

OVTEST(scsi_common, build_touches_only_its_bytes)
{
	sense s = make(NONE);
	scsi_build_sense_buffer(0, s.b, 0x5, 0x24, 0x01);
	static const u8 fixed[] = {0x70, FILL, 0x05, FILL, FILL, FILL, FILL, 0x0a,
				   FILL, FILL, FILL, FILL, 0x24, 0x01, FILL, FILL};
	EXPECT_EQ(memcmp(s.b, fixed, sizeof fixed), 0);
	struct scsi_sense_hdr h;
	EXPECT_TRUE(scsi_normalize_sense(s.b, 18, &h));
	EXPECT_EQ(h.sense_key, 5);
	EXPECT_EQ(h.asc, 0x24);
	EXPECT_EQ(h.ascq, 1);

	s = make(NONE);
	scsi_build_sense_buffer(1, s.b, 0x6, 0x29, 0x00);
	static const u8 desc[] = {0x72, 0x06, 0x29, 0x00, FILL, FILL, FILL, 0x00, FILL};
	EXPECT_EQ(memcmp(s.b, desc, sizeof desc), 0);
}

namespace {

struct amend_row {
	const char *name;
	bytes head;
	int len;
	int ret;
	// What the buffer holds after, as far as it is checked (the rest,
	// and on a refusal all of it, must be as before).
	bytes after;
};

void check_amend(struct ovtest *t, const amend_row &r, int (*amend)(u8 *, int))
{
	t->context = r.name;
	sense s = make(r.head);
	sense want = s;
	memcpy(want.b, r.after.v, r.after.n);
	EXPECT_EQ(amend(s.b, r.len), r.ret);
	EXPECT_EQ(memcmp(s.b, want.b, sizeof s.b), 0);
	if (memcmp(s.b, want.b, sizeof s.b))
		for (unsigned int i = 0; i < sizeof s.b; i++)
			if (s.b[i] != want.b[i])
				ovtest_printf("  byte %u: %#x, expected %#x\n", i, s.b[i], want.b[i]);
}

} // namespace

OVTEST(scsi_common, set_information)
{
	static const amend_row rows[] = {
		{"descriptor, appended", B({0x72, 3, 0x11, 0, 0, 0, 0, 0}), 20, 0,
		 B({0x72, 3, 0x11, 0,	 0,    0,    0,	   12,	 0x00, 0x0a,
		    0x80, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08})},
		{"descriptor, one byte short", B({0x72, 3, 0x11, 0, 0, 0, 0, 0}), 19, -EINVAL, {}},
		{"descriptor, after a field pointer",
		 B({0x72, 5, 0x24, 0, 0, 0, 0, 8, 0x02, 0x06, 0, 0, 0xc0, 0, 7, 0}), 28, 0,
		 B({0x72, 5, 0x24, 0,	 0,    0, 0,	20,   0x02, 0x06, 0,	0,    0xc0, 0,
		    7,	  0, 0x00, 0x0a, 0x80, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08})},
		{"descriptor, replaced in place", B({0x72, 5, 0x24, 0,	  0,	0, 0, 20, 0x02, 0x06, 0, 0, 0xc0, 0,
						     7,	   0, 0x00, 0x0a, 0x00, 0, 9, 9,  9,	9,    9, 9, 9,	  9}),
		 28, 0, B({0x72, 5, 0x24, 0,	0,    0, 0,    20,   0x02, 0x06, 0,    0,    0xc0, 0,
			   7,	 0, 0x00, 0x0a, 0x80, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08})},
		// Found, but running past the buffer the caller has.
		{"descriptor, existing one cut off",
		 B({0x72, 5, 0x24, 0, 0, 0, 0, 12, 0x00, 0x0a, 0x80, 0, 9, 9, 9, 9, 9, 9, 9, 9}),
		 19,
		 -EINVAL,
		 {}},
		// Byte 7 claims far more than the buffer holds: no room to append.
		{"descriptor, length claims past the buffer", B({0x72, 5, 0x24, 0, 0, 0, 0, 200}), 40, -EINVAL, {}},
		// Wider than the field: VALID goes, the low 32 bits are kept.
		{"fixed, 64 bits", B({0xf0, 0, 5, 0, 0, 0, 0, 10}), 18, 0, B({0x70, 0, 5, 0x05, 0x06, 0x07, 0x08, 10})},
		{"deferred fixed: untouched", B({0x71, 0, 5, 0, 0, 0, 0, 10}), 18, 0, {}},
		{"deferred descriptor: untouched", B({0x73, 5, 0x24, 0, 0, 0, 0, 0}), 20, 0, {}},
		{"shorter than the header", B({0x72, 5, 0x24, 0, 0, 0, 0, 0}), 7, -EINVAL, {}},
	};
	for (const amend_row &r : rows)
		check_amend(t, r,
			    [](u8 *b, int len) { return scsi_set_sense_information(b, len, 0x0102030405060708ULL); });
	// Whether VALID is set depends on the value fitting 32 bits.
	static const struct {
		const char *name;
		u8 byte0;
		u64 info;
		u8 head[7];
	} fixed[] = {
		{"widest that fits", 0x70, 0xfffffffeULL, {0xf0, 0, 5, 0xff, 0xff, 0xff, 0xfe}},
		{"one past", 0xf0, 0x100000000ULL, {0x70, 0, 5, 0, 0, 0, 0}},
		{"zero", 0x70, 0, {0xf0, 0, 5, 0, 0, 0, 0}},
	};
	for (const auto &r : fixed) {
		t->context = r.name;
		sense s = make(B({r.byte0, 0, 5, 9, 9, 9, 9, 10}));
		EXPECT_EQ(scsi_set_sense_information(s.b, 18, r.info), 0);
		EXPECT_EQ(memcmp(s.b, r.head, sizeof r.head), 0);
	}
}

OVTEST(scsi_common, set_field_pointer)
{
	// fp 0x1234, bit 3, in the command: 0x80 SKSV | 0x40 C/D | 0x08 BPV | 3.
	static const amend_row rows[] = {
		{"fixed, built", B({0x70, 0, 5, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0, 0, 0, 0, 0}), 18, 0,
		 B({0x70, 0, 5, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0, 0, 0xcb, 0x12, 0x34})},
		// The additional length grows to cover byte 17, and no further.
		{"fixed, short additional length", B({0x70, 0, 5, 0, 0, 0, 0, 6}), 18, 0,
		 B({0x70, 0, 5, 0, 0, 0, 0, 10, FILL, FILL, FILL, FILL, FILL, FILL, FILL, 0xcb, 0x12, 0x34})},
		{"fixed, longer additional length kept", B({0x70, 0, 5, 0, 0, 0, 0, 14}), 22, 0,
		 B({0x70, 0, 5, 0, 0, 0, 0, 14, FILL, FILL, FILL, FILL, FILL, FILL, FILL, 0xcb, 0x12, 0x34})},
		{"fixed, 17 bytes", B({0x70, 0, 5, 0, 0, 0, 0, 10}), 17, -EINVAL, {}},
		{"descriptor, appended", B({0x72, 5, 0x24, 0, 0, 0, 0, 0}), 16, 0,
		 B({0x72, 5, 0x24, 0, 0, 0, 0, 8, 0x02, 0x06, FILL, FILL, 0xcb, 0x12, 0x34, FILL})},
		{"descriptor, one byte short", B({0x72, 5, 0x24, 0, 0, 0, 0, 0}), 15, -EINVAL, {}},
		{"descriptor, replaced after an information descriptor",
		 B({0x72, 5, 0x24, 0, 0, 0, 0,	  20,	0x00, 0x0a, 0x80, 0, 1, 2,
		    3,	  4, 5,	   6, 7, 8, 0x02, 0x06, 0x11, 0x22, 0x80, 0, 1, 0x33}),
		 28, 0, B({0x72, 5, 0x24, 0, 0, 0, 0,	 20,   0x00, 0x0a, 0x80, 0,    1,    2,
			   3,	 4, 5,	  6, 7, 8, 0x02, 0x06, 0x11, 0x22, 0xcb, 0x12, 0x34, 0x33})},
		{"deferred descriptor: untouched", B({0x73, 5, 0x24, 0, 0, 0, 0, 0}), 16, 0, {}},
	};
	for (const amend_row &r : rows)
		check_amend(t, r, [](u8 *b, int len) { return scsi_set_sense_field_pointer(b, len, 0x1234, 3, true); });

	// Without a bit pointer, in the parameter data: SKSV alone.
	t->context = "no bit pointer";
	sense s = make(B({0x70, 0, 5, 0, 0, 0, 0, 10}));
	EXPECT_EQ(scsi_set_sense_field_pointer(s.b, 18, 0x0010, 8, false), 0);
	EXPECT_EQ(s.b[15], 0x80);
	EXPECT_EQ(s.b[16], 0x00);
	EXPECT_EQ(s.b[17], 0x10);
}

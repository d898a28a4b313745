// UUID and GUID text parsing, validity, and the version and variant bits of
// generated identifiers.
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/uuid.h>

OVTEST(uuid, parse_uuid_and_guid)
{
	const char *text = "c33f4995-3701-450e-9fbf-206a2e98e576";
	const u8 want_uuid[16] = {0xc3, 0x3f, 0x49, 0x95, 0x37, 0x01, 0x45, 0x0e,
				  0x9f, 0xbf, 0x20, 0x6a, 0x2e, 0x98, 0xe5, 0x76};
	const u8 want_guid[16] = {0x95, 0x49, 0x3f, 0xc3, 0x01, 0x37, 0x0e, 0x45,
				  0x9f, 0xbf, 0x20, 0x6a, 0x2e, 0x98, 0xe5, 0x76};
	uuid_t u;
	guid_t g;
	ASSERT_EQ(uuid_parse(text, &u), 0);
	ASSERT_EQ(guid_parse(text, &g), 0);
	for (int i = 0; i < 16; i++) {
		EXPECT_EQ(u.b[i], want_uuid[i]);
		EXPECT_EQ(g.b[i], want_guid[i]);
	}
	uuid_t upper;
	ASSERT_EQ(uuid_parse("C33F4995-3701-450E-9FBF-206A2E98E576", &upper), 0);
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(upper.b[i], want_uuid[i]);
}

OVTEST(uuid, validity)
{
	struct {
		const char *text;
		bool valid;
	} const rows[] = {
		{"c33f4995-3701-450e-9fbf-206a2e98e576", true},
		{"c33f4995-3701-450e-9fbf-206a2e98e576 and more", true},
		{"c33f49953701-450e-9fbf-206a2e98e576", false},
		{"c33f4995-3701-450e-9fbf-206a2e98e57", false},
		{"c33f4995-3701-450e-9fbf+206a2e98e576", false},
		{"g33f4995-3701-450e-9fbf-206a2e98e576", false},
		{"c33f4995-3701-450e-9fbf-206a2e98e5-6", false},
		{"", false},
	};
	for (const auto &r : rows) {
		t->context = r.text;
		EXPECT_EQ(uuid_is_valid(r.text), r.valid);
		uuid_t u;
		EXPECT_EQ(uuid_parse(r.text, &u), r.valid ? 0 : -EINVAL);
	}
}

OVTEST(uuid, generated_version_and_variant)
{
	for (int round = 0; round < 4; round++) {
		uuid_t u;
		guid_t g;
		unsigned char r[16], rg[16];
		uuid_gen(&u);
		guid_gen(&g);
		generate_random_uuid(r);
		generate_random_guid(rg);
		EXPECT_EQ(u.b[6] & 0xf0, 0x40);
		EXPECT_EQ(r[6] & 0xf0, 0x40);
		EXPECT_EQ(g.b[7] & 0xf0, 0x40);
		EXPECT_EQ(rg[7] & 0xf0, 0x40);
		EXPECT_EQ(u.b[8] & 0xc0, 0x80);
		EXPECT_EQ(g.b[8] & 0xc0, 0x80);
		EXPECT_EQ(r[8] & 0xc0, 0x80);
		EXPECT_EQ(rg[8] & 0xc0, 0x80);
	}
}

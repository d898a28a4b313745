// The OID registry: every registered OID is found from its own octets
// (encoded here from the dotted form it prints), unknown and empty ones
// are not, and printing stops at the buffer's end and at cut-off arcs.
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/oid_registry.h>
#include <ovrin/string.h>

namespace {

// DER content octets of a dotted form; the length, or 0 if it does not fit.
size_t encode(const char *s, unsigned char *out, size_t room)
{
	unsigned long arcs[20];
	size_t n = 0, len = 0;
	for (;;) {
		unsigned long v = 0;
		while (*s >= '0' && *s <= '9')
			v = v * 10 + static_cast<unsigned long>(*s++ - '0');
		arcs[n++] = v;
		if (*s != '.' || n == 20)
			break;
		s++;
	}
	out[len++] = static_cast<unsigned char>(arcs[0] * 40 + arcs[1]);
	for (size_t i = 2; i < n; i++) {
		unsigned char g[5];
		size_t k = 0;
		unsigned long v = arcs[i];
		do {
			g[k++] = v & 0x7f;
			v >>= 7;
		} while (v);
		while (k > 0) {
			if (len == room)
				return 0;
			k--;
			out[len++] = static_cast<unsigned char>(g[k] | (k ? 0x80 : 0));
		}
	}
	return len;
}

} // namespace

OVTEST(oid_registry, every_oid_round_trips)
{
	for (unsigned int i = 0; i < OID__NR; i++) {
		char dotted[64];
		unsigned char octets[32];
		int n = sprint_OID(static_cast<enum OID>(i), dotted, sizeof dotted);
		t->context = dotted;
		ASSERT_TRUE(n > 0);
		EXPECT_EQ(size_t(n), strlen(dotted));
		size_t len = encode(dotted, octets, sizeof octets);
		ASSERT_TRUE(len > 0);
		EXPECT_EQ(int(look_up_OID(octets, len)), int(i));
		// One octet changed at either end is another OID, or none.
		octets[len - 1] ^= 0x01;
		EXPECT_NE(int(look_up_OID(octets, len)), int(i));
	}
}

OVTEST(oid_registry, look_up)
{
	static const struct {
		const char *what;
		unsigned char octets[12];
		size_t len;
		enum OID oid;
	} rows[] = {
		{"sha256WithRSAEncryption",
		 {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0b},
		 9,
		 OID_sha256WithRSAEncryption},
		{"commonName", {0x55, 0x04, 0x03}, 3, OID_commonName},
		{"sha256", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}, 9, OID_sha256},
		{"empty", {}, 0, OID__NR},
		{"a prefix of commonName", {0x55, 0x04}, 2, OID__NR},
		{"commonName with a further arc", {0x55, 0x04, 0x03, 0x01}, 4, OID__NR},
		{"unregistered", {0x2a, 0x03}, 2, OID__NR},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		EXPECT_EQ(int(look_up_OID(r.octets, r.len)), int(r.oid));
	}
}

OVTEST(oid_registry, printing)
{
	static const unsigned char rsa[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};
	static const unsigned char cut[] = {0x2a, 0x86};
	char buf[32];
	memset(buf, 'x', sizeof buf);
	EXPECT_EQ(sprint_oid(rsa, sizeof rsa, buf, 21), 20);
	EXPECT_STREQ(buf, "1.2.840.113549.1.1.1");
	EXPECT_EQ(sprint_oid(rsa, sizeof rsa, buf, 20), -ENOBUFS);
	EXPECT_EQ(sprint_oid(rsa, sizeof rsa, buf, 3), -ENOBUFS);
	EXPECT_EQ(sprint_oid(cut, sizeof cut, buf, sizeof buf), -EBADMSG);
	EXPECT_STREQ(buf, "1.2(bad)");
	EXPECT_EQ(sprint_oid(rsa, 0, buf, sizeof buf), -EBADMSG);
	EXPECT_STREQ(buf, "(bad)");
	EXPECT_EQ(sprint_OID(OID_commonName, buf, sizeof buf), 7);
	EXPECT_STREQ(buf, "2.5.4.3");
	EXPECT_BUG(sprint_OID(OID__NR, buf, sizeof buf));
}

// Binary printf: the stored argument layout, the size it reports, and the
// round trip through bstr_printf.
#include "ovtest.h"

#include <ovrin/ioport.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

// Stores the arguments, renders them, and compares with vsnprintf directly.
struct round_trip {
	u32 bin[64];
	char direct[128];
	char deferred[128];
	int words;
	int direct_len;
	int deferred_len;

	void run(const char *fmt, ...)
	{
		va_list ap, ap2;
		va_start(ap, fmt);
		va_copy(ap2, ap);
		memset(bin, 0xee, sizeof bin);
		words = vbin_printf(bin, ARRAY_SIZE(bin), fmt, ap);
		direct_len = vsnprintf(direct, sizeof direct, fmt, ap2);
		deferred_len = bstr_printf(deferred, sizeof deferred, fmt, bin);
		va_end(ap2);
		va_end(ap);
	}
};

constinit round_trip rt = {};

} // namespace

OVTEST(bprintf, round_trip_matches_direct_formatting)
{
	struct resource r = {0x1000, 0x1fff, "r", IORES_TYPE_MEM, 0, nullptr, nullptr, nullptr};
	u8 mac[6] = {0, 0x11, 0x22, 0x33, 0x44, 0x55};
	static const struct {
		const char *name;
		void (*call)(round_trip &rt, const void *a, const void *b);
	} cases[] = {
		{"ints", [](round_trip &rt, const void *, const void *) { rt.run("%d %u %x %i", -1, 2U, 0xabU, 4); }},
		{"narrow", [](round_trip &rt, const void *,
			      const void *) { rt.run("%hhd|%hhu|%hd|%hu|%c", -3, 250, -300, 60000, 'q'); }},
		{"mixed alignment", [](round_trip &rt, const void *,
				       const void *) { rt.run("%c%lld%hd%c%llx", 'a', -5LL, 7, 'b', 0x123456789ULL); }},
		{"long and size",
		 [](round_trip &rt, const void *, const void *) {
			 rt.run("%ld %lu %zu %zd %td", -6L, 6UL, static_cast<size_t>(7), static_cast<ssize_t>(-8),
				static_cast<ptrdiff_t>(-9));
		 }},
		{"strings", [](round_trip &rt, const void *,
			       const void *) { rt.run("[%s][%5s][%-4s][%.2s]", "abc", "x", "y", "zzz"); }},
		{"null string",
		 [](round_trip &rt, const void *, const void *) { rt.run("%s!", static_cast<const char *>(nullptr)); }},
		{"star",
		 [](round_trip &rt, const void *, const void *) { rt.run("%*d|%-*d|%.*s", 5, 1, 4, 2, 2, "abcdef"); }},
		{"raw pointer", [](round_trip &rt, const void *a, const void *) { rt.run("%px", a); }},
		{"rendered now", [](round_trip &rt, const void *a, const void *b) { rt.run("%pR %pM %d", a, b, 42); }},
		{"rendered with width",
		 [](round_trip &rt, const void *, const void *b) { rt.run("%*ph|%d", 3, b, 9); }},
		{"percent", [](round_trip &rt, const void *, const void *) { rt.run("100%% %d", 1); }},
	};
	for (auto &c : cases) {
		t->context = c.name;
		c.call(rt, &r, mac);
		EXPECT_STREQ(rt.deferred, rt.direct);
		EXPECT_EQ(rt.deferred_len, rt.direct_len);
		EXPECT_GT(rt.words, 0);
		EXPECT_LE(rt.words, 64);
		EXPECT_EQ(rt.bin[rt.words], 0xeeeeeeeeU); // nothing stored past the reported size
	}
}

OVTEST(bprintf, layout_of_stored_arguments)
{
	u32 bin[8];
	memset(bin, 0, sizeof bin);
	// char at 0; short aligned to 2; long long aligned to 4, low word first; int.
	EXPECT_EQ(bprintf(bin, 8, "%c%hd%lld%d", 'A', 0x1234, 0x1122334455667788LL, 0x0badf00d), 4);
	const u8 *b = reinterpret_cast<const u8 *>(bin);
	EXPECT_EQ(b[0], 'A');
	EXPECT_EQ(b[2], 0x34);
	EXPECT_EQ(b[3], 0x12);
	EXPECT_EQ(bin[1], 0x55667788U);
	EXPECT_EQ(bin[2], 0x11223344U);
	EXPECT_EQ(bin[3], 0x0badf00dU);

	// Strings are stored with their terminator, unaligned.
	memset(bin, 0, sizeof bin);
	EXPECT_EQ(bprintf(bin, 8, "%c%s%c", 'x', "hi", 'y'), 2);
	EXPECT_STREQ(reinterpret_cast<const char *>(bin) + 1, "hi");
	EXPECT_EQ(reinterpret_cast<const char *>(bin)[4], 'y');
}

OVTEST(bprintf, reports_the_size_needed_when_too_small)
{
	u32 small[2] = {0xeeeeeeee, 0xeeeeeeee};
	u32 guard = 0xeeeeeeee;
	int words = bprintf(small, 1, "%d %d %d %s", 1, 2, 3, "long string");
	EXPECT_EQ(words, 3 + 3);
	EXPECT_EQ(small[0], 1U);
	EXPECT_EQ(small[1], 0xeeeeeeeeU);
	EXPECT_EQ(guard, 0xeeeeeeeeU);

	// A pointer rendered at store time counts its text and terminator.
	u8 mac[6] = {1, 2, 3, 4, 5, 6};
	EXPECT_EQ(bprintf(small, 0, "%pM", mac), (17 + 1 + 3) / 4);
	EXPECT_EQ(small[0], 1U);
}

OVTEST(bprintf, clipped_rendering_keeps_reading_in_step)
{
	u32 bin[16];
	u8 mac[6] = {1, 2, 3, 4, 5, 6};
	ASSERT_TRUE(bprintf(bin, 16, "%pM%s%d", mac, "tail", 77) > 0);
	char out[8];
	// The stored text overflows the output; the total length still counts
	// the arguments after it.
	EXPECT_EQ(bstr_printf(out, sizeof out, "%pM%s%d", bin), 17 + 4 + 2);
	EXPECT_STREQ(out, "01:02:0");
	char big[32];
	EXPECT_EQ(bstr_printf(big, sizeof big, "%pM%s%d", bin), 23);
	EXPECT_STREQ(big, "01:02:03:04:05:06tail77");
}

// User accesses that fault: the exception-table fix-ups and the counts and
// error codes they report.
//
// A fixture turns the MMU on with an identity map of everything (kernel
// domain) and a "user" window in the user domain whose pages are mapped
// read-write, left out, or mapped read-only; the domain register is the
// kernel's, with user access closed, so an access that does not open the
// user domain faults as well.  The test image resumes a data abort at the
// faulting instruction's fix-up and counts it.
#include "ovtest.h"
#include "user_window.h"

#include <asm/domain.h>
#include <asm/uaccess.h>
#include <ovrin/sprintf.h>

namespace {

constexpr u8 CANARY = 0x6b;

u8 pattern(size_t i)
{
	return u8(i * 37 + 11);
}

void fill_backing()
{
	for (size_t p = 0; p < 3; p++)
		for (size_t i = 0; i < PAGE; i++)
			backing[p][i] = pattern(p * PAGE + i);
}

const char *case_name(const char *what, size_t a, size_t b)
{
	static char text[48];
	snprintf(text, sizeof text, "%s %u/%u", what, unsigned(a), unsigned(b));
	return text;
}

// Bytes available before the hole, and copy sizes reaching into it.
const size_t avails[] = {0, 1, 2, 3, 4, 5, 7, 8, 31, 32, 33, 35, 63, 64, 65, 97, 100, 131, 200};
const size_t extras[] = {1, 3, 4, 29, 64, 150};

} // namespace

OVTEST(uaccess_fault, get_put_return_efault_and_zero)
{
	user_window w;
	fill_backing();
	unsigned faults = unit_fixup_count;

	u32 x = 0x12345678;
	EXPECT_EQ(get_user(x, w.at<u32>(PG_HOLE, 0)), -EFAULT);
	EXPECT_EQ(x, 0u);
	u8 b = 0x12;
	EXPECT_EQ(get_user(b, w.at<u8>(PG_HOLE, 5)), -EFAULT);
	EXPECT_EQ(b, 0);
	u16 h = 0x1234; // second byte in the hole
	EXPECT_EQ(get_user(h, w.at<u16>(PG_RW0, PAGE - 1)), -EFAULT);
	EXPECT_EQ(h, 0);
	u64 q = ~0ull; // first word readable, second in the hole: both zeroed
	EXPECT_EQ(get_user(q, w.at<u64>(PG_RW0, PAGE - 4)), -EFAULT);
	EXPECT_EQ(q, 0u);
	EXPECT_EQ(unit_fixup_count, faults + 4);

	// Readable pages read; the read-only page refuses writes.
	EXPECT_EQ(get_user(x, w.at<u32>(PG_RO, 8)), 0);
	EXPECT_EQ(x, *reinterpret_cast<u32 *>(&backing[1][8]));
	EXPECT_EQ(get_user(h, w.at<u16>(PG_RW1, 3)), 0);
	EXPECT_EQ(h, u16(backing[2][3] | backing[2][4] << 8));
	EXPECT_EQ(put_user(0xa1b2c3d4u, w.at<u32>(PG_RO, 8)), -EFAULT);
	EXPECT_EQ(*reinterpret_cast<u32 *>(&backing[1][8]), x);
	EXPECT_EQ(put_user(u8(1), w.at<u8>(PG_HOLE, 0)), -EFAULT);
	EXPECT_EQ(put_user(u16(1), w.at<u16>(PG_RO, 1)), -EFAULT);
	EXPECT_EQ(put_user(0x1122334455667788ull, w.at<u64>(PG_HOLE, 0)), -EFAULT);
	EXPECT_EQ(put_user(0x1122334455667788ull, w.at<u64>(PG_RW1, 16)), 0);
	EXPECT_EQ(*reinterpret_cast<u64 *>(&backing[2][16]), 0x1122334455667788ull);
	EXPECT_EQ(unit_fixup_count, faults + 8);
	EXPECT_EQ(get_domain(), w.dacr());
}

OVTEST(uaccess_fault, copy_to_user_reports_exactly_what_was_not_stored)
{
	static u8 src[512];
	for (size_t i = 0; i < sizeof src; i++)
		src[i] = u8(~pattern(i));
	user_window w;
	for (size_t avail : avails)
		for (size_t extra : extras) {
			size_t n = avail + extra;
			for (size_t so = 0; so < 4; so++) {
				t->context = case_name("to_user", avail, n);
				fill_backing();
				unsigned faults = unit_fixup_count;
				unsigned long left = arm_copy_to_user(w.raw(PG_RW0, PAGE - avail), src + so, n);
				// Stores go one word or byte at a time: everything that
				// fits before the hole is stored, and reported.
				EXPECT_EQ(left, n - avail);
				EXPECT_EQ(unit_fixup_count, faults + 1);
				for (size_t i = 0; i < PAGE - avail; i++)
					if (backing[0][i] != pattern(i)) {
						EXPECT_EQ(backing[0][i], pattern(i));
						return;
					}
				for (size_t i = 0; i < avail; i++)
					EXPECT_EQ(backing[0][PAGE - avail + i], src[so + i]);
				EXPECT_EQ(get_domain(), w.dacr());
			}
		}
	t->context = "mapped";
	fill_backing();
	EXPECT_EQ(arm_copy_to_user(w.raw(PG_RW1, 3), src, 300), 0u);
	EXPECT_EQ(arm_copy_to_user(w.raw(PG_RW1, 400), src, 30), 0u);
	for (size_t i = 0; i < 300; i++)
		EXPECT_EQ(backing[2][3 + i], src[i]);
	t->context = "read-only";
	fill_backing();
	EXPECT_EQ(arm_copy_to_user(w.raw(PG_RO, 0), src, 40), 40u);
	EXPECT_EQ(arm_copy_to_user(w.raw(PG_RO, 1), src, 100), 100u);
	EXPECT_EQ(copy_to_user(w.at(PG_HOLE, 7), src, 9), 9u);
	for (size_t i = 0; i < PAGE; i++)
		if (backing[1][i] != pattern(PAGE + i)) {
			EXPECT_EQ(backing[1][i], pattern(PAGE + i));
			break;
		}
	t->context = nullptr;
}

OVTEST(uaccess_fault, copy_from_user_reports_bytes_not_stored)
{
	static u8 dst[512];
	user_window w;
	fill_backing();
	for (size_t avail : avails)
		for (size_t extra : extras) {
			size_t n = avail + extra;
			for (size_t doff = 0; doff < 4; doff++) {
				t->context = case_name("from_user", avail, n);
				for (u8 &c : dst)
					c = CANARY;
				unsigned faults = unit_fixup_count;
				unsigned long left = arm_copy_from_user(dst + doff, w.raw(PG_RW0, PAGE - avail), n);
				size_t copied = n - left;
				// Loads run ahead of the block stores: up to a block
				// and a word that were loaded but not stored count
				// as not copied.  What was stored is right; the rest
				// of the destination is left alone.
				EXPECT_EQ(unit_fixup_count, faults + 1);
				EXPECT_LE(copied, avail);
				EXPECT_LE(avail - copied, 35u);
				for (size_t i = 0; i < copied; i++)
					EXPECT_EQ(dst[doff + i], backing[0][PAGE - avail + i]);
				for (size_t i = doff + copied; i < sizeof dst; i++)
					if (dst[i] != CANARY) {
						EXPECT_EQ(dst[i], CANARY);
						return;
					}
				EXPECT_EQ(get_domain(), w.dacr());
			}
		}
	t->context = "mapped";
	EXPECT_EQ(arm_copy_from_user(dst + 1, w.raw(PG_RO, 2), 300), 0u);
	for (size_t i = 0; i < 300; i++)
		EXPECT_EQ(dst[1 + i], backing[1][2 + i]);
	t->context = "hole";
	EXPECT_EQ(arm_copy_from_user(dst, w.raw(PG_HOLE, 0), 300), 300u);
	// The wrapper zeroes what it could not copy.
	for (u8 &c : dst)
		c = CANARY;
	unsigned long left = copy_from_user(dst, w.at(PG_RW0, PAGE - 40), 100);
	EXPECT_GE(left, 60u);
	for (size_t i = 100 - left; i < 100; i++)
		EXPECT_EQ(dst[i], 0);
	EXPECT_EQ(dst[100], CANARY);
	t->context = nullptr;
}

OVTEST(uaccess_fault, clear_user_reports_the_whole_count)
{
	user_window w;
	static const struct {
		unsigned page;
		unsigned long off, n;
	} rows[] = {
		{PG_RW0, PAGE - 16, 32}, // second half in the hole
		{PG_RW0, PAGE - 15, 100}, {PG_RW0, PAGE - 1, 2}, {PG_RO, 0, 32}, {PG_RO, 3, 64}, {PG_HOLE, 0, 1},
	};
	for (const auto &r : rows) {
		t->context = case_name("clear", r.off, r.n);
		fill_backing();
		unsigned faults = unit_fixup_count;
		EXPECT_EQ(arm_clear_user(w.raw(r.page, r.off), r.n), r.n);
		EXPECT_EQ(unit_fixup_count, faults + 1);
		EXPECT_EQ(get_domain(), w.dacr());
	}
	t->context = "mapped";
	fill_backing();
	EXPECT_EQ(arm_clear_user(w.raw(PG_RW1, 5), 200), 0u);
	for (size_t i = 0; i < 210; i++)
		EXPECT_EQ(backing[2][i], i >= 5 && i < 205 ? 0 : pattern(2 * PAGE + i));
	t->context = nullptr;
}

// A word or double word at an address that is not a multiple of four
// moves whole (a word access there would trap on the alignment check),
// touching nothing beside it; one that runs into the hole faults, and a
// read gives zero.
OVTEST(uaccess_fault, misaligned_words_move_whole)
{
	user_window w;
	fill_backing();
	unsigned faults = unit_fixup_count;
	const u8 *rw1 = backing[2];
	auto le32 = [](const u8 *p) { return u32(p[0] | p[1] << 8 | p[2] << 16 | u32(p[3]) << 24); };
	for (unsigned off = 1; off < 4; off++) {
		t->context = case_name("offset", off, 0);
		u32 x = 0;
		EXPECT_EQ(get_user(x, w.at<u32>(PG_RW1, 32 + off)), 0);
		EXPECT_EQ(x, le32(rw1 + 32 + off));
		u64 q = 0;
		EXPECT_EQ(get_user(q, w.at<u64>(PG_RW1, 64 + off)), 0);
		EXPECT_EQ(q, le32(rw1 + 64 + off) | u64(le32(rw1 + 68 + off)) << 32);

		// Each offset stores into a place of its own.
		const unsigned p4 = 128 + 16 * off + off, p8 = 256 + 16 * off + off;
		EXPECT_EQ(put_user(0xa1b2c3d4u, w.at<u32>(PG_RW1, p4)), 0);
		EXPECT_EQ(le32(rw1 + p4), 0xa1b2c3d4u);
		EXPECT_EQ(rw1[p4 - 1], pattern(2 * PAGE + p4 - 1));
		EXPECT_EQ(rw1[p4 + 4], pattern(2 * PAGE + p4 + 4));
		EXPECT_EQ(put_user(0x1122334455667788ull, w.at<u64>(PG_RW1, p8)), 0);
		EXPECT_EQ(le32(rw1 + p8), 0x55667788u);
		EXPECT_EQ(le32(rw1 + p8 + 4), 0x11223344u);
		EXPECT_EQ(rw1[p8 - 1], pattern(2 * PAGE + p8 - 1));
		EXPECT_EQ(rw1[p8 + 8], pattern(2 * PAGE + p8 + 8));

		x = 1;
		EXPECT_EQ(get_user(x, w.at<u32>(PG_RW0, PAGE - 4 + off)), -EFAULT);
		EXPECT_EQ(x, 0u);
		q = 1;
		EXPECT_EQ(get_user(q, w.at<u64>(PG_RW0, PAGE - 8 + off)), -EFAULT);
		EXPECT_EQ(q, 0u);
		EXPECT_EQ(put_user(1u, w.at<u32>(PG_RW0, PAGE - 4 + off)), -EFAULT);
		EXPECT_EQ(put_user(u64(1), w.at<u64>(PG_RW0, PAGE - 8 + off)), -EFAULT);
	}
	t->context = nullptr;
	EXPECT_EQ(unit_fixup_count, faults + 12);
	EXPECT_EQ(get_domain(), w.dacr());
}

OVTEST(uaccess_fault, register_convention_holds_on_every_path)
{
	user_window w;
	fill_backing();
	const unsigned long ok = w.at(PG_RW1, 8).addr();
	const unsigned long bad = w.at(PG_HOLE, 8).addr();
	const u32 word = *reinterpret_cast<u32 *>(&backing[2][8]);
	const u32 next = *reinterpret_cast<u32 *>(&backing[2][12]);
	const u32 prev = *reinterpret_cast<u32 *>(&backing[2][4]);
	static const u32 IN = 0xdeadbeef;
	const struct {
		const char *name;
		void (*fn)(void);
		unsigned long addr;
		u32 r0, r2, r3;
	} rows[] = {
		{"get1", __get_user_1, ok, 0, word & 0xff, IN},
		{"get2", __get_user_2, ok, 0, word & 0xffff, IN},
		{"get4", __get_user_4, ok, 0, word, IN},
		{"get8", __get_user_8, ok, 0, word, next},
		{"get4 misaligned", __get_user_4, ok + 1, 0, word >> 8 | next << 24, IN},
		{"get8 misaligned", __get_user_8, ok - 3, 0, prev >> 8 | word << 24, word >> 8 | next << 24},
		{"get1 fault", __get_user_1, bad, u32(-EFAULT), 0, IN},
		{"get2 fault", __get_user_2, bad, u32(-EFAULT), 0, IN},
		{"get4 fault", __get_user_4, bad, u32(-EFAULT), 0, IN},
		{"get8 fault", __get_user_8, bad, u32(-EFAULT), 0, 0},
		{"get bad", __get_user_bad, ok, u32(-EFAULT), 0, IN},
		{"get bad8", __get_user_bad8, ok, u32(-EFAULT), 0, 0},
		{"put1", __put_user_1, ok, 0, IN, IN},
		{"put2", __put_user_2, ok, 0, IN, IN},
		{"put4", __put_user_4, ok, 0, IN, IN},
		{"put8", __put_user_8, ok, 0, IN, IN},
		{"put4 misaligned", __put_user_4, ok + 2, 0, IN, IN},
		{"put8 misaligned", __put_user_8, ok - 1, 0, IN, IN},
		{"put1 fault", __put_user_1, bad, u32(-EFAULT), IN, IN},
		{"put2 fault", __put_user_2, bad, u32(-EFAULT), IN, IN},
		{"put4 fault", __put_user_4, bad, u32(-EFAULT), IN, IN},
		{"put8 fault", __put_user_8, bad, u32(-EFAULT), IN, IN},
		{"put bad", __put_user_bad, ok, u32(-EFAULT), IN, IN},
	};
	for (const auto &r : rows) {
		t->context = r.name;
		u32 out[4] = {};
		u32 ua = uaccess_save_and_enable();
		uaccess_call_checked(r.fn, r.addr, IN, IN, out);
		uaccess_restore(ua);
		EXPECT_EQ(out[0], r.r0);
		EXPECT_EQ(out[1], r.r2);
		EXPECT_EQ(out[2], r.r3);
		EXPECT_EQ(out[3], 1u);
		*reinterpret_cast<u32 *>(&backing[2][8]) = word; // undo the puts
		*reinterpret_cast<u32 *>(&backing[2][12]) = next;
		*reinterpret_cast<u32 *>(&backing[2][4]) = prev;
	}
	t->context = nullptr;
}

// The processor's bit routines: atomic single-bit operations on word edges,
// the byte-wise searches over odd sizes, and fls/ffs.
#include "ovtest.h"

#include <ovrin/bitops.h>

namespace {

// Three words with a guard word on each side: a routine that touches the
// wrong word shows up in the guards.
struct guarded_map {
	unsigned long guard_lo = 0xa5a5a5a5;
	unsigned long w[3] = {};
	unsigned long guard_hi = 0x5a5a5a5a;
	bool guards_intact() const { return guard_lo == 0xa5a5a5a5 && guard_hi == 0x5a5a5a5a; }
};

constexpr unsigned edge_bits[] = {0, 1, 7, 8, 30, 31, 32, 33, 63, 64, 95};

unsigned long cpsr()
{
	unsigned long v;
	__asm__ volatile("mrs %0, cpsr" : "=r"(v));
	return v;
}

} // namespace

OVTEST(bitops, set_clear_change_touch_one_bit)
{
	for (unsigned nr : edge_bits) {
		t->context = "edge bit";
		guarded_map m;
		set_bit(nr, m.w);
		EXPECT_EQ(m.w[nr / 32], 1UL << (nr % 32));
		for (unsigned i = 0; i < 3; i++)
			if (i != nr / 32)
				EXPECT_EQ(m.w[i], 0UL);
		change_bit(nr, m.w);
		EXPECT_EQ(m.w[nr / 32], 0UL);
		change_bit(nr, m.w);
		m.w[nr / 32] |= ~0UL;
		clear_bit(nr, m.w);
		EXPECT_EQ(m.w[nr / 32], ~(1UL << (nr % 32)));
		EXPECT_TRUE(m.guards_intact());
	}
}

OVTEST(bitops, test_and_ops_return_old_bit)
{
	for (unsigned nr : edge_bits) {
		t->context = "edge bit";
		guarded_map m;
		EXPECT_EQ(test_and_set_bit(nr, m.w), 0);
		EXPECT_EQ(test_and_set_bit(nr, m.w), 1);
		EXPECT_EQ(m.w[nr / 32], 1UL << (nr % 32));
		EXPECT_EQ(test_and_change_bit(nr, m.w), 1);
		EXPECT_EQ(m.w[nr / 32], 0UL);
		EXPECT_EQ(test_and_change_bit(nr, m.w), 0);
		EXPECT_EQ(test_and_clear_bit(nr, m.w), 1);
		EXPECT_EQ(test_and_clear_bit(nr, m.w), 0);
		EXPECT_EQ(m.w[nr / 32], 0UL);
		EXPECT_TRUE(m.guards_intact());
	}
}

// Test-and forms that change nothing leave the whole word as it was.
OVTEST(bitops, test_and_set_on_set_bit_leaves_word)
{
	unsigned long w[1] = {0x80000001UL};
	EXPECT_EQ(test_and_set_bit(31, w), 1);
	EXPECT_EQ(w[0], 0x80000001UL);
	EXPECT_EQ(test_and_clear_bit(4, w), 0);
	EXPECT_EQ(w[0], 0x80000001UL);
}

// The IRQ mask is restored to what the caller had, both ways.
OVTEST(bitops, status_register_restored)
{
	unsigned long w[1] = {0};
	unsigned long before = cpsr();
	set_bit(3, w);
	test_and_clear_bit(3, w);
	EXPECT_EQ(cpsr() & 0xff, before & 0xff);
	// Run once with IRQs enabled: they must be enabled again afterwards.
	__asm__ volatile("msr cpsr_c, %0" ::"r"((before & ~0x80UL) & 0xff));
	change_bit(5, w);
	unsigned long after = cpsr();
	__asm__ volatile("msr cpsr_c, %0" ::"r"(before & 0xff));
	EXPECT_EQ(after & 0x80, 0UL);
	EXPECT_EQ(w[0], 1UL << 5);
}

OVTEST(bitops, non_atomic_forms)
{
	unsigned long w[2] = {0, 0};
	__set_bit(33, w);
	EXPECT_EQ(w[1], 2UL);
	EXPECT_EQ(test_bit(33, w), 1);
	EXPECT_EQ(test_bit(32, w), 0);
	EXPECT_EQ(__test_and_set_bit(33, w), 1);
	EXPECT_EQ(__test_and_change_bit(0, w), 0);
	EXPECT_EQ(__test_and_clear_bit(0, w), 1);
	__change_bit(31, w);
	__clear_bit(33, w);
	EXPECT_EQ(w[0], 0x80000000UL);
	EXPECT_EQ(w[1], 0UL);
}

namespace {

struct find_case {
	const char *name;
	u8 bytes[12];
	unsigned long size;
	unsigned long offset;
	unsigned long first_bit, next_bit, first_zero, next_zero;
};

// Bytes are laid out little-endian; results are for (size) and (size, offset).
constexpr find_case find_cases[] = {
	{"empty map", {}, 0, 0, 0, 0, 0, 0},
	{"all clear, 10 bits", {}, 10, 3, 10, 10, 0, 3},
	{"full 10 bits", {0xff, 0x03}, 10, 0, 0, 0, 10, 10},
	{"full byte then hit past size", {0xff, 0xff}, 10, 4, 0, 4, 10, 10},
	{"offset mid-byte skips lower bits", {0x05}, 8, 1, 0, 2, 1, 1},
	{"offset mid-byte, next byte", {0x01, 0x80}, 16, 1, 0, 15, 1, 1},
	{"only top bit of 37", {0, 0, 0, 0, 0x10}, 37, 5, 36, 36, 0, 5},
	{"hit just past size", {0, 0, 0, 0, 0x20}, 37, 0, 37, 37, 0, 0},
	{"word edge 31/32", {0xff, 0xff, 0xff, 0x7f, 0x01}, 40, 31, 0, 32, 31, 31},
	{"offset at size", {0xff}, 8, 8, 0, 8, 8, 8},
	{"offset beyond size", {0x00}, 8, 12, 8, 8, 0, 8},
	{"last of 95 bits", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40}, 95, 90, 94, 94, 0, 90},
	{"zero in last partial byte",
	 {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x3f},
	 95,
	 93,
	 0,
	 93,
	 94,
	 94},
};

} // namespace

OVTEST(findbit, table)
{
	for (const find_case &c : find_cases) {
		t->context = c.name;
		unsigned long map[3];
		__builtin_memcpy(map, c.bytes, sizeof map);
		EXPECT_EQ(find_first_bit(map, c.size), c.first_bit);
		EXPECT_EQ(find_next_bit(map, c.size, c.offset), c.next_bit);
		EXPECT_EQ(find_first_zero_bit(map, c.size), c.first_zero);
		EXPECT_EQ(find_next_zero_bit(map, c.size, c.offset), c.next_zero);
	}
}

// Every offset of a sparse map against a plain reference walk.
OVTEST(findbit, every_offset_matches_reference)
{
	const unsigned long map[3] = {0x80000101UL, 0x00010000UL, 0x40000000UL};
	const unsigned long size = 90;
	for (unsigned long off = 0; off <= size + 1; off++) {
		unsigned long want = size, want_zero = size;
		for (unsigned long i = off; i < size; i++)
			if (test_bit(i, map)) {
				want = i;
				break;
			}
		for (unsigned long i = off; i < size; i++)
			if (!test_bit(i, map)) {
				want_zero = i;
				break;
			}
		EXPECT_EQ(find_next_bit(map, size, off), want);
		EXPECT_EQ(find_next_zero_bit(map, size, off), want_zero);
	}
}

OVTEST(findbit, for_each_set_bit_visits_in_order)
{
	const unsigned long map[2] = {0x80000011UL, 0x5UL};
	unsigned long seen[8], n = 0, bit;
	for_each_set_bit(bit, map, 34)
		if (n < 8)
			seen[n++] = bit;
	ASSERT_EQ(n, 4UL);
	EXPECT_EQ(seen[0], 0UL);
	EXPECT_EQ(seen[1], 4UL);
	EXPECT_EQ(seen[2], 31UL);
	EXPECT_EQ(seen[3], 32UL); // bit 34 is past the size
}

OVTEST(bitops, fls_ffs)
{
	struct {
		unsigned int x;
		int fls, ffs;
	} const rows[] = {
		{0, 0, 0}, {1, 1, 1}, {0x80000000u, 32, 32}, {0x00010100u, 17, 9}, {~0u, 32, 1},
	};
	for (const auto &r : rows) {
		volatile unsigned int x = r.x; // the run-time (clz) path
		EXPECT_EQ(fls(x), r.fls);
		EXPECT_EQ(ffs(x), r.ffs);
	}
	EXPECT_EQ(fls(0x40u), 7); // the constant path
	EXPECT_EQ(__ffs(0x40UL), 6UL);
	EXPECT_EQ(__fls(0x41UL), 6UL);
	EXPECT_EQ(ffz(0xffUL), 8UL);
	EXPECT_EQ(fls64(0x100000000ULL), 33);
	EXPECT_EQ(fls64(0), 0);
	EXPECT_EQ(__ffs64(0x8000000000ULL), 39UL);
	EXPECT_EQ(get_count_order(1), 0);
	EXPECT_EQ(get_count_order(5), 3);
	EXPECT_EQ(get_count_order(8), 3);
	EXPECT_EQ(get_count_order(0), -1);
	EXPECT_EQ(GENMASK(31, 0), ~0UL);
	EXPECT_EQ(GENMASK(7, 4), 0xf0UL);
	EXPECT_EQ(GENMASK_ULL(39, 32), 0xff00000000ULL);
	EXPECT_EQ(ror32(0x1u, 1), 0x80000000u);
	EXPECT_EQ(rol32(0x80000001u, 4), 0x18u);
	EXPECT_EQ(rol32(0x12345678u, 0), 0x12345678u);
	EXPECT_EQ(sign_extend32(0x80, 7), -128);
	EXPECT_EQ(sign_extend32(0x7f, 7), 127);
}

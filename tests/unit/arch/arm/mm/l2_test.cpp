// The Feroceon L2: its set-up when the boot loader left it on or off, the
// steps its range operations are cut into, and, with the L2 holding data
// in the simulator's model, a clean that reaches memory over a range
// crossing pages and an invalidate that writes back the lines it shares
// with data outside the range.  QEMU's ARM926 has no Feroceon L2 and no
// extra-features register: these cases run on the simulator.
#include "../../../mm/mm_env.h"
#include "cached_world.h"

#include <asm/cacheflush.h>
#include <asm/cp15.h>
#include <ovrin/string.h>

using cachetest::cached_world;
using cachetest::dirty;
using cachetest::l2_modelled;
using cachetest::l2_state;
using cachetest::modelled;

OVTEST(l2, steps_stay_within_pages_and_1024_bytes)
{
	const struct {
		unsigned long start, len;
	} cases[] = {{0x100000 - 16, 5000}, {0x200000, 4096}, {0x300020, 32}, {0x400fe0, 64}};
	for (const auto &c : cases) {
		unsigned long start = c.start & ~31ul, end = (c.start + c.len + 31) & ~31ul, covered = 0;
		int steps = 0;
		bool ok = true;
		while (start != end) {
			unsigned long step_end = feroceon_l2_range_end(start, end);
			ok &= step_end > start && step_end - start <= 1024;
			ok &= (start >> PAGE_SHIFT) == ((step_end - 1) >> PAGE_SHIFT);
			covered += step_end - start;
			start = step_end;
			steps++;
		}
		EXPECT_TRUE(ok);
		EXPECT_EQ(covered, end - (c.start & ~31ul));
		if (c.start == 0x100000 - 16)
			EXPECT_EQ(steps, 6); // 32 bytes, then 4 x 1024 within the page, then 896
	}
}

namespace {

constexpr unsigned long L2_ENABLE = FEROCEON_L2_ENABLE, L2_PREFETCH_DISABLE = FEROCEON_L2_PREFETCH_DISABLE;

} // namespace

OVTEST(l2, left_on_by_the_boot_loader_is_left_alone)
{
	if (ovtest_platform_on_qemu())
		return;
	l2_state saved;
	set_extra_features(get_extra_features() | L2_ENABLE | L2_PREFETCH_DISABLE);
	unsigned long cr = get_cr();
	outer_cache = {};
	ovtest_capture_start();
	feroceon_l2_init(0);
	ovtest_capture_stop();
	EXPECT_LOGGED("[Firmware Bug]: Feroceon L2: bootloader left the L2 cache on!\n");
	EXPECT_LOGGED("Feroceon L2: Cache support initialised.\n");
	EXPECT_FALSE(ovtest_captured_contains("Enabling L2"));
	EXPECT_FALSE(ovtest_captured_contains("Disabling L2 prefetch"));
	EXPECT_EQ(get_cr(), cr);
	EXPECT_EQ(get_extra_features() & (L2_ENABLE | L2_PREFETCH_DISABLE), L2_ENABLE | L2_PREFETCH_DISABLE);
	EXPECT_TRUE(outer_cache.inv_range == feroceon_l2_inv_range);
	EXPECT_TRUE(outer_cache.clean_range == feroceon_l2_clean_range);
	EXPECT_TRUE(outer_cache.flush_range == feroceon_l2_flush_range);
	EXPECT_TRUE(outer_cache.flush_all == nullptr && outer_cache.disable == nullptr);
}

OVTEST(l2, off_is_switched_on_with_prefetch_off)
{
	if (ovtest_platform_on_qemu())
		return;
	l2_state saved;
	set_extra_features(get_extra_features() & ~(L2_ENABLE | L2_PREFETCH_DISABLE));
	unsigned long cr = get_cr();
	ovtest_capture_start();
	feroceon_l2_init(0);
	ovtest_capture_stop();
	EXPECT_LOGGED("Feroceon L2: Disabling L2 prefetch.\nFeroceon L2: Enabling L2\n");
	EXPECT_LOGGED("Feroceon L2: Cache support initialised.\n");
	EXPECT_FALSE(ovtest_captured_contains("Firmware Bug"));
	EXPECT_EQ(get_cr(), cr); // the level-1 caches as they were
	EXPECT_EQ(get_extra_features() & (L2_ENABLE | L2_PREFETCH_DISABLE), L2_ENABLE | L2_PREFETCH_DISABLE);
}

OVTEST(l2, clean_across_pages_reaches_memory)
{
	if (ovtest_platform_on_qemu())
		return;
	l2_state saved;
	cached_world w;
	u8 *base = reinterpret_cast<u8 *>(w.word(0, 0));
	// 5000 bytes from 16 before a page boundary, and 64 around them.
	u8 *start = base + 2 * PAGE_SIZE - 16, *end = start + 5000;
	u8 *first_line = start - 16,
	   *past_last = reinterpret_cast<u8 *>((reinterpret_cast<unsigned long>(end) + 31) & ~31ul);
	memset(base, 0x11, 4 * PAGE_SIZE);
	l2_state::write_back_on();
	w.on();
	for (u8 *p = start - 64; p < end + 64; p += 4)
		dirty(reinterpret_cast<volatile u32 *>(p), 0x22222222);
	feroceon_flush_kern_cache_all(); // into the L2, which keeps it
	u8 before = w.memory_byte(start);
	feroceon_l2_clean_range(w.phys(start), w.phys(end));
	bool inside = true, outside = true;
	for (u8 *p = start - 64; p < end + 64; p++) {
		if (p >= first_line && p < past_last)
			inside &= w.memory_byte(p) == 0x22;
		else
			outside &= w.memory_byte(p) == 0x11;
	}
	w.off();
	feroceon_l2_flush_range(w.phys(base), w.phys(base) + SECTION_SIZE);
	EXPECT_TRUE(inside);
	if (l2_modelled()) {
		EXPECT_EQ(before, 0x11);
		EXPECT_TRUE(outside);
	}
}

OVTEST(l2, invalidate_writes_shared_end_lines_back)
{
	if (ovtest_platform_on_qemu())
		return;
	l2_state saved;
	cached_world w;
	u8 *x = reinterpret_cast<u8 *>(w.word(3, 0)); // three lines from here
	memset(x, 0x11, 96);
	l2_state::write_back_on();
	w.on();
	for (unsigned i = 0; i < 96; i += 4)
		dirty(reinterpret_cast<volatile u32 *>(x + i), 0x22222222);
	feroceon_flush_kern_cache_all();
	// The range leaves 8 bytes of its first and last lines to other data.
	feroceon_l2_inv_range(w.phys(x) + 8, w.phys(x) + 88);
	bool ends_kept = true, middle_dropped = true;
	for (unsigned i = 0; i < 96; i++) {
		if (i < 32 || i >= 64)
			ends_kept &= w.memory_byte(x + i) == 0x22;
		else
			middle_dropped &= w.memory_byte(x + i) == 0x11;
	}
	w.off();
	feroceon_l2_flush_range(w.phys(x), w.phys(x) + 96);
	EXPECT_TRUE(ends_kept);
	if (l2_modelled())
		EXPECT_TRUE(middle_dropped);
}

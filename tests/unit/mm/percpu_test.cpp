// The per-CPU allocator: the first chunk from boot memory and its checks,
// sizes and alignments, free-byte accounting, chunk creation, slots, atomic
// failures and the balance work that frees surplus empty chunks.
#include "ovtest.h"
#include "../kernel/deferred.h"
#include "slab_hooks.h"

#include "../../../mm/percpu_internal.h"

#include <ovrin/bitmap.h>
#include <ovrin/gfp.h>
#include <ovrin/init.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/prandom.h>
#include <ovrin/printk.h>
#include <ovrin/sprintf.h>

namespace {

struct pcpu_chunk *chunk_of(void *p)
{
	unsigned long a = reinterpret_cast<unsigned long>(p);
	unsigned long base = reinterpret_cast<unsigned long>(pcpu_first_chunk->base_addr);
	if (a >= base && a < base + pcpu_first_chunk->nr_pages * PAGE_SIZE)
		return pcpu_first_chunk;
	return reinterpret_cast<struct pcpu_chunk *>(virt_to_page(p)->index);
}

int chunks_in_slot(int slot)
{
	int n = 0;
	struct pcpu_chunk *c;
	list_for_each_entry(c, &pcpu_chunk_lists[slot], list)
		n++;
	return n;
}

} // namespace

OVTEST(percpu, first_chunk_comes_from_boot_memory)
{
	struct pcpu_chunk *fc = pcpu_first_chunk;
	ASSERT_TRUE(fc);
	EXPECT_TRUE(fc->immutable);
	EXPECT_EQ(fc->nr_pages, 8);
	EXPECT_EQ(fc->nr_populated, 8);
	EXPECT_EQ(reinterpret_cast<unsigned long>(fc->base_addr) & ~PAGE_MASK, 0UL);
	EXPECT_EQ(pcpu_base_addr, fc->base_addr);
	EXPECT_EQ(pcpu_nr_slots, 15);
	EXPECT_EQ(pcpu_unit_size, 32768);
	EXPECT_GE(pcpu_nr_pages(), 8UL);
	EXPECT_FALSE(is_kernel_percpu_address(reinterpret_cast<unsigned long>(fc->base_addr)));
	// The object allocator's per-CPU slabs already live here.
	EXPECT_LT(fc->free_bytes, 32768);
}

OVTEST(percpu, sizes_round_to_granules_and_areas_are_zeroed)
{
	auto *p = static_cast<u8 *>(__alloc_percpu(5, 1));
	ASSERT_TRUE(p);
	EXPECT_EQ(reinterpret_cast<unsigned long>(p) % 4, 0UL);
	struct pcpu_chunk *c = chunk_of(p);
	int before = c->free_bytes;
	for (int i = 0; i < 5; i++)
		p[i] = 0xa5;
	free_percpu(p);
	EXPECT_EQ(c->free_bytes, before + 8);
	auto *q = static_cast<u8 *>(__alloc_percpu(5, 2));
	EXPECT_EQ(q, p); // same place, lowest first
	bool zero = true;
	for (int i = 0; i < 5; i++)
		zero &= q[i] == 0;
	EXPECT_TRUE(zero);
	EXPECT_EQ(per_cpu_ptr_to_phys(q), __pa(q));
	free_percpu(q);
	free_percpu(nullptr);
}

OVTEST(percpu, alignment_up_to_a_page)
{
	void *a = __alloc_percpu(4, 4);
	void *p = __alloc_percpu(16, 4096);
	ASSERT_TRUE(a && p);
	EXPECT_EQ(reinterpret_cast<unsigned long>(p) & 4095, 0UL);
	free_percpu(p);
	free_percpu(a);
}

OVTEST(percpu, illegal_requests_warn_and_fail)
{
	struct {
		size_t size, align;
		const char *msg;
	} const cases[] = {
		{0, 4, "illegal size (0) or align (4) for percpu allocation"},
		{32769, 4, "illegal size (32772) or align (4)"},
		{8, 8192, "illegal size (8) or align (8192)"},
		{8, 12, "illegal size (8) or align (12)"},
	};
	for (const auto &c : cases) {
		t->context = c.msg;
		ovtest_capture_start();
		EXPECT_EQ(__alloc_percpu(c.size, c.align), (void *)nullptr);
		ovtest_capture_stop();
		EXPECT_LOGGED(c.msg);
	}
	t->context = nullptr;
	ovtest_capture_start();
	EXPECT_EQ(__alloc_percpu_gfp(0, 4, GFP_KERNEL | __GFP_NOWARN), (void *)nullptr);
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("illegal"));
}

OVTEST(percpu, whole_unit_needs_a_free_chunk_and_balance_frees_surplus)
{
	const bool async = pcpu_async_enabled;
	percpu_enable_async();
	// A whole unit: only an entirely free chunk holds it, so one is made.
	void *a = __alloc_percpu(32768, 4);
	void *b = __alloc_percpu(32768, 4);
	ASSERT_TRUE(a && b);
	struct pcpu_chunk *ca = chunk_of(a), *cb = chunk_of(b);
	EXPECT_NE(ca, pcpu_first_chunk);
	EXPECT_NE(ca, cb);
	EXPECT_EQ(ca->free_bytes, 0);
	EXPECT_EQ(pcpu_chunk_slot(ca), 0);

	// An atomic request that does not fit fails quietly and asks the
	// worker to populate ahead.
	ovtest_capture_start();
	EXPECT_EQ(__alloc_percpu_gfp(32768, 4, GFP_ATOMIC), (void *)nullptr);
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("percpu: allocation failed"));
	rcu_test::run_workers();
	EXPECT_FALSE(pcpu_atomic_alloc_failed); // the worker ran and cleared it
	int free_chunks = chunks_in_slot(pcpu_nr_slots - 1);
	EXPECT_GE(free_chunks, 1);

	// Two entirely free chunks: the worker frees all but the first.
	free_percpu(a);
	free_percpu(b);
	rcu_test::run_workers();
	EXPECT_EQ(chunks_in_slot(pcpu_nr_slots - 1), 1);
	EXPECT_GE(pcpu_nr_empty_pop_pages, PCPU_EMPTY_POP_PAGES_HIGH);
	pcpu_async_enabled = async;
}

// The balance work runs on the booted system too: a "subsys" initcall
// lets the allocator queue it.
OVTEST(percpu, a_subsys_initcall_enables_the_balance_work)
{
	const initcall_t *found = nullptr;
	for (const initcall_t *p = __initcall_start; p < __initcall_end; p++)
		if (*p == percpu_enable_async)
			found = p;
	ASSERT_TRUE(found);
	EXPECT_GE(found, __initcall4_start);
	EXPECT_LT(found, __initcall5_start);
}

namespace {

// An entirely free run-time chunk, made through a whole-unit allocation.
struct pcpu_chunk *free_chunk()
{
	void *p = __alloc_percpu(32768, 4);
	if (!p)
		return nullptr;
	struct pcpu_chunk *c = chunk_of(p);
	free_percpu(p);
	return c;
}

int take(struct pcpu_chunk *c, int bits)
{
	int off = pcpu_find_block_fit(c, bits, 1);
	return off < 0 ? off : pcpu_alloc_area(c, bits, off);
}

} // namespace

OVTEST(percpu, slots_follow_the_largest_free_run)
{
	struct pcpu_chunk *c = free_chunk();
	ASSERT_TRUE(c);
	EXPECT_EQ(pcpu_chunk_slot(c), pcpu_nr_slots - 1);
	struct {
		int bits, offset, slot;
	} const steps[] = {
		{1, 0, 12},    // 32764 bytes left in one run: fls(32764) - 3
		{8190, 4, 1},  // one granule left: fls(4) - 3 is 0, at least 1
		{1, 32764, 0}, // full
	};
	for (const auto &st : steps) {
		EXPECT_EQ(take(c, st.bits), st.offset);
		EXPECT_EQ(pcpu_chunk_slot(c), st.slot);
	}
	EXPECT_EQ(pcpu_find_block_fit(c, 1, 1), -1);
	EXPECT_EQ(pcpu_free_area(c, 4), 8190 * 4);
	EXPECT_EQ(pcpu_free_area(c, 0), 4);
	EXPECT_EQ(pcpu_free_area(c, 32764), 4);
	EXPECT_EQ(pcpu_chunk_slot(c), pcpu_nr_slots - 1);
	EXPECT_EQ(c->free_bytes, 32768);
}

OVTEST(percpu, hints_across_block_boundaries)
{
	struct pcpu_chunk *c = free_chunk();
	ASSERT_TRUE(c);
	EXPECT_EQ(c->nr_empty_pop_pages, 8);
	// 5000 bytes: 1250 granules over the first two blocks.
	EXPECT_EQ(take(c, 1250), 0);
	EXPECT_EQ(c->nr_empty_pop_pages, 6);
	EXPECT_EQ(c->chunk_md.contig_hint, 8192 - 1250);
	EXPECT_EQ(c->chunk_md.contig_hint_start, 1250);
	EXPECT_EQ(c->md_blocks[1].left_free, 0);
	EXPECT_EQ(c->md_blocks[1].first_free, 1250 - 1024);
	EXPECT_EQ(pcpu_free_area(c, 0), 5000);
	EXPECT_EQ(c->nr_empty_pop_pages, 8);
	EXPECT_EQ(c->chunk_md.contig_hint, 8192);

	// Freeing an area in the second block: the chunk's largest run is that
	// run, at its chunk offset.
	EXPECT_EQ(take(c, 1024), 0);
	EXPECT_EQ(take(c, 1024), 4096);
	EXPECT_EQ(take(c, 8192 - 2048), 8192);
	EXPECT_EQ(c->chunk_md.contig_hint, 0);
	pcpu_free_area(c, 4096);
	EXPECT_EQ(c->chunk_md.contig_hint, 1024);
	EXPECT_EQ(c->chunk_md.contig_hint_start, 1024);
	EXPECT_EQ(c->md_blocks[1].contig_hint, 1024);
	EXPECT_EQ(c->nr_empty_pop_pages, 1);
	pcpu_free_area(c, 0);
	pcpu_free_area(c, 8192);
	EXPECT_EQ(c->free_bytes, 32768);
	EXPECT_EQ(c->nr_empty_pop_pages, 8);
}

// Runs fed in order, as a rescan feeds them: the largest is the contig
// hint (the better-aligned start among equals), and the largest run before
// it the scan hint.
OVTEST(percpu, block_hints_record_the_runs_they_are_fed)
{
	static const struct {
		const char *what;
		int runs[4][2];
		int contig, contig_start, scan, scan_start, first_free, left, right;
	} rows[] = {
		{"larger after smaller", {{0, 8}, {16, 48}, {100, 101}}, 32, 16, 8, 0, 0, 8, 0},
		{"equal, better aligned", {{4, 12}, {16, 24}}, 8, 16, 0, 0, 4, 0, 0},
		{"largest before the contig", {{0, 5}, {10, 17}, {20, 26}, {40, 50}}, 10, 40, 7, 10, 0, 5, 0},
		{"one run to the end", {{1000, 1024}}, 24, 1000, 0, 0, 1000, 0, 24},
		{"whole block", {{0, 1024}}, 1024, 0, 0, 0, 0, 1024, 1024},
	};
	for (const auto &row : rows) {
		t->context = row.what;
		struct pcpu_block_md md = {};
		md.nr_bits = md.first_free = PCPU_BITMAP_BLOCK_BITS;
		for (const auto &r : row.runs)
			if (r[1] > r[0])
				pcpu_block_update(&md, r[0], r[1]);
		EXPECT_EQ(md.contig_hint, row.contig);
		EXPECT_EQ(md.contig_hint_start, row.contig_start);
		EXPECT_EQ(md.scan_hint, row.scan);
		if (row.scan)
			EXPECT_EQ(md.scan_hint_start, row.scan_start);
		EXPECT_EQ(md.first_free, row.first_free);
		EXPECT_EQ(md.left_free, row.left);
		EXPECT_EQ(md.right_free, row.right);
	}
}

namespace {

// The first aligned run of bits free in the chunk's bitmap, or -1.
int first_fit(const struct pcpu_chunk *c, int bits, int align)
{
	int nbits = c->nr_pages * PCPU_BITMAP_BLOCK_BITS;
	for (int start = 0; start + bits <= nbits; start += align) {
		int i = 0;
		while (i < bits && !test_bit(start + i, c->alloc_map))
			i++;
		if (i == bits)
			return start;
	}
	return -1;
}

} // namespace

// A search that starts past the scan hint finds what a search from the
// first free bit finds, through any pattern of areas taken and freed; the
// chunk's hints stay true to its bitmap.
OVTEST(percpu, searches_past_the_scan_hint_find_the_first_fit)
{
	struct pcpu_chunk *c = free_chunk();
	ASSERT_TRUE(c);
	struct rnd_state rs;
	prandom_seed_state(&rs, 7919);
	static int offsets[256];
	int n = 0;
	for (int step = 0; step < 600; step++) {
		if (n < 256 && (n == 0 || prandom_u32_state(&rs) % 3)) {
			int bits = 1 + int(prandom_u32_state(&rs) % 96);
			int off = take(c, bits);
			if (off >= 0)
				offsets[n++] = off;
		} else {
			int i = int(prandom_u32_state(&rs) % unsigned(n));
			pcpu_free_area(c, offsets[i]);
			offsets[i] = offsets[--n];
		}
		const struct pcpu_block_md *md = &c->chunk_md;
		// The contig hint is the largest run; every run up to the end of
		// the scan hint is at most the scan hint.
		int nbits = c->nr_pages * PCPU_BITMAP_BLOCK_BITS, largest = 0, before = 0;
		for (int bit = 0; bit < nbits;) {
			int rs0 = int(find_next_zero_bit(c->alloc_map, nbits, bit));
			if (rs0 >= nbits)
				break;
			int re = int(find_next_bit(c->alloc_map, nbits, rs0));
			largest = ovrin::max(largest, re - rs0);
			if (md->scan_hint && re <= md->scan_hint_start + md->scan_hint)
				before = ovrin::max(before, re - rs0);
			bit = re;
		}
		EXPECT_EQ(md->contig_hint, largest);
		if (md->scan_hint) {
			EXPECT_LE(before, md->scan_hint);
			EXPECT_LE(md->scan_hint, md->contig_hint);
		}
		static const int aligns[] = {1, 2, 8};
		int bits = 1 + int(prandom_u32_state(&rs) % 160);
		int align = aligns[prandom_u32_state(&rs) % 3];
		EXPECT_EQ(pcpu_find_block_fit(c, bits, size_t(align)), first_fit(c, bits, align));
		if (t->failures)
			break;
	}
	while (n)
		pcpu_free_area(c, offsets[--n]);
	EXPECT_EQ(c->free_bytes, 32768);
}

namespace {

// A one-group, one-unit description outside boot memory.
alignas(8) char info_buf[sizeof(struct pcpu_alloc_info) + sizeof(struct pcpu_group_info)];
unsigned int info_cpu_map[1];

struct pcpu_alloc_info *make_info(int nr_groups, size_t dyn, size_t unit, unsigned int cpu)
{
	auto *ai = reinterpret_cast<struct pcpu_alloc_info *>(info_buf);
	*ai = {};
	ai->nr_groups = nr_groups;
	ai->dyn_size = dyn;
	ai->unit_size = unit;
	ai->atom_size = ai->alloc_size = 32768;
	ai->groups[0].nr_units = 1;
	ai->groups[0].base_offset = 0;
	ai->groups[0].cpu_map = info_cpu_map;
	info_cpu_map[0] = cpu;
	return ai;
}

alignas(4096) char first_area[32768];

} // namespace

OVTEST(percpu, first_chunk_checks_stop_with_their_text)
{
	struct {
		int nr_groups;
		size_t dyn, unit;
		void *base;
		const char *text;
	} const cases[] = {
		{0, 32768, 32768, first_area, "ai->nr_groups <= 0"},
		{1, 32768, 32768, nullptr, "!base_addr"},
		{1, 32768, 32768, first_area + 4, "offset_in_page(base_addr)"},
		{1, 32768, 16384, first_area, "ai->unit_size < size_sum"},
		{1, 8192, 16384, first_area, "ai->unit_size < PCPU_MIN_UNIT_SIZE"},
		{1, 8192, 32768, first_area, "ai->dyn_size < PERCPU_DYNAMIC_EARLY_SIZE"},
	};
	for (const auto &c : cases) {
		t->context = c.text;
		struct pcpu_alloc_info *ai = make_info(c.nr_groups, c.dyn, c.unit, 0);
		ovtest_capture_start();
		EXPECT_BUG(pcpu_setup_first_chunk(ai, c.base));
		ovtest_capture_stop();
		char line[96];
		snprintf(line, sizeof(line), "percpu: failed to initialize, %s\n", c.text);
		EXPECT_LOGGED(line);
		EXPECT_LOGGED("percpu: cpu_possible_mask=1");
	}
	t->context = nullptr;
}

OVTEST(percpu, alloc_info_dump)
{
	struct pcpu_alloc_info *ai = make_info(1, 32768, 32768, 0);
	ovtest_capture_start();
	pcpu_dump_alloc_info(KERN_INFO, ai);
	ovtest_capture_stop();
	EXPECT_LOGGED("pcpu-alloc: s0 r0 d32768 u32768 alloc=1*32768");
	EXPECT_LOGGED("pcpu-alloc: [0] 0 ");
	ai = make_info(1, 32768, 32768, 1); // a unit without CPU
	ovtest_capture_start();
	pcpu_dump_alloc_info(KERN_INFO, ai);
	ovtest_capture_stop();
	EXPECT_LOGGED("[0] - ");
}

OVTEST(percpu, failure_warnings_stop_after_the_tenth)
{
	// Every whole-unit request needs an entirely free chunk.  Those that
	// exist are taken (earlier cases may have left any number of them, and
	// work they queued may free more whenever the workers run); a new one
	// fails with its record, which the object allocator refuses.  Memory
	// itself is not exhausted: what reclaim and compaction find depends on
	// what ran before.
	static void *spares[256];
	unsigned nspares = 0;
	auto try_unit = [](gfp_t gfp) {
		stub_slab_fail_next(1);
		void *p = __alloc_percpu_gfp(32768, 4, gfp);
		stub_slab_fail_next(0);
		return p;
	};
	auto occupy = [&] {
		while (nspares < 256 && (spares[nspares] = try_unit(GFP_KERNEL | __GFP_NOWARN)))
			nspares++;
		return nspares < 256;
	};

	char reason[] = "percpu: allocation failed, size=32768 align=4 atomic=0, failed to allocate new chunk";
	for (int i = 1; i <= 11; i++) {
		t->context = i == 10 ? "tenth" : i == 11 ? "eleventh" : "earlier";
		// The balance work a failure queued runs outside the capture.
		rcu_test::run_workers();
		ASSERT_TRUE(occupy());
		ovtest_capture_start();
		EXPECT_EQ(try_unit(GFP_KERNEL | __GFP_NORETRY), (void *)nullptr);
		ovtest_capture_stop();
		if (i <= 10)
			EXPECT_LOGGED(reason);
		else
			EXPECT_FALSE(ovtest_captured_contains("percpu:"));
		if (i == 10)
			EXPECT_LOGGED("percpu: limit reached, disable warning");
		else
			EXPECT_FALSE(ovtest_captured_contains("limit reached"));
	}
	t->context = nullptr;
	for (unsigned i = 0; i < nspares; i++)
		free_percpu(spares[i]);
}

// The kernel virtual address allocator: lowest-first placement with
// alignment and lower bounds, the fit types, merging on purge, the lazy
// purge threshold, failure with the purge notifiers, and vm_map_ram blocks.
#include "vmalloc_fixture.h"
#include "../../../mm/vmalloc_internal.h"

#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <ovrin/notifier.h>

using namespace vmtest;

namespace {

constexpr unsigned long P = PAGE_SIZE;

struct vmap_area *take(unsigned long pages, unsigned long align, unsigned long vstart, unsigned long vend,
		       gfp_t gfp = GFP_KERNEL)
{
	return alloc_vmap_area(pages * P, align, vstart, vend, NUMA_NO_NODE, gfp);
}

bool free_range_is(unsigned long addr, unsigned long start, unsigned long end)
{
	unsigned long s, e;
	return vmap_free_range_at(addr, &s, &e) && s == start && e == end;
}

} // namespace

OVTEST(vmap_area, lowest_fit_honours_vstart_and_alignment)
{
	constexpr unsigned long W = 0x90000000;
	settle();
	struct vmap_area *a = take(1, P, W, W + 16 * P);
	struct vmap_area *b = take(1, P, W, W + 16 * P);
	ASSERT_TRUE(!IS_ERR(a) && !IS_ERR(b));
	EXPECT_EQ(a->va_start, W);
	EXPECT_EQ(b->va_start, W + P);
	EXPECT_EQ(a->va_end, W + P);

	// vstart inside a free range: the start is vstart aligned up, and the
	// part below it stays free as a record of its own.
	struct vmap_area *c = take(1, 4 * P, W + 5 * P, W + 16 * P);
	ASSERT_TRUE(!IS_ERR(c));
	EXPECT_EQ(c->va_start, W + 8 * P);
	unsigned long s, e;
	ASSERT_TRUE(vmap_free_range_at(W + 2 * P, &s, &e));
	EXPECT_EQ(s, W + 2 * P);
	EXPECT_EQ(e, W + 8 * P);
	EXPECT_GE(vmap_free_tree_check(), 1);

	EXPECT_EQ(__find_vmap_area(W + 8 * P + 100), c);
	EXPECT_EQ(__find_vmap_area(W + 4 * P), (struct vmap_area *)nullptr);

	free_vmap_area(a);
	free_vmap_area(b);
	free_vmap_area(c);
	EXPECT_FALSE(vmap_free_range_at(W, &s, &e) && s == W); // merged into the space around
	EXPECT_GE(vmap_free_tree_check(), 1);
}

OVTEST(vmap_area, purge_merges_neighbours_and_fits_consume_or_split)
{
	constexpr unsigned long W = 0x91000000;
	settle();
	struct vmap_area *r[5];
	for (auto &x : r)
		x = take(1, P, W, W + 5 * P);
	for (int i = 0; i < 5; i++)
		ASSERT_EQ(r[i]->va_start, W + i * P);

	free_vmap_area_noflush(r[1]);
	free_vmap_area_noflush(r[3]);
	EXPECT_FALSE(free_range_is(W + P, W + P, W + 2 * P)); // still waiting for the purge
	settle();
	EXPECT_TRUE(free_range_is(W + P, W + P, W + 2 * P));
	EXPECT_TRUE(free_range_is(W + 3 * P, W + 3 * P, W + 4 * P));

	// A free range exactly the request's size is consumed whole (with
	// alignment 1: the search asks subtrees for size + align - 1).
	struct vmap_area *fl = take(1, 1, W + P, W + 2 * P);
	ASSERT_TRUE(!IS_ERR(fl));
	EXPECT_EQ(fl->va_start, W + P);
	unsigned long s, e;
	EXPECT_FALSE(vmap_free_range_at(W + P, &s, &e));
	free_vmap_area_noflush(fl);

	// The range between two free ranges merges all three.
	free_vmap_area_noflush(r[2]);
	settle();
	EXPECT_TRUE(free_range_is(W + 2 * P, W + P, W + 4 * P));
	EXPECT_GE(vmap_free_tree_check(), 1);

	// A request strictly inside splits the range in two.
	struct vmap_area *ne = take(1, P, W + 2 * P, W + 3 * P);
	ASSERT_TRUE(!IS_ERR(ne));
	EXPECT_EQ(ne->va_start, W + 2 * P);
	EXPECT_TRUE(free_range_is(W + P, W + P, W + 2 * P));
	EXPECT_TRUE(free_range_is(W + 3 * P, W + 3 * P, W + 4 * P));
	EXPECT_GE(vmap_free_tree_check(), 1);

	free_vmap_area(ne);
	free_vmap_area(r[0]);
	free_vmap_area(r[4]);
	EXPECT_GE(vmap_free_tree_check(), 1);
}

OVTEST(vmap_area, lazy_free_purges_above_8192_pages)
{
	constexpr unsigned long W = 0xa0000000;
	settle();
	ASSERT_EQ(vmap_lazy_pages(), 0UL);
	struct vmap_area *big = take(8192, P, W, W + 8193 * P);
	struct vmap_area *one = take(1, P, W, W + 8193 * P);
	ASSERT_TRUE(!IS_ERR(big) && !IS_ERR(one));
	EXPECT_EQ(one->va_start, W + 8192 * P);

	unsigned long flushes = unit_tlb_flushes;
	free_vmap_area_noflush(big);
	EXPECT_EQ(vmap_lazy_pages(), 8192UL);
	EXPECT_EQ(unit_tlb_flushes, flushes);

	free_vmap_area_noflush(one); // the 8193rd page
	EXPECT_EQ(vmap_lazy_pages(), 0UL);
	EXPECT_EQ(unit_tlb_flushes, flushes + 1);
	EXPECT_EQ(unit_tlb_flush_start, W);
	EXPECT_EQ(unit_tlb_flush_end, W + 8193 * P);

	// set_iounmap_nonlazy makes the very next lazy free purge.
	struct vmap_area *x = take(1, P, W, W + P);
	set_iounmap_nonlazy();
	free_vmap_area_noflush(x);
	EXPECT_EQ(vmap_lazy_pages(), 0UL);
	// ...and only the next one.
	x = take(1, P, W, W + P);
	free_vmap_area_noflush(x);
	EXPECT_EQ(vmap_lazy_pages(), 1UL);
	settle();
}

namespace {

struct vmap_area *victim;
int notifier_calls;
unsigned long notifier_gives;

int purge_notifier(struct notifier_block *, unsigned long action, void *data)
{
	notifier_calls++;
	if (action == 0 && victim) {
		free_vmap_area_noflush(victim);
		victim = nullptr;
		*static_cast<unsigned long *>(data) += notifier_gives;
	}
	return NOTIFY_OK;
}

struct notifier_block purge_nb = {purge_notifier, nullptr, 0};

} // namespace

OVTEST(vmap_area, full_window_fails_unless_a_notifier_frees_space)
{
	constexpr unsigned long W = 0xb0000000;
	settle();
	struct vmap_area *a = take(2, P, W, W + 2 * P);
	ASSERT_TRUE(!IS_ERR(a));

	ovtest_capture_start();
	struct vmap_area *f = take(1, P, W, W + 2 * P);
	ovtest_capture_stop();
	EXPECT_EQ(PTR_ERR(f), (long)-EBUSY);
	EXPECT_LOGGED("vmap allocation for size 4096 failed: use vmalloc=<size> to increase size");

	ovtest_capture_start();
	f = take(1, P, W, W + 2 * P, GFP_KERNEL | __GFP_NOWARN);
	ovtest_capture_stop();
	EXPECT_EQ(PTR_ERR(f), (long)-EBUSY);
	EXPECT_FALSE(ovtest_captured_contains("vmap allocation"));

	register_vmap_purge_notifier(&purge_nb);
	// A notifier that reports nothing freed: still -EBUSY.
	notifier_calls = 0;
	victim = nullptr;
	f = take(1, P, W, W + 2 * P, GFP_KERNEL | __GFP_NOWARN);
	EXPECT_EQ(PTR_ERR(f), (long)-EBUSY);
	EXPECT_EQ(notifier_calls, 1);

	// One that frees the blocking range: the retry succeeds.
	victim = a;
	notifier_gives = 2;
	struct vmap_area *got = take(1, P, W, W + 2 * P);
	ASSERT_TRUE(!IS_ERR(got));
	EXPECT_EQ(got->va_start, W);
	EXPECT_EQ(victim, (struct vmap_area *)nullptr);
	unregister_vmap_purge_notifier(&purge_nb);

	// Without direct reclaim the notifiers are not asked.
	notifier_calls = 0;
	struct vmap_area *g = take(1, P, W, W + 2 * P);
	ASSERT_TRUE(!IS_ERR(g));
	register_vmap_purge_notifier(&purge_nb);
	f = take(1, P, W, W + 2 * P, GFP_NOWAIT | __GFP_NOWARN);
	unregister_vmap_purge_notifier(&purge_nb);
	EXPECT_TRUE(IS_ERR(f));
	EXPECT_EQ(notifier_calls, 0);
	free_vmap_area(g);
	free_vmap_area(got);
	EXPECT_GE(vmap_free_tree_check(), 1);
}

OVTEST(vmap_area, bad_arguments_stop_with_bug)
{
	EXPECT_BUG(take(0, P, 0x90000000, 0x91000000));
	EXPECT_BUG(alloc_vmap_area(100, P, 0x90000000, 0x91000000, NUMA_NO_NODE, GFP_KERNEL));
	EXPECT_BUG(take(1, 3 * P, 0x90000000, 0x91000000));
}

OVTEST(vmap_area, window_tests)
{
	EXPECT_TRUE(is_vmalloc_addr(reinterpret_cast<void *>(VMALLOC_START)));
	EXPECT_FALSE(is_vmalloc_addr(reinterpret_cast<void *>(VMALLOC_END)));
	EXPECT_FALSE(is_vmalloc_addr(reinterpret_cast<void *>(VMALLOC_START - 1)));
	EXPECT_TRUE(is_vmalloc_or_module_addr(reinterpret_cast<void *>(MODULES_VADDR)));
	EXPECT_TRUE(is_vmalloc_or_module_addr(reinterpret_cast<void *>(MODULES_END - 1)));
	EXPECT_FALSE(is_vmalloc_or_module_addr(reinterpret_cast<void *>(VMALLOC_START - 1)));
}

namespace {

struct page_set {
	struct page *pages[33];
	page_set()
	{
		for (auto &p : pages)
			p = alloc_page(GFP_KERNEL);
	}
	~page_set()
	{
		for (auto p : pages)
			if (p)
				__free_page(p);
	}
};

} // namespace

OVTEST(vm_map_ram, small_requests_share_a_block_large_ones_get_a_range)
{
	settle();
	page_set ps;
	auto *a = static_cast<char *>(vm_map_ram(ps.pages, 3, NUMA_NO_NODE));
	auto *b = static_cast<char *>(vm_map_ram(ps.pages, 1, NUMA_NO_NODE));
	ASSERT_TRUE(a && b);
	EXPECT_EQ(b, a + 4 * P); // 3 pages take 4
	EXPECT_EQ(pte_of(a + 2 * P), pfn_pte(page_to_pfn(ps.pages[2]), PAGE_KERNEL));
	EXPECT_EQ(pte_of(a + 3 * P), 0U);
	EXPECT_EQ(vmalloc_to_page(a + P), ps.pages[1]);
	struct vmap_area *blk = __find_vmap_area(reinterpret_cast<unsigned long>(a));
	ASSERT_TRUE(blk);
	EXPECT_EQ(blk->va_end - blk->va_start, 1024 * P);
	EXPECT_EQ(blk->va_start % (1024 * P), 0UL);

	auto *c = static_cast<char *>(vm_map_ram(ps.pages, 33, NUMA_NO_NODE));
	ASSERT_TRUE(c);
	struct vmap_area *big = __find_vmap_area(reinterpret_cast<unsigned long>(c));
	ASSERT_TRUE(big && big != blk);
	EXPECT_EQ(big->va_end - big->va_start, 33 * P);

	ovtest_capture_start();
	EXPECT_EQ(vm_map_ram(ps.pages, 0, NUMA_NO_NODE), (void *)nullptr);
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING");

	vm_unmap_ram(c, 33);
	vm_unmap_ram(b, 1);
	vm_unmap_ram(a, 3);
	EXPECT_EQ(pte_of(a), 0U);
	// Pages handed out and all unmapped, free pages left: the block lives
	// until an alias flush.
	EXPECT_EQ(__find_vmap_area(blk->va_start), blk);
	unsigned long blk_start = blk->va_start;
	settle();
	EXPECT_EQ(__find_vmap_area(blk_start), (struct vmap_area *)nullptr);
}

OVTEST(vm_map_ram, block_is_freed_at_the_unmap_of_its_last_page)
{
	settle();
	page_set ps;
	char *first = nullptr;
	char *addrs[32];
	for (int i = 0; i < 32; i++) {
		addrs[i] = static_cast<char *>(vm_map_ram(ps.pages, 32, NUMA_NO_NODE));
		ASSERT_TRUE(addrs[i]);
		if (!first)
			first = addrs[i];
		EXPECT_EQ(addrs[i], first + i * 32 * P);
	}
	unsigned long blk = reinterpret_cast<unsigned long>(first);
	for (int i = 0; i < 31; i++)
		vm_unmap_ram(addrs[i], 32);
	EXPECT_TRUE(__find_vmap_area(blk));
	vm_unmap_ram(addrs[31], 32);
	EXPECT_EQ(__find_vmap_area(blk), (struct vmap_area *)nullptr);
	settle();
}

OVTEST(vmap_area, range_overlapping_free_space_is_reported_and_dropped)
{
	constexpr unsigned long W = 0x98000000;
	settle();
	auto *va = static_cast<struct vmap_area *>(kmem_cache_zalloc(vmap_area_cachep, GFP_KERNEL));
	ASSERT_TRUE(va);
	va->va_start = W;
	va->va_end = W + P;
	RB_CLEAR_NODE(&va->rb_node); // never linked
	long before = vmap_free_tree_check();
	ovtest_capture_start();
	free_vmap_area(va);
	ovtest_capture_stop();
	EXPECT_LOGGED("vmalloc bug: 0x98000000-0x98001000 overlaps with 0x");
	EXPECT_EQ(vmap_free_tree_check(), before);
}

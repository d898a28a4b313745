// Truncation and invalidation of a cached file: the pages past the cut
// leave the cache and every process's page tables (private copies with
// them, except in a punched hole), the partial pages keep their bytes
// before the cut and read zeroes after it, shadow entries go with the
// pages; the light invalidation leaves what is dirty, the strict one
// reports it; a file that grows inside a block has its last page
// write-protected.
#include "ovtest.h"
#include "pagecache_fixture.h"
#include "user_mm.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/highmem.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/pagemap.h>
#include <ovrin/pgtable.h>
#include <ovrin/string.h>
#include <ovrin/swap.h>
#include <ovrin/truncate.h>
#include <ovrin/vm_area.h>
#include <ovrin/writeback.h>
#include <ovrin/xarray.h>

using mmtest::cached_file;
using mmtest::file_byte;
using mmtest::user_mm;

namespace {

constexpr unsigned long P = PAGE_SIZE;
constexpr unsigned long BASE = 0x10000000;

const struct vm_operations_struct file_vm_ops = {.fault = filemap_fault};

// A cached file of `size` bytes whose first `cached` pages are read in,
// with an extra reference on each of them (unless `hold` is false), so
// that a page the cache lets go of can still be looked at.
struct held_file : cached_file {
	struct page *held[128];
	unsigned n;
	held_file(loff_t size, unsigned cached, bool hold = true) : cached_file(size), held{}, n(cached)
	{
		// The file outlives the maps the tests link to it.
		atomic_long_set(&file.f_count, 1);
		inode.i_blkbits = PAGE_SHIFT;
		for (unsigned i = 0; i < n; i++) {
			held[i] = read_mapping_page(&pages, i, nullptr);
			if (IS_ERR(held[i]))
				held[i] = nullptr;
			else if (!hold)
				put_page(held[i]);
		}
		if (!hold)
			n = 0;
		lru_add_drain();
	}
	~held_file()
	{
		for (unsigned i = 0; i < n; i++)
			if (held[i])
				put_page(held[i]);
	}
	// The page went: out of the tree, no longer the mapping's, and held
	// only by the test.
	bool gone(unsigned i)
	{
		struct page *now = find_get_entry(&pages, i);
		if (now && !xa_is_value(now))
			put_page(now);
		return !now && held[i]->mapping == nullptr && page_ref_count(held[i]) == 1 && !page_mapped(held[i]);
	}
	bool cached(unsigned i)
	{
		struct page *now = find_get_entry(&pages, i);
		bool ok = now == held[i] && held[i]->mapping == &pages;
		if (now && !xa_is_value(now))
			put_page(now);
		return ok;
	}
	// Bytes [from, to) of page i are the file's pattern, or zero.
	bool bytes(unsigned i, unsigned from, unsigned to, bool zero)
	{
		const u8 *p = static_cast<const u8 *>(kmap(held[i]));
		bool ok = true;
		for (unsigned b = from; b < to; b++)
			ok &= p[b] == (zero ? 0 : file_byte(loff_t(i) * P + b));
		kunmap(held[i]);
		return ok;
	}
};

// A shadow entry at index, as reclaim would leave one.
void put_shadow(struct address_space *mapping, unsigned long index)
{
	xa_store(&mapping->i_pages, index, xa_mk_value(index), GFP_KERNEL);
	mapping->nrexceptional++;
}

} // namespace

OVTEST(truncate, cutting_inside_a_page_zeroes_its_tail_and_drops_the_rest)
{
	held_file f(3 * P, 3);
	ASSERT_TRUE(f.held[2] != nullptr);
	ovtest_capture_start();
	truncate_inode_pages(&f.pages, 5000);
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("BUG"));
	EXPECT_TRUE(f.cached(0));
	EXPECT_TRUE(f.cached(1));
	EXPECT_TRUE(f.bytes(0, 0, P, false));
	EXPECT_TRUE(f.bytes(1, 0, 904, false));
	EXPECT_TRUE(f.bytes(1, 904, P, true));
	EXPECT_TRUE(f.gone(2));
	EXPECT_EQ(f.pages.nrpages, 2ul);

	// A range inside one page only zeroes it.
	truncate_inode_pages_range(&f.pages, 100, 199);
	EXPECT_TRUE(f.bytes(0, 0, 100, false));
	EXPECT_TRUE(f.bytes(0, 100, 200, true));
	EXPECT_TRUE(f.bytes(0, 200, P, false));
	EXPECT_EQ(f.pages.nrpages, 2ul);
}

// A hundred pages span several nodes of the page tree: every batch is
// removed whole, none is freed while the tree still holds it.
OVTEST(truncate, a_long_file_leaves_no_page_behind)
{
	held_file f(100 * P, 100);
	ASSERT_TRUE(f.held[99] != nullptr);
	put_shadow(&f.pages, 120);
	ovtest_capture_start();
	truncate_inode_pages_final(&f.pages);
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("Bad page"));
	unsigned stayed = 0;
	for (unsigned i = 0; i < 100; i++)
		stayed += !f.gone(i);
	EXPECT_EQ(stayed, 0u);
	EXPECT_EQ(f.pages.nrpages, 0ul);
	EXPECT_EQ(f.pages.nrexceptional, 0ul);
	EXPECT_TRUE(test_bit(AS_EXITING, &f.pages.flags));
}

OVTEST(truncate, shadow_entries_alone_are_removed)
{
	cached_file f(8 * P);
	put_shadow(&f.pages, 2);
	put_shadow(&f.pages, 5);
	truncate_inode_pages_range(&f.pages, 3 * P, -1);
	EXPECT_TRUE(find_get_entry(&f.pages, 2) != nullptr);
	EXPECT_TRUE(find_get_entry(&f.pages, 5) == nullptr);
	EXPECT_EQ(f.pages.nrexceptional, 1ul);
	truncate_inode_pages(&f.pages, 0);
	EXPECT_TRUE(find_get_entry(&f.pages, 2) == nullptr);
	EXPECT_EQ(f.pages.nrexceptional, 0ul);
}

// A size change takes the pages past the end out of every map, shared or
// privately copied, before they leave the cache; a punched hole keeps the
// private copies.
OVTEST(truncate, maps_lose_the_pages_past_the_end)
{
	static const struct {
		const char *row;
		bool punch; // a hole over page 2 rather than a size change to 5000
		bool copy_stays;
	} rows[] = {
		{"size change", false, false},
		{"punched hole", true, true},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		held_file f(3 * P, 3);
		ASSERT_TRUE(f.held[2] != nullptr);
		user_mm um;
		constexpr unsigned long PRIV = BASE + 0x100000;
		ASSERT_TRUE(um.add(BASE, BASE + 3 * P, VM_READ | VM_SHARED | VM_MAYSHARE, &file_vm_ops, &f.file) !=
			    nullptr);
		ASSERT_TRUE(um.add(PRIV, PRIV + 3 * P, VM_READ | VM_WRITE, &file_vm_ops, &f.file) != nullptr);
		for (unsigned i = 0; i < 3; i++)
			EXPECT_EQ(um.fault(BASE + i * P, 0) & VM_FAULT_ERROR, 0u);
		// A private copy of page 2.
		EXPECT_EQ(um.fault(PRIV + 2 * P, FAULT_WRITE) & VM_FAULT_ERROR, 0u);
		struct page *copy = um.page_at(PRIV + 2 * P);
		ASSERT_TRUE(copy != nullptr && copy != f.held[2]);
		EXPECT_EQ(page_mapcount(f.held[2]), 1);

		ovtest_capture_start();
		if (r.punch) {
			truncate_pagecache_range(&f.inode, 2 * P, 3 * P - 1);
		} else {
			f.inode.i_size = 5000;
			truncate_pagecache(&f.inode, 5000);
		}
		ovtest_capture_stop();
		EXPECT_FALSE(ovtest_captured_contains("BUG"));
		EXPECT_FALSE(pte_present(um.pte(BASE + 2 * P)));
		EXPECT_TRUE(f.gone(2));
		EXPECT_TRUE(um.page_at(BASE + P) == f.held[1]);
		EXPECT_EQ(pte_present(um.pte(PRIV + 2 * P)), r.copy_stays);
		if (!r.punch) {
			EXPECT_TRUE(f.bytes(1, 904, P, true));
			// What is past the end now is SIGBUS.
			EXPECT_EQ(um.fault(BASE + 2 * P, 0), vm_fault_t(VM_FAULT_SIGBUS));
		}
	}
}

// Index ranges are page offsets in the file: a hole starting at 5 GiB
// starts at page 1310720.
OVTEST(truncate, unmapping_a_range_far_into_the_file)
{
	cached_file f(0);
	atomic_long_set(&f.file.f_count, 1);
	user_mm um;
	constexpr unsigned long FIRST = 1310719;
	ASSERT_TRUE(um.add(BASE, BASE + 3 * P, VM_READ | VM_SHARED | VM_MAYSHARE, &mmtest::scripted_ops, &f.file,
			   FIRST) != nullptr);
	for (unsigned i = 0; i < 3; i++)
		EXPECT_EQ(um.fault(BASE + i * P, 0) & VM_FAULT_ERROR, 0u);
	// The scripted page belongs to no file: it is spared unless copies go.
	unmap_mapping_range(&f.pages, 5LL << 30, 0, 0);
	EXPECT_EQ(mmtest::present_entries(um, BASE, BASE + 3 * P), 3ul);
	unmap_mapping_range(&f.pages, 5LL << 30, 0, 1);
	EXPECT_TRUE(pte_present(um.pte(BASE)));
	EXPECT_EQ(mmtest::present_entries(um, BASE + P, BASE + 3 * P), 0ul);
}

OVTEST(truncate, light_invalidation_leaves_what_is_dirty_or_held)
{
	held_file f(5 * P, 5, false);
	ASSERT_TRUE(f.held[4] != nullptr);
	put_shadow(&f.pages, 6);
	struct page *dirty = f.held[1], *busy = f.held[3];
	lock_page(dirty);
	SetPageDirty(dirty);
	unlock_page(dirty);
	get_page(busy);
	unsigned long stayed = 0;
	invalidate_mapping_pagevec(&f.pages, 0, 10, &stayed);
	EXPECT_EQ(stayed, 2ul);
	EXPECT_EQ(f.pages.nrpages, 2ul);
	EXPECT_EQ(f.pages.nrexceptional, 0ul);
	EXPECT_TRUE(dirty->mapping == &f.pages);
	EXPECT_TRUE(busy->mapping == &f.pages);
	// Clean and let go of, they go; the count says how many.
	lock_page(dirty);
	ClearPageDirty(dirty);
	unlock_page(dirty);
	put_page(busy);
	lru_add_drain();
	EXPECT_EQ(invalidate_mapping_pages(&f.pages, 0, ~0UL), 2ul);
	EXPECT_EQ(f.pages.nrpages, 0ul);
}

namespace {

struct launder_record {
	unsigned calls;
	int result;
	bool redirty;
} launder;

int test_launder(struct page *page)
{
	launder.calls++;
	if (!launder.redirty)
		ClearPageDirty(page);
	return launder.result;
}

} // namespace

OVTEST(truncate, strict_invalidation_unmaps_launders_and_reports)
{
	static const struct {
		const char *row;
		bool dirty;
		launder_record launder;
		int want;
		bool removed;
	} rows[] = {
		{"clean and mapped", false, {0, 0, false}, 0, true},
		{"laundered clean", true, {0, 0, false}, 0, true},
		{"dirty again after laundering", true, {0, 0, true}, -EBUSY, false},
		{"laundering failed", true, {0, -EIO, true}, -EIO, false},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		held_file f(2 * P, 2);
		ASSERT_TRUE(f.held[1] != nullptr);
		static struct address_space_operations aops;
		aops = cached_file::aops;
		aops.launder_page = test_launder;
		f.pages.a_ops = &aops;
		launder = r.launder;
		user_mm um;
		ASSERT_TRUE(um.add(BASE, BASE + 2 * P, VM_READ | VM_SHARED | VM_MAYSHARE, &file_vm_ops, &f.file) !=
			    nullptr);
		EXPECT_EQ(um.fault(BASE + P, 0) & VM_FAULT_ERROR, 0u);
		if (r.dirty) {
			lock_page(f.held[1]);
			SetPageDirty(f.held[1]);
			unlock_page(f.held[1]);
		}
		EXPECT_EQ(invalidate_inode_pages2_range(&f.pages, 1, 1), r.want);
		EXPECT_EQ(launder.calls, r.dirty ? 1u : 0u);
		EXPECT_FALSE(pte_present(um.pte(BASE + P)));
		EXPECT_EQ(f.gone(1), r.removed);
		EXPECT_TRUE(f.cached(0));
		ClearPageDirty(f.held[1]);
	}
}

// Growing with 1024-byte blocks: only when the old end sat inside a block
// of a cached page is that page write-protected in its maps.
OVTEST(truncate, growing_inside_a_block_write_protects_the_last_page)
{
	static const struct {
		const char *row;
		loff_t from, to;
		bool protects;
	} rows[] = {
		{"1000 to 3000", 1000, 3000, true},
		{"1000 to 1020: same block", 1000, 1020, false},
		{"4096 to 6000: old end page aligned", 4096, 6000, false},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		held_file f(2 * P, 2);
		ASSERT_TRUE(f.held[1] != nullptr);
		f.inode.i_blkbits = 10;
		struct page *page = f.held[r.from >> PAGE_SHIFT];
		{
			user_mm um;
			ASSERT_TRUE(um.add(BASE, BASE + 2 * P, VM_READ | VM_WRITE | VM_SHARED | VM_MAYSHARE,
					   &file_vm_ops, &f.file) != nullptr);
			const unsigned long addr = BASE + (unsigned long)(r.from >> PAGE_SHIFT) * P;
			EXPECT_EQ(um.fault(addr, FAULT_WRITE) & VM_FAULT_ERROR, 0u);
			EXPECT_TRUE(pte_write(um.pte(addr)));
			f.inode.i_size = r.to;
			pagecache_isize_extended(&f.inode, r.from, r.to);
			EXPECT_EQ(!pte_write(um.pte(addr)), r.protects);
			// Cleaning the entry moved its dirty state to the page.
			EXPECT_TRUE(PageDirty(page));
		}
		lock_page(page);
		__cancel_dirty_page(page);
		unlock_page(page);
	}
}

OVTEST(truncate, removing_one_page_checks_its_mapping)
{
	held_file f(2 * P, 2);
	cached_file other(P);
	ASSERT_TRUE(f.held[1] != nullptr);
	lock_page(f.held[1]);
	EXPECT_EQ(truncate_inode_page(&other.pages, f.held[1]), -EIO);
	EXPECT_EQ(generic_error_remove_page(nullptr, f.held[1]), -EINVAL);
	f.inode.i_mode = S_IFDIR | 0755;
	EXPECT_EQ(generic_error_remove_page(&f.pages, f.held[1]), -EIO);
	f.inode.i_mode = S_IFREG | 0644;
	EXPECT_TRUE(f.held[1]->mapping == &f.pages);
	EXPECT_EQ(generic_error_remove_page(&f.pages, f.held[1]), 0);
	unlock_page(f.held[1]);
	EXPECT_TRUE(f.gone(1));
	EXPECT_TRUE(f.cached(0));
}

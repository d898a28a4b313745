// Swap areas and their I/O: the header checks, automatic priorities and
// their renumbering when an area goes, use counts against a plain integer
// across the continuation digits, slot 0 (the header) never handed out,
// the readahead window sizes and the cluster read around a slot; swap
// files on a memdisk mapped through bmap: anonymous pages pushed out by
// reclaim and read back, a failed write, holes, and the slot cache.
#include "../image/image.h"
#include "ovtest.h"
#include "pagecache_fixture.h"
#include "swap_fixture.h"
#include "user_mm.h"

#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/panic.h>
#include <ovrin/pgtable.h>
#include <ovrin/rmap.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/swap.h>
#include <ovrin/swapfile.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>
#include <ovrin/writeback.h>
#include <tests/fixtures/block/memdisk.h>
#include <ovrin/kdev_t.h>

using mmtest::header_page;
using mmtest::set_header;
using mmtest::swap_file;

namespace {

long swapon(const char *name, int flags = 0)
{
	return sys_swapon(ovtest_user(name), flags);
}

long swapoff(const char *name)
{
	return sys_swapoff(ovtest_user(name));
}

struct swap_session {
	wfs::scratch root; // where the tests' swap files are made
	swap_session()
	{
		if (!swap_avail_heads)
			swapfile_init();
	}
};

struct swap_info_struct *area_of(const swap_file &f)
{
	for (unsigned i = 0; i < nr_swapfiles; i++)
		if (swap_info[i] && (swap_info[i]->flags & SWP_WRITEOK) &&
		    swap_info[i]->swap_file->f_mapping == f.mapping())
			return swap_info[i];
	return nullptr;
}

} // namespace

OVTEST(swap, header_checks)
{
	static const struct {
		const char *row;
		unsigned version, last_page, nr_badpages;
		bool swapped, block_device;
		unsigned long maxpages; // 0: refused
	} rows[] = {
		{"version 1", 1, 100, 0, false, false, 101},
		{"byte-swapped", 1, 100, 0, true, false, 101},
		{"version 2", 2, 100, 0, false, false, 0},
		{"empty", 1, 0, 0, false, false, 0},
		{"the largest area", 1, 1U << 25, 0, false, true, 1UL << 25},
		{"larger: truncated", 1, (1U << 25) + 5, 0, false, true, 1UL << 25},
		{"637 bad pages on a device", 1, 1000, 637, false, true, 1001},
		{"638 bad pages", 1, 1000, 638, false, true, 0},
		{"bad pages in a file", 1, 100, 1, false, false, 0},
		{"longer than the file", 1, 300, 0, false, false, 0},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		struct inode inode = {};
		inode.i_mode = r.block_device ? S_IFBLK | 0600 : S_IFREG | 0600;
		inode.i_size = r.block_device ? 0 : 256 * PAGE_SIZE;
		struct swap_info_struct si = {};
		set_header(r.version, r.last_page, r.nr_badpages, r.swapped);
		EXPECT_EQ(read_swap_header(&si, &header_page, &inode), r.maxpages);
		if (r.maxpages)
			EXPECT_EQ(si.highest_bit, unsigned(r.maxpages - 1));
	}
	t->context = nullptr;
}

OVTEST(swap, swapon_refusals_enable_nothing)
{
	swap_session session;
	swap_file a("a", 64);
	long total = total_swap_pages;
	set_header(2, 63, 0, false);
	EXPECT_EQ(swapon("a"), long(-EINVAL));
	EXPECT_EQ(swapon("z"), long(-ENOENT));
	EXPECT_EQ(swapon("/"), long(-EISDIR)); // opened for writing
	EXPECT_EQ(swapon("a", 0x1000000), long(-EINVAL));
	stub_caps_denied = 1UL << CAP_SYS_ADMIN;
	set_header(1, 63, 0, false);
	EXPECT_EQ(swapon("a"), long(-EPERM));
	EXPECT_EQ(swapoff("a"), long(-EPERM));
	stub_caps_denied = 0;
	EXPECT_EQ(total_swap_pages, total);
	EXPECT_TRUE(area_of(a) == nullptr);
	EXPECT_EQ(swapoff("a"), long(-EINVAL)); // not in use
}

// A name that cannot be read is refused with the name's own error: empty,
// at an address outside user space, or with no end within a path's
// length.  Nothing is opened, enabled or complained about.
OVTEST(swap, names_that_cannot_be_read_are_refused)
{
	swap_session session;
	swap_file a("a", 64);
	set_header(1, 63, 0, false);
	static char longest[PATH_MAX + 1];
	memset(longest, 'a', PATH_MAX);
	mm_segment_t fs = get_fs();
	set_fs(USER_DS);
	const struct {
		const char *what;
		user_ptr<const char> name;
		long err;
	} cases[] = {
		{"empty", ovtest_user(""), -ENOENT},
		{"unmapped", user_ptr<const char>(0xfffff000UL), -EFAULT},
		{"PATH_MAX bytes", ovtest_user(static_cast<const char *>(longest)), -ENAMETOOLONG},
	};
	long total = total_swap_pages;
	int warnings = warn_count;
	for (const auto &c : cases) {
		t->context = c.what;
		EXPECT_EQ(sys_swapon(c.name, 0), c.err);
		EXPECT_EQ(sys_swapoff(c.name), c.err);
	}
	set_fs(fs);
	t->context = nullptr;
	EXPECT_EQ(total_swap_pages, total);
	EXPECT_TRUE(area_of(a) == nullptr);
	EXPECT_EQ(warn_count, warnings);
	// What the refusals took is free again: the area itself goes on and off.
	EXPECT_EQ(swapon("a"), 0L);
	EXPECT_EQ(swapoff("a"), 0L);
}

OVTEST(swap, automatic_priorities_close_up_when_an_area_goes)
{
	swap_session session;
	swap_file a("a", 64), b("b", 64), c("c", 64);
	set_header(1, 63, 0, false);
	long total = total_swap_pages;
	ASSERT_EQ(swapon("a"), 0L);
	ASSERT_EQ(swapon("b"), 0L);
	ASSERT_EQ(swapon("c"), 0L);
	EXPECT_EQ(total_swap_pages - total, 3 * 63L);
	EXPECT_EQ(swapon("a"), long(-EBUSY));
	ASSERT_TRUE(area_of(a) && area_of(b) && area_of(c));
	int pa = area_of(a)->prio;
	EXPECT_EQ(area_of(b)->prio, pa - 1);
	EXPECT_EQ(area_of(c)->prio, pa - 2);

	ASSERT_EQ(swapoff("a"), 0L);
	EXPECT_TRUE(area_of(a) == nullptr);
	EXPECT_EQ(area_of(b)->prio, pa);
	EXPECT_EQ(area_of(c)->prio, pa - 1);
	EXPECT_EQ(swapoff("c"), 0L);
	EXPECT_EQ(swapoff("b"), 0L);
	EXPECT_EQ(total_swap_pages, total);
}

OVTEST(swap, use_counts_follow_an_integer_across_continuations)
{
	swap_session session;
	swap_file a("a", 64);
	set_header(1, 63, 0, false);
	ASSERT_EQ(swapon("a"), 0L);

	// Every slot but the header's is handed out, once.
	swp_entry_t slots[64];
	int got = 0;
	while (got < 64 && get_swap_pages(1, &slots[got], 1) == 1)
		got++;
	EXPECT_EQ(got, 63);
	bool header_given = false;
	for (int i = 0; i < got; i++)
		header_given |= swp_offset(slots[i]) == 0;
	EXPECT_FALSE(header_given);

	// A slot handed out for the swap cache has no users yet.  One count
	// goes up to 200 and back, carrying into continuation pages past 62
	// (and again at each further digit).
	swp_entry_t e = slots[5];
	EXPECT_EQ(swp_swapcount(e), 0);
	int model = 0;
	bool ok = true;
	for (; model < 200; model++) {
		int err = swap_duplicate(e);
		if (err == -ENOMEM) {
			ASSERT_EQ(add_swap_count_continuation(e, GFP_KERNEL), 0);
			err = swap_duplicate(e);
		}
		ok &= err == 0 && swp_swapcount(e) == model + 1;
	}
	EXPECT_TRUE(ok);
	EXPECT_EQ(swp_swapcount(e), 200);
	for (; model > 0; model--) {
		swap_free(e);
		ok &= swp_swapcount(e) == model - 1;
	}
	EXPECT_TRUE(ok);
	EXPECT_EQ(__swap_count(e), 0);

	swapcache_free_entries(slots, got);
	EXPECT_EQ(swapoff("a"), 0L);
}

OVTEST(swap, readahead_window_sizes)
{
	static const struct {
		const char *row;
		unsigned long prev, offset;
		int hits, max, prev_win;
		unsigned pages;
	} rows[] = {
		{"no hits, next slot", 10, 11, 0, 8, 0, 2},	   {"no hits, previous slot", 10, 9, 0, 8, 0, 2},
		{"no hits, far away", 10, 40, 0, 8, 0, 1},	   {"one hit", 10, 40, 1, 8, 0, 4},
		{"three hits: rounded up", 10, 40, 3, 8, 0, 8},	   {"many hits: the limit", 10, 40, 20, 8, 0, 8},
		{"never below half the last", 10, 40, 0, 8, 8, 4},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		EXPECT_EQ(__swapin_nr_pages(r.prev, r.offset, r.hits, r.max, r.prev_win), r.pages);
	}
	t->context = nullptr;
}

OVTEST(swap, cluster_readahead_around_offset_2_reads_1_to_7)
{
	swap_session session;
	swap_file a("a", 64);
	set_header(1, 63, 0, false);
	ASSERT_EQ(swapon("a"), 0L);
	swp_entry_t slots[63];
	int got = 0;
	while (got < 63 && get_swap_pages(1, &slots[got], 1) == 1)
		got++;
	ASSERT_EQ(got, 63);
	// Each slot holds one user's page, none of them in the cache.
	for (int i = 0; i < got; i++) {
		ASSERT_EQ(swap_duplicate(slots[i]), 0);
		put_swap_page(nullptr, slots[i]);
	}
	swp_entry_t entry = swp_entry(swp_type(slots[0]), 2);

	// Earlier readahead proved useful: the window opens to 8 slots.
	int saved_cluster = page_cluster;
	page_cluster = 3;
	struct page *primed[4];
	for (int i = 0; i < 4; i++) {
		primed[i] = alloc_page(GFP_KERNEL);
		__SetPageLocked(primed[i]);
		__SetPageSwapBacked(primed[i]);
		swp_entry_t pe = swp_entry(swp_type(slots[0]), 40 + i);
		ASSERT_EQ(swapcache_prepare(pe), 0);
		ASSERT_EQ(add_to_swap_cache(primed[i], pe, GFP_KERNEL, nullptr), 0);
		SetPageReadahead(primed[i]);
		unlock_page(primed[i]);
		struct page *found = lookup_swap_cache(pe, nullptr, 0);
		EXPECT_EQ(found, primed[i]);
		put_page(found);
	}

	mmtest::user_mm um;
	struct vm_area_struct *vma = um.add(0x10000000, 0x10001000, VM_READ | VM_WRITE);
	struct vm_fault vmf = {.vma = vma, .address = 0x10000000};
	a.md->nr_ops = 0;
	struct page *page = swap_cluster_readahead(entry, GFP_HIGHUSER_MOVABLE, &vmf);
	ASSERT_TRUE(page != nullptr);
	// The disk saw reads of slots 1 to 7 and nothing else (requests may
	// have merged).
	bool read[64] = {};
	bool only_reads = true;
	for (unsigned i = 0; i < a.md->nr_ops && i < MEMDISK_LOG; i++) {
		const memdisk_op &op = a.md->log[i];
		only_reads &= op.op == REQ_OP_READ;
		for (u32 b = 0; b < op.bytes; b += PAGE_SIZE)
			read[(op.sector + b / 512) / 8 - 1] = true;
	}
	EXPECT_TRUE(only_reads);
	bool window = true;
	for (unsigned i = 0; i < 64; i++)
		window &= read[i] == (i >= 1 && i <= 7);
	EXPECT_TRUE(window);
	EXPECT_EQ(page_private(page), entry.val);
	put_page(page);
	page_cluster = saved_cluster;

	// Drop the cached pages and the slots, then the area.
	for (unsigned long off = 1; off < 64; off++) {
		struct page *p = find_get_page(swap_address_space(swp_entry(swp_type(entry), off)), off);
		if (!p)
			continue;
		lock_page(p);
		delete_from_swap_cache(p);
		unlock_page(p);
		put_page(p);
	}
	for (int i = 0; i < 4; i++)
		put_page(primed[i]);
	for (int i = 0; i < got; i++)
		swap_free(slots[i]);
	EXPECT_EQ(swapoff("a"), 0L);
}

namespace {

u8 anon_byte(unsigned page, unsigned i)
{
	return u8((page * 131 + i * 7) ^ 0x5a);
}

// Faults in n written anonymous pages at base (filled with anon_byte) and
// hands them to reclaim; how many it freed.
unsigned long reclaim_anon(mmtest::user_mm &um, unsigned long base, unsigned n)
{
	LIST_HEAD(list);
	for (unsigned p = 0; p < n; p++) {
		unsigned long addr = base + p * PAGE_SIZE;
		if (um.fault(addr, FAULT_WRITE))
			return 0;
		u8 *d = static_cast<u8 *>(kmap(um.page_at(addr)));
		for (unsigned i = 0; i < PAGE_SIZE; i++)
			d[i] = anon_byte(p, i);
		kunmap(um.page_at(addr));
	}
	lru_add_drain();
	for (unsigned p = 0; p < n; p++) {
		struct page *page = um.page_at(base + p * PAGE_SIZE);
		// Written long ago: the scan that aged them cleared their
		// accessed bits, so reclaim finds them unreferenced.
		unsigned long vm_flags;
		page_referenced(page, 0, nullptr, &vm_flags);
		if (isolate_lru_page(page))
			return 0;
		list_add_tail(&page->lru, &list);
	}
	return reclaim_pages(&list);
}

bool holds_anon_bytes(const u8 *d, unsigned p)
{
	for (unsigned i = 0; i < PAGE_SIZE; i++)
		if (d[i] != anon_byte(p, i))
			return false;
	return true;
}

} // namespace

OVTEST(swap, reclaimed_anonymous_pages_read_back_byte_exact)
{
	swap_session session;
	swap_file a("a", 64);
	set_header(1, 63, 0, false);
	ASSERT_EQ(swapon("a"), 0L);
	const unsigned long base = 0x10000000;
	const unsigned n = 8;
	unsigned long out = global_node_page_state(NR_ANON_MAPPED);
	{
		mmtest::user_mm um;
		um.add(base, base + n * PAGE_SIZE, VM_READ | VM_WRITE);
		a.md->nr_ops = 0;
		EXPECT_EQ(reclaim_anon(um, base, n), n);
		EXPECT_EQ(global_node_page_state(NR_ANON_MAPPED), out);

		// Out: each entry is a slot whose copy on the disk is the page,
		// written as swap I/O.
		bool all_out = true, on_disk = true;
		for (unsigned p = 0; p < n; p++) {
			pte_t pte = um.pte(base + p * PAGE_SIZE);
			all_out &= is_swap_pte(pte);
			if (is_swap_pte(pte))
				on_disk &= holds_anon_bytes(a.slot_data(swp_offset(pte_to_swp_entry(pte))), p);
		}
		EXPECT_TRUE(all_out);
		EXPECT_TRUE(on_disk);
		ASSERT_TRUE(a.md->nr_ops > 0);
		EXPECT_EQ(a.md->log[0].op, u8(REQ_OP_WRITE));
		EXPECT_TRUE(a.md->log[0].flags & REQ_SWAP);

		// Back: read faults bring the same bytes.
		bool back = true;
		for (unsigned p = 0; p < n; p++) {
			unsigned long addr = base + p * PAGE_SIZE;
			back &= !(um.fault(addr, 0) & VM_FAULT_ERROR) && pte_present(um.pte(addr));
			if (back)
				back &= holds_anon_bytes(static_cast<u8 *>(page_address(um.page_at(addr))), p);
		}
		EXPECT_TRUE(back);
	}
	EXPECT_EQ(swapoff("a"), 0L);
}

namespace {

blk_status_t fail_writes(struct memdisk *, struct request *rq, bool)
{
	return (rq->cmd_flags & REQ_OP_MASK) == REQ_OP_WRITE ? BLK_STATUS_IOERR : BLK_STATUS_OK;
}

} // namespace

OVTEST(swap, write_error_keeps_the_page_dirty_in_the_swap_cache)
{
	swap_session session;
	swap_file a("a", 64, {.on_queue_rq = fail_writes});
	set_header(1, 63, 0, false);
	ASSERT_EQ(swapon("a"), 0L);
	const unsigned long base = 0x10000000;
	{
		mmtest::user_mm um;
		um.add(base, base + PAGE_SIZE, VM_READ | VM_WRITE);
		ovtest_capture_start();
		EXPECT_EQ(reclaim_anon(um, base, 1), 0ul);
		ovtest_capture_stop();
		// The page is unmapped but kept: dirty, in the swap cache, its
		// data intact, and a fault maps it again.
		pte_t pte = um.pte(base);
		ASSERT_TRUE(is_swap_pte(pte));
		swp_entry_t entry = pte_to_swp_entry(pte);
		// The message names the sector the write started at: the slot's
		// disk page, 8 sectors each.
		char line[64];
		snprintf(line, sizeof line, "Write-error on swap-device (%u:%u:%lu)\n", unsigned(a.md->disk->major),
			 unsigned(a.md->disk->first_minor), (swp_offset(entry) + 1) * 8);
		EXPECT_TRUE(ovtest_captured_contains(line));
		struct page *page = lookup_swap_cache(entry, nullptr, 0);
		ASSERT_TRUE(page != nullptr);
		EXPECT_TRUE(PageDirty(page));
		EXPECT_TRUE(PageError(page));
		EXPECT_FALSE(PageWriteback(page));
		EXPECT_TRUE(holds_anon_bytes(static_cast<u8 *>(page_address(page)), 0));
		put_page(page);
		EXPECT_FALSE(um.fault(base, 0) & VM_FAULT_ERROR);
		EXPECT_EQ(um.page_at(base), page);
	}
	EXPECT_EQ(swapoff("a"), 0L);
}

namespace {

bool reads_fail;

blk_status_t fail_reads_when_asked(struct memdisk *, struct request *rq, bool)
{
	return reads_fail && (rq->cmd_flags & REQ_OP_MASK) == REQ_OP_READ ? BLK_STATUS_IOERR : BLK_STATUS_OK;
}

} // namespace

// A slot that cannot be read: the fault fails with SIGBUS, the message
// names the sector of the page's slot, and the entry stays in place.
OVTEST(swap, read_error_fails_the_fault)
{
	swap_session session;
	swap_file a("a", 64, {.on_queue_rq = fail_reads_when_asked});
	set_header(1, 63, 0, false);
	ASSERT_EQ(swapon("a"), 0L);
	const unsigned long base = 0x10000000;
	{
		mmtest::user_mm um;
		um.add(base, base + PAGE_SIZE, VM_READ | VM_WRITE);
		ASSERT_EQ(reclaim_anon(um, base, 1), 1ul);
		pte_t pte = um.pte(base);
		ASSERT_TRUE(is_swap_pte(pte));
		swp_entry_t entry = pte_to_swp_entry(pte);

		reads_fail = true;
		ovtest_capture_start();
		EXPECT_EQ(um.fault(base, 0) & VM_FAULT_ERROR, vm_fault_t(VM_FAULT_SIGBUS));
		ovtest_capture_stop();
		reads_fail = false;
		char line[64];
		snprintf(line, sizeof line, "Read-error on swap-device (%u:%u:%lu)\n", unsigned(a.md->disk->major),
			 unsigned(a.md->disk->first_minor), (swp_offset(entry) + 1) * 8);
		EXPECT_TRUE(ovtest_captured_contains(line));
		EXPECT_EQ(um.pte(base), pte);
		struct page *page = lookup_swap_cache(entry, nullptr, 0);
		ASSERT_TRUE(page != nullptr);
		EXPECT_TRUE(PageError(page));
		EXPECT_FALSE(PageUptodate(page));
		EXPECT_FALSE(PageLocked(page));
		put_page(page);
	}
	EXPECT_EQ(swapoff("a"), 0L);
}

// A page whose slot nobody refers to any more is not written: it leaves
// the swap cache and the disk sees nothing.
OVTEST(swap, writepage_of_an_unused_slot_writes_nothing)
{
	swap_session session;
	swap_file a("a", 64);
	set_header(1, 63, 0, false);
	ASSERT_EQ(swapon("a"), 0L);
	long free_before = get_nr_swap_pages();
	struct page *page = alloc_page(GFP_KERNEL);
	__SetPageLocked(page);
	__SetPageSwapBacked(page);
	SetPageUptodate(page);
	swp_entry_t entry = get_swap_page(page);
	ASSERT_NE(entry.val, 0ul);
	ASSERT_EQ(add_to_swap_cache(page, entry, GFP_KERNEL, nullptr), 0);
	SetPageDirty(page);
	a.md->nr_ops = 0;
	struct writeback_control wbc = {};
	wbc.sync_mode = WB_SYNC_NONE;
	wbc.for_reclaim = 1;
	EXPECT_EQ(swap_writepage(page, &wbc), 0);
	EXPECT_EQ(a.md->nr_ops, 0u);
	EXPECT_FALSE(PageLocked(page));
	EXPECT_FALSE(PageSwapCache(page));
	EXPECT_FALSE(PageWriteback(page));
	EXPECT_EQ(page_count(page), 1);
	put_page(page);
	EXPECT_EQ(get_nr_swap_pages(), free_before);
	EXPECT_EQ(swapoff("a"), 0L);
}

OVTEST(swap, slot_cache_switches_on_above_320_free_and_off_below_128)
{
	swap_session session;
	set_header(1, 201, 0, false);
	{
		// 201 free slots: the cache stays off, slots come straight from
		// the area.
		swap_file small("a", 202, {}, 1);
		ASSERT_EQ(swapon("a"), 0L);
		swp_entry_t e = get_swap_page(nullptr);
		EXPECT_NE(e.val, 0ul);
		EXPECT_FALSE(swap_slot_cache_active);
		EXPECT_EQ(get_nr_swap_pages(), 200L);
		free_swap_slot(e);
		EXPECT_EQ(get_nr_swap_pages(), 201L);
		EXPECT_EQ(swapoff("a"), 0L);
	}
	set_header(1, 321, 0, false);
	swap_file big("a", 322, {}, 1);
	ASSERT_EQ(swapon("a"), 0L);
	ASSERT_EQ(get_nr_swap_pages(), 321L);

	// 321 free: the first slot switches the cache on and fills it from
	// the area.  That first fill may come short (the area's scan for a
	// free run spends most of its budget); once it is used up, the next
	// slot brings a whole batch of 64.
	static swp_entry_t held[200];
	unsigned nheld = 0;
	held[nheld++] = get_swap_page(nullptr);
	EXPECT_TRUE(swap_slot_cache_active);
	EXPECT_TRUE(swp_slots.nr >= 0 && swp_slots.nr < 64);
	EXPECT_EQ(get_nr_swap_pages(), 321L - 1 - swp_slots.nr);
	while (swp_slots.nr > 0 && nheld < 64)
		held[nheld++] = get_swap_page(nullptr);
	long before = get_nr_swap_pages();
	held[nheld++] = get_swap_page(nullptr);
	EXPECT_EQ(swp_slots.nr, 63);
	EXPECT_EQ(get_nr_swap_pages(), before - 64);
	while (nheld < 65)
		held[nheld++] = get_swap_page(nullptr);
	before = get_nr_swap_pages();

	// Freed slots wait in the cache; the 65th sends the first 64 back.
	for (unsigned i = 0; i < 64; i++)
		free_swap_slot(held[i]);
	EXPECT_EQ(swp_slots.n_ret, 64);
	EXPECT_EQ(get_nr_swap_pages(), before);
	free_swap_slot(held[64]);
	EXPECT_EQ(swp_slots.n_ret, 1);
	EXPECT_EQ(get_nr_swap_pages(), before + 64);
	nheld = 0;

	// Below 128 free the cache drains and goes off: its unused slots go
	// back, and further slots come one at a time.
	bool unique = true;
	while (get_nr_swap_pages() >= 128 && nheld < 200) {
		held[nheld] = get_swap_page(nullptr);
		for (unsigned i = 0; i < nheld; i++)
			unique &= held[i].val != held[nheld].val;
		nheld++;
	}
	EXPECT_TRUE(unique);
	before = get_nr_swap_pages();
	held[nheld++] = get_swap_page(nullptr);
	EXPECT_FALSE(swap_slot_cache_active);
	EXPECT_EQ(swp_slots.nr, 0);
	EXPECT_EQ(swp_slots.n_ret, 0);
	EXPECT_TRUE(get_nr_swap_pages() > before);
	swapcache_free_entries(held, int(nheld));
	EXPECT_EQ(swapoff("a"), 0L);
}

OVTEST(swap, swap_file_extents_from_bmap)
{
	static const struct {
		const char *row;
		bool small_blocks;
		unsigned long hole; // a block
		long result;	    // of swapon
		unsigned pages;	    // usable slots
	} rows[] = {
		{"every page mapped", false, ~0UL, 0, 63},
		{"a hole in the header", false, 0, -EINVAL, 0},
		{"a hole past the header", false, 40, -EINVAL, 0},
		// 256 blocks of 1 KiB starting two blocks off a page: the first
		// two are skipped, the last two make no page, 63 pages remain.
		{"1 KiB blocks off a page boundary", true, ~0UL, 0, 62},
		{"1 KiB blocks, a hole", true, 101, -EINVAL, 0},
	};
	swap_session session;
	for (const auto &r : rows) {
		t->context = r.row;
		set_header(1, 63, 0, false);
		swap_file a("a", 64, {}, 1);
		if (r.small_blocks)
			a.use_small_blocks();
		a.hole = r.hole;
		ovtest_capture_start();
		EXPECT_EQ(swapon("a"), r.result);
		ovtest_capture_stop();
		EXPECT_EQ(ovtest_captured_contains("swapon: swapfile has holes"), r.result != 0);
		if (!r.result) {
			struct swap_info_struct *si = area_of(a);
			ASSERT_TRUE(si != nullptr);
			// One run: slot n at disk page n + 1.
			EXPECT_EQ(si->nr_extents, 1);
			EXPECT_EQ(si->pages, r.pages);
			struct page *page = alloc_page(GFP_KERNEL);
			set_page_private(page, swp_entry(unsigned(si->type), 5).val);
			EXPECT_EQ(swap_page_sector(page), 48ull);
			set_page_private(page, 0);
			__free_page(page);
			EXPECT_EQ(swapoff("a"), 0L);
		}
	}
	t->context = nullptr;
}

namespace {

// A second-level store of a few pages for one area.  Backends never leave:
// once the case is over it takes nothing, so later cases see the device
// path as before (a store refused, no slot ever marked).
struct test_store {
	bool active; // for the area of type `type`
	unsigned type;
	bool accepting;
	unsigned inits, area_invalidations;
	bool held[64];
	u8 data[4][PAGE_SIZE];
	int slot_of[64]; // index into data, by offset
	unsigned used;
};
constinit test_store fs_store = {};

bool ours(unsigned type)
{
	return fs_store.active && type == fs_store.type;
}

void ts_init(unsigned type)
{
	if (ours(type))
		fs_store.inits++;
}

int ts_store(unsigned type, unsigned long offset, struct page *page)
{
	if (!fs_store.accepting || !ours(type) || offset >= 64 || fs_store.used == 4)
		return -1;
	int i = int(fs_store.used++);
	memcpy(fs_store.data[i], page_address(page), PAGE_SIZE);
	fs_store.slot_of[offset] = i;
	fs_store.held[offset] = true;
	return 0;
}

int ts_load(unsigned type, unsigned long offset, struct page *page)
{
	if (!ours(type) || offset >= 64 || !fs_store.held[offset])
		return -1;
	memcpy(page_address(page), fs_store.data[fs_store.slot_of[offset]], PAGE_SIZE);
	return 0;
}

void ts_invalidate_page(unsigned type, unsigned long offset)
{
	if (ours(type) && offset < 64)
		fs_store.held[offset] = false;
}

void ts_invalidate_area(unsigned type)
{
	if (ours(type))
		fs_store.area_invalidations++;
}

constinit struct frontswap_ops ts_ops = {
	.init = ts_init,
	.store = ts_store,
	.load = ts_load,
	.invalidate_page = ts_invalidate_page,
	.invalidate_area = ts_invalidate_area,
};

} // namespace

// A frontswap backend takes a written page instead of the device and gives
// it back on the read; with write-through the device gets it too; freeing
// the slot invalidates the stored copy, swapoff the area.
OVTEST(swap, frontswap_backend_takes_pages_before_the_device)
{
	swap_session session;
	swap_file a("a", 64);
	set_header(1, 63, 0, false);
	ASSERT_EQ(swapon("a"), 0L);
	struct swap_info_struct *si = area_of(a);
	ASSERT_TRUE(si != nullptr);
	EXPECT_EQ(frontswap_curr_pages(), 0ul);
	ASSERT_TRUE(!frontswap_enabled());

	fs_store.type = unsigned(si->type);
	fs_store.active = true;
	fs_store.accepting = true;
	frontswap_register_ops(&ts_ops);
	EXPECT_TRUE(frontswap_enabled());
	EXPECT_EQ(fs_store.inits, 1u);
	u64 stores = frontswap_succ_stores, loads = frontswap_loads, invals = frontswap_invalidates;

	static const struct {
		const char *row;
		bool writethrough;
		unsigned disk_writes;
	} rows[] = {
		{"stored instead of written", false, 0},
		{"write-through: stored and written", true, 1},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		frontswap_writethrough(r.writethrough);
		struct page *page = alloc_page(GFP_KERNEL);
		__SetPageLocked(page);
		__SetPageSwapBacked(page);
		memset(page_address(page), 0xa5, PAGE_SIZE);
		SetPageUptodate(page);
		swp_entry_t entry = get_swap_page(page);
		ASSERT_NE(entry.val, 0ul);
		ASSERT_EQ(add_to_swap_cache(page, entry, GFP_KERNEL, nullptr), 0);
		ASSERT_EQ(swap_duplicate(entry), 0); // a user: the write happens
		a.md->nr_ops = 0;
		struct writeback_control wbc = {};
		wbc.sync_mode = WB_SYNC_NONE;
		wbc.for_reclaim = 1;
		EXPECT_EQ(swap_writepage(page, &wbc), 0);
		EXPECT_FALSE(PageWriteback(page));
		EXPECT_EQ(a.md->nr_ops, r.disk_writes);
		EXPECT_TRUE(__frontswap_test(si, swp_offset(entry)));
		EXPECT_EQ(frontswap_curr_pages(), 1ul);
		EXPECT_EQ(frontswap_succ_stores, ++stores);

		// Read back from the store, the device untouched.
		lock_page(page);
		ClearPageUptodate(page);
		memset(page_address(page), 0, PAGE_SIZE);
		a.md->nr_ops = 0;
		EXPECT_EQ(swap_readpage(page, true), 0);
		EXPECT_EQ(a.md->nr_ops, 0u);
		EXPECT_TRUE(PageUptodate(page));
		EXPECT_FALSE(PageLocked(page));
		EXPECT_EQ(static_cast<u8 *>(page_address(page))[PAGE_SIZE - 1], 0xa5);
		EXPECT_EQ(frontswap_loads, ++loads);

		// The slot's last reference goes: the stored copy with it.
		lock_page(page);
		delete_from_swap_cache(page);
		unlock_page(page);
		swap_free(entry);
		EXPECT_FALSE(__frontswap_test(si, swp_offset(entry)));
		EXPECT_FALSE(fs_store.held[swp_offset(entry)]);
		EXPECT_EQ(frontswap_curr_pages(), 0ul);
		EXPECT_EQ(frontswap_invalidates, ++invals);
		put_page(page);
	}
	t->context = nullptr;
	frontswap_writethrough(false);
	fs_store.accepting = false;
	EXPECT_EQ(swapoff("a"), 0L);
	EXPECT_EQ(fs_store.area_invalidations, 1u);
	fs_store.active = false;
}

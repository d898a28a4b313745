// Swap areas without I/O: the header checks, automatic priorities and
// their renumbering when an area goes, use counts against a plain integer
// across the continuation digits, slot 0 (the header) never handed out,
// the readahead window sizes and the cluster read around a slot.
#include "../image/image.h"
#include "ovtest.h"
#include "pagecache_fixture.h"
#include "user_mm.h"

#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/pgtable.h>
#include <ovrin/string.h>
#include <ovrin/swap.h>
#include <ovrin/swapfile.h>
#include <ovrin/syscalls.h>
#include <stubs/swap_io.h>
#include <stubs/file_io.h>

using mmtest::cached_file;

namespace {

union swap_header header_page;

void set_header(unsigned version, unsigned last_page, unsigned nr_badpages, bool swapped)
{
	memset(&header_page, 0, sizeof header_page);
	memcpy(header_page.magic.magic, "SWAPSPACE2", 10);
	auto order = [swapped](u32 v) { return swapped ? __builtin_bswap32(v) : v; };
	header_page.info.version = order(version);
	header_page.info.last_page = order(last_page);
	header_page.info.nr_badpages = order(nr_badpages);
}

// A swap file: page 0 is the header, the rest zeros.
struct swap_file : cached_file {
	static int readpage(struct file *, struct page *page)
	{
		u8 *p = static_cast<u8 *>(kmap(page));
		if (page->index == 0)
			memcpy(p, &header_page, PAGE_SIZE);
		else
			memset(p, 0, PAGE_SIZE);
		kunmap(page);
		SetPageUptodate(page);
		unlock_page(page);
		return 0;
	}
	static constexpr struct address_space_operations swap_aops = {.readpage = readpage};

	explicit swap_file(unsigned pages) : cached_file(loff_t(pages) * PAGE_SIZE)
	{
		this->pages.a_ops = &swap_aops;
		atomic_long_set(&file.f_count, 1);
	}
};

swap_file *files[3];

struct file *open_by_name(const char *name, int)
{
	if (name[0] >= 'a' && name[0] <= 'c' && !name[1] && files[name[0] - 'a'])
		return &files[name[0] - 'a']->file;
	return nullptr;
}

long swapon(const char *name, int flags = 0)
{
	return sys_swapon(ovtest_user(name), flags);
}

long swapoff(const char *name)
{
	return sys_swapoff(ovtest_user(name));
}

struct swap_session {
	swap_session()
	{
		if (!swap_avail_heads)
			swapfile_init();
		stub_vfs.open = open_by_name;
		stub_swap_io = {};
	}
	~swap_session()
	{
		stub_vfs.open = nullptr;
		files[0] = files[1] = files[2] = nullptr;
	}
};

struct swap_info_struct *area_of(const swap_file &f)
{
	for (unsigned i = 0; i < nr_swapfiles; i++)
		if (swap_info[i] && swap_info[i]->swap_file == &f.file && (swap_info[i]->flags & SWP_WRITEOK))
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
	swap_file a(64);
	files[0] = &a;
	long total = total_swap_pages;
	set_header(2, 63, 0, false);
	EXPECT_EQ(swapon("a"), long(-EINVAL));
	EXPECT_EQ(swapon("z"), long(-ENOENT));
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

OVTEST(swap, automatic_priorities_close_up_when_an_area_goes)
{
	swap_session session;
	swap_file a(64), b(64), c(64);
	files[0] = &a;
	files[1] = &b;
	files[2] = &c;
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
	swap_file a(64);
	files[0] = &a;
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
		{"no hits, next slot", 10, 11, 0, 8, 0, 2},
		{"no hits, previous slot", 10, 9, 0, 8, 0, 2},
		{"no hits, far away", 10, 40, 0, 8, 0, 1},
		{"one hit", 10, 40, 1, 8, 0, 4},
		{"three hits: rounded up", 10, 40, 3, 8, 0, 8},
		{"many hits: the limit", 10, 40, 20, 8, 0, 8},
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
	swap_file a(64);
	files[0] = &a;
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
	stub_swap_io = {};
	struct page *page = swap_cluster_readahead(entry, GFP_HIGHUSER_MOVABLE, &vmf);
	ASSERT_TRUE(page != nullptr);
	EXPECT_EQ(stub_swap_io.reads, 7u);
	bool in_order = true;
	for (unsigned i = 0; i < 7; i++)
		in_order &= stub_swap_io.read_offsets[i] == i + 1;
	EXPECT_TRUE(in_order);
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

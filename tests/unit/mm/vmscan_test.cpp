// Page reclaim: the scan counts of each list, the ratio that calls an
// inactive list too small, the fate of each kind of page met by the
// page-list reclaim, direct reclaim freeing clean page-cache pages, the
// throttle, kswapd's giving up on a hopeless node and the watermark boost
// such a node keeps.
#include "mm_env.h"

#include "../../../mm/vmscan.h"

#include <ovrin/fs.h>
#include <ovrin/pagemap.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/swapfile.h>
#include <ovrin/truncate.h>
#include <ovrin/vmstat.h>
#include <ovrin/writeback.h>
#include <ovrin/xarray.h>

#include "../kernel/trace/events_fixture.h"
#include "pagecache_fixture.h"
#include "user_mm.h"

using namespace mmtest;

namespace {

struct pglist_data *node()
{
	return env()->zone_pgdat;
}

// The four evictable lists' sizes, on the node and in the zone, set for
// one scope.
class lru_sizes {
public:
	lru_sizes(unsigned long ia, unsigned long aa, unsigned long ifile, unsigned long af)
	{
		const unsigned long want[4] = {ia, aa, ifile, af};
		for (int l = 0; l < 4; l++) {
			node_delta_[l] = long(want[l]) - long(node_page_state(node(), item(l)));
			zone_delta_[l] = long(want[l]) -
					 long(lruvec_lru_size(&node()->__lruvec, (enum lru_list)l, MAX_NR_ZONES - 1));
			apply(l, 1);
		}
	}
	~lru_sizes()
	{
		for (int l = 0; l < 4; l++)
			apply(l, -1);
	}
	lru_sizes(const lru_sizes &) = delete;
	lru_sizes &operator=(const lru_sizes &) = delete;

private:
	static enum node_stat_item item(int l) { return (enum node_stat_item)(int(NR_LRU_BASE) + l); }
	void apply(int l, long sign)
	{
		mod_node_page_state(node(), item(l), sign * node_delta_[l]);
		mod_zone_page_state(env(), (enum zone_stat_item)(int(NR_ZONE_LRU_BASE) + l), sign * zone_delta_[l]);
	}
	long node_delta_[4], zone_delta_[4];
};

// Free swap slots as reclaim sees them, for one scope.
class swap_pages {
public:
	explicit swap_pages(long free) : free_(get_nr_swap_pages()), total_(total_swap_pages)
	{
		atomic_long_set(&nr_swap_pages, free);
		total_swap_pages = free;
	}
	~swap_pages()
	{
		atomic_long_set(&nr_swap_pages, free_);
		total_swap_pages = total_;
	}

private:
	long free_, total_;
};

struct scan_case {
	const char *row;
	long swap;
	int swappiness;
	int priority;
	unsigned long anon_cost, file_cost;
	bool may_swap, file_is_tiny, cache_trim_mode;
	unsigned long want[4]; // inactive anon, active anon, inactive file, active file
};

// 40960 pages on each list: 10 at priority 12.
const scan_case scan_cases[] = {
	{"no swap: file only", 0, 60, 12, 0, 0, true, false, false, {0, 0, 10, 10}},
	{"swap, no cost: 60 against 140", 1000, 60, 12, 0, 0, true, false, false, {3, 3, 7, 7}},
	{"recent anon cost shifts to file", 1000, 60, 12, 100, 0, true, false, false, {1, 1, 8, 8}},
	{"may not swap", 1000, 60, 12, 0, 0, false, false, false, {0, 0, 10, 10}},
	{"priority 0 scans all equally", 1000, 60, 0, 0, 0, true, false, false, {40960, 40960, 40960, 40960}},
	{"priority 0 with swappiness 0 spares anon", 1000, 0, 0, 0, 0, true, false, false, {0, 0, 40960, 40960}},
	{"tiny file lists: anon only", 1000, 60, 12, 0, 0, true, true, false, {10, 10, 0, 0}},
	{"cache trim at 12: file only", 1000, 60, 12, 0, 0, true, false, true, {0, 0, 10, 10}},
	{"cache trim at 11: file only", 1000, 60, 11, 0, 0, true, false, true, {0, 0, 20, 20}},
};

// Pages of a file for the page-list reclaim: clean and up to date when
// taken, off the LRU lists with the isolation reference, as the list scan
// hands them over.  The file's writepage either sends the page back
// (AOP_WRITEPAGE_ACTIVATE) or writes it at once.
struct reclaim_file {
	struct inode inode;
	struct address_space pages;
	int write_result = 0;
	unsigned writes = 0;

	static reclaim_file *of(struct address_space *m) { return reinterpret_cast<reclaim_file *>(m->host); }

	static int writepage(struct page *page, struct writeback_control *wbc)
	{
		reclaim_file *f = of(page->mapping);
		f->writes++;
		if (f->write_result == AOP_WRITEPAGE_ACTIVATE || !wbc->for_reclaim)
			return f->write_result;
		unlock_page(page);
		return f->write_result;
	}
	static constexpr struct address_space_operations aops = {.writepage = writepage};

	reclaim_file() : inode{}, pages{}
	{
		static_assert(__builtin_offsetof(reclaim_file, inode) == 0);
		if (!radix_tree_node_cachep)
			radix_tree_init();
		inode.i_size = 64 * PAGE_SIZE;
		inode.i_mode = S_IFREG | 0644;
		inode.i_sb = cached_file_sb();
		INIT_LIST_HEAD(&inode.i_io_list);
		INIT_LIST_HEAD(&inode.i_wb_list);
		inode.i_mapping = &pages;
		address_space_init_once(&pages);
		pages.host = &inode;
		pages.a_ops = &aops;
		pages.gfp_mask = GFP_HIGHUSER_MOVABLE;
	}
	~reclaim_file() { truncate_inode_pages(&pages, 0); }
	reclaim_file(const reclaim_file &) = delete;
	reclaim_file &operator=(const reclaim_file &) = delete;

	struct page *take(unsigned long index)
	{
		struct page *page = find_or_create_page(&pages, index, GFP_KERNEL);
		if (!page)
			return nullptr;
		SetPageUptodate(page);
		// Not yet used: the look-up marked it accessed.
		ClearPageReferenced(page);
		unlock_page(page);
		lru_add_drain();
		if (isolate_lru_page(page)) {
			put_page(page);
			return nullptr;
		}
		put_page(page);
		return page;
	}

	// A shadow entry took the page's place.
	bool shadow_at(unsigned long index) { return xa_is_value(xa_load(&pages.i_pages, index)); }
};

struct scan_control direct_request()
{
	struct scan_control sc = {};
	sc.gfp_mask = GFP_KERNEL;
	sc.priority = DEF_PRIORITY;
	sc.may_writepage = 1;
	sc.may_unmap = 1;
	sc.may_swap = 1;
	sc.reclaim_idx = MAX_NR_ZONES - 1;
	return sc;
}

enum page_setup {
	SETUP_CLEAN,
	SETUP_LOCKED,
	SETUP_UNEVICTABLE,
	SETUP_WRITEBACK,
	SETUP_REFERENCED_CLEAN,
	SETUP_REFERENCED_DIRTY,
	SETUP_DIRTY,
	SETUP_DIRTY_SECOND_MEETING,
	SETUP_DIRTY_WRITE_ACTIVATES,
	SETUP_DIRTY_WRITTEN_AT_ONCE,
};

struct page_case {
	const char *row;
	enum page_setup setup;
	bool kswapd;
	bool freed;
	bool active;  // sent back active
	bool reclaim; // PG_reclaim afterwards
	unsigned writes;
};

const page_case page_cases[] = {
	{"clean: freed with a shadow", SETUP_CLEAN, false, true, false, false, 0},
	{"locked: kept as it is", SETUP_LOCKED, false, false, false, false, 0},
	{"unevictable: back active", SETUP_UNEVICTABLE, false, false, true, false, 0},
	{"under writeback: marked for reclaim, back active", SETUP_WRITEBACK, false, false, true, true, 0},
	{"referenced once, clean: freed", SETUP_REFERENCED_CLEAN, false, true, false, false, 0},
	{"referenced once, dirty: kept unwritten", SETUP_REFERENCED_DIRTY, true, false, false, true, 0},
	{"dirty, direct reclaim: never written", SETUP_DIRTY, false, false, true, true, 0},
	{"dirty, kswapd's first meeting: not written", SETUP_DIRTY, true, false, true, true, 0},
	{"dirty, kswapd's second meeting: written and freed", SETUP_DIRTY_WRITTEN_AT_ONCE, true, true, false, false, 1},
	{"dirty, writepage says activate", SETUP_DIRTY_WRITE_ACTIVATES, true, false, true, false, 1},
	{"dirty, kswapd's second meeting without a dirty node: not written", SETUP_DIRTY_SECOND_MEETING, true, false,
	 true, true, 0},
};

} // namespace

OVTEST(vmscan, scan_counts_by_balance)
{
	lru_sizes sizes(40960, 40960, 40960, 40960);
	int saved = vm_swappiness;
	for (const auto &c : scan_cases) {
		t->context = c.row;
		swap_pages swap(c.swap);
		vm_swappiness = c.swappiness;
		struct scan_control sc = direct_request();
		sc.priority = s8(c.priority);
		sc.anon_cost = c.anon_cost;
		sc.file_cost = c.file_cost;
		sc.may_swap = c.may_swap;
		sc.file_is_tiny = c.file_is_tiny;
		sc.cache_trim_mode = c.cache_trim_mode;
		unsigned long nr[NR_LRU_LISTS] = {};
		get_scan_count(&node()->__lruvec, &sc, nr);
		for (int l = 0; l < 4; l++)
			EXPECT_EQ(nr[l], c.want[l]);
	}
	vm_swappiness = saved;
}

// Below 1 GiB of anon pages the inactive list may be as small as the
// active one; from 1 GiB it may be a third of it.
OVTEST(vmscan, inactive_is_low_ratio_from_one_gigabyte)
{
	{
		lru_sizes sizes(65536, 196607, 0, 0);
		EXPECT_TRUE(inactive_is_low(&node()->__lruvec, LRU_INACTIVE_ANON));
	}
	{
		lru_sizes sizes(65536, 196608, 0, 0);
		EXPECT_FALSE(inactive_is_low(&node()->__lruvec, LRU_INACTIVE_ANON));
	}
	{
		lru_sizes sizes(65535, 196608, 0, 0);
		EXPECT_TRUE(inactive_is_low(&node()->__lruvec, LRU_INACTIVE_ANON));
	}
}

OVTEST(vmscan, page_list_fate_by_page_state)
{
	for (const auto &c : page_cases) {
		t->context = c.row;
		reclaim_file f;
		struct page *page = f.take(3);
		ASSERT_TRUE(page != nullptr);
		unsigned long immediate = node_page_state(node(), NR_VMSCAN_IMMEDIATE);
		bool clear_dirty_node = false;
		switch (c.setup) {
		case SETUP_CLEAN:
			break;
		case SETUP_LOCKED:
			lock_page(page);
			break;
		case SETUP_UNEVICTABLE:
			mapping_set_unevictable(&f.pages);
			break;
		case SETUP_WRITEBACK:
			SetPageWriteback(page);
			break;
		case SETUP_REFERENCED_CLEAN:
			SetPageReferenced(page);
			break;
		case SETUP_REFERENCED_DIRTY:
			SetPageReferenced(page);
			SetPageDirty(page);
			SetPageReclaim(page);
			set_bit(PGDAT_DIRTY, &node()->flags);
			clear_dirty_node = true;
			break;
		case SETUP_DIRTY:
			SetPageDirty(page);
			break;
		case SETUP_DIRTY_WRITE_ACTIVATES:
			f.write_result = AOP_WRITEPAGE_ACTIVATE;
			[[fallthrough]];
		case SETUP_DIRTY_WRITTEN_AT_ONCE:
			SetPageDirty(page);
			SetPageReclaim(page);
			set_bit(PGDAT_DIRTY, &node()->flags);
			clear_dirty_node = true;
			break;
		case SETUP_DIRTY_SECOND_MEETING:
			SetPageDirty(page);
			SetPageReclaim(page);
			clear_bit(PGDAT_DIRTY, &node()->flags);
			break;
		}
		LIST_HEAD(list);
		list_add(&page->lru, &list);
		struct scan_control sc = direct_request();
		struct reclaim_stat stat;
		unsigned int saved_flags = current->flags;
		if (c.kswapd)
			current->flags |= PF_KSWAPD;
		unsigned int freed = shrink_page_list(&list, node(), &sc, &stat, false);
		current->flags = saved_flags;
		if (clear_dirty_node)
			clear_bit(PGDAT_DIRTY, &node()->flags);

		EXPECT_EQ(freed, c.freed ? 1u : 0u);
		EXPECT_EQ(list_empty(&list), c.freed);
		EXPECT_EQ(f.writes, c.writes);
		EXPECT_EQ(f.shadow_at(3), c.freed);
		if (c.setup == SETUP_DIRTY)
			EXPECT_EQ(node_page_state(node(), NR_VMSCAN_IMMEDIATE), immediate + 1);
		// The page's own reference flag is used up by the look.
		if (c.setup == SETUP_REFERENCED_DIRTY)
			EXPECT_FALSE(PageReferenced(page));
		if (!c.freed) {
			EXPECT_EQ(PageActive(page), c.active);
			EXPECT_EQ(PageReclaim(page), c.reclaim);
			EXPECT_FALSE(PageLocked(page) && c.setup != SETUP_LOCKED);
			list_del(&page->lru);
			if (c.setup == SETUP_LOCKED)
				unlock_page(page);
			if (c.setup == SETUP_WRITEBACK)
				ClearPageWriteback(page);
			ClearPageReclaim(page);
			ClearPageActive(page);
			ClearPageDirty(page);
			putback_lru_page(page);
			lru_add_drain();
		}
	}
}

// A mapped page whose entry was used since the last look: used twice (its
// own flag already set) it goes back active; used once it is kept on the
// inactive list with the flag set, for the next look to decide.
OVTEST(vmscan, a_mapped_page_used_again_is_activated)
{
	static const struct {
		const char *row;
		bool referenced_before;
		bool active, kept;
	} rows[] = {
		{"young entry, flag already set: activated", true, true, false},
		{"young entry, flag clear: kept with the flag", false, false, true},
	};
	constexpr unsigned long BASE = 0x10000000;
	for (const auto &r : rows) {
		t->context = r.row;
		user_mm um;
		um.add(BASE, BASE + PAGE_SIZE, VM_READ | VM_WRITE);
		ASSERT_EQ(um.fault(BASE, FAULT_WRITE), 0u); // a fresh entry is young
		struct page *page = um.page_at(BASE);
		ASSERT_TRUE(page != nullptr);
		lru_add_drain();
		ASSERT_EQ(isolate_lru_page(page), 0);
		if (r.referenced_before)
			SetPageReferenced(page);
		else
			ClearPageReferenced(page);
		LIST_HEAD(list);
		list_add(&page->lru, &list);
		struct scan_control sc = direct_request();
		struct reclaim_stat stat;
		EXPECT_EQ(shrink_page_list(&list, node(), &sc, &stat, false), 0u);
		EXPECT_FALSE(list_empty(&list));
		EXPECT_EQ(PageActive(page), r.active);
		EXPECT_EQ(stat.nr_activate[0], r.active ? 1u : 0u);
		EXPECT_EQ(stat.nr_ref_keep, r.kept ? 1u : 0u);
		EXPECT_TRUE(PageReferenced(page));
		EXPECT_FALSE(pte_young(um.pte(BASE)));
		list_del(&page->lru);
		ClearPageActive(page);
		putback_lru_page(page);
		lru_add_drain();
	}
	t->context = nullptr;
}

// An isolated page that someone else still holds is not freed, and
// remove_mapping leaves the one reference to its caller, with no shadow.
OVTEST(vmscan, detaching_needs_the_only_references)
{
	reclaim_file f;
	struct page *page = f.take(0);
	ASSERT_TRUE(page != nullptr);
	get_page(page);
	LIST_HEAD(list);
	list_add(&page->lru, &list);
	struct scan_control sc = direct_request();
	struct reclaim_stat stat;
	EXPECT_EQ(shrink_page_list(&list, node(), &sc, &stat, false), 0u);
	EXPECT_FALSE(list_empty(&list));
	list_del(&page->lru);
	put_page(page);

	lock_page(page);
	EXPECT_EQ(remove_mapping(&f.pages, page), 1);
	EXPECT_EQ(page_ref_count(page), 1);
	EXPECT_EQ(xa_load(&f.pages.i_pages, 0), nullptr);
	unlock_page(page);
	put_page(page);
}

// A page dirtied after reclaim looked at it is caught under the mapping's
// lock: remove_mapping answers 0 and the page, its data and its count stay
// where they were.
OVTEST(vmscan, detaching_refuses_a_page_dirtied_since)
{
	reclaim_file f;
	struct page *page = f.take(0);
	ASSERT_TRUE(page != nullptr);
	lock_page(page);
	SetPageDirty(page);
	EXPECT_EQ(remove_mapping(&f.pages, page), 0);
	EXPECT_EQ(page_ref_count(page), 2);
	EXPECT_TRUE(xa_load(&f.pages.i_pages, 0) == page);
	EXPECT_TRUE(page->mapping == &f.pages);
	EXPECT_TRUE(PageDirty(page));

	ClearPageDirty(page);
	EXPECT_EQ(remove_mapping(&f.pages, page), 1);
	unlock_page(page);
	put_page(page);
}

// Clean page-cache pages on the inactive list are what direct reclaim
// frees first; a productive pass makes a hopeless node hopeful again.
OVTEST(vmscan, direct_reclaim_frees_clean_cache_pages)
{
	reclaim_file f;
	for (unsigned long i = 0; i < 48; i++) {
		struct page *page = find_or_create_page(&f.pages, i, GFP_KERNEL);
		ASSERT_TRUE(page != nullptr);
		SetPageUptodate(page);
		unlock_page(page);
		put_page(page);
	}
	lru_add_drain();
	node()->kswapd_failures = MAX_RECLAIM_RETRIES;
	unsigned long steal = vm_event_states.event[PGSTEAL_DIRECT];
	unsigned long freed = try_to_free_pages(node()->node_zonelists, 0, GFP_KERNEL, nullptr);
	EXPECT_GE(freed, SWAP_CLUSTER_MAX);
	EXPECT_GE(vm_event_states.event[PGSTEAL_DIRECT] - steal, SWAP_CLUSTER_MAX);
	EXPECT_EQ(node()->kswapd_failures, 0);
}

OVTEST(vmscan, throttle_at_half_the_reserve)
{
	snapshot before = take_snapshot();
	{
		wmark_guard g;
		unsigned long free = zone_page_state(env(), NR_FREE_PAGES);
		g.set(2 * free, 2 * free + 10, 2 * free + 20);
		EXPECT_FALSE(allow_direct_reclaim(node()));
		node()->kswapd_failures = MAX_RECLAIM_RETRIES;
		EXPECT_TRUE(allow_direct_reclaim(node()));
		node()->kswapd_failures = 0;
		g.set(2 * free - 2, 2 * free + 10, 2 * free + 20);
		EXPECT_TRUE(allow_direct_reclaim(node()));

		// Kernel threads are never throttled, however low memory is.
		g.set(2 * free, 2 * free + 10, 2 * free + 20);
		unsigned int saved = current->flags;
		current->flags |= PF_KTHREAD;
		EXPECT_FALSE(throttle_direct_reclaim(GFP_KERNEL, node()->node_zonelists, nullptr));
		current->flags = saved;
	}
	expect_no_leak(t, before);
}

// kswapd runs that reclaim nothing count up; at 16 the node is hopeless
// and the thread may sleep although the node is not balanced.
OVTEST(vmscan, sixteen_fruitless_kswapd_runs_make_a_node_hopeless)
{
	snapshot before = take_snapshot();
	{
		wmark_guard g;
		unsigned long free = zone_page_state(env(), NR_FREE_PAGES);
		g.set(free + 100, free + 200, free + 300);
		node()->kswapd_failures = 0;
		lru_sizes empty(0, 0, 0, 0);
		for (int run = 1; run <= MAX_RECLAIM_RETRIES; run++) {
			EXPECT_FALSE(prepare_kswapd_sleep(node(), 0, ZONE_NORMAL));
			EXPECT_EQ(balance_pgdat(node(), 0, ZONE_NORMAL), 0u);
			EXPECT_EQ(node()->kswapd_failures, run);
		}
		EXPECT_TRUE(prepare_kswapd_sleep(node(), 0, ZONE_NORMAL));
		node()->kswapd_failures = 0;
		// A balanced node lets it sleep and forgets the congestion marks.
		g.set(10, 20, 30);
		set_bit(PGDAT_DIRTY, &node()->flags);
		EXPECT_TRUE(prepare_kswapd_sleep(node(), 0, ZONE_NORMAL));
		EXPECT_FALSE(test_bit(PGDAT_DIRTY, &node()->flags));
	}
	// A node with no managed zone at or below the index is balanced.
	static struct pglist_data empty_node;
	EXPECT_TRUE(pgdat_balanced(&empty_node, 0, ZONE_MOVABLE));
	expect_no_leak(t, before);
}

namespace {

// kswapd asleep on its queue, as the allocator finds it between runs; a
// wake-up is only counted.
class sleeping_kswapd {
public:
	sleeping_kswapd()
	{
		wakes = 0;
		init_waitqueue_func_entry(&entry_, woken);
		add_wait_queue(&node()->kswapd_wait, &entry_);
	}
	~sleeping_kswapd() { remove_wait_queue(&node()->kswapd_wait, &entry_); }
	sleeping_kswapd(const sleeping_kswapd &) = delete;
	sleeping_kswapd &operator=(const sleeping_kswapd &) = delete;
	static int wakes;

private:
	static int woken(struct wait_queue_entry *, unsigned int, int, void *)
	{
		wakes++;
		return 0;
	}
	struct wait_queue_entry entry_;
};

int sleeping_kswapd::wakes;

// The zone boosted by BOOST pages over a minimum 300 pages below free
// memory: only the boost stands between a request and the free pages.
constexpr unsigned long BOOST = 400;

void boost_over(wmark_guard &g)
{
	unsigned long free = zone_page_state(env(), NR_FREE_PAGES);
	g.set(free - 300, free - 250, free - 200);
	env()->watermark_boost = BOOST;
}

struct boost_case {
	const char *row;
	bool hopeless;
	bool woken;
	unsigned long boost_left;
};

// Only kswapd's runs lower a boost: the thread of a hopeless node is no
// longer woken, so its wake-up drops the boost that no run would lower.
const boost_case boost_cases[] = {
	{"hopeful node: kswapd runs and lowers the boost", false, true, BOOST},
	{"hopeless node: the boost goes at the wake-up", true, false, 0},
};

} // namespace

OVTEST(vmscan, boost_of_a_hopeless_node_is_dropped_at_wakeup)
{
	ASSERT_TRUE(!waitqueue_active(&node()->kswapd_wait));
	for (const auto &c : boost_cases) {
		t->context = c.row;
		wmark_guard g;
		sleeping_kswapd thread;
		boost_over(g);
		node()->kswapd_failures = c.hopeless ? MAX_RECLAIM_RETRIES : 0;
		wakeup_kswapd(env(), GFP_KERNEL, 0, ZONE_NORMAL);
		node()->kswapd_failures = 0;
		EXPECT_EQ(sleeping_kswapd::wakes != 0, c.woken);
		EXPECT_EQ(env()->watermark_boost, c.boost_left);
	}
	kswapd_requested();
}

// With nothing to reclaim and nothing to kill, a request must get the
// pages above the unboosted minimum rather than fail (with the OOM killer
// on, the system would be declared deadlocked with those pages free).
OVTEST(vmscan, hopeless_node_serves_pages_held_back_by_a_boost)
{
	snapshot before = take_snapshot();
	{
		wmark_guard g;
		sleeping_kswapd thread;
		lru_sizes empty(0, 0, 0, 0);
		boost_over(g);
		node()->kswapd_failures = MAX_RECLAIM_RETRIES;
		next_report_window();
		ovtest_capture_start();
		struct page *page = alloc_pages(GFP_KERNEL, 0);
		ovtest_capture_stop();
		node()->kswapd_failures = 0;
		EXPECT_TRUE(page != nullptr);
		EXPECT_FALSE(ovtest_captured_contains("page allocation failure"));
		EXPECT_EQ(env()->watermark_boost, 0UL);
		if (page)
			__free_pages(page, 0);
	}
	kswapd_requested();
	expect_no_leak(t, before);
}

// Reclaim's events, read back from an instance's trace_pipe: a direct
// reclaim pass over clean file pages (isolation, the inactive list's
// pass, its start and result), and a wake-up of a sleeping kswapd for a
// node short of pages.
OVTEST(vmscan, reclaim_passes_and_wakeups_are_traced)
{
	traceevtest::instance e("ev-vmscan");
	ASSERT_TRUE(e.tr);
	reclaim_file f;
	for (unsigned long i = 0; i < 48; i++) {
		struct page *page = find_or_create_page(&f.pages, i, GFP_KERNEL);
		ASSERT_TRUE(page != nullptr);
		SetPageUptodate(page);
		unlock_page(page);
		put_page(page);
	}
	lru_add_drain();
	ASSERT_EQ(e.write("set_event", "vmscan:*"), 8L);
	unsigned long freed = try_to_free_pages(node()->node_zonelists, 0, GFP_KERNEL, nullptr);
	{
		wmark_guard g;
		sleeping_kswapd thread;
		boost_over(g);
		wakeup_kswapd(env(), GFP_KERNEL, 2, ZONE_NORMAL);
		EXPECT_EQ(sleeping_kswapd::wakes, 1);
	}
	kswapd_requested();
	e.write("set_event", "!vmscan:*");
	static char pipe_text[16384];
	ASSERT_TRUE(e.read_pipe(pipe_text, sizeof pipe_text) > 0);
	char end[64];
	snprintf(end, sizeof end, " mm_vmscan_direct_reclaim_end: nr_reclaimed=%lu\n", freed);
	const char *const want[] = {
		" mm_vmscan_direct_reclaim_begin: order=0 gfp_flags=GFP_KERNEL\n",
		" mm_vmscan_lru_isolate: isolate_mode=0 classzone=",
		" lru=inactive_file\n",
		" mm_vmscan_lru_shrink_inactive: nid=0 ",
		" flags=RECLAIM_WB_FILE|RECLAIM_WB_ASYNC\n",
		end,
		" mm_vmscan_wakeup_kswapd: nid=0 order=2 gfp_flags=GFP_KERNEL\n",
	};
	const char *at = pipe_text;
	for (const char *w : want) {
		t->context = w;
		const char *found = strstr(at, w);
		EXPECT_TRUE(found);
		if (found)
			at = found + strlen(w);
	}
}

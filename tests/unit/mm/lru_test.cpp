// The LRU lists: the add vector flushes at its 15th page, two-touch
// aging in the vector and on the lists, unevictable pages at the flush,
// isolation, deactivation of clean and dirty file pages, the cost decay,
// the swap cluster size, and pages leaving their list when freed.
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <ovrin/pagevec.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>
#include <ovrin/swap.h>
#include <ovrin/vmstat.h>

namespace {

long lru_count(enum node_stat_item item)
{
	return long(global_node_page_state(item));
}

unsigned long event(enum vm_event_item item)
{
	return vm_event_states.event[item];
}

struct pages {
	struct page *p[16];
	unsigned n;
	explicit pages(unsigned count) : n(count)
	{
		lru_add_drain();
		for (unsigned i = 0; i < n; i++)
			p[i] = alloc_page(GFP_KERNEL);
	}
	~pages()
	{
		lru_add_drain();
		for (unsigned i = 0; i < n; i++) {
			p[i]->flags &= ~((1UL << PG_referenced) | (1UL << PG_dirty) | (1UL << PG_reclaim));
			put_page(p[i]);
		}
	}
};

} // namespace

OVTEST(lru, the_fifteenth_add_flushes)
{
	long inactive = lru_count(NR_INACTIVE_FILE);
	{
		pages ps(15);
		for (unsigned i = 0; i < 14; i++)
			lru_cache_add(ps.p[i]);
		for (unsigned i = 0; i < 14; i++)
			EXPECT_FALSE(PageLRU(ps.p[i]));
		EXPECT_EQ(page_ref_count(ps.p[0]), 2); // the vector's reference
		lru_cache_add(ps.p[14]);
		for (unsigned i = 0; i < 15; i++)
			EXPECT_TRUE(PageLRU(ps.p[i]));
		EXPECT_EQ(page_ref_count(ps.p[0]), 1);
		EXPECT_EQ(lru_count(NR_INACTIVE_FILE), inactive + 15);
	}
	// The last reference takes each off its list.
	EXPECT_EQ(lru_count(NR_INACTIVE_FILE), inactive);
}

// One flush of pages bound for different lists, in an order that changes
// list at almost every page: each list's node counter and each zone's
// counter of each list change by exactly the pages put on it.
OVTEST(lru, a_mixed_flush_counts_every_list_and_zone)
{
	constexpr int lists = NR_LRU_LISTS;
	const enum lru_list pattern[] = {LRU_INACTIVE_FILE, LRU_ACTIVE_FILE,   LRU_ACTIVE_FILE,	  LRU_UNEVICTABLE,
					 LRU_INACTIVE_FILE, LRU_UNEVICTABLE,   LRU_INACTIVE_FILE, LRU_ACTIVE_FILE,
					 LRU_INACTIVE_FILE, LRU_INACTIVE_FILE, LRU_UNEVICTABLE,	  LRU_ACTIVE_FILE};
	constexpr unsigned n = sizeof pattern / sizeof pattern[0];
	long node_before[lists], zone_before[MAX_NR_ZONES][lists];
	long node_want[lists] = {}, zone_want[MAX_NR_ZONES][lists] = {};
	auto zone_count = [](int z, int l) {
		return long(zone_page_state(&contig_page_data.node_zones[z],
					    (enum zone_stat_item)(int(NR_ZONE_LRU_BASE) + l)));
	};
	for (int l = 0; l < lists; l++) {
		node_before[l] = lru_count((enum node_stat_item)(int(NR_LRU_BASE) + l));
		for (int z = 0; z < MAX_NR_ZONES; z++)
			zone_before[z][l] = zone_count(z, l);
	}
	pages ps(n);
	for (unsigned i = 0; i < n; i++) {
		if (pattern[i] == LRU_ACTIVE_FILE)
			SetPageActive(ps.p[i]);
		if (pattern[i] == LRU_UNEVICTABLE)
			SetPageMlocked(ps.p[i]);
		node_want[pattern[i]]++;
		zone_want[page_zonenum(ps.p[i])][pattern[i]]++;
		lru_cache_add(ps.p[i]);
	}
	lru_add_drain();
	for (unsigned i = 0; i < n; i++)
		EXPECT_EQ(PageUnevictable(ps.p[i]), pattern[i] == LRU_UNEVICTABLE);
	for (int l = 0; l < lists; l++) {
		EXPECT_EQ(lru_count((enum node_stat_item)(int(NR_LRU_BASE) + l)) - node_before[l], node_want[l]);
		for (int z = 0; z < MAX_NR_ZONES; z++)
			EXPECT_EQ(zone_count(z, l) - zone_before[z][l], zone_want[z][l]);
	}
	for (unsigned i = 0; i < n; i++)
		if (pattern[i] == LRU_UNEVICTABLE) {
			// Off the unevictable list before the page goes.
			ClearPageMlocked(ps.p[i]);
			struct pagevec pvec;
			pagevec_init(&pvec);
			pagevec_add(&pvec, ps.p[i]);
			check_move_unevictable_pages(&pvec);
		}
}

OVTEST(lru, two_touches_activate)
{
	long active = lru_count(NR_ACTIVE_FILE);
	pages ps(2);
	// In the vector: the first touch marks, the second makes it active
	// for the flush.
	lru_cache_add(ps.p[0]);
	mark_page_accessed(ps.p[0]);
	EXPECT_TRUE(PageReferenced(ps.p[0]));
	EXPECT_FALSE(PageActive(ps.p[0]));
	mark_page_accessed(ps.p[0]);
	EXPECT_TRUE(PageActive(ps.p[0]));
	EXPECT_FALSE(PageReferenced(ps.p[0]));
	lru_add_drain();
	EXPECT_EQ(lru_count(NR_ACTIVE_FILE), active + 1);

	// On the inactive list: moved at the second touch.
	lru_cache_add(ps.p[1]);
	lru_add_drain();
	unsigned long activations = event(PGACTIVATE);
	mark_page_accessed(ps.p[1]);
	EXPECT_FALSE(PageActive(ps.p[1]));
	mark_page_accessed(ps.p[1]);
	EXPECT_TRUE(PageActive(ps.p[1]));
	EXPECT_EQ(event(PGACTIVATE), activations + 1);
	EXPECT_EQ(lru_count(NR_ACTIVE_FILE), active + 2);

	// Active and referenced: nothing changes.
	SetPageReferenced(ps.p[1]);
	mark_page_accessed(ps.p[1]);
	EXPECT_TRUE(PageActive(ps.p[1]));
	EXPECT_TRUE(PageReferenced(ps.p[1]));
}

OVTEST(lru, a_page_mlocked_while_queued_goes_to_the_unevictable_list)
{
	long unevictable = lru_count(NR_UNEVICTABLE);
	unsigned long culled = event(UNEVICTABLE_PGCULLED);
	pages ps(1);
	lru_cache_add(ps.p[0]);
	SetPageActive(ps.p[0]);
	SetPageMlocked(ps.p[0]);
	lru_add_drain();
	EXPECT_TRUE(PageUnevictable(ps.p[0]));
	EXPECT_FALSE(PageActive(ps.p[0]));
	EXPECT_EQ(lru_count(NR_UNEVICTABLE), unevictable + 1);
	EXPECT_EQ(event(UNEVICTABLE_PGCULLED), culled + 1);
	ClearPageMlocked(ps.p[0]);
	// No longer locked: rescued to the inactive list of its type.
	struct pagevec pvec;
	pagevec_init(&pvec);
	pagevec_add(&pvec, ps.p[0]);
	check_move_unevictable_pages(&pvec);
	EXPECT_FALSE(PageUnevictable(ps.p[0]));
	EXPECT_EQ(lru_count(NR_UNEVICTABLE), unevictable);
}

OVTEST(lru, isolation)
{
	pages ps(1);
	EXPECT_EQ(isolate_lru_page(ps.p[0]), -EBUSY); // not on a list
	EXPECT_EQ(page_ref_count(ps.p[0]), 1);
	lru_cache_add(ps.p[0]);
	lru_add_drain();
	long inactive = lru_count(NR_INACTIVE_FILE);
	EXPECT_EQ(isolate_lru_page(ps.p[0]), 0);
	EXPECT_FALSE(PageLRU(ps.p[0]));
	EXPECT_EQ(page_ref_count(ps.p[0]), 2);
	EXPECT_EQ(lru_count(NR_INACTIVE_FILE), inactive - 1);
	putback_lru_page(ps.p[0]);
	lru_add_drain();
	EXPECT_TRUE(PageLRU(ps.p[0]));
	EXPECT_EQ(page_ref_count(ps.p[0]), 1);
}

// A file page that invalidation could not drop: a dirty one waits at the
// head for its writeback, a clean one goes to the tail; a mapped one stays.
OVTEST(lru, deactivating_file_pages)
{
	pages ps(3);
	for (unsigned i = 0; i < 3; i++) {
		lru_cache_add(ps.p[i]);
		SetPageActive(ps.p[i]);
	}
	SetPageDirty(ps.p[0]);
	atomic_set(&ps.p[2]->_mapcount, 0); // mapped
	lru_add_drain();
	unsigned long rotated = event(PGROTATED), deactivated = event(PGDEACTIVATE);
	for (unsigned i = 0; i < 3; i++)
		deactivate_file_page(ps.p[i]);
	lru_add_drain();
	EXPECT_FALSE(PageActive(ps.p[0]));
	EXPECT_TRUE(PageReclaim(ps.p[0]));
	EXPECT_FALSE(PageActive(ps.p[1]));
	EXPECT_FALSE(PageReclaim(ps.p[1]));
	EXPECT_TRUE(PageActive(ps.p[2]));
	EXPECT_EQ(event(PGROTATED), rotated + 1);
	EXPECT_EQ(event(PGDEACTIVATE), deactivated + 2);
	// Head and tail of the inactive file list.
	struct lruvec *lruvec = &contig_page_data.__lruvec;
	EXPECT_TRUE(list_first_entry(&lruvec->lists[LRU_INACTIVE_FILE], struct page, lru) == ps.p[0]);
	EXPECT_TRUE(list_last_entry(&lruvec->lists[LRU_INACTIVE_FILE], struct page, lru) == ps.p[1]);
	atomic_set(&ps.p[2]->_mapcount, -1);
}

OVTEST(lru, costs_halve_past_a_quarter_of_the_lists)
{
	struct lruvec *lruvec = &contig_page_data.__lruvec;
	const unsigned long saved_anon = lruvec->anon_cost, saved_file = lruvec->file_cost;
	pages ps(8);
	for (unsigned i = 0; i < 8; i++)
		lru_cache_add(ps.p[i]);
	lru_add_drain();
	const unsigned long quarter = (lru_count(NR_INACTIVE_ANON) + lru_count(NR_ACTIVE_ANON) +
				       lru_count(NR_INACTIVE_FILE) + lru_count(NR_ACTIVE_FILE)) /
				      4;
	lruvec->anon_cost = 4;
	lruvec->file_cost = quarter - 5;
	lru_note_cost(lruvec, true, 1); // the sum reaches the quarter: kept
	EXPECT_EQ(lruvec->file_cost, quarter - 4);
	lru_note_cost(lruvec, false, 1); // past it: both halve
	EXPECT_EQ(lruvec->anon_cost, 2ul);
	EXPECT_EQ(lruvec->file_cost, (quarter - 4) / 2);
	lruvec->anon_cost = saved_anon;
	lruvec->file_cost = saved_file;
}

OVTEST(lru, swap_cluster_size)
{
	const long ram = long(totalram_pages());
	totalram_pages_add(4095 - ram);
	swap_setup();
	EXPECT_EQ(page_cluster, 2);
	totalram_pages_add(1);
	swap_setup();
	EXPECT_EQ(page_cluster, 3);
	totalram_pages_add(ram - 4096);

	// The setting "page-cluster" takes any size from 0 up.
	struct ctl_table *entry = const_cast<struct ctl_table *>(vm_table);
	while (entry->procname && strcmp(entry->procname, "page-cluster"))
		entry++;
	ASSERT_TRUE(entry->procname != nullptr);
	auto write = [&](const char *text) {
		char buf[8];
		strscpy(buf, text, sizeof buf);
		size_t len = strlen(buf);
		loff_t pos = 0;
		return entry->proc_handler(entry, 1, buf, &len, &pos);
	};
	const int saved = page_cluster;
	EXPECT_EQ(write("-1"), -EINVAL);
	EXPECT_EQ(page_cluster, saved);
	EXPECT_EQ(write("5"), 0);
	EXPECT_EQ(page_cluster, 5);
	page_cluster = saved;
}

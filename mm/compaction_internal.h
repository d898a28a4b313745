// What the compaction engine (compaction.cpp: one run over a zone, its
// scanners) and its control (compaction_control.cpp: who runs it, when,
// kcompactd and the sysctls) share.
#pragma once

#include <ovrin/compaction.h>
#include <ovrin/gfp.h>
#include <ovrin/list.h>
#include <ovrin/migrate.h>
#include <ovrin/mmzone.h>

// One request, on its caller's stack.
struct compact_control {
	struct list_head freepages;    // isolated free pages, the targets
	struct list_head migratepages; // isolated pages to move
	unsigned int nr_freepages;
	unsigned int nr_migratepages;
	unsigned long free_pfn;	      // where the free scanner goes on (a pageblock start)
	unsigned long migrate_pfn;    // where the migration scanner goes on
	unsigned long fast_start_pfn; // lowest pfn the fast migration search found (0: none, ~0: used)
	struct zone *zone;
	unsigned long total_migrate_scanned;
	unsigned long total_free_scanned;
	unsigned short fast_search_fail; // fast searches that failed in a row
	short search_order;		 // where the fast free-page search starts
	gfp_t gfp_mask;
	int order; // -1: compact everything
	int migratetype;
	unsigned int alloc_flags;
	int highest_zoneidx;
	enum migrate_mode mode;
	bool ignore_skip_hint;
	bool no_set_skip_hint;
	bool ignore_block_suitable; // free pages from blocks of any type
	bool direct_compaction;
	bool proactive_compaction;
	bool whole_zone;
	bool contended;	   // a fatal signal or lock contention ended it
	bool rescan;	   // the migration scanner is back in the last pageblock it isolated from
	bool alloc_contig; // never set in this build
};

// A direct compactor's claim on a freed block of its order.
struct capture_control {
	struct compact_control *cc;
	struct page *page;
};

// The order of a run over everything (the sysctl, proactive runs).
#define COMPACT_ALL_ORDERS (-1)
// Pages isolated per pass, and the period of the fatal-signal checks.
#define COMPACT_CLUSTER_MAX 32U
// The order the fragmentation score looks at.
#define COMPACTION_HPAGE_ORDER 9

__BEGIN_DECLS
// The engine.
enum compact_result compact_zone(struct compact_control *cc, struct capture_control *capc);
void __reset_isolation_suitable(struct zone *zone);
struct page *compaction_alloc(struct page *migratepage, unsigned long data);
void compaction_free(struct page *page, unsigned long data);
unsigned long isolate_freepages_range(struct compact_control *cc, unsigned long start_pfn, unsigned long end_pfn);
unsigned long isolate_migratepages_range(struct compact_control *cc, unsigned long start_pfn, unsigned long end_pfn);

// The control's parts the engine consults.
unsigned int fragmentation_score_zone(struct zone *zone);
unsigned int fragmentation_score_node(struct pglist_data *pgdat);
// The low (true) or high proactive mark of the node's score.
unsigned int fragmentation_score_wmark(struct pglist_data *pgdat, bool low);
// The background reclaim thread is at work on the node.
bool kswapd_is_running(struct pglist_data *pgdat);
// Compacts every populated zone of node nid completely (the sysctl's work).
void compact_node(int nid);
// Proactive compaction of the node, as kcompactd runs it on its timeout.
void proactive_compact_node(struct pglist_data *pgdat);
// kcompactd's work when woken for an order.
void kcompactd_do_work(struct pglist_data *pgdat);
__END_DECLS

inline unsigned long pageblock_start_pfn(unsigned long pfn)
{
	return pfn & ~(pageblock_nr_pages - 1);
}

inline unsigned long pageblock_end_pfn(unsigned long pfn)
{
	return (pfn + pageblock_nr_pages) & ~(pageblock_nr_pages - 1);
}

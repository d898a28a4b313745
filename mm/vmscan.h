// Page reclaim's internals shared by its files: the request a reclaim pass
// carries, the statistics freeing a page list returns, and the steps that
// the list scan, the page-list reclaim and the two drivers (direct reclaim
// and kswapd) call in each other.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/gfp.h>
#include <ovrin/list.h>
#include <ovrin/mmzone.h>
#include <ovrin/swap.h>
#include <ovrin/types.h>

// Pages taken from one list at a time, and the pages direct reclaim asks for.
constexpr unsigned long SWAP_CLUSTER_MAX = 32;
constexpr int DEF_PRIORITY = 12;
// Consecutive fruitless kswapd runs after which a node is hopeless.
constexpr int MAX_RECLAIM_RETRIES = 16;

// Isolation that leaves mapped pages alone.
#define ISOLATE_UNMAPPED ((isolate_mode_t)0x2)

// Node flags (pglist_data.flags) and the vector's congestion flag.
enum pgdat_flags {
	PGDAT_DIRTY,	 // file tails full of dirty pages nobody queued
	PGDAT_WRITEBACK, // pages come round faster than writeback ends
};
enum lruvec_flags {
	LRUVEC_CONGESTED,
};

// Pages freed by the slab allocator while the task reclaims.
struct reclaim_state {
	unsigned long reclaimed_slab;
};

// One reclaim request, on its caller's stack.
struct scan_control {
	unsigned long nr_to_reclaim;
	nodemask_t *nodemask;
	void *target_mem_cgroup; // always null: no control groups
	unsigned long anon_cost, file_cost;
	// Bit 0: the anon active list may be shrunk; bit 1: the file one.
	unsigned int may_deactivate : 2;
	unsigned int force_deactivate : 1;
	unsigned int skipped_deactivate : 1;
	unsigned int may_writepage : 1;
	unsigned int may_unmap : 1;
	unsigned int may_swap : 1;
	unsigned int memcg_low_reclaim : 1;
	unsigned int memcg_low_skipped : 1;
	unsigned int hibernation_mode : 1;
	unsigned int compaction_ready : 1;
	unsigned int cache_trim_mode : 1;
	unsigned int file_is_tiny : 1;
	s8 order;
	s8 priority;
	s8 reclaim_idx;
	gfp_t gfp_mask;
	unsigned long nr_scanned;
	unsigned long nr_reclaimed;
	struct {
		unsigned int dirty;
		unsigned int unqueued_dirty;
		unsigned int congested;
		unsigned int writeback;
		unsigned int immediate;
		unsigned int file_taken;
		unsigned int taken;
	} nr;
	struct reclaim_state reclaim_state;
};

struct reclaim_stat {
	unsigned int nr_dirty;
	unsigned int nr_unqueued_dirty;
	unsigned int nr_congested;
	unsigned int nr_writeback;
	unsigned int nr_immediate;
	unsigned int nr_pageout;
	unsigned int nr_activate[2];
	unsigned int nr_ref_keep;
	unsigned int nr_unmap_fail;
	unsigned int nr_lazyfree_fail;
};

enum scan_balance {
	SCAN_EQUAL,
	SCAN_FRACT,
	SCAN_ANON,
	SCAN_FILE,
};

__BEGIN_DECLS
// The list scan (vmscan.cpp).
void shrink_node(struct pglist_data *pgdat, struct scan_control *sc);
void get_scan_count(struct lruvec *lruvec, struct scan_control *sc, unsigned long *nr);
void shrink_lruvec(struct lruvec *lruvec, struct scan_control *sc);
unsigned long shrink_inactive_list(unsigned long nr_to_scan, struct lruvec *lruvec, struct scan_control *sc,
				   enum lru_list lru);
void shrink_active_list(unsigned long nr_to_scan, struct lruvec *lruvec, struct scan_control *sc, enum lru_list lru);
unsigned long isolate_lru_pages(unsigned long nr_to_scan, struct lruvec *lruvec, struct list_head *dst,
				unsigned long *nr_scanned, struct scan_control *sc, enum lru_list lru);
unsigned int move_pages_to_lru(struct lruvec *lruvec, struct list_head *list);
bool inactive_is_low(struct lruvec *lruvec, enum lru_list inactive_lru);
// Whether the current task is a node's reclaim thread.
bool current_is_kswapd(void);

// Freeing an isolated list (vmscan_pages.cpp).
unsigned int shrink_page_list(struct list_head *page_list, struct pglist_data *pgdat, struct scan_control *sc,
			      struct reclaim_stat *stat, bool ignore_references);
int __remove_mapping(struct address_space *mapping, struct page *page, bool reclaimed, void *target_memcg);

// The drivers (kswapd.cpp).
bool pgdat_balanced(struct pglist_data *pgdat, int order, int highest_zoneidx);
bool prepare_kswapd_sleep(struct pglist_data *pgdat, int order, int highest_zoneidx);
bool allow_direct_reclaim(struct pglist_data *pgdat);
bool throttle_direct_reclaim(gfp_t gfp_mask, struct zonelist *zonelist, nodemask_t *nodemask);
unsigned int balance_pgdat(struct pglist_data *pgdat, int order, int highest_zoneidx);
// Starts the node's kswapd if it is not running.
int kswapd_run(int nid);
__END_DECLS

inline bool is_file_lru(enum lru_list lru)
{
	return lru == LRU_INACTIVE_FILE || lru == LRU_ACTIVE_FILE;
}

inline bool is_active_lru(enum lru_list lru)
{
	return lru == LRU_ACTIVE_ANON || lru == LRU_ACTIVE_FILE;
}

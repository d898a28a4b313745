// Dirty and writeback state of page-cache pages: dirtying with its
// accounting, cleaning before I/O, entering and leaving writeback, and the
// loop that writes a mapping's dirty pages back in index order; the
// writers' throttle.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct address_space;
struct bdi_writeback;
struct ctl_table;
struct inode;
struct page;

enum writeback_sync_modes {
	WB_SYNC_NONE, // do not wait
	WB_SYNC_ALL,  // integrity: wait on every page
};

// Why the flushers were woken.
enum wb_reason {
	WB_REASON_BACKGROUND,
	WB_REASON_VMSCAN,
	WB_REASON_SYNC,
	WB_REASON_PERIODIC,
	WB_REASON_LAPTOP_TIMER,
	WB_REASON_FS_FREE_SPACE,
	WB_REASON_FORKER_THREAD,
	WB_REASON_FOREIGN_FLUSH,
	WB_REASON_MAX,
};

// One writeback request.
struct writeback_control {
	long nr_to_write;
	long pages_skipped;
	loff_t range_start;
	loff_t range_end; // inclusive
	enum writeback_sync_modes sync_mode;
	unsigned for_kupdate : 1;
	unsigned for_background : 1;
	unsigned tagged_writepages : 1;
	unsigned for_reclaim : 1;
	unsigned range_cyclic : 1;
	unsigned for_sync : 1;
	unsigned no_cgroup_owner : 1;
	unsigned punt_to_cgroup : 1;
};

typedef int (*writepage_t)(struct page *page, struct writeback_control *wbc, void *data);

__BEGIN_DECLS
// Asks every device's flusher to write back all it holds.
void wakeup_flusher_threads(enum wb_reason reason);
// Seconds an inode with only dirty times waits for writeback.
extern unsigned int dirtytime_expire_interval;
// Takes the inode off its device's dirty lists (eviction).
void inode_io_list_del(struct inode *inode);
// Sleeps until no writeback of the inode is in progress (eviction).
void inode_wait_for_writeback(struct inode *inode);
// Writes the inode's pages and metadata, waiting for them if sync.
int write_inode_now(struct inode *inode, int sync);
int sync_inode(struct inode *inode, struct writeback_control *wbc);
int dirtytime_interval_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

// Throttles a task that dirtied pages of the mapping, now and then.
void balance_dirty_pages_ratelimited(struct address_space *mapping);
// The dirty-page limits, in pages: where writers are throttled and where
// background writeback starts.
void global_dirty_limits(unsigned long *pbackground, unsigned long *pdirty);
// A writeback's share of a dirty threshold (its device's ratios applied).
struct bdi_writeback;
unsigned long wb_calc_thresh(struct bdi_writeback *wb, unsigned long thresh);
// The vm.dirty_* settings (a ratio, or bytes when non-zero: setting one
// zeroes the other), the checking interval they give, and their handlers.
extern int dirty_background_ratio;
extern unsigned long dirty_background_bytes;
extern int vm_dirty_ratio;
extern unsigned long vm_dirty_bytes;
extern int vm_highmem_is_dirtyable;
extern unsigned long ratelimit_pages;
extern unsigned long dirty_bytes_min;
void writeback_set_ratelimit(void);
int dirty_background_ratio_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int dirty_background_bytes_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int dirty_ratio_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int dirty_bytes_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
// Counts one written page against the device's completions.
void __wb_writeout_inc(struct bdi_writeback *wb);
// Pages dirtied since the throttle last looked.
extern int bdp_ratelimits;
void page_writeback_init(void);

int set_page_dirty(struct page *page);
int set_page_dirty_lock(struct page *page);
int __set_page_dirty_nobuffers(struct page *page);
int __set_page_dirty_no_writeback(struct page *page);
void account_page_dirtied(struct page *page, struct address_space *mapping);
void account_page_redirty(struct page *page);
int redirty_page_for_writepage(struct writeback_control *wbc, struct page *page);
void account_page_cleaned(struct page *page, struct address_space *mapping, struct bdi_writeback *wb);
void __cancel_dirty_page(struct page *page);
int clear_page_dirty_for_io(struct page *page);
int __test_set_page_writeback(struct page *page, bool keep_write);
int test_clear_page_writeback(struct page *page);
void tag_pages_for_writeback(struct address_space *mapping, unsigned long start, unsigned long end);
int write_cache_pages(struct address_space *mapping, struct writeback_control *wbc, writepage_t writepage,
		      void *data);
int generic_writepages(struct address_space *mapping, struct writeback_control *wbc);
int do_writepages(struct address_space *mapping, struct writeback_control *wbc);
int write_one_page(struct page *page);
void wait_on_page_writeback(struct page *page);
void wait_for_stable_page(struct page *page);
__END_DECLS

static inline int set_page_writeback(struct page *page)
{
	return __test_set_page_writeback(page, false);
}

static inline int set_page_writeback_keepwrite(struct page *page)
{
	return __test_set_page_writeback(page, true);
}

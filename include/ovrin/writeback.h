// Dirty and writeback state of page-cache pages: dirtying with its
// accounting, cleaning before I/O, entering and leaving writeback, and the
// loop that writes a mapping's dirty pages back in index order; the
// writers' throttle.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/flex_proportions.h>
#include <ovrin/spinlock.h>
#include <ovrin/timer.h>
#include <ovrin/types.h>

struct address_space;
struct backing_dev_info;
struct bdi_writeback;
struct ctl_table;
struct inode;
struct page;
struct super_block;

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

// The devices that share the dirty limit: their shares of the recent
// page-write completions (aged every 3 s by the period timer while
// completions come in; period_time 0 while it is stopped), and a global
// limit that follows the threshold up at once and down slowly.
struct wb_domain {
	spinlock_t lock;
	struct fprop_global completions;
	struct timer_list period_timer;
	unsigned long period_time;
	unsigned long dirty_limit_tstamp;
	unsigned long dirty_limit;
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
// A writeback's share of a dirty threshold: its part of the recent
// completions of what the reserves leave, plus its own reserve, at most
// its allowance.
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
// Counts one written page against the device's completions (the second
// with interrupts saved).
void __wb_writeout_inc(struct bdi_writeback *wb);
void wb_writeout_inc(struct bdi_writeback *wb);
// Pages dirtied since the throttle last looked, and pages dirtied by tasks
// that exited before they paid for them.
extern int bdp_ratelimits;
extern int dirty_throttle_leaks;
// The one domain of all devices; 0 or -ENOMEM.
extern struct wb_domain global_wb_domain;
int wb_domain_init(struct wb_domain *dom, gfp_t gfp);
// Whether the flusher's background writeback should go on.
bool wb_over_bg_thresh(struct bdi_writeback *wb);
// Updates the writeback's bandwidth estimate after a flusher pass that
// started at start_time.
void wb_update_bandwidth(struct bdi_writeback *wb, unsigned long start_time);
// Laptop mode: the delay in jiffies (0: off); a device's I/O pushes its
// flush to that delay from now, a full sync cancels every device's.
extern int laptop_mode;
void laptop_io_completion(struct backing_dev_info *info);
void laptop_sync_completion(void);
void laptop_mode_timer_fn(struct timer_list *t);
// The flusher's periodic interval and the age of dirty data it writes, in
// centiseconds; the block layer's dump switch.
extern unsigned int dirty_writeback_interval;
extern unsigned int dirty_expire_interval;
extern int block_dump;
int dirty_writeback_centisecs_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
// Kicks the device's flusher into background writeback; into writing all
// it holds (only if it holds dirty inodes).
void wb_start_background_writeback(struct bdi_writeback *wb);
void wakeup_flusher_threads_bdi(struct backing_dev_info *bdi, enum wb_reason reason);
// Dirty file pages plus dirty inodes: what a write-everything pass takes on.
long get_nr_dirty_pages(void);
// With the superblock's s_umount held: has its device's flusher write nr
// pages of its inodes (tag and write) and waits; the same with every dirty
// page of the system; the same unless s_umount is contended or the flusher
// busy; integrity writeback of all its inodes, then waits for every page
// that was under writeback.
void writeback_inodes_sb_nr(struct super_block *sb, unsigned long nr, enum wb_reason reason);
void writeback_inodes_sb(struct super_block *sb, enum wb_reason reason);
void try_to_writeback_inodes_sb(struct super_block *sb, enum wb_reason reason);
void sync_inodes_sb(struct super_block *sb);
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
int write_cache_pages(struct address_space *mapping, struct writeback_control *wbc, writepage_t writepage, void *data);
int generic_writepages(struct address_space *mapping, struct writeback_control *wbc);
int do_writepages(struct address_space *mapping, struct writeback_control *wbc);
int write_one_page(struct page *page);
void wait_on_page_writeback(struct page *page);
void wait_for_stable_page(struct page *page);
__END_DECLS

inline int set_page_writeback(struct page *page)
{
	return __test_set_page_writeback(page, false);
}

inline int set_page_writeback_keepwrite(struct page *page)
{
	return __test_set_page_writeback(page, true);
}

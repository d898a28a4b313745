// Backing devices as the page cache uses them: where a file's dirty pages
// go, how far it reads ahead, and the writeback counters of its one
// writeback context.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/flex_proportions.h>
#include <ovrin/kref.h>
#include <ovrin/list.h>
#include <ovrin/rbtree.h>
#include <ovrin/spinlock.h>
#include <ovrin/stdarg.h>
#include <ovrin/timer.h>
#include <ovrin/types.h>
#include <ovrin/wait.h>
#include <ovrin/workqueue.h>
#include <ovrin/writeback.h>

struct address_space;
struct dentry;
struct device;
struct inode;

// Capabilities.
#define BDI_CAP_WRITEBACK 0x1
#define BDI_CAP_WRITEBACK_ACCT 0x2
#define BDI_CAP_STRICTLIMIT 0x4

enum wb_stat_item { WB_RECLAIMABLE, WB_WRITEBACK, WB_DIRTIED, WB_WRITTEN, NR_WB_STAT_ITEMS };

// Bits of bdi_writeback.congested.
enum wb_congested_state {
	WB_async_congested,
	WB_sync_congested,
};

struct backing_dev_info;

// Bits of bdi_writeback.state.
enum wb_state {
	WB_registered,
	WB_writeback_running,
	// b_dirty, b_io or b_more_io holds an inode.
	WB_has_dirty_io,
	WB_start_all,
};

struct bdi_writeback {
	struct backing_dev_info *bdi;
	unsigned long state;
	// Jiffies of the last periodic flush.
	unsigned long last_old_flush;
	atomic_long_t stat[NR_WB_STAT_ITEMS];
	unsigned long congested;
	// The bandwidth estimate's last sample: when, and the dirtied and
	// written counts then.
	unsigned long bw_time_stamp;
	unsigned long dirtied_stamp;
	unsigned long written_stamp;
	// Pages per second this writeback writes, and its smoothed value.
	unsigned long write_bandwidth;
	unsigned long avg_write_bandwidth;
	// Pages per second a dirtier may dirty, and the balanced target.
	unsigned long dirty_ratelimit;
	unsigned long balanced_dirty_ratelimit;
	// Jiffies of the last throttling sleep.
	unsigned long dirty_sleep;
	// Its share of the recently completed page writes, and whether a
	// throttled task found it over its share of the limit.
	struct fprop_local_percpu completions;
	int dirty_exceeded;
	// Why the pending write-everything request (WB_start_all) was made.
	enum wb_reason start_all_reason;
	// work_lock (taken with bottom halves off) guards work_list, the
	// queued flusher requests, oldest first, and the arming of dwork,
	// the flusher itself (wb_workfn on bdi_wq).
	spinlock_t work_lock;
	struct list_head work_list;
	struct delayed_work dwork;
	// Guards the four lists of dirty inodes, each newest at the head:
	// dirty and not yet picked (by dirtied_when), picked for this pass,
	// to be retried in this pass, timestamps only.
	spinlock_t list_lock;
	struct list_head b_dirty;
	struct list_head b_io;
	struct list_head b_more_io;
	struct list_head b_dirty_time;
	// On the device's wb_list.
	struct list_head bdi_node;
};

struct backing_dev_info {
	// Unique, from 1 in registration order; the position in bdi_tree.
	u64 id;
	struct rb_node rb_node;
	// On bdi_list while registered.
	struct list_head bdi_list;
	unsigned long ra_pages;
	unsigned long io_pages;
	struct kref refcnt;
	// Laptop mode: flushes the device a while after its last I/O.
	struct timer_list laptop_mode_wb_timer;
	unsigned int capabilities;
	// Percent of the dirty threshold reserved for and allowed to the
	// device, and the allowance scaled to 1024.
	unsigned int min_ratio;
	unsigned int max_ratio;
	unsigned int max_prop_frac;
	// Sum of the bandwidths of its writebacks that have dirty I/O.
	atomic_long_t tot_write_bandwidth;
	struct bdi_writeback wb;
	struct list_head wb_list;
	struct wait_queue_head wb_waitq;
	// The class device while registered, and its name.
	struct device *dev;
	char dev_name[64];
	struct device *owner;
	struct dentry *debug_dir;
};

__BEGIN_DECLS
// The device of inodes without real backing: no capabilities, no readahead.
extern struct backing_dev_info noop_backing_dev_info;
// Registered devices.
extern struct list_head bdi_list;
// The workqueue every flusher runs on ("writeback").
extern struct workqueue_struct *bdi_wq;
// Sets up a device (one reference, the full dirty share) and its
// writeback, unregistered and clean, with the initial bandwidth; 0.
int bdi_init(struct backing_dev_info *bdi);
// A set-up device of its own (a request queue's), or null; bdi_put drops
// a reference and frees it at the last.
struct backing_dev_info *bdi_alloc(int node_id);
void bdi_put(struct backing_dev_info *bdi);
// Start-up ("subsys" level): sets up the device of inodes without backing.
int default_bdi_init(void);
// The device's name in messages: "(unknown)" unless registered.
const char *bdi_dev_name(struct backing_dev_info *bdi);
// Names a device and makes it visible (sysfs class "bdi", debugfs
// "bdi/NAME/stats", bdi_list, an id); once only (later calls answer 0).
__printf(2, 3) int bdi_register(struct backing_dev_info *bdi, const char *fmt, ...);
int bdi_register_va(struct backing_dev_info *bdi, const char *fmt, va_list args);
void bdi_set_owner(struct backing_dev_info *bdi, struct device *owner);
void bdi_unregister(struct backing_dev_info *bdi);
// A registered device by id, referenced; null when none.
struct backing_dev_info *bdi_get_by_id(u64 id);
// Percent of the dirty threshold reserved for (the sum over all devices
// stays below 100) and allowed to a device: 0 or -EINVAL, nothing changed.
int bdi_set_min_ratio(struct backing_dev_info *bdi, unsigned int min_ratio);
int bdi_set_max_ratio(struct backing_dev_info *bdi, unsigned int max_ratio);
// The sum of the reserved shares.
unsigned int bdi_min_ratio_sum(void);
// Congestion of a direction (0 asynchronous, 1 synchronous).
void set_bdi_congested(struct backing_dev_info *bdi, int sync);
void clear_bdi_congested(struct backing_dev_info *bdi, int sync);
extern struct wait_queue_head congestion_wqh[2];
extern atomic_t nr_wb_congested[2];
// Start-up ("postcore" level): the class "bdi" and the debugfs root.
struct class_;
extern struct class_ *bdi_class;
// The debugfs directory of the devices' statistics (null without debugfs).
extern struct dentry *bdi_debug_root;
int bdi_class_init(void);
// Arms the flusher for the periodic interval (only while registered);
// wakes it at once.
void wb_wakeup_delayed(struct bdi_writeback *wb);
void wb_wakeup(struct bdi_writeback *wb);
// The flusher: every writeback's dwork runs it.
void wb_workfn(struct work_struct *work);
struct backing_dev_info *inode_to_bdi(struct inode *inode);
// Whether reads of the device are congested.
bool inode_read_congested(struct inode *inode);
// Waits up to timeout jiffies for a congested device; the time left.
long congestion_wait(int sync, long timeout);
// The same, for a reclaimer, only while some device is congested.
long wait_iff_congested(int sync, long timeout);
__END_DECLS

inline struct bdi_writeback *inode_to_wb(struct inode *inode)
{
	return &inode_to_bdi(inode)->wb;
}

inline void inc_wb_stat(struct bdi_writeback *wb, enum wb_stat_item item)
{
	atomic_long_inc(&wb->stat[item]);
}

inline void dec_wb_stat(struct bdi_writeback *wb, enum wb_stat_item item)
{
	atomic_long_dec(&wb->stat[item]);
}

inline long wb_stat(struct bdi_writeback *wb, enum wb_stat_item item)
{
	return atomic_long_read(&wb->stat[item]);
}

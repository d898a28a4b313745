// Backing devices: setting up a device and its one writeback context, the
// device of inodes without real backing, registration under a name (the
// class "bdi" with its readahead and dirty-share files, a debugfs "stats"
// file, a numeric id), lookup by id, the last reference, and congestion
// with its two wait queues, and arming each writeback's flusher
// (fs/fs_writeback_work.cpp) on the writeback workqueue.
#include <ovrin/backing-dev.h>
#include <ovrin/debugfs.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/kstrtox.h>
#include <ovrin/mm.h>
#include <ovrin/printk.h>
#include <ovrin/interrupt.h>
#include <ovrin/rculist.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/trace_writeback_dirty.h>
#include <ovrin/writeback.h>

namespace {

// The bandwidth a writeback is taken to have before it measured any: 100
// MiB a second in pages.
constexpr unsigned long INIT_BW = 100UL << (20 - PAGE_SHIFT);

void wb_init(struct bdi_writeback *wb, struct backing_dev_info *bdi)
{
	memset(wb, 0, sizeof(*wb));
	wb->bdi = bdi;
	wb->last_old_flush = jiffies;
	INIT_LIST_HEAD(&wb->b_dirty);
	INIT_LIST_HEAD(&wb->b_io);
	INIT_LIST_HEAD(&wb->b_more_io);
	INIT_LIST_HEAD(&wb->b_dirty_time);
	spin_lock_init(&wb->list_lock);
	spin_lock_init(&wb->work_lock);
	INIT_LIST_HEAD(&wb->work_list);
	INIT_DELAYED_WORK(&wb->dwork, wb_workfn);
	wb->bw_time_stamp = jiffies;
	// A device with dirty inodes always counts some bandwidth.
	wb->balanced_dirty_ratelimit = INIT_BW;
	wb->dirty_ratelimit = INIT_BW;
	wb->write_bandwidth = INIT_BW;
	wb->avg_write_bandwidth = INIT_BW;
	wb->dirty_sleep = jiffies;
	fprop_local_init_percpu(&wb->completions, GFP_KERNEL);
}

} // namespace

BSS_INIT_LIST_HEAD(noop_bdi_list, &noop_backing_dev_info.bdi_list);
BSS_INIT_FIELD(noop_bdi_wb, noop_backing_dev_info.wb.bdi, &noop_backing_dev_info);
BSS_INIT_LIST_HEAD(noop_bdi_b_dirty, &noop_backing_dev_info.wb.b_dirty);
BSS_INIT_LIST_HEAD(noop_bdi_b_io, &noop_backing_dev_info.wb.b_io);
BSS_INIT_LIST_HEAD(noop_bdi_b_more_io, &noop_backing_dev_info.wb.b_more_io);
BSS_INIT_LIST_HEAD(noop_bdi_b_dirty_time, &noop_backing_dev_info.wb.b_dirty_time);
BSS_INIT_LIST_HEAD(noop_bdi_work_list, &noop_backing_dev_info.wb.work_list);
// Its first dirty inode adds its bandwidth to the device's total.
BSS_INIT_FIELD(noop_bdi_write_bw, noop_backing_dev_info.wb.write_bandwidth, INIT_BW);
BSS_INIT_FIELD(noop_bdi_avg_write_bw, noop_backing_dev_info.wb.avg_write_bandwidth, INIT_BW);

extern "C" {

// Usable before start-up sets it up: its lists are valid from the start.
constinit struct backing_dev_info noop_backing_dev_info = {};

int bdi_init(struct backing_dev_info *bdi)
{
	kref_init(&bdi->refcnt);
	timer_setup(&bdi->laptop_mode_wb_timer, laptop_mode_timer_fn, 0);
	bdi->min_ratio = 0;
	bdi->max_ratio = 100;
	bdi->max_prop_frac = FPROP_FRAC_BASE;
	INIT_LIST_HEAD(&bdi->bdi_list);
	INIT_LIST_HEAD(&bdi->wb_list);
	init_waitqueue_head(&bdi->wb_waitq);
	atomic_long_set(&bdi->tot_write_bandwidth, 0);
	wb_init(&bdi->wb, bdi);
	return 0;
}

int default_bdi_init(void)
{
	bdi_wq = alloc_workqueue("writeback", WQ_MEM_RECLAIM | WQ_UNBOUND | WQ_SYSFS, 0);
	if (!bdi_wq)
		return -ENOMEM;
	return bdi_init(&noop_backing_dev_info);
}

void wb_wakeup_delayed(struct bdi_writeback *wb)
{
	unsigned long timeout = msecs_to_jiffies(dirty_writeback_interval * 10);
	ovrin::spin_lock_bh_guard lock(wb->work_lock);
	// An armed flusher keeps its earlier time.
	if (test_bit(WB_registered, &wb->state))
		queue_delayed_work(bdi_wq, &wb->dwork, timeout);
}

void wb_wakeup(struct bdi_writeback *wb)
{
	ovrin::spin_lock_bh_guard lock(wb->work_lock);
	if (test_bit(WB_registered, &wb->state))
		mod_delayed_work(bdi_wq, &wb->dwork, 0);
}

} // extern "C"

subsys_initcall(default_bdi_init);

extern "C" {

constinit struct list_head bdi_list = LIST_HEAD_INIT(bdi_list);
DEFINE_SPINLOCK(bdi_lock);
constinit struct rb_root bdi_tree = {nullptr};
u64 bdi_id_cursor;
struct workqueue_struct *bdi_wq;
struct class_ *bdi_class;
struct dentry *bdi_debug_root;
struct wait_queue_head congestion_wqh[2] = {__WAIT_QUEUE_HEAD_INITIALIZER(congestion_wqh[0]),
					    __WAIT_QUEUE_HEAD_INITIALIZER(congestion_wqh[1])};
atomic_t nr_wb_congested[2];

} // extern "C"

namespace {

// The sum of the devices' reserved shares, in percent.
unsigned int bdi_min_ratio;
DEFINE_SPINLOCK(bdi_ratio_lock);

struct backing_dev_info *bdi_of(struct device *dev)
{
	return static_cast<struct backing_dev_info *>(dev_get_drvdata(dev));
}

ssize_t read_ahead_kb_show(struct device *dev, struct device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE - 1, "%lld\n", (long long)(bdi_of(dev)->ra_pages << (PAGE_SHIFT - 10)));
}

ssize_t read_ahead_kb_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	unsigned long kb;
	int ret = kstrtoul(buf, 10, &kb);
	if (ret < 0)
		return ret;
	bdi_of(dev)->ra_pages = kb >> (PAGE_SHIFT - 10);
	return ssize_t(count);
}

ssize_t min_ratio_show(struct device *dev, struct device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE - 1, "%lld\n", (long long)bdi_of(dev)->min_ratio);
}

ssize_t min_ratio_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	unsigned int ratio;
	int ret = kstrtouint(buf, 10, &ratio);
	if (ret < 0)
		return ret;
	ret = bdi_set_min_ratio(bdi_of(dev), ratio);
	return ret ? ret : ssize_t(count);
}

ssize_t max_ratio_show(struct device *dev, struct device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE - 1, "%lld\n", (long long)bdi_of(dev)->max_ratio);
}

ssize_t max_ratio_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	unsigned int ratio;
	int ret = kstrtouint(buf, 10, &ratio);
	if (ret < 0)
		return ret;
	ret = bdi_set_max_ratio(bdi_of(dev), ratio);
	return ret ? ret : ssize_t(count);
}

ssize_t stable_pages_required_show(struct device *dev, struct device_attribute *, char *buf)
{
	static bool warned;
	if (!warned) {
		warned = true;
		dev_warn(dev, "the stable_pages_required attribute has been removed. Use the stable_writes queue "
			      "attribute instead.\n");
	}
	return snprintf(buf, PAGE_SIZE - 1, "%d\n", 0);
}

DEVICE_ATTR_RW(read_ahead_kb);
DEVICE_ATTR_RW(min_ratio);
DEVICE_ATTR_RW(max_ratio);
DEVICE_ATTR_RO(stable_pages_required);

struct attribute *bdi_dev_attrs[] = {&dev_attr_read_ahead_kb.attr, &dev_attr_min_ratio.attr, &dev_attr_max_ratio.attr,
				     &dev_attr_stable_pages_required.attr, nullptr};
const struct attribute_group bdi_dev_group = {.attrs = bdi_dev_attrs};
const struct attribute_group *bdi_dev_groups[] = {&bdi_dev_group, nullptr};

unsigned long list_length(struct list_head *head, unsigned long state_bits = 0)
{
	unsigned long n = 0;
	struct inode *inode;
	list_for_each_entry(inode, head, i_io_list) {
		if (!state_bits || (inode->i_state & state_bits))
			n++;
	}
	return n;
}

int bdi_debug_stats_show(struct seq_file *m, void *)
{
	auto *bdi = static_cast<struct backing_dev_info *>(m->private_);
	struct bdi_writeback *wb = &bdi->wb;
	spin_lock(&wb->list_lock);
	unsigned long nr_dirty = list_length(&wb->b_dirty);
	unsigned long nr_io = list_length(&wb->b_io);
	unsigned long nr_more_io = list_length(&wb->b_more_io);
	unsigned long nr_dirty_time = list_length(&wb->b_dirty_time, I_DIRTY_TIME);
	spin_unlock(&wb->list_lock);
	unsigned long background_thresh, dirty_thresh;
	global_dirty_limits(&background_thresh, &dirty_thresh);
	unsigned long wb_thresh = wb_calc_thresh(wb, dirty_thresh);
	auto kb = [](unsigned long pages) { return pages << (PAGE_SHIFT - 10); };
	seq_printf(m,
		   "BdiWriteback:       %10lu kB\n"
		   "BdiReclaimable:     %10lu kB\n"
		   "BdiDirtyThresh:     %10lu kB\n"
		   "DirtyThresh:        %10lu kB\n"
		   "BackgroundThresh:   %10lu kB\n"
		   "BdiDirtied:         %10lu kB\n"
		   "BdiWritten:         %10lu kB\n"
		   "BdiWriteBandwidth:  %10lu kBps\n"
		   "b_dirty:            %10lu\n"
		   "b_io:               %10lu\n"
		   "b_more_io:          %10lu\n"
		   "b_dirty_time:       %10lu\n"
		   "bdi_list:           %10u\n"
		   "state:              %10lx\n",
		   kb(static_cast<unsigned long>(wb_stat(wb, WB_WRITEBACK))),
		   kb(static_cast<unsigned long>(wb_stat(wb, WB_RECLAIMABLE))), kb(wb_thresh), kb(dirty_thresh),
		   kb(background_thresh), kb(static_cast<unsigned long>(wb_stat(wb, WB_DIRTIED))),
		   kb(static_cast<unsigned long>(wb_stat(wb, WB_WRITTEN))), kb(wb->write_bandwidth), nr_dirty, nr_io,
		   nr_more_io, nr_dirty_time, unsigned(!list_empty(&bdi->bdi_list)), wb->state);
	return 0;
}

int bdi_debug_stats_open(struct inode *inode, struct file *file)
{
	return single_open(file, bdi_debug_stats_show, inode->i_private);
}

const struct file_operations bdi_debug_stats_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = bdi_debug_stats_open,
	.release = single_release,
};

void bdi_remove_from_list(struct backing_dev_info *bdi)
{
	spin_lock_bh(&bdi_lock);
	rb_erase(&bdi->rb_node, &bdi_tree);
	list_del_init(&bdi->bdi_list);
	spin_unlock_bh(&bdi_lock);
	synchronize_rcu();
}

// Stops the writeback: no more flusher work is queued for it, and what
// was queued is run (an unregistered writeback's flusher only finishes
// its requests) before the device goes.
void wb_shutdown(struct bdi_writeback *wb)
{
	{
		ovrin::spin_lock_bh_guard lock(wb->work_lock);
		if (!test_and_clear_bit(WB_registered, &wb->state))
			return;
	}
	list_del_init(&wb->bdi_node);
	mod_delayed_work(bdi_wq, &wb->dwork, 0);
	flush_delayed_work(&wb->dwork);
	WARN_ON(!list_empty(&wb->work_list));
}

void release_bdi(struct kref *ref)
{
	struct backing_dev_info *bdi = container_of(ref, struct backing_dev_info, refcnt);
	if (test_bit(WB_registered, &bdi->wb.state))
		bdi_unregister(bdi);
	WARN_ON_ONCE(bdi->dev);
	del_timer_sync(&bdi->laptop_mode_wb_timer);
	kfree(bdi);
}

} // namespace

extern "C" {

struct backing_dev_info *bdi_alloc(int)
{
	auto *bdi = static_cast<struct backing_dev_info *>(kzalloc(sizeof(struct backing_dev_info), GFP_KERNEL));
	if (!bdi)
		return nullptr;
	if (bdi_init(bdi)) {
		kfree(bdi);
		return nullptr;
	}
	bdi->capabilities = BDI_CAP_WRITEBACK | BDI_CAP_WRITEBACK_ACCT;
	bdi->ra_pages = 32; // 128 KiB
	bdi->io_pages = 32;
	return bdi;
}

int bdi_register_va(struct backing_dev_info *bdi, const char *fmt, va_list args)
{
	if (bdi->dev) // registers once
		return 0;
	vsnprintf(bdi->dev_name, sizeof bdi->dev_name, fmt, args);
	struct device *dev = device_create(bdi_class, nullptr, 0, bdi, "%s", bdi->dev_name);
	if (IS_ERR(dev))
		return int(PTR_ERR(dev));
	list_add_tail(&bdi->wb.bdi_node, &bdi->wb_list);
	bdi->dev = dev;
	if (bdi_debug_root) {
		bdi->debug_dir = debugfs_create_dir(bdi->dev_name, bdi_debug_root);
		debugfs_create_file("stats", 0444, bdi->debug_dir, bdi, &bdi_debug_stats_fops);
	}
	set_bit(WB_registered, &bdi->wb.state);
	trace_writeback_bdi_register(bdi);

	spin_lock_bh(&bdi_lock);
	bdi->id = ++bdi_id_cursor;
	struct rb_node **p = &bdi_tree.rb_node, *parent = nullptr;
	while (*p) {
		parent = *p;
		struct backing_dev_info *other = rb_entry(parent, struct backing_dev_info, rb_node);
		p = bdi->id < other->id ? &parent->rb_left : &parent->rb_right;
	}
	rb_link_node(&bdi->rb_node, parent, p);
	rb_insert_color(&bdi->rb_node, &bdi_tree);
	list_add_tail_rcu(&bdi->bdi_list, &bdi_list);
	spin_unlock_bh(&bdi_lock);
	return 0;
}

int bdi_register(struct backing_dev_info *bdi, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int ret = bdi_register_va(bdi, fmt, args);
	va_end(args);
	return ret;
}

void bdi_set_owner(struct backing_dev_info *bdi, struct device *owner)
{
	WARN_ON_ONCE(bdi->owner);
	bdi->owner = owner;
	get_device(owner);
}

void bdi_unregister(struct backing_dev_info *bdi)
{
	if (bdi->id && !list_empty(&bdi->bdi_list))
		bdi_remove_from_list(bdi);
	bool registered = test_bit(WB_registered, &bdi->wb.state);
	wb_shutdown(&bdi->wb);
	if (bdi->min_ratio)
		bdi_set_min_ratio(bdi, 0);
	if (registered || bdi->dev) {
		debugfs_remove(bdi->debug_dir);
		bdi->debug_dir = nullptr;
		if (bdi->dev)
			device_unregister(bdi->dev);
		bdi->dev = nullptr;
	}
	if (bdi->owner) {
		put_device(bdi->owner);
		bdi->owner = nullptr;
	}
}

void bdi_put(struct backing_dev_info *bdi)
{
	kref_put(&bdi->refcnt, release_bdi);
}

struct backing_dev_info *bdi_get_by_id(u64 id)
{
	struct backing_dev_info *found = nullptr;
	spin_lock_bh(&bdi_lock);
	struct rb_node *n = bdi_tree.rb_node;
	while (n) {
		struct backing_dev_info *bdi = rb_entry(n, struct backing_dev_info, rb_node);
		if (id < bdi->id) {
			n = n->rb_left;
		} else if (id > bdi->id) {
			n = n->rb_right;
		} else {
			kref_get(&bdi->refcnt);
			found = bdi;
			break;
		}
	}
	spin_unlock_bh(&bdi_lock);
	return found;
}

const char *bdi_dev_name(struct backing_dev_info *bdi)
{
	if (!bdi || !bdi->dev)
		return "(unknown)";
	return bdi->dev_name;
}

int bdi_set_min_ratio(struct backing_dev_info *bdi, unsigned int min_ratio)
{
	int ret = 0;
	spin_lock_bh(&bdi_ratio_lock);
	if (min_ratio > bdi->max_ratio) {
		ret = -EINVAL;
	} else {
		int delta = int(min_ratio) - int(bdi->min_ratio);
		if (int(bdi_min_ratio) + delta < 100) {
			bdi_min_ratio = unsigned(int(bdi_min_ratio) + delta);
			bdi->min_ratio = min_ratio;
		} else {
			ret = -EINVAL;
		}
	}
	spin_unlock_bh(&bdi_ratio_lock);
	return ret;
}

int bdi_set_max_ratio(struct backing_dev_info *bdi, unsigned int max_ratio)
{
	if (max_ratio > 100)
		return -EINVAL;
	int ret = 0;
	spin_lock_bh(&bdi_ratio_lock);
	if (bdi->min_ratio > max_ratio) {
		ret = -EINVAL;
	} else {
		bdi->max_ratio = max_ratio;
		bdi->max_prop_frac = (FPROP_FRAC_BASE * max_ratio) / 100;
	}
	spin_unlock_bh(&bdi_ratio_lock);
	return ret;
}

unsigned int bdi_min_ratio_sum(void)
{
	return bdi_min_ratio;
}

bool mapping_can_writeback(struct address_space *mapping)
{
	return inode_to_bdi(mapping->host)->capabilities & BDI_CAP_WRITEBACK;
}

bool inode_read_congested(struct inode *inode)
{
	return inode_to_bdi(inode)->wb.congested & (1UL << WB_sync_congested);
}

void set_bdi_congested(struct backing_dev_info *bdi, int sync)
{
	unsigned bit = sync ? WB_sync_congested : WB_async_congested;
	if (!test_and_set_bit(bit, &bdi->wb.congested))
		atomic_inc(&nr_wb_congested[sync]);
}

void clear_bdi_congested(struct backing_dev_info *bdi, int sync)
{
	unsigned bit = sync ? WB_sync_congested : WB_async_congested;
	if (test_and_clear_bit(bit, &bdi->wb.congested))
		atomic_dec(&nr_wb_congested[sync]);
	barrier();
	if (waitqueue_active(&congestion_wqh[sync]))
		wake_up(&congestion_wqh[sync]);
}

namespace {

long congestion_sleep(int sync, long timeout)
{
	DEFINE_WAIT(wait);
	prepare_to_wait(&congestion_wqh[sync], &wait, TASK_UNINTERRUPTIBLE);
	long ret = io_schedule_timeout(timeout);
	finish_wait(&congestion_wqh[sync], &wait);
	return ret;
}

} // namespace

long congestion_wait(int sync, long timeout)
{
	unsigned long start = jiffies;
	long ret = congestion_sleep(sync, timeout);
	trace_writeback_congestion_wait(jiffies_to_usecs((unsigned long)timeout), jiffies_to_usecs(jiffies - start));
	return ret;
}

long wait_iff_congested(int sync, long timeout)
{
	unsigned long start = jiffies;
	long ret;
	if (atomic_read(&nr_wb_congested[sync]) == 0) {
		cond_resched();
		ret = timeout - long(jiffies - start);
		if (ret < 0)
			ret = 0;
	} else {
		ret = congestion_sleep(sync, timeout);
	}
	trace_writeback_wait_iff_congested(jiffies_to_usecs((unsigned long)timeout), jiffies_to_usecs(jiffies - start));
	return ret;
}

int bdi_class_init(void)
{
	bdi_class = class_create(nullptr, "bdi");
	if (IS_ERR(bdi_class))
		return int(PTR_ERR(bdi_class));
	bdi_class->dev_groups = bdi_dev_groups;
	bdi_debug_root = debugfs_create_dir("bdi", nullptr);
	if (IS_ERR(bdi_debug_root))
		bdi_debug_root = nullptr;
	return 0;
}

} // extern "C"

postcore_initcall(bdi_class_init);

// The "queue" directory of a disk: the request queue's limits and
// switches, the tunable ones writable, and its registration when the
// disk is added.
#include <ovrin/backing-dev.h>
#include <ovrin/blk-mq.h>
#include <ovrin/blk-wbt.h>
#include <ovrin/blktrace.h>
#include <ovrin/bug.h>
#include <ovrin/debugfs.h>
#include <ovrin/export.h>
#include <ovrin/jiffies.h>
#include <ovrin/kobject.h>
#include <ovrin/kstrtox.h>
#include <ovrin/math.h>
#include <ovrin/math64.h>
#include <ovrin/printk.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>

#include "blk.h"

namespace {

struct queue_sysfs_entry {
	struct attribute attr;
	ssize_t (*show)(struct request_queue *q, char *page);
	ssize_t (*store)(struct request_queue *q, const char *page, size_t count);
};

} // namespace

static ssize_t queue_var_show(unsigned long var, char *page)
{
	return sprintf(page, "%lu\n", var);
}

static ssize_t queue_var_store(unsigned long *var, const char *page, size_t count)
{
	unsigned long v;
	if (kstrtoul(page, 10, &v))
		return -EINVAL;
	*var = v;
	return ssize_t(count);
}

static ssize_t queue_bytes_show(unsigned int sectors, char *page)
{
	return sprintf(page, "%llu\n", (unsigned long long)sectors << 9);
}

// A limit shown as it is kept, one kept in sectors shown in bytes, and
// one kept in sectors shown in KiB.
template <auto field>
static ssize_t queue_limit_show(struct request_queue *q, char *page)
{
	return queue_var_show(q->limits.*field, page);
}

template <auto field>
static ssize_t queue_limit_bytes_show(struct request_queue *q, char *page)
{
	return queue_bytes_show(q->limits.*field, page);
}

template <auto field>
static ssize_t queue_limit_kb_show(struct request_queue *q, char *page)
{
	return queue_var_show(q->limits.*field >> 1, page);
}

static ssize_t queue_requests_show(struct request_queue *q, char *page)
{
	return queue_var_show(q->nr_requests, page);
}

static ssize_t queue_requests_store(struct request_queue *q, const char *page, size_t count)
{
	if (!q->mq_ops)
		return -EINVAL;
	unsigned long nr;
	ssize_t ret = queue_var_store(&nr, page, count);
	if (ret < 0)
		return ret;
	if (nr < 4)
		nr = 4;
	int err = blk_mq_update_nr_requests(q, unsigned(nr));
	return err ? err : ret;
}

static ssize_t queue_ra_show(struct request_queue *q, char *page)
{
	return queue_var_show(q->backing_dev_info->ra_pages << (PAGE_SHIFT - 10), page);
}

static ssize_t queue_ra_store(struct request_queue *q, const char *page, size_t count)
{
	unsigned long ra_kb;
	ssize_t ret = queue_var_store(&ra_kb, page, count);
	if (ret < 0)
		return ret;
	q->backing_dev_info->ra_pages = ra_kb >> (PAGE_SHIFT - 10);
	return ret;
}

static ssize_t queue_max_sectors_store(struct request_queue *q, const char *page, size_t count)
{
	unsigned long max_sectors_kb, max_hw_sectors_kb = q->limits.max_hw_sectors >> 1;
	unsigned long page_kb = 1UL << (PAGE_SHIFT - 10);
	ssize_t ret = queue_var_store(&max_sectors_kb, page, count);
	if (ret < 0)
		return ret;
	unsigned long dev_kb = q->limits.max_dev_sectors >> 1;
	// A 0 on either side sets no limit from that side.
	if (!max_hw_sectors_kb)
		max_hw_sectors_kb = dev_kb;
	else if (dev_kb)
		max_hw_sectors_kb = ovrin::min(max_hw_sectors_kb, dev_kb);
	if (max_sectors_kb > max_hw_sectors_kb || max_sectors_kb < page_kb)
		return -EINVAL;
	ovrin::spin_lock_irqsave_guard guard(q->queue_lock);
	q->limits.max_sectors = unsigned(max_sectors_kb << 1);
	q->backing_dev_info->io_pages = max_sectors_kb >> (PAGE_SHIFT - 10);
	return ret;
}

static ssize_t queue_logical_block_size_show(struct request_queue *q, char *page)
{
	return queue_var_show(q->limits.logical_block_size ? q->limits.logical_block_size : 512, page);
}

static ssize_t queue_discard_max_store(struct request_queue *q, const char *page, size_t count)
{
	unsigned long max_discard;
	ssize_t ret = queue_var_store(&max_discard, page, count);
	if (ret < 0)
		return ret;
	if (max_discard & (q->limits.discard_granularity - 1))
		return -EINVAL;
	max_discard >>= 9;
	if (max_discard > q->limits.max_hw_discard_sectors)
		max_discard = q->limits.max_hw_discard_sectors;
	q->limits.max_discard_sectors = unsigned(max_discard);
	return ret;
}

static ssize_t queue_zoned_show(struct request_queue *, char *page)
{
	return sprintf(page, "none\n");
}

static ssize_t queue_zero_show(struct request_queue *, char *page)
{
	return queue_var_show(0, page);
}

// The flag files: show the bit, store sets it for non-zero (or, with
// neg, for zero).
template <unsigned int flag, bool neg>
static ssize_t queue_flag_show(struct request_queue *q, char *page)
{
	bool bit = blk_queue_flag(q, flag);
	return queue_var_show(neg ? !bit : bit, page);
}

template <unsigned int flag, bool neg>
static ssize_t queue_flag_store(struct request_queue *q, const char *page, size_t count)
{
	unsigned long val;
	ssize_t ret = queue_var_store(&val, page, count);
	if (ret < 0)
		return ret;
	if (neg)
		val = !val;
	if (val)
		blk_queue_flag_set(flag, q);
	else
		blk_queue_flag_clear(flag, q);
	return ret;
}

static ssize_t queue_nomerges_show(struct request_queue *q, char *page)
{
	return queue_var_show((blk_queue_flag(q, QUEUE_FLAG_NOMERGES) << 1) | blk_queue_flag(q, QUEUE_FLAG_NOXMERGES),
			      page);
}

static ssize_t queue_nomerges_store(struct request_queue *q, const char *page, size_t count)
{
	unsigned long nm;
	ssize_t ret = queue_var_store(&nm, page, count);
	if (ret < 0)
		return ret;
	blk_queue_flag_clear(QUEUE_FLAG_NOMERGES, q);
	blk_queue_flag_clear(QUEUE_FLAG_NOXMERGES, q);
	if (nm == 2)
		blk_queue_flag_set(QUEUE_FLAG_NOMERGES, q);
	else if (nm)
		blk_queue_flag_set(QUEUE_FLAG_NOXMERGES, q);
	return ret;
}

static ssize_t queue_rq_affinity_show(struct request_queue *q, char *page)
{
	bool set = blk_queue_flag(q, QUEUE_FLAG_SAME_COMP);
	bool force = blk_queue_flag(q, QUEUE_FLAG_SAME_FORCE);
	return queue_var_show(unsigned(set) << unsigned(force), page);
}

// One processor: there is nowhere else to complete.
static ssize_t queue_rq_affinity_store(struct request_queue *, const char *, size_t)
{
	return -EINVAL;
}

static ssize_t queue_poll_store(struct request_queue *q, const char *page, size_t count)
{
	if (!q->tag_set || q->tag_set->nr_maps <= HCTX_TYPE_POLL || !q->tag_set->map[HCTX_TYPE_POLL].nr_queues)
		return -EINVAL;
	unsigned long poll_on;
	ssize_t ret = queue_var_store(&poll_on, page, count);
	if (ret < 0)
		return ret;
	if (poll_on)
		blk_queue_flag_set(QUEUE_FLAG_POLL, q);
	else
		blk_queue_flag_clear(QUEUE_FLAG_POLL, q);
	return ret;
}

static ssize_t queue_poll_delay_show(struct request_queue *q, char *page)
{
	int val = q->poll_nsec == BLK_MQ_POLL_CLASSIC ? BLK_MQ_POLL_CLASSIC : q->poll_nsec / 1000;
	return sprintf(page, "%d\n", val);
}

static ssize_t queue_poll_delay_store(struct request_queue *q, const char *page, size_t count)
{
	if (!q->mq_ops || !q->mq_ops->poll)
		return -EINVAL;
	int val;
	int err = kstrtoint(page, 10, &val);
	if (err < 0)
		return err;
	if (val == BLK_MQ_POLL_CLASSIC)
		q->poll_nsec = BLK_MQ_POLL_CLASSIC;
	else if (val >= 0)
		q->poll_nsec = val * 1000;
	else
		return -EINVAL;
	return ssize_t(count);
}

static ssize_t queue_io_timeout_show(struct request_queue *q, char *page)
{
	return sprintf(page, "%u\n", jiffies_to_msecs(q->rq_timeout));
}

static ssize_t queue_io_timeout_store(struct request_queue *q, const char *page, size_t count)
{
	unsigned int val;
	int err = kstrtouint(page, 10, &val);
	if (err || val == 0)
		return -EINVAL;
	blk_queue_rq_timeout(q, unsigned(__msecs_to_jiffies(val)));
	return ssize_t(count);
}

static ssize_t queue_wc_show(struct request_queue *q, char *page)
{
	if (blk_queue_flag(q, QUEUE_FLAG_WC))
		return sprintf(page, "write back\n");
	return sprintf(page, "write through\n");
}

static ssize_t queue_wc_store(struct request_queue *q, const char *page, size_t count)
{
	int set = -1;
	if (!strncmp(page, "write back", 10))
		set = 1;
	else if (!strncmp(page, "write through", 13) || !strncmp(page, "none", 4))
		set = 0;
	if (set == -1)
		return -EINVAL;
	if (set)
		blk_queue_flag_set(QUEUE_FLAG_WC, q);
	else
		blk_queue_flag_clear(QUEUE_FLAG_WC, q);
	return ssize_t(count);
}

static ssize_t queue_wb_lat_show(struct request_queue *q, char *page)
{
	if (!wbt_rq_qos(q))
		return -EINVAL;
	return sprintf(page, "%llu\n", div_u64(wbt_get_min_lat(q), 1000));
}

static ssize_t queue_wb_lat_store(struct request_queue *q, const char *page, size_t count)
{
	long long val;
	ssize_t ret = kstrtoll(page, 10, &val);
	if (ret < 0)
		return ret;
	if (val < -1)
		return -EINVAL;
	if (!wbt_rq_qos(q)) {
		ret = wbt_init(q);
		if (ret)
			return ret;
	}
	u64 lat = val == -1 ? wbt_default_latency_nsec(q) : u64(val) * 1000;
	if (wbt_get_min_lat(q) == lat)
		return ssize_t(count);
	// Requests in flight finish under the old limits before the new ones
	// apply.
	blk_mq_freeze_queue(q);
	blk_mq_quiesce_queue(q);
	wbt_set_min_lat(q, lat);
	blk_mq_unquiesce_queue(q);
	blk_mq_unfreeze_queue(q);
	return ssize_t(count);
}

#define QUEUE_RO_ENTRY(_name, _show)                 \
	constexpr struct queue_sysfs_entry _name = { \
		.attr = {.name = #_name, .mode = 0444}, .show = _show, .store = nullptr}
#define QUEUE_RW_ENTRY(_name, _show, _store)         \
	constexpr struct queue_sysfs_entry _name = { \
		.attr = {.name = #_name, .mode = 0644}, .show = _show, .store = _store}

namespace {

QUEUE_RW_ENTRY(nr_requests, queue_requests_show, queue_requests_store);
QUEUE_RW_ENTRY(read_ahead_kb, queue_ra_show, queue_ra_store);
QUEUE_RO_ENTRY(max_hw_sectors_kb, (queue_limit_kb_show<&queue_limits::max_hw_sectors>));
QUEUE_RW_ENTRY(max_sectors_kb, (queue_limit_kb_show<&queue_limits::max_sectors>), queue_max_sectors_store);
QUEUE_RO_ENTRY(max_segments, (queue_limit_show<&queue_limits::max_segments>));
QUEUE_RO_ENTRY(max_discard_segments, (queue_limit_show<&queue_limits::max_discard_segments>));
QUEUE_RO_ENTRY(max_integrity_segments, (queue_limit_show<&queue_limits::max_integrity_segments>));
QUEUE_RO_ENTRY(max_segment_size, (queue_limit_show<&queue_limits::max_segment_size>));
QUEUE_RW_ENTRY(scheduler, elv_iosched_show, elv_iosched_store);
QUEUE_RO_ENTRY(hw_sector_size, queue_logical_block_size_show);
QUEUE_RO_ENTRY(logical_block_size, queue_logical_block_size_show);
QUEUE_RO_ENTRY(physical_block_size, (queue_limit_show<&queue_limits::physical_block_size>));
QUEUE_RO_ENTRY(chunk_sectors, (queue_limit_show<&queue_limits::chunk_sectors>));
QUEUE_RO_ENTRY(minimum_io_size, (queue_limit_show<&queue_limits::io_min>));
QUEUE_RO_ENTRY(optimal_io_size, (queue_limit_show<&queue_limits::io_opt>));
QUEUE_RO_ENTRY(discard_granularity, (queue_limit_show<&queue_limits::discard_granularity>));
QUEUE_RW_ENTRY(discard_max_bytes, (queue_limit_bytes_show<&queue_limits::max_discard_sectors>),
	       queue_discard_max_store);
QUEUE_RO_ENTRY(discard_max_hw_bytes, (queue_limit_bytes_show<&queue_limits::max_hw_discard_sectors>));
QUEUE_RO_ENTRY(discard_zeroes_data, queue_zero_show);
QUEUE_RO_ENTRY(write_same_max_bytes, (queue_limit_bytes_show<&queue_limits::max_write_same_sectors>));
QUEUE_RO_ENTRY(write_zeroes_max_bytes, (queue_limit_bytes_show<&queue_limits::max_write_zeroes_sectors>));
QUEUE_RO_ENTRY(zone_append_max_bytes, (queue_limit_bytes_show<&queue_limits::max_zone_append_sectors>));
QUEUE_RO_ENTRY(zone_write_granularity, (queue_limit_show<&queue_limits::zone_write_granularity>));
QUEUE_RW_ENTRY(rotational, (queue_flag_show<QUEUE_FLAG_NONROT, true>), (queue_flag_store<QUEUE_FLAG_NONROT, true>));
QUEUE_RO_ENTRY(zoned, queue_zoned_show);
QUEUE_RO_ENTRY(nr_zones, queue_zero_show);
QUEUE_RO_ENTRY(max_open_zones, queue_zero_show);
QUEUE_RO_ENTRY(max_active_zones, queue_zero_show);
QUEUE_RW_ENTRY(nomerges, queue_nomerges_show, queue_nomerges_store);
QUEUE_RW_ENTRY(rq_affinity, queue_rq_affinity_show, queue_rq_affinity_store);
QUEUE_RW_ENTRY(iostats, (queue_flag_show<QUEUE_FLAG_IO_STAT, false>), (queue_flag_store<QUEUE_FLAG_IO_STAT, false>));
QUEUE_RW_ENTRY(stable_writes, (queue_flag_show<QUEUE_FLAG_STABLE_WRITES, false>),
	       (queue_flag_store<QUEUE_FLAG_STABLE_WRITES, false>));
QUEUE_RW_ENTRY(add_random, (queue_flag_show<QUEUE_FLAG_ADD_RANDOM, false>),
	       (queue_flag_store<QUEUE_FLAG_ADD_RANDOM, false>));
QUEUE_RW_ENTRY(io_poll, (queue_flag_show<QUEUE_FLAG_POLL, false>), queue_poll_store);
QUEUE_RW_ENTRY(write_cache, queue_wc_show, queue_wc_store);
QUEUE_RO_ENTRY(fua, (queue_flag_show<QUEUE_FLAG_FUA, false>));
QUEUE_RO_ENTRY(dax, (queue_flag_show<QUEUE_FLAG_DAX, false>));
QUEUE_RW_ENTRY(wbt_lat_usec, queue_wb_lat_show, queue_wb_lat_store);
QUEUE_RW_ENTRY(io_poll_delay, queue_poll_delay_show, queue_poll_delay_store);
QUEUE_RW_ENTRY(io_timeout, queue_io_timeout_show, queue_io_timeout_store);

struct attribute *const queue_attrs[] = {
	const_cast<struct attribute *>(&nr_requests.attr),
	const_cast<struct attribute *>(&read_ahead_kb.attr),
	const_cast<struct attribute *>(&max_hw_sectors_kb.attr),
	const_cast<struct attribute *>(&max_sectors_kb.attr),
	const_cast<struct attribute *>(&max_segments.attr),
	const_cast<struct attribute *>(&max_discard_segments.attr),
	const_cast<struct attribute *>(&max_integrity_segments.attr),
	const_cast<struct attribute *>(&max_segment_size.attr),
	const_cast<struct attribute *>(&scheduler.attr),
	const_cast<struct attribute *>(&hw_sector_size.attr),
	const_cast<struct attribute *>(&logical_block_size.attr),
	const_cast<struct attribute *>(&physical_block_size.attr),
	const_cast<struct attribute *>(&chunk_sectors.attr),
	const_cast<struct attribute *>(&minimum_io_size.attr),
	const_cast<struct attribute *>(&optimal_io_size.attr),
	const_cast<struct attribute *>(&discard_granularity.attr),
	const_cast<struct attribute *>(&discard_max_bytes.attr),
	const_cast<struct attribute *>(&discard_max_hw_bytes.attr),
	const_cast<struct attribute *>(&discard_zeroes_data.attr),
	const_cast<struct attribute *>(&write_same_max_bytes.attr),
	const_cast<struct attribute *>(&write_zeroes_max_bytes.attr),
	const_cast<struct attribute *>(&zone_append_max_bytes.attr),
	const_cast<struct attribute *>(&zone_write_granularity.attr),
	const_cast<struct attribute *>(&rotational.attr),
	const_cast<struct attribute *>(&zoned.attr),
	const_cast<struct attribute *>(&nr_zones.attr),
	const_cast<struct attribute *>(&max_open_zones.attr),
	const_cast<struct attribute *>(&max_active_zones.attr),
	const_cast<struct attribute *>(&nomerges.attr),
	const_cast<struct attribute *>(&rq_affinity.attr),
	const_cast<struct attribute *>(&iostats.attr),
	const_cast<struct attribute *>(&stable_writes.attr),
	const_cast<struct attribute *>(&add_random.attr),
	const_cast<struct attribute *>(&io_poll.attr),
	const_cast<struct attribute *>(&write_cache.attr),
	const_cast<struct attribute *>(&fua.attr),
	const_cast<struct attribute *>(&dax.attr),
	const_cast<struct attribute *>(&wbt_lat_usec.attr),
	const_cast<struct attribute *>(&io_poll_delay.attr),
	const_cast<struct attribute *>(&io_timeout.attr),
	nullptr,
};

} // namespace

static umode_t queue_attr_visible(struct kobject *kobj, struct attribute *attr, int)
{
	struct request_queue *q = container_of(kobj, struct request_queue, kobj);
	if (attr == &io_timeout.attr && (!q->mq_ops || !q->mq_ops->timeout))
		return 0;
	// No zoned devices.
	if (attr == &max_open_zones.attr || attr == &max_active_zones.attr)
		return 0;
	return attr->mode;
}

constexpr struct attribute_group queue_attr_group = {
	.is_visible = queue_attr_visible,
	.attrs = const_cast<struct attribute **>(queue_attrs),
};

ssize_t queue_attr_show(struct kobject *kobj, struct attribute *attr, char *page)
{
	auto *entry = container_of(attr, struct queue_sysfs_entry, attr);
	struct request_queue *q = container_of(kobj, struct request_queue, kobj);
	if (!entry->show)
		return -EIO;
	ovrin::mutex_guard guard(q->sysfs_lock);
	return entry->show(q, page);
}

ssize_t queue_attr_store(struct kobject *kobj, struct attribute *attr, const char *page, size_t length)
{
	auto *entry = container_of(attr, struct queue_sysfs_entry, attr);
	struct request_queue *q = container_of(kobj, struct request_queue, kobj);
	if (!entry->store)
		return -EIO;
	ovrin::mutex_guard guard(q->sysfs_lock);
	return entry->store(q, page, length);
}

constinit const struct sysfs_ops queue_sysfs_ops = {
	.show = queue_attr_show,
	.store = queue_attr_store,
};

namespace {

// Undoes the queue's directories in sysfs and debugfs on a failed
// registration, with the reference on the disk's device they took.
void unregister_dirs(struct request_queue *q, struct device *dev)
{
	{
		ovrin::mutex_guard guard(q->debugfs_mutex);
		debugfs_remove(q->debugfs_dir);
		q->debugfs_dir = nullptr;
	}
	kobject_del(&q->kobj);
	kobject_put(&dev->kobj);
}

} // namespace

int blk_register_queue(struct gendisk *disk)
{
	struct device *dev = disk_to_dev(disk);
	struct request_queue *q = disk->queue;
	if (WARN_ON(!q))
		return -ENXIO;
	WARN_ONCE(blk_queue_flag(q, QUEUE_FLAG_REGISTERED), "%s is registering an already registered queue\n",
		  kobject_name(&dev->kobj));
	// The directory first: a disk kept out of sysfs (an image without
	// it) leaves its queue as it was, its usage count in atomic mode.
	if (!dev->kobj.sd)
		return -ENOENT;
	ovrin::mutex_guard dir_guard(q->sysfs_dir_lock);
	int ret = kobject_add(&q->kobj, kobject_get(&dev->kobj), "%s", "queue");
	if (ret < 0) {
		kobject_put(&dev->kobj);
		return ret;
	}
	if (!blk_queue_flag(q, QUEUE_FLAG_INIT_DONE)) {
		blk_queue_flag_set(QUEUE_FLAG_INIT_DONE, q);
		percpu_ref_switch_to_percpu(&q->q_usage_counter);
	}
	blk_queue_update_readahead(q);
	ret = sysfs_create_group(&q->kobj, &queue_attr_group);
	if (ret) {
		kobject_del(&q->kobj);
		kobject_put(&dev->kobj);
		return ret;
	}
	{
		ovrin::mutex_guard guard(q->debugfs_mutex);
		q->debugfs_dir = debugfs_create_dir(kobject_name(q->kobj.parent), blk_debugfs_root);
	}
	if (q->mq_ops) {
		// A queue without its "mq" tree is not half registered: the
		// directories made so far go again and the disk has no queue.
		ret = __blk_mq_register_dev(dev, q);
		if (ret) {
			unregister_dirs(q, dev);
			return ret;
		}
		blk_mq_debugfs_register(q);
	}
	ovrin::mutex_guard guard(q->sysfs_lock);
	if (q->elevator) {
		ret = elv_register_queue(q, false);
		if (ret) {
			if (q->mq_ops)
				blk_mq_unregister_dev(dev, q);
			unregister_dirs(q, dev);
			return ret;
		}
	}
	blk_queue_flag_set(QUEUE_FLAG_REGISTERED, q);
	blk_trace_init_sysfs(dev);
	wbt_enable_default(q);
	blk_throtl_register_queue(q);
	kobject_uevent(&q->kobj, KOBJ_ADD);
	if (q->elevator)
		kobject_uevent(&q->elevator->kobj, KOBJ_ADD);
	return 0;
}
EXPORT_SYMBOL_GPL(blk_register_queue);

void blk_unregister_queue(struct gendisk *disk)
{
	struct request_queue *q = disk->queue;
	if (WARN_ON(!q))
		return;
	if (!blk_queue_flag(q, QUEUE_FLAG_REGISTERED))
		return;
	{
		ovrin::mutex_guard guard(q->sysfs_lock);
		blk_queue_flag_clear(QUEUE_FLAG_REGISTERED, q);
	}
	ovrin::mutex_guard dir_guard(q->sysfs_dir_lock);
	if (q->mq_ops)
		blk_mq_unregister_dev(disk_to_dev(disk), q);
	{
		ovrin::mutex_guard guard(q->sysfs_lock);
		if (q->elevator)
			elv_unregister_queue(q);
	}
	blk_trace_remove_sysfs(disk_to_dev(disk));
	kobject_uevent(&q->kobj, KOBJ_REMOVE);
	kobject_del(&q->kobj);
	kobject_put(&disk_to_dev(disk)->kobj);
}

// The DMA engine core: the registry of providers and their channels, the
// channel devices of the class "dma", public channels spread over the
// operations through the channel table, private channels handed out one
// client at a time, and the debugfs summary.
#include <ovrin/debugfs.h>
#include <ovrin/dmaengine.h>
#include <ovrin/err.h>
#include <ovrin/rculist.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/module.h>
#include <ovrin/of.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>

extern "C" {
constinit LIST_HEAD(dma_device_list);
constinit DEFINE_MUTEX(dma_list_mutex);
constinit long dmaengine_ref_count;
}

namespace {

constinit DEFINE_IDA(dma_ida);
constinit dma_cap_mask_t dma_cap_mask_all;
// One CPU: one channel per operation.
constinit struct dma_chan *channel_table[DMA_TX_TYPE_END];
constinit bool channel_table_ready;
constinit struct dentry *rootdir;

bool dev_private(const struct dma_device *device)
{
	return dma_has_cap(DMA_PRIVATE, &device->cap_mask);
}

struct module *dma_chan_to_owner(struct dma_chan *chan)
{
	return chan->device->owner;
}

void balance_ref_count(struct dma_chan *chan)
{
	struct module *owner = dma_chan_to_owner(chan);
	while (chan->client_count < dmaengine_ref_count) {
		__module_get(owner);
		chan->client_count++;
	}
}

void dma_device_release(struct kref *ref)
{
	struct dma_device *device = container_of(ref, struct dma_device, ref);
	list_del_rcu(&device->global_node);
	// Rebalanced by the caller, which holds dma_list_mutex.
	if (device->device_release)
		device->device_release(device);
}

void dma_device_put(struct dma_device *device)
{
	kref_put(&device->ref, dma_device_release);
}

void dma_channel_rebalance();

int dma_chan_get(struct dma_chan *chan)
{
	struct module *owner = dma_chan_to_owner(chan);
	if (chan->client_count) {
		__module_get(owner);
		chan->client_count++;
		return 0;
	}
	if (!try_module_get(owner))
		return -ENODEV;
	if (!kref_get_unless_zero(&chan->device->ref)) {
		module_put(owner);
		return -ENODEV;
	}
	if (chan->device->device_alloc_chan_resources) {
		int ret = chan->device->device_alloc_chan_resources(chan);
		if (ret < 0) {
			dma_device_put(chan->device);
			module_put(owner);
			return ret;
		}
	}
	chan->client_count++;
	if (!dev_private(chan->device))
		balance_ref_count(chan);
	return 0;
}

void dma_chan_put(struct dma_chan *chan)
{
	if (!chan->client_count)
		return;
	chan->client_count--;
	if (!chan->client_count && chan->device->device_free_chan_resources) {
		if (chan->device->device_synchronize)
			chan->device->device_synchronize(chan);
		chan->device->device_free_chan_resources(chan);
	}
	if (chan->router && chan->router->route_free) {
		chan->router->route_free(chan->router->dev, chan->route_data);
		chan->router = nullptr;
		chan->route_data = nullptr;
	}
	// The first reference took the device's; the last one gives it back.
	struct module *owner = dma_chan_to_owner(chan);
	if (!chan->client_count)
		dma_device_put(chan->device);
	module_put(owner);
}

void dma_channel_rebalance()
{
	for (auto &entry : channel_table)
		entry = nullptr;
	struct dma_device *device;
	struct dma_chan *chan;
	list_for_each_entry(device, &dma_device_list, global_node) {
		if (dev_private(device))
			continue;
		list_for_each_entry(chan, &device->channels, device_node)
			chan->table_count = 0;
	}
	if (!dmaengine_ref_count)
		return;
	for (int cap = 0; cap < DMA_TX_TYPE_END; cap++) {
		if (!dma_has_cap(static_cast<enum dma_transaction_type>(cap), &dma_cap_mask_all))
			continue;
		struct dma_chan *min = nullptr;
		list_for_each_entry(device, &dma_device_list, global_node) {
			if (!dma_has_cap(static_cast<enum dma_transaction_type>(cap), &device->cap_mask) ||
			    dev_private(device))
				continue;
			list_for_each_entry(chan, &device->channels, device_node) {
				if (!chan->client_count)
					continue;
				if (!min || chan->table_count < min->table_count)
					min = chan;
			}
		}
		if (min)
			min->table_count++;
		channel_table[cap] = min;
	}
}

int find_candidate_chan(struct dma_device *device, const dma_cap_mask_t *mask, dma_filter_fn fn, void *fn_param,
			struct dma_chan **out)
{
	if (mask && !dma_cap_mask_has_all(mask, &device->cap_mask)) {
		dev_dbg(device->dev, "%s: wrong capabilities\n", __func__);
		return -EPROBE_DEFER;
	}
	struct dma_chan *chan;
	if (device->chancnt > 1 && !dev_private(device)) {
		list_for_each_entry(chan, &device->channels, device_node)
			if (chan->client_count)
				return -EPROBE_DEFER;
	}
	list_for_each_entry(chan, &device->channels, device_node) {
		if (chan->client_count) {
			dev_dbg(device->dev, "%s: %s busy\n", __func__, dma_chan_name(chan));
			continue;
		}
		if (fn && !fn(chan, fn_param)) {
			dev_dbg(device->dev, "%s: %s filter said false\n", __func__, dma_chan_name(chan));
			continue;
		}
		*out = chan;
		return 0;
	}
	return -EPROBE_DEFER;
}

// A private channel of the device, or an error.
struct dma_chan *find_candidate(struct dma_device *device, const dma_cap_mask_t *mask, dma_filter_fn fn, void *fn_param)
{
	struct dma_chan *chan = nullptr;
	int err = find_candidate_chan(device, mask, fn, fn_param, &chan);
	if (err)
		return static_cast<struct dma_chan *>(ERR_PTR(err));
	dma_cap_set(DMA_PRIVATE, &device->cap_mask);
	device->privatecnt++;
	err = dma_chan_get(chan);
	if (err) {
		if (err == -ENODEV) {
			dev_dbg(device->dev, "%s: %s module removed\n", __func__, dma_chan_name(chan));
			list_del_rcu(&device->global_node);
		} else {
			dev_dbg(device->dev, "%s: failed to get %s: (%d)\n", __func__, dma_chan_name(chan), err);
		}
		if (--device->privatecnt == 0)
			dma_cap_clear(DMA_PRIVATE, &device->cap_mask);
		return static_cast<struct dma_chan *>(ERR_PTR(err));
	}
	return chan;
}

// sysfs files of a channel device.
struct dma_chan *dev_to_dma_chan(struct device *dev)
{
	return container_of(dev, struct dma_chan_dev, device)->chan;
}

ssize_t memcpy_count_show(struct device *dev, struct device_attribute *, char *buf)
{
	ovrin::mutex_guard lock(dma_list_mutex);
	struct dma_chan *chan = dev_to_dma_chan(dev);
	if (!chan)
		return -ENODEV;
	return sprintf(buf, "%lu\n", chan->local->memcpy_count);
}

ssize_t bytes_transferred_show(struct device *dev, struct device_attribute *, char *buf)
{
	ovrin::mutex_guard lock(dma_list_mutex);
	struct dma_chan *chan = dev_to_dma_chan(dev);
	if (!chan)
		return -ENODEV;
	return sprintf(buf, "%lu\n", chan->local->bytes_transferred);
}

ssize_t in_use_show(struct device *dev, struct device_attribute *, char *buf)
{
	ovrin::mutex_guard lock(dma_list_mutex);
	struct dma_chan *chan = dev_to_dma_chan(dev);
	if (!chan)
		return -ENODEV;
	return sprintf(buf, "%d\n", chan->client_count);
}

DEVICE_ATTR_RO(memcpy_count);
DEVICE_ATTR_RO(bytes_transferred);
DEVICE_ATTR_RO(in_use);

constinit struct attribute *dma_dev_attrs[] = {
	&dev_attr_memcpy_count.attr,
	&dev_attr_bytes_transferred.attr,
	&dev_attr_in_use.attr,
	nullptr,
};
constinit const struct attribute_group dma_dev_group = {.attrs = dma_dev_attrs};
constinit const struct attribute_group *dma_dev_groups[] = {&dma_dev_group, nullptr};

void chan_dev_release(struct device *dev)
{
	kfree(container_of(dev, struct dma_chan_dev, device));
}

constexpr struct class_ dma_devclass_template = {
	.name = "dma",
	.dev_groups = dma_dev_groups,
	.dev_release = chan_dev_release,
};

// Copied from the template at start-up.
constinit struct class_ dma_devclass;

int __dma_async_device_channel_register(struct dma_device *device, struct dma_chan *chan)
{
	chan->local = static_cast<struct dma_chan_percpu *>(kzalloc(sizeof(struct dma_chan_percpu), GFP_KERNEL));
	if (!chan->local)
		return -ENOMEM;
	chan->dev = static_cast<struct dma_chan_dev *>(kzalloc(sizeof(struct dma_chan_dev), GFP_KERNEL));
	if (!chan->dev) {
		kfree(chan->local);
		chan->local = nullptr;
		return -ENOMEM;
	}
	int rc;
	{
		ovrin::mutex_guard lock(device->chan_mutex);
		chan->chan_id = ida_alloc(&device->chan_ida, GFP_KERNEL);
	}
	if (chan->chan_id < 0) {
		pr_err("dmaengine: %s: unable to alloc ida for chan: %d\n", __func__, chan->chan_id);
		rc = chan->chan_id;
		goto err_free_dev;
	}
	chan->dev->device.class_ = &dma_devclass;
	chan->dev->device.parent = device->dev;
	chan->dev->chan = chan;
	chan->dev->dev_id = device->dev_id;
	dev_set_name(&chan->dev->device, "dma%dchan%d", device->dev_id, chan->chan_id);
	rc = device_register(&chan->dev->device);
	if (rc) {
		{
			ovrin::mutex_guard lock(device->chan_mutex);
			ida_free(&device->chan_ida, chan->chan_id);
		}
		// The device's release frees the record.
		put_device(&chan->dev->device);
		chan->dev = nullptr;
		kfree(chan->local);
		chan->local = nullptr;
		return rc;
	}
	chan->client_count = 0;
	device->chancnt++;
	return 0;

err_free_dev:
	kfree(chan->dev);
	chan->dev = nullptr;
	kfree(chan->local);
	chan->local = nullptr;
	return rc;
}

void __dma_async_device_channel_unregister(struct dma_device *device, struct dma_chan *chan)
{
	WARN_ONCE(!device->device_release && chan->client_count, "%s called while %d clients hold a reference\n",
		  __func__, chan->client_count);
	{
		ovrin::mutex_guard lock(dma_list_mutex);
		device->chancnt--;
		chan->dev->chan = nullptr;
	}
	{
		ovrin::mutex_guard lock(device->chan_mutex);
		ida_free(&device->chan_ida, chan->chan_id);
	}
	device_unregister(&chan->dev->device);
	kfree(chan->local);
	chan->local = nullptr;
}

int dmaengine_summary_show(struct seq_file *s, void *)
{
	ovrin::mutex_guard lock(dma_list_mutex);
	struct dma_device *device;
	bool first = true;
	list_for_each_entry(device, &dma_device_list, global_node) {
		if (!first)
			seq_puts(s, "\n");
		first = false;
		seq_printf(s, "dma%d (%s): number of channels: %u\n", device->dev_id, dev_name(device->dev),
			   device->chancnt);
		if (device->dbg_summary_show) {
			device->dbg_summary_show(s, device);
			continue;
		}
		struct dma_chan *chan;
		list_for_each_entry(chan, &device->channels, device_node) {
			if (!chan->client_count)
				continue;
			seq_printf(s, " %-13s| %s", dma_chan_name(chan),
				   chan->dbg_client_name ? chan->dbg_client_name : "in-use");
			if (chan->router)
				seq_printf(s, " (via router: %s)\n", dev_name(chan->router->dev));
			else
				seq_puts(s, "\n");
		}
	}
	return 0;
}

int dmaengine_summary_open(struct inode *inode, struct file *file)
{
	return single_open(file, dmaengine_summary_show, inode->i_private);
}

constexpr struct file_operations dmaengine_summary_fops = {
	.llseek = seq_lseek,
	.read_iter = seq_read_iter,
	.open = dmaengine_summary_open,
	.release = single_release,
};

void dmaenginem_async_device_unregister(void *device)
{
	dma_async_device_unregister(static_cast<struct dma_device *>(device));
}

} // namespace

extern "C" {

const char *dma_chan_name(struct dma_chan *chan)
{
	return dev_name(&chan->dev->device);
}

void dma_async_tx_descriptor_init(struct dma_async_tx_descriptor *tx, struct dma_chan *chan)
{
	tx->chan = chan;
	spin_lock_init(&tx->lock);
}

struct dma_chan *dma_find_channel(enum dma_transaction_type tx_type)
{
	return READ_ONCE(channel_table[tx_type]);
}

void dma_issue_pending_all(void)
{
	struct dma_device *device;
	struct dma_chan *chan;
	rcu_read_lock();
	list_for_each_entry_rcu(device, &dma_device_list, global_node) {
		if (dev_private(device))
			continue;
		list_for_each_entry(chan, &device->channels, device_node)
			if (chan->client_count)
				device->device_issue_pending(chan);
	}
	rcu_read_unlock();
}

void dmaengine_get(void)
{
	struct dma_device *device, *_d;
	struct dma_chan *chan;
	ovrin::mutex_guard lock(dma_list_mutex);
	dmaengine_ref_count++;
	list_for_each_entry_safe(device, _d, &dma_device_list, global_node) {
		if (dev_private(device))
			continue;
		list_for_each_entry(chan, &device->channels, device_node) {
			int err = dma_chan_get(chan);
			// Another failure leaves the channel without this client.
			if (err == -ENODEV) {
				list_del_rcu(&device->global_node);
				break;
			}
			if (err)
				dev_dbg(chan->device->dev, "%s: failed to get %s: (%d)\n", __func__,
					dma_chan_name(chan), err);
		}
	}
	if (dmaengine_ref_count == 1)
		dma_channel_rebalance();
}

void dmaengine_put(void)
{
	struct dma_device *device, *_d;
	struct dma_chan *chan;
	ovrin::mutex_guard lock(dma_list_mutex);
	dmaengine_ref_count--;
	BUG_ON(dmaengine_ref_count < 0);
	list_for_each_entry_safe(device, _d, &dma_device_list, global_node) {
		if (dev_private(device))
			continue;
		list_for_each_entry(chan, &device->channels, device_node)
			dma_chan_put(chan);
	}
}

struct dma_chan *__dma_request_channel(const dma_cap_mask_t *mask, dma_filter_fn fn, void *fn_param,
				       struct device_node *np)
{
	struct dma_device *device, *_d;
	struct dma_chan *chan = nullptr;
	ovrin::mutex_guard lock(dma_list_mutex);
	list_for_each_entry_safe(device, _d, &dma_device_list, global_node) {
		if (np && device->dev->of_node && np != device->dev->of_node)
			continue;
		chan = find_candidate(device, mask, fn, fn_param);
		if (!IS_ERR(chan))
			break;
		chan = nullptr;
	}
	pr_debug("dmaengine: %s: %s (%s)\n", __func__, chan ? "success" : "fail",
		 chan ? dma_chan_name(chan) : "(null)");
	return chan;
}

struct dma_chan *dma_request_chan_by_mask(const dma_cap_mask_t *mask)
{
	if (!mask)
		return static_cast<struct dma_chan *>(ERR_PTR(-ENODEV));
	struct dma_chan *chan = __dma_request_channel(mask, nullptr, nullptr, nullptr);
	if (!chan) {
		ovrin::mutex_guard lock(dma_list_mutex);
		chan = static_cast<struct dma_chan *>(ERR_PTR(list_empty(&dma_device_list) ? -EPROBE_DEFER : -ENODEV));
	}
	return chan;
}

struct dma_chan *dma_request_chan(struct device *dev, const char *name)
{
	struct dma_chan *chan = nullptr;
	if (dev->of_node) {
		chan = of_dma_request_slave_channel(dev->of_node, name);
		if (PTR_ERR(chan) == -EPROBE_DEFER)
			return chan;
	}
	if (IS_ERR_OR_NULL(chan) || !chan) {
		ovrin::mutex_guard lock(dma_list_mutex);
		struct dma_device *d, *_d;
		list_for_each_entry_safe(d, _d, &dma_device_list, global_node) {
			for (int i = 0; i < d->filter.mapcnt; i++) {
				const struct dma_slave_map *map = &d->filter.map[i];
				if (strcmp(map->devname, dev_name(dev)) || strcmp(map->slave, name))
					continue;
				dma_cap_mask_t mask = {};
				dma_cap_set(DMA_SLAVE, &mask);
				struct dma_chan *c = find_candidate(d, &mask, d->filter.fn, map->param);
				if (!IS_ERR(c)) {
					chan = c;
					goto found;
				}
			}
		}
	}
found:
	if (IS_ERR(chan))
		return chan;
	if (!chan)
		return static_cast<struct dma_chan *>(ERR_PTR(-EPROBE_DEFER));

	chan->dbg_client_name = kasprintf(GFP_KERNEL, "%s:%s", dev_name(dev), name);
	char *link = kasprintf(GFP_KERNEL, "dma:%s", name);
	if (!link)
		return chan;
	chan->name = link;
	chan->slave = dev;
	if (sysfs_create_link(&chan->dev->device.kobj, &dev->kobj, "slave"))
		dev_warn(dev, "Cannot create DMA %s symlink\n", "slave");
	if (sysfs_create_link(&dev->kobj, &chan->dev->device.kobj, link))
		dev_warn(dev, "Cannot create DMA %s symlink\n", link);
	return chan;
}

struct dma_chan *dma_get_slave_channel(struct dma_chan *chan)
{
	ovrin::mutex_guard lock(dma_list_mutex);
	if (chan->client_count)
		return nullptr;
	struct dma_device *device = chan->device;
	dma_cap_set(DMA_PRIVATE, &device->cap_mask);
	device->privatecnt++;
	int err = dma_chan_get(chan);
	if (err) {
		if (--device->privatecnt == 0)
			dma_cap_clear(DMA_PRIVATE, &device->cap_mask);
		return nullptr;
	}
	return chan;
}

struct dma_chan *dma_get_any_slave_channel(struct dma_device *device)
{
	dma_cap_mask_t mask = {};
	dma_cap_set(DMA_SLAVE, &mask);
	ovrin::mutex_guard lock(dma_list_mutex);
	struct dma_chan *chan = find_candidate(device, &mask, nullptr, nullptr);
	return IS_ERR(chan) ? nullptr : chan;
}

void dma_release_channel(struct dma_chan *chan)
{
	ovrin::mutex_guard lock(dma_list_mutex);
	WARN_ONCE(chan->client_count != 1, "chan reference count %d != 1\n", chan->client_count);
	dma_chan_put(chan);
	if (--chan->device->privatecnt == 0)
		dma_cap_clear(DMA_PRIVATE, &chan->device->cap_mask);
	if (chan->slave) {
		sysfs_remove_link(&chan->dev->device.kobj, "slave");
		sysfs_remove_link(&chan->slave->kobj, chan->name);
		kfree(chan->name);
		chan->name = nullptr;
		chan->slave = nullptr;
	}
	kfree(chan->dbg_client_name);
	chan->dbg_client_name = nullptr;
}

int dma_get_slave_caps(struct dma_chan *chan, struct dma_slave_caps *caps)
{
	if (!chan || !caps)
		return -EINVAL;
	struct dma_device *device = chan->device;
	if (!(dma_has_cap(DMA_SLAVE, &device->cap_mask) || dma_has_cap(DMA_CYCLIC, &device->cap_mask)))
		return -ENXIO;
	if (!device->directions)
		return -ENXIO;
	caps->src_addr_widths = device->src_addr_widths;
	caps->dst_addr_widths = device->dst_addr_widths;
	caps->directions = device->directions;
	caps->min_burst = device->min_burst;
	caps->max_burst = device->max_burst;
	caps->max_sg_burst = device->max_sg_burst;
	caps->residue_granularity = device->residue_granularity;
	caps->descriptor_reuse = device->descriptor_reuse;
	caps->cmd_pause = !!device->device_pause;
	caps->cmd_resume = !!device->device_resume;
	caps->cmd_terminate = !!device->device_terminate_all;
	if (device->device_caps)
		device->device_caps(chan, caps);
	return 0;
}

int dma_async_device_channel_register(struct dma_device *device, struct dma_chan *chan)
{
	int rc = __dma_async_device_channel_register(device, chan);
	if (rc < 0)
		return rc;
	dma_channel_rebalance();
	return 0;
}

void dma_async_device_channel_unregister(struct dma_device *device, struct dma_chan *chan)
{
	__dma_async_device_channel_unregister(device, chan);
	ovrin::mutex_guard lock(dma_list_mutex);
	dma_channel_rebalance();
}

int dma_async_device_register(struct dma_device *device)
{
	if (!device)
		return -ENODEV;
	if (!device->dev) {
		pr_err("dmaengine: DMAdevice must have dev\n");
		return -EIO;
	}
	device->owner = device->dev->driver ? device->dev->driver->owner : nullptr;

	static constexpr struct {
		enum dma_transaction_type cap;
		size_t op; // offset of the operation in the record
		const char *name;
	} checks[] = {
		{DMA_MEMCPY, offsetof(struct dma_device, device_prep_dma_memcpy), "DMA_MEMCPY"},
		{DMA_XOR, offsetof(struct dma_device, device_prep_dma_xor), "DMA_XOR"},
		{DMA_XOR_VAL, offsetof(struct dma_device, device_prep_dma_xor_val), "DMA_XOR_VAL"},
		{DMA_PQ, offsetof(struct dma_device, device_prep_dma_pq), "DMA_PQ"},
		{DMA_PQ_VAL, offsetof(struct dma_device, device_prep_dma_pq_val), "DMA_PQ_VAL"},
		{DMA_MEMSET, offsetof(struct dma_device, device_prep_dma_memset), "DMA_MEMSET"},
		{DMA_INTERRUPT, offsetof(struct dma_device, device_prep_dma_interrupt), "DMA_INTERRUPT"},
		{DMA_CYCLIC, offsetof(struct dma_device, device_prep_dma_cyclic), "DMA_CYCLIC"},
		{DMA_INTERLEAVE, offsetof(struct dma_device, device_prep_interleaved_dma), "DMA_INTERLEAVE"},
	};
	for (const auto &c : checks) {
		void *op;
		memcpy(&op, reinterpret_cast<char *>(device) + c.op, sizeof op);
		if (dma_has_cap(c.cap, &device->cap_mask) && !op) {
			dev_err(device->dev, "Device claims capability %s, but op is not defined\n", c.name);
			return -EIO;
		}
	}
	if (!device->device_tx_status) {
		dev_err(device->dev, "Device tx_status is not defined\n");
		return -EIO;
	}
	if (!device->device_issue_pending) {
		dev_err(device->dev, "Device issue_pending is not defined\n");
		return -EIO;
	}
	if (!device->device_release)
		dev_dbg(device->dev,
			"WARN: Device release is not defined so it is not safe to unbind this driver while in use\n");

	kref_init(&device->ref);
	if (dma_has_cap(DMA_INTERRUPT, &device->cap_mask) && dma_has_cap(DMA_MEMCPY, &device->cap_mask) &&
	    dma_has_cap(DMA_XOR, &device->cap_mask) && dma_has_cap(DMA_XOR_VAL, &device->cap_mask) &&
	    dma_has_cap(DMA_PQ, &device->cap_mask) && dma_has_cap(DMA_PQ_VAL, &device->cap_mask))
		dma_cap_set(DMA_ASYNC_TX, &device->cap_mask);

	int rc = ida_alloc(&dma_ida, GFP_KERNEL);
	if (rc < 0)
		return rc;
	device->dev_id = rc;
	mutex_init(&device->chan_mutex);
	ida_init(&device->chan_ida);

	struct dma_chan *chan;
	list_for_each_entry(chan, &device->channels, device_node) {
		rc = __dma_async_device_channel_register(device, chan);
		if (rc < 0)
			goto err_out;
	}

	{
		ovrin::mutex_guard lock(dma_list_mutex);
		if (dmaengine_ref_count && !dev_private(device)) {
			list_for_each_entry(chan, &device->channels, device_node) {
				if (dma_chan_get(chan) == -ENODEV) {
					rc = -ENODEV;
					break;
				}
			}
		}
		if (!rc) {
			list_add_tail_rcu(&device->global_node, &dma_device_list);
			if (dev_private(device))
				device->privatecnt++;
			dma_channel_rebalance();
		}
	}
	if (rc)
		goto err_out;

	if (rootdir) {
		device->dbg_dev_root = debugfs_create_dir(dev_name(device->dev), rootdir);
		if (IS_ERR(device->dbg_dev_root))
			device->dbg_dev_root = nullptr;
	}
	return 0;

err_out:
	if (!device->chancnt) {
		ida_free(&dma_ida, device->dev_id);
		return rc;
	}
	list_for_each_entry(chan, &device->channels, device_node) {
		if (!chan->local)
			continue;
		{
			ovrin::mutex_guard lock(dma_list_mutex);
			chan->dev->chan = nullptr;
		}
		device_unregister(&chan->dev->device);
		kfree(chan->local);
		chan->local = nullptr;
	}
	ida_free(&dma_ida, device->dev_id);
	return rc;
}

void dma_async_device_unregister(struct dma_device *device)
{
	debugfs_remove(device->dbg_dev_root);
	device->dbg_dev_root = nullptr;
	struct dma_chan *chan, *n;
	list_for_each_entry_safe(chan, n, &device->channels, device_node)
		__dma_async_device_channel_unregister(device, chan);
	ovrin::mutex_guard lock(dma_list_mutex);
	dma_cap_set(DMA_PRIVATE, &device->cap_mask);
	dma_channel_rebalance();
	ida_free(&dma_ida, device->dev_id);
	dma_device_put(device);
	dma_channel_rebalance();
}

int dmaenginem_async_device_register(struct dma_device *device)
{
	int ret = dma_async_device_register(device);
	if (ret)
		return ret;
	return devm_add_action_or_reset(device->dev, dmaenginem_async_device_unregister, device);
}

int __init dma_bus_init(void)
{
	if (dmaengine_init_unmap_pool())
		return -ENOMEM;
	dma_devclass = dma_devclass_template;
	int err = class_register(&dma_devclass);
	if (!err) {
		rootdir = debugfs_create_dir("dmaengine", nullptr);
		debugfs_create_file("summary", 0444, rootdir, nullptr, &dmaengine_summary_fops);
	}
	return err;
}

int __init dma_channel_table_init(void)
{
	for (int cap = 0; cap < DMA_TX_TYPE_END; cap++)
		dma_cap_set(static_cast<enum dma_transaction_type>(cap), &dma_cap_mask_all);
	dma_cap_clear(DMA_INTERRUPT, &dma_cap_mask_all);
	dma_cap_clear(DMA_PRIVATE, &dma_cap_mask_all);
	dma_cap_clear(DMA_SLAVE, &dma_cap_mask_all);
	// One CPU: the table is a static array, nothing to allocate.
	channel_table_ready = true;
	return 0;
}

} // extern "C"

arch_initcall(dma_bus_init);
arch_initcall(dma_channel_table_init);

EXPORT_SYMBOL(dma_async_device_register);
EXPORT_SYMBOL(dmaenginem_async_device_register);
EXPORT_SYMBOL(dma_async_device_unregister);
EXPORT_SYMBOL_GPL(dma_async_device_channel_register);
EXPORT_SYMBOL_GPL(dma_async_device_channel_unregister);
EXPORT_SYMBOL(dma_async_tx_descriptor_init);
EXPORT_SYMBOL(dmaengine_get);
EXPORT_SYMBOL(dmaengine_put);
EXPORT_SYMBOL(dma_find_channel);
EXPORT_SYMBOL(dma_issue_pending_all);
EXPORT_SYMBOL_GPL(__dma_request_channel);
EXPORT_SYMBOL_GPL(dma_request_chan_by_mask);
EXPORT_SYMBOL_GPL(dma_request_chan);
EXPORT_SYMBOL_GPL(dma_get_slave_channel);
EXPORT_SYMBOL_GPL(dma_get_any_slave_channel);
EXPORT_SYMBOL_GPL(dma_release_channel);
EXPORT_SYMBOL_GPL(dma_get_slave_caps);

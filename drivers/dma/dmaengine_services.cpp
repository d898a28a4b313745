// Services around one transfer: waiting for a cookie or a descriptor,
// submitting the descriptors that waited on a completed one, the pooled
// unmap records of offload operations, descriptor metadata, and the
// calls of slave clients (configuring, preparing, pausing, ending).
#include <ovrin/dmaengine.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/interrupt.h>
#include <ovrin/jiffies.h>
#include <ovrin/log2.h>
#include <ovrin/mempool.h>
#include <ovrin/printk.h>
#include <ovrin/scatterlist.h>
#include <ovrin/slab.h>

namespace {

struct dmaengine_unmap_pool {
	struct kmem_cache *cache;
	mempool_t *pool;
};

struct unmap_pool_kind {
	const char *name;
	size_t size;
};

constexpr struct unmap_pool_kind unmap_pool_kinds[] = {
	{"dmaengine-unmap-2", 2},
	{"dmaengine-unmap-16", 16},
	{"dmaengine-unmap-128", 128},
	{"dmaengine-unmap-256", 256},
};

constinit struct dmaengine_unmap_pool unmap_pool[4];

// The pool for nr addresses: ceil(log2(nr)) 0-1, 2-4, 5-7, 8.
struct dmaengine_unmap_pool *get_unmap_pool(int nr)
{
	int order = nr <= 1 ? 0 : ilog2(nr - 1) + 1;
	switch (order) {
	case 0:
	case 1:
		return &unmap_pool[0];
	case 2:
	case 3:
	case 4:
		return &unmap_pool[1];
	case 5:
	case 6:
	case 7:
		return &unmap_pool[2];
	case 8:
		return &unmap_pool[3];
	default:
		BUG();
	}
}

void dmaengine_destroy_unmap_pool()
{
	for (auto &p : unmap_pool) {
		mempool_destroy(p.pool);
		p.pool = nullptr;
		kmem_cache_destroy(p.cache);
		p.cache = nullptr;
	}
}

void dmaengine_unmap(struct kref *kref)
{
	struct dmaengine_unmap_data *unmap = container_of(kref, struct dmaengine_unmap_data, kref);
	struct device *dev = unmap->dev;
	int cnt = unmap->to_cnt, i;
	for (i = 0; i < cnt; i++)
		dma_unmap_page(dev, unmap->addr[i], unmap->len, DMA_TO_DEVICE);
	cnt += unmap->from_cnt;
	for (; i < cnt; i++)
		dma_unmap_page(dev, unmap->addr[i], unmap->len, DMA_FROM_DEVICE);
	cnt += unmap->bidi_cnt;
	for (; i < cnt; i++) {
		if (unmap->addr[i] == 0)
			continue;
		dma_unmap_page(dev, unmap->addr[i], unmap->len, DMA_BIDIRECTIONAL);
	}
	mempool_free(unmap, get_unmap_pool(unmap->map_cnt)->pool);
}

int desc_check_and_set_metadata_mode(struct dma_async_tx_descriptor *desc, enum dma_desc_metadata_mode mode)
{
	if (desc->desc_metadata_mode == mode)
		return 0;
	if (desc->desc_metadata_mode != DESC_METADATA_NONE)
		return -EINVAL;
	if (!desc->chan || !(desc->chan->device->desc_metadata_modes & mode))
		return -ENOTSUPP;
	desc->desc_metadata_mode = mode;
	return 0;
}

constexpr unsigned int WAIT_MS = 5000;

} // namespace

extern "C" {

int dmaengine_init_unmap_pool(void)
{
	for (size_t i = 0; i < 4; i++) {
		struct dmaengine_unmap_pool &p = unmap_pool[i];
		size_t size = sizeof(struct dmaengine_unmap_data) + sizeof(dma_addr_t) * unmap_pool_kinds[i].size;
		p.cache = kmem_cache_create(unmap_pool_kinds[i].name, static_cast<unsigned int>(size), 0,
					    SLAB_HWCACHE_ALIGN, nullptr);
		if (!p.cache)
			break;
		p.pool = mempool_create_slab_pool(1, p.cache);
		if (!p.pool)
			break;
	}
	if (unmap_pool[3].pool)
		return 0;
	dmaengine_destroy_unmap_pool();
	return -ENOMEM;
}

struct dmaengine_unmap_data *dmaengine_get_unmap_data(struct device *dev, int nr, gfp_t flags)
{
	BUG_ON(nr < 1 || nr > 256);
	auto *unmap = static_cast<struct dmaengine_unmap_data *>(mempool_alloc(get_unmap_pool(nr)->pool, flags));
	if (!unmap)
		return nullptr;
	unmap->map_cnt = 0;
	unmap->to_cnt = unmap->from_cnt = unmap->bidi_cnt = 0;
	unmap->dev = nullptr;
	unmap->len = 0;
	kref_init(&unmap->kref);
	unmap->dev = dev;
	unmap->map_cnt = static_cast<u16>(nr);
	return unmap;
}

void dmaengine_unmap_put(struct dmaengine_unmap_data *unmap)
{
	if (unmap)
		kref_put(&unmap->kref, dmaengine_unmap);
}

enum dma_status dma_sync_wait(struct dma_chan *chan, dma_cookie_t cookie)
{
	unsigned long dma_sync_wait_timeout = jiffies + msecs_to_jiffies(WAIT_MS);
	dma_async_issue_pending(chan);
	enum dma_status status;
	do {
		status = chan->device->device_tx_status(chan, cookie, nullptr);
		// A status that became final by now is still good: the deadline
		// counts only while the transfer is in progress.
		if (status != DMA_IN_PROGRESS)
			break;
		if (time_after_eq(jiffies, dma_sync_wait_timeout)) {
			dev_err(chan->device->dev, "%s: timeout!\n", __func__);
			return DMA_ERROR;
		}
		barrier();
	} while (true);
	return status;
}

enum dma_status dma_wait_for_async_tx(struct dma_async_tx_descriptor *tx)
{
	if (!tx)
		return DMA_COMPLETE;
	unsigned long dma_sync_wait_timeout = jiffies + msecs_to_jiffies(WAIT_MS);
	while (READ_ONCE(tx->cookie) == -EBUSY) {
		if (time_after_eq(jiffies, dma_sync_wait_timeout)) {
			dev_err(tx->chan->device->dev, "%s timeout waiting for descriptor submission\n", __func__);
			return DMA_ERROR;
		}
		barrier();
	}
	return dma_sync_wait(tx->chan, tx->cookie);
}

void dma_run_dependencies(struct dma_async_tx_descriptor *tx)
{
	struct dma_async_tx_descriptor *dep = tx->next;
	if (!dep)
		return;
	tx->next = nullptr;
	struct dma_chan *chan = dep->chan;
	while (dep) {
		spin_lock_bh(&dep->lock);
		dep->parent = nullptr;
		struct dma_async_tx_descriptor *dep_next = dep->next;
		// A dependent on another channel waits for this one's completion.
		if (dep_next && dep_next->chan == chan)
			dep->next = nullptr;
		else
			dep_next = nullptr;
		spin_unlock_bh(&dep->lock);
		dep->tx_submit(dep);
		dep = dep_next;
	}
	chan->device->device_issue_pending(chan);
}

int dmaengine_desc_attach_metadata(struct dma_async_tx_descriptor *desc, void *data, size_t len)
{
	if (!desc)
		return -EINVAL;
	int ret = desc_check_and_set_metadata_mode(desc, DESC_METADATA_CLIENT);
	if (ret)
		return ret;
	if (!desc->metadata_ops || !desc->metadata_ops->attach)
		return -ENOTSUPP;
	return desc->metadata_ops->attach(desc, data, len);
}

void *dmaengine_desc_get_metadata_ptr(struct dma_async_tx_descriptor *desc, size_t *payload_len, size_t *max_len)
{
	if (!desc)
		return ERR_PTR(-EINVAL);
	int ret = desc_check_and_set_metadata_mode(desc, DESC_METADATA_ENGINE);
	if (ret)
		return ERR_PTR(ret);
	if (!desc->metadata_ops || !desc->metadata_ops->get_ptr)
		return ERR_PTR(-ENOTSUPP);
	return desc->metadata_ops->get_ptr(desc, payload_len, max_len);
}

int dmaengine_desc_set_metadata_len(struct dma_async_tx_descriptor *desc, size_t payload_len)
{
	if (!desc)
		return -EINVAL;
	int ret = desc_check_and_set_metadata_mode(desc, DESC_METADATA_ENGINE);
	if (ret)
		return ret;
	if (!desc->metadata_ops || !desc->metadata_ops->set_len)
		return -ENOTSUPP;
	return desc->metadata_ops->set_len(desc, payload_len);
}

} // extern "C"

EXPORT_SYMBOL(dma_sync_wait);
EXPORT_SYMBOL_GPL(dma_wait_for_async_tx);
EXPORT_SYMBOL_GPL(dma_run_dependencies);
EXPORT_SYMBOL(dmaengine_get_unmap_data);
EXPORT_SYMBOL_GPL(dmaengine_unmap_put);
EXPORT_SYMBOL_GPL(dmaengine_desc_attach_metadata);
EXPORT_SYMBOL_GPL(dmaengine_desc_get_metadata_ptr);
EXPORT_SYMBOL_GPL(dmaengine_desc_set_metadata_len);

extern "C" {

int dmaengine_slave_config(struct dma_chan *chan, struct dma_slave_config *config)
{
	if (!chan->device->device_config)
		return -ENOSYS;
	return chan->device->device_config(chan, config);
}

struct dma_async_tx_descriptor *dmaengine_prep_slave_single(struct dma_chan *chan, dma_addr_t buf, size_t len,
							    enum dma_transfer_direction dir, unsigned long flags)
{
	if (!chan || !chan->device || !chan->device->device_prep_slave_sg)
		return nullptr;
	struct scatterlist sg;
	sg_init_table(&sg, 1);
	sg.dma_address = buf;
	sg.length = static_cast<unsigned int>(len);
	return chan->device->device_prep_slave_sg(chan, &sg, 1, dir, flags, nullptr);
}

int dmaengine_pause(struct dma_chan *chan)
{
	if (!chan->device->device_pause)
		return -ENOSYS;
	return chan->device->device_pause(chan);
}

int dmaengine_resume(struct dma_chan *chan)
{
	if (!chan->device->device_resume)
		return -ENOSYS;
	return chan->device->device_resume(chan);
}

int dmaengine_terminate_async(struct dma_chan *chan)
{
	if (!chan->device->device_terminate_all)
		return -ENOSYS;
	return chan->device->device_terminate_all(chan);
}

void dmaengine_synchronize(struct dma_chan *chan)
{
	if (chan->device->device_synchronize)
		chan->device->device_synchronize(chan);
}

int dmaengine_terminate_sync(struct dma_chan *chan)
{
	int ret = dmaengine_terminate_async(chan);
	if (ret)
		return ret;
	dmaengine_synchronize(chan);
	return 0;
}

enum dma_status dmaengine_tx_status(struct dma_chan *chan, dma_cookie_t cookie, struct dma_tx_state *state)
{
	return chan->device->device_tx_status(chan, cookie, state);
}

} // extern "C"

EXPORT_SYMBOL_GPL(dmaengine_slave_config);
EXPORT_SYMBOL_GPL(dmaengine_prep_slave_single);
EXPORT_SYMBOL_GPL(dmaengine_pause);
EXPORT_SYMBOL_GPL(dmaengine_resume);
EXPORT_SYMBOL_GPL(dmaengine_terminate_async);
EXPORT_SYMBOL_GPL(dmaengine_synchronize);
EXPORT_SYMBOL_GPL(dmaengine_terminate_sync);
EXPORT_SYMBOL_GPL(dmaengine_tx_status);

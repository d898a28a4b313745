// A DMA provider without hardware: channels whose descriptors complete when
// the test says, on a registry emptied for the test (providers other tests
// registered are set aside and put back).
#pragma once

#include "ovtest.h"
#include "../base/dm_fixture.h"

#include <ovrin/dmaengine.h>
#include <ovrin/errno.h>
#include <ovrin/platform_device.h>

namespace dma_test {

inline void core_ready()
{
	static bool done;
	// The driver model comes up once per image, whoever brings it up (a
	// benchmark image has its own start).
	if (!devices_kset)
		dmtest::ready();
	if (done)
		return;
	done = true;
	dma_bus_init();
	dma_channel_table_init();
}

// The registry is empty while one of these is held.
class empty_registry {
public:
	empty_registry()
	{
		core_ready();
		INIT_LIST_HEAD(&saved_);
		mutex_lock(&dma_list_mutex);
		list_splice_init(&dma_device_list, &saved_);
		mutex_unlock(&dma_list_mutex);
	}
	~empty_registry()
	{
		mutex_lock(&dma_list_mutex);
		list_splice_tail_init(&saved_, &dma_device_list);
		mutex_unlock(&dma_list_mutex);
	}

private:
	struct list_head saved_;
};

struct fake_chan {
	struct dma_chan chan;
	int allocs, frees;
	dma_cookie_t completed;
};

struct fake_provider {
	struct platform_device *pdev;
	struct dma_device dev;
	fake_chan chans[2];
	unsigned int issued;
	enum dma_status (*status)(struct dma_chan *, dma_cookie_t, struct dma_tx_state *);
};

inline fake_provider *provider_of(struct dma_chan *chan)
{
	return container_of(chan->device, fake_provider, dev);
}

inline int fake_alloc(struct dma_chan *chan)
{
	container_of(chan, fake_chan, chan)->allocs++;
	return 1;
}

inline void fake_free(struct dma_chan *chan)
{
	container_of(chan, fake_chan, chan)->frees++;
}

inline enum dma_status fake_status(struct dma_chan *chan, dma_cookie_t cookie, struct dma_tx_state *state)
{
	fake_provider *p = provider_of(chan);
	if (p->status)
		return p->status(chan, cookie, state);
	return cookie <= container_of(chan, fake_chan, chan)->completed ? DMA_COMPLETE : DMA_IN_PROGRESS;
}

inline void fake_issue(struct dma_chan *chan)
{
	provider_of(chan)->issued++;
}

inline struct dma_async_tx_descriptor *fake_prep_memcpy(struct dma_chan *, dma_addr_t, dma_addr_t, size_t,
							unsigned long)
{
	return nullptr;
}

inline struct dma_async_tx_descriptor *fake_prep_xor(struct dma_chan *, dma_addr_t, dma_addr_t *, unsigned int, size_t,
						     unsigned long)
{
	return nullptr;
}

// A provider of nchan channels with the capabilities given, not yet
// registered; its device is a platform device of its own.  caps holds
// one bit per transaction type.
inline void make_provider(fake_provider &p, const char *name, int nchan, unsigned int caps)
{
	p = {};
	p.pdev = platform_device_register_simple(name, -1, nullptr, 0);
	p.dev.dev = &p.pdev->dev;
	INIT_LIST_HEAD(&p.dev.channels);
	for (int cap = 0; cap < DMA_TX_TYPE_END; cap++)
		if (caps & (1u << cap))
			dma_cap_set(static_cast<enum dma_transaction_type>(cap), &p.dev.cap_mask);
	p.dev.device_alloc_chan_resources = fake_alloc;
	p.dev.device_free_chan_resources = fake_free;
	p.dev.device_tx_status = fake_status;
	p.dev.device_issue_pending = fake_issue;
	p.dev.device_prep_dma_memcpy = fake_prep_memcpy;
	p.dev.device_prep_dma_xor = fake_prep_xor;
	for (int i = 0; i < nchan; i++) {
		p.chans[i].chan.device = &p.dev;
		list_add_tail(&p.chans[i].chan.device_node, &p.dev.channels);
	}
}

inline void drop_provider(fake_provider &p)
{
	dma_async_device_unregister(&p.dev);
	platform_device_unregister(p.pdev);
}

} // namespace dma_test

// The DMA engine core with providers that have no hardware: registration
// refusals, private channels by mask, public channels spread over the
// operations, releasing, and the services around one transfer (waiting up
// to the deadline, dependency submission, unmap records, metadata).
#include "dma_fixture.h"
#include "../../kernel/time/pass_time.h"

#include <ovrin/jiffies.h>
#include <ovrin/module.h>
#include <ovrin/string.h>

using namespace dma_test;

namespace {

constexpr unsigned int CAP(enum dma_transaction_type t)
{
	return 1u << t;
}

} // namespace

OVTEST(dmaengine, registration_refusals)
{
	empty_registry reg;
	fake_provider p;
	const struct {
		void (*spoil)(fake_provider &);
		const char *logged;
	} rows[] = {
		{[](fake_provider &f) { f.dev.device_prep_dma_memcpy = nullptr; },
		 "Device claims capability DMA_MEMCPY, but op is not defined"},
		{[](fake_provider &f) { f.dev.device_prep_dma_xor = nullptr; },
		 "Device claims capability DMA_XOR, but op is not defined"},
		{[](fake_provider &f) { f.dev.device_tx_status = nullptr; }, "Device tx_status is not defined"},
		{[](fake_provider &f) { f.dev.device_issue_pending = nullptr; }, "Device issue_pending is not defined"},
	};
	for (const auto &row : rows) {
		make_provider(p, "dmatest-refused", 1, CAP(DMA_MEMCPY) | CAP(DMA_XOR));
		row.spoil(p);
		ovtest_capture_start();
		EXPECT_EQ(dma_async_device_register(&p.dev), -EIO);
		ovtest_capture_stop();
		EXPECT_LOGGED(row.logged);
		EXPECT_TRUE(list_empty(&dma_device_list));
		platform_device_unregister(p.pdev);
	}
	EXPECT_EQ(dma_async_device_register(nullptr), -ENODEV);
	struct dma_device nodev = {};
	ovtest_capture_start();
	EXPECT_EQ(dma_async_device_register(&nodev), -EIO);
	ovtest_capture_stop();
	EXPECT_LOGGED("dmaengine: DMAdevice must have dev");
}

OVTEST(dmaengine, private_channels_by_mask)
{
	empty_registry reg;
	dma_cap_mask_t memcpy_mask = {}, pq_mask = {};
	dma_cap_set(DMA_MEMCPY, &memcpy_mask);
	dma_cap_set(DMA_PQ, &pq_mask);
	EXPECT_EQ(PTR_ERR(dma_request_chan_by_mask(&memcpy_mask)), -EPROBE_DEFER); // no device at all
	EXPECT_EQ(PTR_ERR(dma_request_chan_by_mask(nullptr)), -ENODEV);

	fake_provider p;
	make_provider(p, "dmatest-private", 2, CAP(DMA_MEMCPY) | CAP(DMA_XOR));
	ASSERT_EQ(dma_async_device_register(&p.dev), 0);
	EXPECT_EQ(PTR_ERR(dma_request_chan_by_mask(&pq_mask)), -ENODEV); // devices, none able

	struct dma_chan *a = dma_request_chan_by_mask(&memcpy_mask);
	ASSERT_TRUE(!IS_ERR_OR_NULL(a));
	EXPECT_EQ(a, &p.chans[0].chan);
	char name[32];
	snprintf(name, sizeof name, "dma%dchan0", p.dev.dev_id);
	EXPECT_STREQ(dma_chan_name(a), name);
	EXPECT_TRUE(dma_has_cap(DMA_PRIVATE, &p.dev.cap_mask));
	EXPECT_EQ(p.chans[0].allocs, 1);
	struct dma_chan *b = dma_request_chan_by_mask(&memcpy_mask);
	EXPECT_EQ(b, &p.chans[1].chan);
	EXPECT_EQ(PTR_ERR(dma_request_chan_by_mask(&memcpy_mask)), -ENODEV); // both busy
	EXPECT_EQ(p.dev.privatecnt, 2u);

	dma_release_channel(a);
	dma_release_channel(b);
	EXPECT_EQ(p.chans[0].frees, 1);
	EXPECT_EQ(p.dev.privatecnt, 0u);
	EXPECT_FALSE(dma_has_cap(DMA_PRIVATE, &p.dev.cap_mask));
	drop_provider(p);
}

OVTEST(dmaengine, public_channels_spread_over_operations)
{
	empty_registry reg;
	fake_provider p;
	make_provider(p, "dmatest-public", 2, CAP(DMA_MEMCPY) | CAP(DMA_XOR));
	ASSERT_EQ(dma_async_device_register(&p.dev), 0);
	EXPECT_EQ(dma_find_channel(DMA_MEMCPY), nullptr);
	dmaengine_get();
	// Ties go to the first channel, then the one serving fewer operations.
	EXPECT_EQ(dma_find_channel(DMA_MEMCPY), &p.chans[0].chan);
	EXPECT_EQ(dma_find_channel(DMA_XOR), &p.chans[1].chan);
	EXPECT_EQ(dma_find_channel(DMA_PQ), nullptr);
	EXPECT_EQ(p.chans[0].chan.client_count, 1);
	// All of a device's channels are public or private: none is handed out.
	dma_cap_mask_t mask = {};
	dma_cap_set(DMA_MEMCPY, &mask);
	EXPECT_EQ(PTR_ERR(dma_request_chan_by_mask(&mask)), -ENODEV);
	dma_issue_pending_all();
	EXPECT_EQ(p.issued, 2u);
	dmaengine_put();
	EXPECT_EQ(p.chans[0].chan.client_count, 0);
	EXPECT_EQ(p.chans[1].frees, 1);

	// A release with two references warns once and drops one.
	struct dma_chan *c = dma_request_chan_by_mask(&mask);
	ASSERT_EQ(c, &p.chans[0].chan);
	c->client_count++;
	__module_get(c->device->owner);
	ovtest_capture_start();
	dma_release_channel(c);
	ovtest_capture_stop();
	EXPECT_LOGGED("chan reference count 2 != 1");
	EXPECT_EQ(c->client_count, 1);
	EXPECT_EQ(p.chans[0].frees, 1); // resources stay while a reference does
	// The last reference goes through a second release.
	p.dev.privatecnt = 1;
	dma_cap_set(DMA_PRIVATE, &p.dev.cap_mask);
	dma_release_channel(c);
	EXPECT_EQ(c->client_count, 0);
	EXPECT_EQ(p.chans[0].frees, 2);
	drop_provider(p);
}

namespace {

// The transfer finishes exactly as the deadline comes.
enum dma_status finishes_at_deadline(struct dma_chan *, dma_cookie_t, struct dma_tx_state *)
{
	time_test::pass_jiffies(msecs_to_jiffies(5000));
	return DMA_COMPLETE;
}

enum dma_status never_finishes(struct dma_chan *, dma_cookie_t, struct dma_tx_state *)
{
	time_test::pass_jiffies(msecs_to_jiffies(5000));
	return DMA_IN_PROGRESS;
}

struct dep_record {
	struct dma_async_tx_descriptor tx[3];
	unsigned int submitted[3];
	unsigned int order;
};
dep_record deps;

dma_cookie_t record_submit(struct dma_async_tx_descriptor *tx)
{
	deps.submitted[tx - deps.tx] = ++deps.order;
	return 1;
}

int attach_ok(struct dma_async_tx_descriptor *, void *, size_t)
{
	return 0;
}

} // namespace

OVTEST(dmaengine, waits_dependencies_and_metadata)
{
	empty_registry reg;
	fake_provider p, q;
	make_provider(p, "dmatest-wait", 1, CAP(DMA_MEMCPY));
	make_provider(q, "dmatest-other", 1, CAP(DMA_MEMCPY));
	ASSERT_EQ(dma_async_device_register(&p.dev), 0);
	ASSERT_EQ(dma_async_device_register(&q.dev), 0);
	struct dma_chan *chan = &p.chans[0].chan;

	p.chans[0].completed = 5;
	EXPECT_EQ(dma_sync_wait(chan, 5), DMA_COMPLETE);
	EXPECT_EQ(p.issued, 1u);
	// A final status read as the deadline comes is still final.
	p.status = finishes_at_deadline;
	EXPECT_EQ(dma_sync_wait(chan, 6), DMA_COMPLETE);
	p.status = never_finishes;
	ovtest_capture_start();
	EXPECT_EQ(dma_sync_wait(chan, 6), DMA_ERROR);
	ovtest_capture_stop();
	EXPECT_LOGGED("dma_sync_wait: timeout!");
	p.status = nullptr;
	EXPECT_EQ(dma_wait_for_async_tx(nullptr), DMA_COMPLETE);

	// Two dependents on the same channel: both submitted, one issue; a
	// dependent on another channel waits for its own parent.
	deps = {};
	struct dma_async_tx_descriptor parent = {};
	for (auto &tx : deps.tx) {
		dma_async_tx_descriptor_init(&tx, chan);
		tx.tx_submit = record_submit;
	}
	deps.tx[2].chan = &q.chans[0].chan;
	parent.next = &deps.tx[0];
	deps.tx[0].next = &deps.tx[1];
	deps.tx[1].next = &deps.tx[2];
	p.issued = 0;
	dma_run_dependencies(&parent);
	EXPECT_EQ(deps.submitted[0], 1u);
	EXPECT_EQ(deps.submitted[1], 2u);
	EXPECT_EQ(deps.submitted[2], 0u);
	EXPECT_EQ(p.issued, 1u);
	EXPECT_TRUE(deps.tx[1].next == &deps.tx[2]);
	EXPECT_EQ(parent.next, nullptr);

	// Metadata: the first call's mode sticks.
	static constexpr struct dma_descriptor_metadata_ops ops = {.attach = attach_ok};
	struct dma_async_tx_descriptor desc = {};
	dma_async_tx_descriptor_init(&desc, chan);
	desc.metadata_ops = &ops;
	EXPECT_EQ(dmaengine_desc_attach_metadata(&desc, nullptr, 0), -ENOTSUPP); // mode not offered
	p.dev.desc_metadata_modes =
		static_cast<enum dma_desc_metadata_mode>(DESC_METADATA_CLIENT | DESC_METADATA_ENGINE);
	EXPECT_EQ(dmaengine_desc_attach_metadata(&desc, nullptr, 0), 0);
	size_t len, max;
	EXPECT_EQ(PTR_ERR(dmaengine_desc_get_metadata_ptr(&desc, &len, &max)), -EINVAL);
	EXPECT_EQ(dmaengine_desc_set_metadata_len(nullptr, 0), -EINVAL);

	// Unmap records: up to 256 addresses, from the pool that fits.
	struct dmaengine_unmap_data *u = dmaengine_get_unmap_data(&p.pdev->dev, 3, GFP_KERNEL);
	ASSERT_TRUE(u != nullptr);
	EXPECT_EQ(u->map_cnt, 3);
	EXPECT_EQ(u->to_cnt + u->from_cnt + u->bidi_cnt, 0);
	dmaengine_unmap_put(u);
	u = dmaengine_get_unmap_data(&p.pdev->dev, 256, GFP_KERNEL);
	ASSERT_TRUE(u != nullptr);
	dmaengine_unmap_put(u);

	drop_provider(p);
	drop_provider(q);
}

// XDP frames redirected to a device: a device with an XDP transmit
// operation gets its queue as it registers, frames wait there until the
// poll's flush or until sixteen are queued, a driver's refusal gives the
// frames back to their allocator, a device map's entry program decides
// before a frame is queued, and the refusals before anything is queued;
// a generic-path packet sent through a device map's entry.
#include "ovtest.h"
#include "bpf_prog_fixture.h"
#include "netdev_fixture.h"

#include "kernel/bpf/devmap.h"

#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <ovrin/netdevice.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/string.h>
#include <ovrin/xdp.h>
#include <uapi/ovrin/bpf_ctx.h>

namespace {

// What the test device's transmit operation was handed.
struct xmit_log {
	int calls;
	int last_n;
	u32 last_flags;
	int total;
	// What the next call answers instead of taking every frame.
	int error;
	struct xdp_frame first;
};
constinit xmit_log xlog;

int xq_xdp_xmit(struct net_device *, int n, struct xdp_frame **frames, u32 flags)
{
	xlog.calls++;
	xlog.last_n = n;
	xlog.last_flags = flags;
	xlog.total += n;
	xlog.first = *frames[0];
	if (xlog.error)
		return xlog.error;
	// Sent or not, the driver gives every frame it was handed back.
	for (int i = 0; i < n; i++)
		xdp_return_frame(frames[i]);
	return n;
}

netdev_tx_t xq_start_xmit(struct sk_buff *skb, struct net_device *)
{
	kfree_skb(skb);
	return NETDEV_TX_OK;
}

constinit const struct net_device_ops xq_ops = {
	.ndo_start_xmit = xq_start_xmit,
	.ndo_xdp_xmit = xq_xdp_xmit,
};

void xq_setup(struct net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &xq_ops;
	dev->tx_queue_len = 0;
}

// A device that takes XDP frames, and one (netsim) that does not.
struct devs {
	struct net_device *xq = nullptr;
	struct net_device *plain = netsim::create(&init_net);
	devs()
	{
		xlog = {};
		struct net_device *dev = alloc_netdev(0, "xq%d", NET_NAME_ENUM, xq_setup);
		if (!dev)
			return;
		ovrin::rtnl_guard rtnl;
		if (register_netdevice(dev)) {
			free_netdev(dev);
			return;
		}
		dev_open(dev, nullptr);
		xq = dev;
	}
	~devs()
	{
		if (xq) {
			ovrin::rtnl_guard rtnl;
			unregister_netdevice_queue(xq, nullptr);
			free_netdev(xq);
		}
		netsim::destroy(plain);
		netdevtest::finish_cleanups();
	}
};

// One frame in a page of its own, with an extra reference held by the
// test so that a return to the allocator shows as the count dropping.
struct buffer {
	struct page *page = nullptr;
	struct xdp_rxq_info rxq = {};
	struct xdp_buff xdp = {};

	buffer() = default;
	buffer(struct net_device *rx, unsigned int len, unsigned int headroom = 256) { init(rx, len, headroom); }
	void init(struct net_device *rx, unsigned int len, unsigned int headroom = 256)
	{
		page = alloc_page(GFP_KERNEL);
		BUG_ON(!page);
		get_page(page);
		u8 *start = static_cast<u8 *>(page_address(page));
		memset(start, 0xab, PAGE_SIZE);
		rxq = {rx, 0, {MEM_TYPE_PAGE_ORDER0, 0}};
		xdp = {start + headroom, start + headroom + len, start + headroom, start, &rxq, nullptr, PAGE_SIZE};
	}
	~buffer()
	{
		if (page)
			put_page(page);
	}
	buffer(const buffer &) = delete;
	buffer &operator=(const buffer &) = delete;

	bool returned() const { return page_ref_count(page) == 1; }
};

int redirect_to(struct net_device *from, struct net_device *to, struct xdp_buff *xdp)
{
	memset(&bpf_redirect_info, 0, sizeof bpf_redirect_info);
	bpf_redirect_info.tgt_index = u32(to->ifindex);
	local_bh_disable();
	rcu_read_lock();
	int r = xdp_do_redirect(from, xdp, nullptr);
	rcu_read_unlock();
	local_bh_enable();
	return r;
}

void flush()
{
	local_bh_disable();
	xdp_do_flush();
	local_bh_enable();
}

} // namespace

OVTEST(xdp_xmit, a_frame_waits_for_the_flush)
{
	devs d;
	ASSERT_TRUE(d.xq && d.plain);
	EXPECT_TRUE(d.xq->xdp_bulkq != nullptr);
	EXPECT_TRUE(d.plain->xdp_bulkq == nullptr);
	buffer b(d.plain, 64);
	void *data = b.xdp.data;
	ASSERT_EQ(redirect_to(d.plain, d.xq, &b.xdp), 0);
	EXPECT_EQ(xlog.calls, 0);
	EXPECT_FALSE(b.returned());
	flush();
	EXPECT_EQ(xlog.calls, 1);
	EXPECT_EQ(xlog.last_n, 1);
	EXPECT_EQ(xlog.last_flags, u32(XDP_XMIT_FLUSH));
	EXPECT_EQ(xlog.first.data, data);
	EXPECT_EQ(u32(xlog.first.len), 64u);
	EXPECT_EQ(u32(xlog.first.headroom), 256u - u32(sizeof(struct xdp_frame)));
	EXPECT_EQ(xlog.first.mem.type, u32(MEM_TYPE_PAGE_ORDER0));
	EXPECT_TRUE(b.returned());
	// Nothing is left to send.
	flush();
	EXPECT_EQ(xlog.calls, 1);
}

// A seventeenth frame first sends the sixteen queued; the flush sends it.
OVTEST(xdp_xmit, sixteen_frames_make_a_batch)
{
	devs d;
	ASSERT_TRUE(d.xq && d.plain);
	buffer bufs[17];
	for (auto &b : bufs)
		b.init(d.plain, 60);
	for (int i = 0; i < 16; i++)
		ASSERT_EQ(redirect_to(d.plain, d.xq, &bufs[i].xdp), 0);
	EXPECT_EQ(xlog.calls, 0);
	ASSERT_EQ(redirect_to(d.plain, d.xq, &bufs[16].xdp), 0);
	EXPECT_EQ(xlog.calls, 1);
	EXPECT_EQ(xlog.last_n, 16);
	EXPECT_EQ(xlog.last_flags, 0u);
	EXPECT_FALSE(bufs[16].returned());
	flush();
	EXPECT_EQ(xlog.calls, 2);
	EXPECT_EQ(xlog.last_n, 1);
	EXPECT_EQ(xlog.last_flags, u32(XDP_XMIT_FLUSH));
	for (auto &b : bufs)
		EXPECT_TRUE(b.returned());
}

// A driver that takes none: the frames go back to their allocator.
OVTEST(xdp_xmit, a_refused_batch_is_given_back)
{
	devs d;
	ASSERT_TRUE(d.xq && d.plain);
	buffer a(d.plain, 64), b(d.plain, 64);
	ASSERT_EQ(redirect_to(d.plain, d.xq, &a.xdp), 0);
	ASSERT_EQ(redirect_to(d.plain, d.xq, &b.xdp), 0);
	xlog.error = -ENOSPC;
	flush();
	EXPECT_EQ(xlog.calls, 1);
	EXPECT_EQ(xlog.last_n, 2);
	EXPECT_TRUE(a.returned());
	EXPECT_TRUE(b.returned());
}

// What is refused before anything is queued, the buffer left alone.
OVTEST(xdp_xmit, refusals)
{
	devs d;
	ASSERT_TRUE(d.xq && d.plain);
	const unsigned int longest = d.xq->mtu + d.xq->hard_header_len + 4;
	const struct {
		const char *what;
		bool to_plain;
		bool down;
		unsigned int len, headroom;
		int err;
	} cases[] = {
		{"no XDP transmit", true, false, 64, 256, -EOPNOTSUPP},
		{"device down", false, true, 64, 256, -ENETDOWN},
		{"one byte too long", false, false, longest + 1, 256, -EMSGSIZE},
		{"no room for the frame record", false, false, 64, u32(sizeof(struct xdp_frame)) - 1, -EOVERFLOW},
		{"the longest", false, false, longest, 256, 0},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		buffer b(d.plain, c.len, c.headroom);
		if (c.down)
			d.xq->flags &= ~IFF_UP;
		EXPECT_EQ(redirect_to(d.plain, c.to_plain ? d.plain : d.xq, &b.xdp), c.err);
		d.xq->flags |= IFF_UP;
		xlog.calls = 0;
		flush();
		EXPECT_EQ(xlog.calls, c.err ? 0 : 1);
		EXPECT_EQ(b.returned(), c.err == 0);
	}
	t->context = nullptr;
}

// An entry's program runs before the frame is queued: a pass queues it,
// every other verdict gives the buffer back and reports success.
OVTEST(xdp_xmit, the_entry_program_decides)
{
	devs d;
	ASSERT_TRUE(d.xq && d.plain);
	const struct {
		u32 verdict;
		bool queued;
	} cases[] = {{XDP_PASS, true}, {XDP_DROP, false}, {XDP_ABORTED, false}, {XDP_TX, false}};
	for (const auto &c : cases) {
		t->context = c.queued ? "pass" : "not passed";
		const struct bpf_insn insns[] = {BPF_MOV64_IMM(BPF_REG_0, int(c.verdict)), BPF_EXIT_INSN()};
		bpfnet::loaded l(BPF_PROG_TYPE_XDP, insns, 2, BPF_XDP_DEVMAP);
		ASSERT_TRUE(l.prog);
		struct bpf_dtab_netdev entry = {};
		entry.dev = d.xq;
		entry.xdp_prog = l.prog;
		buffer b(d.plain, 64);
		xlog.calls = 0;
		local_bh_disable();
		rcu_read_lock();
		int r = dev_map_enqueue(&entry, &b.xdp, d.plain);
		rcu_read_unlock();
		local_bh_enable();
		EXPECT_EQ(r, 0);
		EXPECT_EQ(b.returned(), !c.queued);
		flush();
		EXPECT_EQ(xlog.calls, c.queued ? 1 : 0);
		EXPECT_TRUE(b.returned());
	}
	t->context = nullptr;
}

// The generic path sends the packet itself through the entry's device.
OVTEST(xdp_xmit, a_generic_packet_through_an_entry)
{
	struct net_device *a = netsim::create(&init_net);
	struct net_device *b = netsim::create(&init_net);
	ASSERT_TRUE(a && b);
	struct bpf_dtab_netdev entry = {};
	entry.dev = b;
	const struct {
		const char *what;
		unsigned int payload;
		bool down;
		int result;
	} cases[] = {
		{"sent", 20, false, 0},
		{"device down", 20, true, -ENETDOWN},
		{"longer than the device takes", 1500 + 4 + 1, false, -EMSGSIZE},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		struct sk_buff *skb = alloc_skb(ETH_HLEN + c.payload, GFP_KERNEL);
		skb_put(skb, ETH_HLEN + c.payload);
		memset(skb->data, 0, skb->len);
		skb_reset_mac_header(skb);
		skb->dev = a;
		if (c.down)
			b->flags &= ~IFF_UP;
		local_bh_disable();
		rcu_read_lock();
		int r = dev_map_generic_redirect(&entry, skb, nullptr);
		rcu_read_unlock();
		local_bh_enable();
		b->flags |= IFF_UP;
		EXPECT_EQ(r, c.result);
		struct sk_buff *out = netsim::captured(b);
		EXPECT_EQ(out != nullptr, c.result == 0);
		kfree_skb(out);
		if (r)
			kfree_skb(skb);
	}
	t->context = nullptr;
	netsim::destroy(a);
	netsim::destroy(b);
	netdevtest::finish_cleanups();
}

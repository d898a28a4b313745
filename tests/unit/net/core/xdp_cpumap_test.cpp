// XDP frames redirected to a CPU map's entry: they wait in this CPU's
// queue until the flush puts them in the entry's ring (a ninth frame
// pushes the eight queued ones first, a full ring drops the rest back to
// their allocator), and the entry's thread builds packet buffers around
// them for the stack, after the entry's program; an entry deleted with
// frames in its ring passes them all on before its thread ends.
#include "ovtest.h"
#include "bpf_prog_fixture.h"
#include "netdev_fixture.h"

#include "kernel/bpf/cpumap.h"

#include <ovrin/errno.h>
#include <ovrin/etherdevice.h>
#include <ovrin/filter.h>
#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <ovrin/netdevice.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/xdp.h>
#include <uapi/ovrin/bpf_ctx.h>

namespace {

constexpr u16 test_proto = 0x88b5;

// What reached the stack with the test's ethertype.
struct received {
	int count;
	unsigned int last_len;
	u8 last_tag;
};
constinit received rx;

int tap(struct sk_buff *skb, struct net_device *, struct packet_type *, struct net_device *)
{
	rx.count++;
	rx.last_len = skb->len;
	rx.last_tag = skb->data[0];
	kfree_skb(skb);
	return 0;
}

// A frame of the test's ethertype, broadcast, in a page of its own; the
// test holds an extra reference, so a return shows as the count dropping.
struct buffer {
	struct page *page = nullptr;
	struct xdp_rxq_info rxq = {};
	struct xdp_buff xdp = {};

	void init(struct net_device *dev, u8 tag, unsigned int headroom = 256)
	{
		page = alloc_page(GFP_KERNEL);
		BUG_ON(!page);
		get_page(page);
		u8 *start = static_cast<u8 *>(page_address(page));
		u8 *data = start + headroom;
		memset(data, 0xff, ETH_ALEN);
		memcpy(data + ETH_ALEN, dev->dev_addr, ETH_ALEN);
		data[12] = u8(test_proto >> 8);
		data[13] = u8(test_proto);
		data[14] = tag;
		rxq = {dev, 0, {MEM_TYPE_PAGE_ORDER0, 0}};
		xdp = {data, data + 60, data, start, &rxq, nullptr, PAGE_SIZE};
	}
	~buffer()
	{
		if (page)
			put_page(page);
	}
	bool returned() const { return page_ref_count(page) == 1; }
};

// A device to receive on, the tap, and a CPU map with its entry at key 0.
struct fixture {
	struct net_device *dev = netsim::create(&init_net);
	struct packet_type pt = {};
	bpftest::map_fd map;
	struct bpf_cpu_map_entry *entry = nullptr;

	// With a program, 8-byte values naming it by descriptor.
	fixture(u32 qsize, const bpfnet::loaded *prog = nullptr) : map(BPF_MAP_TYPE_CPUMAP, prog ? 8 : 4, 1)
	{
		rx = {};
		if (!dev || map.fd < 0)
			return;
		pt.type = htons(test_proto);
		pt.dev = dev;
		pt.func = tap;
		dev_add_pack(&pt);
		struct bpf_cpumap_val val = {.qsize = qsize};
		val.bpf_prog.fd = prog ? int(prog->fd) : 0;
		u32 key = 0;
		if (map.update(key, &val))
			return;
		entry = __cpu_map_lookup_elem(map.map(), 0);
	}
	~fixture()
	{
		// The entry goes first: stopping its thread waits for every
		// pending RCU callback, which only the runner can let run.
		if (entry) {
			u32 key = 0;
			map.simple(BPF_MAP_DELETE_ELEM, &key);
			netdevtest::finish_cleanups();
		}
		if (dev) {
			dev_remove_pack(&pt);
			netsim::destroy(dev);
		}
		netdevtest::finish_cleanups();
	}

	int enqueue(buffer &b)
	{
		local_bh_disable();
		int r = cpu_map_enqueue(entry, &b.xdp, dev);
		local_bh_enable();
		return r;
	}
	void flush()
	{
		local_bh_disable();
		xdp_do_flush();
		local_bh_enable();
	}
	// The frames waiting in the ring.
	unsigned int in_ring() const
	{
		unsigned int n = 0;
		for (u32 i = 0; i < entry->qsize; i++)
			n += entry->queue[i] != nullptr;
		return n;
	}
};

// The entry's thread runs while the runner waits.
void let_the_thread_run()
{
	for (int i = 0; i < 4; i++)
		schedule();
}

} // namespace

OVTEST(xdp_cpumap, frames_reach_the_stack_through_the_thread)
{
	fixture f(16);
	ASSERT_TRUE(f.entry);
	buffer bufs[3];
	for (int i = 0; i < 3; i++) {
		bufs[i].init(f.dev, u8(i + 1));
		ASSERT_EQ(f.enqueue(bufs[i]), 0);
	}
	// Nothing moves before the flush.
	let_the_thread_run();
	EXPECT_EQ(f.in_ring(), 0u);
	EXPECT_EQ(rx.count, 0);
	f.flush();
	let_the_thread_run();
	EXPECT_EQ(rx.count, 3);
	// The link-layer header is taken off as the stack receives it.
	EXPECT_EQ(rx.last_len, 60u - ETH_HLEN);
	EXPECT_EQ(rx.last_tag, 3);
	EXPECT_EQ(f.in_ring(), 0u);
	for (auto &b : bufs)
		EXPECT_TRUE(b.returned());
}

// A ninth frame first pushes the eight queued into the ring; a ring of
// four takes four of a flush of eight and the rest go back at once.
OVTEST(xdp_cpumap, the_queue_and_the_ring_have_their_limits)
{
	{
		fixture f(16);
		ASSERT_TRUE(f.entry);
		buffer bufs[9];
		for (int i = 0; i < 8; i++) {
			bufs[i].init(f.dev, 1);
			ASSERT_EQ(f.enqueue(bufs[i]), 0);
		}
		EXPECT_EQ(f.in_ring(), 0u);
		bufs[8].init(f.dev, 9);
		ASSERT_EQ(f.enqueue(bufs[8]), 0);
		EXPECT_EQ(f.in_ring(), 8u);
		f.flush();
		let_the_thread_run();
		EXPECT_EQ(rx.count, 9);
		EXPECT_EQ(rx.last_tag, 9);
	}
	{
		fixture f(4);
		ASSERT_TRUE(f.entry);
		buffer bufs[8];
		for (auto &b : bufs) {
			b.init(f.dev, 1);
			ASSERT_EQ(f.enqueue(b), 0);
		}
		f.flush();
		for (int i = 4; i < 8; i++)
			EXPECT_TRUE(bufs[i].returned());
		let_the_thread_run();
		EXPECT_EQ(rx.count, 4);
		for (auto &b : bufs)
			EXPECT_TRUE(b.returned());
	}
	// No headroom for the frame record: refused, nothing queued.
	{
		fixture f(4);
		ASSERT_TRUE(f.entry);
		buffer b;
		b.init(f.dev, 1, u32(sizeof(struct xdp_frame)) - 1);
		EXPECT_EQ(f.enqueue(b), -EOVERFLOW);
		f.flush();
		let_the_thread_run();
		EXPECT_EQ(rx.count, 0);
		EXPECT_FALSE(b.returned());
	}
}

// The entry's program sees each frame first: what it passes reaches
// the stack, what it drops goes back.
OVTEST(xdp_cpumap, the_entry_program_decides)
{
	const struct {
		u32 verdict;
		int received;
	} cases[] = {{XDP_PASS, 1}, {XDP_DROP, 0}, {XDP_ABORTED, 0}};
	// Descriptor 0 names no program in a slot's value: keep it taken.
	bpftest::map_fd spare(BPF_MAP_TYPE_ARRAY, 4, 1);
	for (const auto &c : cases) {
		t->context = c.received ? "pass" : "not passed";
		const struct bpf_insn insns[] = {BPF_MOV64_IMM(BPF_REG_0, int(c.verdict)), BPF_EXIT_INSN()};
		bpfnet::loaded l(BPF_PROG_TYPE_XDP, insns, 2, BPF_XDP_CPUMAP);
		ASSERT_TRUE(l.prog && l.fd > 0);
		fixture f(8, &l);
		ASSERT_TRUE(f.entry && f.entry->prog == l.prog);
		ASSERT_TRUE(f.entry);
		buffer b;
		b.init(f.dev, 7);
		ASSERT_EQ(f.enqueue(b), 0);
		f.flush();
		let_the_thread_run();
		EXPECT_EQ(rx.count, c.received);
		EXPECT_TRUE(b.returned());
	}
	t->context = nullptr;
}

// Deleting the entry with frames in its ring: its thread passes them all
// to the stack before it ends.
OVTEST(xdp_cpumap, a_deleted_entry_drains_its_ring)
{
	fixture f(16);
	ASSERT_TRUE(f.entry);
	buffer bufs[3];
	for (auto &b : bufs) {
		b.init(f.dev, 5);
		ASSERT_EQ(f.enqueue(b), 0);
	}
	f.flush();
	u32 key = 0;
	EXPECT_EQ(f.map.simple(BPF_MAP_DELETE_ELEM, &key), 0);
	netdevtest::finish_cleanups();
	bpftest::settle();
	let_the_thread_run();
	EXPECT_EQ(rx.count, 3);
	for (auto &b : bufs)
		EXPECT_TRUE(b.returned());
}

// A neighbour table of the test's own over netsim: an entry solicited
// while incomplete (the packets queued) and again each retransmit time,
// reachable when answered (the queue sent with the address), stale after
// the reachable time, delay on use, probe and failure (the queue reported
// back); the cached header used only while connected, and a packet
// without room for it; updates that need override; the flushes; proxy
// entries and the proxy queue's limit; the iterator leaving out entries
// without resolution.
#include "netdev_fixture.h"
#include "../../kernel/time/pass_time.h"

#include <ovrin/err.h>
#include <ovrin/etherdevice.h>
#include <ovrin/neighbour.h>
#include <ovrin/netevent.h>
#include <ovrin/seq_file.h>

using namespace netdevtest;

namespace {

constinit int solicits = 0, reports = 0, redone = 0, updates = 0;

void solicit(struct neighbour *, struct sk_buff *)
{
	solicits++;
}

void error_report(struct neighbour *, struct sk_buff *skb)
{
	reports++;
	kfree_skb(skb);
}

const struct neigh_ops test_neigh_ops = {
	.family = 120,
	.solicit = solicit,
	.error_report = error_report,
	.output = neigh_resolve_output,
	.connected_output = neigh_connected_output,
};

u32 key_hash(const void *pkey, const struct net_device *dev, u32 *rnd)
{
	u32 k;
	memcpy(&k, pkey, sizeof k);
	return (k ^ u32(dev->ifindex)) * *rnd;
}

bool key_eq(const struct neighbour *n, const void *pkey)
{
	return !memcmp(n->primary_key, pkey, 4);
}

int constructor(struct neighbour *n)
{
	n->ops = &test_neigh_ops;
	n->output = n->ops->output;
	return 0;
}

void proxy_redo(struct sk_buff *skb)
{
	redone++;
	kfree_skb(skb);
}

int count_updates(struct notifier_block *, unsigned long event, void *)
{
	if (event == NETEVENT_NEIGH_UPDATE)
		updates++;
	return NOTIFY_DONE;
}

struct neigh_table tbl;

struct neigh_table *table()
{
	static bool done;
	if (!done) {
		tbl = {};
		tbl.family = 120;
		tbl.entry_size = sizeof(struct neighbour) + 4;
		tbl.key_len = 4;
		tbl.protocol = htons(TEST_TYPE);
		tbl.hash = key_hash;
		tbl.key_eq = key_eq;
		tbl.constructor = constructor;
		tbl.proxy_redo = proxy_redo;
		tbl.id = "ovneigh";
		struct neigh_parms *p = &tbl.parms;
		NEIGH_VAR_SET(p, MCAST_PROBES, 3);
		NEIGH_VAR_SET(p, UCAST_PROBES, 3);
		NEIGH_VAR_SET(p, RETRANS_TIME, HZ);
		NEIGH_VAR_SET(p, BASE_REACHABLE_TIME, 30 * HZ);
		NEIGH_VAR_SET(p, DELAY_PROBE_TIME, 5 * HZ);
		NEIGH_VAR_SET(p, GC_STALETIME, 60 * HZ);
		NEIGH_VAR_SET(p, QUEUE_LEN_BYTES, 64 * 1024);
		NEIGH_VAR_SET(p, PROXY_QLEN, 3);
		NEIGH_VAR_SET(p, PROXY_DELAY, HZ / 2);
		NEIGH_VAR_SET(p, LOCKTIME, HZ);
		tbl.gc_thresh1 = 128;
		tbl.gc_thresh2 = 512;
		tbl.gc_thresh3 = 1024;
		neigh_table_init(1, &tbl);
		done = true;
	}
	return &tbl;
}

constexpr u8 PEER[ETH_ALEN] = {0x02, 0x10, 0x20, 0x30, 0x40, 0x50};

// A packet of the table's protocol: its network header at the data.
struct sk_buff *packet(struct net_device *dev, u8 seed = 1)
{
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	skb_reserve(skb, 64);
	memset(skb_put(skb, 32), seed, 32);
	skb_reset_network_header(skb);
	skb->dev = dev;
	skb->protocol = htons(TEST_TYPE);
	return skb;
}

// The destination of the oldest frame netsim sent, or false.
bool sent_to(struct net_device *dev, u8 *dest)
{
	struct sk_buff *skb = netsim::captured(dev);
	if (!skb)
		return false;
	memcpy(dest, skb->data, ETH_ALEN);
	kfree_skb(skb);
	return true;
}

// Tick by tick: the wheel fires a timer up to its level's granularity
// late (8 ticks past a second, 64 past several, 512 past half a minute).
void pass(unsigned long ticks)
{
	for (unsigned long i = 0; i < ticks; i++)
		time_test::pass_jiffies(1);
}

// Ticks until the entry's state is the one given (at most a minute).
bool pass_until_state(const struct neighbour *n, u8 state)
{
	for (unsigned long i = 0; i < 60 * HZ && n->nud_state != state; i++)
		time_test::pass_jiffies(1);
	return n->nud_state == state;
}

} // namespace

OVTEST(neighbour, an_entry_goes_through_the_reachability_states)
{
	struct net_device *dev = netsim::create(&init_net);
	ASSERT_TRUE(dev != nullptr);
	static struct notifier_block nb;
	nb = {};
	nb.notifier_call = count_updates;
	register_netevent_notifier(&nb);
	u32 key = 0x0a000001;
	struct neighbour *n = __neigh_create(table(), &key, dev, true);
	ASSERT_TRUE(!IS_ERR(n));
	EXPECT_TRUE(neigh_lookup(table(), &key, dev) == n);
	neigh_release(n);
	solicits = reports = updates = 0;
	// Unresolved: solicited at once, the packets wait.
	EXPECT_EQ(neigh_output(n, packet(dev, 1), false), 0);
	EXPECT_EQ(neigh_output(n, packet(dev, 2), false), 0);
	EXPECT_EQ(n->nud_state, NUD_INCOMPLETE);
	EXPECT_EQ(solicits, 1);
	EXPECT_EQ(skb_queue_len(&n->arp_queue), 2u);
	u8 dest[ETH_ALEN];
	EXPECT_FALSE(sent_to(dev, dest));
	// Again each retransmit time.
	for (unsigned long i = 0; i < 30 * HZ && solicits < 2; i++)
		pass(1);
	EXPECT_EQ(solicits, 2);
	EXPECT_EQ(n->nud_state, NUD_INCOMPLETE);
	// The answer: reachable, the queue sent to the address.
	EXPECT_EQ(neigh_update(n, PEER, NUD_REACHABLE, NEIGH_UPDATE_F_OVERRIDE, 0), 0);
	EXPECT_EQ(n->nud_state, NUD_REACHABLE);
	EXPECT_TRUE(updates >= 1);
	for (int i = 0; i < 2; i++) {
		ASSERT_TRUE(sent_to(dev, dest));
		EXPECT_EQ(memcmp(dest, PEER, ETH_ALEN), 0);
	}
	EXPECT_EQ(skb_queue_len(&n->arp_queue), 0u);
	// Past the reachable time unused: stale; a use makes it delay.
	EXPECT_TRUE(pass_until_state(n, NUD_STALE));
	EXPECT_EQ(neigh_output(n, packet(dev), false), NET_XMIT_SUCCESS);
	EXPECT_EQ(n->nud_state, NUD_DELAY);
	ASSERT_TRUE(sent_to(dev, dest));
	EXPECT_EQ(memcmp(dest, PEER, ETH_ALEN), 0);
	// Confirmed while in delay (the peer keeps answering): reachable again.
	for (unsigned long i = 0; i < 60 * HZ && n->nud_state == NUD_DELAY; i++) {
		n->confirmed = jiffies;
		pass(1);
	}
	EXPECT_EQ(n->nud_state, NUD_REACHABLE);
	// Not confirmed: delay, then probe with unicast solicits, then failed.
	EXPECT_TRUE(pass_until_state(n, NUD_STALE));
	EXPECT_EQ(neigh_output(n, packet(dev), false), NET_XMIT_SUCCESS);
	EXPECT_TRUE(sent_to(dev, dest));
	EXPECT_TRUE(pass_until_state(n, NUD_PROBE));
	int before = solicits;
	EXPECT_TRUE(pass_until_state(n, NUD_FAILED));
	EXPECT_TRUE(solicits - before >= 2);
	// A new resolution that fails reports its queued packets back.
	solicits = reports = 0;
	u32 key2 = 0x0a000002;
	struct neighbour *m = __neigh_create(table(), &key2, dev, false);
	ASSERT_TRUE(!IS_ERR(m));
	neigh_output(m, packet(dev), false);
	neigh_output(m, packet(dev), false);
	EXPECT_TRUE(pass_until_state(m, NUD_FAILED));
	EXPECT_EQ(solicits, 3);
	EXPECT_EQ(reports, 2);
	EXPECT_FALSE(sent_to(dev, dest));
	unregister_netevent_notifier(&nb);
	EXPECT_EQ(neigh_ifdown(table(), dev), 0);
	EXPECT_TRUE(neigh_lookup(table(), &key, dev) == nullptr);
	neigh_release(n);
	netsim::destroy(dev);
}

OVTEST(neighbour, the_cached_header_is_used_only_while_connected)
{
	struct net_device *dev = netsim::create(&init_net);
	ASSERT_TRUE(dev != nullptr);
	u32 key = 0x0a000003;
	struct neighbour *n = __neigh_create(table(), &key, dev, true);
	ASSERT_TRUE(!IS_ERR(n));
	ASSERT_EQ(neigh_update(n, PEER, NUD_STALE, NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN, 0), 0);
	// Through the resolving output once: the header is cached.
	EXPECT_EQ(neigh_output(n, packet(dev), false), NET_XMIT_SUCCESS);
	u8 dest[ETH_ALEN];
	ASSERT_TRUE(sent_to(dev, dest));
	ASSERT_EQ(n->hh.hh_len, unsigned(ETH_HLEN));
	// Mark the cached copy's destination, to see which path a packet took.
	u8 *cached = reinterpret_cast<u8 *>(n->hh.hh_data) + HH_DATA_MOD - ETH_HLEN;
	EXPECT_EQ(memcmp(cached, PEER, ETH_ALEN), 0);
	cached[0] = 0xee;
	// The states below are set by hand: no timer may run meanwhile.
	if (del_timer(&n->timer))
		neigh_release(n);
	const struct {
		u8 state;
		bool skip_cache;
		u8 first;
	} cases[] = {
		{NUD_DELAY, false, PEER[0]},
		{NUD_REACHABLE, true, PEER[0]},
		{NUD_REACHABLE, false, 0xee},
		{NUD_PERMANENT, false, 0xee},
	};
	for (const auto &c : cases) {
		n->nud_state = c.state;
		n->output = (c.state & NUD_CONNECTED) ? neigh_connected_output : neigh_resolve_output;
		EXPECT_EQ(neigh_output(n, packet(dev), c.skip_cache), NET_XMIT_SUCCESS);
		ASSERT_TRUE(sent_to(dev, dest));
		EXPECT_EQ(dest[0], c.first);
	}
	// No room in front of the packet: freed, warned once, 1.
	n->nud_state = NUD_REACHABLE;
	ovtest_capture_start();
	for (int i = 0; i < 2; i++) {
		struct sk_buff *skb = alloc_skb(32, GFP_KERNEL);
		skb_put(skb, 32);
		skb->dev = dev;
		EXPECT_EQ(neigh_output(n, skb, false), NET_XMIT_DROP);
	}
	ovtest_capture_stop();
	int warnings = 0;
	for (const char *at = ovtest_captured(); (at = strstr(at, "WARNING:")); at++)
		warnings++;
	EXPECT_EQ(warnings, 1);
	EXPECT_FALSE(sent_to(dev, dest));
	// A new address needs override while the old one is valid.
	const u8 other[ETH_ALEN] = {0x02, 9, 9, 9, 9, 9};
	n->nud_state = NUD_STALE;
	EXPECT_EQ(neigh_update(n, other, NUD_STALE, 0, 0), 0);
	EXPECT_EQ(memcmp(n->ha, PEER, ETH_ALEN), 0);
	EXPECT_EQ(neigh_update(n, other, NUD_STALE, NEIGH_UPDATE_F_OVERRIDE, 0), 0);
	EXPECT_EQ(memcmp(n->ha, other, ETH_ALEN), 0);
	// The cached header follows the address.
	EXPECT_EQ(memcmp(cached, other, ETH_ALEN), 0);
	// A permanent entry changes only by the administrator.
	ASSERT_EQ(neigh_update(n, PEER, NUD_PERMANENT, NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN, 0), 0);
	EXPECT_EQ(neigh_update(n, other, NUD_REACHABLE, NEIGH_UPDATE_F_OVERRIDE, 0), -EPERM);
	// Carrier loss keeps the permanent entry; an address change does not,
	// and the held entry then drops what it is given.
	u32 key2 = 0x0a000004;
	struct neighbour *m = __neigh_create(table(), &key2, dev, false);
	ASSERT_TRUE(!IS_ERR(m));
	EXPECT_EQ(neigh_carrier_down(table(), dev), 0);
	EXPECT_TRUE(neigh_lookup(table(), &key2, dev) == nullptr);
	struct neighbour *still = neigh_lookup(table(), &key, dev);
	EXPECT_TRUE(still == n);
	neigh_release(still);
	neigh_changeaddr(table(), dev);
	EXPECT_TRUE(neigh_lookup(table(), &key, dev) == nullptr);
	EXPECT_EQ(neigh_output(n, packet(dev), true), -ENETDOWN);
	neigh_release(n);
	netsim::destroy(dev);
}

OVTEST(neighbour, proxy_entries_and_the_proxy_queue_limit)
{
	struct net_device *dev = netsim::create(&init_net);
	ASSERT_TRUE(dev != nullptr);
	u32 key = 0x0a000009;
	EXPECT_TRUE(pneigh_lookup(table(), &init_net, &key, dev, 0) == nullptr);
	{
		ovrin::rtnl_guard rtnl;
		EXPECT_TRUE(pneigh_lookup(table(), &init_net, &key, dev, 1) != nullptr);
	}
	EXPECT_TRUE(pneigh_lookup(table(), &init_net, &key, dev, 0) != nullptr);
	// Delayed answers: at most proxy_qlen + 1 wait, all go within the delay
	// (random, below HZ / 2), and the wheel's 8-tick granularity beyond 63
	// ticks may fire the queue's timer up to 7 ticks after the packet's time.
	redone = 0;
	for (int i = 0; i < 6; i++)
		pneigh_enqueue(table(), &table()->parms, packet(dev));
	EXPECT_EQ(skb_queue_len(&table()->proxy_queue), 4u);
	pass(HZ / 2 + 8);
	EXPECT_EQ(redone, 4);
	EXPECT_EQ(skb_queue_len(&table()->proxy_queue), 0u);
	// The iterator: entries, then proxy entries; no-ARP ones left out.
	u32 k1 = 0x0a000011, k2 = 0x0a000012;
	struct neighbour *a = __neigh_create(table(), &k1, dev, false);
	struct neighbour *b = __neigh_create(table(), &k2, dev, false);
	ASSERT_TRUE(!IS_ERR(a) && !IS_ERR(b));
	neigh_update(a, PEER, NUD_REACHABLE, NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN, 0);
	neigh_update(b, nullptr, NUD_NOARP, NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN, 0);
	const unsigned int iter_flags[] = {0u, unsigned(NEIGH_SEQ_SKIP_NOARP)};
	for (unsigned int flags : iter_flags) {
		static struct neigh_seq_state state;
		state = {};
		struct seq_file seq = {};
		seq.private_ = &state;
		long long pos = 0;
		int entries = 0, proxies = 0;
		void *v = neigh_seq_start(&seq, &pos, table(), flags);
		EXPECT_TRUE(v == SEQ_START_TOKEN);
		while ((v = neigh_seq_next(&seq, v, &pos))) {
			if (state.flags & NEIGH_SEQ_IS_PNEIGH)
				proxies++;
			else
				entries++;
		}
		neigh_seq_stop(&seq, v);
		EXPECT_EQ(entries, flags ? 1 : 2);
		EXPECT_EQ(proxies, 1);
	}
	EXPECT_EQ(pneigh_delete(table(), &init_net, &key, dev), 0);
	EXPECT_EQ(pneigh_delete(table(), &init_net, &key, dev), -ENOENT);
	EXPECT_EQ(neigh_ifdown(table(), dev), 0);
	netsim::destroy(dev);
}

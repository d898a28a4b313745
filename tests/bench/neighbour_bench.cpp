// Neighbour benchmark: a packet through neigh_output of a connected entry
// with its cached hardware header copied in front, to netsim (whose
// driver lets it go), the header taken off again for the next round.
#include "bench.h"

#include <ovrin/err.h>
#include <ovrin/etherdevice.h>
#include <ovrin/neighbour.h>
#include <ovrin/net_namespace.h>
#include <tests/fixtures/netsim/netsim.h>

namespace {

constexpr u16 BENCH_TYPE = 0x88B5;

u32 bench_hash(const void *pkey, const struct net_device *dev, u32 *rnd)
{
	u32 k;
	memcpy(&k, pkey, sizeof k);
	return (k ^ u32(dev->ifindex)) * *rnd;
}

bool bench_key_eq(const struct neighbour *n, const void *pkey)
{
	return !memcmp(n->primary_key, pkey, 4);
}

const struct neigh_ops bench_neigh_ops = {
	.output = neigh_resolve_output,
	.connected_output = neigh_connected_output,
};

int bench_constructor(struct neighbour *n)
{
	n->ops = &bench_neigh_ops;
	n->output = n->ops->output;
	return 0;
}

struct neigh_table bench_tbl;

} // namespace

OVTEST(bench, neigh_output_connected_hh)
{
	bench_tbl = {};
	bench_tbl.entry_size = sizeof(struct neighbour) + 4;
	bench_tbl.key_len = 4;
	bench_tbl.protocol = htons(BENCH_TYPE);
	bench_tbl.hash = bench_hash;
	bench_tbl.key_eq = bench_key_eq;
	bench_tbl.constructor = bench_constructor;
	NEIGH_VAR_SET(&bench_tbl.parms, BASE_REACHABLE_TIME, 30 * HZ);
	NEIGH_VAR_SET(&bench_tbl.parms, QUEUE_LEN_BYTES, 65536);
	bench_tbl.gc_thresh1 = 128;
	bench_tbl.gc_thresh2 = 512;
	bench_tbl.gc_thresh3 = 1024;
	neigh_table_init(-1, &bench_tbl);
	struct net_device *dev = netsim::create(&init_net);
	BUG_ON(!dev);
	netsim::priv_of(dev)->answer = netsim::tx_answer::dropped;
	u32 key = 0x0a000001;
	struct neighbour *n = __neigh_create(&bench_tbl, &key, dev, true);
	BUG_ON(IS_ERR(n));
	static const u8 peer[ETH_ALEN] = {0x02, 1, 2, 3, 4, 5};
	neigh_update(n, peer, NUD_PERMANENT, NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN, 0);
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	skb_reserve(skb, 64);
	memset(skb_put(skb, 64), 0x5a, 64);
	skb_reset_network_header(skb);
	skb->dev = dev;
	skb->protocol = htons(BENCH_TYPE);
	// The first goes through the resolving output and fills the cache.
	n->output = neigh_resolve_output;
	skb_get(skb);
	neigh_output(n, skb, false);
	__skb_pull(skb, unsigned(skb_network_offset(skb)));
	BUG_ON(!n->hh.hh_len);
	n->output = neigh_connected_output;
	constexpr unsigned rounds = 500;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		skb_get(skb);
		ovbench_keep(neigh_output(n, skb, false));
		__skb_pull(skb, ETH_HLEN);
	}
	ovbench_stop("neigh_output.connected_hh", rounds, "packet");
	kfree_skb(skb);
	neigh_ifdown(&bench_tbl, dev);
	neigh_release(n);
	neigh_table_clear(-1, &bench_tbl);
	netsim::destroy(dev);
}

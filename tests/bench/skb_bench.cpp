// Packet-buffer benchmarks: a packet's allocation and normal free, a
// clone and its free, and making 40 bytes of fragment data linear.
#include "bench.h"

#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <ovrin/skbuff.h>

OVTEST(bench, alloc_skb_consume_skb_256)
{
	constexpr unsigned rounds = 1000;
	volatile unsigned int size = 256;
	consume_skb(alloc_skb(size, GFP_KERNEL)); // the CPU slabs exist before measuring
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		struct sk_buff *skb = alloc_skb(size, GFP_KERNEL);
		ovbench_keep(skb);
		consume_skb(skb);
	}
	ovbench_stop("alloc_skb_consume_skb.256", rounds, "pair");
}

OVTEST(bench, skb_clone_free)
{
	constexpr unsigned rounds = 1000;
	struct sk_buff *skb = alloc_skb(256, GFP_KERNEL);
	skb_put(skb, 200);
	consume_skb(skb_clone(skb, GFP_KERNEL));
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		struct sk_buff *c = skb_clone(skb, GFP_KERNEL);
		ovbench_keep(c);
		consume_skb(c);
	}
	ovbench_stop("skb_clone_free", rounds, "pair");
	consume_skb(skb);
}

OVTEST(bench, pskb_may_pull_40_from_frags)
{
	// Each round pulls the next 40 bytes of one page fragment into the
	// linear area, which has room for them all.
	constexpr unsigned rounds = 50, step = 40;
	struct sk_buff *skb = alloc_skb(rounds * step, GFP_KERNEL);
	struct page *page = alloc_page(GFP_KERNEL);
	skb_add_rx_frag(skb, 0, page, 0, rounds * step + 100, PAGE_SIZE);
	ovbench_start();
	for (unsigned i = 1; i <= rounds; i++) {
		bool ok = pskb_may_pull(skb, i * step);
		ovbench_keep(ok);
	}
	ovbench_stop("pskb_may_pull.40_from_frags", rounds, "pull");
	consume_skb(skb);
}

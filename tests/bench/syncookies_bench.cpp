// SYN cookie benchmark: a cookie made for a SYN and checked against its
// final ACK (two keyed hashes each way), per pair.
#include "bench.h"

#include <ovrin/ip.h>
#include <ovrin/tcp.h>

OVTEST(bench, syncookie_make_and_check)
{
	constexpr unsigned ROUNDS = 200;
	struct iphdr iph = {};
	iph.saddr = __builtin_bswap32(0x0a000002);
	iph.daddr = __builtin_bswap32(0x0a000001);
	struct tcphdr syn = {};
	syn.source = htons(40000);
	syn.dest = htons(80);
	struct tcphdr ack = syn;
	u16 mss = 1460;
	// The first call draws the secrets.
	ovbench_keep(__cookie_v4_init_sequence(&iph, &syn, &mss));
	unsigned long good = 0;
	ovbench_start();
	for (unsigned i = 0; i < ROUNDS; i++) {
		syn.seq = htonl(i * 7919);
		ack.seq = htonl(i * 7919 + 1);
		mss = 1460;
		const u32 cookie = __cookie_v4_init_sequence(&iph, &syn, &mss);
		good += __cookie_v4_check(&iph, &ack, cookie) == 1460;
	}
	ovbench_stop("tcp.syncookie_make_and_check", ROUNDS, "pair");
	EXPECT_EQ(good, (unsigned long)ROUNDS);
}

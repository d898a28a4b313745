// CUBIC's window update for one ACK of one segment in congestion
// avoidance, the epoch after a loss at 100 segments: ACKs within one tick
// (the last growth rate kept), and ACKs eight ticks apart (the cubic curve
// and the standard-TCP estimate computed again each time).
#include "bench.h"

#include <ovrin/bug.h>
#include <ovrin/inet_common.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/jiffies.h>
#include <ovrin/net_namespace.h>
#include <ovrin/sock.h>
#include <ovrin/tcp.h>
#include <uapi/ovrin/socket.h>

namespace {

constinit struct proto tcp_cong_bench_proto = {};

constexpr unsigned rounds = 200;

struct sock *cubic_socket()
{
	inet_init();
	if (!tcp_ca_find("cubic"))
		BUG_ON(cubictcp_register());
	tcp_cong_bench_proto.obj_size = sizeof(struct tcp_sock);
	struct sock *sk = sk_alloc(&init_net, PF_INET, GFP_KERNEL, &tcp_cong_bench_proto, 1);
	BUG_ON(!sk);
	sock_init_data(nullptr, sk);
	sk->sk_state = TCP_ESTABLISHED;
	inet_csk(sk)->icsk_ca_ops = tcp_ca_find("cubic");
	struct tcp_sock *tp = tcp_sk(sk);
	tp->snd_cwnd_clamp = ~0U;
	tp->snd_ssthresh = TCP_INFINITE_SSTHRESH;
	tcp_init_congestion_control(sk);
	// A loss at 100 segments; the first ACK after it starts the epoch
	// (the cube root) before the count.
	tp->snd_cwnd = 100;
	tp->snd_ssthresh = inet_csk(sk)->icsk_ca_ops->ssthresh(sk);
	tp->snd_cwnd = tp->snd_ssthresh;
	tp->is_cwnd_limited = 1;
	inet_csk(sk)->icsk_ca_ops->cong_avoid(sk, 0, 1);
	return sk;
}

} // namespace

OVTEST(bench, tcp_cubic_ack)
{
	const struct {
		const char *name;
		unsigned ticks_between;
	} cases[] = {
		{"tcp.cubic_ack_same_tick", 0},
		{"tcp.cubic_ack_curve", 8},
	};
	for (const auto &c : cases) {
		struct sock *sk = cubic_socket();
		const struct tcp_congestion_ops *ca = inet_csk(sk)->icsk_ca_ops;
		const u64 start = jiffies_64;
		unsigned long flags = arch_local_irq_save();
		ovbench_start();
		for (unsigned i = 0; i < rounds; i++) {
			jiffies_64 += c.ticks_between;
			ca->cong_avoid(sk, 0, 1);
		}
		ovbench_stop(c.name, rounds, "ACK");
		arch_local_irq_restore(flags);
		jiffies_64 = start;
		BUG_ON(tcp_sk(sk)->snd_cwnd < 70);
		sk_free(sk);
	}
}

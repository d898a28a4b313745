// The connection information record of an established connection no task
// owns: the lock-free head, the fast socket lock, the remaining fields with
// the send-limited times (a period running) and the delivery rate (a
// 64-bit division).
#include "bench.h"

#include <ovrin/bug.h>
#include <ovrin/inet_common.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/jiffies.h>
#include <ovrin/net_namespace.h>
#include <ovrin/sock.h>
#include <ovrin/tcp.h>
#include <uapi/ovrin/socket.h>
#include <uapi/ovrin/tcp.h>

namespace {

constinit struct proto tcp_info_bench_proto = {};

constexpr unsigned rounds = 200;

} // namespace

OVTEST(bench, tcp_get_info)
{
	inet_init();
	tcp_info_bench_proto.obj_size = sizeof(struct tcp_sock);
	struct sock *sk = sk_alloc(&init_net, PF_INET, GFP_KERNEL, &tcp_info_bench_proto, 1);
	BUG_ON(!sk);
	sock_init_data(nullptr, sk);
	sk->sk_type = SOCK_STREAM;
	sk->sk_state = TCP_ESTABLISHED;
	struct tcp_sock *tp = tcp_sk(sk);
	tp->mss_cache = 1448;
	tp->rate_delivered = 10;
	tp->rate_interval_us = 1500;
	tp->chrono_type = TCP_CHRONO_BUSY;
	tp->chrono_start = u32(jiffies);
	tp->rx_opt.tstamp_ok = tp->rx_opt.sack_ok = tp->rx_opt.wscale_ok = 1;
	static struct tcp_info info;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		tcp_get_info(sk, &info);
	ovbench_stop("tcp.get_info", rounds, "call");
	BUG_ON(info.tcpi_delivery_rate != 9653333);
	sk_free(sk);
}

// The socket options networking programs set and read, for
// socket-operations and socket-address programs on the socket their hook
// holds locked: a small set of the socket level's (buffers, pacing,
// priority, low-water mark, mark, device, keepalive), IP_TOS, and TCP's
// (the program's own initial window, clamp and timers, and the options
// shared with user space within their ranges); read back, TCP's
// congestion control, a saved SYN and IP_TOS.  A refused read clears the
// caller's buffer.
#include <ovrin/bpf.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/inet_sock.h>
#include <ovrin/math.h>
#include <ovrin/netdevice.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/string.h>
#include <ovrin/tcp.h>
#include <uapi/ovrin/bpf_ctx.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/tcp.h>

#include "filter_sock_internal.h"

using ovrin::max;
using ovrin::min;
using namespace bpf_sock_args;

namespace {

int set_sock_level(struct sock *sk, int optname, const char *optval, int optlen)
{
	int val = 0;
	if (optname != SO_BINDTODEVICE) {
		if (optlen != 4)
			return -EINVAL;
		memcpy(&val, optval, 4);
	}
	switch (optname) {
	case SO_RCVBUF: {
		u32 v = min(u32(val), u32(sysctl_rmem_max));
		v = min(v, u32(0x3fffffff));
		sk->sk_userlocks |= SOCK_RCVBUF_LOCK;
		WRITE_ONCE(sk->sk_rcvbuf, max(int(v * 2), int(SOCK_MIN_RCVBUF)));
		return 0;
	}
	case SO_SNDBUF: {
		u32 v = min(u32(val), u32(sysctl_wmem_max));
		v = min(v, u32(0x3fffffff));
		sk->sk_userlocks |= SOCK_SNDBUF_LOCK;
		WRITE_ONCE(sk->sk_sndbuf, max(int(v * 2), int(SOCK_MIN_SNDBUF)));
		return 0;
	}
	case SO_MAX_PACING_RATE: {
		unsigned long rate = u32(val) == ~0u ? ~0ul : unsigned(val);
		if (u32(val) != ~0u && sk->sk_pacing_status == SK_PACING_NONE)
			sk->sk_pacing_status = SK_PACING_NEEDED;
		sk->sk_max_pacing_rate = rate;
		sk->sk_pacing_rate = min(sk->sk_pacing_rate, rate);
		return 0;
	}
	case SO_PRIORITY:
		sk->sk_priority = u32(val);
		return 0;
	case SO_RCVLOWAT:
		if (val < 0)
			val = 0x7fffffff;
		WRITE_ONCE(sk->sk_rcvlowat, val ? val : 1);
		return 0;
	case SO_MARK:
		if (sk->sk_mark != u32(val)) {
			sk->sk_mark = u32(val);
			sk_dst_reset(sk);
		}
		return 0;
	case SO_BINDTODEVICE: {
		char name[16];
		int len = min(optlen, 15);
		memcpy(name, optval, unsigned(len));
		name[len] = 0;
		int ifindex = 0;
		if (name[0]) {
			struct net_device *dev = dev_get_by_name_rcu(sock_net(sk), name);
			if (!dev)
				return -ENODEV;
			ifindex = dev->ifindex;
		}
		return sock_bindtoindex(sk, ifindex, false);
	}
	case SO_KEEPALIVE:
		if (sk->sk_prot->keepalive)
			sk->sk_prot->keepalive(sk, val);
		sock_valbool_flag(sk, SOCK_KEEPOPEN, val);
		return 0;
	default:
		return -EINVAL;
	}
}

int set_tcp_level(struct sock *sk, int optname, const char *optval, int optlen)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct inet_connection_sock *icsk = inet_csk(sk);
	if (optname == TCP_CONGESTION) {
		char name[16];
		int len = min(optlen, 15);
		memcpy(name, optval, unsigned(len));
		name[len] = 0;
		return tcp_set_congestion_control(sk, name, false, true);
	}
	if (optlen != 4)
		return -EINVAL;
	int val;
	memcpy(&val, optval, 4);
	// The options a program shares with user space keep their ranges.
	if (!tcp_int_option_in_range(optname, val))
		return -EINVAL;
	switch (optname) {
	case TCP_BPF_IW:
		if (val <= 0 || tp->data_segs_out > tp->syn_data)
			return -EINVAL;
		tp->snd_cwnd = u32(val);
		return 0;
	case TCP_BPF_SNDCWND_CLAMP:
		if (val <= 0)
			return -EINVAL;
		tp->snd_cwnd_clamp = u32(val);
		tp->snd_ssthresh = u32(val);
		return 0;
	case TCP_BPF_DELACK_MAX:
	case TCP_BPF_RTO_MIN: {
		unsigned long timeout = usecs_to_jiffies(u32(val));
		if (timeout > 50 || timeout < 2)
			return -EINVAL;
		if (optname == TCP_BPF_DELACK_MAX)
			icsk->icsk_delack_max = u32(timeout);
		else
			icsk->icsk_rto_min = u32(timeout);
		return 0;
	}
	case TCP_SAVE_SYN:
		// A program saves the headers alone, never the link layer's.
		if (val > 1)
			return -EINVAL;
		tp->save_syn = u8(val);
		return 0;
	case TCP_KEEPIDLE:
		return tcp_sock_set_keepidle_locked(sk, val);
	case TCP_KEEPINTVL:
		tp->keepalive_intvl = unsigned(val) * HZ;
		return 0;
	case TCP_KEEPCNT:
		tp->keepalive_probes = u8(val);
		return 0;
	case TCP_SYNCNT:
		icsk->icsk_syn_retries = u8(val);
		return 0;
	case TCP_USER_TIMEOUT:
		icsk->icsk_user_timeout = u32(val);
		return 0;
	case TCP_NOTSENT_LOWAT:
		tp->notsent_lowat = u32(val);
		sk->sk_write_space(sk);
		return 0;
	default:
		return -EINVAL;
	}
}

int sock_setsockopt_bpf(struct sock *sk, int level, int optname, const char *optval, int optlen)
{
	if (!sk_fullsock(sk))
		return -EINVAL;
	switch (level) {
	case SOL_SOCKET:
		return set_sock_level(sk, optname, optval, optlen);
	case SOL_IP:
		if (optlen != 4 || sk->sk_family != AF_INET || optname != IP_TOS)
			return -EINVAL;
		{
			int val;
			memcpy(&val, optval, 4);
			if (val < -1 || val > 0xff)
				return -EINVAL;
			inet_sk(sk)->tos = u8(val == -1 ? 0 : val);
		}
		return 0;
	case IPPROTO_TCP:
		if (sk->sk_prot->setsockopt != tcp_setsockopt)
			return -EINVAL;
		return set_tcp_level(sk, optname, optval, optlen);
	default:
		// IPv6 (traffic class): no IPv6 sockets without IPv6 proper.
		return -EINVAL;
	}
}

int sock_getsockopt_bpf(struct sock *sk, int level, int optname, char *optval, int optlen)
{
	if (!sk_fullsock(sk))
		goto err_clear;
	if (level == IPPROTO_TCP && sk->sk_prot->getsockopt == tcp_getsockopt) {
		if (optname == TCP_CONGESTION) {
			const struct tcp_congestion_ops *ca = inet_csk(sk)->icsk_ca_ops;
			if (!ca || optlen <= 1)
				goto err_clear;
			strncpy(optval, ca->name, unsigned(optlen));
			optval[optlen - 1] = 0;
			return 0;
		}
		if (optname == TCP_SAVED_SYN) {
			const struct saved_syn *s = tcp_sk(sk)->saved_syn;
			if (optlen <= 0 || !s || u32(optlen) > s->mac_hdrlen + s->network_hdrlen + s->tcp_hdrlen)
				goto err_clear;
			memcpy(optval, s->data, unsigned(optlen));
			return 0;
		}
		goto err_clear;
	}
	if (level == SOL_IP && optlen == 4 && sk->sk_family == AF_INET && optname == IP_TOS) {
		int tos = inet_sk(sk)->tos;
		memcpy(optval, &tos, 4);
		return 0;
	}
err_clear:
	memset(optval, 0, unsigned(optlen));
	return -EINVAL;
}

} // namespace

extern "C" {

u64 bpf_sock_ops_setsockopt(u64 ctx, u64 level, u64 optname, u64 optval, u64 optlen)
{
	struct sock *sk = arg<struct bpf_sock_ops_kern>(ctx)->sk;
	return err(sock_setsockopt_bpf(sk, int(level), int(optname), arg<const char>(optval), int(optlen)));
}

u64 bpf_sock_ops_getsockopt(u64 ctx_arg, u64 level, u64 optname, u64 optval_arg, u64 optlen_arg)
{
	auto *ctx = arg<struct bpf_sock_ops_kern>(ctx_arg);
	char *optval = arg<char>(optval_arg);
	int optlen = int(optlen_arg);
	if (int(level) == IPPROTO_TCP && int(optname) >= TCP_BPF_SYN && int(optname) <= TCP_BPF_SYN_MAC) {
		// The SYN's headers: TCP's alone, from the network header, or from
		// the link-layer header.
		const u8 *start = nullptr;
		int avail = bpf_sock_ops_get_syn(ctx, int(optname), &start);
		int copy = avail < 0 ? 0 : min(avail, optlen);
		if (copy)
			memcpy(optval, start, unsigned(copy));
		memset(optval + copy, 0, unsigned(optlen - copy));
		if (avail > optlen)
			return err(-ENOSPC);
		return err(avail);
	}
	return err(sock_getsockopt_bpf(ctx->sk, int(level), int(optname), optval, optlen));
}

u64 bpf_sock_addr_setsockopt(u64 ctx, u64 level, u64 optname, u64 optval, u64 optlen)
{
	struct sock *sk = arg<struct bpf_sock_addr_kern>(ctx)->sk;
	return err(sock_setsockopt_bpf(sk, int(level), int(optname), arg<const char>(optval), int(optlen)));
}

u64 bpf_sock_addr_getsockopt(u64 ctx, u64 level, u64 optname, u64 optval, u64 optlen)
{
	struct sock *sk = arg<struct bpf_sock_addr_kern>(ctx)->sk;
	return err(sock_getsockopt_bpf(sk, int(level), int(optname), arg<char>(optval), int(optlen)));
}

constinit const struct bpf_func_proto bpf_sock_ops_setsockopt_proto = {
	.func = bpf_sock_ops_setsockopt,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_PTR_TO_CTX, ARG_ANYTHING, ARG_ANYTHING, ARG_PTR_TO_MEM, ARG_CONST_SIZE},
};

constinit const struct bpf_func_proto bpf_sock_ops_getsockopt_proto = {
	.func = bpf_sock_ops_getsockopt,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_PTR_TO_CTX, ARG_ANYTHING, ARG_ANYTHING, ARG_PTR_TO_UNINIT_MEM, ARG_CONST_SIZE},
};

constinit const struct bpf_func_proto bpf_sock_addr_setsockopt_proto = {
	.func = bpf_sock_addr_setsockopt,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_PTR_TO_CTX, ARG_ANYTHING, ARG_ANYTHING, ARG_PTR_TO_MEM, ARG_CONST_SIZE},
};

constinit const struct bpf_func_proto bpf_sock_addr_getsockopt_proto = {
	.func = bpf_sock_addr_getsockopt,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_PTR_TO_CTX, ARG_ANYTHING, ARG_ANYTHING, ARG_PTR_TO_UNINIT_MEM, ARG_CONST_SIZE},
};

} // extern "C"

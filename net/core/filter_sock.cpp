// Socket helpers of networking programs: finding sockets by a tuple
// (held by reference unless freed only after a grace period), the views
// the verifier tracks (common part, full, TCP, listener), steering a
// packet or a lookup to a chosen socket, a socket's identities (cookies,
// owner, control group, class id), and TCP SYN cookies checked or made
// for a listener; the forms socket-address and socket-creation programs
// call, with binding.  IPv6 sockets exist only with IPv6 proper: their
// lookups find nothing here.  The socket options programs set and read
// are in filter_sockopt.cpp.
#include <ovrin/bpf.h>
#include <ovrin/bug.h>
#include <ovrin/cgroup.h>
#include <ovrin/cgroup_subsys.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/inet_common.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/inet_hashtables.h>
#include <ovrin/inet_sock.h>
#include <ovrin/ip.h>
#include <ovrin/math.h>
#include <ovrin/net.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/preempt.h>
#include <ovrin/sched.h>
#include <ovrin/skbuff.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/sock_reuseport.h>
#include <ovrin/string.h>
#include <ovrin/tcp.h>
#include <ovrin/udp.h>
#include <ovrin/xdp.h>
#include <uapi/ovrin/bpf_ctx.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/tcp.h>

#include "filter_sock_internal.h"

using ovrin::max;
using ovrin::min;
using namespace bpf_sock_args;

namespace {

u64 ptr(const void *p)
{
	return reinterpret_cast<unsigned long>(p);
}

// A socket found without a reference that may be freed at once: said
// once for the system's lifetime.
bool unreferenced_warned;

void warn_unreferenced()
{
	if (!unreferenced_warned) {
		unreferenced_warned = true;
		WARN(1, "Found non-RCU, unreferenced socket!");
	}
}

bool sk_is_refcounted(const struct sock *sk)
{
	return !sk_fullsock(sk) || !sock_flag(sk, SOCK_RCU_FREE);
}

struct sock *sk_lookup(struct net *net, const struct bpf_sock_tuple *tuple, u32 len, u8 proto, int dif, int sdif,
		       bool *refcounted)
{
	*refcounted = false;
	if (len != sizeof(tuple->ipv4))
		return nullptr; // IPv6 sockets: none without IPv6 proper
	const auto &t = tuple->ipv4;
	if (proto == IPPROTO_TCP) {
		struct sock *sk = __inet_lookup_established(net, &tcp_hashinfo, t.saddr, t.sport, t.daddr,
							    ntohs(t.dport), dif, sdif);
		*refcounted = sk != nullptr;
		if (sk)
			return sk;
		return __inet_lookup_listener(net, &tcp_hashinfo, nullptr, 0, t.saddr, t.sport, t.daddr, ntohs(t.dport),
					      dif, sdif);
	}
	return __udp4_lib_lookup(net, t.saddr, t.sport, t.daddr, t.dport, dif, sdif, &udp_table, nullptr);
}

// The lookup core: nothing for a tuple of another size, flags, or a
// namespace id beyond 32 bits that does not mean "the caller's".
struct sock *skc_lookup(struct net *caller_net, const struct bpf_sock_tuple *tuple, u32 len, u8 proto, u64 netns_id,
			u64 flags, int ifindex)
{
	if ((len != sizeof(tuple->ipv4) && len != sizeof(tuple->ipv6)) || flags)
		return nullptr;
	if (netns_id > 0x7fffffff && s32(netns_id) >= 0)
		return nullptr;
	// No device here is an L3 master's slave: no second index.
	const int sdif = 0;
	struct sock *sk;
	bool refcounted;
	if (s32(netns_id) < 0) {
		sk = sk_lookup(caller_net, tuple, len, proto, ifindex, sdif, &refcounted);
	} else {
		struct net *net = get_net_ns_by_id(caller_net, int(netns_id));
		if (!net)
			return nullptr;
		sk = sk_lookup(net, tuple, len, proto, ifindex, sdif, &refcounted);
		put_net(net);
	}
	if (sk && !refcounted && !sock_flag(sk, SOCK_RCU_FREE)) {
		// Found without a reference and not freed after a grace period.
		warn_unreferenced();
		return nullptr;
	}
	return sk;
}

// The full socket behind a lookup's result (a request leads to its
// listener), or null with the result's reference dropped.
struct sock *full_sk_lookup(struct sock *sk)
{
	if (!sk)
		return nullptr;
	struct sock *full = sk_to_full_sk(sk);
	if (!sk_fullsock(full))
		full = nullptr;
	if (full == sk)
		return sk;
	sock_gen_put(sk);
	if (full && !sock_flag(full, SOCK_RCU_FREE)) {
		warn_unreferenced();
		return nullptr;
	}
	return full;
}

struct net *skb_caller_net(const struct sk_buff *skb, int *ifindex)
{
	if (skb->dev) {
		*ifindex = skb->dev->ifindex;
		return dev_net(skb->dev);
	}
	*ifindex = 0;
	return sock_net(skb->sk);
}

struct sock *skb_lookup(u64 skb_arg, u64 tuple, u64 len, u8 proto, u64 netns_id, u64 flags)
{
	const struct sk_buff *skb = arg<const struct sk_buff>(skb_arg);
	int ifindex;
	struct net *net = skb_caller_net(skb, &ifindex);
	return skc_lookup(net, arg<const struct bpf_sock_tuple>(tuple), u32(len), proto, netns_id, flags, ifindex);
}

struct sock *xdp_lookup(u64 xdp_arg, u64 tuple, u64 len, u8 proto, u64 netns_id, u64 flags)
{
	const struct xdp_buff *xdp = arg<const struct xdp_buff>(xdp_arg);
	struct net_device *dev = xdp->rxq->dev;
	return skc_lookup(dev_net(dev), arg<const struct bpf_sock_tuple>(tuple), u32(len), proto, u32(netns_id), flags,
			  dev->ifindex);
}

// The control group of a full socket; a group's id, and its ancestor's
// at level (0 is the root).
const struct cgroup *sock_cgroup(const struct sock *sk)
{
	return sock_cgroup_ptr(&sk->sk_cgrp_data);
}

int cgroup_level(const struct cgroup *cgrp)
{
	return cgrp->level;
}

u64 cgroup_id_at(const struct cgroup *cgrp, int level)
{
	if (level < 0 || level > cgrp->level)
		return 0;
	return cgrp->ancestor_ids[level];
}

// Whether cgrp is slot or below it in slot's hierarchy.
bool cgroup_under(const struct cgroup *cgrp, const struct cgroup *slot)
{
	return cgrp->root == slot->root && cgroup_id_at(cgrp, slot->level) == cgroup_id_at(slot, slot->level);
}

const struct sock *skb_full_sk(const struct sk_buff *skb)
{
	const struct sock *sk = sk_to_full_sk(skb->sk);
	return sk && sk_fullsock(sk) ? sk : nullptr;
}

// SYN-queue overflows recorded recently enough for a cookie to be
// believed: from 250 jiffies before the last one to 2 minutes after.
bool synq_recent_overflow(const struct sock *sk)
{
	const struct sock_reuseport *reuse = READ_ONCE(sk->sk_reuseport_cb);
	u32 last = reuse ? READ_ONCE(reuse->synq_overflow_ts) : u32(READ_ONCE(tcp_sk(sk)->rx_opt.ts_recent_stamp));
	u32 now = u32(jiffies);
	return now - (last - HZ) <= u32(HZ + 120 * HZ);
}

} // namespace

extern "C" {

// ---------------------------------------------------------------------
// Lookups and release

u64 bpf_skc_lookup_tcp(u64 skb, u64 tuple, u64 len, u64 netns_id, u64 flags)
{
	return ptr(skb_lookup(skb, tuple, len, IPPROTO_TCP, netns_id, flags));
}

u64 bpf_sk_lookup_tcp(u64 skb, u64 tuple, u64 len, u64 netns_id, u64 flags)
{
	return ptr(full_sk_lookup(skb_lookup(skb, tuple, len, IPPROTO_TCP, netns_id, flags)));
}

u64 bpf_sk_lookup_udp(u64 skb, u64 tuple, u64 len, u64 netns_id, u64 flags)
{
	return ptr(full_sk_lookup(skb_lookup(skb, tuple, len, IPPROTO_UDP, netns_id, flags)));
}

u64 bpf_xdp_skc_lookup_tcp(u64 xdp, u64 tuple, u64 len, u64 netns_id, u64 flags)
{
	return ptr(xdp_lookup(xdp, tuple, len, IPPROTO_TCP, netns_id, flags));
}

u64 bpf_xdp_sk_lookup_tcp(u64 xdp, u64 tuple, u64 len, u64 netns_id, u64 flags)
{
	return ptr(full_sk_lookup(xdp_lookup(xdp, tuple, len, IPPROTO_TCP, netns_id, flags)));
}

u64 bpf_xdp_sk_lookup_udp(u64 xdp, u64 tuple, u64 len, u64 netns_id, u64 flags)
{
	return ptr(full_sk_lookup(xdp_lookup(xdp, tuple, len, IPPROTO_UDP, netns_id, flags)));
}

u64 bpf_sk_release(u64 sk_arg, u64, u64, u64, u64)
{
	struct sock *sk = arg<struct sock>(sk_arg);
	if (sk && sk_is_refcounted(sk))
		sock_gen_put(sk);
	return 0;
}

// ---------------------------------------------------------------------
// Views

u64 bpf_sk_fullsock(u64 sk_arg, u64, u64, u64, u64)
{
	struct sock *sk = arg<struct sock>(sk_arg);
	return sk_fullsock(sk) ? sk_arg : 0;
}

u64 bpf_tcp_sock(u64 sk_arg, u64, u64, u64, u64)
{
	struct sock *sk = arg<struct sock>(sk_arg);
	return sk_fullsock(sk) && sk->sk_protocol == IPPROTO_TCP ? sk_arg : 0;
}

u64 bpf_get_listener_sock(u64 sk_arg, u64, u64, u64, u64)
{
	struct sock *sk = sk_to_full_sk(arg<struct sock>(sk_arg));
	return sk->sk_state == TCP_LISTEN && sock_flag(sk, SOCK_RCU_FREE) ? ptr(sk) : 0;
}

u64 bpf_skc_to_tcp6_sock(u64 sk_arg, u64, u64, u64, u64)
{
	struct sock *sk = arg<struct sock>(sk_arg);
	return sk && sk_fullsock(sk) && sk->sk_protocol == IPPROTO_TCP && sk->sk_family == AF_INET6 ? sk_arg : 0;
}

u64 bpf_skc_to_tcp_sock(u64 sk_arg, u64, u64, u64, u64)
{
	struct sock *sk = arg<struct sock>(sk_arg);
	return sk && sk_fullsock(sk) && sk->sk_protocol == IPPROTO_TCP ? sk_arg : 0;
}

u64 bpf_skc_to_tcp_timewait_sock(u64 sk_arg, u64, u64, u64, u64)
{
	struct sock *sk = arg<struct sock>(sk_arg);
	return sk && sk->sk_prot == &tcp_prot && sk->sk_state == TCP_TIME_WAIT ? sk_arg : 0;
}

u64 bpf_skc_to_tcp_request_sock(u64 sk_arg, u64, u64, u64, u64)
{
	struct sock *sk = arg<struct sock>(sk_arg);
	return sk && sk->sk_prot == &tcp_prot && sk->sk_state == TCP_NEW_SYN_RECV ? sk_arg : 0;
}

u64 bpf_skc_to_udp6_sock(u64 sk_arg, u64, u64, u64, u64)
{
	struct sock *sk = arg<struct sock>(sk_arg);
	return sk && sk_fullsock(sk) && sk->sk_protocol == IPPROTO_UDP && sk->sk_type == SOCK_DGRAM &&
			       sk->sk_family == AF_INET6
		       ? sk_arg
		       : 0;
}

// ---------------------------------------------------------------------
// Steering

u64 bpf_sk_assign(u64 skb_arg, u64 sk_arg, u64 flags, u64, u64)
{
	struct sk_buff *skb = arg<struct sk_buff>(skb_arg);
	struct sock *sk = arg<struct sock>(sk_arg);
	if (!sk || flags)
		return err(-EINVAL);
	if (!skb->tc_at_ingress)
		return err(-EOPNOTSUPP);
	if (!net_eq(dev_net(skb->dev), sock_net(sk)))
		return err(-ENETUNREACH);
	if (sk_fullsock(sk) && sk->sk_reuseport)
		return err(-ESOCKTNOSUPPORT);
	if (sk_unhashed(sk))
		return err(-EOPNOTSUPP);
	if (sk_is_refcounted(sk) && !refcount_inc_not_zero(&sk->sk_refcnt))
		return err(-ENOENT);
	skb_orphan(skb);
	skb->sk = sk;
	skb->destructor = sock_pfree;
	return 0;
}

u64 bpf_sk_lookup_assign(u64 ctx_arg, u64 sk_arg, u64 flags, u64, u64)
{
	struct bpf_sk_lookup_kern *ctx = arg<struct bpf_sk_lookup_kern>(ctx_arg);
	struct sock *sk = arg<struct sock>(sk_arg);
	if (flags & ~u64(BPF_SK_LOOKUP_F_REPLACE | BPF_SK_LOOKUP_F_NO_REUSEPORT))
		return err(-EINVAL);
	if (sk) {
		if (sk_is_refcounted(sk) || sk->sk_state == TCP_ESTABLISHED)
			return err(-ESOCKTNOSUPPORT);
		if (sk->sk_protocol != ctx->protocol)
			return err(-EPROTOTYPE);
		if (sk->sk_family != ctx->family && (sk->sk_family == AF_INET || sk->sk_ipv6only))
			return err(-EAFNOSUPPORT);
	}
	if (ctx->selected_sk && !(flags & BPF_SK_LOOKUP_F_REPLACE))
		return err(-EEXIST);
	ctx->selected_sk = sk;
	ctx->no_reuseport = flags & BPF_SK_LOOKUP_F_NO_REUSEPORT;
	return 0;
}

// ---------------------------------------------------------------------
// Identities

u64 bpf_get_socket_cookie(u64 skb_arg, u64, u64, u64, u64)
{
	struct sk_buff *skb = arg<struct sk_buff>(skb_arg);
	return skb->sk ? __sock_gen_cookie(skb->sk) : 0;
}

u64 bpf_get_socket_cookie_sock_ops(u64 ctx, u64, u64, u64, u64)
{
	return __sock_gen_cookie(arg<struct bpf_sock_ops_kern>(ctx)->sk);
}

u64 bpf_get_socket_uid(u64 skb_arg, u64, u64, u64, u64)
{
	const struct sock *sk = skb_full_sk(arg<const struct sk_buff>(skb_arg));
	if (!sk)
		return u32(overflowuid);
	return from_kuid_munged(sock_net(sk)->user_ns, sk->sk_uid);
}

u64 bpf_skb_cgroup_id(u64 skb_arg, u64, u64, u64, u64)
{
	const struct sock *sk = skb_full_sk(arg<const struct sk_buff>(skb_arg));
	if (!sk)
		return 0;
	const struct cgroup *cgrp = sock_cgroup(sk);
	return cgroup_id_at(cgrp, cgroup_level(cgrp));
}

u64 bpf_skb_ancestor_cgroup_id(u64 skb_arg, u64 level, u64, u64, u64)
{
	const struct sock *sk = skb_full_sk(arg<const struct sk_buff>(skb_arg));
	return sk ? cgroup_id_at(sock_cgroup(sk), int(level)) : 0;
}

u64 bpf_skb_under_cgroup(u64 skb_arg, u64 map_arg, u64 idx, u64, u64)
{
	const struct sock *sk = skb_full_sk(arg<const struct sk_buff>(skb_arg));
	auto *array = arg<struct bpf_array>(map_arg);
	if (!sk)
		return err(-ENOENT);
	if (u32(idx) >= array->map.max_entries)
		return err(-E2BIG);
	const struct cgroup *slot = static_cast<const struct cgroup *>(READ_ONCE(array->ptrs[u32(idx)]));
	if (!slot)
		return err(-EAGAIN);
	return cgroup_under(sock_cgroup(sk), slot);
}

u64 bpf_get_cgroup_classid(u64 skb_arg, u64, u64, u64, u64)
{
	if (in_serving_softirq()) {
		const struct sock *sk = skb_full_sk(arg<const struct sk_buff>(skb_arg));
		return sk ? sk->sk_cgrp_data.classid : 0;
	}
	return task_cls_classid(current);
}

u64 bpf_get_cgroup_classid_curr(u64, u64, u64, u64, u64)
{
	return task_cls_classid(current);
}

u64 bpf_skb_cgroup_classid(u64 skb_arg, u64, u64, u64, u64)
{
	const struct sock *sk = skb_full_sk(arg<const struct sk_buff>(skb_arg));
	return sk ? sk->sk_cgrp_data.classid : 0;
}

// ---------------------------------------------------------------------
// SYN cookies

u64 bpf_tcp_check_syncookie(u64 sk_arg, u64 iph_arg, u64 iph_len, u64 th_arg, u64 th_len)
{
	struct sock *sk = arg<struct sock>(sk_arg);
	const struct tcphdr *th = arg<const struct tcphdr>(th_arg);
	if (!sk || u32(th_len) < sizeof(struct tcphdr))
		return err(-EINVAL);
	if (sk->sk_protocol != IPPROTO_TCP || sk->sk_state != TCP_LISTEN ||
	    !READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_syncookies))
		return err(-EINVAL);
	if (!th->ack || th->rst || th->syn)
		return err(-ENOENT);
	if (u32(iph_len) < sizeof(struct iphdr))
		return err(-EINVAL);
	if (!synq_recent_overflow(sk))
		return err(-ENOENT);
	u32 cookie = ntohl(th->ack_seq) - 1;
	const struct iphdr *iph = arg<const struct iphdr>(iph_arg);
	if (iph->version != 4)
		return err(-EPROTONOSUPPORT);
	if (sk->sk_ipv6only)
		return err(-EINVAL);
	return __cookie_v4_check(iph, th, cookie) > 0 ? 0 : err(-ENOENT);
}

u64 bpf_tcp_gen_syncookie(u64 sk_arg, u64 iph_arg, u64 iph_len, u64 th_arg, u64 th_len)
{
	struct sock *sk = arg<struct sock>(sk_arg);
	struct tcphdr *th = arg<struct tcphdr>(th_arg);
	if (!sk || u32(th_len) < sizeof(struct tcphdr) || u32(th_len) != th->doff * 4u)
		return err(-EINVAL);
	if (sk->sk_protocol != IPPROTO_TCP || sk->sk_state != TCP_LISTEN)
		return err(-EINVAL);
	if (!READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_syncookies))
		return err(-ENOENT);
	if (!th->syn || th->ack || th->fin || th->rst)
		return err(-EINVAL);
	if (u32(iph_len) < sizeof(struct iphdr))
		return err(-EINVAL);
	struct iphdr *iph = arg<struct iphdr>(iph_arg);
	if (iph->version != 4)
		return err(-EPROTONOSUPPORT);
	if (sk->sk_ipv6only)
		return err(-EINVAL);
	u32 cookie;
	u16 mss = tcp_v4_get_syncookie(sk, iph, th, &cookie);
	if (!mss)
		return err(-ENOENT);
	return cookie | u64(mss) << 32;
}

// ---------------------------------------------------------------------
// Socket-address and socket-creation programs: the lookups start in the
// socket's namespace with no device; the options and cookies are those
// of the hook's socket.

u64 bpf_sock_addr_skc_lookup_tcp(u64 ctx, u64 tuple, u64 len, u64 netns_id, u64 flags)
{
	struct sock *sk = arg<struct bpf_sock_addr_kern>(ctx)->sk;
	return ptr(skc_lookup(sock_net(sk), arg<const struct bpf_sock_tuple>(tuple), u32(len), IPPROTO_TCP, netns_id,
			      flags, 0));
}

u64 bpf_sock_addr_sk_lookup_tcp(u64 ctx, u64 tuple, u64 len, u64 netns_id, u64 flags)
{
	return ptr(full_sk_lookup(arg<struct sock>(bpf_sock_addr_skc_lookup_tcp(ctx, tuple, len, netns_id, flags))));
}

u64 bpf_sock_addr_sk_lookup_udp(u64 ctx, u64 tuple, u64 len, u64 netns_id, u64 flags)
{
	struct sock *sk = arg<struct bpf_sock_addr_kern>(ctx)->sk;
	return ptr(full_sk_lookup(skc_lookup(sock_net(sk), arg<const struct bpf_sock_tuple>(tuple), u32(len),
					     IPPROTO_UDP, netns_id, flags, 0)));
}

u64 bpf_get_socket_cookie_sock_addr(u64 ctx, u64, u64, u64, u64)
{
	return __sock_gen_cookie(arg<struct bpf_sock_addr_kern>(ctx)->sk);
}

u64 bpf_get_socket_cookie_sock(u64 sk, u64, u64, u64, u64)
{
	return __sock_gen_cookie(arg<struct sock>(sk));
}

// Without a context, the initial namespace's.
u64 bpf_get_netns_cookie_sock(u64 sk, u64, u64, u64, u64)
{
	return __net_gen_cookie(sk ? sock_net(arg<struct sock>(sk)) : &init_net);
}

u64 bpf_get_netns_cookie_sock_addr(u64 ctx, u64, u64, u64, u64)
{
	return bpf_get_netns_cookie_sock(ctx ? ptr(arg<struct bpf_sock_addr_kern>(ctx)->sk) : 0, 0, 0, 0, 0);
}

// Binds the hook's socket (locked by the hook) to an IPv4 address; a
// port of 0 binds the address alone.  IPv6 exists only with IPv6 proper.
u64 bpf_bind(u64 ctx, u64 addr_arg, u64 addr_len, u64, u64)
{
	struct sock *sk = arg<struct bpf_sock_addr_kern>(ctx)->sk;
	auto *addr = arg<struct sockaddr>(addr_arg);
	int len = int(addr_len);
	if (len < int(sizeof(addr->sa_family)))
		return err(-EINVAL);
	if (addr->sa_family == AF_INET) {
		if (len < int(sizeof(struct sockaddr_in)))
			return err(-EINVAL);
		u32 flags = BIND_FROM_BPF;
		if (!reinterpret_cast<struct sockaddr_in *>(addr)->sin_port)
			flags |= BIND_FORCE_ADDRESS_NO_PORT;
		return err(__inet_bind(sk, addr, len, flags));
	}
	// An IPv6 address needs at least the 24 bytes before its scope.
	if (addr->sa_family == AF_INET6 && len < 24)
		return err(-EINVAL);
	return err(-EAFNOSUPPORT);
}

u64 bpf_sk_cgroup_id(u64 sk_arg, u64, u64, u64, u64)
{
	const struct sock *sk = sk_to_full_sk(arg<struct sock>(sk_arg));
	if (!sk || !sk_fullsock(sk))
		return 0;
	const struct cgroup *cgrp = sock_cgroup(sk);
	return cgroup_id_at(cgrp, cgroup_level(cgrp));
}

u64 bpf_sk_ancestor_cgroup_id(u64 sk_arg, u64 level, u64, u64, u64)
{
	const struct sock *sk = sk_to_full_sk(arg<struct sock>(sk_arg));
	return sk && sk_fullsock(sk) ? cgroup_id_at(sock_cgroup(sk), int(level)) : 0;
}

// ---------------------------------------------------------------------
// Prototypes

#define LOOKUP_PROTO(name, ret)                                                                           \
	constinit const struct bpf_func_proto name##_proto = {                                            \
		.func = name,                                                                             \
		.pkt_access = true,                                                                       \
		.ret_type = ret,                                                                          \
		.arg_type = {ARG_PTR_TO_CTX, ARG_PTR_TO_MEM, ARG_CONST_SIZE, ARG_ANYTHING, ARG_ANYTHING}, \
	};
LOOKUP_PROTO(bpf_sk_lookup_tcp, RET_PTR_TO_SOCKET_OR_NULL)
LOOKUP_PROTO(bpf_sk_lookup_udp, RET_PTR_TO_SOCKET_OR_NULL)
LOOKUP_PROTO(bpf_skc_lookup_tcp, RET_PTR_TO_SOCK_COMMON_OR_NULL)
LOOKUP_PROTO(bpf_xdp_sk_lookup_tcp, RET_PTR_TO_SOCKET_OR_NULL)
LOOKUP_PROTO(bpf_xdp_sk_lookup_udp, RET_PTR_TO_SOCKET_OR_NULL)
LOOKUP_PROTO(bpf_xdp_skc_lookup_tcp, RET_PTR_TO_SOCK_COMMON_OR_NULL)
#undef LOOKUP_PROTO

constinit const struct bpf_func_proto bpf_sk_release_proto = {
	.func = bpf_sk_release,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_PTR_TO_SOCK_COMMON},
};

#define VIEW_PROTO(name, ret, argt)                            \
	constinit const struct bpf_func_proto name##_proto = { \
		.func = name,                                  \
		.ret_type = ret,                               \
		.arg_type = {argt},                            \
	};
VIEW_PROTO(bpf_sk_fullsock, RET_PTR_TO_SOCKET_OR_NULL, ARG_PTR_TO_SOCK_COMMON)
VIEW_PROTO(bpf_tcp_sock, RET_PTR_TO_TCP_SOCK_OR_NULL, ARG_PTR_TO_SOCK_COMMON)
VIEW_PROTO(bpf_get_listener_sock, RET_PTR_TO_SOCKET_OR_NULL, ARG_PTR_TO_SOCK_COMMON)
VIEW_PROTO(bpf_skc_to_tcp6_sock, RET_PTR_TO_BTF_ID_OR_NULL, ARG_PTR_TO_BTF_ID_SOCK_COMMON)
VIEW_PROTO(bpf_skc_to_tcp_sock, RET_PTR_TO_BTF_ID_OR_NULL, ARG_PTR_TO_BTF_ID_SOCK_COMMON)
VIEW_PROTO(bpf_skc_to_tcp_timewait_sock, RET_PTR_TO_BTF_ID_OR_NULL, ARG_PTR_TO_BTF_ID_SOCK_COMMON)
VIEW_PROTO(bpf_skc_to_tcp_request_sock, RET_PTR_TO_BTF_ID_OR_NULL, ARG_PTR_TO_BTF_ID_SOCK_COMMON)
VIEW_PROTO(bpf_skc_to_udp6_sock, RET_PTR_TO_BTF_ID_OR_NULL, ARG_PTR_TO_BTF_ID_SOCK_COMMON)
#undef VIEW_PROTO

constinit const struct bpf_func_proto bpf_sk_assign_proto = {
	.func = bpf_sk_assign,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_PTR_TO_CTX, ARG_PTR_TO_BTF_ID_SOCK_COMMON, ARG_ANYTHING},
};

constinit const struct bpf_func_proto bpf_sk_lookup_assign_proto = {
	.func = bpf_sk_lookup_assign,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_PTR_TO_CTX, ARG_PTR_TO_SOCKET_OR_NULL, ARG_ANYTHING},
};

#define CTX_PROTO(name, ...)                                   \
	constinit const struct bpf_func_proto name##_proto = { \
		.func = name,                                  \
		.ret_type = RET_INTEGER,                       \
		.arg_type = {ARG_PTR_TO_CTX, __VA_ARGS__},     \
	};
CTX_PROTO(bpf_get_socket_cookie)
CTX_PROTO(bpf_get_socket_cookie_sock_ops)
CTX_PROTO(bpf_get_socket_uid)
CTX_PROTO(bpf_skb_cgroup_id)
CTX_PROTO(bpf_skb_ancestor_cgroup_id, ARG_ANYTHING)
CTX_PROTO(bpf_skb_under_cgroup, ARG_CONST_MAP_PTR, ARG_ANYTHING)
CTX_PROTO(bpf_get_cgroup_classid)
CTX_PROTO(bpf_skb_cgroup_classid)
#undef CTX_PROTO

constinit const struct bpf_func_proto bpf_get_cgroup_classid_curr_proto = {
	.func = bpf_get_cgroup_classid_curr,
	.ret_type = RET_INTEGER,
};

#define SYNCOOKIE_PROTO(name)                                                                               \
	constinit const struct bpf_func_proto name##_proto = {                                              \
		.func = name,                                                                               \
		.pkt_access = true,                                                                         \
		.ret_type = RET_INTEGER,                                                                    \
		.arg_type = {ARG_PTR_TO_BTF_ID_SOCK_COMMON, ARG_PTR_TO_MEM, ARG_CONST_SIZE, ARG_PTR_TO_MEM, \
			     ARG_CONST_SIZE},                                                               \
	};
SYNCOOKIE_PROTO(bpf_tcp_check_syncookie)
SYNCOOKIE_PROTO(bpf_tcp_gen_syncookie)
#undef SYNCOOKIE_PROTO

// The socket-address and socket-creation forms.
#define SOCK_ADDR_PROTO(name, ret, ...)                        \
	constinit const struct bpf_func_proto name##_proto = { \
		.func = name,                                  \
		.ret_type = ret,                               \
		.arg_type = {__VA_ARGS__},                     \
	};
#define LOOKUP_ARGS ARG_PTR_TO_CTX, ARG_PTR_TO_MEM, ARG_CONST_SIZE, ARG_ANYTHING, ARG_ANYTHING
SOCK_ADDR_PROTO(bpf_sock_addr_sk_lookup_tcp, RET_PTR_TO_SOCKET_OR_NULL, LOOKUP_ARGS)
SOCK_ADDR_PROTO(bpf_sock_addr_sk_lookup_udp, RET_PTR_TO_SOCKET_OR_NULL, LOOKUP_ARGS)
SOCK_ADDR_PROTO(bpf_sock_addr_skc_lookup_tcp, RET_PTR_TO_SOCK_COMMON_OR_NULL, LOOKUP_ARGS)
#undef LOOKUP_ARGS
SOCK_ADDR_PROTO(bpf_get_socket_cookie_sock_addr, RET_INTEGER, ARG_PTR_TO_CTX)
SOCK_ADDR_PROTO(bpf_get_socket_cookie_sock, RET_INTEGER, ARG_PTR_TO_CTX)
SOCK_ADDR_PROTO(bpf_get_netns_cookie_sock, RET_INTEGER, ARG_PTR_TO_CTX_OR_NULL)
SOCK_ADDR_PROTO(bpf_get_netns_cookie_sock_addr, RET_INTEGER, ARG_PTR_TO_CTX_OR_NULL)
SOCK_ADDR_PROTO(bpf_bind, RET_INTEGER, ARG_PTR_TO_CTX, ARG_PTR_TO_MEM, ARG_CONST_SIZE)
SOCK_ADDR_PROTO(bpf_sk_cgroup_id, RET_INTEGER, ARG_PTR_TO_BTF_ID_SOCK_COMMON)
SOCK_ADDR_PROTO(bpf_sk_ancestor_cgroup_id, RET_INTEGER, ARG_PTR_TO_BTF_ID_SOCK_COMMON, ARG_ANYTHING)
#undef SOCK_ADDR_PROTO

} // extern "C"

// What the IPv4 output files and the datagram senders share among
// themselves.
#pragma once

#include <ovrin/inet_sock.h>
#include <ovrin/ip.h>
#include <ovrin/net_namespace.h>
#include <ovrin/rcupdate.h>
#include <ovrin/route.h>
#include <ovrin/string.h>

// The time to live a socket's packet leaves with on dst: the socket's
// own, else the route's hop limit, else the namespace's default.
inline int ip_select_ttl(const struct inet_sock *inet, const struct dst_entry *dst)
{
	int ttl = READ_ONCE(inet->uc_ttl);
	if (ttl < 0) {
		ttl = int(dst_metric(dst, RTAX_HOPLIMIT));
		if (!ttl)
			ttl = READ_ONCE(dev_net(dst->dev)->ipv4.sysctl_ip_default_ttl);
	}
	return ttl;
}

// The socket's IP options, read under RCU, copied into copy for a send
// that brought none of its own: copy's options, or null when the socket
// holds none.
inline struct ip_options_rcu *ip_sock_opt_copy(const struct inet_sock *inet, struct ip_options_data *copy)
{
	struct ip_options_rcu *opt = nullptr;
	rcu_read_lock();
	struct ip_options_rcu *inet_opt = READ_ONCE(inet->inet_opt);
	if (inet_opt) {
		memcpy(copy, inet_opt, sizeof(*inet_opt) + inet_opt->opt.optlen);
		opt = &copy->opt;
	}
	rcu_read_unlock();
	return opt;
}

// A send's control settings as the socket gives them before its control
// messages are read: its mark, time-stamp flags, bound device, source
// address and protocol, no tos chosen.
inline void ip_sock_ipcm_init(struct ipcm_cookie *ipc, const struct inet_sock *inet)
{
	*ipc = {};
	ipc->sockc.mark = inet->sk.sk_mark;
	ipc->sockc.tsflags = inet->sk.sk_tsflags;
	ipc->tos = -1;
	ipc->oif = inet->sk.sk_bound_dev_if;
	ipc->addr = inet->inet_saddr;
	ipc->protocol = u8(inet->inet_num);
}

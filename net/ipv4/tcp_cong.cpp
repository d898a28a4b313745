// Pluggable congestion control: the registry of algorithms (by name and by
// key), each namespace's default, the list unprivileged users may choose
// from, attaching and switching a socket's algorithm, the window growth
// the algorithms share (slow start, additive increase) and Reno, the
// fallback every system has.
#include <ovrin/export.h>
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/inet_sock.h>
#include <ovrin/init.h>
#include <ovrin/jhash.h>
#include <ovrin/kmod.h>
#include <ovrin/math.h>
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>
#include <ovrin/net_namespace.h>
#include <ovrin/printk.h>
#include <ovrin/rculist.h>
#include <ovrin/rcupdate.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/tcp.h>

#include "tcp_output_internal.h"

using ovrin::max;
using ovrin::min;

namespace {

// Registration order; writers hold the lock, readers walk under RCU.
DEFINE_SPINLOCK(tcp_cong_list_lock);
LIST_HEAD(tcp_cong_list);

// The ECN field of the socket's TOS: ECT(0) when the algorithm wants ECN,
// nothing otherwise.
void ca_ecn_marking(struct sock *sk, const struct tcp_congestion_ops *ca)
{
	struct inet_sock *inet = inet_sk(sk);
	u8 tos = inet->tos & u8(~TCP_TOS_ECN_MASK);
	if (ca->flags & TCP_CONG_NEEDS_ECN)
		tos |= TCP_TOS_ECT_0;
	inet->tos = tos;
}

u32 ca_key(const char *name16)
{
	return jhash(name16, TCP_CA_NAME_MAX, u32(strlen(name16)));
}

// The socket's algorithm is replaced by ca, whose reference the caller
// took.
void tcp_reinit_congestion_control(struct sock *sk, const struct tcp_congestion_ops *ca)
{
	struct inet_connection_sock *icsk = inet_csk(sk);

	tcp_cleanup_congestion_control(sk);
	icsk->icsk_ca_ops = ca;
	icsk->icsk_ca_setsockopt = 1;
	memset(icsk->icsk_ca_priv, 0, sizeof(icsk->icsk_ca_priv));
	ca_ecn_marking(sk, ca);
	if (!((1 << sk->sk_state) & (TCPF_CLOSE | TCPF_LISTEN)))
		tcp_init_congestion_control(sk);
}

// Writes the names of the algorithms that pass keep, space-separated;
// stops (warning once) rather than fill buf.
template <typename Keep>
void list_names(char *buf, size_t maxlen, Keep keep)
{
	size_t offs = 0;
	struct tcp_congestion_ops *ca;

	if (maxlen == 0)
		return;
	*buf = '\0';
	rcu_read_lock();
	list_for_each_entry_rcu(ca, &tcp_cong_list, list) {
		if (!keep(ca))
			continue;
		offs += size_t(snprintf(buf + offs, maxlen - offs, "%s%s", offs == 0 ? "" : " ", ca->name));
		if (WARN_ON_ONCE(offs >= maxlen))
			break;
	}
	rcu_read_unlock();
}

} // namespace

int tcp_register_congestion_control(struct tcp_congestion_ops *ca)
{
	if (!ca->ssthresh || !ca->undo_cwnd || !(ca->cong_avoid || ca->cong_control)) {
		pr_err("TCP: %s does not implement required ops\n", ca->name);
		return -EINVAL;
	}

	ca->key = ca_key(ca->name);

	ovrin::spin_lock_guard lock(tcp_cong_list_lock);
	if (ca->key == 0 || tcp_ca_find_key(ca->key)) {
		pr_notice("TCP: %s already registered or non-unique key\n", ca->name);
		return -EEXIST;
	}
	list_add_tail_rcu(&ca->list, &tcp_cong_list);
	pr_debug("TCP: %s registered\n", ca->name);
	return 0;
}

__cold void tcp_unregister_congestion_control(struct tcp_congestion_ops *ca)
{
	spin_lock(&tcp_cong_list_lock);
	list_del_rcu(&ca->list);
	spin_unlock(&tcp_cong_list_lock);
	// Sockets attach only algorithms whose module reference they hold, so
	// only readers walking the list can still see it.
	synchronize_rcu();
}

struct tcp_congestion_ops *tcp_ca_find(const char *name)
{
	struct tcp_congestion_ops *e;
	list_for_each_entry_rcu(e, &tcp_cong_list, list) {
		if (strcmp(e->name, name) == 0)
			return e;
	}
	return nullptr;
}

struct tcp_congestion_ops *tcp_ca_find_key(u32 key)
{
	struct tcp_congestion_ops *e;
	list_for_each_entry_rcu(e, &tcp_cong_list, list) {
		if (e->key == key)
			return e;
	}
	return nullptr;
}

struct tcp_congestion_ops *tcp_ca_find_autoload(struct net *, const char *name)
{
	struct tcp_congestion_ops *ca = tcp_ca_find(name);
	// Only an administrator of the whole system may have a module loaded
	// by naming it.
	if (!ca && capable(CAP_NET_ADMIN)) {
		rcu_read_unlock();
		request_module("tcp_%s", name);
		rcu_read_lock();
		ca = tcp_ca_find(name);
	}
	return ca;
}

u32 tcp_ca_get_key_by_name(struct net *net, const char *name, bool *ecn_ca)
{
	u32 key = 0;
	rcu_read_lock();
	const struct tcp_congestion_ops *ca = tcp_ca_find_autoload(net, name);
	if (ca) {
		key = ca->key;
		*ecn_ca = ca->flags & TCP_CONG_NEEDS_ECN;
	}
	rcu_read_unlock();
	return key;
}

char *tcp_ca_get_name_by_key(u32 key, char *buffer)
{
	char *ret = nullptr;
	rcu_read_lock();
	const struct tcp_congestion_ops *ca = tcp_ca_find_key(key);
	if (ca)
		ret = strncpy(buffer, ca->name, TCP_CA_NAME_MAX);
	rcu_read_unlock();
	return ret;
}

void tcp_assign_congestion_control(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	const struct net *net = sock_net(sk);

	rcu_read_lock();
	const struct tcp_congestion_ops *ca = READ_ONCE(net->ipv4.tcp_congestion_control);
	if (!ca || !try_module_get(ca->owner))
		ca = &tcp_reno;
	icsk->icsk_ca_ops = ca;
	rcu_read_unlock();

	memset(icsk->icsk_ca_priv, 0, sizeof(icsk->icsk_ca_priv));
	ca_ecn_marking(sk, ca);
}

void tcp_init_congestion_control(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);

	tcp_sk(sk)->prior_ssthresh = 0;
	if (icsk->icsk_ca_ops->init)
		icsk->icsk_ca_ops->init(sk);
	ca_ecn_marking(sk, icsk->icsk_ca_ops);
	icsk->icsk_ca_initialized = 1;
}

void tcp_cleanup_congestion_control(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	const struct tcp_congestion_ops *ca = icsk->icsk_ca_ops;

	if (!ca)
		return;
	if (ca->release)
		ca->release(sk);
	module_put(ca->owner);
}

__cold int tcp_set_congestion_control(struct sock *sk, const char *name, bool load, bool cap_net_admin)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	int err = 0;

	if (icsk->icsk_ca_dst_locked)
		return -EPERM;

	rcu_read_lock();
	const struct tcp_congestion_ops *ca = load ? tcp_ca_find_autoload(sock_net(sk), name) : tcp_ca_find(name);
	if (ca && ca == icsk->icsk_ca_ops) {
		icsk->icsk_ca_setsockopt = 1;
	} else if (!ca) {
		err = -ENOENT;
	} else if (!(ca->flags & TCP_CONG_NON_RESTRICTED) && !cap_net_admin) {
		err = -EPERM;
	} else if (!try_module_get(ca->owner)) {
		err = -EBUSY;
	} else {
		tcp_reinit_congestion_control(sk, ca);
	}
	rcu_read_unlock();
	return err;
}

int tcp_set_default_congestion_control(struct net *net, const char *name)
{
	int ret;

	rcu_read_lock();
	struct tcp_congestion_ops *ca = tcp_ca_find_autoload(net, name);
	if (!ca) {
		ret = -ENOENT;
	} else if (!try_module_get(ca->owner)) {
		ret = -EBUSY;
	} else if (net != &init_net && !(ca->flags & TCP_CONG_NON_RESTRICTED)) {
		// Only the initial namespace may impose a restricted algorithm.
		module_put(ca->owner);
		ret = -EPERM;
	} else {
		const struct tcp_congestion_ops *prev = xchg(&net->ipv4.tcp_congestion_control, ca);
		if (prev)
			module_put(prev->owner);
		ca->flags |= TCP_CONG_NON_RESTRICTED;
		ret = 0;
	}
	rcu_read_unlock();
	return ret;
}

void tcp_get_default_congestion_control(struct net *net, char *name)
{
	rcu_read_lock();
	const struct tcp_congestion_ops *ca = READ_ONCE(net->ipv4.tcp_congestion_control);
	strncpy(name, ca ? ca->name : tcp_reno.name, TCP_CA_NAME_MAX);
	rcu_read_unlock();
}

void tcp_get_available_congestion_control(char *buf, size_t maxlen)
{
	list_names(buf, maxlen, [](const struct tcp_congestion_ops *) { return true; });
}

__cold void tcp_get_allowed_congestion_control(char *buf, size_t maxlen)
{
	list_names(buf, maxlen,
		   [](const struct tcp_congestion_ops *ca) { return (ca->flags & TCP_CONG_NON_RESTRICTED) != 0; });
}

__cold int tcp_set_allowed_congestion_control(char *val)
{
	char *copy = kstrdup(val, GFP_USER);
	if (!copy)
		return -ENOMEM;

	int ret = 0;
	{
		ovrin::spin_lock_guard lock(tcp_cong_list_lock);
		// Every name must be known before anything changes; the names end
		// at the first empty one.
		char *rest = copy;
		char *name;
		unsigned int names = 0;
		while ((name = strsep(&rest, " ")) && *name) {
			if (!tcp_ca_find(name)) {
				ret = -ENOENT;
				break;
			}
			names++;
		}
		if (ret == 0) {
			struct tcp_congestion_ops *ca;
			list_for_each_entry_rcu(ca, &tcp_cong_list, list)
				ca->flags &= ~TCP_CONG_NON_RESTRICTED;
			name = copy;
			for (unsigned int i = 0; i < names; i++, name += strlen(name) + 1) {
				ca = tcp_ca_find(name);
				if (WARN_ON(!ca))
					continue;
				ca->flags |= TCP_CONG_NON_RESTRICTED;
			}
		}
	}
	kfree(copy);
	return ret;
}

void tcp_ca_event(struct sock *sk, enum tcp_ca_event event)
{
	const struct tcp_congestion_ops *ca = inet_csk(sk)->icsk_ca_ops;
	if (ca->cwnd_event)
		ca->cwnd_event(sk, event);
}

int __init tcp_congestion_default(void)
{
	return tcp_set_default_congestion_control(&init_net, "cubic");
}
late_initcall(tcp_congestion_default);

u32 tcp_slow_start(struct tcp_sock *tp, u32 acked)
{
	u32 cwnd = min(tp->snd_cwnd + acked, tp->snd_ssthresh);
	acked -= cwnd - tp->snd_cwnd;
	tp->snd_cwnd = min(cwnd, tp->snd_cwnd_clamp);
	return acked;
}

void tcp_cong_avoid_ai(struct tcp_sock *tp, u32 w, u32 acked)
{
	// A window that was credited before w shrank grows at once.
	if (tp->snd_cwnd_cnt >= w) {
		tp->snd_cwnd_cnt = 0;
		tp->snd_cwnd++;
	}
	tp->snd_cwnd_cnt += acked;
	if (tp->snd_cwnd_cnt >= w) {
		u32 delta = tp->snd_cwnd_cnt / w;
		tp->snd_cwnd_cnt -= delta * w;
		tp->snd_cwnd += delta;
	}
	tp->snd_cwnd = min(tp->snd_cwnd, tp->snd_cwnd_clamp);
}

void tcp_reno_cong_avoid(struct sock *sk, u32, u32 acked)
{
	struct tcp_sock *tp = tcp_sk(sk);

	if (!tcp_is_cwnd_limited(sk))
		return;
	if (tcp_in_slow_start(tp)) {
		acked = tcp_slow_start(tp, acked);
		if (!acked)
			return;
	}
	tcp_cong_avoid_ai(tp, tp->snd_cwnd, acked);
}

u32 tcp_reno_ssthresh(struct sock *sk)
{
	return max(tcp_sk(sk)->snd_cwnd >> 1U, 2U);
}

u32 tcp_reno_undo_cwnd(struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	return max(tp->snd_cwnd, tp->prior_cwnd);
}

struct tcp_congestion_ops tcp_reno = {
	.flags = TCP_CONG_NON_RESTRICTED,
	.ssthresh = tcp_reno_ssthresh,
	.cong_avoid = tcp_reno_cong_avoid,
	.undo_cwnd = tcp_reno_undo_cwnd,
	.name = "reno",
	.owner = THIS_MODULE,
};

EXPORT_SYMBOL(tcp_cong_avoid_ai);
EXPORT_SYMBOL(tcp_register_congestion_control);
EXPORT_SYMBOL(tcp_reno_cong_avoid);
EXPORT_SYMBOL(tcp_reno_ssthresh);
EXPORT_SYMBOL(tcp_reno_undo_cwnd);
EXPORT_SYMBOL(tcp_slow_start);

// The registry of TCP upper-layer protocols and their attachment to a
// socket.  None is built in: modules named "tcp-ulp-NAME" register them.
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/init.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/kmod.h>
#include <ovrin/module.h>
#include <ovrin/printk.h>
#include <ovrin/rculist.h>
#include <ovrin/sock.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>
#include <ovrin/tcp.h>

namespace {

spinlock_t tcp_ulp_list_lock; // zero is unlocked
struct list_head tcp_ulp_list;
BSS_INIT_LIST_HEAD(tcp_ulp_list, &tcp_ulp_list);

struct tcp_ulp_ops *tcp_ulp_find(const char *name)
{
	struct tcp_ulp_ops *e;
	list_for_each_entry_rcu(e, &tcp_ulp_list, list) {
		if (!strcmp(e->name, name))
			return e;
	}
	return nullptr;
}

// The protocol with a reference on its module, loading it when the
// caller may; none when unknown.
const struct tcp_ulp_ops *get_ulp(const char *name)
{
	rcu_read_lock();
	const struct tcp_ulp_ops *ulp = tcp_ulp_find(name);
	if (!ulp && capable(CAP_NET_ADMIN)) {
		rcu_read_unlock();
		request_module("tcp-ulp-%s", name);
		rcu_read_lock();
		ulp = tcp_ulp_find(name);
	}
	if (!ulp || !try_module_get(ulp->owner))
		ulp = nullptr;
	rcu_read_unlock();
	return ulp;
}

} // namespace

extern "C" {

int tcp_register_ulp(struct tcp_ulp_ops *ulp)
{
	int ret = 0;
	spin_lock(&tcp_ulp_list_lock);
	if (tcp_ulp_find(ulp->name))
		ret = -EEXIST;
	else
		list_add_tail_rcu(&ulp->list, &tcp_ulp_list);
	spin_unlock(&tcp_ulp_list_lock);
	return ret;
}
EXPORT_SYMBOL_GPL(tcp_register_ulp);

void tcp_unregister_ulp(struct tcp_ulp_ops *ulp)
{
	spin_lock(&tcp_ulp_list_lock);
	list_del_rcu(&ulp->list);
	spin_unlock(&tcp_ulp_list_lock);
	synchronize_rcu();
}
EXPORT_SYMBOL_GPL(tcp_unregister_ulp);

void tcp_get_available_ulp(char *buf, size_t maxlen)
{
	if (!maxlen)
		return;
	size_t offs = 0;
	*buf = '\0';
	struct tcp_ulp_ops *ulp;
	rcu_read_lock();
	list_for_each_entry_rcu(ulp, &tcp_ulp_list, list) {
		offs += size_t(snprintf(buf + offs, maxlen - offs, "%s%s", offs == 0 ? "" : " ", ulp->name));
		if (WARN_ON_ONCE(offs >= maxlen))
			break;
	}
	rcu_read_unlock();
}

void tcp_update_ulp(struct sock *sk, struct proto *proto, void (*write_space)(struct sock *sk))
{
	const struct tcp_ulp_ops *ulp = inet_csk(sk)->icsk_ulp_ops;
	if (ulp && ulp->update)
		ulp->update(sk, proto, write_space);
}

void tcp_cleanup_ulp(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	const struct tcp_ulp_ops *ulp = icsk->icsk_ulp_ops;
	if (!ulp)
		return;
	if (ulp->release)
		ulp->release(sk);
	module_put(ulp->owner);
	icsk->icsk_ulp_ops = nullptr;
}

int tcp_set_ulp(struct sock *sk, const char *name)
{
	const struct tcp_ulp_ops *ulp = get_ulp(name);
	if (!ulp)
		return -ENOENT;
	struct inet_connection_sock *icsk = inet_csk(sk);
	int err = -EEXIST;
	if (icsk->icsk_ulp_ops)
		goto out_put;
	err = -ENOTCONN;
	if (!ulp->clone && sk->sk_state == TCP_LISTEN)
		goto out_put;
	err = ulp->init(sk);
	if (err)
		goto out_put;
	icsk->icsk_ulp_ops = ulp;
	return 0;
out_put:
	module_put(ulp->owner);
	return err;
}
}

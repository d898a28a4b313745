// Operations over every state of a namespace: the flushes (by protocol,
// and of a device's offloaded states) and the resumable walks of dumps.
#include <ovrin/audit.h>
#include <ovrin/byteorder.h>
#include <ovrin/errno.h>
#include <ovrin/hrtimer.h>
#include <ovrin/interrupt.h>
#include <ovrin/jhash.h>
#include <ovrin/ktime.h>
#include <ovrin/mm.h>
#include <ovrin/module.h>
#include <ovrin/net_namespace.h>
#include <ovrin/prandom.h>
#include <ovrin/rculist.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/socket.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/workqueue.h>
#include <ovrin/xfrm.h>

#include <uapi/ovrin/in.h>

#include "xfrm_internal.h"
#include "xfrm_state_hash.h"

// Flush.

namespace {

bool proto_match(u8 want, u8 proto)
{
	if (want == 0)
		return true;
	if (want == IPSEC_PROTO_ANY)
		return xfrm_id_proto_uses_spi(proto);
	return want == proto;
}

} // namespace

extern "C" int xfrm_state_flush(struct net *net, u8 proto, bool task_valid, bool sync)
{
	int cnt = 0;
	spin_lock_bh(&net->xfrm.xfrm_state_lock);
	for (unsigned int i = 0; i <= net->xfrm.state_hmask; i++) {
		struct xfrm_state *x;
		hlist_for_each_entry(x, net->xfrm.state_bydst + i, bydst) {
			if (!proto_match(proto, x->id.proto))
				continue;
			int err = security_xfrm_state_delete(x);
			if (err) {
				xfrm_audit_state_delete(x, 0, task_valid);
				spin_unlock_bh(&net->xfrm.xfrm_state_lock);
				return err;
			}
		}
	}
	for (unsigned int i = 0; i <= net->xfrm.state_hmask; i++) {
restart:
		struct xfrm_state *x;
		hlist_for_each_entry(x, net->xfrm.state_bydst + i, bydst) {
			if (atomic_read(&x->tunnel_users) || !proto_match(proto, x->id.proto))
				continue;
			xfrm_state_hold(x);
			spin_unlock_bh(&net->xfrm.xfrm_state_lock);
			int err = xfrm_state_delete(x);
			xfrm_audit_state_delete(x, err ? 0 : 1, task_valid);
			if (sync)
				xfrm_state_put_sync(x);
			else
				xfrm_state_put(x);
			if (!err)
				cnt++;
			spin_lock_bh(&net->xfrm.xfrm_state_lock);
			goto restart;
		}
	}
	spin_unlock_bh(&net->xfrm.xfrm_state_lock);
	return cnt ? 0 : -ESRCH;
}

extern "C" int xfrm_dev_state_flush(struct net *net, struct net_device *dev, bool task_valid)
{
	int cnt = 0;
	spin_lock_bh(&net->xfrm.xfrm_state_lock);
	for (unsigned int i = 0; i <= net->xfrm.state_hmask; i++) {
		struct xfrm_state *x;
		hlist_for_each_entry(x, net->xfrm.state_bydst + i, bydst) {
			if (x->xso.dev != dev)
				continue;
			int err = security_xfrm_state_delete(x);
			if (err) {
				xfrm_audit_state_delete(x, 0, task_valid);
				spin_unlock_bh(&net->xfrm.xfrm_state_lock);
				return err;
			}
		}
	}
	for (unsigned int i = 0; i <= net->xfrm.state_hmask; i++) {
restart:
		struct xfrm_state *x;
		hlist_for_each_entry(x, net->xfrm.state_bydst + i, bydst) {
			if (x->xso.dev != dev)
				continue;
			xfrm_state_hold(x);
			spin_unlock_bh(&net->xfrm.xfrm_state_lock);
			int err = xfrm_state_delete(x);
			xfrm_audit_state_delete(x, err ? 0 : 1, task_valid);
			xfrm_state_put(x);
			if (!err)
				cnt++;
			spin_lock_bh(&net->xfrm.xfrm_state_lock);
			goto restart;
		}
	}
	spin_unlock_bh(&net->xfrm.xfrm_state_lock);
	return cnt ? 0 : -ESRCH;
}

// Resumable walks over every state, for dumps.

namespace {

// Whether the first bits of a and b agree (addresses in network order).
bool prefix_equal(const __be32 *a, const __be32 *b, u8 bits)
{
	unsigned int words = bits >> 5;
	unsigned int rest = bits & 31;
	if (words && memcmp(a, b, words * sizeof(__be32)))
		return false;
	if (rest) {
		__be32 mask = htonl(~0u << (32 - rest));
		if ((a[words] ^ b[words]) & mask)
			return false;
	}
	return true;
}

bool walk_filter_match(const struct xfrm_state *x, const struct xfrm_address_filter *f)
{
	if (!f)
		return true;
	if ((f->family == AF_INET || f->family == AF_INET6) && x->props.family != f->family)
		return false;
	// An IPv4 address has 32 bits, an IPv6 one 128: longer prefixes are cut.
	const u8 max = x->props.family == AF_INET6 ? 128 : 32;
	const u8 splen = f->splen > max ? max : f->splen;
	const u8 dplen = f->dplen > max ? max : f->dplen;
	return prefix_equal(x->props.saddr.a6, f->saddr.a6, splen) && prefix_equal(x->id.daddr.a6, f->daddr.a6, dplen);
}

} // namespace

extern "C" void xfrm_state_walk_init(struct xfrm_state_walk *walk, u8 proto, struct xfrm_address_filter *filter)
{
	INIT_LIST_HEAD(&walk->all);
	walk->proto = proto;
	walk->state = XFRM_STATE_DEAD;
	walk->seq = 0;
	walk->filter = filter;
}

extern "C" int xfrm_state_walk(struct net *net, struct xfrm_state_walk *walk,
			       int (*func)(struct xfrm_state *, int, void *), void *data)
{
	if (list_empty(&walk->all) && walk->seq != 0)
		return 0;
	ovrin::spin_lock_bh_guard lock(net->xfrm.xfrm_state_lock);
	struct xfrm_state_walk *x;
	if (list_empty(&walk->all))
		x = list_first_entry(&net->xfrm.state_all, struct xfrm_state_walk, all);
	else
		x = list_first_entry(&walk->all, struct xfrm_state_walk, all);
	list_for_each_entry_from(x, &net->xfrm.state_all, all) {
		if (x->state == XFRM_STATE_DEAD)
			continue;
		struct xfrm_state *state = container_of(x, struct xfrm_state, km);
		if (!proto_match(walk->proto, state->id.proto))
			continue;
		if (!walk_filter_match(state, walk->filter))
			continue;
		int err = func(state, walk->seq, data);
		if (err) {
			// Resume at this state next time.
			list_move_tail(&walk->all, &x->all);
			return err;
		}
		walk->seq++;
	}
	if (walk->seq == 0)
		return -ENOENT;
	list_del_init(&walk->all);
	return 0;
}

extern "C" void xfrm_state_walk_done(struct xfrm_state_walk *walk, struct net *net)
{
	kfree(walk->filter);
	walk->filter = nullptr;
	if (list_empty(&walk->all))
		return;
	ovrin::spin_lock_bh_guard lock(net->xfrm.xfrm_state_lock);
	list_del(&walk->all);
}

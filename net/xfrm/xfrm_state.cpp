// The security association database of a namespace: state objects with
// their references and deferred destruction, the three tables that find
// them by destination, by address pair and by SPI, their growth, and
// insertion, addition, update, deletion, exact lookups and larval states,
// the sorting of states and templates, SPI allocation and audit records.
// Template resolution, migration, flushes and walks live in
// xfrm_state_find.cpp, xfrm_state_migrate.cpp and xfrm_state_walk.cpp.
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

unsigned int xfrm_state_hashmax = 1048576;

namespace {

constinit struct kmem_cache *xfrm_state_cache = nullptr;
// Dead states waiting for their destruction, under their own lock.
constinit struct hlist_head xfrm_state_gc_list = {};
constinit spinlock_t xfrm_state_gc_lock = {};
constinit struct work_struct xfrm_state_gc_work = {};
constinit u32 acqseq = 0;

void state_destroy_now(struct xfrm_state *x)
{
	hrtimer_cancel(&x->mtimer);
	del_timer_sync(&x->rtimer);
	kfree(x->aead);
	kfree(x->aalg);
	kfree(x->ealg);
	kfree(x->calg);
	kfree(x->encap);
	kfree(x->coaddr);
	kfree(x->replay_esn);
	kfree(x->preplay_esn);
	if (x->type_offload)
		module_put(x->type_offload->owner);
	if (x->type) {
		if (x->type->destructor)
			x->type->destructor(x);
		module_put(x->type->owner);
	}
	if (x->xfrag.page)
		put_page(x->xfrag.page);
	xfrm_dev_state_free(x);
	security_xfrm_state_free(x);
	xfrm_state_free(x);
}

void state_gc_task(struct work_struct *)
{
	struct hlist_head gc_list;
	{
		ovrin::spin_lock_bh_guard lock(xfrm_state_gc_lock);
		hlist_move_list(&xfrm_state_gc_list, &gc_list);
	}
	synchronize_rcu();
	struct xfrm_state *x;
	struct hlist_node *tmp;
	hlist_for_each_entry_safe(x, tmp, &gc_list, gclist)
		state_destroy_now(x);
}

} // namespace

bool should_grow(struct net *net, struct xfrm_state *x)
{
	return x->bydst.next && net->xfrm.state_hmask + 1 < xfrm_state_hashmax &&
	       net->xfrm.state_num > net->xfrm.state_hmask;
}

extern "C" struct xfrm_state *xfrm_state_alloc(struct net *net)
{
	auto *x = static_cast<struct xfrm_state *>(kmem_cache_zalloc(xfrm_state_cache, GFP_ATOMIC));
	if (!x)
		return nullptr;
	x->xs_net = net;
	refcount_set(&x->refcnt, 1);
	atomic_set(&x->tunnel_users, 0);
	INIT_LIST_HEAD(&x->km.all);
	INIT_HLIST_NODE(&x->bydst);
	INIT_HLIST_NODE(&x->bysrc);
	INIT_HLIST_NODE(&x->byspi);
	hrtimer_init(&x->mtimer, CLOCK_BOOTTIME, HRTIMER_MODE_ABS_SOFT);
	x->mtimer.function = xfrm_timer_handler;
	timer_setup(&x->rtimer, xfrm_replay_timer_handler, 0);
	x->curlft.add_time = ktime_get_real_seconds();
	x->lft.soft_byte_limit = XFRM_INF;
	x->lft.soft_packet_limit = XFRM_INF;
	x->lft.hard_byte_limit = XFRM_INF;
	x->lft.hard_packet_limit = XFRM_INF;
	x->km.state = XFRM_STATE_VOID;
	spin_lock_init(&x->lock);
	return x;
}

extern "C" void xfrm_state_free(struct xfrm_state *x)
{
	kmem_cache_free(xfrm_state_cache, x);
}

extern "C" void __xfrm_state_destroy(struct xfrm_state *x, bool sync)
{
	WARN_ON(x->km.state != XFRM_STATE_DEAD);
	if (sync) {
		synchronize_rcu();
		state_destroy_now(x);
		return;
	}
	{
		ovrin::spin_lock_bh_guard lock(xfrm_state_gc_lock);
		hlist_add_head(&x->gclist, &xfrm_state_gc_list);
	}
	schedule_work(&xfrm_state_gc_work);
}

extern "C" void xfrm_flush_gc(void)
{
	flush_work(&xfrm_state_gc_work);
}

// Table growth.

namespace {

void state_hash_resize(struct work_struct *work)
{
	struct net *net = container_of(work, struct net, xfrm.state_hash_work);
	unsigned int osize = net->xfrm.state_hmask + 1;
	unsigned int nsize = osize * 2;
	unsigned int bytes = nsize * sizeof(struct hlist_head);
	struct hlist_head *ndst = xfrm_hash_alloc(bytes);
	struct hlist_head *nsrc = ndst ? xfrm_hash_alloc(bytes) : nullptr;
	struct hlist_head *nspi = nsrc ? xfrm_hash_alloc(bytes) : nullptr;
	if (!nspi) {
		if (ndst)
			xfrm_hash_free(ndst, bytes);
		if (nsrc)
			xfrm_hash_free(nsrc, bytes);
		return;
	}
	unsigned int nhashmask = nsize - 1;
	struct hlist_head *odst, *osrc, *ospi;
	{
		ovrin::spin_lock_bh_guard lock(net->xfrm.xfrm_state_lock);
		write_seqcount_begin(&net->xfrm.xfrm_state_hash_generation);
		odst = net->xfrm.state_bydst;
		osrc = net->xfrm.state_bysrc;
		ospi = net->xfrm.state_byspi;
		for (int i = int(net->xfrm.state_hmask); i >= 0; i--) {
			struct xfrm_state *x;
			struct hlist_node *tmp;
			hlist_for_each_entry_safe(x, tmp, odst + i, bydst) {
				unsigned int h = dst_hash(&x->id.daddr, &x->props.saddr, x->props.reqid,
							  x->props.family, nhashmask);
				hlist_add_head_rcu(&x->bydst, ndst + h);
				h = src_hash(&x->id.daddr, &x->props.saddr, x->props.family, nhashmask);
				hlist_add_head_rcu(&x->bysrc, nsrc + h);
				if (x->id.spi) {
					h = spi_hash(&x->id.daddr, x->id.spi, x->id.proto, x->props.family, nhashmask);
					hlist_add_head_rcu(&x->byspi, nspi + h);
				}
			}
		}
		net->xfrm.state_bydst = ndst;
		net->xfrm.state_bysrc = nsrc;
		net->xfrm.state_byspi = nspi;
		net->xfrm.state_hmask = nhashmask;
		write_seqcount_end(&net->xfrm.xfrm_state_hash_generation);
	}
	synchronize_rcu();
	unsigned int obytes = osize * sizeof(struct hlist_head);
	xfrm_hash_free(odst, obytes);
	xfrm_hash_free(osrc, obytes);
	xfrm_hash_free(ospi, obytes);
}

// Links x into the list and tables and starts its timers (under the
// namespace lock).
void state_insert_core(struct xfrm_state *x)
{
	struct net *net = xs_net(x);
	unsigned int hmask = net->xfrm.state_hmask;
	list_add(&x->km.all, &net->xfrm.state_all);
	unsigned int h = dst_hash(&x->id.daddr, &x->props.saddr, x->props.reqid, x->props.family, hmask);
	hlist_add_head_rcu(&x->bydst, net->xfrm.state_bydst + h);
	h = src_hash(&x->id.daddr, &x->props.saddr, x->props.family, hmask);
	hlist_add_head_rcu(&x->bysrc, net->xfrm.state_bysrc + h);
	if (x->id.spi) {
		h = spi_hash(&x->id.daddr, x->id.spi, x->id.proto, x->props.family, hmask);
		hlist_add_head_rcu(&x->byspi, net->xfrm.state_byspi + h);
	}
	hrtimer_start(&x->mtimer, ktime_set(1, 0), HRTIMER_MODE_REL_SOFT);
	if (x->replay_maxage)
		mod_timer(&x->rtimer, jiffies + x->replay_maxage);
	net->xfrm.state_num++;
	if (should_grow(net, x))
		schedule_work(&net->xfrm.state_hash_work);
}

// Cached bundles of states this one stands in for must notice.
void bump_genids(struct xfrm_state *xnew)
{
	struct net *net = xs_net(xnew);
	unsigned short family = xnew->props.family;
	u32 reqid = xnew->props.reqid;
	u32 k = xnew->mark.v & xnew->mark.m;
	unsigned int h = dst_hash(&xnew->id.daddr, &xnew->props.saddr, reqid, family, net->xfrm.state_hmask);
	struct xfrm_state *x;
	hlist_for_each_entry(x, net->xfrm.state_bydst + h, bydst) {
		if (x->props.family == family && x->props.reqid == reqid && x->if_id == xnew->if_id &&
		    mark_match(k, &x->mark) && addr_equal(&x->id.daddr, &xnew->id.daddr, family) &&
		    addr_equal(&x->props.saddr, &xnew->props.saddr, family))
			x->genid++;
	}
}

} // namespace

struct xfrm_state *lookup_byspi_locked(struct net *net, u32 mark, const xfrm_address_t *daddr, __be32 spi, u8 proto,
				       unsigned short family)
{
	unsigned int h = spi_hash(daddr, spi, proto, family, net->xfrm.state_hmask);
	struct xfrm_state *x;
	hlist_for_each_entry_rcu(x, net->xfrm.state_byspi + h, byspi) {
		if (x->props.family != family || x->id.spi != spi || x->id.proto != proto ||
		    !addr_equal(&x->id.daddr, daddr, family) || !mark_match(mark, &x->mark))
			continue;
		if (!xfrm_state_hold_rcu(x))
			continue;
		return x;
	}
	return nullptr;
}

namespace {

struct xfrm_state *lookup_byaddr_locked(struct net *net, u32 mark, const xfrm_address_t *daddr,
					const xfrm_address_t *saddr, u8 proto, unsigned short family)
{
	unsigned int h = src_hash(daddr, saddr, family, net->xfrm.state_hmask);
	struct xfrm_state *x;
	hlist_for_each_entry(x, net->xfrm.state_bysrc + h, bysrc) {
		if (x->props.family != family || x->id.proto != proto || !addr_equal(&x->id.daddr, daddr, family) ||
		    !addr_equal(&x->props.saddr, saddr, family) || !mark_match(mark, &x->mark))
			continue;
		if (!xfrm_state_hold_rcu(x))
			continue;
		return x;
	}
	return nullptr;
}

struct xfrm_state *state_locate(struct xfrm_state *x, bool use_spi, unsigned short family)
{
	struct net *net = xs_net(x);
	u32 k = state_mark_key(x);
	if (use_spi)
		return lookup_byspi_locked(net, k, &x->id.daddr, x->id.spi, x->id.proto, family);
	return lookup_byaddr_locked(net, k, &x->id.daddr, &x->props.saddr, x->id.proto, family);
}

struct xfrm_state *find_acq_core(struct net *net, const struct xfrm_mark *m, unsigned short family, u8 mode, u32 reqid,
				 u32 if_id, u8 proto, const xfrm_address_t *daddr, const xfrm_address_t *saddr,
				 int create)
{
	u32 k = m ? (m->v & m->m) : 0;
	unsigned int h = dst_hash(daddr, saddr, reqid, family, net->xfrm.state_hmask);
	struct xfrm_state *x;
	hlist_for_each_entry(x, net->xfrm.state_bydst + h, bydst) {
		if (x->props.reqid != reqid || x->props.mode != mode || x->props.family != family ||
		    x->km.state != XFRM_STATE_ACQ || x->id.spi != 0 || x->id.proto != proto ||
		    !mark_match(k, &x->mark) || !addr_equal(&x->id.daddr, daddr, family) ||
		    !addr_equal(&x->props.saddr, saddr, family))
			continue;
		xfrm_state_hold(x);
		return x;
	}
	if (!create)
		return nullptr;

	x = xfrm_state_alloc(net);
	if (!x)
		return nullptr;
	if (family == AF_INET) {
		x->sel.daddr.a4 = daddr->a4;
		x->sel.saddr.a4 = saddr->a4;
		x->sel.prefixlen_d = 32;
		x->sel.prefixlen_s = 32;
		x->props.saddr.a4 = saddr->a4;
		x->id.daddr.a4 = daddr->a4;
	} else if (family == AF_INET6) {
		x->sel.daddr = *daddr;
		x->sel.saddr = *saddr;
		x->sel.prefixlen_d = 128;
		x->sel.prefixlen_s = 128;
		x->props.saddr = *saddr;
		x->id.daddr = *daddr;
	}
	x->km.state = XFRM_STATE_ACQ;
	x->id.proto = proto;
	x->props.family = family;
	x->props.mode = mode;
	x->props.reqid = reqid;
	x->if_id = if_id;
	if (m)
		x->mark = *m;
	x->lft.hard_add_expires_seconds = net->xfrm.sysctl_acq_expires;
	xfrm_state_hold(x);
	hrtimer_start(&x->mtimer, ktime_set(net->xfrm.sysctl_acq_expires, 0), HRTIMER_MODE_REL_SOFT);
	list_add(&x->km.all, &net->xfrm.state_all);
	hlist_add_head_rcu(&x->bydst, net->xfrm.state_bydst + h);
	unsigned int hs = src_hash(daddr, saddr, family, net->xfrm.state_hmask);
	hlist_add_head_rcu(&x->bysrc, net->xfrm.state_bysrc + hs);
	net->xfrm.state_num++;
	if (should_grow(net, x))
		schedule_work(&net->xfrm.state_hash_work);
	return x;
}

struct xfrm_state *find_acq_byseq_locked(struct net *net, u32 mark, u32 seq)
{
	for (unsigned int i = 0; i <= net->xfrm.state_hmask; i++) {
		struct xfrm_state *x;
		hlist_for_each_entry(x, net->xfrm.state_bydst + i, bydst) {
			if (x->km.seq == seq && mark_match(mark, &x->mark) && x->km.state == XFRM_STATE_ACQ) {
				xfrm_state_hold(x);
				return x;
			}
		}
	}
	return nullptr;
}

} // namespace

extern "C" void xfrm_state_insert(struct xfrm_state *x)
{
	struct net *net = xs_net(x);
	ovrin::spin_lock_bh_guard lock(net->xfrm.xfrm_state_lock);
	bump_genids(x);
	state_insert_core(x);
}

extern "C" int xfrm_state_add(struct xfrm_state *x)
{
	struct net *net = xs_net(x);
	unsigned short family = x->props.family;
	bool use_spi = xfrm_id_proto_uses_spi(x->id.proto);
	u32 k = state_mark_key(x);
	struct xfrm_state *x1 = nullptr, *to_put = nullptr;
	int err = 0;
	{
		ovrin::spin_lock_bh_guard lock(net->xfrm.xfrm_state_lock);
		to_put = state_locate(x, use_spi, family);
		if (to_put) {
			err = -EEXIST;
		} else {
			// The larval state this one answers: by its acquire sequence
			// number, else by its addresses and request.
			if (use_spi && x->km.seq) {
				x1 = find_acq_byseq_locked(net, k, x->km.seq);
				if (x1 &&
				    (x1->id.proto != x->id.proto || !addr_equal(&x1->id.daddr, &x->id.daddr, family))) {
					to_put = x1;
					x1 = nullptr;
				}
			}
			if (use_spi && !x1)
				x1 = find_acq_core(net, &x->mark, family, x->props.mode, x->props.reqid, x->if_id,
						   x->id.proto, &x->id.daddr, &x->props.saddr, 0);
			bump_genids(x);
			state_insert_core(x);
		}
	}
	if (x1) {
		xfrm_state_delete(x1);
		xfrm_state_put(x1);
	}
	if (to_put)
		xfrm_state_put(to_put);
	return err;
}

extern "C" int xfrm_state_update(struct xfrm_state *x)
{
	struct net *net = xs_net(x);
	bool use_spi = xfrm_id_proto_uses_spi(x->id.proto);
	struct xfrm_state *x1, *larval = nullptr;
	bool kernel_owned = false;
	{
		ovrin::spin_lock_bh_guard lock(net->xfrm.xfrm_state_lock);
		x1 = state_locate(x, use_spi, x->props.family);
		if (!x1)
			return -ESRCH;
		if (atomic_read(&x1->tunnel_users)) {
			kernel_owned = true;
		} else if (x1->km.state == XFRM_STATE_ACQ) {
			state_insert_core(x);
			larval = x1;
		}
	}
	if (kernel_owned) {
		xfrm_state_put(x1);
		return -EEXIST;
	}
	if (larval) {
		xfrm_state_delete(larval);
		xfrm_state_put(larval);
		return 0;
	}

	int err = -EINVAL;
	{
		ovrin::spin_lock_bh_guard lock(x1->lock);
		if (x1->km.state == XFRM_STATE_VALID) {
			bool encap_ok =
				!x->encap == !x1->encap && (!x->encap || x->encap->encap_type == x1->encap->encap_type);
			if (encap_ok) {
				if (x->encap)
					memcpy(x1->encap, x->encap, sizeof(*x1->encap));
				if (x->coaddr && x1->coaddr)
					memcpy(x1->coaddr, x->coaddr, sizeof(*x1->coaddr));
				if (!use_spi && memcmp(&x1->sel, &x->sel, sizeof(x1->sel)))
					memcpy(&x1->sel, &x->sel, sizeof(x1->sel));
				memcpy(&x1->lft, &x->lft, sizeof(x1->lft));
				x1->km.dying = 0;
				hrtimer_start(&x1->mtimer, ktime_set(1, 0), HRTIMER_MODE_REL_SOFT);
				if (x1->curlft.use_time)
					xfrm_state_check_expire(x1);
				err = 0;
			}
		}
	}
	if (!err && (x->props.smark.m || x->props.smark.v || x->if_id)) {
		ovrin::spin_lock_bh_guard lock(net->xfrm.xfrm_state_lock);
		if (x->props.smark.m || x->props.smark.v)
			x1->props.smark = x->props.smark;
		if (x->if_id)
			x1->if_id = x->if_id;
		bump_genids(x1);
	}
	if (!err) {
		// The new object only carried the values: it goes.
		x->km.state = XFRM_STATE_DEAD;
		WARN_ON(refcount_dec_and_test(&x->refcnt));
	}
	xfrm_state_put(x1);
	return err;
}

extern "C" int __xfrm_state_delete(struct xfrm_state *x)
{
	struct net *net = xs_net(x);
	if (x->km.state == XFRM_STATE_DEAD)
		return -ESRCH;
	x->km.state = XFRM_STATE_DEAD;
	{
		ovrin::spin_lock_bh_guard lock(net->xfrm.xfrm_state_lock);
		list_del(&x->km.all);
		hlist_del_init_rcu(&x->bydst);
		hlist_del_init_rcu(&x->bysrc);
		if (x->id.spi)
			hlist_del_init_rcu(&x->byspi);
		net->xfrm.state_num--;
	}
	if (x->encap_sk)
		sock_put(x->encap_sk);
	if (x->xso.dev)
		xfrm_dev_state_delete(x);
	// The database's reference, the one allocation gave.
	xfrm_state_put(x);
	return 0;
}

extern "C" int xfrm_state_delete(struct xfrm_state *x)
{
	ovrin::spin_lock_bh_guard lock(x->lock);
	return __xfrm_state_delete(x);
}

extern "C" void xfrm_state_delete_tunnel(struct xfrm_state *x)
{
	struct xfrm_state *t = x->tunnel;
	if (!t)
		return;
	if (atomic_read(&t->tunnel_users) == 2)
		xfrm_state_delete(t);
	atomic_dec(&t->tunnel_users);
	xfrm_state_put_sync(t);
	x->tunnel = nullptr;
}

extern "C" struct xfrm_state *xfrm_state_lookup(struct net *net, u32 mark, const xfrm_address_t *daddr, __be32 spi,
						u8 proto, unsigned short family)
{
	rcu_read_lock();
	struct xfrm_state *x = lookup_byspi_locked(net, mark, daddr, spi, proto, family);
	rcu_read_unlock();
	return x;
}

extern "C" struct xfrm_state *xfrm_state_lookup_byaddr(struct net *net, u32 mark, const xfrm_address_t *daddr,
						       const xfrm_address_t *saddr, u8 proto, unsigned short family)
{
	ovrin::spin_lock_bh_guard lock(net->xfrm.xfrm_state_lock);
	return lookup_byaddr_locked(net, mark, daddr, saddr, proto, family);
}

extern "C" struct xfrm_state *xfrm_state_lookup_byspi(struct net *net, __be32 spi, unsigned short family)
{
	ovrin::spin_lock_bh_guard lock(net->xfrm.xfrm_state_lock);
	struct xfrm_state_walk *w;
	list_for_each_entry(w, &net->xfrm.state_all, all) {
		// Walker markers are dead entries.
		if (w->state == XFRM_STATE_DEAD)
			continue;
		struct xfrm_state *x = container_of(w, struct xfrm_state, km);
		if (x->id.spi == spi && x->props.family == family) {
			xfrm_state_hold(x);
			return x;
		}
	}
	return nullptr;
}

extern "C" struct xfrm_state *xfrm_find_acq(struct net *net, const struct xfrm_mark *mark, u8 mode, u32 reqid,
					    u32 if_id, u8 proto, const xfrm_address_t *daddr,
					    const xfrm_address_t *saddr, int create, unsigned short family)
{
	ovrin::spin_lock_bh_guard lock(net->xfrm.xfrm_state_lock);
	return find_acq_core(net, mark, family, mode, reqid, if_id, proto, daddr, saddr, create);
}

extern "C" struct xfrm_state *xfrm_find_acq_byseq(struct net *net, u32 mark, u32 seq)
{
	ovrin::spin_lock_bh_guard lock(net->xfrm.xfrm_state_lock);
	return find_acq_byseq_locked(net, mark, seq);
}

extern "C" u32 xfrm_get_acqseq(void)
{
	u32 res;
	do
		res = ++acqseq;
	while (!res);
	return res;
}

extern "C" void xfrm_sad_getinfo(struct net *net, struct xfrmk_sadinfo *si)
{
	ovrin::spin_lock_bh_guard lock(net->xfrm.xfrm_state_lock);
	si->sadcnt = net->xfrm.state_num;
	si->sadhcnt = net->xfrm.state_hmask + 1;
	si->sadhmcnt = xfrm_state_hashmax;
}

// Resolution of a policy template to a state.

// IPv6 header order.

namespace {

int state_class(const struct xfrm_state *x)
{
	switch (x->props.mode) {
	case XFRM_MODE_TRANSPORT:
		return x->id.proto == IPPROTO_AH ? 3 : 1;
	case 2:
	case 3:
		return 2;
	case XFRM_MODE_TUNNEL:
	case XFRM_MODE_BEET:
		return 4;
	default:
		return 5;
	}
}

int tmpl_class(const struct xfrm_tmpl *t)
{
	switch (t->mode) {
	case XFRM_MODE_TRANSPORT:
		return 1;
	case 2:
	case 3:
		return 2;
	case XFRM_MODE_TUNNEL:
	case XFRM_MODE_BEET:
		return 3;
	default:
		return 4;
	}
}

// A stable counting sort of n members by class (1 to maxclass).
template <class T, class C>
void class_sort(T **dst, T **src, int n, int maxclass, C cls)
{
	int count[6] = {};
	if (n > XFRM_MAX_DEPTH)
		n = XFRM_MAX_DEPTH;
	for (int i = 0; i < n; i++)
		count[cls(src[i])]++;
	int start = 0;
	for (int c = 1; c <= maxclass; c++) {
		int here = count[c];
		count[c] = start;
		start += here;
	}
	for (int i = 0; i < n; i++) {
		dst[count[cls(src[i])]++] = src[i];
		src[i] = nullptr;
	}
}

} // namespace

extern "C" void xfrm_tmpl_sort(struct xfrm_tmpl **dst, struct xfrm_tmpl **src, int n, unsigned short family)
{
	if (family == AF_INET6) {
		class_sort(dst, src, n, 4, tmpl_class);
		return;
	}
	for (int i = 0; i < n; i++)
		dst[i] = src[i];
}

extern "C" void xfrm_state_sort(struct xfrm_state **dst, struct xfrm_state **src, int n, unsigned short family)
{
	if (family == AF_INET6) {
		class_sort(dst, src, n, 5, state_class);
		return;
	}
	for (int i = 0; i < n; i++)
		dst[i] = src[i];
}

// Migration.

// SPI ranges and allocation.

extern "C" int verify_spi_info(u8 proto, u32 min, u32 max)
{
	switch (proto) {
	case IPPROTO_AH:
	case IPPROTO_ESP:
		break;
	case IPPROTO_COMP:
		// IPComp's index is 16 bits wide.
		if (max >= 0x10000)
			return -EINVAL;
		break;
	default:
		return -EINVAL;
	}
	if (min > max)
		return -EINVAL;
	return 0;
}

extern "C" int xfrm_alloc_spi(struct xfrm_state *x, u32 low, u32 high)
{
	struct net *net = xs_net(x);
	u32 k = state_mark_key(x);
	__be32 newspi = 0;
	ovrin::spin_lock_bh_guard lock(x->lock);
	if (x->km.state == XFRM_STATE_DEAD)
		return -ENOENT;
	if (x->id.spi)
		return 0;
	if (low == high) {
		struct xfrm_state *x0 =
			xfrm_state_lookup(net, k, &x->id.daddr, htonl(low), x->id.proto, x->props.family);
		if (x0) {
			xfrm_state_put(x0);
			return -ENOENT;
		}
		newspi = htonl(low);
	} else {
		// Counted in 64 bits: the whole 32-bit range has 2^32 SPIs.
		u64 range = u64(high) - low + 1;
		for (u64 tries = 0; tries < range; tries++) {
			u32 spi = low + u32(prandom_u32() % range);
			struct xfrm_state *x0 =
				xfrm_state_lookup(net, k, &x->id.daddr, htonl(spi), x->id.proto, x->props.family);
			if (!x0) {
				newspi = htonl(spi);
				break;
			}
			xfrm_state_put(x0);
		}
	}
	if (!newspi)
		return -ENOENT;
	ovrin::spin_lock_bh_guard nlock(net->xfrm.xfrm_state_lock);
	x->id.spi = newspi;
	unsigned int h = spi_hash(&x->id.daddr, x->id.spi, x->id.proto, x->props.family, net->xfrm.state_hmask);
	hlist_add_head_rcu(&x->byspi, net->xfrm.state_byspi + h);
	return 0;
}

// Audit records of states.

namespace {

void audit_state(const char *op, struct xfrm_state *x, int result, bool task_valid)
{
	if (audit_enabled == AUDIT_OFF)
		return;
	struct audit_buffer *ab = audit_log_start(nullptr, GFP_ATOMIC, AUDIT_REC_IPSEC);
	if (!ab)
		return;
	audit_log_format(ab, "op=%s", op);
	xfrm_audit_helper_usrinfo(task_valid, ab);
	const struct xfrm_sec_ctx *ctx = x->security;
	if (ctx)
		audit_log_format(ab, " sec_alg=%u sec_doi=%u sec_obj=%s", ctx->ctx_alg, ctx->ctx_doi, ctx->ctx_str);
	if (x->props.family == AF_INET)
		audit_log_format(ab, " src=%pI4 dst=%pI4", &x->props.saddr.a4, &x->id.daddr.a4);
	else if (x->props.family == AF_INET6)
		audit_log_format(ab, " src=%pI6 dst=%pI6", x->props.saddr.a6, x->id.daddr.a6);
	u32 spi = ntohl(x->id.spi);
	audit_log_format(ab, " spi=%u(0x%x)", spi, spi);
	audit_log_format(ab, " res=%u", result);
	audit_log_end(ab);
}

} // namespace

extern "C" void xfrm_audit_state_add(struct xfrm_state *x, int result, bool task_valid)
{
	audit_state("SAD-add", x, result, task_valid);
}

extern "C" void xfrm_audit_state_delete(struct xfrm_state *x, int result, bool task_valid)
{
	audit_state("SAD-delete", x, result, task_valid);
}

// The state side of a namespace.

extern "C" int xfrm_state_init(struct net *net)
{
	if (!xfrm_state_cache) {
		xfrm_state_cache = kmem_cache_create("xfrm_state", sizeof(struct xfrm_state), 8,
						     SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
		spin_lock_init(&xfrm_state_gc_lock);
		INIT_WORK(&xfrm_state_gc_work, state_gc_task);
	}
	INIT_LIST_HEAD(&net->xfrm.state_all);
	constexpr unsigned int sz = 8 * sizeof(struct hlist_head);
	net->xfrm.state_bydst = xfrm_hash_alloc(sz);
	net->xfrm.state_bysrc = net->xfrm.state_bydst ? xfrm_hash_alloc(sz) : nullptr;
	net->xfrm.state_byspi = net->xfrm.state_bysrc ? xfrm_hash_alloc(sz) : nullptr;
	if (!net->xfrm.state_byspi) {
		if (net->xfrm.state_bysrc)
			xfrm_hash_free(net->xfrm.state_bysrc, sz);
		if (net->xfrm.state_bydst)
			xfrm_hash_free(net->xfrm.state_bydst, sz);
		return -ENOMEM;
	}
	net->xfrm.state_hmask = 7;
	net->xfrm.state_num = 0;
	INIT_WORK(&net->xfrm.state_hash_work, state_hash_resize);
	spin_lock_init(&net->xfrm.xfrm_state_lock);
	net->xfrm.xfrm_state_hash_generation = {};
	return 0;
}

extern "C" void xfrm_state_fini(struct net *net)
{
	flush_work(&net->xfrm.state_hash_work);
	xfrm_state_flush(net, 0, false, true);
	flush_work(&xfrm_state_gc_work);
	WARN_ON(!list_empty(&net->xfrm.state_all));
	unsigned int sz = (net->xfrm.state_hmask + 1) * sizeof(struct hlist_head);
	WARN_ON(!hlist_empty(net->xfrm.state_byspi));
	xfrm_hash_free(net->xfrm.state_byspi, sz);
	WARN_ON(!hlist_empty(net->xfrm.state_bysrc));
	xfrm_hash_free(net->xfrm.state_bysrc, sz);
	WARN_ON(!hlist_empty(net->xfrm.state_bydst));
	xfrm_hash_free(net->xfrm.state_bydst, sz);
}

// The neighbour engine: tables of entries by key and device, the
// reachability state machine driven by each entry's timer, resolution
// with the packets that wait for it, the output operations and the
// hardware-header cache, flushes of a device's entries and garbage
// collection.  Proxy entries live in neighbour_proxy.cpp, the seq
// iterator in neighbour_seq.cpp.
#include <ovrin/bug.h>
#include <ovrin/byteorder.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/jiffies.h>
#include <ovrin/lock_held.h>
#include <ovrin/neighbour.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdev_path.h>
#include <ovrin/netevent.h>
#include <ovrin/printk.h>
#include <ovrin/random.h>
#include <ovrin/ratelimit.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>

#include "neighbour_internal.h"

namespace {

constinit struct neigh_table *neigh_tables[NEIGH_NR_TABLES] = {};

unsigned long rand_reachable_time(unsigned long base)
{
	// Between half and one and a half of the base.
	return base ? (get_random_u32() % base) + (base >> 1) : 0;
}

unsigned int bucket_of(struct neigh_table *tbl, const void *pkey, const struct net_device *dev)
{
	return tbl->hash(pkey, dev, &tbl->hash_rnd) % NEIGH_HASH_BUCKETS;
}

void neigh_add_timer(struct neighbour *n, unsigned long when)
{
	neigh_clone(n);
	if (mod_timer(&n->timer, when))
		neigh_release(n);
}

bool neigh_del_timer(struct neighbour *n)
{
	if ((n->nud_state & NUD_IN_TIMER) && del_timer(&n->timer)) {
		neigh_release(n);
		return true;
	}
	return false;
}

int neigh_blackhole(struct neighbour *, struct sk_buff *skb)
{
	kfree_skb(skb);
	return -ENETDOWN;
}

// A connected entry sends with its address; one that is not resolves.
void neigh_connect(struct neighbour *n)
{
	n->output = n->ops->connected_output;
}

void neigh_suspect(struct neighbour *n)
{
	n->output = n->ops->output;
}

unsigned int max_probes(const struct neighbour *n)
{
	const struct neigh_parms *p = n->parms;
	return unsigned(NEIGH_VAR(p, UCAST_PROBES) + NEIGH_VAR(p, APP_PROBES) +
			((n->nud_state & NUD_PROBE) ? NEIGH_VAR(p, MCAST_REPROBES) : NEIGH_VAR(p, MCAST_PROBES)));
}

// The packets waiting for an address that will not come: reported back
// one by one, the rest dropped.  Called with the entry's lock held.
void neigh_invalidate(struct neighbour *n, unsigned long &flags)
{
	struct sk_buff *skb;
	while (n->nud_state == NUD_FAILED && (skb = __skb_dequeue(&n->arp_queue))) {
		spin_unlock_irqrestore(&n->lock, flags);
		n->ops->error_report(n, skb);
		spin_lock_irqsave(&n->lock, flags);
	}
	skb_queue_purge(&n->arp_queue);
	n->arp_queue_len_bytes = 0;
}

void neigh_probe(struct neighbour *n, unsigned long &flags)
{
	struct sk_buff *skb = skb_peek_tail(&n->arp_queue);
	if (skb)
		skb = skb_clone(skb, GFP_ATOMIC);
	spin_unlock_irqrestore(&n->lock, flags);
	if (n->ops->solicit)
		n->ops->solicit(n, skb);
	atomic_inc(&n->probes);
	consume_skb(skb);
}

void neigh_update_notify(struct neighbour *n, u32 nlmsg_pid)
{
	call_netevent_notifiers(NETEVENT_NEIGH_UPDATE, n);
	neigh_notify(n, RTM_NEWNEIGH, 0, nlmsg_pid);
}

void neigh_timer_handler(struct timer_list *t)
{
	struct neighbour *n = container_of(t, struct neighbour, timer);
	unsigned long flags;
	spin_lock_irqsave(&n->lock, flags);
	unsigned int state = n->nud_state;
	unsigned long now = jiffies;
	unsigned long next = now + HZ;
	bool notify = false;
	if (!(state & NUD_IN_TIMER)) {
		spin_unlock_irqrestore(&n->lock, flags);
		neigh_release(n);
		return;
	}
	if (state & NUD_REACHABLE) {
		if (time_before_eq(now, n->confirmed + unsigned(n->parms->reachable_time))) {
			next = n->confirmed + unsigned(n->parms->reachable_time);
		} else if (time_before_eq(now, n->used + unsigned(NEIGH_VAR(n->parms, DELAY_PROBE_TIME)))) {
			n->nud_state = NUD_DELAY;
			n->updated = jiffies;
			neigh_suspect(n);
			next = now + unsigned(NEIGH_VAR(n->parms, DELAY_PROBE_TIME));
		} else {
			n->nud_state = NUD_STALE;
			n->updated = jiffies;
			neigh_suspect(n);
			notify = true;
		}
	} else if (state & NUD_DELAY) {
		if (time_before_eq(now, n->confirmed + unsigned(NEIGH_VAR(n->parms, DELAY_PROBE_TIME)))) {
			n->nud_state = NUD_REACHABLE;
			n->updated = jiffies;
			neigh_connect(n);
			notify = true;
			next = n->confirmed + unsigned(n->parms->reachable_time);
		} else {
			n->nud_state = NUD_PROBE;
			n->updated = jiffies;
			atomic_set(&n->probes, 0);
			notify = true;
			unsigned long retrans = unsigned(NEIGH_VAR(n->parms, RETRANS_TIME));
			next = now + (retrans > HZ / 100 ? retrans : HZ / 100);
		}
	} else {
		// Incomplete or probing.
		unsigned long retrans = unsigned(NEIGH_VAR(n->parms, RETRANS_TIME));
		next = now + (retrans > HZ / 100 ? retrans : HZ / 100);
	}
	if ((n->nud_state & (NUD_INCOMPLETE | NUD_PROBE)) && unsigned(atomic_read(&n->probes)) >= max_probes(n)) {
		n->nud_state = NUD_FAILED;
		notify = true;
		neigh_invalidate(n, flags);
		spin_unlock_irqrestore(&n->lock, flags);
	} else {
		if (n->nud_state & NUD_IN_TIMER) {
			if (time_before(next, jiffies + HZ / 100))
				next = jiffies + HZ / 100;
			if (!mod_timer(&n->timer, next))
				neigh_clone(n);
		}
		if (n->nud_state & (NUD_INCOMPLETE | NUD_PROBE))
			neigh_probe(n, flags);
		else
			spin_unlock_irqrestore(&n->lock, flags);
	}
	if (notify)
		neigh_update_notify(n, 0);
	neigh_release(n);
}

// Fills the cached header from the device's own header builder.
void neigh_hh_init(struct neighbour *n)
{
	struct net_device *dev = n->dev;
	struct hh_cache *hh = &n->hh;
	if (hh->hh_len || !dev->header_ops || !dev->header_ops->create)
		return;
	struct sk_buff *skb = alloc_skb(LL_MAX_HEADER + 16, GFP_ATOMIC);
	if (!skb)
		return;
	skb_reserve(skb, LL_MAX_HEADER + 16);
	int len = dev->header_ops->create(skb, dev, ntohs(n->tbl->protocol), n->ha, nullptr, 0);
	if (len > 0 && len <= LL_MAX_HEADER) {
		write_seqcount_begin(&hh->hh_seq);
		auto *dst = reinterpret_cast<u8 *>(hh->hh_data);
		unsigned int room = len <= HH_DATA_MOD ? HH_DATA_MOD : HH_DATA_ALIGN(unsigned(len));
		memcpy(dst + room - unsigned(len), skb->data, unsigned(len));
		hh->hh_len = unsigned(len);
		write_seqcount_end(&hh->hh_seq);
	}
	kfree_skb(skb);
}

// The entry's address changed: so does its cached header.
void neigh_update_hhs(struct neighbour *n)
{
	if (!n->hh.hh_len)
		return;
	n->hh.hh_len = 0;
	neigh_hh_init(n);
}

// Unlinks the device's entries (all of them, or all but the permanent
// ones); entries still in use go on as dead ones that drop what they get.
void neigh_flush_dev(struct neigh_table *tbl, struct net_device *dev, bool skip_perm)
{
	for (auto &head : tbl->buckets) {
		struct neighbour **np = &head;
		struct neighbour *n;
		while ((n = *np)) {
			if ((dev && n->dev != dev) || (skip_perm && (n->nud_state & NUD_PERMANENT))) {
				np = &n->next;
				continue;
			}
			*np = n->next;
			unsigned long flags;
			spin_lock_irqsave(&n->lock, flags);
			neigh_del_timer(n);
			n->dead = 1;
			if (refcount_read(&n->refcnt) != 1) {
				skb_queue_purge(&n->arp_queue);
				n->arp_queue_len_bytes = 0;
				n->output = neigh_blackhole;
				n->nud_state = (n->nud_state & NUD_VALID) ? NUD_NOARP : NUD_NONE;
			}
			spin_unlock_irqrestore(&n->lock, flags);
			atomic_dec(&tbl->entries);
			neigh_release(n);
		}
	}
}

// Takes the entry at *np out of the table when nothing else holds it and
// it is not permanent (the table's lock held).
bool unlink_unused(struct neigh_table *tbl, struct neighbour **np, bool (*may_go)(const struct neighbour *n))
{
	lock_held(&tbl->lock);
	struct neighbour *n = *np;
	bool gone = false;
	{
		ovrin::spin_lock_irqsave_guard lock(n->lock);
		if (refcount_read(&n->refcnt) == 1 && !(n->nud_state & NUD_PERMANENT) && may_go(n)) {
			*np = n->next;
			n->dead = 1;
			gone = true;
		}
	}
	if (gone) {
		atomic_dec(&tbl->entries);
		neigh_release(n);
	}
	return gone;
}

// Forced collection: unused entries go, those without an address first,
// until the table is down to gc_thresh2; how many went.
int neigh_forced_gc(struct neigh_table *tbl)
{
	static bool (*const passes[])(const struct neighbour *) = {
		[](const struct neighbour *n) { return !(n->nud_state & NUD_VALID); },
		[](const struct neighbour *) { return true; },
	};
	ovrin::spin_lock_irqsave_guard lock(tbl->lock);
	int max_clean = atomic_read(&tbl->entries) - tbl->gc_thresh2;
	int shrunk = 0;
	for (auto *may_go : passes) {
		for (auto &head : tbl->buckets) {
			struct neighbour **np = &head;
			while (*np && shrunk < max_clean) {
				if (unlink_unused(tbl, np, may_go))
					shrunk++;
				else
					np = &(*np)->next;
			}
		}
	}
	tbl->last_flush = jiffies;
	return shrunk;
}

unsigned long gc_period(const struct neigh_table *tbl)
{
	unsigned long period = tbl->gc_interval > 0 ? unsigned(tbl->gc_interval)
						    : unsigned(NEIGH_VAR(&tbl->parms, BASE_REACHABLE_TIME)) / 2;
	return period > HZ / 100 ? period : HZ;
}

// Periodic collection: with gc_thresh1 entries or more, the unused ones
// that failed or were not used for gc_stale_time go; every five minutes
// the reachable times are drawn again.
void neigh_periodic_work(struct timer_list *t)
{
	struct neigh_table *tbl = container_of(t, struct neigh_table, gc_timer);
	{
		ovrin::spin_lock_irqsave_guard lock(tbl->lock);
		if (time_after(jiffies, tbl->last_rand + 300 * HZ)) {
			tbl->last_rand = jiffies;
			struct neigh_parms *p;
			list_for_each_entry(p, &tbl->parms_list, list)
				p->reachable_time =
					int(rand_reachable_time(unsigned(NEIGH_VAR(p, BASE_REACHABLE_TIME))));
		}
		if (atomic_read(&tbl->entries) >= tbl->gc_thresh1) {
			for (auto &head : tbl->buckets) {
				struct neighbour **np = &head;
				while (*np) {
					struct neighbour *n = *np;
					if (!(n->nud_state & NUD_IN_TIMER) && time_before(n->used, n->confirmed))
						n->used = n->confirmed;
					auto stale = [](const struct neighbour *m) {
						if (m->nud_state & NUD_IN_TIMER)
							return false;
						return m->nud_state == NUD_FAILED ||
						       time_after(jiffies, m->used + unsigned(NEIGH_VAR(m->parms,
													GC_STALETIME)));
					};
					if (!unlink_unused(tbl, np, stale))
						np = &n->next;
				}
			}
		}
	}
	mod_timer(&tbl->gc_timer, jiffies + gc_period(tbl));
}

} // namespace

struct neigh_table *neigh_table_at(int index)
{
	return index >= 0 && index < NEIGH_NR_TABLES ? READ_ONCE(neigh_tables[index]) : nullptr;
}

struct neigh_table *neigh_find_table(int family)
{
	for (struct neigh_table *tbl : neigh_tables)
		if (tbl && tbl->family == family)
			return tbl;
	return nullptr;
}

extern "C" {

void neigh_table_init(int index, struct neigh_table *tbl)
{
	INIT_LIST_HEAD(&tbl->parms_list);
	list_add(&tbl->parms.list, &tbl->parms_list);
	tbl->parms.tbl = tbl;
	tbl->parms.net = &init_net;
	refcount_set(&tbl->parms.refcnt, 1);
	tbl->parms.reachable_time = int(rand_reachable_time(unsigned(NEIGH_VAR(&tbl->parms, BASE_REACHABLE_TIME))));
	spin_lock_init(&tbl->lock);
	memset(tbl->buckets, 0, sizeof tbl->buckets);
	memset(tbl->phash_buckets, 0, sizeof tbl->phash_buckets);
	tbl->hash_rnd = get_random_u32() | 1;
	atomic_set(&tbl->entries, 0);
	skb_queue_head_init(&tbl->proxy_queue);
	timer_setup(&tbl->proxy_timer, neigh_proxy_process, 0);
	tbl->last_flush = tbl->last_rand = jiffies;
	timer_setup(&tbl->gc_timer, neigh_periodic_work, 0);
	mod_timer(&tbl->gc_timer, jiffies + gc_period(tbl));
	if (index >= 0 && index < NEIGH_NR_TABLES)
		neigh_tables[index] = tbl;
}

int neigh_table_clear(int index, struct neigh_table *tbl)
{
	if (index >= 0 && index < NEIGH_NR_TABLES)
		neigh_tables[index] = nullptr;
	del_timer_sync(&tbl->gc_timer);
	del_timer_sync(&tbl->proxy_timer);
	skb_queue_purge(&tbl->proxy_queue);
	{
		ovrin::spin_lock_irqsave_guard lock(tbl->lock);
		neigh_flush_dev(tbl, nullptr, false);
		pneigh_ifdown(tbl, nullptr);
	}
	return 0;
}

struct neigh_parms *neigh_parms_alloc(struct net_device *dev, struct neigh_table *tbl)
{
	auto *p = static_cast<struct neigh_parms *>(kmemdup(&tbl->parms, sizeof tbl->parms, GFP_KERNEL));
	if (!p)
		return nullptr;
	p->tbl = tbl;
	refcount_set(&p->refcnt, 1);
	p->reachable_time = int(rand_reachable_time(unsigned(NEIGH_VAR(p, BASE_REACHABLE_TIME))));
	p->dev = dev;
	p->net = dev ? dev_net(dev) : &init_net;
	p->sysctl_table = nullptr;
	if (dev)
		dev_hold(dev);
	ovrin::spin_lock_irqsave_guard lock(tbl->lock);
	list_add(&p->list, &tbl->parms.list);
	return p;
}

void neigh_parms_release(struct neigh_table *tbl, struct neigh_parms *parms)
{
	if (!parms || parms == &tbl->parms)
		return;
	{
		ovrin::spin_lock_irqsave_guard lock(tbl->lock);
		list_del(&parms->list);
		parms->dead = 1;
	}
	if (parms->dev)
		dev_put(parms->dev);
	if (refcount_dec_and_test(&parms->refcnt))
		kfree(parms);
}

struct neighbour *___neigh_lookup_noref(struct neigh_table *tbl, const void *pkey, struct net_device *dev)
{
	for (struct neighbour *n = tbl->buckets[bucket_of(tbl, pkey, dev)]; n; n = n->next)
		if (n->dev == dev && tbl->key_eq(n, pkey))
			return n;
	return nullptr;
}

struct neighbour *neigh_lookup(struct neigh_table *tbl, const void *pkey, struct net_device *dev)
{
	ovrin::spin_lock_irqsave_guard lock(tbl->lock);
	struct neighbour *n = ___neigh_lookup_noref(tbl, pkey, dev);
	if (n && !refcount_inc_not_zero(&n->refcnt))
		n = nullptr;
	return n;
}

struct neighbour *__neigh_create(struct neigh_table *tbl, const void *pkey, struct net_device *dev, bool want_ref)
{
	// The new entry counts from here; past the thresholds unused ones
	// make room, and without room there is no new entry.
	int entries = atomic_inc_return(&tbl->entries) - 1;
	if (entries >= tbl->gc_thresh3 ||
	    (entries >= tbl->gc_thresh2 && time_after(jiffies, tbl->last_flush + 5 * HZ))) {
		if (!neigh_forced_gc(tbl) && entries >= tbl->gc_thresh3) {
			pr_info_ratelimited("neighbour: %s: neighbor table overflow!\n", tbl->id);
			atomic_dec(&tbl->entries);
			return static_cast<struct neighbour *>(ERR_PTR(-ENOBUFS));
		}
	}
	size_t size = sizeof(struct neighbour) + tbl->key_len;
	if (tbl->entry_size > size)
		size = tbl->entry_size;
	auto *n = static_cast<struct neighbour *>(kzalloc(size, GFP_ATOMIC));
	if (!n) {
		atomic_dec(&tbl->entries);
		return static_cast<struct neighbour *>(ERR_PTR(-ENOBUFS));
	}
	skb_queue_head_init(&n->arp_queue);
	spin_lock_init(&n->lock);
	n->updated = n->used = jiffies;
	n->nud_state = NUD_NONE;
	n->output = neigh_blackhole;
	n->parms = &tbl->parms;
	refcount_inc(&n->parms->refcnt);
	timer_setup(&n->timer, neigh_timer_handler, 0);
	n->tbl = tbl;
	refcount_set(&n->refcnt, 1);
	n->dead = 1;
	memcpy(n->primary_key, pkey, tbl->key_len);
	n->dev = dev;
	dev_hold(dev);
	int err = tbl->constructor ? tbl->constructor(n) : 0;
	// The device's own say (the blackhole device drops what is sent).
	if (!err && dev->netdev_ops && dev->netdev_ops->ndo_neigh_construct)
		err = dev->netdev_ops->ndo_neigh_construct(dev, n);
	if (!err && n->parms->neigh_setup)
		err = n->parms->neigh_setup(n);
	if (err) {
		atomic_dec(&tbl->entries);
		neigh_release(n);
		return static_cast<struct neighbour *>(ERR_PTR(err));
	}
	n->confirmed = jiffies - (unsigned(NEIGH_VAR(n->parms, BASE_REACHABLE_TIME)) << 1);
	struct neighbour *old;
	{
		// The entry goes in under the key its constructor left (one
		// entry may stand for many keys).
		ovrin::spin_lock_irqsave_guard lock(tbl->lock);
		old = ___neigh_lookup_noref(tbl, n->primary_key, dev);
		if (old) {
			// Someone made it meanwhile.
			if (want_ref)
				neigh_clone(old);
		} else {
			unsigned int b = bucket_of(tbl, n->primary_key, dev);
			n->dead = 0;
			n->next = tbl->buckets[b];
			tbl->buckets[b] = n;
			if (want_ref)
				neigh_clone(n);
		}
	}
	if (old) {
		atomic_dec(&tbl->entries);
		neigh_release(n);
		return old;
	}
	return n;
}

void neigh_destroy(struct neighbour *n)
{
	if (!n->dead) {
		WARN(1, "Destroying alive neighbour %p\n", n);
		return;
	}
	if (neigh_del_timer(n))
		WARN(1, "Impossible event\n");
	skb_queue_purge(&n->arp_queue);
	n->arp_queue_len_bytes = 0;
	if (n->dev)
		dev_put(n->dev);
	struct neigh_parms *p = n->parms;
	if (p && p != &n->tbl->parms && refcount_dec_and_test(&p->refcnt))
		kfree(p);
	else if (p == &n->tbl->parms)
		refcount_dec(&p->refcnt);
	kfree(n);
}

int __neigh_event_send(struct neighbour *n, struct sk_buff *skb)
{
	int rc = 0;
	bool immediate_probe = false;
	unsigned long flags;
	spin_lock_irqsave(&n->lock, flags);
	if (n->nud_state & (NUD_CONNECTED | NUD_DELAY | NUD_PROBE)) {
		spin_unlock_irqrestore(&n->lock, flags);
		return 0;
	}
	if (n->dead) {
		spin_unlock_irqrestore(&n->lock, flags);
		kfree_skb(skb);
		return 1;
	}
	if (!(n->nud_state & (NUD_STALE | NUD_INCOMPLETE))) {
		if (NEIGH_VAR(n->parms, MCAST_PROBES) + NEIGH_VAR(n->parms, APP_PROBES)) {
			atomic_set(&n->probes, NEIGH_VAR(n->parms, UCAST_PROBES));
			neigh_del_timer(n);
			n->nud_state = NUD_INCOMPLETE;
			n->updated = jiffies;
			unsigned long retrans = unsigned(NEIGH_VAR(n->parms, RETRANS_TIME));
			neigh_add_timer(n, jiffies + (retrans > HZ / 100 ? retrans : HZ / 100));
			immediate_probe = true;
		} else {
			n->nud_state = NUD_FAILED;
			n->updated = jiffies;
			spin_unlock_irqrestore(&n->lock, flags);
			kfree_skb(skb);
			return 1;
		}
	} else if (n->nud_state & NUD_STALE) {
		neigh_del_timer(n);
		n->nud_state = NUD_DELAY;
		n->updated = jiffies;
		neigh_add_timer(n, jiffies + unsigned(NEIGH_VAR(n->parms, DELAY_PROBE_TIME)));
	}
	if (n->nud_state == NUD_INCOMPLETE) {
		if (skb) {
			// The oldest go first when the queue is over its bytes.
			while (n->arp_queue_len_bytes + skb->truesize >
			       unsigned(NEIGH_VAR(n->parms, QUEUE_LEN_BYTES))) {
				struct sk_buff *buff = __skb_dequeue(&n->arp_queue);
				if (!buff)
					break;
				n->arp_queue_len_bytes -= buff->truesize;
				kfree_skb(buff);
			}
			skb_dst_force(skb);
			__skb_queue_tail(&n->arp_queue, skb);
			n->arp_queue_len_bytes += skb->truesize;
		}
		rc = 1;
	}
	if (immediate_probe)
		neigh_probe(n, flags);
	else
		spin_unlock_irqrestore(&n->lock, flags);
	return rc;
}

int neigh_update(struct neighbour *n, const u8 *lladdr, u8 new_state, u32 flags, u32 nlmsg_pid)
{
	struct net_device *dev = n->dev;
	bool notify = false;
	int err = -EPERM;
	unsigned long irqflags;
	spin_lock_irqsave(&n->lock, irqflags);
	u8 old = n->nud_state;
	u8 nstate = new_state;
	if (n->dead) {
		err = -EINVAL;
		goto out;
	}
	if (!(flags & NEIGH_UPDATE_F_ADMIN) && (old & (NUD_NOARP | NUD_PERMANENT)))
		goto out;
	if (!(nstate & NUD_VALID)) {
		neigh_del_timer(n);
		if (old & NUD_CONNECTED)
			neigh_suspect(n);
		n->nud_state = nstate;
		err = 0;
		notify = old & NUD_VALID;
		if ((old & (NUD_INCOMPLETE | NUD_PROBE)) && (nstate & NUD_FAILED)) {
			neigh_invalidate(n, irqflags);
			notify = true;
		}
		goto out;
	}
	if (!dev->addr_len) {
		lladdr = n->ha;
	} else if (lladdr) {
		if ((old & NUD_VALID) && !memcmp(lladdr, n->ha, dev->addr_len))
			lladdr = n->ha;
	} else {
		err = -EINVAL;
		if (!(old & NUD_VALID))
			goto out;
		lladdr = n->ha;
	}
	if (nstate & NUD_CONNECTED)
		n->confirmed = jiffies;
	err = 0;
	if (old & NUD_VALID) {
		if (lladdr != n->ha && !(flags & NEIGH_UPDATE_F_OVERRIDE)) {
			if ((flags & NEIGH_UPDATE_F_WEAK_OVERRIDE) && (old & NUD_CONNECTED)) {
				lladdr = n->ha;
				nstate = NUD_STALE;
			} else {
				goto out;
			}
		} else if (lladdr == n->ha && nstate == NUD_STALE && !(flags & NEIGH_UPDATE_F_ADMIN)) {
			nstate = old;
		}
	}
	if (nstate != old || lladdr != n->ha)
		n->updated = jiffies;
	if (nstate != old) {
		neigh_del_timer(n);
		if (nstate & NUD_PROBE)
			atomic_set(&n->probes, 0);
		if (nstate & NUD_IN_TIMER)
			neigh_add_timer(n,
					jiffies + ((nstate & NUD_REACHABLE) ? unsigned(n->parms->reachable_time) : 0));
		n->nud_state = nstate;
		notify = true;
	}
	if (lladdr != n->ha) {
		write_seqcount_begin(&n->ha_seq);
		memcpy(&n->ha, lladdr, dev->addr_len);
		write_seqcount_end(&n->ha_seq);
		neigh_update_hhs(n);
		if (!(nstate & NUD_CONNECTED))
			n->confirmed = jiffies - (unsigned(NEIGH_VAR(n->parms, BASE_REACHABLE_TIME)) << 1);
		notify = true;
	}
	if (nstate == old)
		goto out;
	if (nstate & NUD_CONNECTED)
		neigh_connect(n);
	else
		neigh_suspect(n);
	if (!(old & NUD_VALID)) {
		// The waiting packets go now, with the address.
		struct sk_buff *skb;
		while ((nstate & NUD_VALID) && (skb = __skb_dequeue(&n->arp_queue))) {
			n->arp_queue_len_bytes -= skb->truesize;
			spin_unlock_irqrestore(&n->lock, irqflags);
			n->output(n, skb);
			spin_lock_irqsave(&n->lock, irqflags);
		}
		skb_queue_purge(&n->arp_queue);
		n->arp_queue_len_bytes = 0;
	}
out:
	spin_unlock_irqrestore(&n->lock, irqflags);
	if (notify)
		neigh_update_notify(n, nlmsg_pid);
	return err;
}

struct neighbour *neigh_event_ns(struct neigh_table *tbl, u8 *lladdr, void *saddr, struct net_device *dev)
{
	struct neighbour *n = neigh_lookup(tbl, saddr, dev);
	if (!n) {
		n = __neigh_create(tbl, saddr, dev, true);
		if (IS_ERR(n))
			return nullptr;
	}
	if (lladdr || !dev->addr_len)
		neigh_update(n, lladdr, NUD_STALE, NEIGH_UPDATE_F_OVERRIDE, 0);
	return n;
}

bool neigh_remove_one(struct neighbour *ndel, struct neigh_table *tbl)
{
	struct neighbour **np = &tbl->buckets[bucket_of(tbl, ndel->primary_key, ndel->dev)];
	for (struct neighbour *n; (n = *np); np = &n->next) {
		if (n != ndel)
			continue;
		bool retval = false;
		unsigned long flags;
		spin_lock_irqsave(&n->lock, flags);
		if (refcount_read(&n->refcnt) == 1) {
			*np = n->next;
			n->dead = 1;
			retval = true;
		}
		spin_unlock_irqrestore(&n->lock, flags);
		if (retval) {
			atomic_dec(&tbl->entries);
			neigh_release(n);
		}
		return retval;
	}
	return false;
}

void neigh_app_ns(struct neighbour *n)
{
	neigh_notify(n, RTM_GETNEIGH, NLM_F_REQUEST, 0);
}

int neigh_resolve_output(struct neighbour *n, struct sk_buff *skb)
{
	if (neigh_event_send(n, skb))
		return 0;
	struct net_device *dev = n->dev;
	if (dev->header_ops && !n->hh.hh_len)
		neigh_hh_init(n);
	int err;
	unsigned int seq;
	do {
		__skb_pull(skb, unsigned(skb_network_offset(skb)));
		seq = read_seqcount_begin(&n->ha_seq);
		err = dev_hard_header(skb, dev, ntohs(skb->protocol), n->ha, nullptr, skb->len);
	} while (read_seqcount_retry(&n->ha_seq, seq));
	if (err < 0) {
		kfree_skb(skb);
		return -EINVAL;
	}
	return dev_queue_xmit(skb);
}

int neigh_connected_output(struct neighbour *n, struct sk_buff *skb)
{
	struct net_device *dev = n->dev;
	int err;
	unsigned int seq;
	do {
		__skb_pull(skb, unsigned(skb_network_offset(skb)));
		seq = read_seqcount_begin(&n->ha_seq);
		err = dev_hard_header(skb, dev, ntohs(skb->protocol), n->ha, nullptr, skb->len);
	} while (read_seqcount_retry(&n->ha_seq, seq));
	if (err < 0) {
		kfree_skb(skb);
		return -EINVAL;
	}
	return dev_queue_xmit(skb);
}

int neigh_direct_output(struct neighbour *, struct sk_buff *skb)
{
	return dev_queue_xmit(skb);
}

int neigh_ifdown(struct neigh_table *tbl, struct net_device *dev)
{
	{
		ovrin::spin_lock_irqsave_guard lock(tbl->lock);
		neigh_flush_dev(tbl, dev, false);
		pneigh_ifdown(tbl, dev);
	}
	// The proxy queue's packets of the device go too.
	ovrin::spin_lock_irqsave_guard lock(tbl->proxy_queue.lock);
	struct sk_buff *skb, *tmp;
	neigh_queue_walk_safe(&tbl->proxy_queue, skb, tmp)
	{
		if (!dev || skb->dev == dev) {
			__skb_unlink(skb, &tbl->proxy_queue);
			if (skb->dev)
				dev_put(skb->dev);
			kfree_skb(skb);
		}
	}
	if (skb_queue_empty(&tbl->proxy_queue))
		del_timer(&tbl->proxy_timer);
	return 0;
}

int neigh_carrier_down(struct neigh_table *tbl, struct net_device *dev)
{
	ovrin::spin_lock_irqsave_guard lock(tbl->lock);
	neigh_flush_dev(tbl, dev, true);
	return 0;
}

void neigh_changeaddr(struct neigh_table *tbl, struct net_device *dev)
{
	ovrin::spin_lock_irqsave_guard lock(tbl->lock);
	neigh_flush_dev(tbl, dev, false);
}

void sock_confirm_neigh(struct sk_buff *skb, struct neighbour *n)
{
	if (unlikely(skb->dst_pending_confirm)) {
		struct sock *sk = skb->sk;
		if (n && READ_ONCE(n->confirmed) != jiffies)
			WRITE_ONCE(n->confirmed, jiffies);
		if (sk && READ_ONCE(sk->sk_dst_pending_confirm))
			WRITE_ONCE(sk->sk_dst_pending_confirm, 0);
	}
}

} // extern "C"

// IPv6 next hops of IPv4 routes are resolved in whichever table serves
// family 10; with no IPv6 family in the system there is none.
extern "C" struct neighbour *ip_neigh_gw6(struct net_device *dev, const void *addr)
{
	struct neigh_table *tbl = neigh_find_table(AF_INET6);
	if (!tbl)
		return static_cast<struct neighbour *>(ERR_PTR(-EAFNOSUPPORT));
	struct neighbour *n = ___neigh_lookup_noref(tbl, addr, dev);
	return n ? n : __neigh_create(tbl, addr, dev, false);
}

// Proxy neighbour entries: the addresses a device answers for on behalf
// of others, their hash and flush with the device, and the delayed queue
// of requests answered for them.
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

unsigned int pneigh_hash(const void *pkey, unsigned int key_len)
{
	u32 hash_val = 0;
	const u8 *k = static_cast<const u8 *>(pkey);
	for (unsigned int i = 0; i < key_len; i++)
		hash_val = hash_val * 31 + k[i];
	return hash_val & PNEIGH_HASHMASK;
}

} // namespace

void pneigh_ifdown(struct neigh_table *tbl, struct net_device *dev)
{
	for (auto &head : tbl->phash_buckets) {
		struct pneigh_entry **np = &head;
		struct pneigh_entry *n;
		while ((n = *np)) {
			if (!dev || n->dev == dev) {
				*np = n->next;
				if (tbl->pdestructor)
					tbl->pdestructor(n);
				if (n->dev)
					dev_put(n->dev);
				kfree(n);
				continue;
			}
			np = &n->next;
		}
	}
}

void neigh_proxy_process(struct timer_list *t)
{
	struct neigh_table *tbl = container_of(t, struct neigh_table, proxy_timer);
	const unsigned long now = jiffies;
	long sched_next = 0;
	struct sk_buff_head ready;
	skb_queue_head_init(&ready);
	{
		ovrin::spin_lock_irqsave_guard lock(tbl->proxy_queue.lock);
		struct sk_buff *skb, *n;
		neigh_queue_walk_safe(&tbl->proxy_queue, skb, n)
		{
			long tdif = long(NEIGH_CB(skb)->sched_next - now);
			if (tdif <= 0) {
				__skb_unlink(skb, &tbl->proxy_queue);
				__skb_queue_tail(&ready, skb);
			} else if (!sched_next || tdif < sched_next) {
				sched_next = tdif;
			}
		}
	}
	struct sk_buff *skb;
	while ((skb = __skb_dequeue(&ready))) {
		struct net_device *dev = skb->dev;
		if (tbl->proxy_redo && dev && netif_running(dev))
			tbl->proxy_redo(skb);
		else
			kfree_skb(skb);
		if (dev)
			dev_put(dev);
	}
	del_timer(&tbl->proxy_timer);
	if (sched_next)
		mod_timer(&tbl->proxy_timer, jiffies + unsigned(sched_next));
}

struct pneigh_entry *pneigh_lookup(struct neigh_table *tbl, struct net *net, const void *pkey, struct net_device *dev,
				   int creat)
{
	unsigned int key_len = tbl->key_len;
	unsigned int h = pneigh_hash(pkey, key_len);
	{
		ovrin::spin_lock_irqsave_guard lock(tbl->lock);
		for (struct pneigh_entry *n = tbl->phash_buckets[h]; n; n = n->next)
			if (!memcmp(n->key, pkey, key_len) && net_eq(n->net, net) && (n->dev == dev || !n->dev))
				return n;
	}
	if (!creat)
		return nullptr;
	ASSERT_RTNL();
	auto *n = static_cast<struct pneigh_entry *>(kzalloc(sizeof(struct pneigh_entry) + key_len, GFP_KERNEL));
	if (!n)
		return nullptr;
	n->net = net;
	memcpy(n->key, pkey, key_len);
	n->dev = dev;
	if (dev)
		dev_hold(dev);
	if (tbl->pconstructor && tbl->pconstructor(n)) {
		if (dev)
			dev_put(dev);
		kfree(n);
		return nullptr;
	}
	ovrin::spin_lock_irqsave_guard lock(tbl->lock);
	n->next = tbl->phash_buckets[h];
	tbl->phash_buckets[h] = n;
	return n;
}

int pneigh_delete(struct neigh_table *tbl, struct net *net, const void *pkey, struct net_device *dev)
{
	unsigned int key_len = tbl->key_len;
	struct pneigh_entry *found = nullptr;
	{
		ovrin::spin_lock_irqsave_guard lock(tbl->lock);
		for (struct pneigh_entry **np = &tbl->phash_buckets[pneigh_hash(pkey, key_len)]; *np;
		     np = &(*np)->next) {
			struct pneigh_entry *n = *np;
			if (!memcmp(n->key, pkey, key_len) && n->dev == dev && net_eq(n->net, net)) {
				*np = n->next;
				found = n;
				break;
			}
		}
	}
	if (!found)
		return -ENOENT;
	if (tbl->pdestructor)
		tbl->pdestructor(found);
	if (found->dev)
		dev_put(found->dev);
	kfree(found);
	return 0;
}

void pneigh_enqueue(struct neigh_table *tbl, struct neigh_parms *p, struct sk_buff *skb)
{
	unsigned long delay = unsigned(NEIGH_VAR(p, PROXY_DELAY));
	unsigned long sched_next = jiffies + (delay ? get_random_u32() % delay : 0);
	ovrin::spin_lock_irqsave_guard lock(tbl->proxy_queue.lock);
	if (tbl->proxy_queue.qlen > u32(NEIGH_VAR(p, PROXY_QLEN))) {
		kfree_skb(skb);
		return;
	}
	NEIGH_CB(skb)->sched_next = sched_next;
	NEIGH_CB(skb)->flags |= LOCALLY_ENQUEUED;
	if (del_timer(&tbl->proxy_timer) && time_before(tbl->proxy_timer.expires, sched_next))
		sched_next = tbl->proxy_timer.expires;
	skb_dst_drop(skb);
	if (skb->dev)
		dev_hold(skb->dev);
	__skb_queue_tail(&tbl->proxy_queue, skb);
	mod_timer(&tbl->proxy_timer, sched_next);
}

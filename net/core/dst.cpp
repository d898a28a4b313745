// Destination cache entries: allocation from the family's cache (its
// collector run first when it has too many), release after a grace
// period, the move of entries whose device goes to blackhole_netdev, the
// generic metrics copy-on-write, and the operations of entries that lead
// nowhere.
#include <ovrin/dst.h>
#include <ovrin/dst_metadata.h>
#include <ovrin/net.h>
#include <ovrin/netdevice.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/skbuff.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

int dst_discard(struct sk_buff *skb)
{
	kfree_skb(skb);
	return 0;
}

void dst_destroy_rcu(struct rcu_head *head)
{
	dst_destroy(container_of(head, struct dst_entry, rcu_head));
}

} // namespace

extern "C" {

constinit const struct dst_metrics dst_default_metrics = {
	.metrics = {},
	.refcnt = REFCOUNT_INIT(1),
};

void dst_init(struct dst_entry *dst, struct dst_ops *ops, struct net_device *dev, int initial_ref, int initial_obsolete,
	      unsigned short flags)
{
	dst->dev = dev;
	dev_hold(dev);
	dst->ops = ops;
	dst_init_metrics(dst, dst_default_metrics.metrics, true);
	dst->expires = 0;
	dst->input = dst_discard;
	dst->output = dst_discard_out;
	dst->error = 0;
	dst->obsolete = short(initial_obsolete);
	dst->header_len = 0;
	dst->trailer_len = 0;
	dst->tclassid = 0;
	dst->lwtstate = nullptr;
	atomic_set(&dst->__refcnt, initial_ref);
	dst->__use = 0;
	dst->lastuse = jiffies;
	dst->flags = flags;
	if (!(flags & DSTFLAG_NOCOUNT))
		atomic_inc(&ops->entries);
}

void *dst_alloc(struct dst_ops *ops, struct net_device *dev, int initial_ref, int initial_obsolete,
		unsigned short flags)
{
	if (ops->gc && unsigned(atomic_read(&ops->entries)) > ops->gc_thresh) {
		if (ops->gc(ops)) {
			if (net_ratelimit())
				pr_notice("Route cache is full: an entry was refused\n");
			return nullptr;
		}
	}
	if (!ops->kmem_cachep)
		return nullptr;
	auto *dst = static_cast<struct dst_entry *>(kmem_cache_alloc(ops->kmem_cachep, GFP_ATOMIC));
	if (!dst)
		return nullptr;
	dst_init(dst, ops, dev, initial_ref, initial_obsolete, flags);
	return dst;
}

struct dst_entry *dst_destroy(struct dst_entry *dst)
{
	if (!(dst->flags & DSTFLAG_NOCOUNT))
		atomic_dec(&dst->ops->entries);
	if (dst->ops->destroy)
		dst->ops->destroy(dst);
	dev_put(dst->dev);
	if (dst->flags & DSTFLAG_METADATA)
		metadata_dst_free(reinterpret_cast<struct metadata_dst *>(dst));
	else
		kmem_cache_free(dst->ops->kmem_cachep, dst);
	return nullptr;
}

void dst_release(struct dst_entry *dst)
{
	if (!dst)
		return;
	int newrefcnt = atomic_sub_return(1, &dst->__refcnt);
	WARN_ON_ONCE(newrefcnt < 0);
	// Readers that found the entry without a reference may still be
	// looking at it until the grace period ends.
	if (!newrefcnt)
		call_rcu(&dst->rcu_head, dst_destroy_rcu);
}

void dst_release_immediate(struct dst_entry *dst)
{
	if (!dst)
		return;
	int newrefcnt = atomic_sub_return(1, &dst->__refcnt);
	WARN_ON_ONCE(newrefcnt < 0);
	if (!newrefcnt)
		dst_destroy(dst);
}

void dst_dev_put(struct dst_entry *dst)
{
	struct net_device *dev = dst->dev;
	dst->obsolete = OBSOLETE_DEAD;
	if (dst->ops->ifdown)
		dst->ops->ifdown(dst, dev, true);
	dst->input = dst_discard;
	dst->output = dst_discard_out;
	dst->dev = blackhole_netdev;
	dev_hold(dst->dev);
	dev_put(dev);
}

int dst_discard_out(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	kfree_skb(skb);
	return 0;
}

u32 *dst_cow_metrics_generic(struct dst_entry *dst, unsigned long old)
{
	auto *p = static_cast<struct dst_metrics *>(kmalloc(sizeof(struct dst_metrics), GFP_ATOMIC));
	if (!p)
		return nullptr;
	auto *old_p = reinterpret_cast<struct dst_metrics *>(__DST_METRICS_PTR(old));
	refcount_set(&p->refcnt, 1);
	memcpy(p->metrics, old_p->metrics, sizeof p->metrics);
	unsigned long prev = cmpxchg(&dst->_metrics, old, reinterpret_cast<unsigned long>(p));
	if (prev != old) {
		// Someone else copied first: theirs stands.
		kfree(p);
		p = reinterpret_cast<struct dst_metrics *>(__DST_METRICS_PTR(prev));
		if (prev & DST_METRICS_READ_ONLY)
			p = nullptr;
	} else if (prev & DST_METRICS_REFCOUNTED) {
		if (refcount_dec_and_test(&old_p->refcnt))
			kfree(old_p);
	}
	static_assert(offsetof(struct dst_metrics, metrics) == 0);
	return p ? p->metrics : nullptr;
}

void __dst_destroy_metrics_generic(struct dst_entry *dst, unsigned long old)
{
	unsigned long shared = reinterpret_cast<unsigned long>(&dst_default_metrics) | DST_METRICS_READ_ONLY;
	unsigned long prev = cmpxchg(&dst->_metrics, old, shared);
	if (prev == old)
		kfree(__DST_METRICS_PTR(old));
}

struct dst_entry *dst_blackhole_check(struct dst_entry *dst, u32 cookie)
{
	return dst;
}

u32 *dst_blackhole_cow_metrics(struct dst_entry *dst, unsigned long old)
{
	return nullptr;
}

unsigned int dst_blackhole_mtu(const struct dst_entry *dst)
{
	unsigned int mtu = dst_metric_raw(dst, RTAX_MTU);
	return mtu ? mtu : dst->dev->mtu;
}

void dst_blackhole_update_pmtu(struct dst_entry *dst, struct sock *sk, struct sk_buff *skb, u32 mtu, bool confirm_neigh)
{
}

void dst_blackhole_redirect(struct dst_entry *dst, struct sock *sk, struct sk_buff *skb)
{
}

} // extern "C"

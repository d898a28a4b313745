// IPv6 output steps an IPv6 module shares with resident code (local
// output through the netfilter hook, the hop limit of a route), and the
// release of a device's IPv6 state once its last reference went.
#include <ovrin/bug.h>
#include <ovrin/dst.h>
#include <ovrin/ipv6.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/netfilter.h>
#include <ovrin/percpu.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/route.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/slab.h>
#include <uapi/ovrin/if_ether.h>

namespace {

void in6_dev_free_rcu(struct callback_head *head)
{
	auto *idev = container_of(head, struct inet6_dev, rcu);
	kfree(idev->icmpv6msgdev);
	kfree(idev->icmpv6dev);
	free_percpu(idev->ipv6_stats);
	kfree(idev);
}

} // namespace

extern "C" {

__cold void in6_dev_finish_destroy(struct inet6_dev *idev)
{
	struct net_device *dev = idev->dev;
	WARN_ON(!list_empty(&idev->addr_list));
	WARN_ON(idev->mc_list);
	WARN_ON(timer_pending(&idev->rs_timer));
	dev_put(dev);
	if (!idev->dead) {
		pr_warn("Freeing alive inet6 device %p\n", idev);
		return;
	}
	call_rcu(&idev->rcu, in6_dev_free_rcu);
}

int __ip6_local_out(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	unsigned int len = skb->len - sizeof(struct ipv6hdr);
	if (len > 65535)
		len = 0; // a jumbo payload: the length is in an option
	ipv6_hdr(skb)->payload_len = htons(u16(len));
	IP6CB(skb)->nhoff = offsetof(struct ipv6hdr, nexthdr);
	// No L3 master device here has an output handler of its own.
	skb->protocol = htons(ETH_P_IPV6);
	return nf_hook(NFPROTO_IPV6, NF_INET_LOCAL_OUT, net, sk, skb, nullptr, skb_dst(skb)->dev, dst_output);
}

int ip6_local_out(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	int err = __ip6_local_out(net, sk, skb);
	if (likely(err == 1))
		err = dst_output(net, sk, skb);
	return err;
}

int ip6_dst_hoplimit(struct dst_entry *dst)
{
	int hoplimit = int(dst_metric_raw(dst, RTAX_HOPLIMIT));
	if (hoplimit)
		return hoplimit;
	rcu_read_lock();
	const auto *idev = dst->dev ? static_cast<const struct inet6_dev *>(READ_ONCE(dst->dev->ip6_ptr)) : nullptr;
	if (idev) {
		hoplimit = idev->cnf.hop_limit;
	} else {
		const struct ipv6_devconf *all = dst->dev ? dev_net(dst->dev)->ipv6.devconf_all : nullptr;
		hoplimit = all ? all->hop_limit : IPV6_DEFAULT_HOPLIMIT;
	}
	rcu_read_unlock();
	return hoplimit;
}

} // extern "C"

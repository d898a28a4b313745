// What the route layer tells senders on its own: destination unreachable
// for packets input resolution found no way for (a token bucket per
// source host), redirects for forwarded packets that leave by the device
// they came in on (exponential back-off per host), and the identification
// numbers of outgoing packets (a keyed hash of the flow picks a counter;
// an idle counter skips ahead by a random amount).
#include <ovrin/route.h>

#include <ovrin/atomic.h>
#include <ovrin/errno.h>
#include <ovrin/icmp.h>
#include <ovrin/inetdevice.h>
#include <ovrin/inetpeer.h>
#include <ovrin/ip.h>
#include <ovrin/jiffies.h>
#include <ovrin/mm.h>
#include <ovrin/netdevice.h>
#include <ovrin/prandom.h>
#include <ovrin/printk.h>
#include <ovrin/random.h>
#include <ovrin/ratelimit.h>
#include <ovrin/siphash.h>
#include <uapi/ovrin/icmp.h>

extern "C" {
// The settings; start-up gives them their defaults (9 redirects, 5
// jiffies doubling, 5120 of silence; 250 per error, 1250 deep).
constinit int ip_rt_redirect_number = 0;
constinit int ip_rt_redirect_load = 0;
constinit int ip_rt_redirect_silence = 0;
constinit int ip_rt_error_cost = 0;
constinit int ip_rt_error_burst = 0;
constinit atomic_t *ip_idents = nullptr;
constinit u32 *ip_tstamps = nullptr;
constinit u32 ip_idents_mask = 0;
}

namespace {

int l3_domain(const struct net_device *dev)
{
	return dev ? l3mdev_master_ifindex_rcu(dev) : 0;
}

} // namespace

extern "C" int ip_error(struct sk_buff *skb)
{
	struct rtable *rt = skb_rtable(skb);
	struct net_device *dev = skb->dev;
	rcu_read_lock();
	if (netif_is_l3_master(dev)) {
		dev = dev_get_by_index_rcu(dev_net(dev), IPCB(skb)->iif);
		if (!dev)
			goto out;
	}
	{
		struct in_device *in_dev = __in_dev_get_rcu(dev);
		if (!in_dev)
			goto out;
		struct net *net = dev_net(rt->dst.dev);
		if (!IN_DEV_FORWARD(in_dev)) {
			switch (rt->dst.error) {
			case EHOSTUNREACH:
				__IP_INC_STATS(net, IPSTATS_MIB_INADDRERRORS);
				break;
			case ENETUNREACH:
				__IP_INC_STATS(net, IPSTATS_MIB_INNOROUTES);
				break;
			}
			goto out;
		}
		int code;
		switch (rt->dst.error) {
		case ENETUNREACH:
			code = ICMP_NET_UNREACH;
			__IP_INC_STATS(net, IPSTATS_MIB_INNOROUTES);
			break;
		case EHOSTUNREACH:
			code = ICMP_HOST_UNREACH;
			break;
		case EACCES:
			code = ICMP_PKT_FILTERED;
			break;
		default:
			goto out;
		}
		bool send = true;
		struct inet_peer *peer = inet_getpeer_v4(net->ipv4.peers, ip_hdr(skb)->saddr, l3_domain(skb->dev), 1);
		if (peer) {
			const unsigned long now = jiffies;
			u32 tokens = peer->rate_tokens + u32(now - peer->rate_last);
			if (tokens > u32(READ_ONCE(ip_rt_error_burst)))
				tokens = u32(READ_ONCE(ip_rt_error_burst));
			peer->rate_last = now;
			const u32 cost = u32(READ_ONCE(ip_rt_error_cost));
			if (tokens >= cost)
				tokens -= cost;
			else
				send = false;
			peer->rate_tokens = tokens;
			inet_putpeer(peer);
		}
		if (send)
			icmp_send(skb, ICMP_DEST_UNREACH, code, 0);
	}
out:
	rcu_read_unlock();
	kfree_skb(skb);
	return 0;
}

extern "C" void ip_rt_send_redirect(struct sk_buff *skb)
{
	struct rtable *rt = skb_rtable(skb);
	rcu_read_lock();
	struct in_device *in_dev = __in_dev_get_rcu(rt->dst.dev);
	if (!in_dev || !IN_DEV_TX_REDIRECTS(in_dev)) {
		rcu_read_unlock();
		return;
	}
	const bool log_martians = IN_DEV_LOG_MARTIANS(in_dev);
	const int vif = l3_domain(rt->dst.dev);
	rcu_read_unlock();

	struct net *net = dev_net(rt->dst.dev);
	const __be32 gw = rt_nexthop(rt, ip_hdr(skb)->daddr);
	struct inet_peer *peer = inet_getpeer_v4(net->ipv4.peers, ip_hdr(skb)->saddr, vif, 1);
	if (!peer) {
		icmp_send(skb, ICMP_REDIRECT, ICMP_REDIR_HOST, gw);
		return;
	}
	const unsigned long now = jiffies;
	if (time_after(now, peer->rate_last + unsigned(READ_ONCE(ip_rt_redirect_silence)))) {
		peer->rate_tokens = 0;
		peer->n_redirects = 0;
	}
	const u32 number = u32(READ_ONCE(ip_rt_redirect_number));
	if (peer->n_redirects >= number) {
		peer->rate_last = now;
	} else if (peer->n_redirects == 0 ||
		   time_after(now, peer->rate_last + (unsigned(READ_ONCE(ip_rt_redirect_load)) << peer->n_redirects))) {
		icmp_send(skb, ICMP_REDIRECT, ICMP_REDIR_HOST, gw);
		peer->rate_last = now;
		++peer->n_redirects;
		if (log_martians && peer->n_redirects == number && net_ratelimit()) {
			const int iif = rt->rt_iif ? rt->rt_iif : skb->skb_iif;
			pr_warn("IPv4: host %pI4/if%d ignores redirects for %pI4 to %pI4\n", &ip_hdr(skb)->saddr, iif,
				&ip_hdr(skb)->daddr, &gw);
		}
	}
	inet_putpeer(peer);
}

extern "C" u32 ip_idents_reserve(u32 hash, int segs)
{
	const u32 bucket = hash & ip_idents_mask;
	u32 *p_tstamp = ip_tstamps + bucket;
	atomic_t *p_id = ip_idents + bucket;
	const u32 now = u32(jiffies);
	u32 old = READ_ONCE(*p_tstamp);
	u32 delta = 0;
	// A bucket never used has no time stamp yet: its counter starts at a
	// random value then rather than at boot, which would cost every page
	// of memory a few random bytes.
	if (old != now && cmpxchg(p_tstamp, old, now) == old)
		delta = unlikely(!old) ? get_random_u32() : prandom_u32_max(now - old);
	return u32(atomic_add_return(int(u32(segs) + delta), p_id)) - u32(segs);
}

extern "C" void __ip_select_ident(struct net *net, struct iphdr *iph, int segs)
{
	siphash_key_t *key = &net->ipv4.ip_id_key;
	if (unlikely(!key->key[0] && !key->key[1])) {
		siphash_key_t fresh;
		get_random_bytes(&fresh, sizeof fresh);
		WRITE_ONCE(key->key[0], fresh.key[0]);
		WRITE_ONCE(key->key[1], fresh.key[1]);
	}
	const u32 hash = u32(siphash_3u32(u32(iph->daddr), u32(iph->saddr), iph->protocol, key));
	iph->id = htons(u16(ip_idents_reserve(hash, segs)));
}

// The identification table: one counter and one time stamp per 64 KiB of
// memory, 2048 to 262144 of each, zero until a bucket's first use gives
// its counter a random start (ip_idents_reserve).
extern "C" void __init ip_idents_init(void)
{
	unsigned int mask = 0;
	void *table = alloc_large_system_hash("IP idents", sizeof(u32) * 2, 0, 16, HASHF_ZERO, nullptr, &mask, 2048,
					      256 * 1024);
	ip_idents = static_cast<atomic_t *>(table);
	ip_tstamps = reinterpret_cast<u32 *>(ip_idents + mask + 1);
	ip_idents_mask = mask;
}

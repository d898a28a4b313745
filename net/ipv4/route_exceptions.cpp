// Next-hop exceptions: what the host learns about single destinations
// behind a FIB next hop (a smaller path MTU, a better gateway), their hash
// per next hop with bounded chains, binding route entries to them, and
// learning from path MTU reports and redirects, and the path MTUs
// following their device's MTU.
#include <ovrin/route.h>
#include "route_internal.h"
#include <ovrin/arp.h>
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/inet_sock.h>
#include <ovrin/inetdevice.h>
#include <ovrin/interrupt.h>
#include <ovrin/ip.h>
#include <ovrin/ip_fib.h>
#include <ovrin/jiffies.h>
#include <ovrin/lock_held.h>
#include <ovrin/lwtunnel.h>
#include <ovrin/math.h>
#include <ovrin/neighbour.h>
#include <ovrin/net.h>
#include <ovrin/netevent.h>
#include <ovrin/printk.h>
#include <ovrin/random.h>
#include <ovrin/siphash.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <uapi/ovrin/socket.h>

extern "C" {
constinit int ip_rt_mtu_expires = 10 * 60 * HZ;
constinit int ip_rt_min_pmtu = 512 + 20 + 20;
constinit int ip_rt_gc_timeout = 300 * HZ;
}

namespace {

// Serialises every change to exceptions and their route slots.
constinit DEFINE_SPINLOCK(fnhe_lock);

constinit siphash_key_t fnhe_hash_key = {};
constinit bool fnhe_hash_key_set = false;

// The part of an ICMP redirect the handler reads.
struct redirect_hdr {
	u8 type;
	u8 code;
	__sum16 checksum;
	__be32 gateway;
};

constexpr int ICMP_REDIR_NET = 0;
constexpr int ICMP_REDIR_HOSTTOS = 3;
constexpr u8 IPTOS_TOS_MASK = 0x1E;

void fnhe_lock_held()
{
	lock_held(&fnhe_lock);
}

void fill_route_from_fnhe(struct rtable *rt, const struct fib_nh_exception *fnhe)
{
	rt->rt_pmtu = fnhe->fnhe_pmtu;
	rt->rt_mtu_locked = fnhe->fnhe_mtu_locked;
	rt->dst.expires = fnhe->fnhe_expires;
	if (fnhe->fnhe_gw) {
		rt->rt_flags |= RTFLAG_REDIRECTED;
		rt->rt_uses_gateway = 1;
		rt->rt_gw_family = AF_INET;
		rt->rt_gw4 = fnhe->fnhe_gw;
	}
}

void flush_slot(struct rtable **slot)
{
	struct rtable *rt = *slot;
	if (!rt)
		return;
	WRITE_ONCE(*slot, nullptr);
	dst_dev_put(&rt->dst);
	dst_release(&rt->dst);
}

// Drops the entries bound to the exception (under fnhe_lock).
void fnhe_flush_routes(struct fib_nh_exception *fnhe)
{
	fnhe_lock_held();
	flush_slot(&fnhe->fnhe_rth_input);
	flush_slot(&fnhe->fnhe_rth_output);
}

// Unlinks the least recently stamped exception of the chain.
void fnhe_remove_oldest(struct fnhe_hash_bucket *hash)
{
	fnhe_lock_held();
	struct fib_nh_exception **oldest_p = nullptr, *oldest = nullptr;
	for (struct fib_nh_exception **p = &hash->chain; *p; p = &(*p)->fnhe_next) {
		if (!oldest || time_before((*p)->fnhe_stamp, oldest->fnhe_stamp)) {
			oldest = *p;
			oldest_p = p;
		}
	}
	if (!oldest)
		return;
	fnhe_flush_routes(oldest);
	WRITE_ONCE(*oldest_p, oldest->fnhe_next);
	kfree_rcu(oldest, rcu);
}

// Removes daddr's exception behind nhc.
void ip_del_fnhe(struct fib_nh_common *nhc, __be32 daddr)
{
	u32 hval = fnhe_hashfun(daddr);
	ovrin::spin_lock_bh_guard lock(fnhe_lock);
	struct fnhe_hash_bucket *hash = READ_ONCE(nhc->nhc_exceptions);
	if (!hash)
		return;
	for (struct fib_nh_exception **p = &hash[hval].chain; *p; p = &(*p)->fnhe_next) {
		struct fib_nh_exception *fnhe = *p;
		if (fnhe->fnhe_daddr != daddr)
			continue;
		WRITE_ONCE(*p, fnhe->fnhe_next);
		// No new entry binds to it from now on.
		WRITE_ONCE(fnhe->fnhe_daddr, 0);
		fnhe_flush_routes(fnhe);
		kfree_rcu(fnhe, rcu);
		return;
	}
}

bool ip_mtu_locked(const struct dst_entry *dst)
{
	const struct rtable *rt = reinterpret_cast<const struct rtable *>(dst);
	return rt->rt_mtu_locked || dst_metric_locked(dst, RTAX_MTU);
}

void ip_rt_fix_tos(struct flowi4 *fl4)
{
	u8 tos = fl4->flowi4_tos;
	fl4->flowi4_tos = tos & IPTOS_RT_MASK;
	fl4->flowi4_scope = (tos & RTO_ONLINK) ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE;
}

u8 ip_sock_rt_tos(const struct sock *sk)
{
	u8 tos = inet_sk(sk)->tos & IPTOS_TOS_MASK;
	if (sock_flag(sk, SOCK_LOCALROUTE))
		tos |= RTO_ONLINK;
	return tos;
}

void init_flow(struct flowi4 *fl4, int oif, u32 mark, u8 tos, u8 scope, u8 proto, u8 flags, __be32 daddr, __be32 saddr,
	       kuid_t uid)
{
	*fl4 = {};
	fl4->flowi4_oif = oif;
	fl4->flowi4_iif = 1;
	fl4->flowi4_mark = mark;
	fl4->flowi4_tos = tos;
	fl4->flowi4_scope = scope;
	fl4->flowi4_proto = proto;
	fl4->flowi4_flags = flags;
	fl4->flowi4_uid = uid.val;
	fl4->daddr = daddr;
	fl4->saddr = saddr;
}

// The key of an error about the quoted header iph: the socket's own
// settings when there is one, else the caller's.
void build_flow_key(const struct net *net, struct flowi4 *fl4, const struct sock *sk, const struct iphdr *iph, int oif,
		    u8 tos, u8 prot, u32 mark)
{
	if (sk) {
		oif = sk->sk_bound_dev_if;
		mark = sk->sk_mark;
		tos = ip_sock_rt_tos(sk);
		prot = inet_sk(sk)->hdrincl ? u8(IPPROTO_RAW) : u8(sk->sk_protocol);
	}
	init_flow(fl4, oif, mark, tos, RT_SCOPE_UNIVERSE, prot, 0, iph->daddr, iph->saddr,
		  sk ? sk->sk_uid : make_kuid(net->user_ns, 0));
}

// The key of the socket's own traffic.
void build_sk_flow_key(struct flowi4 *fl4, const struct sock *sk)
{
	const struct inet_sock *inet = inet_sk(sk);
	__be32 daddr = inet->inet_daddr;
	rcu_read_lock();
	const struct ip_options_rcu *opt = READ_ONCE(inet->inet_opt);
	if (opt && opt->opt.srr)
		daddr = opt->opt.faddr;
	// The TOS keeps its link-scope bit: normalising the key derives the
	// scope from it again.
	u8 tos = ip_sock_rt_tos(sk);
	init_flow(fl4, sk->sk_bound_dev_if, sk->sk_mark, tos, (tos & RTO_ONLINK) ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE,
		  inet->hdrincl ? u8(IPPROTO_RAW) : u8(sk->sk_protocol), inet_sk_flowi_flags(sk), daddr,
		  inet->inet_saddr, sk->sk_uid);
	rcu_read_unlock();
}

void ip_rt_build_flow_key(struct flowi4 *fl4, const struct sock *sk, const struct sk_buff *skb)
{
	if (skb) {
		const struct iphdr *iph = ip_hdr(skb);
		build_flow_key(dev_net(skb->dev), fl4, sk, iph, skb->dev->ifindex, iph->tos & IPTOS_TOS_MASK,
			       iph->protocol, skb->mark);
	} else if (sk) {
		build_sk_flow_key(fl4, sk);
	}
}

// Learns a path MTU for the key's destination from a report about rt.
void __ip_rt_update_pmtu(struct rtable *rt, struct flowi4 *fl4, u32 mtu)
{
	struct dst_entry *dst = &rt->dst;
	if (ip_mtu_locked(dst))
		return;
	u32 old_mtu = dst->ops->mtu(dst);
	if (old_mtu < mtu)
		return;
	bool lock = false;
	if (mtu < u32(ip_rt_min_pmtu)) {
		lock = true;
		mtu = ovrin::min(old_mtu, u32(ip_rt_min_pmtu));
	}
	// A standing exception is rewritten only in its second half.
	if (rt->rt_pmtu == mtu && !lock && time_before(jiffies, dst->expires - unsigned(ip_rt_mtu_expires / 2)))
		return;
	struct net *net = dev_net(dst->dev);
	struct fib_result res = {};
	rcu_read_lock();
	if (fib_lookup(net, fl4, &res, 0) == 0) {
		fib_select_path(net, &res, fl4, nullptr);
		update_or_create_fnhe(FIB_RES_NHC(res), fl4->daddr, 0, mtu, lock,
				      jiffies + unsigned(ip_rt_mtu_expires));
	}
	rcu_read_unlock();
}

void log_rejected_redirect(struct in_device *in_dev, struct sk_buff *skb, __be32 old_gw, __be32 new_gw)
{
	if (!IN_DEV_LOG_MARTIANS(in_dev) || !net_ratelimit())
		return;
	const struct iphdr *iph = reinterpret_cast<const struct iphdr *>(skb->data);
	pr_info("IPv4: Redirect from %pI4 on %s about %pI4 ignored\n  Advised path = %pI4 -> %pI4\n", &old_gw,
		in_dev->dev->name, &new_gw, &iph->saddr, &iph->daddr);
}

// Learns the gateway a redirect advises for the key's destination when
// the redirect is sound; with kill_route, rt is invalidated.
void __ip_do_redirect(struct rtable *rt, struct sk_buff *skb, struct flowi4 *fl4, bool kill_route)
{
	const auto *icmph = reinterpret_cast<const struct redirect_hdr *>(skb_transport_header(skb));
	__be32 new_gw = icmph->gateway;
	__be32 old_gw = ip_hdr(skb)->saddr;
	struct net_device *dev = skb->dev;
	if ((icmph->code & 7) < ICMP_REDIR_NET || (icmph->code & 7) > ICMP_REDIR_HOSTTOS)
		return;
	if (rt->rt_gw_family != AF_INET || rt->rt_gw4 != old_gw)
		return;
	struct in_device *in_dev = __in_dev_get_rcu(dev);
	if (!in_dev)
		return;
	struct net *net = dev_net(dev);
	bool reject = new_gw == old_gw || !IN_DEV_RX_REDIRECTS(in_dev) || ipv4_is_multicast(new_gw) ||
		      ipv4_is_lbcast(new_gw) || ipv4_is_zeronet(new_gw);
	if (!reject) {
		if (!IN_DEV_SHARED_MEDIA(in_dev))
			reject = !inet_addr_onlink(in_dev, new_gw, old_gw) ||
				 (IN_DEV_SEC_REDIRECTS(in_dev) && ip_fib_check_default(new_gw, dev));
		else
			reject = inet_addr_type(net, new_gw) != RTN_UNICAST;
	}
	if (reject) {
		log_rejected_redirect(in_dev, skb, old_gw, new_gw);
		return;
	}
	struct neighbour *n = neigh_lookup(&arp_tbl, &new_gw, rt->dst.dev);
	if (!n)
		n = __neigh_create(&arp_tbl, &new_gw, rt->dst.dev, true);
	if (IS_ERR(n))
		return;
	if (!(n->nud_state & NUD_VALID)) {
		// Learn it once the gateway answers: the next redirect will.
		neigh_event_send(n, nullptr);
	} else {
		struct fib_result res = {};
		if (fib_lookup(net, fl4, &res, 0) == 0) {
			fib_select_path(net, &res, fl4, skb);
			update_or_create_fnhe(FIB_RES_NHC(res), fl4->daddr, new_gw, 0, false,
					      jiffies + unsigned(ip_rt_gc_timeout));
		}
		if (kill_route)
			rt->dst.obsolete = OBSOLETE_KILL;
		call_netevent_notifiers(NETEVENT_NEIGH_UPDATE, n);
	}
	neigh_release(n);
}

// Reports about a socket's traffic while its user holds it, or while it
// caches no route: the update goes to a route resolved for the report.
void __ipv4_sk_update_pmtu(struct sk_buff *skb, struct sock *sk, u32 mtu)
{
	const struct iphdr *iph = reinterpret_cast<const struct iphdr *>(skb->data);
	struct flowi4 fl4;
	build_flow_key(sock_net(sk), &fl4, sk, iph, 0, 0, 0, 0);
	struct rtable *rt = ip_route_output_key(sock_net(sk), &fl4);
	if (!IS_ERR(rt)) {
		__ip_rt_update_pmtu(rt, &fl4, mtu);
		ip_rt_put(rt);
	}
}

} // namespace

extern "C" u32 fnhe_hashfun(__be32 daddr)
{
	{
		ovrin::irq_save_guard irq;
		if (!fnhe_hash_key_set) {
			get_random_bytes(&fnhe_hash_key, sizeof fnhe_hash_key);
			fnhe_hash_key_set = true;
		}
	}
	u64 hval = siphash_1u32(u32(daddr), &fnhe_hash_key);
	u32 lo = u32(hval), hi = u32(hval >> 32);
	return ((lo ^ (hi * 0x61C88647u)) * 0x61C88647u) >> (32 - FNHE_HASH_SHIFT);
}

extern "C" struct fib_nh_exception *find_exception(struct fib_nh_common *nhc, __be32 daddr)
{
	struct fnhe_hash_bucket *hash = READ_ONCE(nhc->nhc_exceptions);
	if (!hash)
		return nullptr;
	u32 hval = fnhe_hashfun(daddr);
	for (struct fib_nh_exception *fnhe = READ_ONCE(hash[hval].chain); fnhe; fnhe = READ_ONCE(fnhe->fnhe_next)) {
		if (fnhe->fnhe_daddr != daddr)
			continue;
		if (fnhe->fnhe_expires && time_after(jiffies, fnhe->fnhe_expires)) {
			ip_del_fnhe(nhc, daddr);
			return nullptr;
		}
		return fnhe;
	}
	return nullptr;
}

extern "C" void update_or_create_fnhe(struct fib_nh_common *nhc, __be32 daddr, __be32 gw, u32 pmtu, bool lock,
				      unsigned long expires)
{
	int genid = fnhe_genid(dev_net(nhc->nhc_dev));
	u32 hval = fnhe_hashfun(daddr);
	ovrin::spin_lock_bh_guard guard(fnhe_lock);
	struct fnhe_hash_bucket *hash = nhc->nhc_exceptions;
	if (!hash) {
		hash = static_cast<struct fnhe_hash_bucket *>(
			kcalloc(FNHE_HASH_SIZE, sizeof(struct fnhe_hash_bucket), GFP_ATOMIC));
		if (!hash)
			return;
		WRITE_ONCE(nhc->nhc_exceptions, hash);
	}
	hash += hval;
	int depth = 0;
	struct fib_nh_exception *fnhe;
	for (fnhe = hash->chain; fnhe; fnhe = fnhe->fnhe_next) {
		if (fnhe->fnhe_daddr == daddr)
			break;
		depth++;
	}
	if (fnhe) {
		if (fnhe->fnhe_genid != genid)
			fnhe->fnhe_genid = genid;
		if (gw)
			fnhe->fnhe_gw = gw;
		if (pmtu) {
			fnhe->fnhe_pmtu = pmtu;
			fnhe->fnhe_mtu_locked = lock;
		}
		fnhe->fnhe_expires = ovrin::max(1UL, expires);
		// The entries already bound carry the news too.
		if (fnhe->fnhe_rth_input)
			fill_route_from_fnhe(fnhe->fnhe_rth_input, fnhe);
		if (fnhe->fnhe_rth_output)
			fill_route_from_fnhe(fnhe->fnhe_rth_output, fnhe);
	} else {
		// A random limit keeps a remote sender from steering eviction.
		int max_depth = FNHE_RECLAIM_DEPTH + int(get_random_u32() % FNHE_RECLAIM_DEPTH);
		while (depth > max_depth) {
			fnhe_remove_oldest(hash);
			depth--;
		}
		fnhe = static_cast<struct fib_nh_exception *>(kzalloc(sizeof(struct fib_nh_exception), GFP_ATOMIC));
		if (!fnhe)
			return;
		fnhe->fnhe_next = hash->chain;
		fnhe->fnhe_genid = genid;
		fnhe->fnhe_daddr = daddr;
		fnhe->fnhe_gw = gw;
		fnhe->fnhe_pmtu = pmtu;
		fnhe->fnhe_mtu_locked = lock;
		fnhe->fnhe_expires = ovrin::max(1UL, expires);
		WRITE_ONCE(hash->chain, fnhe);
		// Entries cached in the next hop know nothing of the exception:
		// their holders resolve again and bind to it.
		struct rtable *rt = nhc->nhc_rth_input;
		if (rt)
			rt->dst.obsolete = OBSOLETE_KILL;
		int cpu;
		for_each_possible_cpu(cpu) {
			rt = *per_cpu_ptr(nhc->nhc_pcpu_rth_output, cpu);
			if (rt)
				rt->dst.obsolete = OBSOLETE_KILL;
		}
	}
	fnhe->fnhe_stamp = jiffies;
}

extern "C" bool rt_bind_exception(struct rtable *rt, struct fib_nh_exception *fnhe, __be32 daddr, bool do_cache)
{
	ovrin::spin_lock_bh_guard lock(fnhe_lock);
	// Removed or reused meanwhile: nothing binds.
	if (daddr != fnhe->fnhe_daddr)
		return false;
	struct rtable **porig = rt_is_input_route(rt) ? &fnhe->fnhe_rth_input : &fnhe->fnhe_rth_output;
	struct rtable *orig = *porig;
	int genid = fnhe_genid(dev_net(rt->dst.dev));
	if (fnhe->fnhe_genid != genid) {
		// Flushed since it was learned: it carries nothing any more.
		fnhe->fnhe_genid = genid;
		fnhe->fnhe_gw = 0;
		fnhe->fnhe_pmtu = 0;
		fnhe->fnhe_expires = 0;
		fnhe->fnhe_mtu_locked = false;
		fnhe_flush_routes(fnhe);
		orig = nullptr;
	}
	fill_route_from_fnhe(rt, fnhe);
	if (!rt->rt_gw4) {
		rt->rt_gw4 = daddr;
		rt->rt_gw_family = AF_INET;
	}
	bool cached = false;
	if (do_cache) {
		dst_hold(&rt->dst);
		WRITE_ONCE(*porig, rt);
		if (orig) {
			dst_dev_put(&orig->dst);
			dst_release(&orig->dst);
		}
		cached = true;
	}
	fnhe->fnhe_stamp = jiffies;
	return cached;
}

extern "C" void fib_nhc_update_mtu(struct fib_nh_common *nhc, u32 new_mtu, u32 orig_mtu)
{
	ovrin::spin_lock_bh_guard lock(fnhe_lock);
	struct fnhe_hash_bucket *hash = nhc->nhc_exceptions;
	if (!hash)
		return;
	for (int i = 0; i < FNHE_HASH_SIZE; i++) {
		for (struct fib_nh_exception *fnhe = hash[i].chain; fnhe; fnhe = fnhe->fnhe_next) {
			// A locked MTU (a report below the minimum) gives way to a
			// device that is no larger; an unlocked one follows the
			// device down, and up again when it was the device's own.
			if (fnhe->fnhe_mtu_locked) {
				if (new_mtu <= fnhe->fnhe_pmtu) {
					fnhe->fnhe_pmtu = new_mtu;
					fnhe->fnhe_mtu_locked = false;
				}
			} else if (new_mtu < fnhe->fnhe_pmtu || orig_mtu == fnhe->fnhe_pmtu) {
				fnhe->fnhe_pmtu = new_mtu;
			}
		}
	}
}

extern "C" void fnhe_free_nh_exceptions(struct fib_nh_common *nhc)
{
	ovrin::spin_lock_bh_guard lock(fnhe_lock);
	struct fnhe_hash_bucket *hash = nhc->nhc_exceptions;
	if (!hash)
		return;
	for (int i = 0; i < FNHE_HASH_SIZE; i++) {
		struct fib_nh_exception *fnhe = hash[i].chain;
		while (fnhe) {
			struct fib_nh_exception *next = fnhe->fnhe_next;
			fnhe_flush_routes(fnhe);
			kfree(fnhe);
			fnhe = next;
		}
	}
	nhc->nhc_exceptions = nullptr;
	kfree(hash);
}

extern "C" void ip_rt_update_pmtu(struct dst_entry *dst, struct sock *sk, struct sk_buff *skb, u32 mtu,
				  bool confirm_neigh)
{
	struct flowi4 fl4;
	ip_rt_build_flow_key(&fl4, sk, skb);
	ip_rt_fix_tos(&fl4);
	__ip_rt_update_pmtu(reinterpret_cast<struct rtable *>(dst), &fl4, mtu);
}

extern "C" void ip_do_redirect(struct dst_entry *dst, struct sock *sk, struct sk_buff *skb)
{
	const struct iphdr *iph = reinterpret_cast<const struct iphdr *>(skb->data);
	struct flowi4 fl4;
	build_flow_key(dev_net(skb->dev), &fl4, sk, iph, skb->dev->ifindex, iph->tos & IPTOS_TOS_MASK, iph->protocol,
		       skb->mark);
	ip_rt_fix_tos(&fl4);
	__ip_do_redirect(reinterpret_cast<struct rtable *>(dst), skb, &fl4, true);
}

extern "C" void ipv4_update_pmtu(struct sk_buff *skb, struct net *net, u32 mtu, int oif, u8 protocol)
{
	const struct iphdr *iph = reinterpret_cast<const struct iphdr *>(skb->data);
	struct flowi4 fl4;
	build_flow_key(net, &fl4, nullptr, iph, oif, iph->tos & IPTOS_TOS_MASK, protocol, 0);
	struct rtable *rt = ip_route_output_key(net, &fl4);
	if (!IS_ERR(rt)) {
		__ip_rt_update_pmtu(rt, &fl4, mtu);
		ip_rt_put(rt);
	}
}

extern "C" void ipv4_sk_update_pmtu(struct sk_buff *skb, struct sock *sk, u32 mtu)
{
	const struct iphdr *iph = reinterpret_cast<const struct iphdr *>(skb->data);
	struct net *net = sock_net(sk);
	u8 pmtudisc = inet_sk(sk)->pmtudisc;
	if (pmtudisc == IP_PMTUDISC_INTERFACE || pmtudisc == IP_PMTUDISC_OMIT)
		return;
	bh_lock_sock(sk);
	struct dst_entry *odst = sk_dst_get(sk);
	if (sock_owned_by_user(sk) || !odst) {
		__ipv4_sk_update_pmtu(skb, sk, mtu);
	} else {
		struct flowi4 fl4;
		build_flow_key(net, &fl4, sk, iph, 0, 0, 0, 0);
		auto *rt = reinterpret_cast<struct rtable *>(odst);
		bool fresh = false;
		bool ok = true;
		if (odst->obsolete && !odst->ops->check(odst, 0)) {
			rt = ip_route_output_flow(net, &fl4, sk);
			ok = !IS_ERR(rt);
			fresh = ok;
		} else {
			ip_rt_fix_tos(&fl4);
		}
		if (ok) {
			__ip_rt_update_pmtu(rt, &fl4, mtu);
			// The update invalidated the route: the socket needs the
			// one that carries the new MTU.
			if (!dst_check(&rt->dst, 0)) {
				if (fresh)
					dst_release(&rt->dst);
				rt = ip_route_output_flow(net, &fl4, sk);
				ok = !IS_ERR(rt);
				fresh = ok;
			}
		}
		if (ok && fresh)
			sk_dst_set(sk, &rt->dst);
	}
	bh_unlock_sock(sk);
	if (odst)
		dst_release(odst);
}

extern "C" void ipv4_redirect(struct sk_buff *skb, struct net *net, int oif, u8 protocol)
{
	const struct iphdr *iph = reinterpret_cast<const struct iphdr *>(skb->data);
	struct flowi4 fl4;
	build_flow_key(net, &fl4, nullptr, iph, oif, iph->tos & IPTOS_TOS_MASK, protocol, 0);
	struct rtable *rt = ip_route_output_key(net, &fl4);
	if (!IS_ERR(rt)) {
		rcu_read_lock();
		__ip_do_redirect(rt, skb, &fl4, false);
		rcu_read_unlock();
		ip_rt_put(rt);
	}
}

extern "C" void ipv4_sk_redirect(struct sk_buff *skb, struct sock *sk)
{
	const struct iphdr *iph = reinterpret_cast<const struct iphdr *>(skb->data);
	struct net *net = sock_net(sk);
	struct flowi4 fl4;
	build_flow_key(net, &fl4, sk, iph, 0, 0, 0, 0);
	struct rtable *rt = ip_route_output_key(net, &fl4);
	if (!IS_ERR(rt)) {
		rcu_read_lock();
		__ip_do_redirect(rt, skb, &fl4, false);
		rcu_read_unlock();
		ip_rt_put(rt);
	}
}

extern "C" u32 ip_mtu_from_fib_result(struct fib_result *res, __be32 daddr)
{
	struct fib_nh_common *nhc = res->nhc;
	struct net_device *dev = nhc->nhc_dev;
	struct fib_info *fi = res->fi;
	u32 mtu = 0;
	if (READ_ONCE(dev_net(dev)->ipv4.sysctl_ip_fwd_use_pmtu) ||
	    (fi->fib_metrics->metrics[RTAX_LOCK - 1] & (1U << RTAX_MTU)))
		mtu = fi->fib_mtu;
	if (!mtu) {
		struct fib_nh_exception *fnhe = find_exception(nhc, daddr);
		if (fnhe && !time_after_eq(jiffies, fnhe->fnhe_expires))
			mtu = fnhe->fnhe_pmtu;
	}
	if (!mtu)
		mtu = ovrin::min(READ_ONCE(dev->mtu), IP_MAX_MTU);
	return mtu - lwtunnel_headroom(nhc->nhc_lwtstate, mtu);
}

// Queueing packets to the namespace's queue handler and taking them back
// with its verdict, and the routing helpers by family (see
// <ovrin/netfilter.h>).  Queue handlers are modules; none is built in.
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/interrupt.h>
#include <ovrin/ip.h>
#include <ovrin/ipv6.h>
#include <ovrin/netfilter.h>
#include <ovrin/netfilter_ipv4.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/string.h>

namespace {

// A hook answering REPEAT is asked again this often at most.
constexpr int MAX_REPEATS = 16;

size_t route_key_size(u8 pf)
{
	switch (pf) {
	case NFPROTO_IPV4:
		return sizeof(struct ip_rt_info);
	case NFPROTO_IPV6:
		return sizeof(struct ip6_rt_info);
	default:
		return 0;
	}
}

void save_route_key(struct nf_queue_entry *entry)
{
	const struct sk_buff *skb = entry->skb;
	if (entry->state.hook != NF_INET_LOCAL_OUT)
		return;
	if (entry->state.pf == NFPROTO_IPV4) {
		const struct iphdr *iph = ip_hdr(skb);
		auto *rt = static_cast<struct ip_rt_info *>(nf_queue_entry_reroute(entry));
		rt->daddr = iph->daddr;
		rt->saddr = iph->saddr;
		rt->tos = iph->tos;
		rt->mark = skb->mark;
	} else if (entry->state.pf == NFPROTO_IPV6) {
		const struct ipv6hdr *ip6h = ipv6_hdr(skb);
		auto *rt = static_cast<struct ip6_rt_info *>(nf_queue_entry_reroute(entry));
		rt->daddr = ip6h->daddr;
		rt->saddr = ip6h->saddr;
		rt->mark = skb->mark;
	}
}

// The hooks after *index until one answers other than ACCEPT (REPEAT
// asks the same one again): that answer, or ACCEPT past the last.
unsigned int run_from(const struct nf_hook_entries *hooks, struct sk_buff *skb, struct nf_hook_state *state,
		      unsigned int *index)
{
	int repeats = 0;
	while (*index < hooks->num_hook_entries) {
		const struct nf_hook_entry *h = &hooks->hooks[*index];
		unsigned int verdict = h->hook(h->priv, skb, state);
		if (verdict == NFV_REPEAT && ++repeats <= MAX_REPEATS)
			continue;
		if (verdict != NFV_ACCEPT)
			return verdict == NFV_REPEAT ? NFV_DROP : verdict;
		repeats = 0;
		(*index)++;
	}
	return NFV_ACCEPT;
}

void reinject(struct nf_queue_entry *entry, unsigned int verdict)
{
	struct sk_buff *skb = entry->skb;
	struct nf_hook_state *state = &entry->state;
	const struct nf_hook_entries *hooks = nullptr;
	switch (state->pf) {
	case NFPROTO_IPV4:
	case NFPROTO_IPV6:
	case NFPROTO_BRIDGE:
		hooks = nf_hook_entries_of(state->net, state->pf, state->hook);
		break;
	default:
		WARN_ON_ONCE(1);
		break;
	}
	unsigned int i = entry->hook_index;
	if (WARN_ON_ONCE(!hooks || i >= hooks->num_hook_entries)) {
		kfree_skb(skb);
		nf_queue_entry_free(entry);
		return;
	}
	if (verdict == NFV_REPEAT)
		verdict = hooks->hooks[i].hook(hooks->hooks[i].priv, skb, state);
	if (verdict == NFV_ACCEPT && nf_reroute(skb, entry) < 0)
		verdict = NFV_DROP;
	bool more = verdict == NFV_ACCEPT;
	for (;;) {
		if (more) {
			i++;
			verdict = run_from(hooks, skb, state, &i);
		}
		if ((verdict & NFV_VERDICT_MASK) != NFV_QUEUE)
			break;
		if (nf_queue(skb, state, i, verdict) != 1) {
			nf_queue_entry_free(entry);
			return;
		}
		more = true;
	}
	switch (verdict & NFV_VERDICT_MASK) {
	case NFV_ACCEPT:
	case NFV_STOP:
		local_bh_disable();
		state->okfn(state->net, state->sk, skb);
		local_bh_enable();
		break;
	case NFV_STOLEN:
		break;
	default:
		kfree_skb(skb);
		break;
	}
	nf_queue_entry_free(entry);
}
} // namespace

extern "C" {

constinit const struct nf_ipv6_ops *nf_ipv6_ops = nullptr;
EXPORT_SYMBOL_GPL(nf_ipv6_ops);

void nf_register_queue_handler(struct net *net, const struct nf_queue_handler *qh)
{
	WARN_ON(READ_ONCE(net->nf.queue_handler));
	WRITE_ONCE(net->nf.queue_handler, qh);
}
EXPORT_SYMBOL(nf_register_queue_handler);

void nf_unregister_queue_handler(struct net *net)
{
	WRITE_ONCE(net->nf.queue_handler, nullptr);
}
EXPORT_SYMBOL(nf_unregister_queue_handler);

void nf_queue_nf_hook_drop(struct net *net)
{
	rcu_read_lock();
	const struct nf_queue_handler *qh = READ_ONCE(net->nf.queue_handler);
	if (qh)
		qh->nf_hook_drop(net);
	rcu_read_unlock();
}
EXPORT_SYMBOL_GPL(nf_queue_nf_hook_drop);

bool nf_queue_entry_get_refs(struct nf_queue_entry *entry)
{
	struct nf_hook_state *state = &entry->state;
	if (state->sk && !refcount_inc_not_zero(&state->sk->sk_refcnt))
		return false;
	struct net_device *devs[] = {state->in, state->out, entry->physin, entry->physout};
	for (struct net_device *dev : devs)
		if (dev)
			dev_hold(dev);
	return true;
}
EXPORT_SYMBOL_GPL(nf_queue_entry_get_refs);

void nf_queue_entry_free(struct nf_queue_entry *entry)
{
	struct nf_hook_state *state = &entry->state;
	if (state->in)
		dev_put(state->in);
	if (state->out)
		dev_put(state->out);
	if (state->sk)
		sock_gen_put(state->sk);
	if (entry->physin)
		dev_put(entry->physin);
	if (entry->physout)
		dev_put(entry->physout);
	kfree(entry);
}
EXPORT_SYMBOL_GPL(nf_queue_entry_free);

int nf_queue(struct sk_buff *skb, struct nf_hook_state *state, unsigned int index, unsigned int verdict)
{
	const struct nf_queue_handler *qh = READ_ONCE(state->net->nf.queue_handler);
	if (!qh) {
		if (verdict & NFV_QUEUE_BYPASS)
			return 1;
		kfree_skb(skb);
		return 0;
	}
	size_t key = route_key_size(state->pf);
	// A socket early demultiplexing attached without a reference gets
	// one: the packet may outlive the grace period that keeps it.
	struct sock *sk = skb->sk;
	if (sk && skb->destructor == sock_pfree && sk_fullsock(sk) && sock_flag(sk, SOCK_RCU_FREE)) {
		if (!refcount_inc_not_zero(&sk->sk_refcnt))
			goto drop;
		skb->destructor = sock_edemux;
	}
	{
		auto *entry =
			static_cast<struct nf_queue_entry *>(kzalloc(sizeof(struct nf_queue_entry) + key, GFP_ATOMIC));
		if (!entry)
			goto drop;
		if (skb_dst(skb) && skb_dst_is_noref(skb) && !skb_dst_force(skb)) {
			kfree(entry);
			goto drop;
		}
		entry->skb = skb;
		entry->state = *state;
		entry->hook_index = index;
		entry->size = u16(sizeof(struct nf_queue_entry) + key);
		if (!nf_queue_entry_get_refs(entry)) {
			kfree(entry);
			goto drop;
		}
		save_route_key(entry);
		int status = qh->outfn(entry, verdict >> 16);
		if (status < 0) {
			nf_queue_entry_free(entry);
			if (status == -ESRCH && (verdict & NFV_QUEUE_BYPASS))
				return 1;
			goto drop;
		}
		return 0;
	}
drop:
	kfree_skb(skb);
	return 0;
}
EXPORT_SYMBOL_GPL(nf_queue);

void nf_reinject(struct nf_queue_entry *entry, unsigned int verdict)
{
	// The hooks run from the array read there, as in nf_hook_slow.
	rcu_read_lock();
	reinject(entry, verdict);
	rcu_read_unlock();
}
EXPORT_SYMBOL(nf_reinject);

int nf_route(struct net *net, struct dst_entry **dst, struct flowi *fl, bool strict, unsigned short family)
{
	switch (family) {
	case AF_INET:
		return nf_ip_route(net, dst, fl, strict);
	case AF_INET6: {
		const struct nf_ipv6_ops *v6 = READ_ONCE(nf_ipv6_ops);
		return v6 ? v6->route(net, dst, fl, strict) : -EHOSTUNREACH;
	}
	default:
		return 0;
	}
}
EXPORT_SYMBOL(nf_route);

int nf_reroute(struct sk_buff *skb, struct nf_queue_entry *entry)
{
	switch (entry->state.pf) {
	case NFPROTO_IPV4: {
		if (entry->state.hook != NF_INET_LOCAL_OUT)
			return 0;
		const struct iphdr *iph = ip_hdr(skb);
		const auto *rt = static_cast<const struct ip_rt_info *>(nf_queue_entry_reroute(entry));
		if (iph->tos == rt->tos && skb->mark == rt->mark && iph->daddr == rt->daddr && iph->saddr == rt->saddr)
			return 0;
		return ip_route_me_harder(entry->state.net, entry->state.sk, skb, 0);
	}
	case NFPROTO_IPV6: {
		const struct nf_ipv6_ops *v6 = READ_ONCE(nf_ipv6_ops);
		return v6 ? v6->reroute(skb, entry) : 0;
	}
	default:
		return 0;
	}
}
EXPORT_SYMBOL_GPL(nf_reroute);

} // extern "C"

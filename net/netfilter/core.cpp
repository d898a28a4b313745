// The netfilter hook registry and its traversal: per namespace, family
// and hook point an array of hooks in priority order (a new hook before
// older ones of the same priority), replaced as a whole on every change
// so that readers under RCU always see a complete one; removal first
// turns the entry into an accept-all in place.  The enable keys let hook
// points with nothing registered skip all of it.
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/limits.h>
#include <ovrin/mm.h>
#include <ovrin/mutex.h>
#include <ovrin/netfilter.h>
#include <ovrin/nf_log.h>
#include <ovrin/printk.h>
#include <ovrin/proc_fs.h>
#include <ovrin/proc_net.h>
#include <ovrin/string.h>

namespace {

// Serialises every change of the arrays.
constinit DEFINE_MUTEX(nf_hook_mutex);

// A hook that asks to be run again this many times in a row drops the
// packet instead of looping.
constexpr int MAX_REPEATS = 16;

unsigned int accept_all(void *, struct sk_buff *, const struct nf_hook_state *)
{
	return NFV_ACCEPT;
}

// What a removed entry becomes until the array is compacted.
constinit const struct nf_hook_ops dummy_ops = {
	.hook = accept_all,
	.priority = INT_MIN,
};

struct nf_hook_entries_rcu_head *rcu_head_of(const struct nf_hook_entries *e)
{
	return reinterpret_cast<struct nf_hook_entries_rcu_head *>(nf_hook_entries_get_hook_ops(e) +
								   e->num_hook_entries);
}

struct nf_hook_entries *allocate_hook_entries(unsigned int num)
{
	size_t size = sizeof(struct nf_hook_entries) + num * (sizeof(struct nf_hook_entry) + sizeof(void *)) +
		      sizeof(struct nf_hook_entries_rcu_head);
	auto *e = static_cast<struct nf_hook_entries *>(kvzalloc(size, GFP_KERNEL));
	if (e)
		e->num_hook_entries = u16(num);
	return e;
}

void free_hook_entries_rcu(struct callback_head *h)
{
	kvfree(container_of(h, struct nf_hook_entries_rcu_head, head)->allocation);
}

void nf_hook_entries_free(struct nf_hook_entries *e)
{
	if (!e)
		return;
	struct nf_hook_entries_rcu_head *head = rcu_head_of(e);
	head->allocation = e;
	call_rcu(&head->head, free_hook_entries_rcu);
}

void set_entry(struct nf_hook_entries *e, unsigned int i, const struct nf_hook_ops *reg)
{
	e->hooks[i] = {.hook = reg->hook, .priv = reg->priv};
	nf_hook_entries_get_hook_ops(e)[i] = reg;
}

// The live entries of old with reg placed before the first one of the
// same or a higher priority.
struct nf_hook_entries *nf_hook_entries_grow(const struct nf_hook_entries *old, const struct nf_hook_ops *reg)
{
	unsigned int old_entries = old ? old->num_hook_entries : 0;
	const struct nf_hook_ops **orig_ops = old ? nf_hook_entries_get_hook_ops(old) : nullptr;
	unsigned int alloc_entries = 1;
	for (unsigned int i = 0; i < old_entries; i++) {
		if (orig_ops[i] != &dummy_ops)
			alloc_entries++;
	}
	if (alloc_entries > NF_MAX_HOOK_ENTRIES)
		return static_cast<struct nf_hook_entries *>(ERR_PTR(-E2BIG));
	struct nf_hook_entries *fresh = allocate_hook_entries(alloc_entries);
	if (!fresh)
		return static_cast<struct nf_hook_entries *>(ERR_PTR(-ENOMEM));
	unsigned int n = 0;
	bool inserted = false;
	for (unsigned int i = 0; i < old_entries; i++) {
		if (orig_ops[i] == &dummy_ops)
			continue;
		if (!inserted && reg->priority <= orig_ops[i]->priority) {
			set_entry(fresh, n++, reg);
			inserted = true;
		}
		fresh->hooks[n] = old->hooks[i];
		nf_hook_entries_get_hook_ops(fresh)[n++] = orig_ops[i];
	}
	if (!inserted)
		set_entry(fresh, n, reg);
	return fresh;
}

void hooks_validate(const struct nf_hook_entries *e)
{
	const struct nf_hook_ops **ops = nf_hook_entries_get_hook_ops(e);
	int prio = INT_MIN;
	for (unsigned int i = 0; i < e->num_hook_entries; i++) {
		if (ops[i] == &dummy_ops)
			continue;
		WARN_ON(ops[i]->priority < prio);
		if (ops[i]->priority > prio)
			prio = ops[i]->priority;
	}
}

// Publishes an array of the live entries of *pp when it has removed ones;
// the replaced array (for the caller to free) or null.
struct nf_hook_entries *nf_hook_entries_try_shrink(struct nf_hook_entries **pp)
{
	struct nf_hook_entries *old = *pp;
	if (!old)
		return nullptr;
	const struct nf_hook_ops **orig_ops = nf_hook_entries_get_hook_ops(old);
	unsigned int skip = 0;
	for (unsigned int i = 0; i < old->num_hook_entries; i++) {
		if (orig_ops[i] == &dummy_ops)
			skip++;
	}
	if (!skip)
		return nullptr;
	unsigned int live = old->num_hook_entries - skip;
	struct nf_hook_entries *fresh = nullptr;
	if (live) {
		fresh = allocate_hook_entries(live);
		// Without memory the accept-all entries simply stay.
		if (!fresh)
			return nullptr;
		for (unsigned int i = 0, j = 0; i < old->num_hook_entries; i++) {
			if (orig_ops[i] == &dummy_ops)
				continue;
			fresh->hooks[j] = old->hooks[i];
			nf_hook_entries_get_hook_ops(fresh)[j++] = orig_ops[i];
		}
		hooks_validate(fresh);
	}
	WRITE_ONCE(*pp, fresh);
	return old;
}

// Turns reg's entry into an accept-all; false when reg is not there.
bool nf_remove_net_hook(struct nf_hook_entries *e, const struct nf_hook_ops *reg)
{
	const struct nf_hook_ops **ops = nf_hook_entries_get_hook_ops(e);
	for (unsigned int i = 0; i < e->num_hook_entries; i++) {
		if (ops[i] == reg) {
			WRITE_ONCE(e->hooks[i].hook, accept_all);
			ops[i] = &dummy_ops;
			return true;
		}
	}
	return false;
}

bool is_ingress(u8 pf, unsigned int hooknum)
{
	return pf == NFPROTO_NETDEV || (pf == NFPROTO_INET && hooknum == NF_INET_INGRESS);
}

struct static_key_false *key_of(u8 pf, unsigned int hooknum)
{
	if (is_ingress(pf, hooknum))
		return &nf_hooks_needed[NFPROTO_NETDEV][NF_NETDEV_INGRESS];
	return &nf_hooks_needed[pf][hooknum];
}

// Where a registration of the family and point goes, or null.
struct nf_hook_entries **nf_hook_entry_head(struct net *net, u8 pf, unsigned int hooknum, struct net_device *dev)
{
	switch (pf) {
	case NFPROTO_IPV4:
		return hooknum < NF_INET_NUMHOOKS ? &net->nf.hooks_ipv4[hooknum] : nullptr;
	case NFPROTO_IPV6:
		return hooknum < NF_INET_NUMHOOKS ? &net->nf.hooks_ipv6[hooknum] : nullptr;
	case NFPROTO_ARP:
		return hooknum < NF_ARP_NUMHOOKS ? &net->nf.hooks_arp[hooknum] : nullptr;
	case NFPROTO_BRIDGE:
		return hooknum < NF_BR_NUMHOOKS ? &net->nf.hooks_bridge[hooknum] : nullptr;
	case NFPROTO_NETDEV:
	case NFPROTO_INET:
		if (is_ingress(pf, hooknum) && dev && dev_net(dev) == net)
			return &dev->nf_hooks_ingress;
		return nullptr;
	default:
		WARN_ON_ONCE(1);
		return nullptr;
	}
}

int __nf_register_net_hook(struct net *net, u8 pf, const struct nf_hook_ops *reg)
{
	if (is_ingress(pf, reg->hooknum)) {
		if ((pf == NFPROTO_NETDEV && reg->hooknum != NF_NETDEV_INGRESS) || !reg->dev ||
		    dev_net(reg->dev) != net)
			return -EINVAL;
	}
	struct nf_hook_entries **pp = nf_hook_entry_head(net, pf, reg->hooknum, reg->dev);
	if (!pp)
		return -EINVAL;
	struct nf_hook_entries *old;
	{
		ovrin::mutex_guard lock(nf_hook_mutex);
		old = *pp;
		struct nf_hook_entries *fresh = nf_hook_entries_grow(old, reg);
		if (IS_ERR(fresh))
			return int(PTR_ERR(fresh));
		hooks_validate(fresh);
		WRITE_ONCE(*pp, fresh);
	}
	if (is_ingress(pf, reg->hooknum))
		net_inc_ingress_queue();
	static_branch_inc(key_of(pf, reg->hooknum));
	nf_hook_entries_free(old);
	return 0;
}

void __nf_unregister_net_hook(struct net *net, u8 pf, const struct nf_hook_ops *reg)
{
	struct nf_hook_entries **pp = nf_hook_entry_head(net, pf, reg->hooknum, reg->dev);
	if (!pp)
		return;
	struct nf_hook_entries *old;
	{
		ovrin::mutex_guard lock(nf_hook_mutex);
		if (WARN_ON_ONCE(!*pp))
			return;
		if (nf_remove_net_hook(*pp, reg)) {
			if (is_ingress(pf, reg->hooknum))
				net_dec_ingress_queue();
			static_branch_dec(key_of(pf, reg->hooknum));
		} else {
			WARN_ONCE(1, "hook not found, pf %d num %d", pf, reg->hooknum);
		}
		old = nf_hook_entries_try_shrink(pp);
	}
	if (!old)
		return;
	nf_queue_nf_hook_drop(net);
	nf_hook_entries_free(old);
}

int netfilter_net_init(struct net *net)
{
	memset(net->nf.hooks_ipv4, 0, sizeof net->nf.hooks_ipv4);
	memset(net->nf.hooks_ipv6, 0, sizeof net->nf.hooks_ipv6);
	memset(net->nf.hooks_arp, 0, sizeof net->nf.hooks_arp);
	memset(net->nf.hooks_bridge, 0, sizeof net->nf.hooks_bridge);
	net->nf.proc_netfilter = proc_net_mkdir(net, "netfilter", net->proc_net);
	if (!net->nf.proc_netfilter) {
		if (!net_eq(net, &init_net))
			pr_err("cannot create netfilter proc entry");
		return -ENOMEM;
	}
	return 0;
}

void netfilter_net_exit(struct net *net)
{
	remove_proc_entry("netfilter", net->proc_net);
}

constinit struct pernet_operations netfilter_net_ops = {
	.init = netfilter_net_init,
	.exit = netfilter_net_exit,
};

} // namespace

extern "C" {

constinit struct static_key_false nf_hooks_needed[NFPROTO_NUMPROTO][NF_INET_NUMHOOKS] = {};
EXPORT_SYMBOL(nf_hooks_needed);

constinit const struct nf_ct_hook *nf_ct_hook = nullptr;
EXPORT_SYMBOL_GPL(nf_ct_hook);
constinit void (*ip_ct_attach)(struct sk_buff *, const struct sk_buff *) = nullptr;
EXPORT_SYMBOL_GPL(ip_ct_attach);

int nf_register_net_hook(struct net *net, const struct nf_hook_ops *reg)
{
	if (reg->pf != NFPROTO_INET || reg->hooknum == NF_INET_INGRESS)
		return __nf_register_net_hook(net, reg->pf, reg);
	int err = __nf_register_net_hook(net, NFPROTO_IPV4, reg);
	if (err)
		return err;
	err = __nf_register_net_hook(net, NFPROTO_IPV6, reg);
	if (err)
		__nf_unregister_net_hook(net, NFPROTO_IPV4, reg);
	return err;
}
EXPORT_SYMBOL(nf_register_net_hook);

void nf_unregister_net_hook(struct net *net, const struct nf_hook_ops *reg)
{
	if (reg->pf != NFPROTO_INET || reg->hooknum == NF_INET_INGRESS) {
		__nf_unregister_net_hook(net, reg->pf, reg);
		return;
	}
	__nf_unregister_net_hook(net, NFPROTO_IPV4, reg);
	__nf_unregister_net_hook(net, NFPROTO_IPV6, reg);
}
EXPORT_SYMBOL(nf_unregister_net_hook);

int nf_register_net_hooks(struct net *net, const struct nf_hook_ops *reg, unsigned int n)
{
	for (unsigned int i = 0; i < n; i++) {
		int err = nf_register_net_hook(net, &reg[i]);
		if (err) {
			nf_unregister_net_hooks(net, reg, i);
			return err;
		}
	}
	return 0;
}
EXPORT_SYMBOL(nf_register_net_hooks);

void nf_unregister_net_hooks(struct net *net, const struct nf_hook_ops *reg, unsigned int n)
{
	for (unsigned int i = 0; i < n; i++)
		nf_unregister_net_hook(net, &reg[i]);
}
EXPORT_SYMBOL(nf_unregister_net_hooks);

int nf_hook_entries_insert_raw(struct nf_hook_entries **pp, const struct nf_hook_ops *reg)
{
	struct nf_hook_entries *old = *pp;
	struct nf_hook_entries *fresh = nf_hook_entries_grow(old, reg);
	if (IS_ERR(fresh))
		return int(PTR_ERR(fresh));
	hooks_validate(fresh);
	WRITE_ONCE(*pp, fresh);
	nf_hook_entries_free(old);
	return 0;
}
EXPORT_SYMBOL_GPL(nf_hook_entries_insert_raw);

void nf_hook_entries_delete_raw(struct nf_hook_entries **pp, const struct nf_hook_ops *reg)
{
	if (!*pp || !nf_remove_net_hook(*pp, reg))
		return;
	nf_hook_entries_free(nf_hook_entries_try_shrink(pp));
}
EXPORT_SYMBOL_GPL(nf_hook_entries_delete_raw);

int nf_hook_slow(struct sk_buff *skb, struct nf_hook_state *state, const struct nf_hook_entries *e, unsigned int s)
{
	int repeats = 0;
	while (s < e->num_hook_entries) {
		unsigned int verdict = e->hooks[s].hook(e->hooks[s].priv, skb, state);
		switch (verdict & NFV_VERDICT_MASK) {
		case NFV_ACCEPT:
			break;
		case NFV_DROP: {
			kfree_skb(skb);
			int err = -int(verdict >> 16);
			return err ? err : -EPERM;
		}
		case NFV_QUEUE: {
			int ret = nf_queue(skb, state, s, verdict);
			if (ret != 1)
				return ret;
			break;
		}
		case NFV_STOLEN:
			return 0;
		case NFV_STOP:
			// Accepted, and no later hook is asked.
			return 1;
		case NFV_REPEAT:
			if (++repeats <= MAX_REPEATS)
				continue;
			WARN_ONCE(1, "netfilter: hook %u repeats without end\n", s);
			kfree_skb(skb);
			return -EPERM;
		default:
			WARN_ONCE(1, "netfilter: unknown verdict %#x\n", verdict);
			kfree_skb(skb);
			return -EPERM;
		}
		repeats = 0;
		s++;
	}
	return 1;
}
EXPORT_SYMBOL(nf_hook_slow);

void nf_hook_slow_list(struct list_head *head, struct nf_hook_state *state, const struct nf_hook_entries *e)
{
	LIST_HEAD(kept);
	struct sk_buff *skb, *next;
	list_for_each_entry_safe(skb, next, head, list) {
		list_del(&skb->list);
		skb->next = nullptr;
		if (nf_hook_slow(skb, state, e, 0) == 1)
			list_add_tail(&skb->list, &kept);
	}
	INIT_LIST_HEAD(head);
	list_splice(&kept, head);
}
EXPORT_SYMBOL(nf_hook_slow_list);

void nf_ct_attach(struct sk_buff *new_skb, const struct sk_buff *skb)
{
	// No packet carries a connection here; a tracker would attach one.
	(void)new_skb;
	(void)skb;
}
EXPORT_SYMBOL(nf_ct_attach);

void nf_conntrack_destroy(struct nf_conntrack *nfct)
{
	const struct nf_ct_hook *hook = READ_ONCE(nf_ct_hook);
	if (WARN_ON(!hook))
		return;
	hook->destroy(nfct);
}
EXPORT_SYMBOL(nf_conntrack_destroy);

bool nf_ct_get_tuple_skb(struct nf_conntrack_tuple *dst_tuple, const struct sk_buff *skb)
{
	const struct nf_ct_hook *hook = READ_ONCE(nf_ct_hook);
	return hook && hook->get_tuple_skb(dst_tuple, skb);
}
EXPORT_SYMBOL(nf_ct_get_tuple_skb);

int netfilter_init(void)
{
	int err = register_pernet_subsys(&netfilter_net_ops);
	if (err)
		return err;
	err = netfilter_log_init();
	if (err)
		unregister_pernet_subsys(&netfilter_net_ops);
	return err;
}

} // extern "C"

// Action kinds, their tables and the lifetime of actions (see
// <ovrin/act_api.h>).  A table slot holds an action, or the busy mark
// while an action for that index is being made; a list of new actions
// becomes visible only when the whole list was made.
#include <ovrin/act_api.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/jiffies.h>
#include <ovrin/kmod.h>
#include <ovrin/module.h>
#include <ovrin/netlink.h>
#include <ovrin/pkt_cls.h>
#include <ovrin/radix-tree.h>
#include <ovrin/printk.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/skbuff.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

constinit LIST_HEAD(act_base);
constinit DEFINE_SPINLOCK(act_mod_lock);

// The busy mark of a slot whose action is being made.
void *busy_mark()
{
	return ERR_PTR(-EBUSY);
}

bool is_busy(const void *p)
{
	return p == busy_mark();
}

void free_cookie_rcu(struct callback_head *head)
{
	struct tc_cookie *c = container_of(head, struct tc_cookie, rcu);
	kfree(c->data);
	kfree(c);
}

void cookie_replace(struct tc_cookie **slot, struct tc_cookie *cookie)
{
	struct tc_cookie *old = *slot;
	WRITE_ONCE(*slot, cookie);
	if (old)
		call_rcu(&old->rcu, free_cookie_rcu);
}

void free_action(struct tc_action *p)
{
	free_percpu(p->cpu_bstats);
	free_percpu(p->cpu_bstats_hw);
	free_percpu(p->cpu_qstats);
	cookie_replace(&p->act_cookie, nullptr);
	if (p->goto_chain)
		tcf_chain_put_by_act(p->goto_chain);
	kfree(p);
}

void action_cleanup(struct tc_action *p)
{
	if (p->ops->cleanup)
		p->ops->cleanup(p);
	gen_kill_estimator(&p->tcfa_rate_est);
	free_action(p);
}

// Drops one reference; at the last the action leaves its table.
int __tcf_action_put(struct tc_action *p, bool bind)
{
	struct tcf_idrinfo *idrinfo = p->idrinfo;
	if (refcount_dec_and_mutex_lock(&p->tcfa_refcnt, &idrinfo->lock)) {
		if (bind)
			atomic_dec(&p->tcfa_bindcnt);
		idr_remove(&idrinfo->action_idr, p->tcfa_index);
		mutex_unlock(&idrinfo->lock);
		action_cleanup(p);
		return 1;
	}
	if (bind)
		atomic_dec(&p->tcfa_bindcnt);
	return 0;
}

const struct tc_action_ops *find_kind(const char *kind)
{
	if (!kind)
		return nullptr;
	ovrin::spin_lock_guard lock(act_mod_lock);
	struct tc_action_ops *a;
	list_for_each_entry(a, &act_base, head) {
		if (strcmp(kind, a->kind) == 0)
			return try_module_get(a->owner) ? a : nullptr;
	}
	return nullptr;
}

struct tc_cookie *cookie_from(const struct nlattr *attr)
{
	auto *c = static_cast<struct tc_cookie *>(kzalloc(sizeof(struct tc_cookie), GFP_KERNEL));
	if (!c)
		return nullptr;
	c->data = static_cast<u8 *>(kmemdup(nla_data(attr), size_t(nla_len(attr)), GFP_KERNEL));
	if (!c->data) {
		kfree(c);
		return nullptr;
	}
	c->len = u32(nla_len(attr));
	return c;
}

void put_kinds(const struct tc_action_ops *ops[], int n)
{
	for (int i = 0; i < n; i++)
		if (ops[i])
			module_put(ops[i]->owner);
}

} // namespace

const struct nla_policy tcf_action_policy[TCA_ACT_MAX + 1] = {
	[TCA_ACT_UNSPEC] = {},
	[TCA_ACT_KIND] = {.type = NLA_STRING},
	[TCA_ACT_OPTIONS] = {.type = NLA_NESTED},
	[TCA_ACT_INDEX] = {.type = NLA_U32},
	[TCA_ACT_STATS] = {},
	[TCA_ACT_PAD] = {},
	[TCA_ACT_COOKIE] = {.type = NLA_BINARY, .len = TC_COOKIE_MAX_SIZE},
	[TCA_ACT_FLAGS] = NLA_POLICY_BITFIELD32(TCA_ACT_FLAGS_NO_PERCPU_STATS),
	[TCA_ACT_HW_STATS] = NLA_POLICY_BITFIELD32(TCA_ACT_HW_STATS_ANY),
	[TCA_ACT_USED_HW_STATS] = {},
};

// ---------------------------------------------------------------------
// The registry.

int tcf_register_action(struct tc_action_ops *act, struct pernet_operations *ops)
{
	if (!act->act || !act->dump || !act->init || !act->walk || !act->lookup)
		return -EINVAL;
	// Every namespace has its table before the kind can be found.
	int err = register_pernet_subsys(ops);
	if (err)
		return err;
	{
		ovrin::spin_lock_guard lock(act_mod_lock);
		struct tc_action_ops *a;
		bool taken = false;
		list_for_each_entry(a, &act_base, head) {
			if (act->id == a->id || strcmp(act->kind, a->kind) == 0) {
				taken = true;
				break;
			}
		}
		if (!taken) {
			list_add_tail(&act->head, &act_base);
			return 0;
		}
	}
	unregister_pernet_subsys(ops);
	return -EEXIST;
}
EXPORT_SYMBOL(tcf_register_action);

int tcf_unregister_action(struct tc_action_ops *act, struct pernet_operations *ops)
{
	bool found = false;
	{
		ovrin::spin_lock_guard lock(act_mod_lock);
		struct tc_action_ops *a;
		list_for_each_entry(a, &act_base, head) {
			if (a == act) {
				list_del(&act->head);
				found = true;
				break;
			}
		}
	}
	if (!found)
		return -ENOENT;
	unregister_pernet_subsys(ops);
	return 0;
}
EXPORT_SYMBOL(tcf_unregister_action);

const struct tc_action_ops *tc_lookup_action_n(const char *kind)
{
	return find_kind(kind);
}

const struct tc_action_ops *tc_lookup_action(struct nlattr *kind)
{
	if (!kind)
		return nullptr;
	ovrin::spin_lock_guard lock(act_mod_lock);
	struct tc_action_ops *a;
	list_for_each_entry(a, &act_base, head) {
		if (nla_strcmp(kind, a->kind) == 0)
			return try_module_get(a->owner) ? a : nullptr;
	}
	return nullptr;
}

const struct tc_action_ops *tc_action_load_ops(const char *name, struct nlattr *nla, bool rtnl_held,
					       struct netlink_ext_ack *extack)
{
	char act_name[IFNAMSIZ];
	if (name) {
		if (strscpy(act_name, name, IFNAMSIZ) < 0) {
			NL_SET_ERR_MSG(extack, "TC action name too long");
			return static_cast<const struct tc_action_ops *>(ERR_PTR(-EINVAL));
		}
	} else {
		struct nlattr *tb[TCA_ACT_MAX + 1];
		int err = nla_parse_nested_deprecated(tb, TCA_ACT_MAX, nla, tcf_action_policy, extack);
		if (err < 0)
			return static_cast<const struct tc_action_ops *>(ERR_PTR(err));
		if (!tb[TCA_ACT_KIND]) {
			NL_SET_ERR_MSG(extack, "TC action kind must be specified");
			return static_cast<const struct tc_action_ops *>(ERR_PTR(-EINVAL));
		}
		if (nla_strlcpy(act_name, tb[TCA_ACT_KIND], IFNAMSIZ) >= IFNAMSIZ) {
			NL_SET_ERR_MSG(extack, "TC action name too long");
			return static_cast<const struct tc_action_ops *>(ERR_PTR(-EINVAL));
		}
	}
	const struct tc_action_ops *a_o = find_kind(act_name);
	if (a_o)
		return a_o;
	if (rtnl_held)
		rtnl_unlock();
	request_module("act_%s", act_name);
	if (rtnl_held)
		rtnl_lock();
	a_o = find_kind(act_name);
	// The lock was let go meanwhile: the caller starts over.
	if (a_o) {
		module_put(a_o->owner);
		return static_cast<const struct tc_action_ops *>(ERR_PTR(-EAGAIN));
	}
	NL_SET_ERR_MSG(extack, "Failed to load TC action module");
	return static_cast<const struct tc_action_ops *>(ERR_PTR(-ENOENT));
}

// ---------------------------------------------------------------------
// Tables.

int tc_action_net_init(struct net *net, struct tc_action_net *tn, const struct tc_action_ops *ops)
{
	tn->idrinfo = static_cast<struct tcf_idrinfo *>(kzalloc(sizeof(struct tcf_idrinfo), GFP_KERNEL));
	if (!tn->idrinfo)
		return -ENOMEM;
	tn->ops = ops;
	tn->idrinfo->net = net;
	mutex_init(&tn->idrinfo->lock);
	idr_init_base(&tn->idrinfo->action_idr, 1);
	return 0;
}

void tc_action_net_exit(struct tc_action_net *tn)
{
	tcf_idrinfo_destroy(tn->ops, tn->idrinfo);
	kfree(tn->idrinfo);
	tn->idrinfo = nullptr;
}

void tcf_idrinfo_destroy(const struct tc_action_ops *ops, struct tcf_idrinfo *idrinfo)
{
	struct idr *idr = &idrinfo->action_idr;
	void *entry;
	unsigned long id = 1, tmp;
	idr_for_each_entry_ul(idr, entry, tmp, id) {
		if (is_busy(entry))
			continue;
		int ret = __tcf_idr_release(static_cast<struct tc_action *>(entry), false, true);
		if (ret == ACT_DELETED)
			module_put(ops->owner);
		else if (ret < 0)
			return;
	}
	idr_destroy(&idrinfo->action_idr);
}

int tcf_idr_create(struct tc_action_net *tn, u32 index, struct nlattr *est, struct tc_action **a,
		   const struct tc_action_ops *ops, int bind, bool cpustats, u32 flags)
{
	auto *p = static_cast<struct tc_action *>(kzalloc(ops->size, GFP_KERNEL));
	if (!p)
		return -ENOMEM;
	int err = -ENOMEM;
	refcount_set(&p->tcfa_refcnt, 1);
	if (bind)
		atomic_set(&p->tcfa_bindcnt, 1);
	if (cpustats) {
		p->cpu_bstats = alloc_percpu_gfp(struct gnet_stats_basic_cpu, GFP_KERNEL);
		p->cpu_bstats_hw = alloc_percpu_gfp(struct gnet_stats_basic_cpu, GFP_KERNEL);
		p->cpu_qstats = alloc_percpu_gfp(struct gnet_stats_queue, GFP_KERNEL);
		if (!p->cpu_bstats || !p->cpu_bstats_hw || !p->cpu_qstats)
			goto fail;
	}
	spin_lock_init(&p->tcfa_lock);
	p->tcfa_index = index;
	p->tcfa_tm.install = jiffies;
	p->tcfa_tm.lastuse = jiffies;
	p->tcfa_tm.firstuse = 0;
	p->tcfa_flags = flags;
	if (est) {
		err = gen_new_estimator(&p->tcfa_bstats, p->cpu_bstats, &p->tcfa_rate_est, &p->tcfa_lock, nullptr, est);
		if (err)
			goto fail;
	}
	p->idrinfo = tn->idrinfo;
	__module_get(ops->owner);
	p->ops = ops;
	*a = p;
	return 0;
fail:
	free_percpu(p->cpu_bstats);
	free_percpu(p->cpu_bstats_hw);
	free_percpu(p->cpu_qstats);
	kfree(p);
	return err;
}
EXPORT_SYMBOL(tcf_idr_create);

int tcf_idr_create_from_flags(struct tc_action_net *tn, u32 index, struct nlattr *est, struct tc_action **a,
			      const struct tc_action_ops *ops, int bind, u32 flags)
{
	return tcf_idr_create(tn, index, est, a, ops, bind, !(flags & ACT_FLAG_NO_PERCPU_STATS), flags);
}
EXPORT_SYMBOL(tcf_idr_create_from_flags);

int tcf_idr_check_alloc(struct tc_action_net *tn, u32 *index, struct tc_action **a, int bind)
{
	struct tcf_idrinfo *idrinfo = tn->idrinfo;
	u32 max;
	if (*index) {
		rcu_read_lock();
		auto *p = static_cast<struct tc_action *>(idr_find(&idrinfo->action_idr, *index));
		if (is_busy(p)) {
			rcu_read_unlock();
			return -EAGAIN;
		}
		if (p) {
			// Being deleted: the creator tries again later.
			if (!refcount_inc_not_zero(&p->tcfa_refcnt)) {
				rcu_read_unlock();
				return -EAGAIN;
			}
			if (bind)
				atomic_inc(&p->tcfa_bindcnt);
			*a = p;
			rcu_read_unlock();
			return 1;
		}
		rcu_read_unlock();
		max = *index;
	} else {
		*index = 1;
		max = 0xFFFFFFFFU;
	}
	*a = nullptr;
	int ret;
	{
		ovrin::mutex_guard lock(idrinfo->lock);
		ret = idr_alloc_u32(&idrinfo->action_idr, busy_mark(), index, max, GFP_KERNEL);
	}
	if (ret == -ENOSPC && *index == max)
		ret = -EAGAIN;
	return ret;
}
EXPORT_SYMBOL(tcf_idr_check_alloc);

int tcf_idr_search(struct tc_action_net *tn, struct tc_action **a, u32 index)
{
	struct tcf_idrinfo *idrinfo = tn->idrinfo;
	ovrin::mutex_guard lock(idrinfo->lock);
	auto *p = static_cast<struct tc_action *>(idr_find(&idrinfo->action_idr, index));
	if (IS_ERR_OR_NULL(p))
		return 0;
	refcount_inc(&p->tcfa_refcnt);
	*a = p;
	return 1;
}
EXPORT_SYMBOL(tcf_idr_search);

void tcf_idr_cleanup(struct tc_action_net *tn, u32 index)
{
	struct tcf_idrinfo *idrinfo = tn->idrinfo;
	ovrin::mutex_guard lock(idrinfo->lock);
	WARN_ON(!is_busy(idr_remove(&idrinfo->action_idr, index)));
}
EXPORT_SYMBOL(tcf_idr_cleanup);

void tcf_idr_insert_many(struct tc_action *actions[])
{
	for (int i = 0; i < TCA_ACT_MAX_PRIO; i++) {
		struct tc_action *a = actions[i];
		if (!a)
			continue;
		ovrin::mutex_guard lock(a->idrinfo->lock);
		// An existing action replaces itself.
		idr_replace(&a->idrinfo->action_idr, a, a->tcfa_index);
	}
}

int __tcf_idr_release(struct tc_action *p, bool bind, bool strict)
{
	if (!p)
		return 0;
	if (!bind && strict && atomic_read(&p->tcfa_bindcnt) > 0)
		return -EPERM;
	return __tcf_action_put(p, bind) ? ACT_DELETED : 0;
}
EXPORT_SYMBOL(__tcf_idr_release);

int tcf_idr_release(struct tc_action *a, bool bind)
{
	const struct tc_action_ops *ops = a->ops;
	int ret = __tcf_idr_release(a, bind, false);
	if (ret == ACT_DELETED)
		module_put(ops->owner);
	return ret;
}
EXPORT_SYMBOL(tcf_idr_release);

// ---------------------------------------------------------------------
// Lists.

int tcf_action_destroy(struct tc_action *actions[], int bind)
{
	int ret = 0;
	for (int i = 0; i < TCA_ACT_MAX_PRIO && actions[i]; i++) {
		struct tc_action *a = actions[i];
		actions[i] = nullptr;
		const struct tc_action_ops *ops = a->ops;
		ret = __tcf_idr_release(a, bind, true);
		if (ret == ACT_DELETED)
			module_put(ops->owner);
		else if (ret < 0)
			return ret;
	}
	return ret;
}

void tcf_action_put_many(struct tc_action *actions[])
{
	for (int i = 0; i < TCA_ACT_MAX_PRIO; i++) {
		struct tc_action *a = actions[i];
		if (!a)
			continue;
		const struct tc_action_ops *ops = a->ops;
		if (__tcf_action_put(a, false))
			module_put(ops->owner);
	}
}

size_t tcf_action_fill_size(const struct tc_action *act)
{
	size_t sz = 160;
	if (act->act_cookie)
		sz += NLA_ALIGN(act->act_cookie->len + NLA_HDRLEN);
	if (act->ops->get_fill_size)
		sz += act->ops->get_fill_size(act);
	return sz;
}

struct tc_action *tcf_action_init_1(struct net *net, struct tcf_proto *tp, struct nlattr *nla, struct nlattr *est,
				    char *name, int ovr, int bind, const struct tc_action_ops *a_o, int *init_res,
				    bool rtnl_held, struct netlink_ext_ack *extack)
{
	struct tc_action *a = nullptr;
	struct tc_cookie *cookie = nullptr;
	u8 hw_stats = TCA_ACT_HW_STATS_ANY;
	u32 userflags = 0;
	int err;
	if (!name) {
		struct nlattr *tb[TCA_ACT_MAX + 1];
		err = nla_parse_nested_deprecated(tb, TCA_ACT_MAX, nla, tcf_action_policy, extack);
		if (err < 0)
			return static_cast<struct tc_action *>(ERR_PTR(err));
		if (tb[TCA_ACT_COOKIE]) {
			cookie = cookie_from(tb[TCA_ACT_COOKIE]);
			if (!cookie) {
				NL_SET_ERR_MSG(extack, "No memory to generate TC cookie");
				return static_cast<struct tc_action *>(ERR_PTR(-ENOMEM));
			}
		}
		if (tb[TCA_ACT_HW_STATS])
			hw_stats = u8(nla_get_bitfield32(tb[TCA_ACT_HW_STATS]).value);
		if (tb[TCA_ACT_FLAGS])
			userflags = nla_get_bitfield32(tb[TCA_ACT_FLAGS]).value;
		err = a_o->init(net, tb[TCA_ACT_OPTIONS], est, &a, ovr, bind, rtnl_held, tp, userflags, extack);
	} else {
		err = a_o->init(net, nla, est, &a, ovr, bind, rtnl_held, tp, 0, extack);
	}
	if (err < 0) {
		if (cookie)
			free_cookie_rcu(&cookie->rcu);
		return static_cast<struct tc_action *>(ERR_PTR(err));
	}
	*init_res = err;
	if (!name) {
		if (cookie)
			cookie_replace(&a->act_cookie, cookie);
		a->hw_stats = hw_stats;
	}
	return a;
}

int tcf_action_init(struct net *net, struct tcf_proto *tp, struct nlattr *nla, struct nlattr *est, char *name, int ovr,
		    int bind, struct tc_action *actions[], int init_res[], size_t *attr_size, bool rtnl_held,
		    struct netlink_ext_ack *extack)
{
	const struct tc_action_ops *ops[TCA_ACT_MAX_PRIO] = {};
	struct nlattr *tb[TCA_ACT_MAX_PRIO + 1];
	size_t sz = 0;
	int err = nla_parse_nested_deprecated(tb, TCA_ACT_MAX_PRIO, nla, nullptr, extack);
	if (err < 0)
		return err;
	// Entries 1, 2, ... up to the first gap.
	int n = 0;
	while (n < TCA_ACT_MAX_PRIO && tb[n + 1])
		n++;
	for (int i = 0; i < n; i++) {
		const struct tc_action_ops *a_o = tc_action_load_ops(name, tb[i + 1], rtnl_held, extack);
		if (IS_ERR(a_o)) {
			put_kinds(ops, i);
			return int(PTR_ERR(a_o));
		}
		ops[i] = a_o;
	}
	int i;
	for (i = 0; i < n; i++) {
		struct tc_action *act = tcf_action_init_1(net, tp, tb[i + 1], est, name, ovr, bind, ops[i],
							  &init_res[i], rtnl_held, extack);
		if (IS_ERR(act)) {
			err = int(PTR_ERR(act));
			tcf_action_destroy(actions, bind);
			put_kinds(ops, n);
			return err;
		}
		sz += tcf_action_fill_size(act);
		actions[i] = act;
	}
	// The whole list is made: now it can be found.
	tcf_idr_insert_many(actions);
	*attr_size = sz + 24;
	put_kinds(ops, n);
	return i;
}

// ---------------------------------------------------------------------
// Running a list on a packet.

namespace {

constexpr int TC_ACT_REPEAT_LIMIT = 32;
constexpr int TC_ACT_RESTART_BUDGET = 32;

} // namespace

int tcf_action_exec(struct sk_buff *skb, struct tc_action **actions, int nr_actions, struct tcf_result *res)
{
	if (skb->tc_skip_classify) {
		skb->tc_skip_classify = 0;
		return TC_ACT_ACCEPT;
	}
	int budget = TC_ACT_RESTART_BUDGET;
	int jmp_prgcnt = 0;
	int ret = TC_ACT_ACCEPT;
restart:
	for (int i = 0; i < nr_actions; i++) {
		if (jmp_prgcnt > 0) {
			jmp_prgcnt--;
			continue;
		}
		const struct tc_action *a = actions[i];
		int calls = 0;
		do {
			ret = a->ops->act(skb, a, res);
		} while (ret == TC_ACT_REPEAT && ++calls < TC_ACT_REPEAT_LIMIT);
		if (ret == TC_ACT_REPEAT) {
			if (tcf_warn_ratelimit())
				pr_warn("TC_ACT_REPEAT abuse ?\n");
			return TC_ACT_ACCEPT;
		}
		if (TC_ACT_EXT_CMP(ret, TC_ACT_SKIP)) {
			jmp_prgcnt = ret & 0x1FF;
			if (!jmp_prgcnt || jmp_prgcnt > nr_actions)
				return TC_ACT_ACCEPT;
			if (--budget == 0)
				return TC_ACT_ACCEPT;
			goto restart;
		}
		if (TC_ACT_EXT_CMP(ret, TC_ACT_CHAIN)) {
			struct tcf_chain *chain = READ_ONCE(a->goto_chain);
			if (unlikely(!chain)) {
				if (tcf_warn_ratelimit())
					pr_warn("can't go to NULL chain!\n");
				return TC_ACT_DROP;
			}
			res->goto_tp = READ_ONCE(chain->filter_chain);
			return ret;
		}
		if (ret != TC_ACT_NEXT)
			return ret;
	}
	return ret;
}
EXPORT_SYMBOL(tcf_action_exec);

int tcf_action_check_ctrlact(int action, struct tcf_proto *tp, struct tcf_chain **newchain,
			     struct netlink_ext_ack *extack)
{
	// Plain verdicts up to TC_ACT_TO_HOST; of the opcodes skip and chain
	// (3 to 7 are unknown), compared as signed numbers, and -1.
	int opcode = TC_ACT_EXT_OPCODE(action);
	bool valid = opcode ? action == TC_ACT_NONE || opcode <= TC_ACT_CHAIN : action <= TC_ACT_TO_HOST;
	if (!valid) {
		NL_SET_ERR_MSG(extack, "invalid control action");
		return -EINVAL;
	}
	if (TC_ACT_EXT_CMP(action, TC_ACT_CHAIN)) {
		if (!tp || !newchain) {
			NL_SET_ERR_MSG(extack, "can't goto NULL proto/chain");
			return -EINVAL;
		}
		*newchain = tcf_chain_get_by_act(tp->chain->block, action & TC_ACT_EXT_VAL_MASK);
		if (!*newchain) {
			NL_SET_ERR_MSG(extack, "can't allocate goto_chain");
			return -ENOMEM;
		}
	}
	return 0;
}
EXPORT_SYMBOL(tcf_action_check_ctrlact);

struct tcf_chain *tcf_action_set_ctrlact(struct tc_action *a, int action, struct tcf_chain *goto_chain)
{
	a->tcfa_action = action;
	return xchg(&a->goto_chain, goto_chain);
}
EXPORT_SYMBOL(tcf_action_set_ctrlact);

void tcf_action_update_stats(struct tc_action *a, u64 bytes, u64 packets, u64 drops, bool hw)
{
	if (a->cpu_bstats) {
		struct gnet_stats_basic_packed *b = &this_cpu_ptr(a->cpu_bstats)->bstats;
		b->bytes += bytes;
		b->packets += u32(packets);
		this_cpu_ptr(a->cpu_qstats)->drops += u32(drops);
		if (hw) {
			b = &this_cpu_ptr(a->cpu_bstats_hw)->bstats;
			b->bytes += bytes;
			b->packets += u32(packets);
		}
		return;
	}
	ovrin::spin_lock_guard lock(a->tcfa_lock);
	a->tcfa_bstats.bytes += bytes;
	a->tcfa_bstats.packets += u32(packets);
	a->tcfa_qstats.drops += u32(drops);
	if (hw) {
		a->tcfa_bstats_hw.bytes += bytes;
		a->tcfa_bstats_hw.packets += u32(packets);
	}
}
EXPORT_SYMBOL(tcf_action_update_stats);

int tcf_action_copy_stats(struct sk_buff *skb, struct tc_action *a, int compat_mode)
{
	if (!a)
		return -1;
	struct gnet_dump d;
	int err;
	if (compat_mode) {
		if (a->type != TC_EXTS_OLD_COMPAT)
			return 0;
		err = gnet_stats_start_copy_compat(skb, 0, TCA_STATS, TCA_XSTATS, &a->tcfa_lock, &d, TCA_PAD);
	} else {
		err = gnet_stats_start_copy(skb, TCA_ACT_STATS, &a->tcfa_lock, &d, TCA_ACT_PAD);
	}
	if (err < 0)
		return -1;
	if (gnet_stats_copy_basic(nullptr, &d, a->cpu_bstats, &a->tcfa_bstats) < 0 ||
	    gnet_stats_copy_basic_hw(nullptr, &d, a->cpu_bstats_hw, &a->tcfa_bstats_hw) < 0 ||
	    gnet_stats_copy_rate_est(&d, &a->tcfa_rate_est) < 0 ||
	    gnet_stats_copy_queue(&d, a->cpu_qstats, &a->tcfa_qstats, a->tcfa_qstats.qlen) < 0 ||
	    gnet_stats_finish_copy(&d) < 0)
		return -1;
	return 0;
}
EXPORT_SYMBOL(tcf_action_copy_stats);

void tcf_action_cleanup(struct tc_action *p)
{
	action_cleanup(p);
}

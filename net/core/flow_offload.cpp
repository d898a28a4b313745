// Flow rules, block callback records and the indirect offload providers
// (see <ovrin/flow_offload.h>).  Nothing in the system drives hardware
// through them itself: they are what driver modules are offered.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/flow_offload.h>
#include <ovrin/init.h>
#include <ovrin/limits.h>
#include <ovrin/mutex.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

// Providers, remembered bind requests and the providers' callbacks,
// each newest first.
constinit struct mutex flow_indr_block_lock;
BSS_INIT_LIST_HEAD(flow_indr_block_lock, &flow_indr_block_lock.wait_list);
constinit struct list_head flow_block_indr_dev_list;
BSS_INIT_LIST_HEAD(flow_block_indr_dev_list, &flow_block_indr_dev_list);
constinit struct list_head flow_indir_dev_list;
BSS_INIT_LIST_HEAD(flow_indir_dev_list, &flow_indir_dev_list);
constinit struct list_head flow_block_indr_list;
BSS_INIT_LIST_HEAD(flow_block_indr_list, &flow_block_indr_list);

struct flow_indr_dev {
	struct list_head list;
	flow_indr_block_bind_cb_t *cb;
	void *cb_priv;
	refcount_t refcnt;
};

struct flow_indir_dev_info {
	void *data;
	struct net_device *dev;
	struct Qdisc *sch;
	int type;
	void (*cleanup)(struct flow_block_cb *block_cb);
	struct list_head list;
	enum flow_block_command command;
	enum flow_block_binder_type binder_type;
	struct list_head *cb_list;
};

template <typename Out>
void match_key(const struct flow_rule *rule, enum flow_dissector_key_id key, Out *out)
{
	const struct flow_match *m = &rule->match;
	u16 offset = m->dissector->offset[key];
	out->key = reinterpret_cast<decltype(out->key)>(static_cast<u8 *>(m->key) + offset);
	out->mask = reinterpret_cast<decltype(out->mask)>(static_cast<u8 *>(m->mask) + offset);
}

struct flow_indir_dev_info *find_indir_dev(void *data)
{
	struct flow_indir_dev_info *cur;
	list_for_each_entry(cur, &flow_indir_dev_list, list)
		if (cur->data == data)
			return cur;
	return nullptr;
}

void remember_bind(void *data, struct net_device *dev, struct Qdisc *sch, int type,
		   void (*cleanup)(struct flow_block_cb *), struct flow_block_offload *bo)
{
	if (find_indir_dev(data))
		return;
	auto *info = static_cast<struct flow_indir_dev_info *>(kzalloc(sizeof(struct flow_indir_dev_info), GFP_KERNEL));
	if (!info)
		return;
	info->data = data;
	info->dev = dev;
	info->sch = sch;
	info->type = type;
	info->cleanup = cleanup;
	info->command = bo->command;
	info->binder_type = bo->binder_type;
	info->cb_list = bo->cb_list_head;
	list_add(&info->list, &flow_indir_dev_list);
}

void forget_bind(void *data)
{
	struct flow_indir_dev_info *info = find_indir_dev(data);
	if (info) {
		list_del(&info->list);
		kfree(info);
	}
}

// base + n * each, or the largest size (which no allocation gives) when
// that overflows.
size_t saturated_size(size_t base, size_t n, size_t each)
{
	if (n > (SIZE_MAX - base) / each)
		return SIZE_MAX;
	return base + n * each;
}

} // namespace

struct flow_rule *flow_rule_alloc(unsigned int num_actions)
{
	size_t size = saturated_size(sizeof(struct flow_rule), num_actions, sizeof(struct flow_action_entry));
	// The largest size is never had.
	auto *rule = size == SIZE_MAX ? nullptr : static_cast<struct flow_rule *>(kzalloc(size, GFP_KERNEL));
	if (!rule)
		return nullptr;
	rule->action.num_entries = num_actions;
	for (unsigned int i = 0; i < num_actions; i++)
		rule->action.entries[i].hw_stats = FLOW_ACTION_HW_STATS_DONT_CARE;
	return rule;
}
EXPORT_SYMBOL(flow_rule_alloc);

struct flow_action_cookie *flow_action_cookie_create(void *data, unsigned int len, gfp_t gfp)
{
	size_t size = saturated_size(sizeof(struct flow_action_cookie), len, 1);
	auto *cookie = size == SIZE_MAX ? nullptr : static_cast<struct flow_action_cookie *>(kmalloc(size, gfp));
	if (!cookie)
		return nullptr;
	cookie->cookie_len = len;
	memcpy(cookie->cookie, data, len);
	return cookie;
}
EXPORT_SYMBOL(flow_action_cookie_create);

void flow_action_cookie_destroy(struct flow_action_cookie *cookie)
{
	kfree(cookie);
}
EXPORT_SYMBOL(flow_action_cookie_destroy);

#define FLOW_RULE_MATCH(name, type, key)                                            \
	void flow_rule_match_##name(const struct flow_rule *rule, struct type *out) \
	{                                                                           \
		match_key(rule, key, out);                                          \
	}                                                                           \
	EXPORT_SYMBOL(flow_rule_match_##name)

FLOW_RULE_MATCH(meta, flow_match_meta, FLOW_DISSECTOR_KEY_META);
FLOW_RULE_MATCH(basic, flow_match_basic, FLOW_DISSECTOR_KEY_BASIC);
FLOW_RULE_MATCH(control, flow_match_control, FLOW_DISSECTOR_KEY_CONTROL);
FLOW_RULE_MATCH(eth_addrs, flow_match_eth_addrs, FLOW_DISSECTOR_KEY_ETH_ADDRS);
FLOW_RULE_MATCH(vlan, flow_match_vlan, FLOW_DISSECTOR_KEY_VLAN);
FLOW_RULE_MATCH(cvlan, flow_match_vlan, FLOW_DISSECTOR_KEY_CVLAN);
FLOW_RULE_MATCH(ipv4_addrs, flow_match_ipv4_addrs, FLOW_DISSECTOR_KEY_IPV4_ADDRS);
FLOW_RULE_MATCH(ipv6_addrs, flow_match_ipv6_addrs, FLOW_DISSECTOR_KEY_IPV6_ADDRS);
FLOW_RULE_MATCH(ip, flow_match_ip, FLOW_DISSECTOR_KEY_IP);
FLOW_RULE_MATCH(ports, flow_match_ports, FLOW_DISSECTOR_KEY_PORTS);
FLOW_RULE_MATCH(ports_range, flow_match_ports_range, FLOW_DISSECTOR_KEY_PORTS_RANGE);
FLOW_RULE_MATCH(tcp, flow_match_tcp, FLOW_DISSECTOR_KEY_TCP);
FLOW_RULE_MATCH(icmp, flow_match_icmp, FLOW_DISSECTOR_KEY_ICMP);
FLOW_RULE_MATCH(mpls, flow_match_mpls, FLOW_DISSECTOR_KEY_MPLS);
FLOW_RULE_MATCH(enc_control, flow_match_control, FLOW_DISSECTOR_KEY_ENC_CONTROL);
FLOW_RULE_MATCH(enc_ipv4_addrs, flow_match_ipv4_addrs, FLOW_DISSECTOR_KEY_ENC_IPV4_ADDRS);
FLOW_RULE_MATCH(enc_ipv6_addrs, flow_match_ipv6_addrs, FLOW_DISSECTOR_KEY_ENC_IPV6_ADDRS);
FLOW_RULE_MATCH(enc_ip, flow_match_ip, FLOW_DISSECTOR_KEY_ENC_IP);
FLOW_RULE_MATCH(enc_ports, flow_match_ports, FLOW_DISSECTOR_KEY_ENC_PORTS);
FLOW_RULE_MATCH(enc_keyid, flow_match_enc_keyid, FLOW_DISSECTOR_KEY_ENC_KEYID);
FLOW_RULE_MATCH(enc_opts, flow_match_enc_opts, FLOW_DISSECTOR_KEY_ENC_OPTS);
FLOW_RULE_MATCH(ct, flow_match_ct, FLOW_DISSECTOR_KEY_CT);

struct flow_block_cb *flow_block_cb_alloc(flow_setup_cb_t *cb, void *cb_ident, void *cb_priv,
					  void (*release)(void *cb_priv))
{
	auto *block_cb = static_cast<struct flow_block_cb *>(kzalloc(sizeof(struct flow_block_cb), GFP_KERNEL));
	if (!block_cb)
		return static_cast<struct flow_block_cb *>(ERR_PTR(-ENOMEM));
	block_cb->cb = cb;
	block_cb->cb_ident = cb_ident;
	block_cb->cb_priv = cb_priv;
	block_cb->release = release;
	return block_cb;
}
EXPORT_SYMBOL(flow_block_cb_alloc);

void flow_block_cb_free(struct flow_block_cb *block_cb)
{
	if (block_cb->release)
		block_cb->release(block_cb->cb_priv);
	kfree(block_cb);
}
EXPORT_SYMBOL(flow_block_cb_free);

struct flow_block_cb *flow_block_cb_lookup(struct flow_block *block, flow_setup_cb_t *cb, void *cb_ident)
{
	struct flow_block_cb *block_cb;
	list_for_each_entry(block_cb, &block->cb_list, list)
		if (block_cb->cb == cb && block_cb->cb_ident == cb_ident)
			return block_cb;
	return nullptr;
}
EXPORT_SYMBOL(flow_block_cb_lookup);

void *flow_block_cb_priv(struct flow_block_cb *block_cb)
{
	return block_cb->cb_priv;
}
EXPORT_SYMBOL(flow_block_cb_priv);

void flow_block_cb_incref(struct flow_block_cb *block_cb)
{
	block_cb->refcnt++;
}
EXPORT_SYMBOL(flow_block_cb_incref);

unsigned int flow_block_cb_decref(struct flow_block_cb *block_cb)
{
	return --block_cb->refcnt;
}
EXPORT_SYMBOL(flow_block_cb_decref);

bool flow_block_cb_is_busy(flow_setup_cb_t *cb, void *cb_ident, struct list_head *driver_block_list)
{
	struct flow_block_cb *block_cb;
	list_for_each_entry(block_cb, driver_block_list, driver_list)
		if (block_cb->cb == cb && block_cb->cb_ident == cb_ident)
			return true;
	return false;
}
EXPORT_SYMBOL(flow_block_cb_is_busy);

int flow_block_cb_setup_simple(struct flow_block_offload *f, struct list_head *driver_list, flow_setup_cb_t *cb,
			       void *cb_ident, void *cb_priv, bool ingress_only)
{
	if (ingress_only && f->binder_type != FLOW_BLOCK_BINDER_TYPE_CLSACT_INGRESS)
		return -EOPNOTSUPP;
	f->driver_block_list = driver_list;
	struct flow_block_cb *block_cb;
	switch (f->command) {
	case FLOW_BLOCK_BIND:
		if (flow_block_cb_is_busy(cb, cb_ident, driver_list))
			return -EBUSY;
		block_cb = flow_block_cb_alloc(cb, cb_ident, cb_priv, nullptr);
		if (IS_ERR(block_cb))
			return int(PTR_ERR(block_cb));
		list_add_tail(&block_cb->list, &f->cb_list);
		list_add_tail(&block_cb->driver_list, driver_list);
		return 0;
	case FLOW_BLOCK_UNBIND:
		block_cb = flow_block_cb_lookup(f->block, cb, cb_ident);
		if (!block_cb)
			return -ENOENT;
		list_move(&block_cb->list, &f->cb_list);
		list_del(&block_cb->driver_list);
		return 0;
	default:
		return -EOPNOTSUPP;
	}
}
EXPORT_SYMBOL(flow_block_cb_setup_simple);

int flow_indr_dev_register(flow_indr_block_bind_cb_t *cb, void *cb_priv)
{
	ovrin::mutex_guard lock(flow_indr_block_lock);
	struct flow_indr_dev *indr_dev;
	list_for_each_entry(indr_dev, &flow_block_indr_dev_list, list) {
		if (indr_dev->cb == cb && indr_dev->cb_priv == cb_priv) {
			refcount_inc(&indr_dev->refcnt);
			return 0;
		}
	}
	indr_dev = static_cast<struct flow_indr_dev *>(kmalloc(sizeof(struct flow_indr_dev), GFP_KERNEL));
	if (!indr_dev)
		return -ENOMEM;
	indr_dev->cb = cb;
	indr_dev->cb_priv = cb_priv;
	refcount_set(&indr_dev->refcnt, 1);
	list_add(&indr_dev->list, &flow_block_indr_dev_list);
	// Blocks bound before the provider came are offered to it now; what
	// it adds goes straight onto the owner's list.
	struct flow_indir_dev_info *cur;
	list_for_each_entry(cur, &flow_indir_dev_list, list) {
		struct flow_block_offload bo = {};
		bo.command = cur->command;
		bo.binder_type = cur->binder_type;
		INIT_LIST_HEAD(&bo.cb_list);
		cb(cur->dev, cur->sch, cb_priv, cur->type, &bo, cur->data, cur->cleanup);
		list_splice(&bo.cb_list, cur->cb_list);
	}
	return 0;
}
EXPORT_SYMBOL(flow_indr_dev_register);

void flow_indr_dev_unregister(flow_indr_block_bind_cb_t *cb, void *cb_priv, void (*release)(void *cb_priv))
{
	LIST_HEAD(cleanup_list);
	struct flow_indr_dev *found = nullptr;
	{
		ovrin::mutex_guard lock(flow_indr_block_lock);
		struct flow_indr_dev *indr_dev;
		list_for_each_entry(indr_dev, &flow_block_indr_dev_list, list) {
			if (indr_dev->cb == cb && indr_dev->cb_priv == cb_priv) {
				found = indr_dev;
				break;
			}
		}
		if (!found || !refcount_dec_and_test(&found->refcnt))
			return;
		list_del(&found->list);
		struct flow_block_cb *block_cb, *next;
		list_for_each_entry_safe(block_cb, next, &flow_block_indr_list, indr.list) {
			if (block_cb->release == release && block_cb->indr.cb_priv == cb_priv)
				list_move(&block_cb->indr.list, &cleanup_list);
		}
	}
	struct flow_block_cb *block_cb, *next;
	list_for_each_entry_safe(block_cb, next, &cleanup_list, indr.list) {
		list_del(&block_cb->indr.list);
		block_cb->indr.cleanup(block_cb);
	}
	kfree(found);
}
EXPORT_SYMBOL(flow_indr_dev_unregister);

struct flow_block_cb *flow_indr_block_cb_alloc(flow_setup_cb_t *cb, void *cb_ident, void *cb_priv,
					       void (*release)(void *cb_priv), struct flow_block_offload *bo,
					       struct net_device *dev, struct Qdisc *sch, void *data,
					       void *indr_cb_priv, void (*cleanup)(struct flow_block_cb *block_cb))
{
	struct flow_block_cb *block_cb = flow_block_cb_alloc(cb, cb_ident, cb_priv, release);
	if (IS_ERR(block_cb))
		return block_cb;
	block_cb->indr.binder_type = bo->binder_type;
	block_cb->indr.data = data;
	block_cb->indr.cb_priv = indr_cb_priv;
	block_cb->indr.dev = dev;
	block_cb->indr.sch = sch;
	block_cb->indr.cleanup = cleanup;
	// The provider calls this from its bind callback, under the lock.
	list_add(&block_cb->indr.list, &flow_block_indr_list);
	return block_cb;
}
EXPORT_SYMBOL(flow_indr_block_cb_alloc);

int flow_indr_dev_setup_offload(struct net_device *dev, struct Qdisc *sch, int type, void *data,
				struct flow_block_offload *bo, void (*cleanup)(struct flow_block_cb *block_cb))
{
	ovrin::mutex_guard lock(flow_indr_block_lock);
	if (bo->command == FLOW_BLOCK_BIND)
		remember_bind(data, dev, sch, type, cleanup, bo);
	else if (bo->command == FLOW_BLOCK_UNBIND)
		forget_bind(data);
	struct flow_indr_dev *this_;
	list_for_each_entry(this_, &flow_block_indr_dev_list, list)
		this_->cb(dev, sch, this_->cb_priv, type, bo, data, cleanup);
	return list_empty(&bo->cb_list) ? -EOPNOTSUPP : 0;
}
EXPORT_SYMBOL(flow_indr_dev_setup_offload);

bool flow_indr_dev_exists(void)
{
	ovrin::mutex_guard lock(flow_indr_block_lock);
	return !list_empty(&flow_block_indr_dev_list);
}
EXPORT_SYMBOL(flow_indr_dev_exists);

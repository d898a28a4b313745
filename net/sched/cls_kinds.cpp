// The registry of classifier kinds: registering and removing a kind
// (after the objects of the kind have let go of it), and finding one by
// name with a reference on its module, loaded as module "cls_NAME" on
// demand.
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/kmod.h>
#include <ovrin/module.h>
#include <ovrin/netlink.h>
#include <ovrin/pkt_cls.h>
#include <ovrin/rcupdate.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>
#include <ovrin/workqueue.h>

#include "cls_api_internal.h"

using tc_filters::tc_filter_wq;

namespace {

// The registry of classifier kinds, in registration order.
constinit struct list_head tcf_proto_base;
BSS_INIT_LIST_HEAD(tcf_proto_base, &tcf_proto_base);
constinit DEFINE_SPINLOCK(cls_mod_lock);

const struct tcf_proto_ops *find_kind(const char *kind)
{
	if (!kind)
		return nullptr;
	ovrin::spin_lock_guard lock(cls_mod_lock);
	struct tcf_proto_ops *t;
	list_for_each_entry(t, &tcf_proto_base, head) {
		if (strcmp(kind, t->kind) == 0)
			return try_module_get(t->owner) ? t : nullptr;
	}
	return nullptr;
}

} // namespace

int register_tcf_proto_ops(struct tcf_proto_ops *ops)
{
	ovrin::spin_lock_guard lock(cls_mod_lock);
	struct tcf_proto_ops *t;
	list_for_each_entry(t, &tcf_proto_base, head) {
		if (strcmp(ops->kind, t->kind) == 0)
			return -EEXIST;
	}
	list_add_tail(&ops->head, &tcf_proto_base);
	return 0;
}
EXPORT_SYMBOL(register_tcf_proto_ops);

int unregister_tcf_proto_ops(struct tcf_proto_ops *ops)
{
	auto registered = [ops] {
		ovrin::spin_lock_guard lock(cls_mod_lock);
		struct tcf_proto_ops *t;
		list_for_each_entry(t, &tcf_proto_base, head)
			if (t == ops)
				return true;
		return false;
	};
	if (!registered())
		return -ENOENT;
	// Objects of the kind free themselves through RCU callbacks and the
	// filter work queue: let them finish before the kind goes.
	rcu_barrier();
	if (tc_filter_wq)
		flush_workqueue(tc_filter_wq);
	ovrin::spin_lock_guard lock(cls_mod_lock);
	list_del(&ops->head);
	return 0;
}
EXPORT_SYMBOL(unregister_tcf_proto_ops);

bool tcf_queue_work(struct rcu_work *rwork, work_func_t func)
{
	INIT_RCU_WORK(rwork, func);
	return queue_rcu_work(tc_filter_wq, rwork);
}
EXPORT_SYMBOL(tcf_queue_work);

const struct tcf_proto_ops *tcf_proto_lookup_ops(const char *kind, bool rtnl_held, struct netlink_ext_ack *extack)
{
	const struct tcf_proto_ops *ops = find_kind(kind);
	if (ops)
		return ops;
	if (kind) {
		if (rtnl_held)
			rtnl_unlock();
		request_module("cls_%s", kind);
		if (rtnl_held)
			rtnl_lock();
		ops = find_kind(kind);
		// The lock was let go meanwhile: the request starts over.
		if (ops) {
			module_put(ops->owner);
			return static_cast<const struct tcf_proto_ops *>(ERR_PTR(-EAGAIN));
		}
	}
	NL_SET_ERR_MSG(extack, "TC classifier not found");
	return static_cast<const struct tcf_proto_ops *>(ERR_PTR(-ENOENT));
}

bool tcf_proto_is_unlocked(const char *kind)
{
	if (!kind || !*kind)
		return false;
	const struct tcf_proto_ops *ops = tcf_proto_lookup_ops(kind, false, nullptr);
	if (IS_ERR(ops))
		return false;
	bool ret = ops->flags & TCF_PROTO_OPS_DOIT_UNLOCKED;
	module_put(ops->owner);
	return ret;
}

bool tcf_proto_check_kind(struct nlattr *kind, char *name)
{
	if (!kind) {
		memset(name, 0, IFNAMSIZ);
		return false;
	}
	// True: the name is too long.
	return nla_strlcpy(name, kind, IFNAMSIZ) >= IFNAMSIZ;
}

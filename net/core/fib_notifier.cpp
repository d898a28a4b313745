// The FIB notifier: per namespace, the families' operations and the chain
// of listeners; a new listener gets a replay that holds only when no
// family's counter moved meanwhile.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fib_notifier.h>
#include <ovrin/module.h>
#include <ovrin/net_namespace.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>

namespace {

struct fib_notifier_net {
	// Families: changed under fib_notifier_ops_lock, walked under the
	// routing-netlink lock or by the registering listener.
	struct list_head fib_notifier_ops;
	struct atomic_notifier_head fib_chain;
};

constinit unsigned int fib_notifier_net_id = 0;
// Guards the families' lists against each other's changes.
DEFINE_SPINLOCK(fib_notifier_ops_lock);
constinit bool fib_notifier_ready = false;

struct fib_notifier_net *fn_net(struct net *net)
{
	return static_cast<struct fib_notifier_net *>(net_generic(net, fib_notifier_net_id));
}

unsigned int fib_seq_sum(struct net *net)
{
	unsigned int sum = 0;
	ovrin::rtnl_guard rtnl;
	struct fib_notifier_ops *ops;
	list_for_each_entry(ops, &fn_net(net)->fib_notifier_ops, list) {
		if (!try_module_get(ops->owner))
			continue;
		sum += ops->fib_seq_read(net);
		module_put(ops->owner);
	}
	return sum;
}

int fib_net_dump(struct net *net, struct notifier_block *nb, struct netlink_ext_ack *extack)
{
	struct fib_notifier_ops *ops;
	list_for_each_entry(ops, &fn_net(net)->fib_notifier_ops, list) {
		if (!try_module_get(ops->owner))
			continue;
		int err = ops->fib_dump(net, nb, extack);
		module_put(ops->owner);
		if (err)
			return err;
	}
	return 0;
}

bool fib_dump_is_consistent(struct net *net, struct notifier_block *nb, void (*cb)(struct notifier_block *nb),
			    unsigned int fib_seq)
{
	struct atomic_notifier_head *chain = &fn_net(net)->fib_chain;
	atomic_notifier_chain_register(chain, nb);
	if (fib_seq == fib_seq_sum(net))
		return true;
	atomic_notifier_chain_unregister(chain, nb);
	if (cb)
		cb(nb);
	return false;
}

int fib_notifier_net_init(struct net *net)
{
	struct fib_notifier_net *fn = fn_net(net);
	INIT_LIST_HEAD(&fn->fib_notifier_ops);
	spin_lock_init(&fn->fib_chain.lock);
	ATOMIC_INIT_NOTIFIER_HEAD(&fn->fib_chain);
	return 0;
}

void fib_notifier_net_exit(struct net *net)
{
	WARN_ON_ONCE(!list_empty(&fn_net(net)->fib_notifier_ops));
}

constinit struct pernet_operations fib_notifier_net_ops = {
	.init = fib_notifier_net_init,
	.exit = fib_notifier_net_exit,
	.id = &fib_notifier_net_id,
	.size = sizeof(struct fib_notifier_net),
};

} // namespace

extern "C" {

int call_fib_notifier(struct notifier_block *nb, enum fib_event_type event_type, struct fib_notifier_info *info)
{
	return notifier_to_errno(nb->notifier_call(nb, event_type, info));
}

int call_fib_notifiers(struct net *net, enum fib_event_type event_type, struct fib_notifier_info *info)
{
	return notifier_to_errno(atomic_notifier_call_chain(&fn_net(net)->fib_chain, event_type, info));
}

int register_fib_notifier(struct net *net, struct notifier_block *nb, void (*cb)(struct notifier_block *nb),
			  struct netlink_ext_ack *extack)
{
	for (int retries = 0; retries < FIB_DUMP_MAX_RETRIES; retries++) {
		unsigned int fib_seq = fib_seq_sum(net);
		int err = fib_net_dump(net, nb, extack);
		if (err)
			return err;
		if (fib_dump_is_consistent(net, nb, cb, fib_seq))
			return 0;
	}
	return -EBUSY;
}

int unregister_fib_notifier(struct net *net, struct notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&fn_net(net)->fib_chain, nb);
}

struct fib_notifier_ops *fib_notifier_ops_register(const struct fib_notifier_ops *tmpl, struct net *net)
{
	auto *ops = static_cast<struct fib_notifier_ops *>(kmemdup(tmpl, sizeof *tmpl, GFP_KERNEL));
	if (!ops)
		return static_cast<struct fib_notifier_ops *>(ERR_PTR(-ENOMEM));
	ovrin::spin_lock_guard lock(fib_notifier_ops_lock);
	struct fib_notifier_ops *o;
	list_for_each_entry(o, &fn_net(net)->fib_notifier_ops, list) {
		if (o->family == ops->family) {
			kfree(ops);
			return static_cast<struct fib_notifier_ops *>(ERR_PTR(-EEXIST));
		}
	}
	list_add_tail(&ops->list, &fn_net(net)->fib_notifier_ops);
	return ops;
}

void fib_notifier_ops_unregister(struct fib_notifier_ops *ops)
{
	{
		ovrin::spin_lock_guard lock(fib_notifier_ops_lock);
		list_del(&ops->list);
	}
	kfree(ops);
}

int fib_notifier_init(void)
{
	if (fib_notifier_ready)
		return 0;
	int err = register_pernet_subsys(&fib_notifier_net_ops);
	if (!err)
		fib_notifier_ready = true;
	return err;
}

} // extern "C"

namespace {

int __init fib_notifier_initcall(void)
{
	return fib_notifier_init();
}
subsys_initcall(fib_notifier_initcall);

} // namespace

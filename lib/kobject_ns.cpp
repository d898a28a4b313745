// The registry of kobject namespace types and the namespace queries made
// through it.  Only the network namespace type can be registered, once at
// a time; only the operations that registered can unregister it.
#include <ovrin/errno.h>
#include <ovrin/kobject.h>
#include <ovrin/kobject_ns.h>
#include <ovrin/spinlock.h>

namespace {

constinit DEFINE_SPINLOCK(kobj_ns_type_lock);
constinit const struct kobj_ns_type_operations *kobj_ns_ops_tbl[KOBJ_NS_TYPES] = {};

const struct kobj_ns_type_operations *net_ops()
{
	return kobj_ns_ops_tbl[KOBJ_NS_TYPE_NET];
}

} // namespace

extern "C" int kobj_ns_type_register(const struct kobj_ns_type_operations *ops)
{
	enum kobj_ns_type type = ops->type;
	ovrin::spin_lock_guard g(kobj_ns_type_lock);

	if (type != KOBJ_NS_TYPE_NET)
		return -EINVAL;
	if (kobj_ns_ops_tbl[type])
		return -EBUSY;
	kobj_ns_ops_tbl[type] = ops;
	return 0;
}

extern "C" void kobj_ns_type_unregister(const struct kobj_ns_type_operations *ops)
{
	ovrin::spin_lock_guard g(kobj_ns_type_lock);
	if (ops->type == KOBJ_NS_TYPE_NET && kobj_ns_ops_tbl[ops->type] == ops)
		kobj_ns_ops_tbl[ops->type] = nullptr;
}

extern "C" int kobj_ns_type_registered(enum kobj_ns_type type)
{
	ovrin::spin_lock_guard g(kobj_ns_type_lock);
	return type == KOBJ_NS_TYPE_NET && kobj_ns_ops_tbl[type];
}

extern "C" const struct kobj_ns_type_operations *kobj_child_ns_ops(struct kobject *parent)
{
	if (parent && parent->ktype && parent->ktype->child_ns_type)
		return parent->ktype->child_ns_type(parent);
	return nullptr;
}

extern "C" const struct kobj_ns_type_operations *kobj_ns_ops(struct kobject *kobj)
{
	return kobj_child_ns_ops(kobj->parent);
}

extern "C" bool kobj_ns_current_may_mount(enum kobj_ns_type type)
{
	ovrin::spin_lock_guard g(kobj_ns_type_lock);
	if (type == KOBJ_NS_TYPE_NET && net_ops())
		return net_ops()->current_may_mount();
	return true;
}

extern "C" void *kobj_ns_grab_current(enum kobj_ns_type type)
{
	ovrin::spin_lock_guard g(kobj_ns_type_lock);
	if (type == KOBJ_NS_TYPE_NET && net_ops())
		return net_ops()->grab_current_ns();
	return nullptr;
}

extern "C" const void *kobj_ns_netlink(enum kobj_ns_type type, struct sock *sk)
{
	ovrin::spin_lock_guard g(kobj_ns_type_lock);
	if (type == KOBJ_NS_TYPE_NET && net_ops())
		return net_ops()->netlink_ns(sk);
	return nullptr;
}

extern "C" const void *kobj_ns_initial(enum kobj_ns_type type)
{
	ovrin::spin_lock_guard g(kobj_ns_type_lock);
	if (type == KOBJ_NS_TYPE_NET && net_ops())
		return net_ops()->initial_ns();
	return nullptr;
}

extern "C" void kobj_ns_drop(enum kobj_ns_type type, void *ns)
{
	ovrin::spin_lock_guard g(kobj_ns_type_lock);
	if (type == KOBJ_NS_TYPE_NET && net_ops() && net_ops()->drop_ns)
		net_ops()->drop_ns(ns);
}

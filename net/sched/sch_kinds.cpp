// The qdisc kinds: the registry of kinds by name (in registration order,
// each found with a reference on its module), the default kind of new
// transmit queues, and its setting by name.
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/kmod.h>
#include <ovrin/module.h>
#include <ovrin/netdevice.h>
#include <ovrin/netlink.h>
#include <ovrin/pkt_sched.h>
#include <ovrin/sch_generic.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>

namespace {

// Registered kinds in registration order; the default kind (null: the
// three-band fifo).
constexpr int KINDS_MAX = 24;
constinit const struct Qdisc_ops *qdisc_base[KINDS_MAX];
constinit int qdisc_kinds;
constinit const struct Qdisc_ops *default_kind;
constinit DEFINE_SPINLOCK(qdisc_mod_lock);

const struct Qdisc_ops *kind_of_default()
{
	const struct Qdisc_ops *ops = READ_ONCE(default_kind);
	return ops ? ops : &pfifo_fast_ops;
}

const struct Qdisc_ops *find_kind(const char *id)
{
	for (int i = 0; i < qdisc_kinds; i++)
		if (!strcmp(qdisc_base[i]->id, id))
			return qdisc_base[i];
	return nullptr;
}

// A kind by name with a reference on its module, or null.
const struct Qdisc_ops *get_kind(const char *id)
{
	ovrin::spin_lock_guard lock(qdisc_mod_lock);
	const struct Qdisc_ops *ops = find_kind(id);
	if (ops && !try_module_get(ops->owner))
		ops = nullptr;
	return ops;
}

} // namespace

extern "C" {

int register_qdisc(const struct Qdisc_ops *qops)
{
	ovrin::spin_lock_guard lock(qdisc_mod_lock);
	if (find_kind(qops->id))
		return -EEXIST;
	// Without peek a kind may not dequeue: a parent could not look
	// ahead.  Missing enqueue and dequeue are the noop ones (filled in
	// as each qdisc is made).
	if (!qops->peek && qops->dequeue)
		return -EINVAL;
	if (const struct Qdisc_class_ops *cops = qops->cl_ops) {
		if (!(cops->find && cops->walk && cops->leaf))
			return -EINVAL;
		if (cops->tcf_block && !(cops->bind_tcf && cops->unbind_tcf))
			return -EINVAL;
	}
	if (qdisc_kinds == KINDS_MAX)
		return -ENOSPC;
	qdisc_base[qdisc_kinds++] = qops;
	return 0;
}
EXPORT_SYMBOL(register_qdisc);

int unregister_qdisc(const struct Qdisc_ops *qops)
{
	ovrin::spin_lock_guard lock(qdisc_mod_lock);
	for (int i = 0; i < qdisc_kinds; i++) {
		if (qdisc_base[i] != qops)
			continue;
		memmove(&qdisc_base[i], &qdisc_base[i + 1], size_t(qdisc_kinds - i - 1) * sizeof qdisc_base[0]);
		qdisc_base[--qdisc_kinds] = nullptr;
		return 0;
	}
	return -ENOENT;
}
EXPORT_SYMBOL(unregister_qdisc);

const struct Qdisc_ops *qdisc_lookup_ops(struct nlattr *kind)
{
	if (!kind)
		return nullptr;
	char name[IFNAMSIZ];
	if (nla_strlcpy(name, kind, sizeof name) >= sizeof name)
		return nullptr;
	return get_kind(name);
}

const struct Qdisc_ops *qdisc_default_ops(void)
{
	return kind_of_default();
}

void qdisc_get_default(char *buf, size_t len)
{
	ovrin::spin_lock_guard lock(qdisc_mod_lock);
	strscpy(buf, kind_of_default()->id, len);
}

int qdisc_set_default(const char *name)
{
	if (!capable(CAP_NET_ADMIN))
		return -EPERM;
	const struct Qdisc_ops *ops = get_kind(name);
	if (!ops) {
		request_module("sch_%s", name);
		ops = get_kind(name);
	}
	if (!ops)
		return -ENOENT;
	ovrin::spin_lock_guard lock(qdisc_mod_lock);
	if (default_kind)
		module_put(default_kind->owner);
	default_kind = ops;
	return 0;
}

} // extern "C"

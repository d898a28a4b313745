// Per-namespace sysctls: /proc/sys/net shows each task its own network
// namespace's tables.  An entry belongs to root of the namespace's owning
// user namespace where that is mapped, and whoever administers the
// namespace's network has the owner's rights on it.
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/net_namespace.h>
#include <ovrin/nsproxy.h>
#include <ovrin/sched.h>
#include <ovrin/sysctl.h>
#include <ovrin/task.h>

namespace {

struct net *current_net()
{
	struct nsproxy *nsproxy = current->nsproxy;
	return nsproxy ? nsproxy->net_ns : &init_net;
}

struct ctl_table_set *net_ctl_header_lookup(struct ctl_table_root *)
{
	return &current_net()->sysctls;
}

int is_seen(struct ctl_table_set *set)
{
	return &current_net()->sysctls == set;
}

struct net *net_of(struct ctl_table_header *head)
{
	return container_of(head->set, struct net, sysctls);
}

// With CAP_NET_ADMIN over the namespace (no audit record: this is asked
// for every look at an entry), the owner's bits stand for everyone.
int net_ctl_permissions(struct ctl_table_header *head, struct ctl_table *table)
{
	if (ns_capable_noaudit(net_of(head)->user_ns, CAP_NET_ADMIN)) {
		int mode = (table->mode >> 6) & 7;
		return (mode << 6) | (mode << 3) | mode;
	}
	return table->mode;
}

void net_ctl_set_ownership(struct ctl_table_header *head, struct ctl_table *, kuid_t *uid, kgid_t *gid)
{
	struct net *net = net_of(head);
	kuid_t ns_root_uid = make_kuid(net->user_ns, 0);
	kgid_t ns_root_gid = make_kgid(net->user_ns, 0);
	if (!uid_eq(ns_root_uid, INVALID_UID))
		*uid = ns_root_uid;
	if (!gid_eq(ns_root_gid, INVALID_GID))
		*gid = ns_root_gid;
}

int sysctl_net_init(struct net *net)
{
	setup_sysctl_set(&net->sysctls, &net_sysctl_root, is_seen);
	return 0;
}

void sysctl_net_exit(struct net *net)
{
	retire_sysctl_set(&net->sysctls);
}

constinit struct pernet_operations sysctl_pernet_ops = {
	.init = sysctl_net_init,
	.exit = sysctl_net_exit,
};

// The directory "net" of the common tree, empty there.
constinit struct ctl_table empty[1] = {};
constinit struct ctl_table_header *net_header = nullptr;

int __init net_sysctl_initcall(void)
{
	return net_sysctl_init();
}
core_initcall(net_sysctl_initcall);

} // namespace

extern "C" {

constinit struct ctl_table_root net_sysctl_root = {
	.default_set = {},
	.lookup = net_ctl_header_lookup,
	.set_ownership = net_ctl_set_ownership,
	.permissions = net_ctl_permissions,
};

int __init net_sysctl_init(void)
{
	net_header = register_sysctl("net", empty);
	if (!net_header)
		return -ENOMEM;
	setup_sysctl_set(&net_sysctl_root.default_set, &net_sysctl_root, nullptr);
	int ret = register_pernet_subsys(&sysctl_pernet_ops);
	if (ret) {
		unregister_sysctl_table(net_header);
		net_header = nullptr;
	}
	return ret;
}

struct ctl_table_header *register_net_sysctl(struct net *net, const char *path, struct ctl_table *table)
{
	return __register_sysctl_table(&net->sysctls, path, table);
}

void unregister_net_sysctl_table(struct ctl_table_header *header)
{
	unregister_sysctl_table(header);
}

} // extern "C"

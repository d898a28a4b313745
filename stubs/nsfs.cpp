// Stand-in for the cgroup namespaces as far as namespace files need them:
// there is one, the initial one, which is never freed, which every task
// shares and joining which changes nothing.
#include <ovrin/cred.h>
#include <ovrin/mutex.h>
#include <ovrin/proc_ns.h>
#include <ovrin/start_kernel.h>

#include "../fs/proc/internal.h"

namespace {

constinit DEFINE_MUTEX(stub_ns_mutex);

struct ns_common *stub_ns_get_common(struct ns_common *ns, const struct proc_ns_operations *ops)
{
	ovrin::mutex_guard lock(stub_ns_mutex);
	if (!ns->inum && proc_alloc_inum(&ns->inum))
		return nullptr;
	ns->ops = ops;
	return ns;
}

void stub_ns_put(struct ns_common *) {}

int stub_ns_install(struct nsset *, struct ns_common *)
{
	// Joining the only namespace of the kind changes nothing.
	return 0;
}

struct user_namespace *stub_ns_owner(struct ns_common *)
{
	return &init_user_ns;
}

#define STUB_KIND(table, number)                                                                   \
	constinit struct ns_common table##_init = {.inum = number};                                  \
	struct ns_common *table##_get(struct task_struct *)                                          \
	{                                                                                            \
		return stub_ns_get_common(&table##_init, &table);                                    \
	}

} // namespace

namespace {
STUB_KIND(cgroupns_operations, PROC_CGROUP_INIT_INO)
} // namespace

#define STUB_TABLE(table, kind_name, real, clone_flag)                                                 \
	constinit const struct proc_ns_operations table = {                                           \
		.name = kind_name,                                                                    \
		.real_ns_name = real,                                                                 \
		.type = clone_flag,                                                                   \
		.get = table##_get,                                                                   \
		.put = stub_ns_put,                                                                   \
		.install = stub_ns_install,                                                           \
		.owner = stub_ns_owner,                                                               \
	}

extern "C" {

STUB_TABLE(cgroupns_operations, "cgroup", nullptr, 0x02000000);

} // extern "C"

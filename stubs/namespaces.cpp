// Stand-in for the namespace kinds not built yet (IPC, cgroup) as
// far as namespace sets need them: each has only its
// initial namespace, which every set shares without counting, and asking
// for a new one fails with -EINVAL.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/nsproxy.h>
#include <ovrin/task.h>

namespace {

template <class T> T *share_only(unsigned long flags, unsigned long kind, T *old)
{
	return (flags & kind) ? static_cast<T *>(ERR_PTR(-EINVAL)) : old;
}

} // namespace

extern "C" {

struct ipc_namespace *copy_ipcs(unsigned long flags, struct user_namespace *, struct ipc_namespace *old)
{
	return share_only(flags, CF_NEW_IPC_NS, old);
}

void put_ipc_ns(struct ipc_namespace *) {}

struct cgroup_namespace *copy_cgroup_ns(unsigned long flags, struct user_namespace *, struct cgroup_namespace *old)
{
	return share_only(flags, CF_NEW_CGROUP_NS, old);
}

void put_cgroup_ns(struct cgroup_namespace *) {}

} // extern "C"

// Stand-in for the cgroup namespaces as far as namespace sets need them:
// there is only the initial namespace, which every set shares without
// counting, and asking for a new one fails with -EINVAL.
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

struct cgroup_namespace *copy_cgroup_ns(unsigned long flags, struct user_namespace *, struct cgroup_namespace *old)
{
	return share_only(flags, CF_NEW_CGROUP_NS, old);
}

void put_cgroup_ns(struct cgroup_namespace *) {}

} // extern "C"

// Stand-in for namespace sets until they are built: every task lives in
// the initial namespaces, and none can be created (-EINVAL).
#include <ovrin/errno.h>
#include <ovrin/nsproxy.h>
#include <ovrin/task.h>

extern "C" int copy_namespaces(unsigned long flags, struct task_struct *)
{
	constexpr unsigned long NEW_NS = CF_NEW_MOUNT_NS | CF_NEW_UTS_NS | CF_NEW_IPC_NS | CF_NEW_PID_NS |
					 CF_NEW_NET_NS | CF_NEW_CGROUP_NS;
	return (flags & NEW_NS) ? -EINVAL : 0;
}

extern "C" void exit_task_namespaces(struct task_struct *) {}

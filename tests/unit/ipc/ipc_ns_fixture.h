// A System V namespace of a test's own, the current task's for a scope:
// the start-up namespace of the test images has no tables.
#pragma once

#include "../kernel/deferred.h"

#include <ovrin/ipc_namespace.h>
#include <ovrin/nsproxy.h>
#include <ovrin/sched.h>

namespace ipctest {

struct ipc_scope {
	struct ipc_namespace ns = {};
	struct ipc_namespace *saved = current->nsproxy->ipc_ns;

	ipc_scope()
	{
		ns.user_ns = &init_user_ns;
		refcount_set(&ns.count, 1);
		msg_init_ns(&ns);
		sem_init_ns(&ns);
		shm_init_ns(&ns);
		current->nsproxy->ipc_ns = &ns;
	}
	~ipc_scope()
	{
		current->nsproxy->ipc_ns = saved;
		msg_exit_ns(&ns);
		sem_exit_ns(&ns);
		shm_exit_ns(&ns);
		rcu_test::grace_period();
	}
	ipc_scope(const ipc_scope &) = delete;
};

} // namespace ipctest

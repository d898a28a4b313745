// Stand-in for System V semaphores and shared memory until they are
// built: no task holds semaphore undo entries or created a segment; a
// namespace's two tables start with their default limits (the initial
// namespace's set at boot) and hold nothing to free.
#include <ovrin/init.h>
#include <ovrin/ipc.h>
#include <ovrin/ipc_namespace.h>

extern "C" {
__weak void exit_sem(struct task_struct *) {}
__weak void exit_shm(struct task_struct *) {}

void sem_init_ns(struct ipc_namespace *ns)
{
	ns->sem_ctls[0] = 32000;
	ns->sem_ctls[1] = 1024000000;
	ns->sem_ctls[2] = 500;
	ns->sem_ctls[3] = 32000;
	ns->used_sems = 0;
}

void shm_init_ns(struct ipc_namespace *ns)
{
	ns->shm_ctlmax = 0xFEFFFFFF;
	ns->shm_ctlall = 0xFEFFFFFF;
	ns->shm_ctlmni = 4096;
	ns->shm_rmid_forced = 0;
	ns->shm_tot = 0;
}

void sem_exit_ns(struct ipc_namespace *) {}
void shm_exit_ns(struct ipc_namespace *) {}
void shm_destroy_orphaned(struct ipc_namespace *) {}
}

namespace {

int __init stub_ipc_init()
{
	sem_init_ns(&init_ipc_ns);
	shm_init_ns(&init_ipc_ns);
	return 0;
}
device_initcall(stub_ipc_init);

} // namespace

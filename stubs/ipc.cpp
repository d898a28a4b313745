// Stand-in for System V IPC until it is built: no task holds semaphore
// undo entries or created a shared-memory segment; a namespace's tables
// start with their default limits and hold nothing to free.
#include <ovrin/ipc.h>
#include <ovrin/ipc_namespace.h>

extern "C" {
constinit int ipc_mni = 32768;

__weak void exit_sem(struct task_struct *) {}
__weak void exit_shm(struct task_struct *) {}

void sem_init_ns(struct ipc_namespace *ns)
{
	ns->sem_ctls[0] = SEMMSL;
	ns->sem_ctls[1] = SEMMNS;
	ns->sem_ctls[2] = SEMOPM;
	ns->sem_ctls[3] = SEMMNI;
	ns->used_sems = 0;
}

void msg_init_ns(struct ipc_namespace *ns)
{
	ns->msg_ctlmax = MSGMAX;
	ns->msg_ctlmnb = MSGMNB;
	ns->msg_ctlmni = MSGMNI;
	atomic_set(&ns->msg_bytes, 0);
	atomic_set(&ns->msg_hdrs, 0);
}

void shm_init_ns(struct ipc_namespace *ns)
{
	ns->shm_ctlmax = SHMMAX;
	ns->shm_ctlall = SHMALL;
	ns->shm_ctlmni = SHMMNI;
	ns->shm_rmid_forced = 0;
	ns->shm_tot = 0;
}

void sem_exit_ns(struct ipc_namespace *) {}
void msg_exit_ns(struct ipc_namespace *) {}
void shm_exit_ns(struct ipc_namespace *) {}
void shm_destroy_orphaned(struct ipc_namespace *) {}
}

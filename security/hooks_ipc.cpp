// The wrappers of the System V IPC hooks: the blobs of queues, segments,
// semaphore sets and messages, allocated before their modules' hooks run
// and freed after, and the checks of each operation on them.
#include <ovrin/errno.h>
#include <ovrin/ipc_namespace.h>
#include <ovrin/msg.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>

#include "qfx_call.h"

namespace {

// A kind's blob: null while no module asks for space of that kind.
int blob_alloc(void **blob, int size)
{
	*blob = nullptr;
	if (size == 0)
		return 0;
	*blob = kzalloc(size_t(size), GFP_KERNEL);
	return *blob ? 0 : -ENOMEM;
}

void blob_free(void **blob)
{
	kfree(*blob);
	*blob = nullptr;
}

} // namespace

extern "C" {

int qfx_ipc_alloc(struct kern_ipc_perm *kip)
{
	return blob_alloc(&kip->security, blob_sizes.lbs_ipc);
}

int security_ipc_permission(struct kern_ipc_perm *ipcp, short flag)
{
	return INT_HOOK(ipc_permission, 0, ipcp, flag);
}

void security_ipc_getsecid(struct kern_ipc_perm *ipcp, u32 *secid)
{
	*secid = 0;
	VOID_HOOK(ipc_getsecid, ipcp, secid);
}

int security_msg_msg_alloc(struct msg_msg *msg)
{
	int rc = blob_alloc(&msg->security, blob_sizes.lbs_msg_msg);
	if (rc)
		return rc;
	rc = INT_HOOK(msg_msg_alloc_security, 0, msg);
	if (rc)
		security_msg_msg_free(msg);
	return rc;
}

void security_msg_msg_free(struct msg_msg *msg)
{
	VOID_HOOK(msg_msg_free_security, msg);
	blob_free(&msg->security);
}

int security_msg_queue_alloc(struct kern_ipc_perm *msq)
{
	int rc = qfx_ipc_alloc(msq);
	if (rc)
		return rc;
	rc = INT_HOOK(msg_queue_alloc_security, 0, msq);
	if (rc)
		security_msg_queue_free(msq);
	return rc;
}

void security_msg_queue_free(struct kern_ipc_perm *msq)
{
	VOID_HOOK(msg_queue_free_security, msq);
	blob_free(&msq->security);
}

int security_msg_queue_associate(struct kern_ipc_perm *msq, int msqflg)
{
	return INT_HOOK(msg_queue_associate, 0, msq, msqflg);
}

int security_msg_queue_msgctl(struct kern_ipc_perm *msq, int cmd)
{
	return INT_HOOK(msg_queue_msgctl, 0, msq, cmd);
}

int security_msg_queue_msgsnd(struct kern_ipc_perm *msq, struct msg_msg *msg, int msqflg)
{
	return INT_HOOK(msg_queue_msgsnd, 0, msq, msg, msqflg);
}

int security_msg_queue_msgrcv(struct kern_ipc_perm *msq, struct msg_msg *msg, struct task_struct *target, long type,
			      int mode)
{
	return INT_HOOK(msg_queue_msgrcv, 0, msq, msg, target, type, mode);
}

int security_shm_alloc(struct kern_ipc_perm *shp)
{
	int rc = qfx_ipc_alloc(shp);
	if (rc)
		return rc;
	rc = INT_HOOK(shm_alloc_security, 0, shp);
	if (rc)
		security_shm_free(shp);
	return rc;
}

void security_shm_free(struct kern_ipc_perm *shp)
{
	VOID_HOOK(shm_free_security, shp);
	blob_free(&shp->security);
}

int security_shm_associate(struct kern_ipc_perm *shp, int shmflg)
{
	return INT_HOOK(shm_associate, 0, shp, shmflg);
}

int security_shm_shmctl(struct kern_ipc_perm *shp, int cmd)
{
	return INT_HOOK(shm_shmctl, 0, shp, cmd);
}

int security_shm_shmat(struct kern_ipc_perm *shp, unsigned long shmaddr, int shmflg)
{
	return INT_HOOK(shm_shmat, 0, shp, shmaddr, shmflg);
}

int security_sem_alloc(struct kern_ipc_perm *sma)
{
	int rc = qfx_ipc_alloc(sma);
	if (rc)
		return rc;
	rc = INT_HOOK(sem_alloc_security, 0, sma);
	if (rc)
		security_sem_free(sma);
	return rc;
}

void security_sem_free(struct kern_ipc_perm *sma)
{
	VOID_HOOK(sem_free_security, sma);
	blob_free(&sma->security);
}

int security_sem_associate(struct kern_ipc_perm *sma, int semflg)
{
	return INT_HOOK(sem_associate, 0, sma, semflg);
}

int security_sem_semctl(struct kern_ipc_perm *sma, int cmd)
{
	return INT_HOOK(sem_semctl, 0, sma, cmd);
}

int security_sem_semop(struct kern_ipc_perm *sma, struct sembuf *sops, unsigned nsops, int alter)
{
	return INT_HOOK(sem_semop, 0, sma, sops, nsops, alter);
}

} // extern "C"

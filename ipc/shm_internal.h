// What the shared-memory segments (shm.cpp) and their control commands
// (shm_ctl.cpp) share: the segment record, the namespace's table of them
// and the look-ups in it.
#pragma once

#include <ovrin/ipc.h>
#include <ovrin/list.h>
#include <ovrin/sched.h>
#include <ovrin/types.h>
#include "util.h"

// Fields other than shm_perm are guarded by the segment lock; those that
// decide destruction (shm_nattch, the mode bits) change only with table
// 2's rwsem held for writing too.
struct shmid_kernel {
	struct kern_ipc_perm shm_perm;
	struct file *shm_file;
	unsigned long shm_nattch;
	unsigned long shm_segsz;
	time64_t shm_atim;
	time64_t shm_dtim;
	time64_t shm_ctim;
	struct pid *shm_cprid;
	struct pid *shm_lprid;
	struct user_struct *mlock_user;
	struct task_struct *shm_creator; // valid while shm_clist is linked
	struct list_head shm_clist;
	struct ipc_namespace *ns;
};

inline struct ipc_ids &shm_ids(struct ipc_namespace *ns)
{
	return ns->ids[IPC_SHM_IDS];
}

inline struct shmid_kernel *shp_of(struct kern_ipc_perm *p)
{
	return container_of(p, struct shmid_kernel, shm_perm);
}

struct shmid_kernel *shm_obtain_object(struct ipc_namespace *ns, int id);
struct shmid_kernel *shm_obtain_object_check(struct ipc_namespace *ns, int id);
// Table 2's rwsem held for writing, segment locked: removes the segment,
// or marks it to go at its last detach.
void do_shm_rmid(struct ipc_namespace *ns, struct kern_ipc_perm *ipcp);
// Adds the segment's resident and swapped pages to the counts.
void shm_add_rss_swap(struct shmid_kernel *shp, unsigned long *rss, unsigned long *swp);

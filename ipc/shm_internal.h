// What the shared-memory segments (shm.cpp) and their control commands
// (shm_ctl.cpp) share: the segment record, the namespace's table of them
// and the look-ups in it.
#pragma once

#include <ovrin/err.h>
#include <ovrin/fs.h>
#include <ovrin/ipc.h>
#include <ovrin/list.h>
#include <ovrin/sched.h>
#include <ovrin/shmem.h>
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

template <class T>
inline T *err_as(void *p)
{
	return static_cast<T *>(p);
}

inline struct shmid_kernel *shm_obtain_object(struct ipc_namespace *ns, int id)
{
	struct kern_ipc_perm *p = ipc_obtain_object_idr(&shm_ids(ns), id);
	return IS_ERR(p) ? err_as<struct shmid_kernel>(p) : shp_of(p);
}

inline struct shmid_kernel *shm_obtain_object_check(struct ipc_namespace *ns, int id)
{
	struct kern_ipc_perm *p = ipc_obtain_object_check(&shm_ids(ns), id);
	return IS_ERR(p) ? err_as<struct shmid_kernel>(p) : shp_of(p);
}

// Table 2's rwsem held for writing, segment locked: removes the segment,
// or marks it to go at its last detach.
void do_shm_rmid(struct ipc_namespace *ns, struct kern_ipc_perm *ipcp);
// Adds the segment's resident and swapped pages to the counts.
inline void shm_add_rss_swap(struct shmid_kernel *shp, unsigned long *rss, unsigned long *swp)
{
	struct inode *inode = file_inode(shp->shm_file);
	*rss += inode->i_mapping->nrpages;
	*swp += SHMEM_I(inode)->swapped;
}

// What the semaphore calls and the control commands share: the set, its
// semaphores, undo records and sleepers, and the set locking.
#pragma once

#include <ovrin/ipc.h>
#include <ovrin/list.h>
#include <ovrin/pid.h>
#include <ovrin/types.h>
#include <uapi/ovrin/sem.h>
#include "util.h"

struct seq_file;
struct wake_q_head;

// Shared by the tasks that hold it; guarded by its lock (no storage on
// this build).
struct sem_undo_list {
	refcount_t refcnt;
	struct list_head list_proc;
};

constexpr int SEMMSL_FAST = 256;
constexpr int SEMOPM_FAST = 64;
constexpr int USE_GLOBAL_LOCK_HYSTERESIS = 10;
constexpr int SEMMNI_DEFAULT = 32000;

// All fields guarded by the set lock.
struct sem {
	int semval;
	struct pid *sempid;
	struct list_head pending_alter;
	struct list_head pending_const;
	time64_t sem_otime;
};

struct sem_array {
	struct kern_ipc_perm sem_perm;
	time64_t sem_ctime;
	struct list_head pending_alter;
	struct list_head pending_const;
	struct list_head list_id;
	int sem_nsems;
	int complex_count;
	unsigned int use_global_lock;
	struct sem sems[];
};

struct sem_undo {
	struct list_head list_proc;
	struct rcu_head rcu;
	struct sem_undo_list *ulp;
	struct list_head list_id;
	int semid;
	short *semadj;
};

// On a sleeping caller's stack.  status: -EINTR while it waits, then the
// result stored by the waker.
struct sem_queue {
	struct list_head list;
	struct task_struct *sleeper;
	struct sem_undo *undo;
	struct pid *pid;
	int status;
	struct sembuf *sops;
	struct sembuf *blocking;
	int nsops;
	bool alter;
	bool dupsop;
};

inline struct ipc_ids &sem_ids(struct ipc_namespace *ns)
{
	return ns->ids[IPC_SEM_IDS];
}

inline struct sem_array *sma_of(struct kern_ipc_perm *p)
{
	return container_of(p, struct sem_array, sem_perm);
}

extern "C" {

struct sem_array *sem_obtain_object(struct ipc_namespace *ns, int id);
struct sem_array *sem_obtain_object_check(struct ipc_namespace *ns, int id);
void sem_rcu_free(struct rcu_head *head);
void sem_lock_and_putref(struct sem_array *sma);
void sem_lock_global(struct sem_array *sma);
void sem_unlock_global(struct sem_array *sma);
void do_smart_update(struct sem_array *sma, struct sembuf *sops, int nsops, bool otime, struct wake_q_head *wake_q);
int count_semcnt(struct sem_array *sma, int semnum, bool count_zero);
void freeary(struct ipc_namespace *ns, struct kern_ipc_perm *ipcp);
long ksys_semctl(int semid, int semnum, int cmd, unsigned long arg, int version);
int sysvipc_sem_proc_show(struct seq_file *s, void *it);

} // extern "C"

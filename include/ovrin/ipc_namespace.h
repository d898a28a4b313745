// The IPC namespace record: the three System V object tables with their
// limits, the POSIX queue settings, and the common header every System V
// object begins with.  The initial namespace is static.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/idr.h>
#include <ovrin/llist.h>
#include <ovrin/proc_ns.h>
#include <ovrin/rcupdate.h>
#include <ovrin/refcount.h>
#include <ovrin/rhashtable.h>
#include <ovrin/rwsem.h>
#include <ovrin/types.h>
#include <ovrin/cred.h>

struct user_namespace;
struct ucounts;
struct vfsmount;

// The common header of a semaphore set, message queue or segment.
// `lock` takes no storage on this single-processor build: sections under
// it never sleep.  `deleted` is tested after every lockless look-up.
struct kern_ipc_perm {
	bool deleted;
	int id;
	int key;
	kuid_t uid;
	kgid_t gid;
	kuid_t cuid;
	kgid_t cgid;
	unsigned short mode;
	unsigned long seq;
	void *security;
	struct rhash_head khtnode;
	struct rcu_head rcu;
	refcount_t refcount;
};

// One kind's table: index to object (`ipcs_idr`) and key to object
// (`key_ht`, keys other than 0).  `rwsem` is held for writing by creation,
// removal and the set command, for reading by the info commands and the
// /proc readers; it guards every other member.
struct ipc_ids {
	int in_use;
	unsigned short seq;
	struct rw_semaphore rwsem;
	struct idr ipcs_idr;
	int max_idx;
	int last_idx;
	struct rhashtable key_ht;
};

enum { IPC_SEM_IDS = 0, IPC_MSG_IDS = 1, IPC_SHM_IDS = 2 };

struct ipc_namespace {
	refcount_t count;
	struct ipc_ids ids[3];

	int sem_ctls[4];
	int used_sems;

	unsigned int msg_ctlmax;
	unsigned int msg_ctlmnb;
	unsigned int msg_ctlmni;
	atomic_t msg_bytes;
	atomic_t msg_hdrs;

	size_t shm_ctlmax;
	size_t shm_ctlall;
	unsigned long shm_tot;
	int shm_ctlmni;
	int shm_rmid_forced;

	struct vfsmount *mq_mnt;
	unsigned int mq_queues_count;
	unsigned int mq_queues_max;
	unsigned int mq_msg_max;
	unsigned int mq_msgsize_max;
	unsigned int mq_msg_default;
	unsigned int mq_msgsize_default;

	struct user_namespace *user_ns;
	struct ucounts *ucounts;
	struct llist_node mnt_llist;
	struct ns_common ns;
};

__BEGIN_DECLS
extern struct ipc_namespace init_ipc_ns;
__END_DECLS

inline struct ipc_namespace *get_ipc_ns(struct ipc_namespace *ns)
{
	if (ns)
		refcount_inc(&ns->count);
	return ns;
}

__BEGIN_DECLS

// Per-namespace set-up and teardown of the System V kinds, called for the
// initial namespace at boot and by the namespace code for the others.
void sem_init_ns(struct ipc_namespace *ns);
void sem_exit_ns(struct ipc_namespace *ns);
void msg_init_ns(struct ipc_namespace *ns);
void msg_exit_ns(struct ipc_namespace *ns);
void shm_init_ns(struct ipc_namespace *ns);
void shm_exit_ns(struct ipc_namespace *ns);
// Destroys the unattached segments whose creator has exited (the
// "shm_rmid_forced" switch).
void shm_destroy_orphaned(struct ipc_namespace *ns);
__END_DECLS

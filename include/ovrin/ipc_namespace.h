// IPC namespaces: what a group of tasks shares for inter-process
// communication (the System V limits and tables, the POSIX queue limits
// and the namespace's mqueue instance), reference counted, and freed by a
// work item once the last reference is gone.  The initial one is static.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/llist.h>
#include <ovrin/proc_ns.h>
#include <ovrin/refcount.h>
#include <ovrin/types.h>

struct nsproxy;
struct task_struct;
struct ucounts;
struct user_namespace;
struct vfsmount;

// The System V limits' defaults.
#define SEMMSL 32000
#define SEMMNS 1024000000
#define SEMOPM 500
#define SEMMNI 32000
#define MSGMAX 8192
#define MSGMNB 16384
#define MSGMNI 32000
#define SHMMAX 0xFEFFFFFFUL
#define SHMALL 0xFEFFFFFFUL
#define SHMMNI 4096

struct ipc_namespace {
	refcount_t count;
	// Semaphores: per-set maximum, system-wide maximum, operations per
	// call, number of sets; and the semaphores in use.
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
	// Removes a segment at its creator's exit or last detach.
	int shm_rmid_forced;
	// The internal mqueue mount; the queues made (under mq_lock) and the
	// limits of new ones.
	struct vfsmount *mq_mnt;
	unsigned int mq_queues_count;
	unsigned int mq_queues_max;
	unsigned int mq_msg_max;
	unsigned int mq_msgsize_max;
	unsigned int mq_msg_default;
	unsigned int mq_msgsize_default;
	// The owner, referenced, and the creator's charge of one namespace.
	struct user_namespace *user_ns;
	struct ucounts *ucounts;
	// On free_ipc_list once the count reached 0.
	struct llist_node mnt_llist;
	struct ns_common ns;
};

__BEGIN_DECLS
extern struct ipc_namespace init_ipc_ns;
// Indices per System V table: 32768, or 16777216 with "ipcmni_extend".
extern int ipc_mni;
// System V's per-namespace set-up and tear-down, kind by kind.
void sem_init_ns(struct ipc_namespace *ns);
void msg_init_ns(struct ipc_namespace *ns);
void shm_init_ns(struct ipc_namespace *ns);
void sem_exit_ns(struct ipc_namespace *ns);
void msg_exit_ns(struct ipc_namespace *ns);
void shm_exit_ns(struct ipc_namespace *ns);
// Destroys the namespace's segments whose creator is gone and that
// nobody has attached.
void shm_destroy_orphaned(struct ipc_namespace *ns);
__END_DECLS

static inline struct ipc_namespace *get_ipc_ns(struct ipc_namespace *ns)
{
	if (ns)
		refcount_inc(&ns->count);
	return ns;
}

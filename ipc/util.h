// The machinery the three System V kinds share: identifiers, get-or-create
// by key, permission checks, look-ups, removal, the conversions of the
// permission record, and the /proc/sysvipc listings.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/ipc_namespace.h>
#include <ovrin/nsproxy.h>
#include <ovrin/sched.h>
#include <asm/current.h>
#include <ovrin/types.h>
#include <uapi/ovrin/ipc.h>

struct seq_file;
struct pid_namespace;
struct user_namespace;

// The capability that overrides the permission bits of an object.
#define CAP_IPC_OWNER 15

struct ipc_params {
	int key;
	int flg;
	union {
		size_t size; // shared memory
		int nsems;   // semaphores
	} u;
};

// The hooks a kind plugs into ipcget.  `more_checks` may be null.
struct ipc_ops {
	int (*getnew)(struct ipc_namespace *ns, struct ipc_params *params);
	int (*associate)(struct kern_ipc_perm *perm, int flg);
	int (*more_checks)(struct kern_ipc_perm *perm, struct ipc_params *params);
};

__BEGIN_DECLS
// Indices per table, the position of the sequence number in an id and the
// smallest allocation window; "ipcmni_extend" raises all three.
extern int ipc_mni;
extern int ipc_mni_shift;
extern int ipc_min_cycle;

void ipc_init_ids(struct ipc_ids *ids);
// Frees the index allocator and the key table of an emptied table.
void ipc_destroy_ids(struct ipc_ids *ids);
int ipc_addid(struct ipc_ids *ids, struct kern_ipc_perm *nw, int limit);
int ipcget(struct ipc_namespace *ns, struct ipc_ids *ids, const struct ipc_ops *ops, struct ipc_params *params);
int ipcperms(struct ipc_namespace *ns, struct kern_ipc_perm *ipcp, short flag);
struct kern_ipc_perm *ipc_obtain_object_idr(struct ipc_ids *ids, int id);
struct kern_ipc_perm *ipc_obtain_object_check(struct ipc_ids *ids, int id);
struct kern_ipc_perm *ipcctl_obtain_check(struct ipc_namespace *ns, struct ipc_ids *ids, int id, int cmd,
					  struct ipc64_perm *perm, int extra_perm);
int ipc_update_perm(struct ipc64_perm *in, struct kern_ipc_perm *out);
void ipc_rmid(struct ipc_ids *ids, struct kern_ipc_perm *ipcp);
void ipc_set_key_private(struct ipc_ids *ids, struct kern_ipc_perm *ipcp);
void kernel_to_ipc64_perm(struct kern_ipc_perm *in, struct ipc64_perm *out);
void ipc64_perm_to_ipc_perm(struct ipc64_perm *in, struct ipc_perm *out);
int ipc_parse_version(int *cmd);
bool ipc_rcu_getref(struct kern_ipc_perm *ptr);
void ipc_rcu_putref(struct kern_ipc_perm *ptr, void (*func)(struct rcu_head *head));
// Highest index in use, or 0 for an empty table (the info commands).
int ipc_get_maxidx(struct ipc_ids *ids);
void free_ipcs(struct ipc_namespace *ns, struct ipc_ids *ids,
	       void (*free)(struct ipc_namespace *ns, struct kern_ipc_perm *perm));
void ipc_init_proc_interface(const char *path, const char *header, int ids, int (*show)(struct seq_file *s, void *it));
// The reader's pid namespace and user namespace of a /proc/sysvipc file.
struct pid_namespace *ipc_seq_pid_ns(struct seq_file *s);
struct user_namespace *ipc_seq_user_ns(struct seq_file *s);
__END_DECLS

inline int ipcid_to_idx(int id)
{
	return id & ((1 << ipc_mni_shift) - 1);
}

inline int ipcid_to_seqx(int id)
{
	return id >> ipc_mni_shift;
}

inline int ipcid_seq_max(void)
{
	return 0x7FFFFFFF >> ipc_mni_shift;
}

inline struct ipc_namespace *current_ipc_ns(void)
{
	return current->nsproxy->ipc_ns;
}

// The object lock takes no storage on this build (one processor, no
// preemption); the calls mark where it is held.
inline void ipc_lock_object(struct kern_ipc_perm *)
{
}
inline void ipc_unlock_object(struct kern_ipc_perm *)
{
}

inline bool ipc_valid_object(struct kern_ipc_perm *perm)
{
	return !perm->deleted;
}

__BEGIN_DECLS
// Boot-time set-up of each kind: its initial-namespace limits and its
// /proc/sysvipc file.
void msg_init(void);
void sem_init(void);
void shm_init(void);
__END_DECLS

// Task credentials: user and group ids and capabilities.
#pragma once

#include <asm/current.h>
#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/proc_ns.h>
#include <ovrin/ratelimit.h>
#include <ovrin/rcupdate.h>
#include <ovrin/refcount.h>
#include <ovrin/types.h>

typedef struct {
	u32 val;
} kuid_t;
typedef struct {
	u32 val;
} kgid_t;

// One bit per capability.
typedef struct {
	u64 val;
} kernel_cap_t;

struct user_struct;
struct ucounts;
struct group_info;
struct user_namespace;
struct key;

// A task's identity.  Shared by reference and never changed once another
// task can see it: a change is a prepared copy, committed or aborted.
struct cred {
	atomic_t usage;
	kuid_t uid;
	kgid_t gid;
	kuid_t suid;
	kgid_t sgid;
	kuid_t euid;
	kgid_t egid;
	kuid_t fsuid;
	kgid_t fsgid;
	unsigned int securebits;
	kernel_cap_t cap_inheritable;
	kernel_cap_t cap_permitted;
	kernel_cap_t cap_effective;
	kernel_cap_t cap_bset;
	kernel_cap_t cap_ambient;
	unsigned char jit_keyring;
	struct key *session_keyring;
	struct key *process_keyring;
	struct key *thread_keyring;
	struct key *request_key_auth;
	void *security;
	struct user_struct *user;
	struct user_namespace *user_ns;
	struct group_info *group_info;
	// While alive: never reachable by RCU readers, so freed at once.
	// After the last put: the deferred free's callback.
	union {
		int non_rcu;
		struct rcu_head rcu;
	};
};

// A user namespace's view of ids: up to 340 ranges, each mapping
// [first, first + count) inside the namespace onto kernel ids from
// lower_first.  Up to five are kept inline in written order; more live in
// two arrays, one sorted by first and one by lower_first.
#define UID_GID_MAP_MAX_BASE_EXTENTS 5
#define UID_GID_MAP_MAX_EXTENTS 340
struct uid_gid_extent {
	u32 first;
	u32 lower_first;
	u32 count;
};
struct uid_gid_map {
	// Set last: a reader sees no map or a complete one.
	u32 nr_extents;
	union {
		struct uid_gid_extent extent[UID_GID_MAP_MAX_BASE_EXTENTS];
		struct {
			struct uid_gid_extent *forward;
			struct uid_gid_extent *reverse;
		};
	};
};

// The user namespace a capability is checked in and ids are seen from.
#define UCOUNT_COUNTS 12
// Bit of a user namespace's flags: its tasks may set their groups.
#define USERNS_SETGROUPS_ALLOWED 1UL
struct ctl_table_header;
struct ctl_table_set;

struct user_namespace {
	int level;
	struct user_namespace *parent;
	// The creator's effective ids.
	kuid_t owner;
	// The counts record of the namespace's creator, which it holds (null
	// for the initial namespace), and the limits of the per-user counts
	// in the namespace (namespaces made, watches, ...).
	struct ucounts *ucounts;
	int ucount_max[UCOUNT_COUNTS];
	struct uid_gid_map uid_map;
	struct uid_gid_map gid_map;
	struct uid_gid_map projid_map;
	atomic_t count;
	kgid_t group;
	struct ns_common ns;
	unsigned long flags;
	// Whether the creator held CAP_SETFCAP: only then may the namespace
	// map its parent's root by itself.
	bool parent_could_setfcap;
	// On the list of namespaces waiting to be freed.
	struct user_namespace *free_next;
	// The namespace's sysctl set (its user.max_* limits) and the table
	// registered in it.
	struct ctl_table_set *set;
	struct ctl_table_header *sysctls;
	// The key service's registers of the user and persistent keyrings
	// (made on first use), and the keyrings published by name (an empty
	// list until the first; under the key service's name lock).
	struct key *user_keyring_register;
	struct key *persistent_keyring_register;
	struct list_head keyring_name_list;
};

// What is counted per user, across every namespace: its tasks, queued
// signals, epoll watches, message-queue bytes, locked shared memory,
// descriptors in flight, pipe slots and locked pages.  Found by uid in a
// hash (kernel/user.cpp) while some credential or other holder refers to
// it.
struct user_struct {
	refcount_t __count;
	atomic_t processes;
	atomic_t sigpending;
	atomic_long_t epoll_watches;
	unsigned long mq_bytes;
	unsigned long locked_shm;
	unsigned long unix_inflight;
	atomic_long_t pipe_bufs;
	// Unhashed (both pointers null) once the record is removed.
	struct hlist_node uidhash_node;
	kuid_t uid;
	atomic_long_t locked_vm;
	// Kept for the user's messages; nothing consults it yet.
	struct ratelimit_state ratelimit;
};

struct task_struct;
struct file;

#define CAP_CHOWN 0
#define CAP_DAC_OVERRIDE 1
#define CAP_DAC_READ_SEARCH 2
#define CAP_FOWNER 3
#define CAP_FSETID 4
#define CAP_KILL 5
#define CAP_SETGID 6
#define CAP_SETUID 7
#define CAP_SETPCAP 8
#define CAP_OVRIN_IMMUTABLE 9
#define CAP_SYS_RAWIO 17
#define CAP_SYS_CHROOT 18
#define CAP_SYS_TTY_CONFIG 26
#define CAP_NET_ADMIN 12
#define CAP_NET_BIND_SERVICE 10
#define CAP_NET_BROADCAST 11
#define CAP_NET_RAW 13
#define CAP_IPC_LOCK 14
#define CAP_NET_ADMIN 12
#define CAP_SYS_MODULE 16
#define CAP_SYS_PTRACE 19
#define CAP_SYS_PACCT 20
#define CAP_SYS_ADMIN 21
#define CAP_SYS_BOOT 22
#define CAP_SYS_NICE 23
#define CAP_SYS_TIME 25
#define CAP_SYS_RESOURCE 24
#define CAP_MKNOD 27
#define CAP_LEASE 28
#define CAP_AUDIT_WRITE 29
#define CAP_AUDIT_CONTROL 30
#define CAP_SETFCAP 31
#define CAP_MAC_OVERRIDE 32
#define CAP_SYSLOG 34
#define CAP_WAKE_ALARM 35
#define CAP_AUDIT_READ 37
#define CAP_PERFMON 38
#define CAP_BPF 39
#define CAP_CHECKPOINT_RESTORE 40
#define CAP_LAST_CAP 40
#define CAP_FULL_SET (kernel_cap_t{(1ULL << (CAP_LAST_CAP + 1)) - 1})

// Bits of a cred's securebits: a change of uid leaves the capabilities
// alone.
#define SECURE_NO_SETUID_FIXUP 2

__BEGIN_DECLS
// Whether the current task has the capability (audited); a success marks
// the task as having used privilege.  A capability past CAP_LAST_CAP is a
// bug.
bool capable(int cap);
// Whether another task's objective credentials hold the capability, in
// the initial namespace or in ns; the _noaudit forms leave no audit
// record.  The task is not marked.
bool has_capability(struct task_struct *t, int cap);
bool has_capability_noaudit(struct task_struct *t, int cap);
bool has_ns_capability(struct task_struct *t, struct user_namespace *ns, int cap);
bool has_ns_capability_noaudit(struct task_struct *t, struct user_namespace *ns, int cap);
// Whether the credentials the file was opened with hold the capability.
bool file_ns_capable(const struct file *file, struct user_namespace *ns, int cap);
extern struct user_namespace init_user_ns;

extern struct cred init_cred;
extern struct user_struct root_user;
struct cred *prepare_creds(void);
struct cred *prepare_exec_creds(void);
struct cred *prepare_kernel_cred(struct task_struct *daemon);
struct cred *cred_alloc_blank(void);
int commit_creds(struct cred *nw);
void abort_creds(struct cred *nw);
const struct cred *override_creds(const struct cred *nw);
void revert_creds(const struct cred *old);
void __put_cred(struct cred *cred);
const struct cred *get_task_cred(struct task_struct *task);
int copy_creds(struct task_struct *p, unsigned long clone_flags);
void exit_creds(struct task_struct *task);
int cred_fscmp(const struct cred *a, const struct cred *b);
// fs.suid_dumpable: the dump mode a change of identity leaves.
extern int suid_dumpable;

// Takes a reference on a user's record; free_uid drops one (null
// ignored), the last unhashing and freeing the record.  Any context.
struct user_struct *get_uid(struct user_struct *u);
void free_uid(struct user_struct *u);
// The record of uid with a reference taken, or null when none exists (no
// record is made).
struct user_struct *find_user(kuid_t uid);
// Makes the cache user records come from (a subsystem initcall; the test
// images call it themselves).
int uid_cache_init(void);
// A new user namespace owned by the credentials' effective user.
int create_user_ns(struct cred *nw);
// kernel.unprivileged_userns_clone: whether users without CAP_SYS_ADMIN
// may create user namespaces.
extern int unprivileged_userns_clone;

struct inode;
// Whether the current task holds the capability in the namespace (without
// an audit record for ns_capable_noaudit).
bool ns_capable(struct user_namespace *ns, int cap);
bool ns_capable_noaudit(struct user_namespace *ns, int cap);
// Whether the current task holds the capability over the inode: in its
// namespace, with the inode's owner and group mapped there.
bool capable_wrt_inode_uidgid(const struct inode *inode, int cap);
// Whether both the inode's owner and group have a mapping in ns.
bool privileged_wrt_inode_uidgid(struct user_namespace *ns, const struct inode *inode);
// Supplementary groups (kernel/groups.cpp): an immutable, counted list,
// sorted when it is set so that membership is a binary search.
struct group_info {
	atomic_t usage;
	int ngroups;
	kgid_t gid[];
};
// The most groups a list set from user space may hold.
#define NGROUPS_MAX 65536
extern struct group_info init_groups;
// A list of count entries still to be filled, counted once; null when
// memory is short.
struct group_info *groups_alloc(int count);
void groups_free(struct group_info *group_info);
void groups_sort(struct group_info *group_info);
// Whether gid is in the sorted list (never, for no list).
int groups_search(const struct group_info *group_info, kgid_t gid);
// Points prepared credentials at the list, with a reference of their own.
void set_groups(struct cred *nw, struct group_info *group_info);
int set_current_groups(struct group_info *group_info);
// Whether the current task may replace its supplementary groups.
bool may_setgroups(void);
// Whether the current task's file-system (effective) group or a
// supplementary group is gid.
bool in_group_p(kgid_t gid);
bool in_egroup_p(kgid_t gid);
// Whether the namespace lets its members set their groups at all.
bool userns_may_setgroups(const struct user_namespace *ns);
// Whether an id has a mapping in the namespace, and the id seen from it
// (the overflow id, 65534, when it has none).
bool kuid_has_mapping(struct user_namespace *ns, kuid_t uid);
bool kgid_has_mapping(struct user_namespace *ns, kgid_t gid);
u32 from_kuid_munged(struct user_namespace *ns, kuid_t uid);
u32 from_kgid_munged(struct user_namespace *ns, kgid_t gid);
// A namespace's uid as a kernel uid (INVALID_UID when it has none), and
// back ((u32)-1 when the kernel uid has no mapping there).
kuid_t make_kuid(struct user_namespace *ns, u32 uid);
u32 from_kuid(struct user_namespace *ns, kuid_t kuid);
kgid_t make_kgid(struct user_namespace *ns, u32 gid);
u32 from_kgid(struct user_namespace *ns, kgid_t kgid);
// Whether the current task may change ids in the namespace with the
// capability (CAP_SETUID or CAP_SETGID).
bool ns_capable_setid(struct user_namespace *ns, int cap);
// The per-user record of uid, found or made with a reference (null when
// memory is short).
struct user_struct *alloc_uid(kuid_t uid);
// Moves prepared credentials to the record of their real uid, marking the
// caller when that user is over its process limit: 0 or -EAGAIN.
int set_user(struct cred *nw);
// Whether the current task's namespace is ns or lies below it.
bool current_in_userns(const struct user_namespace *ns);
// Whether the task's tracer (if any) holds CAP_SYS_PTRACE in ns.
bool ptracer_capable(struct task_struct *tsk, struct user_namespace *ns);
// Whether exec honours file capabilities ("no_file_caps" clears it).
extern int file_caps_enabled;
// kernel.overflowuid and kernel.overflowgid: what an id that does not fit
// shows as.
extern int overflowuid, overflowgid;
__END_DECLS

inline const struct cred *get_cred(const struct cred *cred)
{
	auto *c = const_cast<struct cred *>(cred);
	if (!c)
		return c;
	c->non_rcu = 0;
	atomic_inc(&c->usage);
	return c;
}

inline struct group_info *get_group_info(struct group_info *gi)
{
	atomic_inc(&gi->usage);
	return gi;
}

inline void put_group_info(struct group_info *gi)
{
	if (gi && atomic_dec_and_test(&gi->usage))
		groups_free(gi);
}

inline void put_cred(const struct cred *cred)
{
	auto *c = const_cast<struct cred *>(cred);
	if (c && atomic_dec_and_test(&c->usage))
		__put_cred(c);
}

#define current_uid() (current_cred()->uid)
#define current_euid() (current_cred()->euid)
#define current_fsuid() (current_cred()->fsuid)
#define current_user_ns() (current_cred()->user_ns)
#define task_cred_xxx(task, xxx) ((task)->real_cred->xxx)
#define task_uid(task) (task_cred_xxx((task), uid))
#define task_euid(task) (task_cred_xxx((task), euid))

#define GLOBAL_ROOT_UID (kuid_t{0})
#define GLOBAL_ROOT_GID (kgid_t{0})
#define INVALID_UID (kuid_t{0xffffffffU})
#define INVALID_GID (kgid_t{0xffffffffU})

inline bool cap_raised(kernel_cap_t c, int cap)
{
	return (c.val >> cap) & 1;
}

inline bool uid_eq(kuid_t a, kuid_t b)
{
	return a.val == b.val;
}
inline bool gid_eq(kgid_t a, kgid_t b)
{
	return a.val == b.val;
}
inline bool uid_valid(kuid_t uid)
{
	return uid.val != INVALID_UID.val;
}
inline bool gid_valid(kgid_t gid)
{
	return gid.val != INVALID_GID.val;
}

#include <ovrin/sched.h>

// The running task's subjective credentials (init_cred before the first
// task has its own): read on every permission check, so in place.
static __always_inline const struct cred *current_cred(void)
{
	const struct cred *c = current->cred;
	return c ? c : &init_cred;
}

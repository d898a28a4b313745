// Namespace identities: what every kind of namespace shares (its number
// and the operations of its kind), the fixed numbers of the initial
// namespaces, and the namespace files that name one.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/refcount.h>
#include <ovrin/types.h>

struct dentry;
struct file;
struct nsset;
struct path;
struct task_struct;
struct user_namespace;

struct proc_ns_operations;

// Embedded in every namespace: its number and kind, and for the kinds
// that count their users here (network), that count.
struct ns_common {
	struct dentry *stashed;
	const struct proc_ns_operations *ops;
	unsigned int inum;
	refcount_t count;
};

// One kind of namespace.
struct proc_ns_operations {
	const char *name;
	// The kind's own name where name is an alias ("pid_for_children").
	const char *real_ns_name;
	// Its clone flag.
	int type;
	// The task's namespace of this kind with a reference, or null.
	struct ns_common *(*get)(struct task_struct *task);
	void (*put)(struct ns_common *ns);
	// Makes the namespace part of the set being entered: 0 or -errno.
	int (*install)(struct nsset *nsset, struct ns_common *ns);
	struct user_namespace *(*owner)(struct ns_common *ns);
	struct ns_common *(*get_parent)(struct ns_common *ns);
};

// The numbers of the initial namespaces.
#define PROC_IPC_INIT_INO 0xEFFFFFFFU
#define PROC_UTS_INIT_INO 0xEFFFFFFEU
#define PROC_USER_INIT_INO 0xEFFFFFFDU
#define PROC_PID_INIT_INO 0xEFFFFFFCU
#define PROC_CGROUP_INIT_INO 0xEFFFFFFBU
#define PROC_TIME_INIT_INO 0xEFFFFFFAU

__BEGIN_DECLS
extern const struct proc_ns_operations netns_operations;
extern const struct proc_ns_operations utsns_operations;
extern const struct proc_ns_operations ipcns_operations;
extern const struct proc_ns_operations pidns_operations;
extern const struct proc_ns_operations pidns_for_children_operations;
extern const struct proc_ns_operations userns_operations;
extern const struct proc_ns_operations mntns_operations;
extern const struct proc_ns_operations cgroupns_operations;

// The file of the task's namespace of this kind, as a path: 0 or -errno.
int ns_get_path(struct path *path, struct task_struct *task, const struct proc_ns_operations *ns_ops);
// The same for the namespace get_ns(data) returns with a reference.
typedef struct ns_common *ns_get_path_helper_t(void *data);
int ns_get_path_cb(struct path *path, ns_get_path_helper_t *get_ns, void *data);
// The helper ns_get_path gives ns_get_path_cb: the task's namespace of the
// kind, with a reference, or null.
struct ns_get_path_task_args {
	const struct proc_ns_operations *ns_ops;
	struct task_struct *task;
};
struct ns_common *ns_get_path_task(void *data);
// A new close-on-exec descriptor of the namespace get_ns(ns) returns (a
// reference, or an error pointer): the descriptor or -errno.
int open_related_ns(struct ns_common *ns, struct ns_common *(*get_ns)(struct ns_common *ns));
// The namespace file of descriptor fd, with a reference: -EBADF when not
// open, -EINVAL when no namespace file.
struct file *proc_ns_fget(int fd);
// Whether ns is the namespace of the nsfs file with this device and inode.
bool ns_match(const struct ns_common *ns, dev_t dev, ino_t ino);
// "kind:[number]" of the task's namespace of this kind: its length or
// -errno.
int ns_get_name(char *buf, size_t size, struct task_struct *task, const struct proc_ns_operations *ns_ops);
// Whether the file is a namespace file.
bool proc_ns_file(const struct file *file);
// The dentry operations of every namespace file: what tells a namespace
// file's dentry from any other.
extern const struct dentry_operations ns_dentry_operations;
__END_DECLS

// Security modules: the hooks the rest of the kernel asks before it acts.
// Each returns 0 to allow, or a negative errno.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/cred.h>

struct cred;
struct kernfs_node;
struct file;
struct mm_struct;
struct user_namespace;
struct timespec64;
struct timezone;
struct task_struct;
struct siginfo;
struct ovrin_binprm;
struct path;
struct super_block;
struct vfsmount;

// Options of a capability check: CAP_OPT_NOAUDIT leaves no audit record.
#define CAP_OPT_NONE 0x0
#define CAP_OPT_NOAUDIT 0x2

// What a lockdown may forbid.
enum lockdown_reason {
	LOCKDOWN_MODULE_PARAMETERS = 12,
};

struct dentry;
struct inode;
struct path;

__BEGIN_DECLS
// The lowest address a user mapping may take.
extern unsigned long mmap_min_addr;
// The answer on a capability held in a user namespace: 0 when allowed.
int security_capable(const struct cred *cred, struct user_namespace *ns, int cap, unsigned int opts);
// Whether the kernel is locked down against what.
int security_locked_down(enum lockdown_reason what);
// A syslog action (SYSLOG_ACTION_*).
int security_syslog(int type);
// A new kernfs node below parent: 0, or the first module's refusal.
int security_kernfs_init_security(struct kernfs_node *kn_dir, struct kernfs_node *kn);
// Setting the wall clock or the time zone (either may be NULL): the
// capability module refuses with -EPERM without CAP_SYS_TIME.
int security_settime64(const struct timespec64 *ts, const struct timezone *tz);
// Mapping the file (null: anonymous memory) with the protection and flags.
int security_mmap_file(struct file *file, unsigned long prot, unsigned long flags);
// A mapping at addr.
int security_mmap_addr(unsigned long addr);
// Charges pages to the commit counter when the policy allows them: 0, or
// -ENOMEM with nothing charged.
int security_vm_enough_memory_mm(struct mm_struct *mm, long pages);
// Credentials: a copy gets its blob, a freed record loses it.
int security_prepare_creds(struct cred *nw, const struct cred *old, unsigned int gfp);
int security_cred_alloc_blank(struct cred *cred, unsigned int gfp);
void security_cred_free(struct cred *cred);
// Tasks: a new one gets its blob (clone flags), a freed one loses it.
int security_task_alloc(struct task_struct *task, unsigned long clone_flags);
void security_task_free(struct task_struct *task);
// Sending sig with info (a record or a sentinel) to p, on behalf of cred
// (null: the current task).
int security_task_kill(struct task_struct *p, struct siginfo *info, int sig, const struct cred *cred);
// Inodes: access to an inode with a permission mask, following a link
// (rcu: the walk holds no references and must not sleep).
int security_inode_permission(struct inode *inode, int mask);
int security_inode_follow_link(struct dentry *dentry, struct inode *inode, bool rcu);
// Attribute changes and reads: whether a change must remove security
// privileges (1), their removal, and the checks of a change, of reading
// the attributes and of a file system's statistics.
struct iattr;
struct kstatfs;
int security_inode_need_killpriv(struct dentry *dentry);
int security_inode_killpriv(struct user_namespace *mnt_userns, struct dentry *dentry);
int security_inode_setattr(struct dentry *dentry, struct iattr *attr);
int security_inode_getattr(const struct path *path);
int security_sb_statfs(struct dentry *dentry);
int security_inode_readlink(struct dentry *dentry);
int security_path_chmod(const struct path *path, unsigned short mode);
int security_path_chown(const struct path *path, kuid_t uid, kgid_t gid);

// Program execution: the credentials for the program about to be searched,
// each handler pass, and the credentials a loader's file gives.
int security_bprm_creds_for_exec(struct ovrin_binprm *bprm);
int security_bprm_check(struct ovrin_binprm *bprm);
int security_bprm_creds_from_file(struct ovrin_binprm *bprm, struct file *file);
// Mounts: a mount request, a new superblock about to be mounted, an
// unmount, a change of root.
int security_sb_mount(const char *dev_name, const struct path *path, const char *type, unsigned long flags,
		      void *data);
int security_sb_kern_mount(struct super_block *sb);
int security_sb_umount(struct vfsmount *mnt, int flags);
int security_sb_pivotroot(const struct path *old_path, const struct path *new_path);
// Open files: a new one gets its blob, a released one loses it; opening,
// reading or writing it (mask PERM_READ or PERM_WRITE).
int security_file_alloc(struct file *file);
void security_file_free(struct file *file);
int security_file_open(struct file *file);
int security_file_permission(struct file *file, int mask);
// Creating a node or regular file in a directory; truncating a path.
int security_path_mknod(const struct path *dir, struct dentry *dentry, unsigned short mode, unsigned int dev);
int security_inode_create(struct inode *dir, struct dentry *dentry, unsigned short mode);
int security_path_truncate(const struct path *path);
int security_path_chroot(const struct path *path);
// A per-process /proc inode takes the task's security label; a process's
// attribute (name, such as "current") of the module lsm (NULL: the first
// that has it) is read into a buffer the caller frees, or written.
struct task_struct;
void security_task_to_inode(struct task_struct *p, struct inode *inode);
int security_getprocattr(struct task_struct *p, const char *lsm, const char *name, char **value);
int security_setprocattr(const char *lsm, const char *name, void *value, size_t size);
__END_DECLS

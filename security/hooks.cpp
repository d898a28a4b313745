// The security_* wrappers the rest of the kernel calls: each walks its
// hook's list in module order.  An int hook stops at the first non-zero
// answer, so the capability module, always first, is never overruled; the
// hooks with another rule say so where they are.
#include <ovrin/binfmts.h>
#include <ovrin/dcache.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fsnotify.h>
#include <ovrin/mm.h>
#include <ovrin/personality.h>
#include <ovrin/qfx_hooks.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <uapi/ovrin/mman.h>

#include "qfx_internal.h"

#include "qfx_call.h"

namespace {

using qfx::dentry_private;
using qfx::is_private;

// The exchange flag of renameat2.
constexpr unsigned int rename_exchange = 2;

// The protection a mapping really gets: reading implies executing for
// tasks with that personality, unless the file's mount forbids it.
unsigned long mmap_prot(struct file *file, unsigned long prot)
{
	if ((prot & (PROT_READ | PROT_EXEC)) != PROT_READ)
		return prot;
	if (!(current->personality & READ_IMPLIES_EXEC))
		return prot;
	if (!file || !path_noexec(&file->f_path))
		return prot | PROT_EXEC;
	return prot;
}

} // namespace

extern "C" {

int security_ptrace_access_check(struct task_struct *child, unsigned int mode)
{
	return INT_HOOK(ptrace_access_check, 0, child, mode);
}

int security_ptrace_traceme(struct task_struct *parent)
{
	return INT_HOOK(ptrace_traceme, 0, parent);
}

int security_capget(struct task_struct *target, kernel_cap_t *effective, kernel_cap_t *inheritable,
		    kernel_cap_t *permitted)
{
	return INT_HOOK(capget, 0, target, effective, inheritable, permitted);
}

int security_capset(struct cred *nw, const struct cred *old, const kernel_cap_t *effective,
		    const kernel_cap_t *inheritable, const kernel_cap_t *permitted)
{
	return INT_HOOK(capset, 0, nw, old, effective, inheritable, permitted);
}

int security_capable(const struct cred *cred, struct user_namespace *ns, int cap, unsigned int opts)
{
	return INT_HOOK(capable, 0, cred, ns, cap, opts);
}

int security_syslog(int type)
{
	return INT_HOOK(syslog, 0, type);
}

int security_settime64(const struct timespec64 *ts, const struct timezone *tz)
{
	return INT_HOOK(settime, 0, ts, tz);
}

// Privileged (may dip into the administrator's reserve) unless a module
// answers 0 or an error.
int security_vm_enough_memory_mm(struct mm_struct *mm, long pages)
{
	int privileged = 1;
	for (struct hlist_node *n = security_hook_heads.vm_enough_memory.first; n; n = n->next) {
		if (hlist_entry(n, struct security_hook_list, list)->hook.vm_enough_memory(mm, pages) <= 0) {
			privileged = 0;
			break;
		}
	}
	return __vm_enough_memory(mm, pages, privileged);
}

int security_bprm_creds_for_exec(struct ovrin_binprm *bprm)
{
	return INT_HOOK(bprm_creds_for_exec, 0, bprm);
}

int security_bprm_creds_from_file(struct ovrin_binprm *bprm, struct file *file)
{
	return INT_HOOK(bprm_creds_from_file, 0, bprm, file);
}

int security_bprm_check(struct ovrin_binprm *bprm)
{
	return INT_HOOK(bprm_check_security, 0, bprm);
}

void security_bprm_committing_creds(struct ovrin_binprm *bprm)
{
	VOID_HOOK(bprm_committing_creds, bprm);
}

void security_bprm_committed_creds(struct ovrin_binprm *bprm)
{
	VOID_HOOK(bprm_committed_creds, bprm);
}

int security_sb_kern_mount(struct super_block *sb)
{
	return INT_HOOK(sb_kern_mount, 0, sb);
}

int security_sb_statfs(struct dentry *dentry)
{
	return INT_HOOK(sb_statfs, 0, dentry);
}

int security_quotactl(int cmds, int type, int id, struct super_block *sb)
{
	return INT_HOOK(quotactl, 0, cmds, type, id, sb);
}

int security_quota_on(struct dentry *dentry)
{
	return INT_HOOK(quota_on, 0, dentry);
}

int security_sb_mount(const char *dev_name, const struct path *path, const char *type, unsigned long flags, void *data)
{
	return INT_HOOK(sb_mount, 0, dev_name, path, type, flags, data);
}

int security_sb_umount(struct vfsmount *mnt, int flags)
{
	return INT_HOOK(sb_umount, 0, mnt, flags);
}

int security_sb_pivotroot(const struct path *old_path, const struct path *new_path)
{
	return INT_HOOK(sb_pivotroot, 0, old_path, new_path);
}

int security_path_mknod(const struct path *dir, struct dentry *dentry, unsigned short mode, unsigned int dev)
{
	if (dentry_private(dir->dentry))
		return 0;
	return INT_HOOK(path_mknod, 0, dir, dentry, mode, dev);
}

int security_path_truncate(const struct path *path)
{
	if (dentry_private(path->dentry))
		return 0;
	return INT_HOOK(path_truncate, 0, path);
}

int security_path_rename(const struct path *old_dir, struct dentry *old_dentry, const struct path *new_dir,
			 struct dentry *new_dentry, unsigned int flags)
{
	if (dentry_private(old_dentry) || (!d_is_negative(new_dentry) && dentry_private(new_dentry)))
		return 0;
	if (flags & rename_exchange) {
		int err = INT_HOOK(path_rename, 0, new_dir, new_dentry, old_dir, old_dentry);
		if (err)
			return err;
	}
	return INT_HOOK(path_rename, 0, old_dir, old_dentry, new_dir, new_dentry);
}

int security_path_chmod(const struct path *path, unsigned short mode)
{
	if (dentry_private(path->dentry))
		return 0;
	return INT_HOOK(path_chmod, 0, path, mode);
}

int security_path_chown(const struct path *path, kuid_t uid, kgid_t gid)
{
	if (dentry_private(path->dentry))
		return 0;
	return INT_HOOK(path_chown, 0, path, uid, gid);
}

int security_path_chroot(const struct path *path)
{
	return INT_HOOK(path_chroot, 0, path);
}

int security_path_notify(const struct path *path, u64 mask, unsigned int obj_type)
{
	return INT_HOOK(path_notify, 0, path, mask, obj_type);
}

int security_inode_create(struct inode *dir, struct dentry *dentry, unsigned short mode)
{
	if (is_private(dir))
		return 0;
	return INT_HOOK(inode_create, 0, dir, dentry, mode);
}

int security_inode_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
			  struct dentry *new_dentry, unsigned int flags)
{
	if (dentry_private(old_dentry) || (!d_is_negative(new_dentry) && dentry_private(new_dentry)))
		return 0;
	if (flags & rename_exchange) {
		int err = INT_HOOK(inode_rename, 0, new_dir, new_dentry, old_dir, old_dentry);
		if (err)
			return err;
	}
	return INT_HOOK(inode_rename, 0, old_dir, old_dentry, new_dir, new_dentry);
}

int security_inode_readlink(struct dentry *dentry)
{
	if (dentry_private(dentry))
		return 0;
	return INT_HOOK(inode_readlink, 0, dentry);
}

int security_inode_follow_link(struct dentry *dentry, struct inode *inode, bool rcu)
{
	if (is_private(inode))
		return 0;
	return INT_HOOK(inode_follow_link, 0, dentry, inode, rcu);
}

int security_inode_permission(struct inode *inode, int mask)
{
	if (is_private(inode))
		return 0;
	return INT_HOOK(inode_permission, 0, inode, mask);
}

int security_inode_setattr(struct dentry *dentry, struct iattr *attr)
{
	if (dentry_private(dentry))
		return 0;
	return INT_HOOK(inode_setattr, 0, dentry, attr);
}

int security_inode_getattr(const struct path *path)
{
	if (dentry_private(path->dentry))
		return 0;
	return INT_HOOK(inode_getattr, 0, path);
}

// 1 from every module means none decided: the capability rule does.
int security_inode_setxattr(struct dentry *dentry, const char *name, const void *value, size_t size, int flags)
{
	if (dentry_private(dentry))
		return 0;
	int ret = INT_HOOK(inode_setxattr, 1, dentry, name, value, size, flags);
	if (ret == 1)
		ret = cap_inode_setxattr(dentry, name, value, size, flags);
	return ret;
}

int security_inode_removexattr(struct dentry *dentry, const char *name)
{
	if (dentry_private(dentry))
		return 0;
	int ret = INT_HOOK(inode_removexattr, 1, dentry, name);
	if (ret == 1)
		ret = cap_inode_removexattr(dentry, name);
	return ret;
}

int security_inode_need_killpriv(struct dentry *dentry)
{
	return INT_HOOK(inode_need_killpriv, 0, dentry);
}

int security_inode_killpriv(struct user_namespace *mnt_userns, struct dentry *dentry)
{
	return INT_HOOK(inode_killpriv, 0, mnt_userns, dentry);
}

// The first module that knows the attribute answers.
int security_inode_getsecurity(struct inode *inode, const char *name, void **buffer, bool alloc)
{
	if (is_private(inode))
		return -EOPNOTSUPP;
	for (struct hlist_node *n = security_hook_heads.inode_getsecurity.first; n; n = n->next) {
		int rc = hlist_entry(n, struct security_hook_list, list)
				 ->hook.inode_getsecurity(inode, name, buffer, alloc);
		if (rc != -EOPNOTSUPP)
			return rc;
	}
	return -EOPNOTSUPP;
}

int security_inode_getxattr(struct dentry *dentry, const char *name)
{
	if (dentry_private(dentry))
		return 0;
	return INT_HOOK(inode_getxattr, 0, dentry, name);
}

int security_inode_listxattr(struct dentry *dentry)
{
	if (dentry_private(dentry))
		return 0;
	return INT_HOOK(inode_listxattr, 0, dentry);
}

void security_inode_post_setxattr(struct dentry *dentry, const char *name, const void *value, size_t size, int flags)
{
	if (dentry_private(dentry))
		return;
	VOID_HOOK(inode_post_setxattr, dentry, name, value, size, flags);
}

// The first module that keeps the attribute stores it.
int security_inode_setsecurity(struct inode *inode, const char *name, const void *value, size_t size, int flags)
{
	if (is_private(inode))
		return -EOPNOTSUPP;
	for (struct hlist_node *n = security_hook_heads.inode_setsecurity.first; n; n = n->next) {
		int rc = hlist_entry(n, struct security_hook_list, list)
				 ->hook.inode_setsecurity(inode, name, value, size, flags);
		if (rc != -EOPNOTSUPP)
			return rc;
	}
	return -EOPNOTSUPP;
}

// Every module's names, one after the other.
int security_inode_listsecurity(struct inode *inode, char *buffer, size_t buffer_size)
{
	if (is_private(inode))
		return 0;
	int total = 0;
	for (struct hlist_node *n = security_hook_heads.inode_listsecurity.first; n; n = n->next) {
		char *at = buffer ? buffer + total : nullptr;
		size_t room = buffer && buffer_size > size_t(total) ? buffer_size - size_t(total) : 0;
		int rc = hlist_entry(n, struct security_hook_list, list)->hook.inode_listsecurity(inode, at, room);
		if (rc < 0)
			return rc;
		total += rc;
	}
	return total;
}

int security_sb_remount(struct super_block *sb, void *mnt_opts)
{
	return INT_HOOK(sb_remount, 0, sb, mnt_opts);
}

int security_sb_reconfigure(struct fs_context *fc)
{
	return INT_HOOK(sb_reconfigure, 0, fc);
}

int security_move_mount(const struct path *from_path, const struct path *to_path)
{
	return INT_HOOK(move_mount, 0, from_path, to_path);
}

int security_file_lock(struct file *file, unsigned int cmd)
{
	return INT_HOOK(file_lock, 0, file, cmd);
}

int security_kernfs_init_security(struct kernfs_node *kn_dir, struct kernfs_node *kn)
{
	return INT_HOOK(kernfs_init_security, 0, kn_dir, kn);
}

// What the modules allow, the notification groups may still refuse.
int security_file_permission(struct file *file, int mask)
{
	int ret = INT_HOOK(file_permission, 0, file, mask);
	if (ret)
		return ret;
	return fsnotify_perm(file, mask);
}

int security_file_alloc(struct file *file)
{
	file->f_security = nullptr;
	if (qfx_file_cache) {
		file->f_security = kmem_cache_zalloc(qfx_file_cache, GFP_KERNEL);
		if (!file->f_security)
			return -ENOMEM;
	}
	int rc = INT_HOOK(file_alloc_security, 0, file);
	if (rc)
		security_file_free(file);
	return rc;
}

void security_file_free(struct file *file)
{
	VOID_HOOK(file_free_security, file);
	void *blob = file->f_security;
	if (blob) {
		file->f_security = nullptr;
		kmem_cache_free(qfx_file_cache, blob);
	}
}

int security_mmap_addr(unsigned long addr)
{
	return INT_HOOK(mmap_addr, 0, addr);
}

int security_mmap_file(struct file *file, unsigned long prot, unsigned long flags)
{
	unsigned long effective = mmap_prot(file, prot);
	return INT_HOOK(mmap_file, 0, file, prot, effective, flags);
}

int security_file_mprotect(struct vm_area_struct *vma, unsigned long reqprot, unsigned long prot)
{
	return INT_HOOK(file_mprotect, 0, vma, reqprot, prot);
}

int security_file_open(struct file *file)
{
	int ret = INT_HOOK(file_open, 0, file);
	if (ret)
		return ret;
	return fsnotify_perm(file, MAY_OPEN);
}

int security_file_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	return INT_HOOK(file_ioctl, 0, file, cmd, arg);
}

int security_file_fcntl(struct file *file, unsigned int cmd, unsigned long arg)
{
	return INT_HOOK(file_fcntl, 0, file, cmd, arg);
}

void security_file_set_fowner(struct file *file)
{
	VOID_HOOK(file_set_fowner, file);
}

int security_kernel_read_file(struct file *file, enum kernel_read_file_id id, bool contents)
{
	return INT_HOOK(kernel_read_file, 0, file, id, contents);
}

int security_kernel_post_read_file(struct file *file, char *buf, loff_t size, enum kernel_read_file_id id)
{
	return INT_HOOK(kernel_post_read_file, 0, file, buf, size, id);
}

int security_kernel_load_data(enum kernel_load_data_id id, bool contents)
{
	return INT_HOOK(kernel_load_data, 0, id, contents);
}

int security_kernel_post_load_data(char *buf, loff_t size, enum kernel_load_data_id id, const char *description)
{
	return INT_HOOK(kernel_post_load_data, 0, buf, size, id, description);
}

int security_file_send_sigiotask(struct task_struct *tsk, struct fown_struct *fown, int sig)
{
	return INT_HOOK(file_send_sigiotask, 0, tsk, fown, sig);
}

int security_file_receive(struct file *file)
{
	return INT_HOOK(file_receive, 0, file);
}

int security_task_alloc(struct task_struct *task, unsigned long clone_flags)
{
	task->security = nullptr;
	if (blob_sizes.lbs_task) {
		task->security = kzalloc(size_t(blob_sizes.lbs_task), GFP_KERNEL);
		if (!task->security)
			return -ENOMEM;
	}
	int rc = INT_HOOK(task_alloc, 0, task, clone_flags);
	if (rc)
		security_task_free(task);
	return rc;
}

void security_task_free(struct task_struct *task)
{
	VOID_HOOK(task_free, task);
	kfree(task->security);
	task->security = nullptr;
}

int security_cred_alloc_blank(struct cred *cred, unsigned int gfp)
{
	int rc = qfx_cred_alloc(cred, gfp);
	if (rc)
		return rc;
	rc = INT_HOOK(cred_alloc_blank, 0, cred, gfp);
	if (rc)
		security_cred_free(cred);
	return rc;
}

void security_cred_free(struct cred *cred)
{
	// A record whose preparation failed before its blob came has nothing.
	if (!cred->security)
		return;
	VOID_HOOK(cred_free, cred);
	kfree(cred->security);
	cred->security = nullptr;
}

int security_prepare_creds(struct cred *nw, const struct cred *old, unsigned int gfp)
{
	int rc = qfx_cred_alloc(nw, gfp);
	if (rc)
		return rc;
	rc = INT_HOOK(cred_prepare, 0, nw, old, gfp);
	if (rc)
		security_cred_free(nw);
	return rc;
}

void security_transfer_creds(struct cred *nw, const struct cred *old)
{
	VOID_HOOK(cred_transfer, nw, old);
}

int security_key_alloc(struct key *key, const struct cred *cred, unsigned long flags)
{
	return INT_HOOK(key_alloc, 0, key, cred, flags);
}

void security_key_free(struct key *key)
{
	VOID_HOOK(key_free, key);
}

int security_key_permission(key_ref_t key_ref, const struct cred *cred, unsigned need_perm)
{
	return INT_HOOK(key_permission, 0, key_ref, cred, need_perm);
}

int security_key_getsecurity(struct key *key, char **buffer)
{
	*buffer = nullptr;
	return INT_HOOK(key_getsecurity, 0, key, buffer);
}

int security_task_fix_setuid(struct cred *nw, const struct cred *old, int flags)
{
	return INT_HOOK(task_fix_setuid, 0, nw, old, flags);
}

int security_task_fix_setgid(struct cred *nw, const struct cred *old, int flags)
{
	return INT_HOOK(task_fix_setgid, 0, nw, old, flags);
}

int security_task_setpgid(struct task_struct *p, pid_t pgid)
{
	return INT_HOOK(task_setpgid, 0, p, pgid);
}

int security_task_getpgid(struct task_struct *p)
{
	return INT_HOOK(task_getpgid, 0, p);
}

int security_task_getsid(struct task_struct *p)
{
	return INT_HOOK(task_getsid, 0, p);
}

int security_task_setnice(struct task_struct *p, int nice)
{
	return INT_HOOK(task_setnice, 0, p, nice);
}

int security_task_prlimit(const struct cred *cred, const struct cred *tcred, unsigned int flags)
{
	return INT_HOOK(task_prlimit, 0, cred, tcred, flags);
}

int security_task_setrlimit(struct task_struct *p, unsigned int resource, struct rlimit *new_rlim)
{
	return INT_HOOK(task_setrlimit, 0, p, resource, new_rlim);
}

int security_task_setioprio(struct task_struct *p, int ioprio)
{
	return INT_HOOK(task_setioprio, 0, p, ioprio);
}

int security_task_getioprio(struct task_struct *p)
{
	return INT_HOOK(task_getioprio, 0, p);
}

int security_task_setscheduler(struct task_struct *p)
{
	return INT_HOOK(task_setscheduler, 0, p);
}

int security_kernel_module_request(char *kmod_name)
{
	return INT_HOOK(kernel_module_request, 0, kmod_name);
}

int security_task_getscheduler(struct task_struct *p)
{
	return INT_HOOK(task_getscheduler, 0, p);
}

int security_task_kill(struct task_struct *p, struct siginfo *info, int sig, const struct cred *cred)
{
	return INT_HOOK(task_kill, 0, p, info, sig, cred);
}

// -ENOSYS: no module handles the option, so prctl's own options apply.
int security_task_prctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4, unsigned long arg5)
{
	int rc = -ENOSYS;
	for (struct hlist_node *n = security_hook_heads.task_prctl.first; n; n = n->next) {
		int thisrc = hlist_entry(n, struct security_hook_list, list)
				     ->hook.task_prctl(option, arg2, arg3, arg4, arg5);
		if (thisrc != -ENOSYS) {
			rc = thisrc;
			if (thisrc != 0)
				break;
		}
	}
	return rc;
}

void security_task_to_inode(struct task_struct *p, struct inode *inode)
{
	VOID_HOOK(task_to_inode, p, inode);
}

// Process attributes belong to one module: the one named, or the first
// that keeps any (qfx null); -EINVAL when none does.
int security_getprocattr(struct task_struct *p, const char *qfx, const char *name, char **value)
{
	for (struct hlist_node *n = security_hook_heads.getprocattr.first; n; n = n->next) {
		struct security_hook_list *h = hlist_entry(n, struct security_hook_list, list);
		if (qfx && strcmp(qfx, h->qfx) != 0)
			continue;
		return h->hook.getprocattr(p, name, value);
	}
	return -EINVAL;
}

int security_setprocattr(const char *qfx, const char *name, void *value, size_t size)
{
	for (struct hlist_node *n = security_hook_heads.setprocattr.first; n; n = n->next) {
		struct security_hook_list *h = hlist_entry(n, struct security_hook_list, list);
		if (qfx && strcmp(qfx, h->qfx) != 0)
			continue;
		return h->hook.setprocattr(name, value, size);
	}
	return -EINVAL;
}

void security_task_getsecid(struct task_struct *p, u32 *secid)
{
	*secid = 0;
	VOID_HOOK(task_getsecid, p, secid);
}

int security_secid_to_secctx(u32 secid, char **secdata, u32 *seclen)
{
	return INT_HOOK_PAST(secid_to_secctx, -EOPNOTSUPP, secid, secdata, seclen);
}

int security_secctx_to_secid(const char *secdata, u32 seclen, u32 *secid)
{
	*secid = 0;
	return INT_HOOK(secctx_to_secid, 0, secdata, seclen, secid);
}

void security_release_secctx(char *secdata, u32 seclen)
{
	VOID_HOOK(release_secctx, secdata, seclen);
}

int security_locked_down(enum lockdown_reason what)
{
	return INT_HOOK(locked_down, 0, what);
}

int security_bpf(int cmd, union bpf_attr *attr, unsigned int size)
{
	return INT_HOOK(bpf, 0, cmd, attr, size);
}

int security_bpf_map(struct bpf_map *map, unsigned int fmode)
{
	return INT_HOOK(bpf_map, 0, map, fmode);
}

int security_bpf_prog(struct bpf_prog *prog)
{
	return INT_HOOK(bpf_prog, 0, prog);
}

int security_bpf_map_alloc(struct bpf_map *map)
{
	return INT_HOOK(bpf_map_alloc_security, 0, map);
}

void security_bpf_map_free(struct bpf_map *map)
{
	VOID_HOOK(bpf_map_free_security, map);
}

int security_bpf_prog_alloc(struct bpf_prog_aux *aux)
{
	return INT_HOOK(bpf_prog_alloc_security, 0, aux);
}

void security_bpf_prog_free(struct bpf_prog_aux *aux)
{
	VOID_HOOK(bpf_prog_free_security, aux);
}

int security_perf_event_open(struct perf_event_attr *attr, int type)
{
	return INT_HOOK(perf_event_open, 0, attr, type);
}

int security_perf_event_alloc(struct perf_event *event)
{
	return INT_HOOK(perf_event_alloc, 0, event);
}

void security_perf_event_free(struct perf_event *event)
{
	VOID_HOOK(perf_event_free, event);
}

int security_perf_event_read(struct perf_event *event)
{
	return INT_HOOK(perf_event_read, 0, event);
}

int security_perf_event_write(struct perf_event *event)
{
	return INT_HOOK(perf_event_write, 0, event);
}

int security_unix_stream_connect(struct sock *sock, struct sock *other, struct sock *newsk)
{
	return INT_HOOK(unix_stream_connect, 0, sock, other, newsk);
}

int security_unix_may_send(struct socket *sock, struct socket *other)
{
	return INT_HOOK(unix_may_send, 0, sock, other);
}

int security_socket_create(int family, int type, int protocol, int kern)
{
	return INT_HOOK(socket_create, 0, family, type, protocol, kern);
}

int security_socket_post_create(struct socket *sock, int family, int type, int protocol, int kern)
{
	return INT_HOOK(socket_post_create, 0, sock, family, type, protocol, kern);
}

int security_socket_socketpair(struct socket *socka, struct socket *sockb)
{
	return INT_HOOK(socket_socketpair, 0, socka, sockb);
}

int security_socket_bind(struct socket *sock, struct sockaddr *address, int addrlen)
{
	return INT_HOOK(socket_bind, 0, sock, address, addrlen);
}

int security_socket_connect(struct socket *sock, struct sockaddr *address, int addrlen)
{
	return INT_HOOK(socket_connect, 0, sock, address, addrlen);
}

int security_socket_listen(struct socket *sock, int backlog)
{
	return INT_HOOK(socket_listen, 0, sock, backlog);
}

int security_socket_accept(struct socket *sock, struct socket *newsock)
{
	return INT_HOOK(socket_accept, 0, sock, newsock);
}

int security_socket_sendmsg(struct socket *sock, struct msghdr *msg, int size)
{
	return INT_HOOK(socket_sendmsg, 0, sock, msg, size);
}

int security_socket_recvmsg(struct socket *sock, struct msghdr *msg, int size, int flags)
{
	return INT_HOOK(socket_recvmsg, 0, sock, msg, size, flags);
}

int security_socket_getsockname(struct socket *sock)
{
	return INT_HOOK(socket_getsockname, 0, sock);
}

int security_socket_getpeername(struct socket *sock)
{
	return INT_HOOK(socket_getpeername, 0, sock);
}

int security_socket_getsockopt(struct socket *sock, int level, int optname)
{
	return INT_HOOK(socket_getsockopt, 0, sock, level, optname);
}

int security_socket_setsockopt(struct socket *sock, int level, int optname)
{
	return INT_HOOK(socket_setsockopt, 0, sock, level, optname);
}

int security_socket_shutdown(struct socket *sock, int how)
{
	return INT_HOOK(socket_shutdown, 0, sock, how);
}

int security_sock_rcv_skb(struct sock *sk, struct sk_buff *skb)
{
	return INT_HOOK(socket_sock_rcv_skb, 0, sk, skb);
}

int security_sk_alloc(struct sock *sk, int family, gfp_t priority)
{
	return INT_HOOK(sk_alloc_security, 0, sk, family, priority);
}

void security_sk_free(struct sock *sk)
{
	VOID_HOOK(sk_free_security, sk);
}

void security_sk_clone(const struct sock *sk, struct sock *newsk)
{
	VOID_HOOK(sk_clone_security, sk, newsk);
}

void security_sock_graft(struct sock *sk, struct socket *parent)
{
	VOID_HOOK(sock_graft, sk, parent);
}

int security_socket_getpeersec_stream(struct socket *sock, sockptr_t optval, sockptr_t optlen, unsigned int len)
{
	return INT_HOOK_PAST(socket_getpeersec_stream, -ENOPROTOOPT, sock, optval, optlen, len);
}

int security_socket_getpeersec_dgram(struct socket *sock, struct sk_buff *skb, u32 *secid)
{
	return INT_HOOK_PAST(socket_getpeersec_dgram, -ENOPROTOOPT, sock, skb, secid);
}

int security_inet_conn_request(const struct sock *sk, struct sk_buff *skb, struct request_sock *req)
{
	return INT_HOOK(inet_conn_request, 0, sk, skb, req);
}

int security_audit_rule_init(u32 field, u32 op, char *rulestr, void **rule, gfp_t gfp)
{
	return INT_HOOK(audit_rule_init, 0, field, op, rulestr, rule, gfp);
}

__cold int security_audit_rule_known(struct audit_krule *krule)
{
	return INT_HOOK(audit_rule_known, 0, krule);
}

int security_audit_rule_match(u32 secid, u32 field, u32 op, void *rule)
{
	return INT_HOOK(audit_rule_match, 0, secid, field, op, rule);
}

void security_audit_rule_free(void *rule)
{
	VOID_HOOK(audit_rule_free, rule);
}

} // extern "C"

// Stand-in for the security modules until they are built: no module is
// loaded, so the kernel is never locked down and every hook allows what the
// capability checks allowed.  The commit check is the overcommit policy
// alone, with the administrator's reserve available (start-up code and
// the tests are privileged).
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/mm.h>
#include <ovrin/security.h>

#include "security.h"

extern "C" {

unsigned long mmap_min_addr = 4096;

// Without a module the answer is the capability set alone.
int security_capable(const struct cred *cred, struct user_namespace *, int cap, unsigned int)
{
	return cap_raised(cred->cap_effective, cap) ? 0 : -EPERM;
}

int security_locked_down(enum lockdown_reason)
{
	return 0;
}

int security_syslog(int)
{
	return 0;
}

// The capability module's own check.
int security_settime64(const struct timespec64 *, const struct timezone *)
{
	return security_capable(current_cred(), &init_user_ns, CAP_SYS_TIME, CAP_OPT_NONE);
}

// What a module would answer to mapping a file (a test may refuse).
int stub_security_mmap_file_error;

int security_mmap_file(struct file *, unsigned long, unsigned long)
{
	return stub_security_mmap_file_error;
}

int security_mmap_addr(unsigned long)
{
	return 0;
}

int security_vm_enough_memory_mm(struct mm_struct *mm, long pages)
{
	return __vm_enough_memory(mm, pages, 1);
}

// No module keeps a blob or refuses a credential, task or signal.
int security_prepare_creds(struct cred *, const struct cred *, unsigned int)
{
	return 0;
}

int security_cred_alloc_blank(struct cred *, unsigned int)
{
	return 0;
}

void security_cred_free(struct cred *) {}

int security_task_alloc(struct task_struct *, unsigned long)
{
	return 0;
}

void security_task_free(struct task_struct *) {}

int security_task_kill(struct task_struct *, struct siginfo *, int, const struct cred *)
{
	return 0;
}

int security_kernfs_init_security(struct kernfs_node *, struct kernfs_node *)
{
	return 0;
}

int security_inode_permission(struct inode *, int)
{
	return 0;
}

int security_inode_follow_link(struct dentry *, struct inode *, bool)
{
	return 0;
}

int security_file_alloc(struct file *)
{
	return 0;
}

void security_file_free(struct file *) {}

int security_file_open(struct file *)
{
	return 0;
}

int security_file_permission(struct file *, int)
{
	return 0;
}

int security_path_mknod(const struct path *, struct dentry *, unsigned short, unsigned int)
{
	return 0;
}

int security_inode_create(struct inode *, struct dentry *, unsigned short)
{
	return 0;
}

int security_path_truncate(const struct path *)
{
	return 0;
}

int security_path_chroot(const struct path *)
{
	return 0;
}

int security_sb_mount(const char *, const struct path *, const char *, unsigned long, void *)
{
	return 0;
}

int security_sb_kern_mount(struct super_block *)
{
	return 0;
}

int security_sb_umount(struct vfsmount *, int)
{
	return 0;
}

int security_sb_pivotroot(const struct path *, const struct path *)
{
	return 0;
}

int security_bprm_creds_for_exec(struct ovrin_binprm *)
{
	return 0;
}

int security_bprm_check(struct ovrin_binprm *)
{
	return 0;
}

int security_bprm_creds_from_file(struct ovrin_binprm *, struct file *)
{
	return 0;
}

} // extern "C"

// No module keeps security privileges on files or refuses attribute
// changes, attribute reads or statistics.
extern "C" int security_inode_need_killpriv(struct dentry *)
{
	return 0;
}

extern "C" int security_inode_killpriv(struct user_namespace *, struct dentry *)
{
	return 0;
}

extern "C" int security_inode_setattr(struct dentry *, struct iattr *)
{
	return 0;
}

extern "C" int security_inode_getattr(const struct path *)
{
	return 0;
}

extern "C" int security_sb_statfs(struct dentry *)
{
	return 0;
}

extern "C" int security_path_chmod(const struct path *, unsigned short)
{
	return 0;
}

extern "C" int security_path_chown(const struct path *, kuid_t, kgid_t)
{
	return 0;
}

extern "C" int security_inode_readlink(struct dentry *)
{
	return 0;
}

// No module labels inodes or keeps process attributes: the attribute
// files of /proc/N/attr answer as a system without one does.
extern "C" void security_task_to_inode(struct task_struct *, struct inode *) {}

extern "C" int security_getprocattr(struct task_struct *, const char *, const char *, char **)
{
	return -EINVAL;
}

extern "C" int security_setprocattr(const char *, const char *, void *, size_t)
{
	return -EINVAL;
}

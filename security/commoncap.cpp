// The capability module: the first answer to every hook.  A task's
// privileges are its capability sets, widened by owning a user namespace,
// changed at exec by set-uid-root files and file capabilities, and shaped
// by its securebits.
#include <ovrin/binfmts.h>
#include <ovrin/bug.h>
#include <ovrin/dcache.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/mount.h>
#include <ovrin/printk.h>
#include <ovrin/qfx_hooks.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/task.h>
#include <ovrin/xattr.h>

#include "capability_internal.h"

extern "C" {
constinit int file_caps_enabled = 1;
}

namespace {

int file_caps_disable(char *)
{
	file_caps_enabled = 0;
	return 1;
}

constexpr u64 fs_set = 0x0800021fULL | (1ULL << 32); // 0-4, 9, 27, 32

bool cap_valid(unsigned long cap)
{
	return cap <= CAP_LAST_CAP;
}

bool subset(kernel_cap_t a, kernel_cap_t b)
{
	return !(a.val & ~b.val);
}

bool ambient_ok(const struct cred *c)
{
	return subset(c->cap_ambient, kernel_cap_t{c->cap_permitted.val & c->cap_inheritable.val});
}

struct user_namespace *ns_of(const struct cred *c)
{
	return c->user_ns ? c->user_ns : &init_user_ns;
}

bool is_root(struct user_namespace *ns, kuid_t uid)
{
	return uid_eq(uid, make_kuid(ns, 0));
}

int cap_settime(const struct timespec64 *, const struct timezone *)
{
	return capable(CAP_SYS_TIME) ? 0 : -EPERM;
}

int cap_ptrace_access_check(struct task_struct *child, unsigned int mode)
{
	const struct cred *cred = current_cred();
	rcu_read_lock();
	const struct cred *child_cred = READ_ONCE(child->real_cred);
	kernel_cap_t caller = (mode & PTRACE_MODE_FSCREDS) ? cred->cap_effective : cred->cap_permitted;
	int ret = 0;
	if (!(ns_of(cred) == ns_of(child_cred) && subset(child_cred->cap_permitted, caller)) &&
	    cap_capable(cred, ns_of(child_cred), CAP_SYS_PTRACE, CAP_OPT_NONE) != 0)
		ret = -EPERM;
	rcu_read_unlock();
	return ret;
}

int cap_ptrace_traceme(struct task_struct *parent)
{
	const struct cred *cred = current_cred();
	rcu_read_lock();
	const struct cred *pcred = READ_ONCE(parent->real_cred);
	int ret = 0;
	if (!(ns_of(cred) == ns_of(pcred) && subset(cred->cap_permitted, pcred->cap_permitted)) &&
	    cap_capable(pcred, ns_of(cred), CAP_SYS_PTRACE, CAP_OPT_NONE) != 0)
		ret = -EPERM;
	rcu_read_unlock();
	return ret;
}

int cap_capget(struct task_struct *target, kernel_cap_t *effective, kernel_cap_t *inheritable, kernel_cap_t *permitted)
{
	rcu_read_lock();
	const struct cred *c = READ_ONCE(target->real_cred);
	*effective = c->cap_effective;
	*inheritable = c->cap_inheritable;
	*permitted = c->cap_permitted;
	rcu_read_unlock();
	return 0;
}

int cap_capset(struct cred *nw, const struct cred *old, const kernel_cap_t *effective, const kernel_cap_t *inheritable,
	       const kernel_cap_t *permitted)
{
	if (cap_capable(current_cred(), ns_of(current_cred()), CAP_SETPCAP, CAP_OPT_NONE) != 0 &&
	    !subset(*inheritable, kernel_cap_t{old->cap_inheritable.val | old->cap_permitted.val}))
		return -EPERM;
	if (!subset(*inheritable, kernel_cap_t{old->cap_inheritable.val | old->cap_bset.val}))
		return -EPERM;
	if (!subset(*permitted, old->cap_permitted))
		return -EPERM;
	if (!subset(*effective, *permitted))
		return -EPERM;
	nw->cap_effective = *effective;
	nw->cap_inheritable = *inheritable;
	nw->cap_permitted = *permitted;
	nw->cap_ambient.val &= permitted->val & inheritable->val;
	if (WARN_ON(!ambient_ok(nw)))
		return -EINVAL;
	return 0;
}

int cap_inode_need_killpriv(struct dentry *dentry)
{
	return __vfs_getxattr(dentry, d_inode(dentry), XATTR_NAME_CAPS, nullptr, 0) > 0;
}

int cap_inode_killpriv(struct user_namespace *mnt_userns, struct dentry *dentry)
{
	int error = __vfs_removexattr(mnt_userns, dentry, XATTR_NAME_CAPS);
	return error == -EOPNOTSUPP ? 0 : error;
}

int cap_mmap_addr(unsigned long addr)
{
	if (addr >= dac_mmap_min_addr)
		return 0;
	int ret = cap_capable(current_cred(), &init_user_ns, CAP_SYS_RAWIO, CAP_OPT_NONE);
	if (ret == 0)
		current->flags |= PF_SUPERPRIV;
	return ret;
}

int cap_mmap_file(struct file *, unsigned long, unsigned long, unsigned long)
{
	return 0;
}

int cap_vm_enough_memory(struct mm_struct *, long)
{
	return cap_capable(current_cred(), &init_user_ns, CAP_SYS_ADMIN, CAP_OPT_NOAUDIT) == 0 ? 1 : 0;
}

int cap_safe_nice(struct task_struct *p)
{
	rcu_read_lock();
	const struct cred *pc = READ_ONCE(p->real_cred);
	bool below = subset(pc->cap_permitted, current_cred()->cap_permitted);
	struct user_namespace *ns = ns_of(pc);
	rcu_read_unlock();
	if (!below && !ns_capable(ns, CAP_SYS_NICE))
		return -EPERM;
	return 0;
}

int cap_task_setscheduler(struct task_struct *p)
{
	return cap_safe_nice(p);
}

int cap_task_setioprio(struct task_struct *p, int)
{
	return cap_safe_nice(p);
}

int cap_task_setnice(struct task_struct *p, int)
{
	return cap_safe_nice(p);
}

// Capabilities follow a change of user ids the way root's always did.
void fixup_uid_change(struct cred *nw, const struct cred *old)
{
	struct user_namespace *ns = ns_of(old);
	bool old_root = is_root(ns, old->uid) || is_root(ns, old->euid) || is_root(ns, old->suid);
	bool new_root = is_root(ns, nw->uid) || is_root(ns, nw->euid) || is_root(ns, nw->suid);
	if (old_root && !new_root) {
		if (!(current_cred()->securebits & SECBIT_KEEP_CAPS)) {
			nw->cap_permitted.val = 0;
			nw->cap_effective.val = 0;
		}
		nw->cap_ambient.val = 0;
	}
	if (is_root(ns, old->euid) && !is_root(ns, nw->euid))
		nw->cap_effective.val = 0;
	if (!is_root(ns, old->euid) && is_root(ns, nw->euid))
		nw->cap_effective = nw->cap_permitted;
}

int cap_task_fix_setuid(struct cred *nw, const struct cred *old, int flags)
{
	switch (flags) {
	case LSM_SETID_ID:
	case LSM_SETID_RE:
	case LSM_SETID_RES:
	case LSM_SETID_FS:
		break;
	default:
		return -EINVAL;
	}
	if (current_cred()->securebits & SECBIT_NO_SETUID_FIXUP)
		return 0;
	if (flags != LSM_SETID_FS) {
		fixup_uid_change(nw, old);
		return 0;
	}
	struct user_namespace *ns = ns_of(old);
	if (is_root(ns, old->fsuid) && !is_root(ns, nw->fsuid))
		nw->cap_effective.val &= ~fs_set;
	if (!is_root(ns, old->fsuid) && is_root(ns, nw->fsuid))
		nw->cap_effective.val |= nw->cap_permitted.val & fs_set;
	return 0;
}

// A credential change of the prctl options, committed whole or not at all.
template <typename F>
int change_creds(F change)
{
	struct cred *nw = prepare_creds();
	if (!nw)
		return -ENOMEM;
	int err = change(nw);
	if (err) {
		abort_creds(nw);
		return err;
	}
	return commit_creds(nw);
}

int prctl_ambient(const struct cred *old, unsigned long op, unsigned long cap, unsigned long arg4, unsigned long arg5)
{
	if (op == PR_CAP_AMBIENT_CLEAR_ALL) {
		if (cap || arg4 || arg5)
			return -EINVAL;
		return change_creds([](struct cred *nw) {
			nw->cap_ambient.val = 0;
			return 0;
		});
	}
	if (!cap_valid(cap) || arg4 || arg5)
		return -EINVAL;
	int c = int(cap);
	switch (op) {
	case PR_CAP_AMBIENT_IS_SET:
		return cap_raised(old->cap_ambient, c);
	case PR_CAP_AMBIENT_RAISE:
		if (!cap_raised(old->cap_permitted, c) || !cap_raised(old->cap_inheritable, c) ||
		    (old->securebits & SECBIT_NO_CAP_AMBIENT_RAISE))
			return -EPERM;
		return change_creds([c](struct cred *nw) {
			nw->cap_ambient.val |= 1ULL << c;
			return 0;
		});
	case PR_CAP_AMBIENT_LOWER:
		return change_creds([c](struct cred *nw) {
			nw->cap_ambient.val &= ~(1ULL << c);
			return 0;
		});
	default:
		return -EINVAL;
	}
}

int cap_task_prctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4, unsigned long arg5)
{
	const struct cred *old = current_cred();
	switch (option) {
	case PR_GET_KEEPCAPS:
		return (old->securebits & SECBIT_KEEP_CAPS) ? 1 : 0;
	case PR_SET_KEEPCAPS:
		if (arg2 > 1)
			return -EINVAL;
		if (old->securebits & SECBIT_KEEP_CAPS_LOCKED)
			return -EPERM;
		return change_creds([arg2](struct cred *nw) {
			if (arg2)
				nw->securebits |= SECBIT_KEEP_CAPS;
			else
				nw->securebits &= ~SECBIT_KEEP_CAPS;
			return 0;
		});
	case PR_CAPBSET_READ:
		if (!cap_valid(arg2))
			return -EINVAL;
		return cap_raised(old->cap_bset, int(arg2));
	case PR_CAPBSET_DROP:
		if (!ns_capable(ns_of(old), CAP_SETPCAP))
			return -EPERM;
		if (!cap_valid(arg2))
			return -EINVAL;
		return change_creds([arg2](struct cred *nw) {
			nw->cap_bset.val &= ~(1ULL << arg2);
			return 0;
		});
	case PR_GET_SECUREBITS:
		return int(old->securebits);
	case PR_SET_SECUREBITS: {
		unsigned int bits = old->securebits;
		// A locked bit keeps its value, and a set lock stays set.
		unsigned int locked = (bits & SECBIT_LOCKS) >> 1;
		if ((((bits & locked) ^ arg2) & locked) || ((bits & SECBIT_LOCKS) & ~arg2) || (arg2 & ~SECBIT_ALL) ||
		    cap_capable(old, ns_of(old), CAP_SETPCAP, CAP_OPT_NONE) != 0)
			return -EPERM;
		return change_creds([arg2](struct cred *nw) {
			nw->securebits = unsigned(arg2);
			return 0;
		});
	}
	case PR_CAP_AMBIENT:
		return prctl_ambient(old, arg2, arg3, arg4, arg5);
	default:
		return -ENOSYS;
	}
}

// Whether the uid maps to root in the current namespace or one above it.
bool rootid_owns_currentns(kuid_t kroot)
{
	if (!uid_valid(kroot))
		return false;
	for (struct user_namespace *ns = ns_of(current_cred()); ns; ns = ns->parent)
		if (from_kuid(ns, kroot) == 0)
			return true;
	return false;
}

u32 le32(const u8 *p)
{
	return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

void put_le32(u8 *p, u32 v)
{
	p[0] = u8(v);
	p[1] = u8(v >> 8);
	p[2] = u8(v >> 16);
	p[3] = u8(v >> 24);
}

struct user_namespace *fs_userns(struct inode *inode)
{
	return inode->i_sb && inode->i_sb->s_user_ns ? inode->i_sb->s_user_ns : &init_user_ns;
}

// Whether value is a valid revision-2 (20 bytes) or revision-3 (24 bytes)
// attribute, the effective flag being the only other bit allowed.
bool valid_v2_v3(const u8 *value, size_t size)
{
	if (!value || size < XATTR_CAPS_SZ_2)
		return false;
	u32 magic = le32(value);
	if (size == XATTR_CAPS_SZ_2 && (magic & ~VFS_CAP_FLAGS_EFFECTIVE) == VFS_CAP_REVISION_2)
		return true;
	return size == XATTR_CAPS_SZ_3 && (magic & ~VFS_CAP_FLAGS_EFFECTIVE) == VFS_CAP_REVISION_3;
}

// A revision-3 or revision-2 copy of a value for user space.
void *convert_caps(const u8 *src, u32 revision, kuid_t rootid, size_t size)
{
	auto *out = static_cast<u8 *>(kzalloc(size, GFP_ATOMIC));
	if (!out)
		return nullptr;
	put_le32(out, revision | (le32(src) & VFS_CAP_FLAGS_EFFECTIVE));
	memcpy(out + 4, src + 4, 16);
	if (size == XATTR_CAPS_SZ_3)
		put_le32(out + 20, rootid.val);
	return out;
}

int cap_inode_getsecurity(struct inode *inode, const char *name, void **buffer, bool alloc)
{
	if (strcmp(name, "capability") != 0)
		return -EOPNOTSUPP;
	struct dentry *dentry = d_find_alias(inode);
	if (!dentry)
		return -EINVAL;
	char *tmp = nullptr;
	ssize_t size = vfs_getxattr_alloc(&init_user_ns, dentry, XATTR_NAME_CAPS, &tmp, XATTR_CAPS_SZ_3, GFP_NOFS);
	dput(dentry);
	if (size < 0)
		return int(size);
	if (!tmp)
		return int(size);
	const u8 *v = reinterpret_cast<const u8 *>(tmp);
	int ret;
	if (!valid_v2_v3(v, size_t(size))) {
		ret = -EINVAL;
	} else {
		bool v3 = size == XATTR_CAPS_SZ_3;
		u32 root = v3 ? le32(v + 20) : 0;
		struct user_namespace *fs_ns = fs_userns(inode);
		kuid_t kroot = make_kuid(fs_ns, root);
		u32 mappedroot = from_kuid(ns_of(current_cred()), kroot);
		if (mappedroot != u32(-1) && mappedroot != 0) {
			ret = XATTR_CAPS_SZ_3;
			if (alloc) {
				*buffer = convert_caps(v, VFS_CAP_REVISION_3, kuid_t{mappedroot}, XATTR_CAPS_SZ_3);
				if (!*buffer)
					ret = -ENOMEM;
			}
		} else if (!rootid_owns_currentns(kroot)) {
			ret = -EOVERFLOW;
		} else {
			ret = XATTR_CAPS_SZ_2;
			if (alloc) {
				*buffer = convert_caps(v, VFS_CAP_REVISION_2, kuid_t{0}, XATTR_CAPS_SZ_2);
				if (!*buffer)
					ret = -ENOMEM;
			}
		}
	}
	kfree(tmp);
	return ret;
}

// Step 2 of the exec computation: the file's capabilities into nw's
// permitted set.
int get_file_caps(struct ovrin_binprm *bprm, struct file *file, bool *effective, bool *has_fcap)
{
	struct cred *nw = bprm->cred;
	nw->cap_permitted.val = 0;
	if (!file_caps_enabled)
		return 0;
	if (file->f_path.mnt && !mnt_may_suid(file->f_path.mnt))
		return 0;
	struct super_block *sb = file->f_path.dentry->d_sb;
	if (sb && sb->s_user_ns && !current_in_userns(sb->s_user_ns))
		return 0;
	struct cpu_vfs_cap_data caps;
	int rc = get_vfs_caps_from_disk(file->f_path.dentry, &caps);
	if (rc < 0) {
		if (rc == -EINVAL)
			pr_notice("Invalid argument reading file caps for %s\n", bprm->filename);
		else if (rc == -ENODATA)
			rc = 0;
		nw->cap_permitted.val = 0;
		return rc;
	}
	*has_fcap = (caps.magic_etc & VFS_CAP_REVISION_MASK) != 0;
	*effective = caps.magic_etc & VFS_CAP_FLAGS_EFFECTIVE;
	nw->cap_permitted.val =
		(nw->cap_bset.val & caps.permitted.val) | (nw->cap_inheritable.val & caps.inheritable.val);
	// A program that relies on every capability it names being there gets
	// none rather than part.
	if (*effective && (caps.permitted.val & ~nw->cap_permitted.val)) {
		nw->cap_permitted.val = 0;
		return -EPERM;
	}
	return 0;
}

constinit bool fcap_warned;

// Step 3: root's exec.
void handle_privileged_root(struct ovrin_binprm *bprm, bool has_fcap, bool *effective, kuid_t root)
{
	const struct cred *old = current_cred();
	struct cred *nw = bprm->cred;
	if (old->securebits & SECBIT_NOROOT)
		return;
	if (has_fcap && !uid_eq(nw->uid, root) && uid_eq(nw->euid, root)) {
		if (!fcap_warned) {
			fcap_warned = true;
			pr_info("warning: `%s' has both setuid-root and effective capabilities. Therefore not raising "
				"all "
				"capabilities.\n",
				bprm->filename);
		}
		return;
	}
	if (uid_eq(nw->euid, root) || uid_eq(nw->uid, root))
		nw->cap_permitted.val = old->cap_bset.val | old->cap_inheritable.val;
	if (uid_eq(nw->euid, root))
		*effective = true;
}

bool full_set(kernel_cap_t c)
{
	return c.val == CAP_FULL_SET.val;
}

int cap_bprm_creds_from_file(struct ovrin_binprm *bprm, struct file *file)
{
	const struct cred *old = current_cred();
	struct cred *nw = bprm->cred;
	bool effective = false, has_fcap = false;
	struct user_namespace *ns = ns_of(nw);
	kuid_t root = make_kuid(ns, 0);
	bool root_priv = !(old->securebits & SECBIT_NOROOT);

	if (WARN_ON(!ambient_ok(old)))
		return -EPERM;
	int ret = get_file_caps(bprm, file, &effective, &has_fcap);
	if (ret < 0)
		return ret;
	handle_privileged_root(bprm, has_fcap, &effective, root);

	if (!subset(nw->cap_permitted, old->cap_permitted))
		bprm->per_clear |= PER_CLEAR_ON_SETID;

	bool is_setid = !uid_eq(nw->euid, old->uid) || !gid_eq(nw->egid, old->gid);
	if ((is_setid || !subset(nw->cap_permitted, old->cap_permitted)) &&
	    ((bprm->unsafe & ~LSM_UNSAFE_PTRACE) || !ptracer_capable(current, ns))) {
		if (!ns_capable(ns, CAP_SETUID) || (bprm->unsafe & LSM_UNSAFE_NO_NEW_PRIVS)) {
			nw->euid = nw->uid;
			nw->egid = nw->gid;
		}
		nw->cap_permitted.val &= old->cap_permitted.val;
	}

	nw->suid = nw->fsuid = nw->euid;
	nw->sgid = nw->fsgid = nw->egid;

	if (has_fcap || is_setid)
		nw->cap_ambient.val = 0;
	nw->cap_permitted.val |= nw->cap_ambient.val;
	nw->cap_effective = effective ? nw->cap_permitted : nw->cap_ambient;

	if (WARN_ON(!ambient_ok(nw)))
		return -EPERM;

	bool euid_root = uid_eq(nw->euid, root), uid_root = uid_eq(nw->uid, root);
	bool log = (!subset(nw->cap_effective, nw->cap_ambient) &&
		    !(full_set(nw->cap_effective) && (euid_root || uid_root) && root_priv)) ||
		   (root_priv && !uid_root && euid_root && !full_set(nw->cap_effective)) ||
		   (uid_eq(nw->euid, old->uid) && ((has_fcap && !subset(nw->cap_permitted, old->cap_permitted)) ||
						   !subset(nw->cap_ambient, old->cap_ambient)));
	if (log && !audit_dummy_context()) {
		ret = __audit_log_bprm_fcaps(bprm, nw, old);
		if (ret < 0)
			return ret;
	}

	nw->securebits &= ~SECBIT_KEEP_CAPS;
	if (WARN_ON(!ambient_ok(nw)))
		return -EPERM;

	if (is_setid || (!uid_root && (effective || !subset(nw->cap_permitted, nw->cap_ambient))))
		bprm->secureexec = 1;
	return 0;
}

constinit struct security_hook_list capability_hooks[] = {
	QFX_HOOK_INIT(capable, cap_capable),
	QFX_HOOK_INIT(settime, cap_settime),
	QFX_HOOK_INIT(ptrace_access_check, cap_ptrace_access_check),
	QFX_HOOK_INIT(ptrace_traceme, cap_ptrace_traceme),
	QFX_HOOK_INIT(capget, cap_capget),
	QFX_HOOK_INIT(capset, cap_capset),
	QFX_HOOK_INIT(bprm_creds_from_file, cap_bprm_creds_from_file),
	QFX_HOOK_INIT(inode_need_killpriv, cap_inode_need_killpriv),
	QFX_HOOK_INIT(inode_killpriv, cap_inode_killpriv),
	QFX_HOOK_INIT(inode_getsecurity, cap_inode_getsecurity),
	QFX_HOOK_INIT(mmap_addr, cap_mmap_addr),
	QFX_HOOK_INIT(mmap_file, cap_mmap_file),
	QFX_HOOK_INIT(task_fix_setuid, cap_task_fix_setuid),
	QFX_HOOK_INIT(task_prctl, cap_task_prctl),
	QFX_HOOK_INIT(task_setscheduler, cap_task_setscheduler),
	QFX_HOOK_INIT(task_setioprio, cap_task_setioprio),
	QFX_HOOK_INIT(task_setnice, cap_task_setnice),
	QFX_HOOK_INIT(vm_enough_memory, cap_vm_enough_memory),
};

} // namespace

__setup("no_file_caps", file_caps_disable);

extern "C" int capability_init(void)
{
	security_add_hooks(capability_hooks, int(ARRAY_SIZE(capability_hooks)), "capability");
	return 0;
}

DEFINE_QFX(capability) = {
	.name = "capability",
	.order = QFX_ORDER_FIRST,
	.flags = 0,
	.enabled = nullptr,
	.init = capability_init,
	.blobs = nullptr,
};

// The owner of a namespace holds every capability in it and in the
// namespaces below.
extern "C" int cap_capable(const struct cred *cred, struct user_namespace *targ_ns, int cap, unsigned int)
{
	struct user_namespace *cred_ns = ns_of(cred);
	for (struct user_namespace *ns = targ_ns ? targ_ns : &init_user_ns;; ns = ns->parent) {
		if (ns == cred_ns)
			return cap_raised(cred->cap_effective, cap) ? 0 : -EPERM;
		if (ns->level <= cred_ns->level || !ns->parent)
			return -EPERM;
		if (ns->parent == cred_ns && uid_eq(ns->owner, cred->euid))
			return 0;
	}
}

extern "C" int get_vfs_caps_from_disk(struct dentry *dentry, struct cpu_vfs_cap_data *cpu_caps)
{
	memset(cpu_caps, 0, sizeof(*cpu_caps));
	struct inode *inode = dentry ? d_inode(dentry) : nullptr;
	if (!inode)
		return -ENODATA;
	u8 data[XATTR_CAPS_SZ_3];
	int size = __vfs_getxattr(dentry, inode, XATTR_NAME_CAPS, data, sizeof(data));
	if (size == -ENODATA || size == -EOPNOTSUPP)
		return -ENODATA;
	if (size < 0)
		return size;
	if (size < 4)
		return -EINVAL;
	cpu_caps->magic_etc = le32(data);
	u32 root = 0;
	switch (cpu_caps->magic_etc & VFS_CAP_REVISION_MASK) {
	case VFS_CAP_REVISION_1:
		if (size != XATTR_CAPS_SZ_1)
			return -EINVAL;
		cpu_caps->permitted.val = le32(data + 4);
		cpu_caps->inheritable.val = le32(data + 8);
		break;
	case VFS_CAP_REVISION_2:
	case VFS_CAP_REVISION_3:
		if (size != ((cpu_caps->magic_etc & VFS_CAP_REVISION_MASK) == VFS_CAP_REVISION_2 ? XATTR_CAPS_SZ_2
												 : XATTR_CAPS_SZ_3))
			return -EINVAL;
		cpu_caps->permitted.val = le32(data + 4) | u64(le32(data + 12)) << 32;
		cpu_caps->inheritable.val = le32(data + 8) | u64(le32(data + 16)) << 32;
		if (size == XATTR_CAPS_SZ_3)
			root = le32(data + 20);
		break;
	default:
		return -EINVAL;
	}
	kuid_t rootkuid = make_kuid(fs_userns(inode), root);
	if (!rootid_owns_currentns(rootkuid))
		return -ENODATA;
	cpu_caps->permitted.val &= CAP_FULL_SET.val;
	cpu_caps->inheritable.val &= CAP_FULL_SET.val;
	cpu_caps->rootid = rootkuid;
	return 0;
}

extern "C" int cap_convert_nscap(struct dentry *dentry, const void **ivalue, size_t size)
{
	if (!ivalue || !*ivalue)
		return -EINVAL;
	const u8 *v = static_cast<const u8 *>(*ivalue);
	if (!valid_v2_v3(v, size))
		return -EINVAL;
	struct inode *inode = d_inode(dentry);
	if (!inode || !capable_wrt_inode_uidgid(inode, CAP_SETFCAP))
		return -EPERM;
	struct user_namespace *fs_ns = fs_userns(inode);
	if (size == XATTR_CAPS_SZ_2 && ns_capable(fs_ns, CAP_SETFCAP))
		return XATTR_CAPS_SZ_2;
	u32 nsroot = size == XATTR_CAPS_SZ_3 ? le32(v + 20) : 0;
	kuid_t rootid = make_kuid(ns_of(current_cred()), nsroot);
	if (!uid_valid(rootid))
		return -EINVAL;
	u32 fsroot = from_kuid(fs_ns, rootid);
	if (fsroot == u32(-1))
		return -EINVAL;
	auto *out = static_cast<u8 *>(kzalloc(XATTR_CAPS_SZ_3, GFP_ATOMIC));
	if (!out)
		return -ENOMEM;
	put_le32(out, VFS_CAP_REVISION_3 | (le32(v) & VFS_CAP_FLAGS_EFFECTIVE));
	memcpy(out + 4, v + 4, 16);
	put_le32(out + 20, fsroot);
	*ivalue = out;
	return XATTR_CAPS_SZ_3;
}

extern "C" int cap_inode_setxattr(struct dentry *dentry, const char *name, const void *, size_t, int)
{
	if (strncmp(name, XATTR_SECURITY_PREFIX, XATTR_SECURITY_PREFIX_LEN) != 0)
		return 0;
	// Checked when the value is converted.
	if (strcmp(name, XATTR_NAME_CAPS) == 0)
		return 0;
	struct inode *inode = d_inode(dentry);
	if (!ns_capable(inode ? fs_userns(inode) : &init_user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	return 0;
}

extern "C" int cap_inode_removexattr(struct dentry *dentry, const char *name)
{
	if (strncmp(name, XATTR_SECURITY_PREFIX, XATTR_SECURITY_PREFIX_LEN) != 0)
		return 0;
	struct inode *inode = d_inode(dentry);
	if (strcmp(name, XATTR_NAME_CAPS) == 0) {
		if (!inode)
			return -EINVAL;
		return capable_wrt_inode_uidgid(inode, CAP_SETFCAP) ? 0 : -EPERM;
	}
	if (!ns_capable(inode ? fs_userns(inode) : &init_user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	return 0;
}

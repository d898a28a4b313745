// Audit's system-call classes: sets of calls a rule names by class (the
// directory, attribute, read, write and signal classes set up at start-up),
// and the kind of call a permission rule tests (open, openat, exec).
#include <ovrin/errno.h>
#include <ovrin/slab.h>
#include <uapi/ovrin/unistd.h>

#include "audit_internal.h"

namespace {

constinit u32 *classes[16];

} // namespace

const u32 *audit_class_bits(int klass)
{
	return klass >= 0 && klass < 16 ? classes[klass] : nullptr;
}

extern "C" {

int audit_match_class(int klass, unsigned syscall)
{
	if (unlikely(syscall >= AUDIT_BITMASK_SIZE * 32))
		return 0;
	if (unlikely(klass >= 16 || klass < 0 || !classes[klass]))
		return 0;
	return classes[klass][syscall / 32] & (1U << (syscall % 32)) ? 1 : 0;
}

int audit_classify_arch(int)
{
	return 0;
}

int audit_classify_syscall(int, unsigned syscall)
{
	switch (syscall) {
	case __NR_open:
		return 2;
	case __NR_openat:
		return 3;
	case __NR_execve:
	case __NR_execveat:
		return 5;
	default:
		return 0;
	}
}

int audit_register_class(int klass, const unsigned *list)
{
	auto *p = static_cast<u32 *>(kcalloc(AUDIT_BITMASK_SIZE, sizeof(u32), GFP_KERNEL));
	if (!p)
		return -ENOMEM;
	while (*list != ~0U) {
		unsigned n = *list++;
		if (n >= AUDIT_BITMASK_SIZE * 32 - 16) {
			kfree(p);
			return -EINVAL;
		}
		p[n / 32] |= 1U << (n % 32);
	}
	if (klass >= 16 || klass < 0 || classes[klass]) {
		kfree(p);
		return -EINVAL;
	}
	classes[klass] = p;
	return 0;
}

void audit_classes_init(void)
{
	static constexpr unsigned dir_class[] = {
		__NR_rename,  __NR_mkdir,     __NR_rmdir,   __NR_link,	 __NR_unlink,	__NR_symlink,
		__NR_mknod,   __NR_renameat,  __NR_mkdirat, __NR_linkat, __NR_unlinkat, __NR_symlinkat,
		__NR_mknodat, __NR_renameat2, __NR_creat,   ~0U,
	};
	static constexpr unsigned chattr_class[] = {
		__NR_chmod,
		__NR_fchmod,
		__NR_fchmodat,
		__NR_chown,
		__NR_fchown,
		__NR_lchown,
		__NR_fchownat,
		__NR_chown16,
		__NR_fchown16,
		__NR_lchown16,
		__NR_setxattr,
		__NR_lsetxattr,
		__NR_fsetxattr,
		__NR_removexattr,
		__NR_lremovexattr,
		__NR_fremovexattr,
		__NR_rename,
		__NR_link,
		__NR_unlink,
		__NR_renameat,
		__NR_linkat,
		__NR_unlinkat,
		__NR_truncate,
		__NR_ftruncate,
		__NR_truncate64,
		__NR_ftruncate64,
		__NR_utimes_time32,
		__NR_utimensat_time32,
		__NR_utimensat,
		__NR_futimesat_time32,
		~0U,
	};
	static constexpr unsigned read_class[] = {
		__NR_readlink,	 __NR_readlinkat, __NR_getxattr, __NR_lgetxattr, __NR_fgetxattr, __NR_listxattr,
		__NR_llistxattr, __NR_flistxattr, ~0U,
	};
	static constexpr unsigned write_class[] = {
		__NR_rename,
		__NR_mkdir,
		__NR_rmdir,
		__NR_link,
		__NR_unlink,
		__NR_symlink,
		__NR_mknod,
		__NR_renameat,
		__NR_mkdirat,
		__NR_linkat,
		__NR_unlinkat,
		__NR_symlinkat,
		__NR_mknodat,
		__NR_renameat2,
		__NR_creat,
		__NR_truncate,
		__NR_ftruncate,
		__NR_truncate64,
		__NR_ftruncate64,
		__NR_setxattr,
		__NR_lsetxattr,
		__NR_fsetxattr,
		__NR_removexattr,
		__NR_lremovexattr,
		__NR_fremovexattr,
		__NR_acct,
		__NR_swapon,
		__NR_quotactl,
		~0U,
	};
	static constexpr unsigned signal_class[] = {
		__NR_kill, __NR_tgkill, __NR_tkill, __NR_rt_sigqueueinfo, __NR_rt_tgsigqueueinfo, ~0U,
	};
	audit_filter_lists_init();
	if (!classes[0])
		audit_register_class(0, dir_class);
	if (!classes[2])
		audit_register_class(2, chattr_class);
	if (!classes[4])
		audit_register_class(4, read_class);
	if (!classes[6])
		audit_register_class(6, write_class);
	if (!classes[8])
		audit_register_class(8, signal_class);
}

} // extern "C"

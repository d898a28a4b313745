// What the debugfs inode and file code share: the per-file record behind
// a dentry, the proxy operation tables and the file system's start-up.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/completion.h>
#include <ovrin/debugfs.h>
#include <ovrin/refcount.h>

// A regular file's d_fsdata, once a protected call made it: the creator's
// operations and the count of calls inside them.  An automount point's
// holds its function instead.
struct debugfs_fsdata {
	const struct file_operations *real_fops;
	union {
		debugfs_automount_t automount;
		struct {
			refcount_t active_users;
			struct completion active_users_drained;
		};
	};
};

// Until then d_fsdata is the creator's operations pointer with this bit
// set (never freed).
#define DEBUGFS_FSDATA_IS_REAL_FOPS_BIT 1UL

// The permission word of the "debugfs" boot option.
#define DEBUGFS_ALLOW_API 0x1U
#define DEBUGFS_ALLOW_MOUNT 0x2U

__BEGIN_DECLS
extern const struct file_operations debugfs_noop_file_operations;
extern const struct file_operations debugfs_open_proxy_file_operations;
extern const struct file_operations debugfs_full_proxy_file_operations;
extern unsigned int debugfs_allow;
// Registers the file system (with /sys/kernel/debug) unless the boot
// option forbade it.
int debugfs_init(void);
__END_DECLS

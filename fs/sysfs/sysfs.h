// What the parts of sysfs share.
#pragma once

#include <ovrin/spinlock.h>
#include <ovrin/sysfs.h>

// The magic number statfs reports for sysfs.
#define SYSFS_MAGIC 0x62656572

__BEGIN_DECLS
// Orders clearing a kobject's directory on removal against links reading
// another kobject's directory.
extern spinlock_t sysfs_symlink_target_lock;
__END_DECLS

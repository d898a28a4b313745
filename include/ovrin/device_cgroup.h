// The device control group: which device nodes the tasks of a group may
// create, read and write.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

// Device types (a bit set) and accesses (a bit set).
#define DEVCG_DEV_BLOCK 1
#define DEVCG_DEV_CHAR 2
#define DEVCG_DEV_ALL 4
#define DEVCG_ACC_MKNOD 1U
#define DEVCG_ACC_READ 2U
#define DEVCG_ACC_WRITE 4U

__BEGIN_DECLS
// Whether the current task's group allows the access: 0 or -EPERM.
int devcgroup_check_permission(short type, u32 major, u32 minor, unsigned access);
__END_DECLS

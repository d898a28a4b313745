// The root device and its mount flags, as the boot data or the command line
// name them for the root mount.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

#define MINORBITS 20
#define MKDEV(ma, mi) (((u32)(ma) << MINORBITS) | (u32)(mi))
#define MS_RDONLY 1

__BEGIN_DECLS
extern u32 ROOT_DEV;
extern unsigned long root_mountflags;
__END_DECLS

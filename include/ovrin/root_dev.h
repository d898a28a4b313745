// The root device and its mount flags, as the boot data or the command line
// name them for the root mount.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/kdev_t.h>
#include <ovrin/types.h>

#define MS_RDONLY 1

__BEGIN_DECLS
extern u32 ROOT_DEV;
extern unsigned long root_mountflags;
__END_DECLS

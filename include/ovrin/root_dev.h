// The root device and its mount flags, as the boot data or the command line
// name them for the root mount.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/kdev_t.h>
#include <ovrin/types.h>
#include <uapi/ovrin/mount.h>

__BEGIN_DECLS
extern u32 ROOT_DEV;
extern unsigned long root_mountflags;
// The device an old-style initrd's program names as the real root, in
// the compact encoding (sysctl "real-root-dev"); with no RAM disk to run
// such a program from, nothing reads it back.
extern int real_root_dev;
// The device a root name ("root=" syntax: PARTUUID=, PARTLABEL=, /dev/name,
// major:minor or the old packed hexadecimal number) stands for, or 0.
dev_t name_to_dev_t(const char *name);
__END_DECLS

// What the root device's start-up code keeps from the command line, shared
// between its option parsing, the root mount and their tests.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

__BEGIN_DECLS
// "root=": at most 63 characters.
extern char saved_root_name[64];
// The name the root is mounted from: saved_root_name past "/dev/".
extern char *root_device_name;
// "rootwait": wait for the root device to appear.
extern int root_wait;
// "rootfstype=": the comma-separated file-system types to try.
extern char *root_fs_names;
// "rootflags=": the mount options of the root.
extern char *root_mount_data;
// "rootdelay=": seconds to wait before looking for the root.
extern int root_delay;
// Cleared by "noinitrd".
extern int mount_initrd;
// Whether the initial root is a tmpfs (else a ramfs): set by init_rootfs.
extern bool is_tmpfs;

// Mounts the device at name on /root with the first type that takes it and
// makes /root the working directory; panics when none does.
void mount_block_root(const char *name, unsigned long flags);
// Makes /dev/root for ROOT_DEV and mounts it.
void mount_root(void);
// The remains of the RAM-disk path: there is no RAM-disk driver, so an
// initrd is only ever an initramfs; always false.
bool initrd_load(void);
__END_DECLS

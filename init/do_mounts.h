// What the root device's start-up code keeps from the command line, shared
// with its tests.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// "root=": at most 63 characters.
extern char saved_root_name[64];
// "rootwait": wait for the root device to appear.
extern int root_wait;
// "rootfstype=": the comma-separated file-system types to try.
extern char *root_fs_names;
__END_DECLS

// Anonymous inodes: kernel objects handed to user space as files (pidfds
// and the like) share one inode of the internal "anon_inodefs", each with
// a file of its own named after its kind.
#pragma once

#include <ovrin/compiler.h>

struct file;
struct file_operations;
struct inode;
struct vfsmount;

#define ANON_INODE_FS_MAGIC 0x09041934

__BEGIN_DECLS
// The internal mount and its one shared inode, made at start-up.
extern struct vfsmount *anon_inode_mnt;
extern struct inode *anon_inode_inode;
int anon_inode_init(void);
// A new file named name (shown as "anon_inode:name") with the operations
// and private data, or an error pointer; only the access mode and
// non-blocking bits of flags stay with the file.
struct file *anon_inode_getfile(const char *name, const struct file_operations *fops, void *priv, int flags);
// The same file installed in a new descriptor (flags may carry
// close-on-exec); the descriptor or -errno.
int anon_inode_getfd(const char *name, const struct file_operations *fops, void *priv, int flags);
__END_DECLS

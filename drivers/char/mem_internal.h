// The memory devices' internals that their tests reach: the shared inode
// of /dev/mem and the byte access to the I/O-port window.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct inode;

// One byte in or out of I/O port `port`; false when the port did not
// answer (nothing is mapped behind the window).
struct devport_io_ops {
	bool (*in)(unsigned long port, u8 *value);
	bool (*out)(unsigned long port, u8 value);
};

__BEGIN_DECLS
// Every open of /dev/mem uses this inode's address space, so that its
// mappings can be found and taken down; NULL until set up.
extern struct inode *devmem_inode;
// Pins the devmem file system and makes the inode: 0 or a negative errno.
int devmem_init_inode(void);
// The port window's accessors; tests put a fake in.
extern const struct devport_io_ops *devport_io;
__END_DECLS

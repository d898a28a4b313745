// File locks and leases as file control reaches them: the test and set
// commands with their records already copied in, and the lease commands.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/fs.h>

struct files_struct;

__BEGIN_DECLS
// The test commands (FCNTL_GET_LOCK; FCNTL_GET_LOCK64 and
// FCNTL_OFD_GET_LOCK): the record is filled with the lock that would
// conflict, or its type set to F_UNLCK.
int fcntl_getlk(struct file *filp, unsigned int cmd, struct flock *flock);
int fcntl_getlk64(struct file *filp, unsigned int cmd, struct flock64 *flock);
// The set and unlock commands of the two records.
int fcntl_setlk(unsigned int fd, struct file *filp, unsigned int cmd, struct flock *flock);
int fcntl_setlk64(unsigned int fd, struct file *filp, unsigned int cmd, struct flock64 *flock);
// FCNTL_SET_LEASE and FCNTL_GET_LEASE.
int fcntl_setlease(unsigned int fd, struct file *filp, long arg);
int fcntl_getlease(struct file *filp);
// Appends a "lock:" line to a descriptor's fdinfo record for every lock
// the descriptor table holds through the file.
void show_fd_locks(struct seq_file *f, struct file *filp, struct files_struct *files);
__END_DECLS

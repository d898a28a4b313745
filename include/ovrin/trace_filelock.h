// The "filelock" trace events: the lock context found or made, the lock
// calls with their results (posix_lock_inode, fcntl_setlk,
// locks_remove_posix, flock_lock_inode), the lease events and the lease
// conflict test.  There is no tracer yet: the events compile to nothing
// until tracing brings its probes.
#pragma once

#include <ovrin/compiler.h>

struct inode;
struct file_lock;
struct file_lock_context;

static __always_inline void trace_locks_get_lock_context(struct inode *, int, struct file_lock_context *) {}
static __always_inline void trace_posix_lock_inode(struct inode *, struct file_lock *, int) {}
static __always_inline void trace_fcntl_setlk(struct inode *, struct file_lock *, int) {}
static __always_inline void trace_locks_remove_posix(struct inode *, struct file_lock *, int) {}
static __always_inline void trace_flock_lock_inode(struct inode *, struct file_lock *, int) {}
static __always_inline void trace_break_lease_noblock(struct inode *, struct file_lock *) {}
static __always_inline void trace_break_lease_block(struct inode *, struct file_lock *) {}
static __always_inline void trace_break_lease_unblock(struct inode *, struct file_lock *) {}
static __always_inline void trace_generic_delete_lease(struct inode *, struct file_lock *) {}
static __always_inline void trace_time_out_leases(struct inode *, struct file_lock *) {}
static __always_inline void trace_generic_add_lease(struct inode *, struct file_lock *) {}
static __always_inline void trace_leases_conflict(bool, struct file_lock *, struct file_lock *) {}

// The file-lock trace events ("filelock" system): the lock context found
// or made, the lock calls with their results (posix_lock_inode,
// fcntl_setlk, locks_remove_posix, flock_lock_inode), the lease events,
// a lease added and the lease conflict test.
#pragma once

#include <ovrin/tracepoint.h>
#include <ovrin/types.h>

struct inode;
struct file_lock;
struct file_lock_context;

DECLARE_TRACE_EVENT(locks_get_lock_context, (struct inode * inode, int type, struct file_lock_context *ctx),
		    (inode, type, ctx))
DECLARE_TRACE_EVENT(posix_lock_inode, (struct inode * inode, struct file_lock *fl, int ret), (inode, fl, ret))
DECLARE_TRACE_EVENT(fcntl_setlk, (struct inode * inode, struct file_lock *fl, int ret), (inode, fl, ret))
DECLARE_TRACE_EVENT(locks_remove_posix, (struct inode * inode, struct file_lock *fl, int ret), (inode, fl, ret))
DECLARE_TRACE_EVENT(flock_lock_inode, (struct inode * inode, struct file_lock *fl, int ret), (inode, fl, ret))
DECLARE_TRACE_EVENT(break_lease_noblock, (struct inode * inode, struct file_lock *fl), (inode, fl))
DECLARE_TRACE_EVENT(break_lease_block, (struct inode * inode, struct file_lock *fl), (inode, fl))
DECLARE_TRACE_EVENT(break_lease_unblock, (struct inode * inode, struct file_lock *fl), (inode, fl))
DECLARE_TRACE_EVENT(generic_delete_lease, (struct inode * inode, struct file_lock *fl), (inode, fl))
DECLARE_TRACE_EVENT(time_out_leases, (struct inode * inode, struct file_lock *fl), (inode, fl))
DECLARE_TRACE_EVENT(generic_add_lease, (struct inode * inode, struct file_lock *fl), (inode, fl))
DECLARE_TRACE_EVENT(leases_conflict, (bool conflict, struct file_lock *lease, struct file_lock *breaker),
		    (conflict, lease, breaker))

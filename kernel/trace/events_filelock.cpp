// The file-lock events: the lock context an inode has or gets, a lock
// request with its result after each lock call, the lease events, a lease
// added with the inode's open counts, and the lease conflict test.  Flags
// show as their FL_* names, types as F_RDLCK, F_WRLCK or F_UNLCK; a lease
// event without a lock records zero for everything taken from the lock.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/filelock.h>
#include <ovrin/fs.h>
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_filelock.h>

#include <uapi/ovrin/fcntl.h>

DEFINE_TRACEPOINT(locks_get_lock_context);
DEFINE_TRACEPOINT_ITER(locks_get_lock_context, (struct inode * inode, int type, struct file_lock_context *ctx),
		       (inode, type, ctx))
DEFINE_TRACEPOINT(posix_lock_inode);
DEFINE_TRACEPOINT_ITER(posix_lock_inode, (struct inode * inode, struct file_lock *fl, int ret), (inode, fl, ret))
DEFINE_TRACEPOINT(fcntl_setlk);
DEFINE_TRACEPOINT_ITER(fcntl_setlk, (struct inode * inode, struct file_lock *fl, int ret), (inode, fl, ret))
DEFINE_TRACEPOINT(locks_remove_posix);
DEFINE_TRACEPOINT_ITER(locks_remove_posix, (struct inode * inode, struct file_lock *fl, int ret), (inode, fl, ret))
DEFINE_TRACEPOINT(flock_lock_inode);
DEFINE_TRACEPOINT_ITER(flock_lock_inode, (struct inode * inode, struct file_lock *fl, int ret), (inode, fl, ret))
DEFINE_TRACEPOINT(break_lease_noblock);
DEFINE_TRACEPOINT_ITER(break_lease_noblock, (struct inode * inode, struct file_lock *fl), (inode, fl))
DEFINE_TRACEPOINT(break_lease_block);
DEFINE_TRACEPOINT_ITER(break_lease_block, (struct inode * inode, struct file_lock *fl), (inode, fl))
DEFINE_TRACEPOINT(break_lease_unblock);
DEFINE_TRACEPOINT_ITER(break_lease_unblock, (struct inode * inode, struct file_lock *fl), (inode, fl))
DEFINE_TRACEPOINT(generic_delete_lease);
DEFINE_TRACEPOINT_ITER(generic_delete_lease, (struct inode * inode, struct file_lock *fl), (inode, fl))
DEFINE_TRACEPOINT(time_out_leases);
DEFINE_TRACEPOINT_ITER(time_out_leases, (struct inode * inode, struct file_lock *fl), (inode, fl))
DEFINE_TRACEPOINT(generic_add_lease);
DEFINE_TRACEPOINT_ITER(generic_add_lease, (struct inode * inode, struct file_lock *fl), (inode, fl))
DEFINE_TRACEPOINT(leases_conflict);
DEFINE_TRACEPOINT_ITER(leases_conflict, (bool conflict, struct file_lock *lease, struct file_lock *breaker),
		       (conflict, lease, breaker))

namespace {

dev_t inode_sdev(const struct inode *inode)
{
	return inode->i_sb ? inode->i_sb->s_dev : 0;
}

} // namespace

// The lines name the flags and types by number.
static_assert(FL_POSIX == 0x1 && FL_FLOCK == 0x2 && FL_DELEG == 0x4 && FL_ACCESS == 0x8 && FL_EXISTS == 0x10 &&
	      FL_LEASE == 0x20 && FL_CLOSE == 0x40 && FL_SLEEP == 0x80 && FL_DOWNGRADE_PENDING == 0x100 &&
	      FL_UNLOCK_PENDING == 0x200 && FL_OFDLCK == 0x400);
static_assert(F_RDLCK == 0 && F_WRLCK == 1 && F_UNLCK == 2);

#define LOCKS_GET_LOCK_CONTEXT_FIELDS(F)                                                                \
	F(field, "unsigned long", unsigned long, i_ino, inode->i_ino)                                   \
	F(field, "dev_t", dev_t, s_dev, inode_sdev(inode))                                              \
	F(field, "unsigned char", unsigned char, type, (unsigned char)type)                             \
	F(field, "struct file_lock_context *", struct file_lock_context *, ctx, ctx)
TRACE_CLASS(locks_get_lock_context, "filelock", (struct inode *inode, int type, struct file_lock_context *ctx), LOCKS_GET_LOCK_CONTEXT_FIELDS,
	    "dev=0x%x:0x%x ino=0x%lx type=%s ctx=%p", ((unsigned int) ((REC->s_dev) >> 20)), ((unsigned int) ((REC->s_dev) & ((1U << 20) - 1))),
	    REC->i_ino, __print_symbolic(REC->type, { 0, "F_RDLCK" }, { 1, "F_WRLCK" }, { 2, "F_UNLCK" }),
	    REC->ctx);
TRACE_EVENT_OF(locks_get_lock_context, locks_get_lock_context);

#define FILELOCK_LOCK_FIELDS(F)                                                                         \
	F(field, "struct file_lock *", struct file_lock *, fl, fl)                                      \
	F(field, "unsigned long", unsigned long, i_ino, inode->i_ino)                                   \
	F(field, "dev_t", dev_t, s_dev, inode_sdev(inode))                                              \
	F(field, "struct file_lock *", struct file_lock *, fl_blocker, fl ? fl->fl_blocker : nullptr)   \
	F(field, "fl_owner_t", fl_owner_t, fl_owner, fl ? fl->fl_owner : nullptr)                       \
	F(field, "unsigned int", unsigned int, fl_pid, fl ? fl->fl_pid : 0)                             \
	F(field, "unsigned int", unsigned int, fl_flags, fl ? fl->fl_flags : 0)                         \
	F(field, "unsigned char", unsigned char, fl_type, fl ? fl->fl_type : 0)                         \
	F(field, "loff_t", loff_t, fl_start, fl ? fl->fl_start : 0)                                     \
	F(field, "loff_t", loff_t, fl_end, fl ? fl->fl_end : 0)                                         \
	F(field, "int", int, ret, ret)
TRACE_CLASS(filelock_lock, "filelock", (struct inode *inode, struct file_lock *fl, int ret), FILELOCK_LOCK_FIELDS,
	    "fl=%p dev=0x%x:0x%x ino=0x%lx fl_blocker=%p fl_owner=%p fl_pid=%u fl_flags=%s fl_type=%s fl_start=%lld fl_end=%lld ret=%d",
	    REC->fl, ((unsigned int) ((REC->s_dev) >> 20)), ((unsigned int) ((REC->s_dev) & ((1U << 20) - 1))),
	    REC->i_ino, REC->fl_blocker, REC->fl_owner, REC->fl_pid, __print_flags(REC->fl_flags, "|", { 0x1, "FL_POSIX" },
	    { 0x2, "FL_FLOCK" }, { 0x4, "FL_DELEG" }, { 0x8, "FL_ACCESS" }, { 0x10, "FL_EXISTS" }, { 0x20, "FL_LEASE" },
	    { 0x40, "FL_CLOSE" }, { 0x80, "FL_SLEEP" }, { 0x100, "FL_DOWNGRADE_PENDING" }, { 0x200, "FL_UNLOCK_PENDING" },
	    { 0x400, "FL_OFDLCK" }), __print_symbolic(REC->fl_type, { 0, "F_RDLCK" }, { 1, "F_WRLCK" }, { 2, "F_UNLCK" }),
	    REC->fl_start, REC->fl_end, REC->ret);
TRACE_EVENT_OF(filelock_lock, posix_lock_inode);
TRACE_EVENT_OF(filelock_lock, fcntl_setlk);
TRACE_EVENT_OF(filelock_lock, locks_remove_posix);
TRACE_EVENT_OF(filelock_lock, flock_lock_inode);

#define FILELOCK_LEASE_FIELDS(F)                                                                        \
	F(field, "struct file_lock *", struct file_lock *, fl, fl)                                      \
	F(field, "unsigned long", unsigned long, i_ino, inode->i_ino)                                   \
	F(field, "dev_t", dev_t, s_dev, inode_sdev(inode))                                              \
	F(field, "struct file_lock *", struct file_lock *, fl_blocker, fl ? fl->fl_blocker : nullptr)   \
	F(field, "fl_owner_t", fl_owner_t, fl_owner, fl ? fl->fl_owner : nullptr)                       \
	F(field, "unsigned int", unsigned int, fl_flags, fl ? fl->fl_flags : 0)                         \
	F(field, "unsigned char", unsigned char, fl_type, fl ? fl->fl_type : 0)                         \
	F(field, "unsigned long", unsigned long, fl_break_time, fl ? fl->fl_break_time : 0)             \
	F(field, "unsigned long", unsigned long, fl_downgrade_time, fl ? fl->fl_downgrade_time : 0)
TRACE_CLASS(filelock_lease, "filelock", (struct inode *inode, struct file_lock *fl), FILELOCK_LEASE_FIELDS,
	    "fl=%p dev=0x%x:0x%x ino=0x%lx fl_blocker=%p fl_owner=%p fl_flags=%s fl_type=%s fl_break_time=%lu fl_downgrade_time=%lu",
	    REC->fl, ((unsigned int) ((REC->s_dev) >> 20)), ((unsigned int) ((REC->s_dev) & ((1U << 20) - 1))),
	    REC->i_ino, REC->fl_blocker, REC->fl_owner, __print_flags(REC->fl_flags, "|", { 0x1, "FL_POSIX" },
	    { 0x2, "FL_FLOCK" }, { 0x4, "FL_DELEG" }, { 0x8, "FL_ACCESS" }, { 0x10, "FL_EXISTS" }, { 0x20, "FL_LEASE" },
	    { 0x40, "FL_CLOSE" }, { 0x80, "FL_SLEEP" }, { 0x100, "FL_DOWNGRADE_PENDING" }, { 0x200, "FL_UNLOCK_PENDING" },
	    { 0x400, "FL_OFDLCK" }), __print_symbolic(REC->fl_type, { 0, "F_RDLCK" }, { 1, "F_WRLCK" }, { 2, "F_UNLCK" }),
	    REC->fl_break_time, REC->fl_downgrade_time);
TRACE_EVENT_OF(filelock_lease, break_lease_noblock);
TRACE_EVENT_OF(filelock_lease, break_lease_block);
TRACE_EVENT_OF(filelock_lease, break_lease_unblock);
TRACE_EVENT_OF(filelock_lease, generic_delete_lease);
TRACE_EVENT_OF(filelock_lease, time_out_leases);

#define GENERIC_ADD_LEASE_FIELDS(F)                                                                     \
	F(field, "unsigned long", unsigned long, i_ino, inode->i_ino)                                   \
	F(field, "int", int, wcount, atomic_read(&inode->i_writecount))                                 \
	F(field, "int", int, rcount, atomic_read(&inode->i_readcount))                                  \
	F(field, "int", int, icount, atomic_read(&inode->i_count))                                      \
	F(field, "dev_t", dev_t, s_dev, inode_sdev(inode))                                              \
	F(field, "fl_owner_t", fl_owner_t, fl_owner, fl ? fl->fl_owner : nullptr)                       \
	F(field, "unsigned int", unsigned int, fl_flags, fl ? fl->fl_flags : 0)                         \
	F(field, "unsigned char", unsigned char, fl_type, fl ? fl->fl_type : 0)
TRACE_CLASS(generic_add_lease, "filelock", (struct inode *inode, struct file_lock *fl), GENERIC_ADD_LEASE_FIELDS,
	    "dev=0x%x:0x%x ino=0x%lx wcount=%d rcount=%d icount=%d fl_owner=%p fl_flags=%s fl_type=%s",
	    ((unsigned int) ((REC->s_dev) >> 20)), ((unsigned int) ((REC->s_dev) & ((1U << 20) - 1))),
	    REC->i_ino, REC->wcount, REC->rcount, REC->icount, REC->fl_owner, __print_flags(REC->fl_flags, "|",
	    { 0x1, "FL_POSIX" }, { 0x2, "FL_FLOCK" }, { 0x4, "FL_DELEG" }, { 0x8, "FL_ACCESS" }, { 0x10, "FL_EXISTS" },
	    { 0x20, "FL_LEASE" }, { 0x40, "FL_CLOSE" }, { 0x80, "FL_SLEEP" }, { 0x100, "FL_DOWNGRADE_PENDING" },
	    { 0x200, "FL_UNLOCK_PENDING" }, { 0x400, "FL_OFDLCK" }), __print_symbolic(REC->fl_type, { 0, "F_RDLCK" },
	    { 1, "F_WRLCK" }, { 2, "F_UNLCK" }));
TRACE_EVENT_OF(generic_add_lease, generic_add_lease);

#define LEASES_CONFLICT_FIELDS(F)                                                                       \
	F(field, "void *", void *, lease, lease)                                                        \
	F(field, "void *", void *, breaker, breaker)                                                    \
	F(field, "unsigned int", unsigned int, l_fl_flags, lease ? lease->fl_flags : 0)                 \
	F(field, "unsigned int", unsigned int, b_fl_flags, breaker ? breaker->fl_flags : 0)             \
	F(field, "unsigned char", unsigned char, l_fl_type, lease ? lease->fl_type : 0)                 \
	F(field, "unsigned char", unsigned char, b_fl_type, breaker ? breaker->fl_type : 0)             \
	F(field, "bool", bool, conflict, conflict)
TRACE_CLASS(leases_conflict, "filelock", (bool conflict, struct file_lock *lease, struct file_lock *breaker), LEASES_CONFLICT_FIELDS,
	    "conflict %d: lease=%p fl_flags=%s fl_type=%s; breaker=%p fl_flags=%s fl_type=%s", REC->conflict,
	    REC->lease, __print_flags(REC->l_fl_flags, "|", { 0x1, "FL_POSIX" }, { 0x2, "FL_FLOCK" }, { 0x4, "FL_DELEG" },
	    { 0x8, "FL_ACCESS" }, { 0x10, "FL_EXISTS" }, { 0x20, "FL_LEASE" }, { 0x40, "FL_CLOSE" }, { 0x80, "FL_SLEEP" },
	    { 0x100, "FL_DOWNGRADE_PENDING" }, { 0x200, "FL_UNLOCK_PENDING" }, { 0x400, "FL_OFDLCK" }),
	    __print_symbolic(REC->l_fl_type, { 0, "F_RDLCK" }, { 1, "F_WRLCK" }, { 2, "F_UNLCK" }),
	    REC->breaker, __print_flags(REC->b_fl_flags, "|", { 0x1, "FL_POSIX" }, { 0x2, "FL_FLOCK" }, { 0x4, "FL_DELEG" },
	    { 0x8, "FL_ACCESS" }, { 0x10, "FL_EXISTS" }, { 0x20, "FL_LEASE" }, { 0x40, "FL_CLOSE" }, { 0x80, "FL_SLEEP" },
	    { 0x100, "FL_DOWNGRADE_PENDING" }, { 0x200, "FL_UNLOCK_PENDING" }, { 0x400, "FL_OFDLCK" }),
	    __print_symbolic(REC->b_fl_type, { 0, "F_RDLCK" }, { 1, "F_WRLCK" }, { 2, "F_UNLCK" }));
TRACE_EVENT_OF(leases_conflict, leases_conflict);
// clang-format on

// The file-lock events: the lock context an inode has or gets, a lock
// request with its result after each lock call, the lease events, a lease
// added with the inode's open counts, and the lease conflict test.  Flags
// show as their FL_* names, types as F_RDLCK, F_WRLCK or F_UNLCK; a lease
// event without a lock records zero for everything taken from the lock.
#include <ovrin/filelock.h>
#include <ovrin/fs.h>
#include <ovrin/kdev_t.h>
#include <ovrin/trace_event_glue.h>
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

constexpr struct trace_print_flags lock_flags[] = {
	{FL_POSIX, "FL_POSIX"},
	{FL_FLOCK, "FL_FLOCK"},
	{FL_DELEG, "FL_DELEG"},
	{FL_ACCESS, "FL_ACCESS"},
	{FL_EXISTS, "FL_EXISTS"},
	{FL_LEASE, "FL_LEASE"},
	{FL_CLOSE, "FL_CLOSE"},
	{FL_SLEEP, "FL_SLEEP"},
	{FL_DOWNGRADE_PENDING, "FL_DOWNGRADE_PENDING"},
	{FL_UNLOCK_PENDING, "FL_UNLOCK_PENDING"},
	{FL_OFDLCK, "FL_OFDLCK"},
	{0, nullptr},
};

constexpr struct trace_print_flags lock_types[] = {
	{F_RDLCK, "F_RDLCK"},
	{F_WRLCK, "F_WRLCK"},
	{F_UNLCK, "F_UNLCK"},
	{0, nullptr},
};

static_assert(FL_POSIX == 0x1 && FL_FLOCK == 0x2 && FL_DELEG == 0x4 && FL_ACCESS == 0x8 && FL_EXISTS == 0x10 &&
	      FL_LEASE == 0x20 && FL_CLOSE == 0x40 && FL_SLEEP == 0x80 && FL_DOWNGRADE_PENDING == 0x100 &&
	      FL_UNLOCK_PENDING == 0x200 && FL_OFDLCK == 0x400);
static_assert(F_RDLCK == 0 && F_WRLCK == 1 && F_UNLCK == 2);

#define DEV_ARGS(d) "((unsigned int) ((REC->" d ") >> 20)), ((unsigned int) ((REC->" d ") & ((1U << 20) - 1)))"
#define SHOW_FLAGS(f)                                                                                   \
	"__print_flags(REC->" f ", \"|\", { 0x1, \"FL_POSIX\" }, { 0x2, \"FL_FLOCK\" }, "                \
	"{ 0x4, \"FL_DELEG\" }, { 0x8, \"FL_ACCESS\" }, { 0x10, \"FL_EXISTS\" }, { 0x20, \"FL_LEASE\" }, " \
	"{ 0x40, \"FL_CLOSE\" }, { 0x80, \"FL_SLEEP\" }, { 0x100, \"FL_DOWNGRADE_PENDING\" }, "           \
	"{ 0x200, \"FL_UNLOCK_PENDING\" }, { 0x400, \"FL_OFDLCK\" })"
#define SHOW_TYPE(t)                                                                                    \
	"__print_symbolic(REC->" t ", { 0, \"F_RDLCK\" }, { 1, \"F_WRLCK\" }, { 2, \"F_UNLCK\" })"

const char *flags_text(struct trace_iterator *iter, unsigned int flags)
{
	return trace_print_flags_seq(&iter->tmp_seq, "|", flags, lock_flags);
}

const char *type_text(struct trace_iterator *iter, unsigned char type)
{
	return trace_print_symbols_seq(&iter->tmp_seq, type, lock_types);
}

dev_t inode_sdev(const struct inode *inode)
{
	return inode->i_sb ? inode->i_sb->s_dev : 0;
}

// locks_get_lock_context
struct trace_event_raw_locks_get_lock_context {
	struct trace_entry ent;
	unsigned long i_ino;
	dev_t s_dev;
	unsigned char type;
	struct file_lock_context *ctx;
	char __data[];
};

void trace_event_raw_event_locks_get_lock_context(void *data, struct inode *inode, int type,
						  struct file_lock_context *ctx)
{
	using R = trace_event_raw_locks_get_lock_context;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->i_ino = inode->i_ino;
		e->s_dev = inode_sdev(inode);
		e->type = (unsigned char)type;
		e->ctx = ctx;
	});
}

enum print_line_t trace_raw_output_locks_get_lock_context(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_locks_get_lock_context *>(iter->ent);
	return trace_event_output(iter, event, "dev=0x%x:0x%x ino=0x%lx type=%s ctx=%p\n", MAJOR(f->s_dev),
				  MINOR(f->s_dev), f->i_ino, type_text(iter, f->type), f->ctx);
}

constexpr struct trace_event_fields trace_event_fields_locks_get_lock_context[] = {
	TRACE_FIELD(trace_event_raw_locks_get_lock_context, "unsigned long", i_ino),
	TRACE_FIELD(trace_event_raw_locks_get_lock_context, "dev_t", s_dev),
	TRACE_FIELD(trace_event_raw_locks_get_lock_context, "unsigned char", type),
	TRACE_FIELD(trace_event_raw_locks_get_lock_context, "struct file_lock_context *", ctx),
	{},
};

constexpr char print_fmt_locks_get_lock_context[] = "\"dev=0x%x:0x%x ino=0x%lx type=%s ctx=%p\", " DEV_ARGS(
	"s_dev") ", REC->i_ino, " SHOW_TYPE("type") ", REC->ctx";

// posix_lock_inode, fcntl_setlk, locks_remove_posix, flock_lock_inode
struct trace_event_raw_filelock_lock {
	struct trace_entry ent;
	struct file_lock *fl;
	unsigned long i_ino;
	dev_t s_dev;
	struct file_lock *fl_blocker;
	fl_owner_t fl_owner;
	unsigned int fl_pid;
	unsigned int fl_flags;
	unsigned char fl_type;
	loff_t fl_start;
	loff_t fl_end;
	int ret;
	char __data[];
};

void trace_event_raw_event_filelock_lock(void *data, struct inode *inode, struct file_lock *fl, int ret)
{
	using R = trace_event_raw_filelock_lock;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->fl = fl;
		e->i_ino = inode->i_ino;
		e->s_dev = inode_sdev(inode);
		e->fl_blocker = fl ? fl->fl_blocker : nullptr;
		e->fl_owner = fl ? fl->fl_owner : nullptr;
		e->fl_pid = fl ? fl->fl_pid : 0;
		e->fl_flags = fl ? fl->fl_flags : 0;
		e->fl_type = fl ? fl->fl_type : 0;
		e->fl_start = fl ? fl->fl_start : 0;
		e->fl_end = fl ? fl->fl_end : 0;
		e->ret = ret;
	});
}

enum print_line_t trace_raw_output_filelock_lock(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_filelock_lock *>(iter->ent);
	return trace_event_output(iter, event,
				  "fl=%p dev=0x%x:0x%x ino=0x%lx fl_blocker=%p fl_owner=%p fl_pid=%u fl_flags=%s "
				  "fl_type=%s fl_start=%lld fl_end=%lld ret=%d\n",
				  f->fl, MAJOR(f->s_dev), MINOR(f->s_dev), f->i_ino, f->fl_blocker, f->fl_owner, f->fl_pid,
				  flags_text(iter, f->fl_flags), type_text(iter, f->fl_type), f->fl_start, f->fl_end,
				  f->ret);
}

constexpr struct trace_event_fields trace_event_fields_filelock_lock[] = {
	TRACE_FIELD(trace_event_raw_filelock_lock, "struct file_lock *", fl),
	TRACE_FIELD(trace_event_raw_filelock_lock, "unsigned long", i_ino),
	TRACE_FIELD(trace_event_raw_filelock_lock, "dev_t", s_dev),
	TRACE_FIELD(trace_event_raw_filelock_lock, "struct file_lock *", fl_blocker),
	TRACE_FIELD(trace_event_raw_filelock_lock, "fl_owner_t", fl_owner),
	TRACE_FIELD(trace_event_raw_filelock_lock, "unsigned int", fl_pid),
	TRACE_FIELD(trace_event_raw_filelock_lock, "unsigned int", fl_flags),
	TRACE_FIELD(trace_event_raw_filelock_lock, "unsigned char", fl_type),
	TRACE_FIELD(trace_event_raw_filelock_lock, "loff_t", fl_start),
	TRACE_FIELD(trace_event_raw_filelock_lock, "loff_t", fl_end),
	TRACE_FIELD(trace_event_raw_filelock_lock, "int", ret),
	{},
};

constexpr char print_fmt_filelock_lock[] =
	"\"fl=%p dev=0x%x:0x%x ino=0x%lx fl_blocker=%p fl_owner=%p fl_pid=%u fl_flags=%s fl_type=%s "
	"fl_start=%lld fl_end=%lld ret=%d\", REC->fl, " DEV_ARGS(
		"s_dev") ", REC->i_ino, REC->fl_blocker, REC->fl_owner, REC->fl_pid, " SHOW_FLAGS("fl_flags") ", " SHOW_TYPE("fl_type") ", REC->fl_start, REC->fl_end, REC->ret";

// break_lease_noblock, break_lease_block, break_lease_unblock,
// generic_delete_lease, time_out_leases
struct trace_event_raw_filelock_lease {
	struct trace_entry ent;
	struct file_lock *fl;
	unsigned long i_ino;
	dev_t s_dev;
	struct file_lock *fl_blocker;
	fl_owner_t fl_owner;
	unsigned int fl_flags;
	unsigned char fl_type;
	unsigned long fl_break_time;
	unsigned long fl_downgrade_time;
	char __data[];
};

void trace_event_raw_event_filelock_lease(void *data, struct inode *inode, struct file_lock *fl)
{
	using R = trace_event_raw_filelock_lease;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->fl = fl;
		e->i_ino = inode->i_ino;
		e->s_dev = inode_sdev(inode);
		e->fl_blocker = fl ? fl->fl_blocker : nullptr;
		e->fl_owner = fl ? fl->fl_owner : nullptr;
		e->fl_flags = fl ? fl->fl_flags : 0;
		e->fl_type = fl ? fl->fl_type : 0;
		e->fl_break_time = fl ? fl->fl_break_time : 0;
		e->fl_downgrade_time = fl ? fl->fl_downgrade_time : 0;
	});
}

enum print_line_t trace_raw_output_filelock_lease(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_filelock_lease *>(iter->ent);
	return trace_event_output(iter, event,
				  "fl=%p dev=0x%x:0x%x ino=0x%lx fl_blocker=%p fl_owner=%p fl_flags=%s fl_type=%s "
				  "fl_break_time=%lu fl_downgrade_time=%lu\n",
				  f->fl, MAJOR(f->s_dev), MINOR(f->s_dev), f->i_ino, f->fl_blocker, f->fl_owner,
				  flags_text(iter, f->fl_flags), type_text(iter, f->fl_type), f->fl_break_time,
				  f->fl_downgrade_time);
}

constexpr struct trace_event_fields trace_event_fields_filelock_lease[] = {
	TRACE_FIELD(trace_event_raw_filelock_lease, "struct file_lock *", fl),
	TRACE_FIELD(trace_event_raw_filelock_lease, "unsigned long", i_ino),
	TRACE_FIELD(trace_event_raw_filelock_lease, "dev_t", s_dev),
	TRACE_FIELD(trace_event_raw_filelock_lease, "struct file_lock *", fl_blocker),
	TRACE_FIELD(trace_event_raw_filelock_lease, "fl_owner_t", fl_owner),
	TRACE_FIELD(trace_event_raw_filelock_lease, "unsigned int", fl_flags),
	TRACE_FIELD(trace_event_raw_filelock_lease, "unsigned char", fl_type),
	TRACE_FIELD(trace_event_raw_filelock_lease, "unsigned long", fl_break_time),
	TRACE_FIELD(trace_event_raw_filelock_lease, "unsigned long", fl_downgrade_time),
	{},
};

constexpr char print_fmt_filelock_lease[] =
	"\"fl=%p dev=0x%x:0x%x ino=0x%lx fl_blocker=%p fl_owner=%p fl_flags=%s fl_type=%s fl_break_time=%lu "
	"fl_downgrade_time=%lu\", REC->fl, " DEV_ARGS(
		"s_dev") ", REC->i_ino, REC->fl_blocker, REC->fl_owner, " SHOW_FLAGS("fl_flags") ", " SHOW_TYPE("fl_type") ", REC->fl_break_time, REC->fl_downgrade_time";

// generic_add_lease
struct trace_event_raw_generic_add_lease {
	struct trace_entry ent;
	unsigned long i_ino;
	int wcount;
	int rcount;
	int icount;
	dev_t s_dev;
	fl_owner_t fl_owner;
	unsigned int fl_flags;
	unsigned char fl_type;
	char __data[];
};

void trace_event_raw_event_generic_add_lease(void *data, struct inode *inode, struct file_lock *fl)
{
	using R = trace_event_raw_generic_add_lease;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->i_ino = inode->i_ino;
		e->wcount = atomic_read(&inode->i_writecount);
		e->rcount = atomic_read(&inode->i_readcount);
		e->icount = atomic_read(&inode->i_count);
		e->s_dev = inode_sdev(inode);
		e->fl_owner = fl ? fl->fl_owner : nullptr;
		e->fl_flags = fl ? fl->fl_flags : 0;
		e->fl_type = fl ? fl->fl_type : 0;
	});
}

enum print_line_t trace_raw_output_generic_add_lease(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_generic_add_lease *>(iter->ent);
	return trace_event_output(iter, event,
				  "dev=0x%x:0x%x ino=0x%lx wcount=%d rcount=%d icount=%d fl_owner=%p fl_flags=%s "
				  "fl_type=%s\n",
				  MAJOR(f->s_dev), MINOR(f->s_dev), f->i_ino, f->wcount, f->rcount, f->icount, f->fl_owner,
				  flags_text(iter, f->fl_flags), type_text(iter, f->fl_type));
}

constexpr struct trace_event_fields trace_event_fields_generic_add_lease[] = {
	TRACE_FIELD(trace_event_raw_generic_add_lease, "unsigned long", i_ino),
	TRACE_FIELD(trace_event_raw_generic_add_lease, "int", wcount),
	TRACE_FIELD(trace_event_raw_generic_add_lease, "int", rcount),
	TRACE_FIELD(trace_event_raw_generic_add_lease, "int", icount),
	TRACE_FIELD(trace_event_raw_generic_add_lease, "dev_t", s_dev),
	TRACE_FIELD(trace_event_raw_generic_add_lease, "fl_owner_t", fl_owner),
	TRACE_FIELD(trace_event_raw_generic_add_lease, "unsigned int", fl_flags),
	TRACE_FIELD(trace_event_raw_generic_add_lease, "unsigned char", fl_type),
	{},
};

constexpr char print_fmt_generic_add_lease[] =
	"\"dev=0x%x:0x%x ino=0x%lx wcount=%d rcount=%d icount=%d fl_owner=%p fl_flags=%s fl_type=%s\", " DEV_ARGS(
		"s_dev") ", REC->i_ino, REC->wcount, REC->rcount, REC->icount, REC->fl_owner, " SHOW_FLAGS("fl_flags") ", " SHOW_TYPE("fl_type");

// leases_conflict
struct trace_event_raw_leases_conflict {
	struct trace_entry ent;
	void *lease;
	void *breaker;
	unsigned int l_fl_flags;
	unsigned int b_fl_flags;
	unsigned char l_fl_type;
	unsigned char b_fl_type;
	bool conflict;
	char __data[];
};

void trace_event_raw_event_leases_conflict(void *data, bool conflict, struct file_lock *lease,
					   struct file_lock *breaker)
{
	using R = trace_event_raw_leases_conflict;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->lease = lease;
		e->breaker = breaker;
		e->l_fl_flags = lease ? lease->fl_flags : 0;
		e->b_fl_flags = breaker ? breaker->fl_flags : 0;
		e->l_fl_type = lease ? lease->fl_type : 0;
		e->b_fl_type = breaker ? breaker->fl_type : 0;
		e->conflict = conflict;
	});
}

enum print_line_t trace_raw_output_leases_conflict(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_leases_conflict *>(iter->ent);
	return trace_event_output(iter, event,
				  "conflict %d: lease=%p fl_flags=%s fl_type=%s; breaker=%p fl_flags=%s fl_type=%s\n",
				  f->conflict, f->lease, flags_text(iter, f->l_fl_flags), type_text(iter, f->l_fl_type),
				  f->breaker, flags_text(iter, f->b_fl_flags), type_text(iter, f->b_fl_type));
}

constexpr struct trace_event_fields trace_event_fields_leases_conflict[] = {
	TRACE_FIELD(trace_event_raw_leases_conflict, "void *", lease),
	TRACE_FIELD(trace_event_raw_leases_conflict, "void *", breaker),
	TRACE_FIELD(trace_event_raw_leases_conflict, "unsigned int", l_fl_flags),
	TRACE_FIELD(trace_event_raw_leases_conflict, "unsigned int", b_fl_flags),
	TRACE_FIELD(trace_event_raw_leases_conflict, "unsigned char", l_fl_type),
	TRACE_FIELD(trace_event_raw_leases_conflict, "unsigned char", b_fl_type),
	TRACE_FIELD(trace_event_raw_leases_conflict, "bool", conflict),
	{},
};

constexpr char print_fmt_leases_conflict[] =
	"\"conflict %d: lease=%p fl_flags=%s fl_type=%s; breaker=%p fl_flags=%s fl_type=%s\", REC->conflict, "
	"REC->lease, " SHOW_FLAGS("l_fl_flags") ", " SHOW_TYPE("l_fl_type") ", REC->breaker, " SHOW_FLAGS(
		"b_fl_flags") ", " SHOW_TYPE("b_fl_type");

} // namespace

DEFINE_EVENT_CLASS_DESC(locks_get_lock_context, "filelock", (struct inode *, int, struct file_lock_context *));
DEFINE_EVENT_CALL(locks_get_lock_context, locks_get_lock_context);
DEFINE_EVENT_CLASS_DESC(filelock_lock, "filelock", (struct inode *, struct file_lock *, int));
DEFINE_EVENT_CALL(filelock_lock, posix_lock_inode);
DEFINE_EVENT_CALL(filelock_lock, fcntl_setlk);
DEFINE_EVENT_CALL(filelock_lock, locks_remove_posix);
DEFINE_EVENT_CALL(filelock_lock, flock_lock_inode);
DEFINE_EVENT_CLASS_DESC(filelock_lease, "filelock", (struct inode *, struct file_lock *));
DEFINE_EVENT_CALL(filelock_lease, break_lease_noblock);
DEFINE_EVENT_CALL(filelock_lease, break_lease_block);
DEFINE_EVENT_CALL(filelock_lease, break_lease_unblock);
DEFINE_EVENT_CALL(filelock_lease, generic_delete_lease);
DEFINE_EVENT_CALL(filelock_lease, time_out_leases);
DEFINE_EVENT_CLASS_DESC(generic_add_lease, "filelock", (struct inode *, struct file_lock *));
DEFINE_EVENT_CALL(generic_add_lease, generic_add_lease);
DEFINE_EVENT_CLASS_DESC(leases_conflict, "filelock", (bool, struct file_lock *, struct file_lock *));
DEFINE_EVENT_CALL(leases_conflict, leases_conflict);

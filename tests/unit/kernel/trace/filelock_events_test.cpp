// The file-lock trace events: each class's writer fed known locks and
// leases into an instance and read back as its "trace" line (flags and
// types by name, the device split into major and minor, a lease event
// without a lock), the layouts "format" shows, and a lock taken and
// dropped through the file-control call recorded once its events are on.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include "available_events.h"
#include "events_fixture.h"

#include "../../fs/call_args.h"
#include "../../fs/ofs.h"

#include <ovrin/filelock.h>
#include <ovrin/fs.h>
#include <ovrin/kdev_t.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/syscalls.h>

#include <uapi/ovrin/fcntl.h>

using namespace traceevtest;

namespace {

char trace_text[8192];

// Each wanted " name: line" in order, each after the one before.
template <size_t N> void expect_in_order(struct ovtest *t, const char *trace, const char *const (&want)[N][2])
{
	const char *at = trace;
	for (const auto &w : want) {
		t->context = w[0];
		char line[400];
		snprintf(line, sizeof line, " %s: %s", w[0], w[1]);
		const char *found = strstr(at, line);
		EXPECT_TRUE(found);
		if (!found)
			printk("want:%s\nin:%s\n", line, at);
		else
			at = found + strlen(line);
	}
}

} // namespace

OVTEST(filelock_events, each_class_renders_its_record)
{
	instance e("fl-classes");
	ASSERT_TRUE(e.tr);
	// A minor wider than 8 bits: the device splits at bit 20.
	static struct super_block sb = {};
	sb.s_dev = MKDEV(259, 0x10005);
	static struct inode inode = {};
	inode.i_sb = &sb;
	inode.i_ino = 0x2a;
	atomic_set(&inode.i_writecount, -1);
	atomic_set(&inode.i_readcount, 2);
	atomic_set(&inode.i_count, 3);
	static struct file_lock_context ctx;
	static int owner, other;
	static struct file_lock blocker = {};
	static struct file_lock posix = {};
	posix.fl_blocker = &blocker;
	posix.fl_owner = &owner;
	posix.fl_pid = 77;
	posix.fl_flags = FL_POSIX | FL_SLEEP | FL_OFDLCK;
	posix.fl_type = F_WRLCK;
	posix.fl_start = 100;
	posix.fl_end = LOCK_EOF;
	static struct file_lock flk = {};
	flk.fl_owner = &other;
	flk.fl_pid = 8;
	flk.fl_flags = FL_FLOCK | FL_EXISTS;
	flk.fl_type = F_UNLCK;
	flk.fl_end = -1;
	static struct file_lock lease = {};
	lease.fl_owner = &owner;
	lease.fl_flags = FL_LEASE | FL_DOWNGRADE_PENDING;
	lease.fl_type = F_WRLCK;
	lease.fl_break_time = 500;
	lease.fl_downgrade_time = 600;
	// A bit past the named ones shows as a number.
	static struct file_lock breaker = {};
	breaker.fl_flags = FL_DELEG | FL_UNLOCK_PENDING | FL_ALT_LEASE;
	breaker.fl_type = F_RDLCK;
	struct file_lock *none = nullptr;

	const char *const lease_tail = "fl_flags=FL_LEASE|FL_DOWNGRADE_PENDING fl_type=F_WRLCK fl_break_time=500 "
				       "fl_downgrade_time=600\n";
	const struct {
		const char *name;
		bool fired;
		const char *line; // after "name: "
	} cases[] = {
		{"locks_get_lock_context",
		 fire(e.tr, "filelock", "locks_get_lock_context", &inode, int(F_UNLCK),
		      static_cast<struct file_lock_context *>(nullptr)),
		 text("dev=0x103:0x10005 ino=0x2a type=F_UNLCK ctx=%px\n", nullptr)},
		{"locks_get_lock_context",
		 fire(e.tr, "filelock", "locks_get_lock_context", &inode, int(F_RDLCK), &ctx),
		 text("dev=0x103:0x10005 ino=0x2a type=F_RDLCK ctx=%px\n", &ctx)},
		{"posix_lock_inode", fire(e.tr, "filelock", "posix_lock_inode", &inode, &posix, 1),
		 text("fl=%px dev=0x103:0x10005 ino=0x2a fl_blocker=%px fl_owner=%px fl_pid=77 "
		      "fl_flags=FL_POSIX|FL_SLEEP|FL_OFDLCK fl_type=F_WRLCK fl_start=100 fl_end=9223372036854775807 ret=1\n",
		      &posix, &blocker, &owner)},
		{"flock_lock_inode", fire(e.tr, "filelock", "flock_lock_inode", &inode, &flk, -EAGAIN),
		 text("fl=%px dev=0x103:0x10005 ino=0x2a fl_blocker=%px fl_owner=%px fl_pid=8 "
		      "fl_flags=FL_FLOCK|FL_EXISTS fl_type=F_UNLCK fl_start=0 fl_end=-1 ret=-11\n",
		      &flk, nullptr, &other)},
		{"fcntl_setlk", fire(e.tr, "filelock", "fcntl_setlk", &inode, &posix, 0),
		 text("fl=%px dev=0x103:0x10005 ino=0x2a fl_blocker=%px", &posix, &blocker)},
		{"break_lease_block", fire(e.tr, "filelock", "break_lease_block", &inode, &lease),
		 text("fl=%px dev=0x103:0x10005 ino=0x2a fl_blocker=%px fl_owner=%px %s", &lease, nullptr, &owner,
		      lease_tail)},
		{"time_out_leases", fire(e.tr, "filelock", "time_out_leases", &inode, &lease),
		 text("fl=%px dev=0x103:0x10005 ino=0x2a fl_blocker=%px fl_owner=%px %s", &lease, nullptr, &owner,
		      lease_tail)},
		// Nothing to delete: everything taken from the lock is zero.
		{"generic_delete_lease", fire(e.tr, "filelock", "generic_delete_lease", &inode, none),
		 text("fl=%px dev=0x103:0x10005 ino=0x2a fl_blocker=%px fl_owner=%px fl_flags= fl_type=F_RDLCK "
		      "fl_break_time=0 fl_downgrade_time=0\n",
		      nullptr, nullptr, nullptr)},
		{"generic_add_lease", fire(e.tr, "filelock", "generic_add_lease", &inode, &lease),
		 text("dev=0x103:0x10005 ino=0x2a wcount=-1 rcount=2 icount=3 fl_owner=%px "
		      "fl_flags=FL_LEASE|FL_DOWNGRADE_PENDING fl_type=F_WRLCK\n",
		      &owner)},
		{"leases_conflict", fire(e.tr, "filelock", "leases_conflict", true, &lease, &breaker),
		 text("conflict 1: lease=%px fl_flags=FL_LEASE|FL_DOWNGRADE_PENDING fl_type=F_WRLCK; breaker=%px "
		      "fl_flags=FL_DELEG|FL_UNLOCK_PENDING|0x800 fl_type=F_RDLCK\n",
		      &lease, &breaker)},
		{"leases_conflict", fire(e.tr, "filelock", "leases_conflict", false, &breaker, &lease),
		 text("conflict 0: lease=%px fl_flags=FL_DELEG|FL_UNLOCK_PENDING|0x800 fl_type=F_RDLCK; breaker=%px "
		      "fl_flags=FL_LEASE|FL_DOWNGRADE_PENDING fl_type=F_WRLCK\n",
		      &breaker, &lease)},
	};
	ASSERT_TRUE(e.read("trace", trace_text, sizeof trace_text) > 0);
	traceevtest::expect_lines_in_order(t, trace_text, cases);
}

OVTEST(filelock_events, formats_place_fields_as_published)
{
	instance e("fl-formats");
	ASSERT_TRUE(e.tr);
	static char buf[3072];
	const struct {
		const char *path, *part;
	} cases[] = {
		{"events/filelock/locks_get_lock_context/format",
		 "\tfield:unsigned long i_ino;\toffset:8;\tsize:4;\tsigned:0;\n"
		 "\tfield:dev_t s_dev;\toffset:12;\tsize:4;\tsigned:0;\n"
		 "\tfield:unsigned char type;\toffset:16;\tsize:1;\tsigned:0;\n"
		 "\tfield:struct file_lock_context * ctx;\toffset:20;\tsize:4;\tsigned:0;\n\n"
		 "print fmt: \"dev=0x%x:0x%x ino=0x%lx type=%s ctx=%p\", ((unsigned int) ((REC->s_dev) >> 20)), "
		 "((unsigned int) ((REC->s_dev) & ((1U << 20) - 1))), REC->i_ino, __print_symbolic(REC->type, "
		 "{ 0, \"F_RDLCK\" }, { 1, \"F_WRLCK\" }, { 2, \"F_UNLCK\" }), REC->ctx\n"},
		// The 64-bit range aligned after the type.
		{"events/filelock/fcntl_setlk/format",
		 "\tfield:struct file_lock * fl;\toffset:8;\tsize:4;\tsigned:0;\n"
		 "\tfield:unsigned long i_ino;\toffset:12;\tsize:4;\tsigned:0;\n"
		 "\tfield:dev_t s_dev;\toffset:16;\tsize:4;\tsigned:0;\n"
		 "\tfield:struct file_lock * fl_blocker;\toffset:20;\tsize:4;\tsigned:0;\n"
		 "\tfield:fl_owner_t fl_owner;\toffset:24;\tsize:4;\tsigned:0;\n"
		 "\tfield:unsigned int fl_pid;\toffset:28;\tsize:4;\tsigned:0;\n"
		 "\tfield:unsigned int fl_flags;\toffset:32;\tsize:4;\tsigned:0;\n"
		 "\tfield:unsigned char fl_type;\toffset:36;\tsize:1;\tsigned:0;\n"
		 "\tfield:loff_t fl_start;\toffset:40;\tsize:8;\tsigned:1;\n"
		 "\tfield:loff_t fl_end;\toffset:48;\tsize:8;\tsigned:1;\n"
		 "\tfield:int ret;\toffset:56;\tsize:4;\tsigned:1;\n\n"
		 "print fmt: \"fl=%p dev=0x%x:0x%x ino=0x%lx fl_blocker=%p fl_owner=%p fl_pid=%u fl_flags=%s "
		 "fl_type=%s fl_start=%lld fl_end=%lld ret=%d\", REC->fl, "},
		{"events/filelock/fcntl_setlk/format",
		 "REC->fl_owner, REC->fl_pid, __print_flags(REC->fl_flags, \"|\", { 0x1, \"FL_POSIX\" }, "
		 "{ 0x2, \"FL_FLOCK\" }, { 0x4, \"FL_DELEG\" }, { 0x8, \"FL_ACCESS\" }, { 0x10, \"FL_EXISTS\" }, "
		 "{ 0x20, \"FL_LEASE\" }, { 0x40, \"FL_CLOSE\" }, { 0x80, \"FL_SLEEP\" }, "
		 "{ 0x100, \"FL_DOWNGRADE_PENDING\" }, { 0x200, \"FL_UNLOCK_PENDING\" }, { 0x400, \"FL_OFDLCK\" }), "
		 "__print_symbolic(REC->fl_type, { 0, \"F_RDLCK\" }, { 1, \"F_WRLCK\" }, { 2, \"F_UNLCK\" }), "
		 "REC->fl_start, REC->fl_end, REC->ret\n"},
		{"events/filelock/generic_delete_lease/format",
		 "\tfield:unsigned int fl_flags;\toffset:28;\tsize:4;\tsigned:0;\n"
		 "\tfield:unsigned char fl_type;\toffset:32;\tsize:1;\tsigned:0;\n"
		 "\tfield:unsigned long fl_break_time;\toffset:36;\tsize:4;\tsigned:0;\n"
		 "\tfield:unsigned long fl_downgrade_time;\toffset:40;\tsize:4;\tsigned:0;\n\n"
		 "print fmt: \"fl=%p dev=0x%x:0x%x ino=0x%lx fl_blocker=%p fl_owner=%p fl_flags=%s fl_type=%s "
		 "fl_break_time=%lu fl_downgrade_time=%lu\", REC->fl, "},
		{"events/filelock/generic_add_lease/format",
		 "\tfield:unsigned long i_ino;\toffset:8;\tsize:4;\tsigned:0;\n"
		 "\tfield:int wcount;\toffset:12;\tsize:4;\tsigned:1;\n"
		 "\tfield:int rcount;\toffset:16;\tsize:4;\tsigned:1;\n"
		 "\tfield:int icount;\toffset:20;\tsize:4;\tsigned:1;\n"
		 "\tfield:dev_t s_dev;\toffset:24;\tsize:4;\tsigned:0;\n"
		 "\tfield:fl_owner_t fl_owner;\toffset:28;\tsize:4;\tsigned:0;\n"
		 "\tfield:unsigned int fl_flags;\toffset:32;\tsize:4;\tsigned:0;\n"
		 "\tfield:unsigned char fl_type;\toffset:36;\tsize:1;\tsigned:0;\n\n"
		 "print fmt: \"dev=0x%x:0x%x ino=0x%lx wcount=%d rcount=%d icount=%d fl_owner=%p fl_flags=%s "
		 "fl_type=%s\", "},
		{"events/filelock/leases_conflict/format",
		 "\tfield:void * lease;\toffset:8;\tsize:4;\tsigned:0;\n"
		 "\tfield:void * breaker;\toffset:12;\tsize:4;\tsigned:0;\n"
		 "\tfield:unsigned int l_fl_flags;\toffset:16;\tsize:4;\tsigned:0;\n"
		 "\tfield:unsigned int b_fl_flags;\toffset:20;\tsize:4;\tsigned:0;\n"
		 "\tfield:unsigned char l_fl_type;\toffset:24;\tsize:1;\tsigned:0;\n"
		 "\tfield:unsigned char b_fl_type;\toffset:25;\tsize:1;\tsigned:0;\n"
		 "\tfield:bool conflict;\toffset:26;\tsize:1;\tsigned:0;\n\n"
		 "print fmt: \"conflict %d: lease=%p fl_flags=%s fl_type=%s; breaker=%p fl_flags=%s fl_type=%s\", "
		 "REC->conflict, REC->lease, __print_flags(REC->l_fl_flags, \"|\", { 0x1, \"FL_POSIX\" }, "},
	};
	for (const auto &c : cases) {
		t->context = c.path;
		ASSERT_TRUE(e.read(c.path, buf, sizeof buf) > 0);
		EXPECT_TRUE(strstr(buf, c.part));
		if (!strstr(buf, c.part))
			printk("%s\n", buf);
	}
	// Every event of the system is listed.
	static char list[16384];
	ASSERT_TRUE(eventlist::read(e, e.tr, e.dir, list, sizeof list) > 0);
	static const char *const events[] = {
		"filelock:locks_get_lock_context\n", "filelock:posix_lock_inode\n",   "filelock:fcntl_setlk\n",
		"filelock:locks_remove_posix\n",     "filelock:flock_lock_inode\n",   "filelock:break_lease_noblock\n",
		"filelock:break_lease_block\n",      "filelock:break_lease_unblock\n", "filelock:generic_delete_lease\n",
		"filelock:time_out_leases\n",        "filelock:generic_add_lease\n",  "filelock:leases_conflict\n",
	};
	for (const char *ev : events) {
		t->context = ev;
		EXPECT_TRUE(strstr(list, ev));
	}
}

OVTEST(filelock_events, enabled_lock_events_record_a_file_control_lock)
{
	instance e("fl-setlk");
	ASSERT_TRUE(e.tr);
	ofs::session s;
	long fd = ofs::session::open("file", O_RDWR);
	ASSERT_TRUE(fd >= 0);
	struct inode *inode = file_inode(ofs::session::file(fd));
	struct flock fl = {F_WRLCK, SEEK_SET, 10, 20, 0};
	// Not yet enabled: nothing is recorded.
	EXPECT_EQ(sys_fcntl(unsigned(fd), F_SETLK, call_args::uarg(&fl)), 0L);
	EXPECT_EQ(e.write("set_event", "filelock:posix_lock_inode"), 25L);
	EXPECT_EQ(e.write("set_event", "filelock:fcntl_setlk"), 20L);
	// Overlapping the held lock: merged into it.
	fl.l_start = 20;
	fl.l_len = 30;
	EXPECT_EQ(sys_fcntl(unsigned(fd), F_SETLKW, call_args::uarg(&fl)), 0L);
	// The lock's tail dropped: it keeps 10 to 19.
	fl.l_type = F_UNLCK;
	EXPECT_EQ(sys_fcntl(unsigned(fd), F_SETLK, call_args::uarg(&fl)), 0L);
	EXPECT_EQ(e.write("set_event", "", O_WRONLY | O_TRUNC), 0L);
	EXPECT_EQ(sys_fcntl(unsigned(fd), F_SETLK, call_args::uarg(&fl)), 0L);
	ASSERT_TRUE(e.read("trace", trace_text, sizeof trace_text) > 0);

	char dev[64];
	snprintf(dev, sizeof dev, "dev=0x%x:0x%x ino=0x%lx ", MAJOR(inode->i_sb->s_dev), MINOR(inode->i_sb->s_dev),
		 inode->i_ino);
	const void *files = current->files;
	const unsigned int pid = unsigned(current->tgid);
	// The merge extends the held lock, which is the one recorded by the
	// inner call; the file-control request has the merged range too.
	const char *const want[][2] = {
		{"posix_lock_inode", text("%sfl_blocker=%px fl_owner=%px fl_pid=%u fl_flags=FL_POSIX "
					  "fl_type=F_WRLCK fl_start=10 fl_end=49 ret=0\n",
					  dev, nullptr, files, pid)},
		{"fcntl_setlk", text("%sfl_blocker=%px fl_owner=%px fl_pid=%u fl_flags=FL_POSIX|FL_SLEEP "
				     "fl_type=F_WRLCK fl_start=10 fl_end=49 ret=0\n",
				     dev, nullptr, files, pid)},
		{"posix_lock_inode", text("%sfl_blocker=%px fl_owner=%px fl_pid=%u fl_flags=FL_POSIX fl_type=F_UNLCK "
					  "fl_start=20 fl_end=49 ret=0\n",
					  dev, nullptr, files, pid)},
		{"fcntl_setlk", text("%sfl_blocker=%px fl_owner=%px fl_pid=%u fl_flags=FL_POSIX fl_type=F_UNLCK "
				     "fl_start=20 fl_end=49 ret=0\n",
				     dev, nullptr, files, pid)},
	};
	// The lines with their lock pointer skipped (never longer than the trace).
	static char stripped[sizeof trace_text];
	size_t n = 0;
	for (const char *p = trace_text; const char *eol = strchr(p, '\n'); p = eol + 1) {
		const char *fl = strstr(p, " fl=");
		const char *cut = fl && fl < eol ? strchr(fl + 1, ' ') : nullptr;
		const char *keep = cut && cut < eol ? fl : eol + 1;
		memcpy(stripped + n, p, size_t(keep - p));
		n += size_t(keep - p);
		if (keep != eol + 1) {
			memcpy(stripped + n, cut, size_t(eol + 1 - cut));
			n += size_t(eol + 1 - cut);
		}
	}
	stripped[n] = 0;
	expect_in_order(t, stripped, want);
	// Only those two events, and only while enabled: four lines.
	EXPECT_FALSE(strstr(stripped, " locks_get_lock_context:"));
	size_t lines = 0;
	for (const char *p = stripped; (p = strstr(p, " posix_lock_inode:")); p++)
		lines++;
	EXPECT_EQ(lines, size_t(2));
	EXPECT_EQ(ofs::session::close(fd), 0L);
}
// clang-format on

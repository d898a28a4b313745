// The per-process files that report for other subsystems or reach into
// the process: "mem" by address (short transfers, holes, forced writes),
// "cmdline" and "environ", "coredump_filter", the audit identity in
// "loginuid" and "sessionid", "oom_score", the privileged reports, the
// "ns" links, and the mount tables with their poll.
#include "../../image/image.h"
#include "proc_fixture.h"

#include "../../kernel/child_fixture.h"
#include "../../mm/user_mm.h"
#include "../ramfs_fixture.h"

#include "../../../../fs/mount_internal.h"
#include "../../../../fs/proc/pid_entry.h"

#include <ovrin/cred.h>
#include <ovrin/delayacct.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/highmem.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/poll.h>
#include <ovrin/proc_ns.h>
#include <ovrin/ramfs.h>
#include <ovrin/fs_struct.h>
#include <ovrin/sched.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/vm_area.h>

using proctest::listing;
using proctest::pm;
using proctest::shared_mount;

namespace {

constinit char buf[1024];
constinit proctest::seen<12, 6, 200> got = {};

constexpr unsigned long AREA = 0x10000000;
constexpr unsigned long P = PAGE_SIZE;
constexpr unsigned long RW = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE;
// A private read-only mapping a debugger may still write.
constexpr unsigned long RO = VM_READ | VM_MAYREAD | VM_MAYWRITE;

// A transfer through an open "mem" file at addr: the result, the
// position after it.
long mem_io(struct file *f, unsigned long addr, char *data, size_t len, bool write, loff_t *end = nullptr)
{
	loff_t pos = loff_t(addr);
	long r = write ? vfs_write(f, ovtest_user(static_cast<const char *>(data)), len, &pos)
		       : vfs_read(f, ovtest_user(data), len, &pos);
	if (end)
		*end = pos;
	return r;
}

// The text of a file, or its error as a number.
void read_into(int i, const char *name)
{
	long r = pm->read(name, buf, sizeof(buf));
	if (r < 0)
		snprintf(got.text[i], sizeof(got.text[i]), "%ld", r);
	else
		got.copy_text(i, buf);
}

} // namespace

OVTEST(proc_pid_files, mem_reads_and_writes_by_address)
{
	struct mem_case {
		const char *row;
		unsigned long addr;
		size_t len;
		bool write;
		enum proc_mem_force force;
		long result;
	};
	static const mem_case cases[] = {
		{"read inside", AREA + 8, 8, false, PROC_MEM_FORCE_ALWAYS, 8},
		{"write inside", AREA + 16, 5, true, PROC_MEM_FORCE_ALWAYS, 5},
		{"read into the hole after the area", AREA + P - 4, 12, false, PROC_MEM_FORCE_ALWAYS, 4},
		{"read of a hole", AREA + 2 * P, 4, false, PROC_MEM_FORCE_ALWAYS, -EIO},
		{"write of a hole", AREA + 2 * P, 4, true, PROC_MEM_FORCE_ALWAYS, -EIO},
		{"forced write of a read-only mapping", AREA + 3 * P, 4, true, PROC_MEM_FORCE_ALWAYS, 4},
		{"write of a read-only mapping, never forced", AREA + 3 * P, 4, true, PROC_MEM_FORCE_NEVER, -EIO},
		{"ptrace forcing without a tracer", AREA + 3 * P, 4, true, PROC_MEM_FORCE_PTRACE, -EIO},
		{"read of a read-only mapping, never forced", AREA + 3 * P, 4, false, PROC_MEM_FORCE_NEVER, 4},
	};
	shared_mount sm;
	const enum proc_mem_force saved = proc_mem_force_override;
	for (const auto &c : cases) {
		static const mem_case *cur;
		cur = &c;
		t->context = c.row;
		got = {};
		proc_mem_force_override = c.force;
		in_child([] {
			mmtest::user_mm um;
			um.add(AREA, AREA + P, RW);
			um.add(AREA + 3 * P, AREA + 4 * P, RO);
			um.fault(AREA, FAULT_WRITE);
			um.fault(AREA + 3 * P, 0);
			char *page = static_cast<char *>(page_address(um.page_at(AREA)));
			for (unsigned long i = 0; i < P; i++)
				page[i] = char('a' + i % 26);
			struct file *f = pm->open("self/mem", O_RDWR);
			if (IS_ERR(f)) {
				got.result[0] = PTR_ERR(f);
				return;
			}
			char data[17] = "HELLO-WORLD-1234";
			loff_t end = 0;
			got.result[0] = mem_io(f, cur->addr, data, cur->len, cur->write, &end);
			got.result[1] = long(end - loff_t(cur->addr));
			if (!cur->write)
				memcpy(got.text[0], data, cur->len);
			else if (um.page_at(cur->addr))
				memcpy(got.text[0],
				       static_cast<char *>(page_address(um.page_at(cur->addr))) + (cur->addr & (P - 1)),
				       cur->len);
			proctest::mount::close(f);
		});
		EXPECT_EQ(got.result[0], c.result);
		// The position is the address reached; a failed transfer leaves it.
		EXPECT_EQ(got.result[1], c.result > 0 ? c.result : 0);
		if (c.result > 0 && c.write)
			EXPECT_EQ(memcmp(got.text[0], "HELLO-WORLD-1234", size_t(c.result)), 0);
		if (c.result > 0 && !c.write && c.addr < AREA + P)
			EXPECT_EQ(got.text[0][0], char('a' + (c.addr - AREA) % 26));
	}
	proc_mem_force_override = saved;
}

OVTEST(proc_pid_files, mem_seeks_only_from_the_start_or_the_position)
{
	shared_mount sm;
	got = {};
	in_child([] {
		struct file *f = pm->open("self/mem");
		if (IS_ERR(f)) {
			got.result[0] = PTR_ERR(f);
			return;
		}
		// Addresses in the upper half are positions too.
		got.result[0] = vfs_llseek(f, loff_t(0xc0000000UL), SEEK_SET) == loff_t(0xc0000000UL);
		got.result[1] = vfs_llseek(f, 0x10, SEEK_CUR) == loff_t(0xc0000010UL);
		got.result[2] = vfs_llseek(f, 0, SEEK_END);
		got.result[3] = f->f_pos == loff_t(0xc0000010UL);
		proctest::mount::close(f);
	});
	EXPECT_EQ(got.result[0], 1);
	EXPECT_EQ(got.result[1], 1);
	EXPECT_EQ(got.result[2], -EINVAL);
	EXPECT_EQ(got.result[3], 1);
}

OVTEST(proc_pid_files, coredump_filter_round_trip_and_refusals)
{
	static const struct {
		const char *value;
		long result;
		const char *after;
	} cases[] = {
		{"0x1ff", 5, "000001ff\n"},
		{"5", 1, "00000005\n"},
		// Bits past the ninth are not the filter's.
		{"0x3ff", 5, "000001ff\n"},
		{"017", 3, "0000000f\n"},
		{"x", -EINVAL, "0000000f\n"},
		{"-1", -EINVAL, "0000000f\n"},
		{"0x100000000", -ERANGE, "0000000f\n"},
	};
	shared_mount sm;
	got = {};
	in_child([] {
		mmtest::user_mm um;
		um.mm()->flags = 0x33UL << 2 | 1;
		read_into(0, "self/coredump_filter");
		for (unsigned int i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
			got.result[i] = pm->write("self/coredump_filter", cases[i].value);
			read_into(1, "self/coredump_filter");
			if (strcmp(got.text[1], cases[i].after))
				got.result[11] = long(i) + 1;
		}
		// The dumpability bits beside the filter are left alone.
		got.result[10] = long(um.mm()->flags & 3);
	});
	EXPECT_STREQ(got.text[0], "00000033\n");
	for (unsigned int i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		t->context = cases[i].value;
		EXPECT_EQ(got.result[i], cases[i].result);
	}
	EXPECT_EQ(got.result[11], 0);
	EXPECT_EQ(got.result[10], 1);
}

OVTEST(proc_pid_files, loginuid_is_set_by_the_process_itself)
{
	shared_mount sm;
	got = {};
	in_child([] {
		mmtest::user_mm um; // a process, not a kernel thread
		current->loginuid = 0xffffffffU;
		current->sessionid = 0xffffffffU;
		read_into(0, "self/loginuid");
		read_into(1, "self/sessionid");
		got.result[0] = pm->write("self/loginuid", "abc");
		got.result[1] = pm->write("self/loginuid", "-1");
		got.result[2] = pm->write("1/loginuid", "1000");
		// Only at the start of the file.
		struct file *f = pm->open("self/loginuid", O_WRONLY);
		if (!IS_ERR(f)) {
			loff_t pos = 1;
			got.result[3] = vfs_write(f, ovtest_user("1000"), 4, &pos);
			proctest::mount::close(f);
		}
		got.result[4] = current->loginuid == 0xffffffffU;
		got.result[5] = pm->write("self/loginuid", "1000");
		read_into(2, "self/loginuid");
		unsigned int first_session = current->sessionid;
		// Once set, changing it needs CAP_AUDIT_CONTROL.
		stub_caps_denied = 1ULL << CAP_AUDIT_CONTROL;
		got.result[6] = pm->write("self/loginuid", "2000");
		stub_caps_denied = 0;
		got.result[7] = current->loginuid == 1000 && current->sessionid == first_session;
		got.result[8] = pm->write("self/loginuid", "2000");
		got.result[9] = current->sessionid != first_session && current->sessionid != 0xffffffffU;
		got.result[10] = pm->write("self/loginuid", "4294967295");
		read_into(3, "self/sessionid");
	});
	EXPECT_STREQ(got.text[0], "4294967295");
	EXPECT_STREQ(got.text[1], "4294967295");
	EXPECT_EQ(got.result[0], -EINVAL);
	EXPECT_EQ(got.result[1], -EINVAL);
	EXPECT_EQ(got.result[2], -EPERM);
	EXPECT_EQ(got.result[3], -EINVAL);
	EXPECT_EQ(got.result[4], 1);
	EXPECT_EQ(got.result[5], 4);
	EXPECT_STREQ(got.text[2], "1000");
	EXPECT_EQ(got.result[6], -EPERM);
	EXPECT_EQ(got.result[7], 1);
	EXPECT_EQ(got.result[8], 4);
	EXPECT_EQ(got.result[9], 1);
	EXPECT_EQ(got.result[10], 10);
	EXPECT_STREQ(got.text[3], "4294967295");
}

OVTEST(proc_pid_files, oom_score_follows_the_adjustment)
{
	shared_mount sm;
	got = {};
	in_child([] {
		mmtest::user_mm um;
		um.add(AREA, AREA + 4 * P, RW);
		for (unsigned long a = AREA; a < AREA + 4 * P; a += P)
			um.fault(a, FAULT_WRITE);
		pm->write("self/oom_score_adj", "-1000");
		read_into(0, "self/oom_score");
		pm->write("self/oom_score_adj", "0");
		read_into(1, "self/oom_score");
		pm->write("self/oom_score_adj", "1000");
		read_into(2, "self/oom_score");
		pm->write("self/oom_score_adj", "0");
	});
	// Never chosen; a few pages above two thirds of nothing; all of
	// memory more (the adjustment is counted in whole thousandths).
	unsigned int none = 1, some = 0, all = 0;
	EXPECT_EQ(sscanf(got.text[0], "%u", &none), 1);
	EXPECT_EQ(sscanf(got.text[1], "%u", &some), 1);
	EXPECT_EQ(sscanf(got.text[2], "%u", &all), 1);
	EXPECT_EQ(none, 0u);
	EXPECT_GE(some, 666u);
	EXPECT_LT(some, 700u);
	EXPECT_GE(all, some + 650);
	EXPECT_LE(all, some + 667);
}

OVTEST(proc_pid_files, privileged_reports_and_scheduler_files)
{
	shared_mount sm;
	got = {};
	in_child([] {
		// The kernel stack is the administrator's.
		ramfs_test::as_user(0, 0, ~(1ULL << CAP_SYS_ADMIN),
				    [] { got.result[0] = pm->read("self/stack", buf, sizeof(buf)); });
		got.result[1] = pm->read("self/stack", buf, sizeof(buf));
		got.result[3] = pm->read("self/syscall", buf, sizeof(buf));
		read_into(0, "self/sched");
		got.result[4] = pm->write("self/sched", "0");
		got.result[5] = pm->write("self/autogroup", "20");
		got.result[6] = pm->write("self/autogroup", "5");
		ramfs_test::as_user(0, 0, 0, [] { got.result[7] = pm->write("self/autogroup", "-5"); });
		read_into(1, "self/cgroup");
		listing l;
		got.result[8] = pm->list("self/attr/apparmor", &l);
		got.copy_text(2, l.names);
		listing a;
		pm->list("self/attr", &a);
		got.copy_text(3, a.names);
	});
	EXPECT_EQ(got.result[0], -EACCES);
	EXPECT_GE(got.result[1], 0);
	EXPECT_GT(got.result[3], 0);
	EXPECT_TRUE(strstr(got.text[0], ", #threads: 1)\n-----") != nullptr);
	EXPECT_TRUE(strstr(got.text[0], "\nse.exec_start          ") != nullptr);
	EXPECT_EQ(got.result[4], 1);
	EXPECT_EQ(got.result[5], -EINVAL);
	// Outside any session autogroup: the root group, whose weight is
	// not set.
	EXPECT_EQ(got.result[6], -EINVAL);
	EXPECT_EQ(got.result[7], -EPERM);
	// No cgroup2 mount yet: the default hierarchy is not shown.
	EXPECT_STREQ(got.text[1], "");
	EXPECT_EQ(got.result[8], 0);
	EXPECT_STREQ(got.text[2], ". .. current prev exec");
	EXPECT_STREQ(got.text[3], ". .. current prev exec fscreate keycreate sockcreate apparmor");
}

// Field 42 of "stat": the block-I/O and swap-in delays in clock ticks
// (100 a second), 0 for a task without a delay record.
OVTEST(proc_pid_files, stat_shows_the_block_io_delay)
{
	shared_mount sm;
	got = {};
	// Field 42 of this task's "stat", or -1.
	static auto blkio_ticks = [] {
		if (pm->read("self/stat", buf, sizeof(buf)) <= 0)
			return -1L;
		// The fields after the name's closing parenthesis start at 3.
		const char *p = strrchr(buf, ')');
		for (int field = 3; field <= 42 && p; field++)
			p = strchr(p + 1, ' ');
		long ticks = -1;
		return p && sscanf(p + 1, "%ld", &ticks) == 1 ? ticks : -1L;
	};
	in_child([] {
		struct task_delay_info *d = current->delays;
		got.result[0] = d != nullptr;
		if (!d)
			return;
		got.result[1] = blkio_ticks();
		d->blkio_delay = 2 * NSEC_PER_SEC;
		d->swapin_delay = NSEC_PER_SEC / 2;
		got.result[2] = blkio_ticks();
		current->delays = nullptr;
		got.result[3] = blkio_ticks();
		current->delays = d;
	});
	ASSERT_EQ(got.result[0], 1);
	EXPECT_EQ(got.result[1], 0);
	EXPECT_EQ(got.result[2], 250);
	EXPECT_EQ(got.result[3], 0);
}

OVTEST(proc_pid_files, namespace_links)
{
	shared_mount sm;
	got = {};
	in_child([] {
		listing l;
		got.result[0] = pm->list("self/ns", &l);
		got.copy_text(0, l.names);
		got.result[1] = pm->readlink("self/ns/pid_for_children", got.text[1], sizeof(got.text[1]));
		got.result[2] = pm->readlink("self/ns/ipc", got.text[2], sizeof(got.text[2]));
		// A short buffer takes the start of the name.
		got.result[3] = pm->readlink("self/ns/cgroup", got.text[3], 6);
		got.result[4] = pm->readlink("self/ns/nosuch", got.text[4], sizeof(got.text[4]));
		struct kstat st;
		got.result[5] = pm->stat("self/ns/ipc", &st);
		got.result[6] = long(st.ino);
		got.result[7] = long(st.mode);
		ramfs_test::as_user(1000, 1000, 0, [] {
			got.result[8] = pm->readlink("1/ns/ipc", got.text[5], sizeof(got.text[5]));
			struct kstat s;
			got.result[9] = pm->stat("1/ns/ipc", &s);
		});
	});
	EXPECT_EQ(got.result[0], 0);
	// The kinds built are listed in this order; the others are left out.
	static const char *const order[] = {".",    "..",  "net",   "uts", "ipc", "pid", "pid_for_children",
					    "user", "mnt", "cgroup"};
	const char *p = got.text[0];
	for (const char *name : order) {
		size_t n = strlen(name);
		if (!strncmp(p, name, n) && (p[n] == ' ' || p[n] == '\0'))
			p += n + (p[n] == ' ');
	}
	EXPECT_STREQ(p, "");
	EXPECT_TRUE(strstr(got.text[0], " ipc pid pid_for_children ") != nullptr);
	EXPECT_EQ(got.result[1], 16);
	EXPECT_STREQ(got.text[1], "pid:[4026531836]");
	EXPECT_STREQ(got.text[2], "ipc:[4026531839]");
	EXPECT_EQ(got.result[3], 5);
	EXPECT_STREQ(got.text[3], "cgrou");
	EXPECT_EQ(got.result[4], -ENOENT);
	EXPECT_EQ(got.result[5], 0);
	EXPECT_EQ(got.result[6], long(PROC_IPC_INIT_INO));
	EXPECT_EQ(got.result[7], long(S_IFREG | 0444));
	EXPECT_EQ(got.result[8], -EACCES);
	EXPECT_EQ(got.result[9], -EACCES);
}

OVTEST(proc_pid_files, mount_tables_of_the_root)
{
	shared_mount sm;
	got = {};
	in_child([] {
		read_into(0, "self/mountinfo");
		read_into(1, "self/mounts");
		read_into(2, "self/mountstats");
	});
	// The namespace's root mount is its own parent and sits at "/".
	int id = -1, parent = -2;
	unsigned int major = 1, minor = 0;
	char rest[160] = "";
	EXPECT_EQ(sscanf(got.text[0], "%d %d %u:%u %159[^\n]", &id, &parent, &major, &minor, rest), 5);
	EXPECT_EQ(id, parent);
	EXPECT_EQ(strncmp(rest, "/ / rw - ", 9), 0);
}

OVTEST(proc_pid_files, cmdline_and_environ_read_the_process_memory)
{
	// The arguments, then the environment right behind them.
	static const struct {
		const char *row;
		const char *mem;
		size_t alen, elen;
		long cmdline;
		const char *text;
	} cases[] = {
		// The arguments as exec set them up, without the environment.
		{"arguments", "ls\0-l\0A=1\0B=2\0", 6, 8, 6, "ls\0-l\0"},
		// A title written over them and on into the environment, up to
		// its zero.
		{"title", "long-title\0B=2\0", 6, 9, 11, "long-title\0"},
	};
	shared_mount sm;
	for (const auto &c : cases) {
		static const char *mem_text;
		static size_t alen, elen;
		mem_text = c.mem;
		alen = c.alen;
		elen = c.elen;
		t->context = c.row;
		got = {};
		in_child([] {
			mmtest::user_mm um;
			um.add(AREA, AREA + P, RW);
			um.fault(AREA, FAULT_WRITE);
			char *mem = static_cast<char *>(page_address(um.page_at(AREA)));
			memset(mem, 0, 64);
			memcpy(mem, mem_text, alen + elen);
			struct mm_struct *mm = um.mm();
			mm->arg_start = AREA;
			mm->arg_end = mm->env_start = AREA + alen;
			mm->env_end = mm->env_start + elen;
			got.result[0] = pm->read("self/cmdline", got.text[0], sizeof(got.text[0]));
			got.result[1] = pm->read("self/environ", got.text[1], sizeof(got.text[1]));
		});
		EXPECT_EQ(got.result[0], c.cmdline);
		EXPECT_EQ(memcmp(got.text[0], c.text, size_t(c.cmdline)), 0);
		EXPECT_EQ(got.result[1], long(c.elen));
		EXPECT_EQ(memcmp(got.text[1], c.mem + c.alen, c.elen), 0);
	}
}

OVTEST(proc_pid_files, mount_table_poll_reports_each_change_once)
{
	shared_mount sm;
	got = {};
	in_child([] {
		struct file *f = pm->open("self/mountinfo");
		if (IS_ERR(f)) {
			got.result[0] = PTR_ERR(f);
			return;
		}
		got.result[0] = long(vfs_poll(f, nullptr));
		touch_mnt_namespace(init_mnt_ns);
		got.result[1] = long(vfs_poll(f, nullptr));
		got.result[2] = long(vfs_poll(f, nullptr));
		proctest::mount::close(f);
	});
	EXPECT_EQ(got.result[0], 0x41);
	EXPECT_EQ(got.result[1], 0x4b);
	EXPECT_EQ(got.result[2], 0x41);
}

namespace {

// A ramfs hung on the task's root: the mount, or an error pointer.
struct vfsmount *graft_ramfs(void)
{
	struct vfsmount *mnt = vfs_kern_mount(&ramfs_fs_type, 0, nullptr, nullptr);
	if (IS_ERR(mnt))
		return mnt;
	struct path root;
	get_fs_root(current->fs, &root);
	int err = graft_mount(mntget(mnt), &root);
	path_put(&root);
	if (err) {
		mntput(mnt);
		return static_cast<struct vfsmount *>(ERR_PTR(err));
	}
	return mnt;
}

void ungraft(struct vfsmount *mnt)
{
	if (IS_ERR(mnt))
		return;
	detach_mount(mnt);
	mntput(mnt);
	flush_work(&delayed_mntput_work);
}

} // namespace

OVTEST(proc_pid_files, mount_table_read_in_two_parts_around_a_new_mount)
{
	shared_mount sm;
	got = {};
	in_child([] {
		struct vfsmount *first = graft_ramfs();
		struct file *f = pm->open("self/mounts");
		if (IS_ERR(f) || IS_ERR(first)) {
			got.result[0] = IS_ERR(f) ? PTR_ERR(f) : PTR_ERR(first);
			return;
		}
		// The first bytes of the root's line; the reader's place is kept
		// in front of the next mount.
		loff_t pos = 0;
		got.result[0] = vfs_read(f, ovtest_user(got.text[0]), 5, &pos);
		struct vfsmount *second = graft_ramfs();
		got.result[1] = IS_ERR(second) ? PTR_ERR(second) : 0;
		size_t len = 5;
		for (long n;
		     (n = vfs_read(f, ovtest_user(got.text[0] + len), sizeof(got.text[0]) - 1 - len, &pos)) > 0;)
			len += size_t(n);
		proctest::mount::close(f);
		ungraft(second);
		ungraft(first);
	});
	EXPECT_EQ(got.result[0], 5);
	EXPECT_EQ(got.result[1], 0);
	// Each mount once, the new one last.
	EXPECT_STREQ(got.text[0], "rootfs / rootfs rw 0 0\nnone / ramfs rw 0 0\nnone / ramfs rw 0 0\n");
}

// Copies between processes: what a read of another space returns when a
// remote segment runs into a hole, a write landing in the target's page,
// and the refusals (flags, missing task, a target the caller may not
// reach).
#include "ovtest.h"
#include "user_mm.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/highmem.h>
#include <ovrin/mm.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/task.h>
#include <ovrin/uaccess.h>
#include <ovrin/uio.h>
#include <ovrin/cred.h>

using mmtest::user_mm;

namespace {

constexpr unsigned long P = PAGE_SIZE;
constexpr unsigned long BASE = 0x10000000;

u8 local[3 * PAGE_SIZE];

// Two pages of the target's memory with a pattern, then a hole.
void fill_target(user_mm &um)
{
	um.add(BASE, BASE + 2 * P, VM_READ | VM_WRITE);
	for (unsigned long page = 0; page < 2; page++) {
		um.fault(BASE + page * P, FAULT_WRITE);
		u8 *p = static_cast<u8 *>(page_address(um.page_at(BASE + page * P)));
		for (unsigned long i = 0; i < P; i++)
			p[i] = u8(page * P + i);
	}
}

int ends_at_once(void *)
{
	do_exit(0);
}

// Another process in the test's space (a thread of its own, never run
// while it is the target), found by its number.
struct target_process {
	struct task_struct *p;
	static inline int pid;

	target_process()
	{
		struct task_struct *me = get_current();
		unsigned int flags = me->flags;
		// Made as a kernel thread, so that it can end by itself.
		me->flags |= PF_KTHREAD;
		struct kernel_clone_args args = {};
		args.flags = CF_SHARE_VM;
		args.exit_signal = SIGCHLD;
		args.stack = reinterpret_cast<unsigned long>(&ends_at_once);
		p = copy_process(nullptr, 0, -1, &args);
		me->flags = flags;
		BUG_ON(IS_ERR(p));
		p->flags &= ~PF_KTHREAD;
		pid = p->pid;
	}
	~target_process()
	{
		p->flags |= PF_KTHREAD;
		wake_up_new_task(p);
		schedule();
	}
};

// The caller as user 1000 without capabilities, in a space other than
// the target's (none, for as long as it lasts).
struct stranger {
	const struct cred *old;
	struct mm_struct *mm;

	stranger()
	{
		struct cred *c = prepare_creds();
		BUG_ON(!c);
		c->uid = c->euid = c->suid = c->fsuid = make_kuid(&init_user_ns, 1000);
		c->gid = c->egid = c->sgid = c->fsgid = make_kgid(&init_user_ns, 1000);
		c->cap_effective = kernel_cap_t{0};
		old = override_creds(c);
		put_cred(c);
		mm = get_current()->mm;
		get_current()->mm = nullptr;
	}
	~stranger()
	{
		get_current()->mm = mm;
		revert_creds(old);
	}
};

long readv(const struct iovec *lv, unsigned long ln, const struct iovec *rv, unsigned long rn, unsigned long flags = 0)
{
	return sys_process_vm_readv(target_process::pid, ovtest_user(lv), ln, ovtest_user(rv), rn, flags);
}

} // namespace

OVTEST(process_vm, reads_stop_at_a_hole_in_the_target)
{
	static const struct {
		const char *row;
		unsigned long remote, len;
		long result;
	} rows[] = {
		{"inside", BASE + 100, 3000, 3000},
		{"across two pages", BASE + P - 10, 100, 100},
		{"into the hole", BASE + 2 * P - 300, 1000, 300},
		{"in the hole", BASE + 2 * P, 100, -EFAULT},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		user_mm um;
		target_process target;
		fill_target(um);
		memset(local, 0xee, sizeof local);
		struct iovec lv = {ovtest_user(static_cast<void *>(local)), sizeof local};
		struct iovec rv = {user_ptr<void>(r.remote), r.len};
		EXPECT_EQ(readv(&lv, 1, &rv, 1), r.result);
		bool same = true;
		for (long i = 0; i < r.result; i++)
			same &= local[i] == u8(r.remote - BASE + i);
		EXPECT_TRUE(same);
		EXPECT_EQ(local[r.result > 0 ? r.result : 0], 0xee);
	}
	t->context = nullptr;
}

OVTEST(process_vm, writes_land_in_the_target_page)
{
	user_mm um;
	target_process target;
	fill_target(um);
	memset(local, 0x5c, 64);
	struct iovec lv = {ovtest_user(static_cast<void *>(local)), 64};
	struct iovec rv[2] = {{user_ptr<void>(BASE + 8), 0}, {user_ptr<void>(BASE + P + 8), 64}};
	EXPECT_EQ(sys_process_vm_writev(target_process::pid, ovtest_user(&lv), 1, ovtest_user(rv), 2, 0), 64L);
	const u8 *p = static_cast<const u8 *>(page_address(um.page_at(BASE + P)));
	EXPECT_EQ(p[8], 0x5c);
	EXPECT_EQ(p[71], 0x5c);
	EXPECT_EQ(p[72], u8(P + 72));
	EXPECT_TRUE(PageDirty(um.page_at(BASE + P)));
}

OVTEST(process_vm, refusals)
{
	user_mm um;
	target_process target;
	fill_target(um);
	struct iovec lv = {ovtest_user(static_cast<void *>(local)), 16};
	struct iovec empty = {ovtest_user(static_cast<void *>(local)), 0};
	struct iovec rv = {user_ptr<void>(BASE), 16};
	EXPECT_EQ(readv(&lv, 1, &rv, 1, 1), long(-EINVAL));
	EXPECT_EQ(readv(&empty, 1, &rv, 1), 0L);
	EXPECT_EQ(sys_process_vm_readv(12345, ovtest_user(&lv), 1, ovtest_user(&rv), 1, 0), long(-ESRCH));
	{
		// An ordinary user with a space of its own may not reach root's.
		stranger s;
		EXPECT_EQ(readv(&lv, 1, &rv, 1), long(-EPERM));
	}
	// A remote vector that runs past the user address limit.
	mm_segment_t old_fs = get_fs();
	set_fs(USER_DS);
	long ret = sys_process_vm_readv(target_process::pid, ovtest_user(&lv), 1,
					user_ptr<const struct iovec>(USER_DS - 4), 1, 0);
	set_fs(old_fs);
	EXPECT_EQ(ret, long(-EFAULT));
}

// The target shares the test's space and runs on it to end: switching to
// it, even after the kernel's own mappings changed (an I/O mapping made
// since), must leave the space's tables alone, so that the space still
// hands back every page and table it took.  (The target stays a zombie
// nobody reaps, so free memory is not compared.)
OVTEST(process_vm, the_shared_space_goes_back_whole)
{
	auto run = [] {
		user_mm um;
		target_process target;
		fill_target(um);
		struct iovec lv = {ovtest_user(static_cast<void *>(local)), 16};
		struct iovec rv = {user_ptr<void>(BASE), 16};
		readv(&lv, 1, &rv, 1);
	};
	init_mm.context.vmalloc_seq++;
	ovtest_capture_start();
	run();
	ovtest_capture_stop();
	// Freeing the space checks that its teardown uncounted every page
	// and table.
	EXPECT_FALSE(ovtest_captured_contains("BUG:"));
	EXPECT_FALSE(ovtest_captured_contains("Bad rss-counter"));
}

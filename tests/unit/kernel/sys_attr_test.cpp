// Process attributes: the file-creation mask, niceness through the
// priority calls, and the times, sysinfo and getcpu figures.
#include "ovtest.h"
#include "child_fixture.h"
#include "../security/cred_fixture.h"

#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/fs_struct.h>
#include <ovrin/mm.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/sysinfo.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/time.h>

using qfxtest::as_cred;

OVTEST(sys_attr, umask_keeps_the_permission_bits_and_returns_the_old_mask)
{
	int saved = current_fs()->umask;
	current_fs()->umask = 022;
	EXPECT_EQ(sys_umask(0xffff), 022);
	EXPECT_EQ(current_fs()->umask, 0777);
	EXPECT_EQ(sys_umask(0), 0777);
	EXPECT_EQ(current_fs()->umask, 0);
	current_fs()->umask = saved;
}

// getpriority reports 20 - nice; setpriority clamps, and refuses with the
// exact error (which out of range, nobody found, another user's process,
// a lower nice without the capability) leaving the nice value alone.
OVTEST(sys_attr, priority_of_a_process)
{
	held_child child;
	ASSERT_TRUE(child.p != nullptr);
	const pid_t pid = child.pid();
	set_user_nice(child.p, 0);
	EXPECT_EQ(sys_getpriority(PRIO_PROCESS, pid), 20);
	set_user_nice(child.p, -20);
	EXPECT_EQ(sys_getpriority(PRIO_PROCESS, pid), 40);
	EXPECT_EQ(sys_setpriority(PRIO_PROCESS, pid, 100), 0);
	EXPECT_EQ(task_nice(child.p), 19);
	EXPECT_EQ(sys_getpriority(PRIO_PROCESS, pid), 1);
	static const struct {
		const char *name;
		int which, who, nice;
		u32 uid; // the caller's ids
		bool nice_cap;
		long ret;
	} cases[] = {
		{"which 3", 3, 0, 0, 0, true, -EINVAL},
		{"which -1", -1, 0, 0, 0, true, -EINVAL},
		{"no such process", PRIO_PROCESS, 0x3ffffff0, 0, 0, true, -ESRCH},
		{"no such group", PRIO_PGRP, 0x3ffffff0, 0, 0, true, -ESRCH},
		{"a user with no process", PRIO_USER, 4321, 0, 0, true, -ESRCH},
		{"another user's process", PRIO_PROCESS, 0, 10, 1000, false, -EPERM},
		{"lowering nice without the capability", PRIO_PROCESS, 0, 5, 0, false, -EACCES},
	};
	for (const auto &c : cases) {
		as_cred me([](struct cred *) {});
		struct cred *mine = const_cast<struct cred *>(current_cred());
		mine->uid = mine->euid = {c.uid};
		unsigned long long denied = stub_caps_denied;
		if (!c.nice_cap)
			stub_caps_denied |= 1ULL << CAP_SYS_NICE;
		long ret = sys_setpriority(c.which, c.who ? c.who : pid, c.nice);
		stub_caps_denied = denied;
		if (ret != c.ret)
			ovtest_printf("  case \"%s\"\n", c.name);
		EXPECT_EQ(ret, c.ret);
		EXPECT_EQ(task_nice(child.p), 19);
	}
	EXPECT_EQ(sys_getpriority(3, 0), -EINVAL);
	EXPECT_EQ(sys_getpriority(PRIO_PROCESS, 0x3ffffff0), -ESRCH);
	// Back to 0 with the capability; a user's figure is its lowest nice.
	EXPECT_EQ(sys_setpriority(PRIO_PROCESS, pid, 0), 0);
	EXPECT_EQ(task_nice(child.p), 0);
	EXPECT_TRUE(sys_getpriority(PRIO_USER, 0) >= 20);
}

// times and sysinfo: sane figures, a null times buffer is allowed, and a
// faulting one is -EFAULT; getcpu names CPU 0 and node 0.
OVTEST(sys_attr, times_sysinfo_getcpu)
{
	struct tms tm;
	memset(&tm, 0xff, sizeof tm);
	long ticks = sys_times(ovtest_user(&tm));
	EXPECT_TRUE(tm.tms_utime >= 0 && tm.tms_stime >= 0 && tm.tms_cutime >= 0 && tm.tms_cstime >= 0);
	EXPECT_EQ(sys_times(user_ptr<struct tms>()), ticks);
	struct sysinfo si;
	memset(&si, 0xff, sizeof si);
	EXPECT_EQ(sys_sysinfo(ovtest_user(&si)), 0);
	EXPECT_TRUE(si.totalram >= si.freeram && si.freeram > 0);
	EXPECT_TRUE(si.procs >= 1);
	EXPECT_EQ(si.mem_unit, 1U);
	EXPECT_EQ(si.totalram % PAGE_SIZE, 0UL);
	unsigned int cpu = 7, node = 7;
	EXPECT_EQ(sys_getcpu(ovtest_user(&cpu), ovtest_user(&node), user_ptr<void>()), 0);
	EXPECT_EQ(cpu, 0U);
	EXPECT_EQ(node, 0U);
	EXPECT_EQ(sys_getcpu(user_ptr<unsigned int>(), user_ptr<unsigned int>(), user_ptr<void>()), 0);
	mm_segment_t fs = get_fs();
	set_fs(USER_DS);
	EXPECT_EQ(sys_times(user_ptr<struct tms>(USER_DS)), -EFAULT);
	EXPECT_EQ(sys_sysinfo(user_ptr<struct sysinfo>(USER_DS)), -EFAULT);
	EXPECT_EQ(sys_getcpu(ovtest_user(&cpu), user_ptr<unsigned int>(USER_DS), user_ptr<void>()), -EFAULT);
	set_fs(fs);
}

// Resource limits: each refusal of setrlimit and prlimit64 with its exact
// error and the limit untouched, the 64-bit form's conversions, another
// process's limits with and without permission, and getrusage's modes.
#include "ovtest.h"
#include "child_fixture.h"
#include "../security/cred_fixture.h"

#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>

#include "../image/image.h"

using qfxtest::as_cred;

namespace {

// Saves every limit of the caller's process and puts them back.
struct limits_kept {
	struct rlimit saved[RLIM_NLIMITS];
	limits_kept() { memcpy(saved, current->signal->rlim, sizeof saved); }
	~limits_kept() { memcpy(current->signal->rlim, saved, sizeof saved); }
	limits_kept(const limits_kept &) = delete;
	limits_kept &operator=(const limits_kept &) = delete;
};

// The caller without CAP_SYS_RESOURCE for a scope.
struct no_resource_cap {
	unsigned long long denied = stub_caps_denied;
	no_resource_cap() { stub_caps_denied |= 1ULL << CAP_SYS_RESOURCE; }
	~no_resource_cap() { stub_caps_denied = denied; }
	no_resource_cap(const no_resource_cap &) = delete;
	no_resource_cap &operator=(const no_resource_cap &) = delete;
};

} // namespace

OVTEST(rlimit, setrlimit_refusals_change_nothing)
{
	limits_kept kept;
	current->signal->rlim[RLIMIT_CORE] = {10, 100};
	current->signal->rlim[RLIMIT_NOFILE] = {64, 128};
	const unsigned long nr_open = sysctl_nr_open;
	static const struct {
		const char *name;
		unsigned int resource;
		struct rlimit value;
		bool privileged;
		long ret;
	} cases[] = {
		{"soft above hard", RLIMIT_CORE, {10, 5}, true, -EINVAL},
		{"resource 16", RLIM_NLIMITS, {1, 1}, true, -EINVAL},
		{"resource ~0", ~0U, {1, 1}, true, -EINVAL},
		{"open files above nr_open, privileged", RLIMIT_NOFILE, {64, 1024 * 1024 + 1}, true, -EPERM},
		{"open files unlimited", RLIMIT_NOFILE, {64, RLIM_INFINITY}, true, -EPERM},
		{"raising the hard limit unprivileged", RLIMIT_CORE, {10, 101}, false, -EPERM},
		{"raising the hard limit unprivileged to unlimited", RLIMIT_CORE, {10, RLIM_INFINITY}, false, -EPERM},
	};
	EXPECT_EQ(nr_open, 1024UL * 1024);
	for (const auto &c : cases) {
		long ret;
		if (c.privileged) {
			ret = sys_setrlimit(c.resource, ovtest_user(&c.value));
		} else {
			no_resource_cap drop;
			ret = sys_setrlimit(c.resource, ovtest_user(&c.value));
		}
		if (ret != c.ret)
			ovtest_printf("  case \"%s\"\n", c.name);
		EXPECT_EQ(ret, c.ret);
		EXPECT_EQ(current->signal->rlim[RLIMIT_CORE].rlim_cur, 10UL);
		EXPECT_EQ(current->signal->rlim[RLIMIT_CORE].rlim_max, 100UL);
		EXPECT_EQ(current->signal->rlim[RLIMIT_NOFILE].rlim_max, 128UL);
	}
	// A faulting buffer.
	mm_segment_t fs = get_fs();
	set_fs(USER_DS);
	EXPECT_EQ(sys_setrlimit(RLIMIT_CORE, user_ptr<const struct rlimit>(USER_DS)), -EFAULT);
	EXPECT_EQ(sys_getrlimit(RLIMIT_CORE, user_ptr<struct rlimit>(USER_DS)), -EFAULT);
	set_fs(fs);
	EXPECT_EQ(current->signal->rlim[RLIMIT_CORE].rlim_max, 100UL);
}

// Lowering works without privilege; raising it back needs the capability.
OVTEST(rlimit, lower_then_raise_the_hard_limit)
{
	limits_kept kept;
	current->signal->rlim[RLIMIT_CORE] = {10, 100};
	struct rlimit r = {5, 50};
	{
		no_resource_cap drop;
		EXPECT_EQ(sys_setrlimit(RLIMIT_CORE, ovtest_user(&r)), 0);
		r = {5, 100};
		EXPECT_EQ(sys_setrlimit(RLIMIT_CORE, ovtest_user(&r)), -EPERM);
		r = {50, 50};
		EXPECT_EQ(sys_setrlimit(RLIMIT_CORE, ovtest_user(&r)), 0);
	}
	r = {5, 100};
	EXPECT_EQ(sys_setrlimit(RLIMIT_CORE, ovtest_user(&r)), 0);
	struct rlimit got = {};
	EXPECT_EQ(sys_getrlimit(RLIMIT_CORE, ovtest_user(&got)), 0);
	EXPECT_EQ(got.rlim_cur, 5UL);
	EXPECT_EQ(got.rlim_max, 100UL);
	EXPECT_EQ(rlimit(RLIMIT_CORE), 5UL);
	EXPECT_EQ(rlimit_max(RLIMIT_CORE), 100UL);
}

// The 64-bit form: a value a word cannot hold is unlimited, and unlimited
// reads back as all ones; a null new limit only reads.
OVTEST(rlimit, prlimit64_conversions)
{
	limits_kept kept;
	current->signal->rlim[RLIMIT_FSIZE] = {RLIM_INFINITY, RLIM_INFINITY};
	struct rlimit64 nw = {0x100000000ULL, RLIM64_INFINITY}, old = {1, 1};
	EXPECT_EQ(sys_prlimit64(0, RLIMIT_FSIZE, ovtest_user(&nw), ovtest_user(&old)), 0);
	EXPECT_EQ(old.rlim_cur, RLIM64_INFINITY);
	EXPECT_EQ(old.rlim_max, RLIM64_INFINITY);
	EXPECT_EQ(current->signal->rlim[RLIMIT_FSIZE].rlim_cur, RLIM_INFINITY);
	nw = {4096, 0xfffffffeULL};
	EXPECT_EQ(sys_prlimit64(0, RLIMIT_FSIZE, ovtest_user(&nw), user_ptr<struct rlimit64>()), 0);
	EXPECT_EQ(sys_prlimit64(0, RLIMIT_FSIZE, user_ptr<const struct rlimit64>(), ovtest_user(&old)), 0);
	EXPECT_EQ(old.rlim_cur, 4096ULL);
	EXPECT_EQ(old.rlim_max, 0xfffffffeULL);
	// A buffer for the old limits that faults stops the call before the
	// new ones are stored.
	nw = {1024, 2048};
	mm_segment_t fs = get_fs();
	set_fs(USER_DS);
	EXPECT_EQ(sys_prlimit64(0, RLIMIT_FSIZE, ovtest_user(&nw), user_ptr<struct rlimit64>(USER_DS)), -EFAULT);
	set_fs(fs);
	EXPECT_EQ(current->signal->rlim[RLIMIT_FSIZE].rlim_cur, 4096UL);
	EXPECT_EQ(sys_prlimit64(0, RLIM_NLIMITS, ovtest_user(&nw), ovtest_user(&old)), -EINVAL);
	EXPECT_EQ(sys_prlimit64(0x3ffffff0, RLIMIT_FSIZE, ovtest_user(&nw), ovtest_user(&old)), -ESRCH);
}

// Another process's limits: open to a caller whose real ids are all of the
// target's ids, else only with CAP_SYS_RESOURCE; a refusal changes nothing.
OVTEST(rlimit, prlimit64_of_another_process)
{
	held_child child;
	ASSERT_TRUE(child.p != nullptr);
	struct rlimit *core = &child.p->signal->rlim[RLIMIT_CORE];
	*core = {0, 1000};
	static const struct {
		const char *name;
		u32 uid;
		bool cap;
		long ret;
	} cases[] = {
		{"another user without the capability", 1000, false, -EPERM},
		{"another user with CAP_SYS_RESOURCE", 1000, true, 0},
		{"the same ids", 0, false, 0},
	};
	for (const auto &c : cases) {
		as_cred me([](struct cred *) {});
		struct cred *mine = const_cast<struct cred *>(current_cred());
		mine->uid = mine->euid = mine->suid = {c.uid};
		mine->gid = mine->egid = mine->sgid = {c.uid};
		mine->cap_effective = c.cap ? CAP_FULL_SET : kernel_cap_t{0};
		*core = {0, 1000};
		struct rlimit64 nw = {7, 700}, old = {};
		long ret = sys_prlimit64(child.pid(), RLIMIT_CORE, ovtest_user(&nw), ovtest_user(&old));
		if (ret != c.ret)
			ovtest_printf("  case \"%s\"\n", c.name);
		EXPECT_EQ(ret, c.ret);
		EXPECT_EQ(core->rlim_max, c.ret ? 1000UL : 700UL);
		EXPECT_EQ(old.rlim_max, c.ret ? 0ULL : 1000ULL);
	}
}

// getrusage takes the process, its children or the thread; the
// internal "both" mode is not open to callers.
OVTEST(rlimit, getrusage_modes)
{
	struct rusage r;
	static const int whos[] = {RUSAGE_SELF, RUSAGE_CHILDREN, RUSAGE_THREAD};
	for (int who : whos) {
		memset(&r, 0xff, sizeof r);
		EXPECT_EQ(sys_getrusage(who, ovtest_user(&r)), 0);
		EXPECT_EQ(r.ru_ixrss, 0L);
		EXPECT_EQ(r.ru_nsignals, 0L);
	}
	EXPECT_EQ(sys_getrusage(-2, ovtest_user(&r)), -EINVAL);
	EXPECT_EQ(sys_getrusage(2, ovtest_user(&r)), -EINVAL);
	mm_segment_t fs = get_fs();
	set_fs(USER_DS);
	EXPECT_EQ(sys_getrusage(RUSAGE_SELF, user_ptr<struct rusage>(USER_DS)), -EFAULT);
	set_fs(fs);
}

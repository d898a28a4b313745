// The capability calls and checks: the three header versions and the
// preferred-version answer, capset's limits (a task's own sets only,
// nothing gained, nothing changed by a refusal), and which checks mark the
// task as having used privilege.
#include "ovtest.h"
#include "../security/cred_fixture.h"

#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/syscalls.h>
#include <ovrin/task.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/capability.h>

using qfxtest::as_cred;

namespace {

// Word 0 and word 1 of a set given as bit numbers.
constexpr u64 CAPS_LOW = (1ULL << CAP_CHOWN) | (1ULL << CAP_KILL) | (1ULL << CAP_SYS_ADMIN);
constexpr u64 CAPS_HIGH = (1ULL << CAP_SYSLOG) | (1ULL << CAP_CHECKPOINT_RESTORE);

void shaped(struct cred *c)
{
	qfxtest::user1000(c);
	c->cap_permitted = c->cap_effective = {CAPS_LOW | CAPS_HIGH};
	c->cap_inheritable = {1ULL << CAP_KILL};
}

constexpr __user_cap_data_struct POISON = {0xdeadbeef, 0xdeadbeef, 0xdeadbeef};

} // namespace

// capget copies one element for version 1 and two for versions 2 and 3;
// an unknown version gets the preferred one written back, and is an
// error only when data was given.
OVTEST(capability, capget_versions)
{
	as_cred me(shaped);
	static const struct {
		u32 version;
		bool with_data;
		long ret;
		unsigned int elements;
		u32 version_after;
	} cases[] = {
		{_OVRIN_CAPABILITY_VERSION_1, true, 0, 1, _OVRIN_CAPABILITY_VERSION_1},
		{_OVRIN_CAPABILITY_VERSION_2, true, 0, 2, _OVRIN_CAPABILITY_VERSION_2},
		{_OVRIN_CAPABILITY_VERSION_3, true, 0, 2, _OVRIN_CAPABILITY_VERSION_3},
		{_OVRIN_CAPABILITY_VERSION_3, false, 0, 0, _OVRIN_CAPABILITY_VERSION_3},
		{0x12345678, true, -EINVAL, 0, _OVRIN_CAPABILITY_VERSION_3},
		{0x12345678, false, 0, 0, _OVRIN_CAPABILITY_VERSION_3},
		{0, false, 0, 0, _OVRIN_CAPABILITY_VERSION_3},
	};
	ovtest_capture_start();
	for (const auto &c : cases) {
		__user_cap_header_struct hdr = {c.version, 0};
		__user_cap_data_struct data[3] = {POISON, POISON, POISON};
		auto udata = c.with_data ? ovtest_user(data) : user_ptr<__user_cap_data_struct>();
		EXPECT_EQ(sys_capget(ovtest_user(&hdr), udata), c.ret);
		EXPECT_EQ(hdr.version, c.version_after);
		for (unsigned int i = 0; i < 3; i++) {
			bool filled = i < c.elements;
			EXPECT_EQ(data[i].effective, filled ? u32((CAPS_LOW | CAPS_HIGH) >> (32 * i)) : 0xdeadbeefU);
			EXPECT_EQ(data[i].permitted, filled ? u32((CAPS_LOW | CAPS_HIGH) >> (32 * i)) : 0xdeadbeefU);
			EXPECT_EQ(data[i].inheritable, filled && i == 0 ? u32(1U << CAP_KILL)
						       : filled		? 0U
									: 0xdeadbeefU);
		}
	}
	ovtest_capture_stop();
	// The legacy headers are named once.
	EXPECT_LOGGED("uses 32-bit capabilities (legacy support in use)");
}

// Whose sets capget reads, and its refusals.
OVTEST(capability, capget_targets_and_errors)
{
	as_cred me(shaped);
	__user_cap_data_struct data[2] = {POISON, POISON};
	__user_cap_header_struct hdr = {_OVRIN_CAPABILITY_VERSION_3, int(task_pid_vnr(current))};
	EXPECT_EQ(sys_capget(ovtest_user(&hdr), ovtest_user(data)), 0);
	EXPECT_EQ(data[1].permitted, u32(CAPS_HIGH >> 32));
	hdr.pid = -1;
	EXPECT_EQ(sys_capget(ovtest_user(&hdr), ovtest_user(data)), -EINVAL);
	hdr.pid = 0x3ffffff0;
	EXPECT_EQ(sys_capget(ovtest_user(&hdr), ovtest_user(data)), -ESRCH);

	mm_segment_t fs = get_fs();
	set_fs(USER_DS);
	hdr.pid = 0;
	EXPECT_EQ(sys_capget(user_ptr<__user_cap_header_struct>(USER_DS), ovtest_user(data)), -EFAULT);
	EXPECT_EQ(sys_capget(ovtest_user(&hdr), user_ptr<__user_cap_data_struct>(USER_DS)), -EFAULT);
	set_fs(fs);
}

// capset: version 1 clears capabilities 32 to 40, bits past the last are
// ignored, and every refusal leaves the credentials as they were.
OVTEST(capability, capset_rules)
{
	static const struct {
		const char *name;
		u32 version;
		int pid; // -2: the caller's own pid
		__user_cap_data_struct data[2];
		long ret;
		u64 permitted_after;
	} cases[] = {
		{"drop one",
		 _OVRIN_CAPABILITY_VERSION_3,
		 0,
		 {{u32(1U << CAP_KILL), u32(1U << CAP_KILL), 0}, {u32(CAPS_HIGH >> 32), u32(CAPS_HIGH >> 32), 0}},
		 0,
		 (1ULL << CAP_KILL) | CAPS_HIGH},
		{"own pid", _OVRIN_CAPABILITY_VERSION_3, -2, {{0, u32(CAPS_LOW), 0}, {0, 0, 0}}, 0, CAPS_LOW},
		{"version 1 clears the high word",
		 _OVRIN_CAPABILITY_VERSION_1,
		 0,
		 {{0, u32(CAPS_LOW), 0}, {0, ~0U, 0}},
		 0,
		 CAPS_LOW},
		{"bits past the last ignored",
		 _OVRIN_CAPABILITY_VERSION_3,
		 0,
		 {{0, u32(CAPS_LOW), 0}, {0, u32(CAPS_HIGH >> 32) | 0xfffffe00U, 0}},
		 0,
		 CAPS_LOW | CAPS_HIGH},
		{"a permitted capability not held",
		 _OVRIN_CAPABILITY_VERSION_3,
		 0,
		 {{0, u32(CAPS_LOW | 1U << CAP_SETUID), 0}, {0, u32(CAPS_HIGH >> 32), 0}},
		 -EPERM,
		 CAPS_LOW | CAPS_HIGH},
		{"effective beyond permitted",
		 _OVRIN_CAPABILITY_VERSION_3,
		 0,
		 {{u32(1U << CAP_CHOWN), u32(1U << CAP_KILL), 0}, {0, 0, 0}},
		 -EPERM,
		 CAPS_LOW | CAPS_HIGH},
		{"another task", _OVRIN_CAPABILITY_VERSION_3, 1, {{0, 0, 0}, {0, 0, 0}}, -EPERM, CAPS_LOW | CAPS_HIGH},
		{"unknown version", 0x20080523, 0, {{0, 0, 0}, {0, 0, 0}}, -EINVAL, CAPS_LOW | CAPS_HIGH},
	};
	for (const auto &c : cases) {
		as_cred me(shaped);
		const struct cred *before = current_cred();
		__user_cap_header_struct hdr = {c.version, c.pid == -2 ? int(task_pid_vnr(current)) : c.pid};
		long ret = sys_capset(ovtest_user(&hdr), ovtest_user(c.data));
		if (ret != c.ret)
			ovtest_printf("  case \"%s\"\n", c.name);
		EXPECT_EQ(ret, c.ret);
		EXPECT_EQ(current_cred()->cap_permitted.val, c.permitted_after);
		if (c.ret)
			EXPECT_TRUE(current_cred() == before);
	}
	// A faulting data pointer changes nothing either.
	as_cred me(shaped);
	const struct cred *before = current_cred();
	mm_segment_t fs = get_fs();
	set_fs(USER_DS);
	__user_cap_header_struct hdr = {_OVRIN_CAPABILITY_VERSION_3, 0};
	EXPECT_EQ(sys_capset(ovtest_user(&hdr), user_ptr<const __user_cap_data_struct>(USER_DS)), -EFAULT);
	set_fs(fs);
	EXPECT_TRUE(current_cred() == before);
}

// A successful check of the current task marks it as having used
// privilege; a refused one, or a check of a task's credentials from
// outside, does not.
OVTEST(capability, used_privilege_mark)
{
	const unsigned int flags = current->flags;
	as_cred me(shaped);
	struct {
		const char *name;
		bool (*check)();
		bool ret, marked;
	} cases[] = {
		{"has_capability held", [] { return has_capability(current, CAP_KILL); }, true, false},
		{"has_capability_noaudit not held", [] { return has_capability_noaudit(current, CAP_SETUID); }, false,
		 false},
		{"capable refused", [] { return capable(CAP_SETUID); }, false, false},
		{"ns_capable_noaudit held", [] { return ns_capable_noaudit(&init_user_ns, CAP_SYSLOG); }, true, true},
		{"capable held", [] { return capable(CAP_KILL); }, true, true},
	};
	for (const auto &c : cases) {
		current->flags &= ~PF_SUPERPRIV;
		bool ret = c.check();
		if (ret != c.ret || !!(current->flags & PF_SUPERPRIV) != c.marked)
			ovtest_printf("  case \"%s\"\n", c.name);
		EXPECT_EQ(ret, c.ret);
		EXPECT_EQ(!!(current->flags & PF_SUPERPRIV), c.marked);
	}
	current->flags = flags;
}

// A capability number past the last is a bug in the caller.
OVTEST(capability, invalid_capability_is_a_bug)
{
	ovtest_capture_start();
	EXPECT_BUG((void)capable(CAP_LAST_CAP + 1));
	ovtest_capture_stop();
	EXPECT_LOGGED("capability: capable() called with invalid cap=41");
}

// The identity calls: every set*id rule on one table, run once for the
// uids and once for the gids, privileged and not; the file-system id that
// follows the effective one; the no-op that commits nothing; the getters'
// partial writes and the 16-bit forms' overflow ids; the process-limit
// mark a new real uid leaves.
#include "ovtest.h"
#include "../security/cred_fixture.h"

#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>
#include <ovrin/task.h>

using qfxtest::as_cred;

namespace {

constexpr u32 NONE = 0xffffffffU;

struct ids {
	u32 r, e, s, fs;
};

// A caller with the same four numbers as uids and gids: no capabilities
// unless privileged, and then root in every uid (a privileged caller that
// changes uids loses its capabilities with root, as it should).
void shape(struct cred *c, const ids &start, bool priv)
{
	qfxtest::user1000(c);
	c->uid = {start.r};
	c->euid = {start.e};
	c->suid = {start.s};
	c->fsuid = {start.fs};
	c->gid = {start.r};
	c->egid = {start.e};
	c->sgid = {start.s};
	c->fsgid = {start.fs};
	if (priv)
		c->cap_permitted = c->cap_effective = CAP_FULL_SET;
}

ids uids_now()
{
	const struct cred *c = current_cred();
	return {c->uid.val, c->euid.val, c->suid.val, c->fsuid.val};
}

ids gids_now()
{
	const struct cred *c = current_cred();
	return {c->gid.val, c->egid.val, c->sgid.val, c->fsgid.val};
}

enum call { SET, SETRE, SETRES, SETFS };

long call_uid(enum call call, u32 a, u32 b, u32 c)
{
	switch (call) {
	case SET:
		return sys_setuid(a);
	case SETRE:
		return sys_setreuid(a, b);
	case SETRES:
		return sys_setresuid(a, b, c);
	case SETFS:
		return sys_setfsuid(a);
	}
	return -ENOSYS;
}

long call_gid(enum call call, u32 a, u32 b, u32 c)
{
	switch (call) {
	case SET:
		return sys_setgid(a);
	case SETRE:
		return sys_setregid(a, b);
	case SETRES:
		return sys_setresgid(a, b, c);
	case SETFS:
		return sys_setfsgid(a);
	}
	return -ENOSYS;
}

constexpr ids USER = {1000, 1001, 1002, 1003};
constexpr ids ROOT = {0, 0, 0, 0};

} // namespace

OVTEST(setid, rules_of_every_setter_for_uids_and_gids)
{
	static const struct {
		const char *name;
		enum call call;
		u32 a, b, c;
		ids start;
		bool priv;
		long ret;
		ids after;
		bool commits;
	} cases[] = {
		{"set: own real id", SET, 1000, 0, 0, USER, false, 0, {1000, 1000, 1002, 1000}, true},
		{"set: own saved id", SET, 1002, 0, 0, USER, false, 0, {1000, 1002, 1002, 1002}, true},
		{"set: own effective id is not enough", SET, 1001, 0, 0, USER, false, -EPERM, USER, false},
		{"set: a stranger's id", SET, 5, 0, 0, USER, false, -EPERM, USER, false},
		{"set: -1 has no mapping", SET, NONE, 0, 0, ROOT, true, -EINVAL, ROOT, false},
		{"set: privileged sets all four", SET, 5, 0, 0, ROOT, true, 0, {5, 5, 5, 5}, true},
		{"setre: effective back to real keeps saved",
		 SETRE,
		 NONE,
		 1000,
		 0,
		 USER,
		 false,
		 0,
		 {1000, 1000, 1002, 1000},
		 true},
		{"setre: effective to saved copies it to saved",
		 SETRE,
		 NONE,
		 1002,
		 0,
		 USER,
		 false,
		 0,
		 {1000, 1002, 1002, 1002},
		 true},
		{"setre: real to effective saves effective",
		 SETRE,
		 1001,
		 NONE,
		 0,
		 USER,
		 false,
		 0,
		 {1001, 1001, 1001, 1001},
		 true},
		{"setre: real to saved refused", SETRE, 1002, NONE, 0, USER, false, -EPERM, USER, false},
		{"setre: effective to a stranger refused", SETRE, NONE, 5, 0, USER, false, -EPERM, USER, false},
		{"setre: -1 -1 still commits, fs follows effective",
		 SETRE,
		 NONE,
		 NONE,
		 0,
		 USER,
		 false,
		 0,
		 {1000, 1001, 1002, 1001},
		 true},
		{"setre: privileged real id", SETRE, 5, NONE, 0, ROOT, true, 0, {5, 0, 0, 0}, true},
		{"setres: -1 -1 -1 commits nothing", SETRES, NONE, NONE, NONE, USER, false, 0, USER, false},
		{"setres: same ids commit nothing",
		 SETRES,
		 1000,
		 1003,
		 1002,
		 {1000, 1003, 1002, 1003},
		 false,
		 0,
		 {1000, 1003, 1002, 1003},
		 false},
		{"setres: effective again resets fs",
		 SETRES,
		 NONE,
		 1001,
		 NONE,
		 USER,
		 false,
		 0,
		 {1000, 1001, 1002, 1001},
		 true},
		{"setres: any permutation", SETRES, 1002, 1000, 1001, USER, false, 0, {1002, 1000, 1001, 1000}, true},
		{"setres: one new id refused", SETRES, NONE, NONE, 5, USER, false, -EPERM, USER, false},
		{"setres: privileged any ids", SETRES, 5, 6, 7, ROOT, true, 0, {5, 6, 7, 6}, true},
		{"setfs: to the saved id", SETFS, 1002, 0, 0, USER, false, 1003, {1000, 1001, 1002, 1002}, true},
		{"setfs: a stranger's id", SETFS, 5, 0, 0, USER, false, 1003, USER, false},
		{"setfs: -1 only reads", SETFS, NONE, 0, 0, USER, false, 1003, USER, false},
		{"setfs: privileged", SETFS, 5, 0, 0, ROOT, true, 0, {0, 0, 0, 5}, true},
	};
	static const bool families[] = {false, true};
	for (bool gids : families) {
		for (const auto &k : cases) {
			as_cred who([&](struct cred *c) { shape(c, k.start, k.priv); });
			const struct cred *before = current->cred;
			long ret = gids ? call_gid(k.call, k.a, k.b, k.c) : call_uid(k.call, k.a, k.b, k.c);
			ids now = gids ? gids_now() : uids_now();
			if (ret != k.ret || now.r != k.after.r || now.e != k.after.e || now.s != k.after.s ||
			    now.fs != k.after.fs || (current->cred != before) != k.commits)
				ovtest_fail(t, __FILE__, __LINE__, k.name, gids ? "gids" : "uids");
			EXPECT_EQ(ret, k.ret);
			EXPECT_EQ(now.r, k.after.r);
			EXPECT_EQ(now.e, k.after.e);
			EXPECT_EQ(now.s, k.after.s);
			EXPECT_EQ(now.fs, k.after.fs);
			EXPECT_EQ(current->cred != before, k.commits);
			// The other family is never touched.
			ids other = gids ? uids_now() : gids_now();
			EXPECT_EQ(other.r, k.start.r);
			EXPECT_EQ(other.s, k.start.s);
		}
	}
}

// A set-user-id program drops to its real uid and comes back through the
// saved one.
OVTEST(setid, setuid_program_switches_back_and_forth)
{
	as_cred who([](struct cred *c) { shape(c, {1000, 0, 0, 0}, false); });
	EXPECT_EQ(sys_setreuid(NONE, 1000), 0);
	EXPECT_EQ(sys_geteuid(), 1000);
	EXPECT_EQ(sys_setreuid(NONE, 0), 0);
	EXPECT_EQ(sys_geteuid(), 0);
	EXPECT_EQ(sys_getuid(), 1000);
	EXPECT_EQ(current_cred()->suid.val, 0U);
}

// Root giving up uid 0 loses its capabilities through the module's hook,
// and the effective set follows the effective uid.
OVTEST(setid, leaving_root_drops_capabilities)
{
	as_cred who([](struct cred *c) { shape(c, ROOT, true); });
	EXPECT_EQ(sys_setresuid(1000, 1000, 0), 0);
	EXPECT_EQ(current_cred()->cap_effective.val, 0ULL);
	EXPECT_EQ(current_cred()->cap_permitted.val, CAP_FULL_SET.val);
	EXPECT_EQ(sys_setresuid(NONE, 0, NONE), 0);
	EXPECT_EQ(current_cred()->cap_effective.val, CAP_FULL_SET.val);
	EXPECT_EQ(sys_setresuid(1000, 1000, 1000), 0);
	EXPECT_EQ(current_cred()->cap_permitted.val, 0ULL);
	EXPECT_EQ(sys_setuid(0), -EPERM);
}

OVTEST(setid, getres_writes_until_the_first_fault)
{
	as_cred who([](struct cred *c) { shape(c, USER, false); });
	mm_segment_t fs = get_fs();
	set_fs(USER_DS);
	auto bad = user_ptr<u32>(USER_DS);
	u32 r = 7, e = 7, s = 7;
	EXPECT_EQ(sys_getresuid(ovtest_user(&r), bad, ovtest_user(&s)), -EFAULT);
	EXPECT_EQ(r, 1000U);
	EXPECT_EQ(s, 7U);
	EXPECT_EQ(sys_getresgid(ovtest_user(&r), ovtest_user(&e), ovtest_user(&s)), 0);
	EXPECT_EQ(r, 1000U);
	EXPECT_EQ(e, 1001U);
	EXPECT_EQ(s, 1002U);
	u16 r16 = 7, s16 = 7;
	EXPECT_EQ(sys_getresuid16(ovtest_user(&r16), user_ptr<u16>(USER_DS), ovtest_user(&s16)), -EFAULT);
	EXPECT_EQ(r16, 1000);
	EXPECT_EQ(s16, 7);
	set_fs(fs);
}

// Ids above 16 bits show as the overflow id through the 16-bit getters;
// 0xffff going in leaves an id alone.
OVTEST(setid, sixteen_bit_forms)
{
	as_cred who([](struct cred *c) { shape(c, {70000, 1001, 65536, 1003}, false); });
	EXPECT_EQ(sys_getuid16(), 65534);
	EXPECT_EQ(sys_geteuid16(), 1001);
	EXPECT_EQ(sys_getgid16(), 65534);
	EXPECT_EQ(sys_getegid16(), 1001);
	u16 r = 0, e = 0, s = 0;
	EXPECT_EQ(sys_getresgid16(ovtest_user(&r), ovtest_user(&e), ovtest_user(&s)), 0);
	EXPECT_EQ(r, 65534);
	EXPECT_EQ(e, 1001);
	EXPECT_EQ(s, 65534);
	// 0xffff in a register whose upper half is set still means "unchanged".
	EXPECT_EQ(sys_setreuid16(0x1ffff, 1001), 0);
	EXPECT_EQ(current_cred()->uid.val, 70000U);
	EXPECT_EQ(sys_setfsuid16(0xffff), 1001);
	EXPECT_EQ(sys_setresgid16(0xffff, 0xffff, 0xffff), 0);
	EXPECT_EQ(sys_setuid16(5), -EPERM);
	EXPECT_EQ(current_cred()->uid.val, 70000U);
}

// A new real uid moves the caller to that user's record and marks it when
// the user is at its process limit; the change itself goes through.
OVTEST(setid, new_real_uid_moves_the_user_record_and_marks_the_limit)
{
	unsigned long saved = current->signal->rlim[RLIMIT_NPROC].rlim_cur;
	unsigned int flags = current->flags;
	static const struct {
		unsigned long limit;
		u32 uid;
		bool marked;
	} cases[] = {{0, 4242, true}, {1000, 4243, false}};
	for (const auto &k : cases) {
		as_cred who([](struct cred *c) { shape(c, ROOT, true); });
		current->signal->rlim[RLIMIT_NPROC].rlim_cur = k.limit;
		if (k.marked)
			current->flags &= ~PF_NPROC_EXCEEDED;
		else
			current->flags |= PF_NPROC_EXCEEDED;
		EXPECT_EQ(sys_setuid(k.uid), 0);
		EXPECT_EQ(current_cred()->user->uid.val, k.uid);
		EXPECT_EQ(atomic_read(&current_cred()->user->processes), 1);
		EXPECT_EQ(!!(current->flags & PF_NPROC_EXCEEDED), k.marked);
	}
	current->signal->rlim[RLIMIT_NPROC].rlim_cur = saved;
	current->flags = flags;
}

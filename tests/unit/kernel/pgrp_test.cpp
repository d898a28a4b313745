// Process groups and sessions seen from a child (its own calls) and from
// its parent (setpgid on the child), each refusal with its exact error
// and nothing moved.
#include "ovtest.h"
#include "child_fixture.h"

#include <ovrin/completion.h>
#include <ovrin/errno.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/syscalls.h>

// What a process may do to itself: a fresh child leads no group; setsid
// makes it lead a new session and group; a session leader cannot move
// and a group leader cannot start a session.
OVTEST(pgrp, own_group_and_session)
{
	static long r[8];
	child_end e = in_child([] {
		pid_t me = pid_t(sys_getpid());
		r[0] = sys_getpgrp() != me && sys_getsid(0) != me;
		r[1] = sys_setsid();
		r[2] = sys_getsid(0) == me && sys_getpgid(0) == me && sys_getsid(me) == me;
		r[3] = sys_setsid();
		r[4] = sys_setpgid(0, 0);
		r[5] = me;
		r[6] = sys_setpgid(0, -1);
	});
	EXPECT_EQ(e.oopses, 0U);
	EXPECT_EQ(r[0], 1);
	EXPECT_EQ(r[1], r[5]);
	EXPECT_EQ(r[2], 1);
	EXPECT_EQ(r[3], -EPERM);
	EXPECT_EQ(r[4], -EPERM);
	EXPECT_EQ(r[6], -EINVAL);

	child_end f = in_child([] {
		pid_t me = pid_t(sys_getpid());
		r[0] = sys_setpgid(0, 0);
		r[1] = sys_getpgrp() == me;
		r[2] = sys_setsid();
		r[3] = sys_getsid(0) != me;
	});
	EXPECT_EQ(f.oopses, 0U);
	EXPECT_EQ(r[0], 0);
	EXPECT_EQ(r[1], 1);
	EXPECT_EQ(r[2], -EPERM);
	EXPECT_EQ(r[3], 1);
	EXPECT_EQ(sys_getsid(0x7ffffff0), -ESRCH);
	EXPECT_EQ(sys_getpgid(0x7ffffff0), -ESRCH);
	EXPECT_EQ(sys_setpgid(0x7ffffff0, 0), -ESRCH);
}

// setpgid by the parent on its child: allowed until the child executes a
// program or leaves the session; a group must exist in the session; an
// unrelated process is not found.
OVTEST(pgrp, setpgid_on_a_child)
{
	static const struct {
		const char *name;
		bool child_setsid;
		bool child_executed;
		int target; // 0 own group, 1 a group that does not exist
		long ret;
	} cases[] = {
		{"into its own group", false, false, 0, 0},
		{"after an exec", false, true, 0, -EACCES},
		{"in another session", true, false, 0, -EPERM},
		{"into a missing group", false, false, 1, -EPERM},
	};
	for (const auto &k : cases) {
		held_child c(k.child_setsid ? +[](held_child *h) { h->first_result = sys_setsid(); } : nullptr);
		ASSERT_TRUE(c.p != nullptr);
		if (k.child_executed)
			c.p->flags &= ~PF_FORKNOEXEC;
		long pgrp_before = sys_getpgid(c.pid());
		pid_t pgid = k.target == 0 ? c.pid() : 0x7ffffff0;
		long ret = sys_setpgid(c.pid(), pgid);
		if (ret != k.ret)
			ovtest_fail(t, __FILE__, __LINE__, k.name, "wrong result");
		EXPECT_EQ(ret, k.ret);
		EXPECT_EQ(sys_getpgid(c.pid()), k.ret ? pgrp_before : long(c.pid()));
	}
	// A sibling is neither the caller nor its child.
	held_child sibling;
	static pid_t sib;
	static long r;
	sib = sibling.pid();
	in_child([] { r = sys_setpgid(sib, 0); });
	EXPECT_EQ(r, -ESRCH);
}

// Yama: who may attach under each ptrace scope (ancestors, declared
// exceptions and their descendants, CAP_SYS_PTRACE), PTRACE_TRACEME, the
// exception prctl, refusal reports and the scope setting's rules.
#include "ovtest.h"
#include "cred_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/sched.h>
#include <ovrin/sprintf.h>
#include <ovrin/security.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>
#include <ovrin/task_work.h>
#include <ovrin/workqueue.h>
#include <uapi/ovrin/prctl.h>

#include "security/yama_internal.h"

namespace {

// A process tree:  swapper(0) - init(1) - tracer(10) - child(11)
//                                       - sibling(12)
//                                       - p(20) - q(21)
struct family {
	char alive; // what a live task's pid points at
	struct cred user, admin;
	struct task_struct swapper, init, tracer, child, sibling, p, q;

	void make(struct task_struct &t, int pid, struct task_struct *parent, const char *comm)
	{
		t.pid = t.tgid = pid;
		t.group_leader = &t;
		t.real_parent = t.parent = parent;
		t.thread_pid = pid ? reinterpret_cast<struct pid *>(&alive) : nullptr;
		t.real_cred = t.cred = &user;
		t.usage = 1;
		t.ptrace = 0;
		strscpy(t.comm, comm, sizeof(t.comm));
	}

	void reset()
	{
		user = {};
		qfxtest::user1000(&user);
		user.user_ns = &init_user_ns;
		atomic_set(&user.usage, 100);
		admin = user;
		admin.cap_effective = admin.cap_permitted = kernel_cap_t{1ULL << CAP_SYS_PTRACE};
		make(swapper, 0, nullptr, "swapper");
		make(init, 1, &swapper, "init");
		make(tracer, 10, &init, "tracer");
		make(child, 11, &tracer, "child");
		make(sibling, 12, &init, "sibling");
		make(p, 20, &init, "p");
		make(q, 21, &p, "q");
	}
};

struct scope_guard {
	int saved = ptrace_scope;
	~scope_guard() { ptrace_scope = saved; }
};

// Lets the work item unlink the records a case marked.
void flush_relations()
{
	flush_scheduled_work();
}

} // namespace

OVTEST(yama, attach_rules_under_each_scope)
{
	static family f;
	f.reset();
	scope_guard scope;
	enum except { NONE, ANY, NAMES_P, NAMES_TRACER };
	struct {
		const char *name;
		int scope;
		struct task_struct *tracer, *target;
		enum except exception;
		bool cap;
		int ret;
	} cases[] = {
		{"scope 0: anyone", 0, &f.tracer, &f.sibling, NONE, false, 0},
		{"scope 1: parent", 1, &f.tracer, &f.child, NONE, false, 0},
		{"scope 1: grandparent", 1, &f.init, &f.child, NONE, false, 0},
		{"scope 1: child attaching to its parent", 1, &f.child, &f.tracer, NONE, false, -EPERM},
		{"scope 1: sibling", 1, &f.tracer, &f.sibling, NONE, false, -EPERM},
		{"scope 1: sibling with CAP_SYS_PTRACE", 1, &f.tracer, &f.sibling, NONE, true, 0},
		{"scope 1: sibling that declared anyone", 1, &f.tracer, &f.sibling, ANY, false, 0},
		{"scope 1: sibling that declared the tracer", 1, &f.tracer, &f.sibling, NAMES_TRACER, false, 0},
		{"scope 1: sibling that declared another process", 1, &f.tracer, &f.sibling, NAMES_P, false, -EPERM},
		{"scope 1: descendant of the declared process", 1, &f.q, &f.sibling, NAMES_P, false, 0},
		{"scope 2: parent without the capability", 2, &f.tracer, &f.child, NONE, false, -EPERM},
		{"scope 2: declared exception is not enough", 2, &f.tracer, &f.sibling, ANY, false, -EPERM},
		{"scope 2: CAP_SYS_PTRACE", 2, &f.tracer, &f.sibling, NONE, true, 0},
		{"scope 3: nobody", 3, &f.tracer, &f.child, ANY, true, -EPERM},
	};
	for (auto &c : cases) {
		ptrace_scope = c.scope;
		c.tracer->real_cred = c.tracer->cred = c.cap ? &f.admin : &f.user;
		struct task_struct *declared = c.exception == ANY ? nullptr : c.exception == NAMES_P ? &f.p : &f.tracer;
		if (c.exception != NONE)
			ASSERT_EQ(yama_ptracer_add(declared, c.target), 0);
		int ret = yama_attach_rule(c.tracer, c.target);
		if (ret != c.ret)
			ovtest_printf("  case \"%s\": %d\n", c.name, ret);
		EXPECT_EQ(ret, c.ret);
		yama_ptracer_del(nullptr, c.target);
		flush_relations();
		c.tracer->real_cred = c.tracer->cred = &f.user;
	}
	// A target that is exiting (no pid any more) is refused even to its
	// parent.
	ptrace_scope = 1;
	f.child.thread_pid = nullptr;
	EXPECT_EQ(yama_attach_rule(&f.tracer, &f.child), -EPERM);
}

OVTEST(yama, a_second_declaration_replaces_the_first_and_exit_removes_it)
{
	static family f;
	f.reset();
	scope_guard scope;
	ptrace_scope = 1;
	ASSERT_EQ(yama_ptracer_add(&f.tracer, &f.sibling), 0);
	ASSERT_EQ(yama_ptracer_add(&f.p, &f.sibling), 0);
	EXPECT_EQ(yama_attach_rule(&f.tracer, &f.sibling), -EPERM);
	EXPECT_EQ(yama_attach_rule(&f.q, &f.sibling), 0);
	// The declared tracer ends: its records go with it.
	security_task_free(&f.p);
	EXPECT_EQ(yama_attach_rule(&f.q, &f.sibling), -EPERM);
	flush_relations();
	EXPECT_EQ(yama_attach_rule(&f.q, &f.sibling), -EPERM);
}

OVTEST(yama, exception_prctl_answers)
{
	static const struct {
		unsigned long arg;
		int ret;
	} cases[] = {
		{0, 0},		  {PR_SET_PTRACER_ANY, 0}, {1, 0}, // process 1 exists
		{32000, -EINVAL},				   // no such process
		{0, 0},
	};
	for (const auto &c : cases)
		EXPECT_EQ(security_task_prctl(PR_SET_PTRACER, c.arg, 0, 0, 0), c.ret);
	flush_relations();
}

OVTEST(yama, traceme_under_each_scope)
{
	static family f;
	f.reset();
	scope_guard scope;
	qfxtest::as_cred me(qfxtest::user1000);
	static const struct {
		int scope;
		bool parent_cap;
		int ret;
	} cases[] = {
		{0, false, 0}, {1, false, 0}, {2, false, -EPERM}, {2, true, 0}, {3, true, -EPERM},
	};
	for (const auto &c : cases) {
		ptrace_scope = c.scope;
		f.init.real_cred = f.init.cred = c.parent_cap ? &f.admin : &f.user;
		EXPECT_EQ(security_ptrace_traceme(&f.init), c.ret);
	}
}

OVTEST(yama, refusals_are_reported_unless_the_mode_says_no_audit)
{
	static family f;
	f.reset();
	scope_guard scope;
	ptrace_scope = 3;
	ovtest_capture_start();
	EXPECT_EQ(security_ptrace_access_check(&f.child, PTRACE_MODE_ATTACH | PTRACE_MODE_NOAUDIT), -EPERM);
	EXPECT_FALSE(ovtest_captured_contains("ptrace attach"));
	// Reading is not attaching.
	EXPECT_EQ(security_ptrace_access_check(&f.child, PTRACE_MODE_READ), 0);
	EXPECT_EQ(security_ptrace_access_check(&f.child, PTRACE_MODE_ATTACH), -EPERM);
	char line[96];
	snprintf(line, sizeof(line), "ptrace attach of \"child\"[11] was attempted by \"%s\"[%d]", current->comm,
		 current->pid);
	EXPECT_LOGGED(line);

	// From a user task the report waits for its way back to user space.
	ovtest_capture_start();
	unsigned int flags = current->flags;
	current->flags &= ~PF_KTHREAD;
	EXPECT_EQ(security_ptrace_access_check(&f.sibling, PTRACE_MODE_ATTACH), -EPERM);
	current->flags = flags;
	EXPECT_FALSE(ovtest_captured_contains("ptrace attach"));
	task_work_run();
	snprintf(line, sizeof(line), "ptrace attach of \"sibling\"[12] was attempted by \"%s\"[%d]", current->comm,
		 current->pid);
	EXPECT_LOGGED(line);
	EXPECT_EQ(f.sibling.usage, 1);
}

OVTEST(yama, scope_setting_needs_cap_sys_ptrace_and_stays_at_no_attach)
{
	scope_guard scope;
	ptrace_scope = 0;
	struct ctl_table *entry = &yama_sysctl_table[0];
	EXPECT_STREQ(entry->procname, "ptrace_scope");
	auto write = [&](const char *text) {
		char buf[8];
		strscpy(buf, text, sizeof(buf));
		size_t len = strlen(buf);
		loff_t pos = 0;
		return entry->proc_handler(entry, 1, buf, &len, &pos);
	};
	{
		qfxtest::as_cred user(qfxtest::user1000);
		EXPECT_EQ(write("1"), -EPERM);
		EXPECT_EQ(ptrace_scope, 0);
	}
	static const struct {
		const char *text;
		int ret, after;
	} cases[] = {
		{"2", 0, 2}, {"4", -EINVAL, 2}, {"-1", -EINVAL, 2}, {"0", 0, 0},
		{"3", 0, 3}, {"2", -EINVAL, 3}, {"0", -EINVAL, 3},  {"3", 0, 3},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(write(c.text), c.ret);
		EXPECT_EQ(ptrace_scope, c.after);
	}
}

// Yama: narrows who may attach to a process with ptrace.  One system-wide
// scope (kernel.yama.ptrace_scope) says whether only ancestors, processes a
// target declared with prctl(PR_SET_PTRACER), or only CAP_SYS_PTRACE may
// attach, or nobody; refusals are reported in the kernel log.
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/mm.h>
#include <ovrin/panic.h>
#include <ovrin/pid.h>
#include <ovrin/printk.h>
#include <ovrin/qfx_hooks.h>
#include <ovrin/ratelimit.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/sysctl.h>
#include <ovrin/task_work.h>
#include <ovrin/workqueue.h>
#include <uapi/ovrin/prctl.h>

#include "yama_internal.h"

extern "C" {
constinit int ptrace_scope = YAMA_SCOPE_DISABLED;
}

namespace {

constinit int max_scope = YAMA_SCOPE_NO_ATTACH;

// "tracer may trace tracee" (tracer null: anyone may).  Every walk of the
// list holds its lock (one processor: short and never sleeping), so a
// record unlinked under it is freed at once.
struct ptrace_relation {
	struct task_struct *tracer;
	struct task_struct *tracee;
	bool invalid;
	struct list_head node;
};

constinit struct list_head ptracer_relations = LIST_HEAD_INIT(ptracer_relations);
DEFINE_SPINLOCK(ptracer_relations_lock);

void yama_relation_cleanup(struct work_struct *)
{
	ovrin::spin_lock_guard lock(ptracer_relations_lock);
	struct ptrace_relation *r, *next;
	list_for_each_entry_safe(r, next, &ptracer_relations, node) {
		if (!r->invalid)
			continue;
		list_del(&r->node);
		kfree(r);
	}
}

DECLARE_WORK(yama_relation_work, yama_relation_cleanup);

} // namespace

extern "C" int yama_ptracer_add(struct task_struct *tracer, struct task_struct *tracee)
{
	auto *added = static_cast<struct ptrace_relation *>(kmalloc(sizeof(struct ptrace_relation), GFP_KERNEL));
	if (!added)
		return -ENOMEM;
	added->tracee = tracee;
	added->tracer = tracer;
	added->invalid = false;

	ovrin::spin_lock_guard lock(ptracer_relations_lock);
	struct ptrace_relation *r;
	list_for_each_entry(r, &ptracer_relations, node) {
		if (r->invalid || r->tracee != tracee)
			continue;
		list_replace(&r->node, &added->node);
		kfree(r);
		return 0;
	}
	list_add(&added->node, &ptracer_relations);
	return 0;
}

// Marks the records naming tracee, or tracer, for the work item to unlink.
extern "C" void yama_ptracer_del(struct task_struct *tracer, struct task_struct *tracee)
{
	bool marked = false;
	{
		ovrin::spin_lock_guard lock(ptracer_relations_lock);
		struct ptrace_relation *r;
		list_for_each_entry(r, &ptracer_relations, node) {
			if (r->invalid)
				continue;
			if (r->tracee == tracee || (tracer && r->tracer == tracer)) {
				r->invalid = true;
				marked = true;
			}
		}
	}
	if (marked)
		schedule_work(&yama_relation_work);
}

namespace {

struct access_report_info {
	struct callback_head work;
	const char *access;
	struct task_struct *target;
	struct task_struct *agent;
};

// A task's command line, printable and without quotes of its own.
char *quotable_cmdline(struct task_struct *task)
{
	char raw[64];
	int len = task->mm ? get_cmdline(task, raw, int(sizeof(raw)) - 1) : 0;
	if (len <= 0)
		len = int(strscpy(raw, task->comm, sizeof(task->comm)));
	if (len < 0)
		len = 0;
	while (len > 0 && raw[len - 1] == 0)
		len--;
	auto *out = static_cast<char *>(kmalloc(size_t(len) * 4 + 1, GFP_KERNEL));
	if (!out)
		return nullptr;
	char *p = out;
	for (int i = 0; i < len; i++) {
		unsigned char ch = static_cast<unsigned char>(raw[i]);
		if (ch == 0) {
			*p++ = ' ';
		} else if (ch < 0x20 || ch > 0x7e || ch == '"' || ch == '\\') {
			*p++ = '\\';
			*p++ = char('0' + (ch >> 6));
			*p++ = char('0' + ((ch >> 3) & 7));
			*p++ = char('0' + (ch & 7));
		} else {
			*p++ = char(ch);
		}
	}
	*p = 0;
	return out;
}

void __report_access(struct callback_head *work)
{
	auto *info = container_of(work, struct access_report_info, work);
	static DEFINE_RATELIMIT_STATE(task_rs, 5 * HZ, 10);
	char *target_cmd = quotable_cmdline(info->target);
	char *agent_cmd = quotable_cmdline(info->agent);
	if (__ratelimit(&task_rs))
		pr_notice("ptrace %s of \"%s\"[%d] was attempted by \"%s\"[%d]\n", info->access,
			  target_cmd ? target_cmd : "", task_pid_nr(info->target), agent_cmd ? agent_cmd : "",
			  task_pid_nr(info->agent));
	kfree(agent_cmd);
	kfree(target_cmd);
	put_task_struct(info->agent);
	put_task_struct(info->target);
	kfree(info);
}

// The check may run with the target's task lock held, so the report
// waits for the way back to user space.
void report_access(const char *access, struct task_struct *target, struct task_struct *agent)
{
	if (current->flags & PF_KTHREAD) {
		static DEFINE_RATELIMIT_STATE(kthread_rs, 5 * HZ, 10);
		if (__ratelimit(&kthread_rs))
			pr_notice("ptrace %s of \"%s\"[%d] was attempted by \"%s\"[%d]\n", access, target->comm,
				  task_pid_nr(target), agent->comm, task_pid_nr(agent));
		return;
	}
	auto *info = static_cast<struct access_report_info *>(kmalloc(sizeof(struct access_report_info), GFP_ATOMIC));
	if (!info)
		return;
	init_task_work(&info->work, __report_access);
	info->access = access;
	info->target = get_task_struct(target);
	info->agent = get_task_struct(agent);
	if (task_work_add(current, &info->work, TWA_RESUME) == 0)
		return;
	WARN(1, "report_access called from exiting task\n");
	put_task_struct(info->agent);
	put_task_struct(info->target);
	kfree(info);
}

// Whether child descends from parent (thread groups counted as one).
bool task_is_descendant(struct task_struct *parent, struct task_struct *child)
{
	if (!parent || !child)
		return false;
	rcu_read_lock();
	parent = parent->group_leader ? parent->group_leader : parent;
	struct task_struct *walker = child;
	bool rc = false;
	while (walker && task_pid_nr(walker) > 0) {
		if (walker->group_leader)
			walker = walker->group_leader;
		if (walker == parent) {
			rc = true;
			break;
		}
		walker = walker->real_parent;
	}
	rcu_read_unlock();
	return rc;
}

bool same_group(struct task_struct *a, struct task_struct *b)
{
	return a == b || (a->group_leader && a->group_leader == b->group_leader);
}

// Whether tracee declared an exception that admits tracer.
bool ptracer_exception_found(struct task_struct *tracer, struct task_struct *tracee)
{
	struct task_struct *parent = tracee->ptrace ? tracee->parent : nullptr;
	if (parent && same_group(parent, tracer))
		return true;
	struct task_struct *leader = tracee->group_leader ? tracee->group_leader : tracee;
	ovrin::spin_lock_guard lock(ptracer_relations_lock);
	struct ptrace_relation *r;
	list_for_each_entry(r, &ptracer_relations, node) {
		if (r->invalid || r->tracee != leader)
			continue;
		return !r->tracer || task_is_descendant(r->tracer, tracer);
	}
	return false;
}

struct user_namespace *task_ns(struct task_struct *t)
{
	const struct cred *c = READ_ONCE(t->real_cred);
	return c && c->user_ns ? c->user_ns : &init_user_ns;
}

} // namespace

extern "C" int yama_attach_rule(struct task_struct *tracer, struct task_struct *child)
{
	switch (ptrace_scope) {
	case YAMA_SCOPE_DISABLED:
		return 0;
	case YAMA_SCOPE_RELATIONAL:
		if (!child->thread_pid)
			return -EPERM;
		if (task_is_descendant(tracer, child) || ptracer_exception_found(tracer, child) ||
		    has_ns_capability(tracer, task_ns(child), CAP_SYS_PTRACE))
			return 0;
		return -EPERM;
	case YAMA_SCOPE_CAPABILITY:
		return has_ns_capability(tracer, task_ns(child), CAP_SYS_PTRACE) ? 0 : -EPERM;
	default:
		return -EPERM;
	}
}

namespace {

int yama_ptrace_access_check(struct task_struct *child, unsigned int mode)
{
	if (!(mode & PTRACE_MODE_ATTACH))
		return 0;
	int rc = yama_attach_rule(current, child);
	if (rc && !(mode & PTRACE_MODE_NOAUDIT))
		report_access("attach", child, current);
	return rc;
}

int yama_ptrace_traceme(struct task_struct *parent)
{
	int rc = 0;
	switch (ptrace_scope) {
	case YAMA_SCOPE_CAPABILITY:
		if (!has_ns_capability(parent, task_ns(current), CAP_SYS_PTRACE))
			rc = -EPERM;
		break;
	case YAMA_SCOPE_NO_ATTACH:
		rc = -EPERM;
		break;
	default:
		break;
	}
	if (rc)
		report_access("traceme", current, parent);
	return rc;
}

int yama_task_prctl(int option, unsigned long arg2, unsigned long, unsigned long, unsigned long)
{
	if (option != PR_SET_PTRACER)
		return -ENOSYS;
	struct task_struct *myself = current->group_leader ? current->group_leader : current;
	get_task_struct(myself);
	int rc = 0;
	if (arg2 == 0) {
		yama_ptracer_del(nullptr, myself);
	} else if (arg2 == PR_SET_PTRACER_ANY) {
		rc = yama_ptracer_add(nullptr, myself);
	} else {
		rcu_read_lock();
		struct task_struct *tracer = find_task_by_vpid(pid_t(arg2));
		if (tracer)
			get_task_struct(tracer);
		rcu_read_unlock();
		if (!tracer) {
			rc = -EINVAL;
		} else {
			rc = yama_ptracer_add(tracer, myself);
			put_task_struct(tracer);
		}
	}
	put_task_struct(myself);
	return rc;
}

void yama_task_free(struct task_struct *task)
{
	yama_ptracer_del(task, task);
}

constinit struct security_hook_list yama_hooks[] = {
	QFX_HOOK_INIT(ptrace_access_check, yama_ptrace_access_check),
	QFX_HOOK_INIT(ptrace_traceme, yama_ptrace_traceme),
	QFX_HOOK_INIT(task_prctl, yama_task_prctl),
	QFX_HOOK_INIT(task_free, yama_task_free),
};

} // namespace

// Writing needs CAP_SYS_PTRACE, and once at "no attach" the scope stays.
extern "C" int yama_dointvec_minmax(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	if (write && !capable(CAP_SYS_PTRACE))
		return -EPERM;
	struct ctl_table copy = *table;
	if (*static_cast<int *>(copy.extra2) == *static_cast<int *>(copy.data))
		copy.extra1 = copy.extra2;
	return proc_dointvec_minmax(&copy, write, buffer, lenp, ppos);
}

extern "C" {
constinit struct ctl_table yama_sysctl_table[] = {
	{.procname = "ptrace_scope",
	 .data = &ptrace_scope,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = yama_dointvec_minmax,
	 .extra1 = const_cast<int *>(&yama_scope_min),
	 .extra2 = &max_scope},
	{},
};
}

namespace {

constinit bool yama_started;

// /proc/sys takes tables once the initcalls run, after the modules start.
int yama_sysctl_init(void)
{
	if (yama_started && !register_sysctl("kernel/yama", yama_sysctl_table))
		panic("Yama: sysctl registration failed.\n");
	return 0;
}

} // namespace

late_initcall(yama_sysctl_init);

extern "C" int yama_init(void)
{
	pr_info("Yama: disabled by default; enable with sysctl kernel.yama.*\n");
	security_add_hooks(yama_hooks, int(ARRAY_SIZE(yama_hooks)), "yama");
	yama_started = true;
	return 0;
}

DEFINE_QFX(yama) = {
	.name = "yama",
	.order = QFX_ORDER_MUTABLE,
	.flags = 0,
	.enabled = nullptr,
	.init = yama_init,
	.blobs = nullptr,
};

// Autogroups: each new session gets a task group of its own below the
// root, so that sessions, not threads, share the processor.  A task runs
// in its session's group only while its cgroup leaves it in the root group
// and the "sched_autogroup_enabled" switch is on (off at boot); the groups
// are made and kept whatever the switch says.
#include "sched.h"

#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/kref.h>
#include <ovrin/printk.h>
#include <ovrin/rwsem.h>
#include <ovrin/sched_autogroup.h>
#include <ovrin/sched_debug.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/sysctl.h>

struct autogroup {
	struct kref kref;
	struct task_group *tg;
	struct rw_semaphore lock;
	unsigned long id;
	int nice;
};

extern "C" {
constinit unsigned int sysctl_sched_autogroup_enabled;
}

namespace {

constinit struct autogroup autogroup_default;
constinit atomic_t autogroup_seq_nr;
// The next time an unprivileged nice change is allowed.
constinit unsigned long next_nice_change;
// Built at start-up: a row in the writable sysctl tables would be
// initialised data.
constinit struct ctl_table autogroup_sysctls[2];

void autogroup_destroy(struct kref *kref)
{
	struct autogroup *ag = container_of(kref, struct autogroup, kref);
	sched_offline_group(ag->tg);
	sched_destroy_group(ag->tg);
}

void autogroup_kref_put(struct autogroup *ag)
{
	kref_put(&ag->kref, autogroup_destroy);
}

struct autogroup *autogroup_kref_get(struct autogroup *ag)
{
	kref_get(&ag->kref);
	return ag;
}

struct autogroup *autogroup_task_get(struct task_struct *p)
{
	unsigned long flags;
	struct sighand_struct *sighand = __lock_task_sighand(p, &flags);
	if (!sighand)
		return autogroup_kref_get(&autogroup_default);
	struct autogroup *ag = autogroup_kref_get(p->signal->autogroup);
	spin_unlock_irqrestore(&sighand->siglock, flags);
	return ag;
}

struct autogroup *autogroup_create()
{
	auto *ag = static_cast<struct autogroup *>(kzalloc(sizeof(struct autogroup), GFP_KERNEL));
	if (!ag) {
		if (printk_ratelimit())
			pr_warn("autogroup_create: %s failure.\n", "kzalloc()");
		return autogroup_kref_get(&autogroup_default);
	}
	struct task_group *tg = sched_create_group(&root_task_group);
	if (IS_ERR(tg)) {
		kfree(ag);
		if (printk_ratelimit())
			pr_warn("autogroup_create: %s failure.\n", "sched_create_group()");
		return autogroup_kref_get(&autogroup_default);
	}
	kref_init(&ag->kref);
	init_rwsem(&ag->lock);
	ag->id = static_cast<unsigned long>(atomic_inc_return(&autogroup_seq_nr));
	ag->tg = tg;
	tg->autogroup = ag;
	sched_online_group(tg, &root_task_group);
	return ag;
}

// Every thread of the process takes its group again under its run-queue
// lock; the old autogroup's reference goes once none uses it.
void autogroup_move_group(struct task_struct *p, struct autogroup *ag)
{
	unsigned long flags;
	struct sighand_struct *sighand = __lock_task_sighand(p, &flags);
	BUG_ON(!sighand);
	struct autogroup *prev = p->signal->autogroup;
	if (prev == ag) {
		spin_unlock_irqrestore(&sighand->siglock, flags);
		return;
	}
	p->signal->autogroup = autogroup_kref_get(ag);
	struct task_struct *t;
	for_each_thread(p, t)
		sched_move_task(t);
	spin_unlock_irqrestore(&sighand->siglock, flags);
	autogroup_kref_put(prev);
}

bool task_wants_autogroup(struct task_struct *p, struct task_group *tg)
{
	return tg == &root_task_group && !(p->flags & PF_EXITING);
}

int __init setup_autogroup(char *)
{
	sysctl_sched_autogroup_enabled = 0;
	return 1;
}

int __init sched_autogroup_sysctl_init()
{
	struct ctl_table *t = &autogroup_sysctls[0];
	t->procname = "sched_autogroup_enabled";
	t->data = &sysctl_sched_autogroup_enabled;
	t->maxlen = sizeof(unsigned int);
	t->mode = 0644;
	t->proc_handler = proc_dointvec_minmax;
	t->extra1 = SYSCTL_ZERO;
	t->extra2 = SYSCTL_ONE;
	register_sysctl_init("kernel", autogroup_sysctls);
	return 0;
}

} // namespace

__setup("noautogroup", setup_autogroup);
late_initcall(sched_autogroup_sysctl_init);

extern "C" {

void __init autogroup_init(struct task_struct *init_task)
{
	autogroup_default.tg = &root_task_group;
	kref_init(&autogroup_default.kref);
	init_rwsem(&autogroup_default.lock);
	init_task->signal->autogroup = &autogroup_default;
	next_nice_change = INITIAL_JIFFIES;
}

void autogroup_free(struct task_group *tg)
{
	kfree(tg->autogroup);
}

struct task_group *autogroup_task_group(struct task_struct *p, struct task_group *tg)
{
	if (!READ_ONCE(sysctl_sched_autogroup_enabled) || !p->signal || !task_wants_autogroup(p, tg))
		return tg;
	struct autogroup *ag = READ_ONCE(p->signal->autogroup);
	return ag ? ag->tg : tg;
}

int autogroup_path(struct task_group *tg, char *buf, int buflen)
{
	if (!tg->autogroup)
		return 0;
	return snprintf(buf, size_t(buflen), "%s-%ld", "/autogroup", long(tg->autogroup->id));
}

void sched_autogroup_create_attach(struct task_struct *p)
{
	struct autogroup *ag = autogroup_create();
	autogroup_move_group(p, ag);
	// The process's own reference stays.
	autogroup_kref_put(ag);
}

void sched_autogroup_detach(struct task_struct *p)
{
	autogroup_move_group(p, &autogroup_default);
}

void sched_autogroup_fork(struct signal_struct *sig)
{
	sig->autogroup = autogroup_task_get(current);
}

void sched_autogroup_exit(struct signal_struct *sig)
{
	if (sig->autogroup)
		autogroup_kref_put(sig->autogroup);
}

void sched_autogroup_exit_task(struct task_struct *p)
{
	sched_move_task(p);
}

void proc_sched_autogroup_show_task(struct task_struct *p, struct seq_file *m)
{
	struct autogroup *ag = autogroup_task_get(p);
	if (ag->tg != &root_task_group) {
		down_read(&ag->lock);
		seq_printf(m, "/autogroup-%ld nice %d\n", long(ag->id), ag->nice);
		up_read(&ag->lock);
	}
	autogroup_kref_put(ag);
}

int proc_sched_autogroup_set_nice(struct task_struct *p, int nice)
{
	if (nice < MIN_NICE || nice > MAX_NICE)
		return -EINVAL;
	int err = security_task_setnice(current, nice);
	if (err)
		return err;
	if (nice < 0 && !can_nice(current, nice))
		return -EPERM;
	// Not locked: two writers at once may both pass.
	if (!capable(CAP_SYS_ADMIN) && time_before(jiffies, READ_ONCE(next_nice_change)))
		return -EAGAIN;
	WRITE_ONCE(next_nice_change, jiffies + HZ / 10);
	struct autogroup *ag = autogroup_task_get(p);
	down_write(&ag->lock);
	err = sched_group_set_shares(ag->tg, static_cast<unsigned long>(sched_prio_to_weight[nice + 20]));
	if (!err)
		ag->nice = nice;
	up_write(&ag->lock);
	autogroup_kref_put(ag);
	return err;
}
}

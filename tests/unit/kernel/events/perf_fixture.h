// What the performance-event tests share: a fake event source
// (named, with a dynamic type, and the task context class asked), the
// caller without privilege or as root of a new user namespace, the
// paranoia level for a case, and descriptors closed at the end.
#pragma once

#include "ovtest.h"

#include <ovrin/anon_inodes.h>
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/perf_event.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/sysctl.h>
#include <ovrin/workqueue.h>

namespace perftest {

// The sample-rate settings, the limits they give, the running sum of
// sampling times and the end of the last clock sample, restored at the end of a case; reset() starts a case
// from the defaults.
struct saved_limits {
	int rate = sysctl_perf_event_sample_rate;
	int percent = sysctl_perf_cpu_time_max_percent;
	int per_tick = max_samples_per_tick;
	int period = perf_sample_period_ns;
	int allowed = perf_sample_allowed_ns;
	u64 running = running_sample_length;
	ktime_t sample_end = perf_clock_sample_end;
	void reset()
	{
		sysctl_perf_event_sample_rate = 100000;
		sysctl_perf_cpu_time_max_percent = 25;
		max_samples_per_tick = 400;
		perf_sample_period_ns = 10000;
		perf_sample_allowed_ns = 2500;
		running_sample_length = 0;
		perf_clock_sample_end = 0;
	}
	~saved_limits()
	{
		sysctl_perf_event_sample_rate = rate;
		sysctl_perf_cpu_time_max_percent = percent;
		max_samples_per_tick = per_tick;
		perf_sample_period_ns = period;
		perf_sample_allowed_ns = allowed;
		running_sample_length = running;
		perf_clock_sample_end = sample_end;
	}
};

// Closed files and freed events are gone once this returns.
inline void settle()
{
	flush_delayed_fput();
	flush_scheduled_work();
}

// A source taking events of its own type; it counts what
// it is asked and what it frees, and has as many counters as a case
// gives it (0: no limit); a read adds one to the count.
struct fake_pmu {
	struct pmu pmu = {};
	int inits = 0;
	int destroys = 0;
	int counters = 0;
	int used = 0;
	static fake_pmu *self(struct pmu *p) { return container_of(p, fake_pmu, pmu); }

	static void destroy(struct perf_event *event) { self(event->pmu)->destroys++; }
	static int event_init(struct perf_event *event)
	{
		if (event->attr.type != u32(event->pmu->type))
			return -ENOENT;
		self(event->pmu)->inits++;
		event->destroy = destroy;
		return 0;
	}
	static int add(struct perf_event *event, int)
	{
		fake_pmu *f = self(event->pmu);
		if (f->counters && f->used == f->counters)
			return -EAGAIN;
		f->used++;
		return 0;
	}
	static void del(struct perf_event *event, int) { self(event->pmu)->used--; }
	static void nop(struct perf_event *, int) {}
	static void read(struct perf_event *event) { event->count++; }

	explicit fake_pmu(const char *name = "fake", int caps = 0, int ctxn = perf_hw_context,
			  const struct attribute_group **groups = nullptr)
	{
		pmu.attr_groups = groups;
		// Several fakes at once may all have task contexts.
		pmu.capabilities = caps | PERF_PMU_CAP_HETEROGENEOUS_CPUS;
		pmu.task_ctx_nr = ctxn;
		pmu.event_init = event_init;
		pmu.add = add;
		pmu.del = del;
		pmu.start = nop;
		pmu.stop = nop;
		pmu.read = read;
		BUG_ON(perf_pmu_register(&pmu, name, -1));
	}
	~fake_pmu()
	{
		settle();
		// The boot task's contexts outlive each case; one made for this
		// source (now empty) must not keep pointing at it.
		for (auto *&slot : current->perf_event_ctxp) {
			if (slot && slot->pmu == &pmu && !slot->nr_events) {
				put_ctx(slot);
				slot = nullptr;
			}
		}
		perf_pmu_unregister(&pmu);
	}
	fake_pmu(const fake_pmu &) = delete;
	fake_pmu &operator=(const fake_pmu &) = delete;
};

// The paranoia level for as long as it lasts.
struct paranoid {
	int saved = sysctl_perf_event_paranoid;
	explicit paranoid(int level) { sysctl_perf_event_paranoid = level; }
	~paranoid() { sysctl_perf_event_paranoid = saved; }
	paranoid(const paranoid &) = delete;
	paranoid &operator=(const paranoid &) = delete;
};

// The caller as user 1000 without capabilities, or (userns) as root of a
// new user namespace, with every capability there and none outside.
struct unprivileged {
	const struct cred *old;
	explicit unprivileged(bool userns = false)
	{
		struct cred *c = prepare_creds();
		BUG_ON(!c);
		c->uid = c->euid = c->suid = c->fsuid = make_kuid(&init_user_ns, 1000);
		c->gid = c->egid = c->sgid = c->fsgid = make_kgid(&init_user_ns, 1000);
		c->cap_effective = kernel_cap_t{0};
		if (userns)
			BUG_ON(create_user_ns(c));
		old = override_creds(c);
		put_cred(c);
	}
	~unprivileged() { revert_creds(old); }
	unprivileged(const unprivileged &) = delete;
	unprivileged &operator=(const unprivileged &) = delete;
};

inline struct perf_event_attr attr_of(u32 type, u64 config = 0)
{
	struct perf_event_attr a = {};
	a.type = type;
	a.size = sizeof a;
	a.config = config;
	return a;
}

inline long open(struct perf_event_attr *a, int pid = 0, int cpu = -1, int group = -1, unsigned long flags = 0)
{
	if (!anon_inode_inode)
		anon_inode_init();
	return sys_perf_event_open(ovtest_user(a), pid, cpu, group, flags);
}

// The event behind a descriptor (still held by it).
inline struct perf_event *event_of(long fd)
{
	struct fd f = fdget(unsigned(fd));
	BUG_ON(!f.file);
	auto *e = static_cast<struct perf_event *>(f.file->private_data);
	fdput(f);
	return e;
}

// A descriptor closed at the end.
struct event_fd {
	long fd;
	explicit event_fd(long f) : fd(f) {}
	~event_fd()
	{
		if (fd >= 0)
			close_fd(unsigned(fd));
	}
	event_fd(const event_fd &) = delete;
	event_fd &operator=(const event_fd &) = delete;
};

// Writes a number to a kernel sysctl as a write(2) of its file would.
inline int write_sysctl(const char *name, const char *text)
{
	for (const struct ctl_table *row = kern_table; row->procname; row++) {
		if (strcmp(row->procname, name))
			continue;
		char buf[16];
		strscpy(buf, text, sizeof buf);
		size_t len = strlen(buf);
		loff_t pos = 0;
		return row->proc_handler(const_cast<struct ctl_table *>(row), 1, buf, &len, &pos);
	}
	return -ENOENT;
}

} // namespace perftest

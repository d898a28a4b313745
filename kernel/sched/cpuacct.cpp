// The cpuacct controller's files: a legacy hierarchy's view of the run
// time and the user and system time its cgroups' tasks used.  The charging
// itself is in cputime.cpp.
#include "sched.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/jiffies.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>

namespace {

constinit struct cpuacct root_cpuacct;

enum { CPUACCT_STAT_USER, CPUACCT_STAT_SYSTEM, CPUACCT_STAT_NSTATS };

struct cpuacct *css_ca(struct cgroup_subsys_state *css)
{
	return css ? container_of(css, struct cpuacct, css) : nullptr;
}

u64 *ca_stat(struct cpuacct *ca)
{
	return ca == &root_cpuacct ? kernel_cpustat.cpustat : ca->cpustat.cpustat;
}

struct cgroup_subsys_state *cpuacct_css_alloc(struct cgroup_subsys_state *parent_css)
{
	if (!parent_css)
		return &root_cpuacct.css;
	auto *ca = static_cast<struct cpuacct *>(kzalloc(sizeof(struct cpuacct), GFP_KERNEL));
	if (!ca)
		return static_cast<struct cgroup_subsys_state *>(ERR_PTR(-ENOMEM));
	return &ca->css;
}

void cpuacct_css_free(struct cgroup_subsys_state *css)
{
	struct cpuacct *ca = css_ca(css);
	if (ca != &root_cpuacct)
		kfree(ca);
}

// One CPU's counter; read with interrupts off, as the charging writes it.
u64 cpuacct_cpuusage_read(struct cpuacct *ca, int index)
{
	unsigned long flags = arch_local_irq_save();
	const u64 *stat = ca_stat(ca);
	u64 data;
	switch (index) {
	case CPUACCT_STAT_USER:
		data = stat[CPUTIME_USER] + stat[CPUTIME_NICE];
		break;
	case CPUACCT_STAT_SYSTEM:
		data = stat[CPUTIME_SYSTEM] + stat[CPUTIME_IRQ] + stat[CPUTIME_SOFTIRQ];
		break;
	default:
		BUG_ON(index != CPUACCT_STAT_NSTATS);
		data = ca->cpuusage;
		break;
	}
	arch_local_irq_restore(flags);
	return data;
}

u64 cpuusage_read(struct cgroup_subsys_state *css, const struct cftype *cft)
{
	return cpuacct_cpuusage_read(css_ca(css), static_cast<int>(cft->private_));
}

// Only 0; the system's own figures (the root's) are never reset.
int cpuusage_write(struct cgroup_subsys_state *css, const struct cftype *, u64 val)
{
	if (val)
		return -EINVAL;
	struct cpuacct *ca = css_ca(css);
	if (ca == &root_cpuacct)
		return 0;
	unsigned long flags = arch_local_irq_save();
	ca->cpuusage = 0;
	u64 *stat = ca->cpustat.cpustat;
	stat[CPUTIME_USER] = stat[CPUTIME_NICE] = stat[CPUTIME_SYSTEM] = stat[CPUTIME_IRQ] = stat[CPUTIME_SOFTIRQ] = 0;
	arch_local_irq_restore(flags);
	return 0;
}

template <int index>
int cpuacct_percpu_seq_show(struct seq_file *m, void *)
{
	seq_printf(m, "%llu ", cpuacct_cpuusage_read(css_ca(seq_css(m)), index));
	seq_puts(m, "\n");
	return 0;
}

int cpuacct_all_seq_show(struct seq_file *m, void *)
{
	struct cpuacct *ca = css_ca(seq_css(m));
	seq_puts(m, "cpu user system\n");
	seq_printf(m, "0 %llu %llu\n", cpuacct_cpuusage_read(ca, CPUACCT_STAT_USER),
		   cpuacct_cpuusage_read(ca, CPUACCT_STAT_SYSTEM));
	return 0;
}

int cpuacct_stats_show(struct seq_file *sf, void *)
{
	struct cpuacct *ca = css_ca(seq_css(sf));
	u64 user = cpuacct_cpuusage_read(ca, CPUACCT_STAT_USER);
	u64 system = cpuacct_cpuusage_read(ca, CPUACCT_STAT_SYSTEM);
	seq_printf(sf, "%s %lld\n", "user", static_cast<long long>(nsec_to_clock_t(user)));
	seq_printf(sf, "%s %lld\n", "system", static_cast<long long>(nsec_to_clock_t(system)));
	return 0;
}

constinit const struct cftype files[] = {
	{.name = "usage",
	 .private_ = CPUACCT_STAT_NSTATS,
	 .ss = &cpuacct_cgrp_subsys,
	 .read_u64 = cpuusage_read,
	 .write_u64 = cpuusage_write},
	{.name = "usage_user", .private_ = CPUACCT_STAT_USER, .ss = &cpuacct_cgrp_subsys, .read_u64 = cpuusage_read},
	{.name = "usage_sys", .private_ = CPUACCT_STAT_SYSTEM, .ss = &cpuacct_cgrp_subsys, .read_u64 = cpuusage_read},
	{.name = "usage_percpu", .ss = &cpuacct_cgrp_subsys, .seq_show = cpuacct_percpu_seq_show<CPUACCT_STAT_NSTATS>},
	{.name = "usage_percpu_user",
	 .ss = &cpuacct_cgrp_subsys,
	 .seq_show = cpuacct_percpu_seq_show<CPUACCT_STAT_USER>},
	{.name = "usage_percpu_sys",
	 .ss = &cpuacct_cgrp_subsys,
	 .seq_show = cpuacct_percpu_seq_show<CPUACCT_STAT_SYSTEM>},
	{.name = "usage_all", .ss = &cpuacct_cgrp_subsys, .seq_show = cpuacct_all_seq_show},
	{.name = "stat", .ss = &cpuacct_cgrp_subsys, .seq_show = cpuacct_stats_show},
	{},
};

} // namespace

extern "C" {
constinit struct cgroup_subsys cpuacct_cgrp_subsys = {
	.css_alloc = cpuacct_css_alloc,
	.css_free = cpuacct_css_free,
	.early_init = true,
	.legacy_cftypes = files,
};
}

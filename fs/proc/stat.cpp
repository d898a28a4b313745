// /proc/stat: processor times, interrupt and softirq counts, context
// switches, the boot time and the process counters.
#include "internal.h"

#include <ovrin/init.h>
#include <ovrin/interrupt.h>
#include <ovrin/irqdesc.h>
#include <ovrin/jiffies.h>
#include <ovrin/kernel_stat.h>
#include <ovrin/sched.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/task.h>
#include <ovrin/time64.h>
#include <ovrin/timekeeping.h>

namespace {

void show_cpu_line(struct seq_file *p, const char *label, const u64 *cpustat)
{
	seq_puts(p, label);
	seq_put_decimal_ull(p, "", nsec_to_clock_t(cpustat[CPUTIME_USER]));
	seq_put_decimal_ull(p, " ", nsec_to_clock_t(cpustat[CPUTIME_NICE]));
	seq_put_decimal_ull(p, " ", nsec_to_clock_t(cpustat[CPUTIME_SYSTEM]));
	seq_put_decimal_ull(p, " ", nsec_to_clock_t(cpustat[CPUTIME_IDLE]));
	seq_put_decimal_ull(p, " ", nsec_to_clock_t(cpustat[CPUTIME_IOWAIT]));
	seq_put_decimal_ull(p, " ", nsec_to_clock_t(cpustat[CPUTIME_IRQ]));
	seq_put_decimal_ull(p, " ", nsec_to_clock_t(cpustat[CPUTIME_SOFTIRQ]));
	seq_put_decimal_ull(p, " ", nsec_to_clock_t(cpustat[CPUTIME_STEAL]));
	seq_put_decimal_ull(p, " ", nsec_to_clock_t(cpustat[CPUTIME_GUEST]));
	seq_put_decimal_ull(p, " ", nsec_to_clock_t(cpustat[CPUTIME_GUEST_NICE]));
	seq_putc(p, '\n');
}

int show_stat(struct seq_file *p, void *)
{
	const u64 *cpustat = kcpustat_this_cpu->cpustat;
	struct timespec64 boottime;
	getboottime64(&boottime);

	show_cpu_line(p, "cpu  ", cpustat);
	show_cpu_line(p, "cpu0 ", cpustat);

	unsigned long long sum = 0;
	for (int i = 0; i < nr_irqs; i++)
		sum += kstat_irqs_usr(unsigned(i));
	seq_put_decimal_ull(p, "intr ", sum);
	// Numbers without a descriptor count nothing.
	for (int i = 0; i < nr_irqs; i++)
		seq_put_decimal_ull(p, " ", irq_to_desc(unsigned(i)) ? kstat_irqs_usr(unsigned(i)) : 0);

	seq_printf(p, "\nctxt %llu\nbtime %llu\nprocesses %lu\nprocs_running %u\nprocs_blocked %u\n",
		   nr_context_switches(), (unsigned long long)boottime.tv_sec, total_forks, nr_running(), nr_iowait());

	unsigned long long sum_softirq = 0;
	for (unsigned int i = 0; i < NR_SOFTIRQS; i++)
		sum_softirq += kstat_softirqs_cpu(i, 0);
	seq_put_decimal_ull(p, "softirq ", sum_softirq);
	for (unsigned int i = 0; i < NR_SOFTIRQS; i++)
		seq_put_decimal_ull(p, " ", kstat_softirqs_cpu(i, 0));
	seq_putc(p, '\n');
	return 0;
}

// Room for the usual single pass.
int stat_open(struct inode *, struct file *file)
{
	size_t size = 1024 + 128 * 1 + 2 * size_t(nr_irqs);
	return single_open_size(file, show_stat, nullptr, size);
}

constinit const struct proc_ops stat_proc_ops = {
	.proc_flags = PROC_ENTRY_PERMANENT,
	.proc_open = stat_open,
	.proc_read_iter = seq_read_iter,
	.proc_lseek = seq_lseek,
	.proc_release = single_release,
};

} // namespace

extern "C" {

int __init proc_stat_init(void)
{
	proc_create("stat", 0, nullptr, &stat_proc_ops);
	return 0;
}
fs_initcall(proc_stat_init);

} // extern "C"

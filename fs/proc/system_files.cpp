// The fixed files in the root of /proc that report system-wide state:
// "cmdline", "consoles", "cpuinfo", "interrupts", "loadavg", "uptime",
// "version" and "softirqs" ("meminfo" and "stat" have files of their own).
#include "internal.h"

#include <ovrin/console.h>
#include <ovrin/init.h>
#include <ovrin/interrupt.h>
#include <ovrin/irqdesc.h>
#include <ovrin/kernel_stat.h>
#include <ovrin/loadavg.h>
#include <ovrin/pid.h>
#include <ovrin/sched.h>
#include <ovrin/seq_file.h>
#include <ovrin/task.h>
#include <ovrin/time64.h>
#include <ovrin/timekeeping.h>
#include <ovrin/kdev_t.h>
#include <ovrin/string.h>
#include <ovrin/utsname.h>

#include <asm/setup.h>

// The test images have no processor record.
#pragma weak cpuinfo_show

namespace {

int cmdline_proc_show(struct seq_file *m, void *)
{
	seq_puts(m, saved_command_line ? saved_command_line : "");
	seq_putc(m, '\n');
	return 0;
}

// "consoles": the registered consoles, under the console lock.
void *c_start(struct seq_file *, loff_t *pos)
{
	console_lock();
	struct console *con;
	loff_t off = 0;
	for_each_console(con)
		if (off++ == *pos)
			break;
	return con;
}

void *c_next(struct seq_file *, void *v, loff_t *pos)
{
	++*pos;
	return static_cast<struct console *>(v)->next;
}

void c_stop(struct seq_file *, void *)
{
	console_unlock();
}

int show_console_dev(struct seq_file *m, void *v)
{
	static constexpr struct {
		int flag;
		char name;
	} con_flags[] = {
		{CONS_ENABLED, 'E'}, {CONS_PREFERRED, 'C'}, {CONS_BOOT, 'B'},
		{CONS_REPLAY, 'p'},  {CONS_BRAILLE, 'b'},   {CONS_OFFLINE_OK, 'a'},
	};
	auto *con = static_cast<struct console *>(v);
	char flags[sizeof(con_flags) / sizeof(con_flags[0]) + 1];
	unsigned int a;
	for (a = 0; a < sizeof(con_flags) / sizeof(con_flags[0]); a++)
		flags[a] = (con->flags & con_flags[a].flag) ? con_flags[a].name : ' ';
	flags[a] = 0;
	// Terminal drivers do not say their device numbers yet: no console
	// shows one.
	dev_t dev = 0;
	seq_printf(m, "%s%d", con->name, con->index);
	// The name takes 21 columns, padded.
	size_t written = strlen(con->name) + 1;
	for (int i = con->index; i >= 10; i /= 10)
		written++;
	for (; written < 21; written++)
		seq_putc(m, ' ');
	seq_printf(m, "%c%c%c (%s)", con->read ? 'R' : '-', con->write ? 'W' : '-', con->unblank ? 'U' : '-', flags);
	if (dev)
		seq_printf(m, " %4d:%d", MAJOR(dev), MINOR(dev));
	seq_putc(m, '\n');
	return 0;
}

constinit const struct seq_operations consoles_op = {
	.start = c_start,
	.stop = c_stop,
	.next = c_next,
	.show = show_console_dev,
};

// "cpuinfo": the one processor's record, as the processor layer writes it.
int cpuinfo_proc_show(struct seq_file *m, void *)
{
	char *buf;
	size_t size = seq_get_buf(m, &buf);
	if (!size) {
		seq_commit(m, -1);
		return 0;
	}
	size_t len = cpuinfo_show ? cpuinfo_show(buf, size) : 0;
	// A cut record asks for a larger buffer.
	seq_commit(m, len + 1 >= size ? -1 : int(len));
	return 0;
}

int cpuinfo_open(struct inode *, struct file *file)
{
	return single_open(file, cpuinfo_proc_show, nullptr);
}

constinit const struct proc_ops cpuinfo_proc_ops = {
	.proc_flags = PROC_ENTRY_PERMANENT,
	.proc_open = cpuinfo_open,
	.proc_read_iter = seq_read_iter,
	.proc_lseek = seq_lseek,
	.proc_release = single_release,
};

// "interrupts": positions 0..nr_irqs, the last for the summary lines.
void *int_seq_start(struct seq_file *, loff_t *pos)
{
	return *pos > nr_irqs ? nullptr : pos;
}

void *int_seq_next(struct seq_file *, void *, loff_t *pos)
{
	(*pos)++;
	return *pos > nr_irqs ? nullptr : pos;
}

void int_seq_stop(struct seq_file *, void *)
{
}

constinit const struct seq_operations int_seq_ops = {
	.start = int_seq_start,
	.stop = int_seq_stop,
	.next = int_seq_next,
	.show = show_interrupts,
};

int loadavg_proc_show(struct seq_file *m, void *)
{
	unsigned long avnrun[3];
	get_avenrun(avnrun, FIXED_1 / 200, 0);
	struct pid_namespace *ns = task_active_pid_ns(current);
	seq_printf(m, "%lu.%02lu %lu.%02lu %lu.%02lu %ld/%d %d\n", LOAD_INT(avnrun[0]), LOAD_FRAC(avnrun[0]),
		   LOAD_INT(avnrun[1]), LOAD_FRAC(avnrun[1]), LOAD_INT(avnrun[2]), LOAD_FRAC(avnrun[2]),
		   long(nr_running()), nr_threads, ns ? int(idr_get_cursor(&ns->idr)) - 1 : 0);
	return 0;
}

int uptime_proc_show(struct seq_file *m, void *)
{
	struct timespec64 uptime = ns_to_timespec64(ktime_get_boottime_ns());
	u64 idle_nsec = kcpustat_this_cpu->cpustat[CPUTIME_IDLE];
	u64 idle_sec = idle_nsec / NSEC_PER_SEC;
	unsigned long idle_frac = (unsigned long)(idle_nsec % NSEC_PER_SEC);
	seq_printf(m, "%lu.%02lu %lu.%02lu\n", (unsigned long)uptime.tv_sec,
		   (unsigned long)(uptime.tv_nsec / (NSEC_PER_SEC / 100)), (unsigned long)idle_sec,
		   idle_frac / (NSEC_PER_SEC / 100));
	return 0;
}

int version_proc_show(struct seq_file *m, void *)
{
	ovrin::read_guard lock(uts_sem);
	struct new_utsname *u = utsname();
	seq_printf(m, ovrin_proc_banner, u->sysname, u->release, u->version);
	return 0;
}

int show_softirqs(struct seq_file *p, void *)
{
	seq_puts(p, "                    ");
	seq_printf(p, "CPU%-8d", 0);
	seq_putc(p, '\n');
	for (unsigned int i = 0; i < NR_SOFTIRQS; i++) {
		seq_printf(p, "%12s:", softirq_to_name[i]);
		seq_printf(p, " %10u", kstat_softirqs_cpu(i, 0));
		seq_putc(p, '\n');
	}
	return 0;
}

} // namespace

extern "C" {

int __init proc_cmdline_init(void)
{
	proc_create_single("cmdline", 0, nullptr, cmdline_proc_show);
	return 0;
}
fs_initcall(proc_cmdline_init);

int __init proc_consoles_init(void)
{
	proc_create_seq("consoles", 0, nullptr, &consoles_op);
	return 0;
}
fs_initcall(proc_consoles_init);

int __init proc_cpuinfo_init(void)
{
	proc_create("cpuinfo", 0, nullptr, &cpuinfo_proc_ops);
	return 0;
}
fs_initcall(proc_cpuinfo_init);

int __init proc_interrupts_init(void)
{
	proc_create_seq("interrupts", 0, nullptr, &int_seq_ops);
	return 0;
}
fs_initcall(proc_interrupts_init);

int __init proc_loadavg_init(void)
{
	proc_create_single("loadavg", 0, nullptr, loadavg_proc_show);
	return 0;
}
fs_initcall(proc_loadavg_init);

int __init proc_uptime_init(void)
{
	proc_create_single("uptime", 0, nullptr, uptime_proc_show);
	return 0;
}
fs_initcall(proc_uptime_init);

int __init proc_version_init(void)
{
	proc_create_single("version", 0, nullptr, version_proc_show);
	return 0;
}
fs_initcall(proc_version_init);

int __init proc_softirqs_init(void)
{
	proc_create_single("softirqs", 0, nullptr, show_softirqs);
	return 0;
}
fs_initcall(proc_softirqs_init);

} // extern "C"

// The base sysctl tables: the settings under /proc/sys/kernel, vm, fs,
// debug and dev that no subsystem registers for itself, each a variable
// of its subsystem with the handler that shows and parses it, and the few
// handlers with a side effect that live beside them (taint, the
// administrator-only bounded integers, the core-dump safety check, the
// process Ctrl-Alt-Del signals).
#include <ovrin/bug.h>
#include <ovrin/coredump.h>
#include <ovrin/filelock.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/highuid.h>
#include <ovrin/init.h>
#include <ovrin/kallsyms.h>
#include <ovrin/kexec.h>
#include <ovrin/mm.h>
#include <ovrin/mmap.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/nmi.h>
#include <ovrin/oom.h>
#include <ovrin/pagemap.h>
#include <ovrin/percpu.h>
#include <ovrin/ftrace.h>
#include <ovrin/trace.h>
#include <ovrin/perf_event.h>
#include <ovrin/panic.h>
#include <ovrin/pid.h>
#include <ovrin/pipe_fs_i.h>
#include <ovrin/printk.h>
#include <ovrin/random.h>
#include <ovrin/reboot.h>
#include <ovrin/root_dev.h>
#include <ovrin/rtmutex.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/sprintf.h>
#include <ovrin/devkmsg.h>
#include <ovrin/swap.h>
#include <ovrin/syslog.h>
#include <ovrin/sysctl.h>
#include <ovrin/sysrq.h>
#include <ovrin/task.h>
#include <ovrin/writeback.h>

#include "../mm/internal.h"
#include "sched/sched.h"

extern "C" {
// What the 16-bit file-system ids show for an id that does not fit.
constinit int fs_overflowuid = DEFAULT_FS_OVERFLOWID;
constinit int fs_overflowgid = DEFAULT_FS_OVERFLOWID;
}

namespace {

constinit int ngroups_max = NGROUPS_MAX;
constinit int cap_last_cap = CAP_LAST_CAP;

// Bounds: the handlers take them through untyped pointers but only read
// them.
constexpr int min_sched_granularity_ns = 100000;
constexpr int max_sched_granularity_ns = int(NSEC_PER_SEC);
constexpr int min_wakeup_granularity_ns = 0;
constexpr int max_wakeup_granularity_ns = int(NSEC_PER_SEC);
constexpr int overflow_id_max = 65535;
constexpr int ten_thousand = 10000;
constexpr unsigned long long_max = 0x7fffffffUL;
constexpr unsigned long long_zero = 0;
constexpr unsigned long long_one = 1;
constexpr int nr_open_min = BITS_PER_LONG;
constexpr int nr_open_max = 1073741792;
constexpr int sixty = 60;
constexpr unsigned long hung_task_timeout_max = HUNG_TASK_TIMEOUT_MAX;
constexpr int six_hundred_forty_kb = 640 * 1024;

// A bound or a read-only value seen through an entry's untyped pointer.
constexpr void *bound(const void *p)
{
	return const_cast<void *>(p);
}

// A core dump of a set-id program (suid_dumpable 2) must go to a pipe or
// a full path, or it lands where the program's user may read it.
void check_core_dump_safety()
{
	if (suid_dumpable == 2 && core_pattern[0] != '/' && core_pattern[0] != '|')
		pr_warn("Unsafe core_pattern used with fs.suid_dumpable=2.\n"
			"Pipe handler or fully qualified core dump path required.\n"
			"Set kernel.core_pattern before fs.suid_dumpable.\n");
}

int proc_dointvec_minmax_coredump(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int error = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (!error)
		check_core_dump_safety();
	return error;
}

int proc_dointvec_minmax_sysadmin(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	if (write && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	return proc_dointvec_minmax(table, write, buffer, lenp, ppos);
}

// Taint flags can be added, never taken away.
int proc_taint(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	if (write && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	unsigned long tmptaint = get_taint();
	struct ctl_table t = *table;
	t.data = &tmptaint;
	int err = proc_doulongvec_minmax(&t, write, buffer, lenp, ppos);
	if (err < 0)
		return err;
	if (write) {
		if (panic_on_taint_nousertaint && (tmptaint & panic_on_taint))
			return -EINVAL;
		for (unsigned int i = 0; i < TAINT_FLAGS_COUNT; i++)
			if ((1UL << i) & tmptaint)
				add_taint(i, LOCKDEP_STILL_OK);
	}
	return err;
}

// The SysRq mask has no variable of its own: it is read from SysRq, and a
// new one handed back to it.
int sysrq_sysctl_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int tmp = sysrq_mask();
	struct ctl_table t = *table;
	t.data = &tmp;
	int ret = proc_dointvec_minmax(&t, write, buffer, lenp, ppos);
	if (ret || !write)
		return ret;
	sysrq_toggle_support(tmp);
	return 0;
}

// The process Ctrl-Alt-Del signals, by its number in the caller's pid
// namespace; a new one replaces the old at once, and the old reference
// goes.
int proc_do_cad_pid(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	pid_t tmp = pid_vnr(READ_ONCE(cad_pid));
	struct ctl_table t = *table;
	t.data = &tmp;
	t.maxlen = sizeof tmp;
	int r = proc_dointvec(&t, write, buffer, lenp, ppos);
	if (r || !write)
		return r;
	struct pid *new_pid = find_get_pid(tmp);
	if (!new_pid)
		return -ESRCH;
	put_pid(xchg(&cad_pid, new_pid));
	return 0;
}

} // namespace

extern "C" {

constinit const struct ctl_table kern_table[] = {
	{.procname = "sched_child_runs_first",
	 .data = &sysctl_sched_child_runs_first,
	 .maxlen = sizeof(unsigned int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "sched_min_granularity_ns",
	 .data = &sysctl_sched_min_granularity,
	 .maxlen = sizeof(unsigned int),
	 .mode = 0644,
	 .proc_handler = sched_proc_update_handler,
	 .extra1 = bound(&min_sched_granularity_ns),
	 .extra2 = bound(&max_sched_granularity_ns)},
	{.procname = "sched_latency_ns",
	 .data = &sysctl_sched_latency,
	 .maxlen = sizeof(unsigned int),
	 .mode = 0644,
	 .proc_handler = sched_proc_update_handler,
	 .extra1 = bound(&min_sched_granularity_ns),
	 .extra2 = bound(&max_sched_granularity_ns)},
	{.procname = "sched_wakeup_granularity_ns",
	 .data = &sysctl_sched_wakeup_granularity,
	 .maxlen = sizeof(unsigned int),
	 .mode = 0644,
	 .proc_handler = sched_proc_update_handler,
	 .extra1 = bound(&min_wakeup_granularity_ns),
	 .extra2 = bound(&max_wakeup_granularity_ns)},
	{.procname = "sched_rt_period_us",
	 .data = &sysctl_sched_rt_period,
	 .maxlen = sizeof(unsigned int),
	 .mode = 0644,
	 .proc_handler = sched_rt_handler,
	 .extra1 = SYSCTL_ONE,
	 .extra2 = SYSCTL_INT_MAX},
	{.procname = "sched_rt_runtime_us",
	 .data = &sysctl_sched_rt_runtime,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = sched_rt_handler,
	 .extra1 = SYSCTL_NEG_ONE,
	 .extra2 = SYSCTL_INT_MAX},
	{.procname = "sched_deadline_period_max_us",
	 .data = &sysctl_sched_dl_period_max,
	 .maxlen = sizeof(unsigned int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "sched_deadline_period_min_us",
	 .data = &sysctl_sched_dl_period_min,
	 .maxlen = sizeof(unsigned int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "sched_rr_timeslice_ms",
	 .data = &sysctl_sched_rr_timeslice,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = sched_rr_handler},
	{.procname = "panic",
	 .data = &panic_timeout,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "unprivileged_userns_clone",
	 .data = &unprivileged_userns_clone,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "tainted", .maxlen = sizeof(long), .mode = 0644, .proc_handler = proc_taint},
	{.procname = "sysctl_writes_strict",
	 .data = &sysctl_writes_strict,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = SYSCTL_NEG_ONE,
	 .extra2 = SYSCTL_ONE},
	{.procname = "real-root-dev",
	 .data = &real_root_dev,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "print-fatal-signals",
	 .data = &print_fatal_signals,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "ctrl-alt-del",
	 .data = &C_A_D,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "kexec_load_disabled",
	 .data = &kexec_load_disabled,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = SYSCTL_ONE,
	 .extra2 = SYSCTL_ONE},
	{.procname = "sysrq", .maxlen = sizeof(int), .mode = 0644, .proc_handler = sysrq_sysctl_handler},
	{.procname = "cad_pid", .maxlen = sizeof(int), .mode = 0600, .proc_handler = proc_do_cad_pid},
	{.procname = "threads-max", .maxlen = sizeof(int), .mode = 0644, .proc_handler = sysctl_max_threads},
	{.procname = "random", .mode = 0555, .child = random_table},
	{.procname = "overflowuid",
	 .data = &overflowuid,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = bound(&overflow_id_max)},
	{.procname = "overflowgid",
	 .data = &overflowgid,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = bound(&overflow_id_max)},
	{.procname = "pid_max",
	 .data = &pid_max,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = &pid_max_min,
	 .extra2 = &pid_max_max},
	{.procname = "panic_on_oops",
	 .data = &panic_on_oops,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "panic_print",
	 .data = &panic_print,
	 .maxlen = sizeof(unsigned long),
	 .mode = 0644,
	 .proc_handler = proc_doulongvec_minmax},
	{.procname = "printk",
	 .data = &console_printk,
	 .maxlen = 4 * sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "printk_ratelimit",
	 .data = &printk_ratelimit_state.interval,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_jiffies},
	{.procname = "printk_ratelimit_burst",
	 .data = &printk_ratelimit_state.burst,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "printk_delay",
	 .data = &printk_delay_msec,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = bound(&ten_thousand)},
	{.procname = "printk_devkmsg",
	 .data = devkmsg_log_str,
	 .maxlen = DEVKMSG_STR_MAX_SIZE,
	 .mode = 0644,
	 .proc_handler = devkmsg_sysctl_set_loglvl},
	{.procname = "dmesg_restrict",
	 .data = &dmesg_restrict,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax_sysadmin,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = SYSCTL_ONE},
	{.procname = "kptr_restrict",
	 .data = &kptr_restrict,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax_sysadmin,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = SYSCTL_TWO},
	{.procname = "ftrace_enabled",
	 .data = &ftrace_enabled,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = ftrace_enable_sysctl},
	{.procname = "ftrace_dump_on_oops",
	 .data = &ftrace_dump_on_oops,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "traceoff_on_warning",
	 .data = &__disable_trace_on_warning,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "tracepoint_printk",
	 .data = &tracepoint_printk,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = tracepoint_printk_sysctl},
	{.procname = "max_lock_depth",
	 .data = &max_lock_depth,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "poweroff_cmd",
	 .data = poweroff_cmd,
	 .maxlen = POWEROFF_CMD_PATH_LEN,
	 .mode = 0644,
	 .proc_handler = proc_dostring},
	{.procname = "perf_event_paranoid",
	 .data = &sysctl_perf_event_paranoid,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "perf_event_mlock_kb",
	 .data = &sysctl_perf_event_mlock,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "perf_event_max_sample_rate",
	 .data = &sysctl_perf_event_sample_rate,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = perf_proc_update_handler,
	 .extra1 = SYSCTL_ONE},
	{.procname = "perf_cpu_time_max_percent",
	 .data = &sysctl_perf_cpu_time_max_percent,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = perf_cpu_time_max_percent_handler,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = SYSCTL_ONE_HUNDRED},
	{.procname = "perf_event_max_stack",
	 .data = &sysctl_perf_event_max_stack,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = perf_event_max_stack_handler,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = bound(&six_hundred_forty_kb)},
	{.procname = "perf_event_max_contexts_per_stack",
	 .data = &sysctl_perf_event_max_contexts_per_stack,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = perf_event_max_stack_handler,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = SYSCTL_ONE_THOUSAND},
	{.procname = "ngroups_max",
	 .data = &ngroups_max,
	 .maxlen = sizeof(int),
	 .mode = 0444,
	 .proc_handler = proc_dointvec},
	{.procname = "cap_last_cap",
	 .data = &cap_last_cap,
	 .maxlen = sizeof(int),
	 .mode = 0444,
	 .proc_handler = proc_dointvec},
	{.procname = "randomize_va_space",
	 .data = &randomize_va_space,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "panic_on_warn",
	 .data = &panic_on_warn,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = SYSCTL_ONE},
	{.procname = "watchdog",
	 .data = &watchdog_user_enabled,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_watchdog,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = SYSCTL_ONE},
	{.procname = "watchdog_thresh",
	 .data = &watchdog_thresh,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_watchdog_thresh,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = bound(&sixty)},
	{.procname = "nmi_watchdog",
	 .data = &nmi_watchdog_user_enabled,
	 .maxlen = sizeof(int),
	 .mode = 0444,
	 .proc_handler = proc_nmi_watchdog,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = SYSCTL_ONE},
	{.procname = "watchdog_cpumask", .maxlen = NR_CPUS, .mode = 0644, .proc_handler = proc_watchdog_cpumask},
	{.procname = "soft_watchdog",
	 .data = &soft_watchdog_user_enabled,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_soft_watchdog,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = SYSCTL_ONE},
	{.procname = "softlockup_panic",
	 .data = &softlockup_panic,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = SYSCTL_ONE},
	{.procname = "hung_task_panic",
	 .data = &sysctl_hung_task_panic,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = SYSCTL_ONE},
	{.procname = "hung_task_check_count",
	 .data = &sysctl_hung_task_check_count,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = SYSCTL_ZERO},
	{.procname = "hung_task_timeout_secs",
	 .data = &sysctl_hung_task_timeout_secs,
	 .maxlen = sizeof(unsigned long),
	 .mode = 0644,
	 .proc_handler = proc_dohung_task_timeout_secs,
	 .extra2 = bound(&hung_task_timeout_max)},
	{.procname = "hung_task_check_interval_secs",
	 .data = &sysctl_hung_task_check_interval_secs,
	 .maxlen = sizeof(unsigned long),
	 .mode = 0644,
	 .proc_handler = proc_dohung_task_timeout_secs,
	 .extra2 = bound(&hung_task_timeout_max)},
	{.procname = "hung_task_warnings",
	 .data = &sysctl_hung_task_warnings,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = SYSCTL_NEG_ONE},
	{},
};

constinit const struct ctl_table vm_table[] = {
	{.procname = "drop_caches",
	 .data = &sysctl_drop_caches,
	 .maxlen = sizeof(int),
	 .mode = 0200,
	 .proc_handler = drop_caches_sysctl_handler,
	 .extra1 = SYSCTL_ONE,
	 .extra2 = SYSCTL_FOUR},
	{.procname = "overcommit_memory",
	 .data = &sysctl_overcommit_memory,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = overcommit_policy_handler,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = SYSCTL_TWO},
	{.procname = "overcommit_ratio",
	 .data = &sysctl_overcommit_ratio,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = overcommit_ratio_handler},
	{.procname = "overcommit_kbytes",
	 .data = &sysctl_overcommit_kbytes,
	 .maxlen = sizeof(unsigned long),
	 .mode = 0644,
	 .proc_handler = overcommit_kbytes_handler},
	{.procname = "dirty_background_ratio",
	 .data = &dirty_background_ratio,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = dirty_background_ratio_handler,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = SYSCTL_ONE_HUNDRED},
	{.procname = "dirty_background_bytes",
	 .data = &dirty_background_bytes,
	 .maxlen = sizeof(unsigned long),
	 .mode = 0644,
	 .proc_handler = dirty_background_bytes_handler,
	 .extra1 = bound(&long_one)},
	{.procname = "dirty_ratio",
	 .data = &vm_dirty_ratio,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = dirty_ratio_handler,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = SYSCTL_ONE_HUNDRED},
	{.procname = "dirty_bytes",
	 .data = &vm_dirty_bytes,
	 .maxlen = sizeof(unsigned long),
	 .mode = 0644,
	 .proc_handler = dirty_bytes_handler,
	 .extra1 = &dirty_bytes_min},
	{.procname = "dirty_writeback_centisecs",
	 .data = &dirty_writeback_interval,
	 .maxlen = sizeof(dirty_writeback_interval),
	 .mode = 0644,
	 .proc_handler = dirty_writeback_centisecs_handler},
	{.procname = "dirty_expire_centisecs",
	 .data = &dirty_expire_interval,
	 .maxlen = sizeof(dirty_expire_interval),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = SYSCTL_ZERO},
	{.procname = "laptop_mode",
	 .data = &laptop_mode,
	 .maxlen = sizeof(laptop_mode),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_jiffies},
	{.procname = "block_dump",
	 .data = &block_dump,
	 .maxlen = sizeof(block_dump),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = SYSCTL_ZERO},
	{.procname = "highmem_is_dirtyable",
	 .data = &vm_highmem_is_dirtyable,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = SYSCTL_ONE},
	{.procname = "swappiness",
	 .data = &vm_swappiness,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = SYSCTL_TWO_HUNDRED},
	{.procname = "panic_on_oom",
	 .data = &sysctl_panic_on_oom,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = SYSCTL_TWO},
	{.procname = "oom_kill_allocating_task",
	 .data = &sysctl_oom_kill_allocating_task,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "oom_dump_tasks",
	 .data = &sysctl_oom_dump_tasks,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "page-cluster",
	 .data = &page_cluster,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = SYSCTL_ZERO},
	{.procname = "dirtytime_expire_seconds",
	 .data = &dirtytime_expire_interval,
	 .maxlen = sizeof(dirtytime_expire_interval),
	 .mode = 0644,
	 .proc_handler = dirtytime_interval_handler,
	 .extra1 = SYSCTL_ZERO},
	{.procname = "lowmem_reserve_ratio",
	 .data = &lowmem_reserve_ratio,
	 .maxlen = sizeof(lowmem_reserve_ratio),
	 .mode = 0644,
	 .proc_handler = lowmem_reserve_ratio_sysctl_handler},
	{.procname = "min_free_kbytes",
	 .data = &min_free_kbytes,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = min_free_kbytes_sysctl_handler,
	 .extra1 = SYSCTL_ZERO},
	{.procname = "watermark_boost_factor",
	 .data = &watermark_boost_factor,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = SYSCTL_ZERO},
	{.procname = "watermark_scale_factor",
	 .data = &watermark_scale_factor,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = watermark_scale_factor_sysctl_handler,
	 .extra1 = SYSCTL_ONE,
	 .extra2 = SYSCTL_THREE_THOUSAND},
	{.procname = "percpu_pagelist_fraction",
	 .data = &percpu_pagelist_fraction,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = percpu_pagelist_fraction_sysctl_handler,
	 .extra1 = SYSCTL_ZERO},
	{.procname = "page_lock_unfairness",
	 .data = &sysctl_page_lock_unfairness,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = SYSCTL_ZERO},
	{.procname = "max_map_count",
	 .data = &sysctl_max_map_count,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = SYSCTL_ZERO},
	{.procname = "vfs_cache_pressure",
	 .data = &sysctl_vfs_cache_pressure,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = SYSCTL_ZERO},
	{.procname = "legacy_va_layout",
	 .data = &sysctl_legacy_va_layout,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = SYSCTL_ZERO},
	{.procname = "mmap_min_addr",
	 .data = &dac_mmap_min_addr,
	 .maxlen = sizeof(unsigned long),
	 .mode = 0644,
	 .proc_handler = mmap_min_addr_handler},
	{.procname = "user_reserve_kbytes",
	 .data = &sysctl_user_reserve_kbytes,
	 .maxlen = sizeof(unsigned long),
	 .mode = 0644,
	 .proc_handler = proc_doulongvec_minmax},
	{.procname = "admin_reserve_kbytes",
	 .data = &sysctl_admin_reserve_kbytes,
	 .maxlen = sizeof(unsigned long),
	 .mode = 0644,
	 .proc_handler = proc_doulongvec_minmax},
	{.procname = "mmap_rnd_bits",
	 .data = &mmap_rnd_bits,
	 .maxlen = sizeof(int),
	 .mode = 0600,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = &mmap_rnd_bits_min,
	 .extra2 = &mmap_rnd_bits_max},
	{},
};

constinit const struct ctl_table fs_table[] = {
	{.procname = "inode-nr",
	 .data = &inodes_stat,
	 .maxlen = 2 * sizeof(long),
	 .mode = 0444,
	 .proc_handler = proc_nr_inodes},
	{.procname = "inode-state",
	 .data = &inodes_stat,
	 .maxlen = 7 * sizeof(long),
	 .mode = 0444,
	 .proc_handler = proc_nr_inodes},
	{.procname = "file-nr",
	 .data = &files_stat,
	 .maxlen = sizeof(files_stat),
	 .mode = 0444,
	 .proc_handler = proc_nr_files},
	{.procname = "file-max",
	 .data = &files_stat.max_files,
	 .maxlen = sizeof(files_stat.max_files),
	 .mode = 0644,
	 .proc_handler = proc_doulongvec_minmax,
	 .extra1 = bound(&long_zero),
	 .extra2 = bound(&long_max)},
	{.procname = "nr_open",
	 .data = &sysctl_nr_open,
	 .maxlen = sizeof(unsigned int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = bound(&nr_open_min),
	 .extra2 = bound(&nr_open_max)},
	{.procname = "dentry-state",
	 .data = &dentry_stat,
	 .maxlen = 6 * sizeof(long),
	 .mode = 0444,
	 .proc_handler = proc_nr_dentry},
	{.procname = "overflowuid",
	 .data = &fs_overflowuid,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = bound(&overflow_id_max)},
	{.procname = "overflowgid",
	 .data = &fs_overflowgid,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = bound(&overflow_id_max)},
	{.procname = "protected_symlinks",
	 .data = &sysctl_protected_symlinks,
	 .maxlen = sizeof(int),
	 .mode = 0600,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = SYSCTL_ONE},
	{.procname = "protected_hardlinks",
	 .data = &sysctl_protected_hardlinks,
	 .maxlen = sizeof(int),
	 .mode = 0600,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = SYSCTL_ONE},
	{.procname = "protected_fifos",
	 .data = &sysctl_protected_fifos,
	 .maxlen = sizeof(int),
	 .mode = 0600,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = SYSCTL_TWO},
	{.procname = "protected_regular",
	 .data = &sysctl_protected_regular,
	 .maxlen = sizeof(int),
	 .mode = 0600,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = SYSCTL_TWO},
	{.procname = "suid_dumpable",
	 .data = &suid_dumpable,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax_coredump,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = SYSCTL_TWO},
	{.procname = "binfmt_misc", .mode = 0555, .child = sysctl_mount_point},
	{.procname = "pipe-max-size",
	 .data = &pipe_max_size,
	 .maxlen = sizeof(pipe_max_size),
	 .mode = 0644,
	 .proc_handler = proc_dopipe_max_size},
	{.procname = "pipe-user-pages-hard",
	 .data = &pipe_user_pages_hard,
	 .maxlen = sizeof(pipe_user_pages_hard),
	 .mode = 0644,
	 .proc_handler = proc_doulongvec_minmax},
	{.procname = "pipe-user-pages-soft",
	 .data = &pipe_user_pages_soft,
	 .maxlen = sizeof(pipe_user_pages_soft),
	 .mode = 0644,
	 .proc_handler = proc_doulongvec_minmax},
	{.procname = "mount-max",
	 .data = &sysctl_mount_max,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = SYSCTL_ONE},
	{.procname = "leases-enable",
	 .data = &leases_enable,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "lease-break-time",
	 .data = &lease_break_time,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec},
	{},
};

} // extern "C"

namespace {

// Nothing writes these tables: the registry keeps pointers to their
// entries and hands them to the handlers, which only read them (a handler
// that needs another view works on a copy), so they stay out of the
// initialised data.
constexpr struct ctl_table *rows(const struct ctl_table *table)
{
	return const_cast<struct ctl_table *>(table);
}

constinit const struct ctl_table debug_table[] = {{}};
constinit const struct ctl_table dev_table[] = {{}};

constinit const struct ctl_table sysctl_base_table[] = {
	{.procname = "kernel", .mode = 0555, .child = rows(kern_table)},
	{.procname = "vm", .mode = 0555, .child = rows(vm_table)},
	{.procname = "fs", .mode = 0555, .child = rows(fs_table)},
	{.procname = "debug", .mode = 0555, .child = rows(debug_table)},
	{.procname = "dev", .mode = 0555, .child = rows(dev_table)},
	{},
};

} // namespace

extern "C" int __init sysctl_init(void)
{
	register_sysctl_table(rows(sysctl_base_table));
	return 0;
}

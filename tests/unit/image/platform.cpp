// Platform of the bare-metal unit-test image: console, exit and traps.
//
// The image runs on two machines.  The board simulator's Feroceon core has a
// 16550 UART at 0xf1012000 and stops when the system controller resets it;
// QEMU's ARM926 board has a PL011 UART at 0x101f1000 and stops through the
// semihosting exit call, whose status carries the result.  The main ID
// register tells them apart: the implementer alone does not, since the
// simulated Orion5x board has the old Feroceon ID, ARM's implementer and the
// ARM926 part number, and only the revision differs from QEMU's core.
#include "ovtest.h"

#include <asm/head.h>
#include <ovrin/lwtunnel.h>
#include <ovrin/bpf.h>
#include <ovrin/blk-cgroup.h>
#include <ovrin/blk-iocost.h>
#include <ovrin/jump_label.h>
#include <ovrin/cpuhotplug.h>
#include <ovrin/bug.h>
#include <ovrin/console.h>
#include <ovrin/crc32.h>
#include <ovrin/cred.h>
#include <ovrin/delayacct.h>
#include <ovrin/devlink.h>
#include <ovrin/futex.h>
#include <ovrin/taskstats.h>
#include <ovrin/trace_events.h>
#include <ovrin/hrtimer.h>
#include <ovrin/init.h>
#include <ovrin/net.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/fib_notifier.h>
#include <ovrin/fib_rules.h>
#include <ovrin/nexthop.h>
#include <ovrin/ftrace.h>
#include <asm/insn.h>
#include <asm/module.h>
#include <ovrin/genetlink.h>
#include <ovrin/ethtool.h>
#include <ovrin/kobject.h>
#include <ovrin/netlink.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/act_api.h>
#include <ovrin/pipe_fs_i.h>
#include <ovrin/pkt_cls.h>
#include <ovrin/sch_generic.h>
#include <ovrin/skbuff.h>
#include <ovrin/io_wq.h>
#include <ovrin/irqflags.h>
#include <ovrin/panic.h>
#include <ovrin/radix-tree.h>
#include <ovrin/posix-timers.h>
#include <ovrin/sched.h>
#include <ovrin/sched_clock.h>
#include <ovrin/start_kernel.h>
#include <ovrin/time64.h>
#include <ovrin/timekeeping.h>
#include <ovrin/timer.h>
#include <ovrin/types.h>
#include <ovrin/workqueue.h>
#include <ovrin/backing-dev.h>
#include <ovrin/inet_common.h>
#include <ovrin/ip.h>
#include <ovrin/ipv6.h>
#include <ovrin/tcp.h>

#include "../../../kernel/printk/internal.h"
#include "../../../mm/internal.h"
#include "image.h"

#include <ovrin/lock_held.h>

#pragma weak unit_lock_checks

// The start-up sequence is not in the image: the system stays "booting".
enum system_states system_state;

constinit u64 unit_sched_clock_ns;

namespace {

u64 read_unit_sched_clock(void)
{
	return READ_ONCE(unit_sched_clock_ns);
}

template <class T>
volatile T &reg(unsigned long addr)
{
	return *reinterpret_cast<volatile T *>(addr);
}

constexpr unsigned long SIM_UART = 0xf1012000;
constexpr unsigned long SIM_RSTOUTN_MASK = 0xf1020108;
constexpr unsigned long SIM_SOFT_RESET = 0xf102010c;
constexpr unsigned long QEMU_UART = 0x101f1000;

constexpr unsigned long QEMU_ARM926_MIDR = 0x41069265;

void put_char(char c)
{
	if (ovtest_platform_on_qemu()) {
		while (reg<u32>(QEMU_UART + 0x18) & (1 << 5)) // transmit FIFO full
			;
		reg<u32>(QEMU_UART) = u8(c);
	} else {
		while (!(reg<u32>(SIM_UART + 0x14) & (1 << 5))) // holding register empty
			;
		reg<u32>(SIM_UART) = u8(c);
	}
}

__noreturn void semihost_exit(bool ok)
{
	register unsigned long op __asm__("r0") = 0x18;			      // exit
	register unsigned long reason __asm__("r1") = ok ? 0x20026 : 0x20023; // application exit / run-time error
	__asm__ volatile("svc 0x123456" ::"r"(op), "r"(reason) : "memory");
	for (;;)
		;
}

// A panic that no test expected fails the case that ran into it; outside
// a case it ends the run as a failure.
void panic_ended(bool)
{
	unit_leave_trapped_thread("panic");
	ovtest_case_crashed("panic");
	ovtest_printf("OVTEST SUMMARY pass=0 fail=1 aborted\n");
	ovtest_platform_exit(1);
}

// Kernel messages reach the test output (and its capture) through a
// console of the log like any other.
void test_console_write(struct console *, const char *s, unsigned n)
{
	ovtest_console_write(s, n);
}

constinit struct console test_console = {
	.name = "ovtest",
	.write = test_console_write,
	.flags = CONS_REPLAY,
	.index = -1,
};

} // namespace

extern "C" bool ovtest_platform_on_qemu(void)
{
	unsigned long midr;
	__asm__ volatile("mrc p15, 0, %0, c0, c0, 0" : "=r"(midr));
	return midr == QEMU_ARM926_MIDR;
}

namespace {

// The simulator's configuration register (beside its scratch register).
bool sim_config_has(u32 bit)
{
	if (ovtest_platform_on_qemu())
		return false;
	return *reinterpret_cast<volatile u32 *>(0xf1020f08) & bit;
}

} // namespace

extern "C" bool unit_sim_checks_memory(void)
{
	return sim_config_has(1U << 2);
}

extern "C" unsigned long unit_sim_held_objects(void)
{
	if (!unit_sim_checks_memory())
		return 0;
	return *reinterpret_cast<volatile u32 *>(0xf1020f0c);
}

extern "C" bool unit_sim_checks_locks(void)
{
	return sim_config_has(1U << 3);
}

extern "C" void ovtest_platform_write(const char *s, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		if (s[i] == '\n')
			put_char('\r');
		put_char(s[i]);
	}
}

extern "C" void ovtest_platform_exit(int failures)
{
	if (ovtest_platform_on_qemu())
		semihost_exit(failures == 0);
	reg<u32>(SIM_RSTOUTN_MASK) = reg<u32>(SIM_RSTOUTN_MASK) | (1 << 2);
	reg<u32>(SIM_SOFT_RESET) = reg<u32>(SIM_SOFT_RESET) | 1;
	for (;;)
		;
}

extern "C" __noreturn void unit_trap(unsigned long addr, unsigned kind, unsigned long spsr)
{
	static const char *const names[] = {"exception", "undefined instruction", "?", "prefetch abort", "data abort"};
	const char *what = names[kind < 5 ? kind : 0];
	if (kind == 1 && reg<u32>(addr) == BUG_INSTR_VALUE) {
		ovtest_bug_trap(addr); // resumes the test when it expected the BUG
		const struct bug_entry *b = find_bug(addr);
		if (b)
			ovtest_printf("kernel BUG at %s:%u!\n", b->file, b->line);
		else
			ovtest_printf("kernel BUG at %08lx (no table entry)\n", addr);
		what = "BUG";
	} else {
		unsigned long fsr = 0, far = 0;
		__asm__ volatile("mrc p15, 0, %0, c5, c0, 0" : "=r"(fsr));
		__asm__ volatile("mrc p15, 0, %0, c6, c0, 0" : "=r"(far));
		ovtest_printf("OVTEST unexpected %s at %08lx (spsr %08lx fsr %08lx far %08lx)\n", what, addr, spsr, fsr,
			      far);
	}
	unit_leave_trapped_thread(what);
	ovtest_case_crashed(what);
	ovtest_printf("OVTEST SUMMARY pass=0 fail=1 aborted\n");
	ovtest_platform_exit(1);
}

namespace {

// The tracer's own start-up reads each site through the checked kernel
// copy, which refuses this image's addresses (below the kernel's), so
// the sites are rewritten here with the same instruction: each bl to
// __gnu_mcount_nc becomes the pop that undoes the prologue's push.
void mcount_sites_to_nops()
{
	ftrace_expand_mcount_table();
	for (unsigned long *p = __start_mcount_loc; p < __stop_mcount_loc; p++) {
		const unsigned long pc = *p & ~1UL;
		if (pc && *reinterpret_cast<const u32 *>(pc) ==
				  arm_gen_branch_link(pc, reinterpret_cast<unsigned long>(__gnu_mcount_nc)))
			__patch_text_real(reinterpret_cast<void *>(pc), ARM_MCOUNT_NOP, true);
	}
}

} // namespace

extern "C" __noreturn void unit_main(void)
{
	// Before anything can overwrite the boot data.
	const char *filter = unit_case_filter();
	const unsigned long seed = unit_case_seed();
	// The CRC tables, as start-up makes them before anything computes a CRC.
	crc32_init_tables();
	panic_end_hook = panic_ended;
	// Plain lines, so that a test can look for several of them at once.
	printk_time = false;
	register_console(&test_console);
	ovtest_printf("OVTEST START\n");
	unit_cpu_cache_init();
	// The static keys' sites set for their keys' initial values, as
	// start-up does before any key is used.
	jump_label_init();
	if (&unit_lock_checks && unit_lock_checks)
		static_branch_enable(&lock_checks_on);
	// The one CPU, online, as start-up marks it.
	// Every task starts in the initial css set.
	cgroup_init_early();
	boot_cpu_init();
	boot_cpu_hotplug_init();
	// The page and object allocators, as start-up brings them up: kmalloc
	// works in every case.
	unit_memory_init();
	// An image that gathered its profiling call sites (the benchmarks')
	// turns them into no-operations, as start-up does, so that its
	// figures are the delivered kernel's.  The unit tests' image has none:
	// its function-tracing tests patch sites of their own.
	mcount_sites_to_nops();
	// The scheduler, as start-up brings it up: the test runner is the
	// boot task, which becomes the idle task; test threads run whenever
	// it calls schedule().  The clock's start-up unmasks interrupts, as
	// it may at boot; the runner starts the cases with them masked.
	init_thread_union.thread_info.task = &init_task;
	set_task_stack_end_magic(&init_task);
	sched_init();
	// Processes, as start-up brings them up: pids, credentials, the task
	// caches and the thread limit (pid numbers live in a radix tree).
	radix_tree_init();
	mm_cache_init();
	pid_idr_init();
	cred_init();
	uid_cache_init();
	fork_init();
	proc_caches_init();
	unit_fs_init();
	signals_init();
	init_posix_timers();
	futex_init();
	// Delay accounting and task statistics, as start-up brings them up
	// (the family registers with the generic-netlink stand-in).
	taskstats_init_early();
	delayacct_init();
	taskstats_init();
	key_init();
	// The security modules, as start-up brings them up: capability checks
	// go through the capability module and Yama.
	early_security_init();
	security_init();
	unit_caps_denied_init();
	unit_module_requests_init();
	// The time core, as start-up brings it up: no clock-event device
	// ticks, so jiffies and the timers move only when a test moves them.
	// The scheduler clock counts the nanoseconds of unit_sched_clock_ns.
	init_timers();
	hrtimers_init();
	// The tasklet vectors: any case's device or socket may queue one
	// (a case that ran alone once called through an empty vector).
	softirq_init();
	timekeeping_init();
	sched_clock_register(read_unit_sched_clock, 64, NSEC_PER_SEC);
	unsigned long flags;
	local_irq_save(flags);
	sched_clock_init();
	local_irq_restore(flags);
	// Performance events, as start-up brings them up: the built-in
	// sources and their CPU contexts.
	perf_event_init();
	// Workqueues and RCU, as start-up brings them up: the system
	// workqueues (before the first task, whose wake-up may queue work),
	// the RCU soft interrupt, then the first workers.  No ksoftirqd: the
	// cases run pending soft interrupts themselves.
	local_irq_save(flags);
	radix_tree_init(); // the pool ids
	workqueue_init_early();
	local_irq_restore(flags);
	unit_processes_init();
	local_irq_save(flags);
	rcu_init();
	mm_percpu_wq = alloc_workqueue("mm_percpu_wq", WQ_MEM_RECLAIM, 0);
	workqueue_init();
	cgroup_wq_init();
	// Each pool keeps an idle worker besides the busy one: the first item
	// of each makes that spare, here rather than inside a case that counts
	// pages.
	struct workqueue_struct *const warm[] = {system_wq, system_highpri_wq, system_unbound_wq};
	for (struct workqueue_struct *wq : warm) {
		static struct work_struct warm_up;
		INIT_WORK(&warm_up, [](struct work_struct *) {});
		queue_work(wq, &warm_up);
		flush_work(&warm_up);
	}
	local_irq_restore(flags);
	// The flushers' workqueue, as start-up makes it but for its sysfs
	// directory (no sysfs here yet).
	bdi_wq = alloc_workqueue("writeback", WQ_MEM_RECLAIM | WQ_UNBOUND, 0);
	// pipefs, as its initcall mounts it: any case may make a pipe.
	init_pipe_fs();
	// io-wq's CPU hot-plug state, which the worker pool of every io_uring
	// instance joins: any case may make one.
	io_wq_init();
	// The network core, as start-up brings it up: the initial namespace,
	// the packet-buffer caches, the per-namespace sysctl tables and
	// net.core, and sockfs.
	net_ns_init();
	skb_init();
	net_sysctl_init();
	sysctl_core_init();
	sock_init();
	net_dev_init();
	netlink_proto_init();
	rtnetlink_init();
	pktsched_init();
	tc_filter_init();
	tc_action_init();
	blackhole_init();
	kobject_uevent_net_init();
	genl_init();
	devlink_init();
	ethnl_init();
	fib_notifier_init();
	fib_rules_init();
	nexthop_init();
	blackhole_netdev_init();
	inet_init();
	sysctl_ipv4_init();
	// The initcalls that follow: CUBIC registers and becomes the default;
	// the IPv4, GRE and IPv6 offloads register.
	cubictcp_register();
	// The io.max throttle (the punt workqueue wants sysfs: without it
	// punted bios are submitted at once).
	throtl_init();
	// io.cost, after the root's io files are shown: its root files
	// appear at once.
	ioc_init();
	tcp_congestion_default();
	ipv4_offload_init();
	gre_offload_init();
	ipv6_offload_init();
	bpf_lwt_init();
	// Device maps: devices that send XDP frames get their queues.
	dev_map_init();
	// The built-in trace events, as the kernel's start-up lists them
	// (trace_init): the first instance a case makes finds them there, as
	// on the board, rather than listing them under the locks it holds.
	event_trace_init();
	if (filter)
		ovtest_printf("OVTEST FILTER %s\n", filter);
	if (seed)
		ovtest_printf("OVTEST SEED %lu\n", seed);
	int failures = ovtest_run(filter, seed);
	ovtest_platform_exit(failures);
}

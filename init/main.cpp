// The start-up sequence: start_kernel brings the subsystems up in their
// fixed order and ends in rest_init, which starts process 1 (kernel_init:
// initcalls, console, root file system, the first program) and process 2
// (kthreadd) and turns the boot task into the idle task.
#include <asm/extable.h>
#include <asm/head.h>
#include <asm/irqflags.h>
#include <asm/map.h>
#include <asm/memory.h>
#include <asm/setup.h>
#include <asm/traps.h>
#include <ovrin/delayacct.h>
#include <ovrin/taskstats.h>
#include <ovrin/umh.h>
#include <ovrin/async.h>
#include <ovrin/bug.h>
#include <ovrin/crc32.h>
#include <ovrin/compiler.h>
#include <ovrin/cmdline.h>
#include <ovrin/completion.h>
#include <ovrin/console.h>
#include <ovrin/cpuhotplug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/gfp.h>
#include <ovrin/highmem.h>
#include <ovrin/hrtimer.h>
#include <ovrin/init.h>
#include <ovrin/interrupt.h>
#include <ovrin/irqdesc.h>
#include <ovrin/irqflags.h>
#include <ovrin/kthread.h>
#include <ovrin/memblock.h>
#include <ovrin/mm.h>
#include <ovrin/moduleparam.h>
#include <ovrin/pagemap.h>
#include <ovrin/of_fdt.h>
#include <ovrin/panic.h>
#include <ovrin/percpu.h>
#include <ovrin/pid.h>
#include <ovrin/printk.h>
#include <ovrin/radix-tree.h>
#include <ovrin/rmap.h>
#include <ovrin/random.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/jump_label.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/tick.h>
#include <ovrin/timekeeping.h>
#include <ovrin/timer.h>
#include <ovrin/utsname.h>
#include <ovrin/vmalloc.h>

extern "C" {
enum system_states system_state;
bool early_boot_irqs_disabled;
int reset_devices;
void (*late_time_init)(void);
}

namespace {

// Clone flags of the first two processes: shared file-system information,
// and for kthreadd the file table as well.
constexpr unsigned long CLONE_FS = 0x00000200;
constexpr unsigned long CLONE_FILES = 0x00000400;
// Mixed into the stack-protector canary with the random bytes.
constexpr unsigned long canary_constant = 0x050a0023;
constexpr phys_addr_t boot_align = 32;

// The arch's command line, which the start-up parse cuts into words; the
// first program's arguments and environment point into it.
char *static_command_line;

DECLARE_COMPLETION(kthreadd_done);
// Process 2, which creates the kernel threads asked for later.
int kthreadd_pid;

// Log-level options, taken before anything is printed.
int __init debug_kernel(char *)
{
	console_loglevel = 10; // every message
	return 0;
}
early_param("debug", debug_kernel);

int __init quiet_kernel(char *)
{
	console_loglevel = 4; // errors and worse
	return 0;
}
early_param("quiet", quiet_kernel);

int __init loglevel(char *str)
{
	int newlevel;
	// Only a number changes the level: "loglevel" alone would otherwise
	// silence the console.
	if (get_option(&str, &newlevel)) {
		console_loglevel = newlevel;
		return 0;
	}
	return -EINVAL;
}
early_param("loglevel", loglevel);

int __init warn_bootconfig(char *)
{
	pr_warn("WARNING: 'bootconfig' found on the kernel command line but CONFIG_BOOT_CONFIG is not set.\n");
	return 0;
}
early_param("bootconfig", warn_bootconfig);

int __init set_reset_devices(char *)
{
	reset_devices = 1;
	return 1;
}
__setup("reset_devices", set_reset_devices);

void __init setup_command_line(char *command_line)
{
	size_t len = strlen(boot_command_line);
	// The boot line is cut to fit its buffer when it is filled.
	BUG_ON(len >= COMMAND_LINE_SIZE);

	saved_command_line = static_cast<char *>(memblock_alloc(len + 1, boot_align));
	if (!saved_command_line)
		panic("%s: Failed to allocate %zu bytes\n", __func__, len + 1);

	size_t rest = strlen(command_line) + 1;
	static_command_line = static_cast<char *>(memblock_alloc(rest, boot_align));
	if (!static_command_line)
		panic("%s: Failed to allocate %zu bytes\n", __func__, rest);

	memcpy(saved_command_line, boot_command_line, len + 1);
	memcpy(static_command_line, command_line, rest);
}

void __init report_meminit()
{
	pr_info("mem auto-init: stack:%s, heap alloc:%s, heap free:%s\n", "off", init_on_alloc ? "on" : "off",
		init_on_free ? "on" : "off");
	if (init_on_free)
		pr_info("mem auto-init: clearing system memory may take some time...\n");
}

void __init mm_init()
{
	report_meminit();
	mem_init();
	kmem_cache_init();
	vmalloc_init();
	mm_cache_init();
}

void __init boot_canary_init()
{
	unsigned long canary;
	get_random_bytes(&canary, sizeof(canary));
	__stack_chk_guard = canary ^ canary_constant;
}

// An initrd that the kernel's own memory has overwritten is of no use.
void __init check_initrd()
{
	if (initrd_start && !initrd_below_start_ok &&
	    virt_to_phys(reinterpret_cast<void *>(initrd_start)) >> PAGE_SHIFT < min_low_pfn) {
		pr_crit("initrd overwritten (0x%08lx < 0x%08lx) - disabling it.\n",
			(unsigned long)(virt_to_phys(reinterpret_cast<void *>(initrd_start)) >> PAGE_SHIFT),
			min_low_pfn);
		initrd_start = 0;
	}
}

void __init console_on_rootfs()
{
	struct file *file = filp_open("/dev/console", O_RDWR, 0);
	if (IS_ERR(file)) {
		pr_err("Warning: unable to open an initial console.\n");
		return;
	}
	init_dup(file);
	init_dup(file);
	init_dup(file);
	fput(file);
}

int try_to_run_init_process(const char *init_filename)
{
	int ret = run_init_process(init_filename);
	if (ret && ret != -ENOENT)
		pr_err("Starting init: %s exists but couldn't execute it (error %d)\n", init_filename, ret);
	return ret;
}

} // namespace

// kernel_init's first part: everything before the init memory is freed.
extern "C" void __init kernel_init_freeable(void)
{
	wait_for_completion(&kthreadd_done);
	// Every allocation flag, now that process 1 may sleep.
	gfp_allowed_mask = __GFP_BITS_MASK;
	set_cad_pid_to_current();

	workqueue_init();
	init_mm_internals();
	rcu_init_tasks_generic();
	do_pre_smp_initcalls();
	lockup_detector_init();
	sched_init_smp();
	page_alloc_init_late();

	driver_init();
	init_irq_proc();
	usermodehelper_enable();
	do_initcalls();

	console_on_rootfs();

	if (init_eaccess(ramdisk_execute_command) != 0) {
		ramdisk_execute_command = nullptr;
		prepare_namespace();
	}
}

extern "C" int run_init_process(const char *init_filename)
{
	argv_init[0] = init_filename;
	pr_info("Run %s as init process\n", init_filename);
	printk(KERN_DEBUG "  with arguments:\n");
	for (const char *const *p = argv_init; *p; p++)
		printk(KERN_DEBUG "    %s\n", *p);
	printk(KERN_DEBUG "  with environment:\n");
	for (const char *const *p = envp_init; *p; p++)
		printk(KERN_DEBUG "    %s\n", *p);
	int ret = kernel_execve(init_filename, argv_init, envp_init);
	if (!ret)
		boottest_init_handoff();
	return ret;
}

extern "C" int kernel_init(void *)
{
	kernel_init_freeable();
	async_synchronize_full();
	ftrace_free_init_mem();
	free_initmem();
	pr_warn("Kernel memory protection not selected by kernel config.\n");

	system_state = SYSTEM_RUNNING;
	do_sysctl_args();

	if (ramdisk_execute_command) {
		int ret = run_init_process(ramdisk_execute_command);
		if (!ret)
			return 0;
		pr_err("Failed to execute %s (error %d)\n", ramdisk_execute_command, ret);
	}

	if (execute_command) {
		int ret = run_init_process(execute_command);
		if (!ret)
			return 0;
		panic("Requested init %s failed (error %d).", execute_command, ret);
	}

	if (!try_to_run_init_process("/sbin/init") || !try_to_run_init_process("/etc/init") ||
	    !try_to_run_init_process("/bin/init") || !try_to_run_init_process("/bin/sh"))
		return 0;

	panic("No working init found.  Try passing init= option to kernel. "
	      "See Ovrin Documentation/admin-guide/init.rst for guidance.");
}

extern "C" __noreturn void rest_init(void)
{
	rcu_scheduler_starting();
	// Process 1 first, so that it gets pid 1.
	kernel_thread(kernel_init, nullptr, CLONE_FS);
	kthreadd_pid = kernel_thread(kthreadd, nullptr, CLONE_FS | CLONE_FILES);
	kthreadd_task = find_task_by_pid_ns(kthreadd_pid, &init_pid_ns);

	system_state = SYSTEM_SCHEDULING;
	complete(&kthreadd_done);

	// The first schedule runs process 1; the boot task then idles.  (Until
	// threads exist, process 1 runs as a plain call on this stack.)
	schedule_preempt_disabled();
	cpu_startup_entry(CPUHP_ONLINE);
}

extern "C" __noreturn void __init start_kernel(void)
{
	char *command_line;

	// Before anything computes a CRC (the initramfs decompressors' checks
	// among the first).
	crc32_init_tables();
	set_task_stack_end_magic(get_current());
	smp_setup_processor_id();
	cgroup_init_early();

	local_irq_disable();
	early_boot_irqs_disabled = true;

	boot_cpu_init();
	page_address_init();
	pr_notice("%s", ovrin_banner);
	early_security_init();
	setup_arch(&command_line);

	if (initrd_end)
		initrd_end = bootconfig_strip_initrd(initrd_start, initrd_end);

	setup_command_line(command_line);
	setup_per_cpu_areas();
	boot_cpu_hotplug_init();

	build_all_zonelists(nullptr);
	page_alloc_init();

	pr_notice("Kernel command line: %s\n", saved_command_line);
	jump_label_init();
	parse_early_param();
	char *after_dashes = parse_args("Booting kernel", static_command_line, __start___param,
					__stop___param - __start___param, -1, -1, nullptr, unknown_bootoption);
	if (!IS_ERR_OR_NULL(after_dashes))
		parse_args("Setting init args", after_dashes, nullptr, 0, -1, -1, nullptr, set_init_arg);

	setup_log_buf(0);
	vfs_caches_init_early();
	sort_main_extable();
	trap_init();
	mm_init();

	ftrace_init();
	early_trace_init();
	sched_init();

	if (WARN(!irqs_disabled(), "Interrupts were enabled *very* early, fixing it\n"))
		local_irq_disable();

	radix_tree_init();
	workqueue_init_early();
	rcu_init();
	trace_init();
	if (initcall_debug)
		initcall_debug_enable();

	early_irq_init();
	init_IRQ();
	tick_init();
	init_timers();
	hrtimers_init();
	softirq_init();
	timekeeping_init();
	time_init();

	random_init(command_line);
	boot_canary_init();

	perf_event_init();
	WARN(!irqs_disabled(), "Interrupts were enabled early\n");
	early_boot_irqs_disabled = false;
	local_irq_enable();

	kmem_cache_init_late();
	console_init();
	if (panic_later)
		panic("Too many boot %s vars at `%s'", panic_later, panic_param);

	check_initrd();
	setup_per_cpu_pageset();
	if (late_time_init)
		late_time_init();
	sched_clock_init();
	calibrate_delay();
	check_bugs();
	pid_idr_init();
	anon_vma_init();
	cred_init();
	fork_init();
	proc_caches_init();
	uts_ns_init();
	buffer_init();
	key_init();
	security_init();
	vfs_caches_init();
	pagecache_init();
	signals_init();
	seq_file_init();
	proc_root_init();
	nsfs_init();
	cgroup_init();
	taskstats_init_early();
	delayacct_init();

	rest_init();
}

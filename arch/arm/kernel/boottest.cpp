// Test aid for the boot tests: with the boot option "boottest", report the
// values that no ordinary message shows (the boot entry's globals, the
// boot data as the fixed window reads it, the machine, the memory banks,
// the low-memory bounds, the saved ATAG size, the /proc/cpuinfo record,
// the final page-table entries of chosen addresses, the static areas, the
// descriptors of holes between banks, the device tree's reserved regions
// and whether any of their pages reached the page allocator, whether
// vmalloc's pages, high ones included, come cleared, which task runs
// process 1 and which one idles, the sysfs files the initcalls published,
// the drivers bound to platform devices and the GPIO chips) once the
// initcalls are done, and at the panic the page totals after the start-up
// sections were freed.  Every line starts with
// "boottest: ".  Without the option nothing
// here runs.  "entrycheck" takes a kernel undefined instruction through
// the real vectors page to its hook and a faulting user access to its
// fix-up, and reads the TLS word through its user address after set_tls,
// and reports all three.  "initmark" writes the simulator's scratch
// register as process 1 leaves for its first program, so that the
// simulator reports the instructions the boot took to get there.
#include <asm/debug-ll.h>
#include <asm/head.h>
#include <asm/io.h>
#include <asm/mach.h>
#include <asm/map.h>
#include <asm/memory.h>
#include <asm/setup.h>
#include <asm/stacktrace.h>
#include <asm/system_misc.h>
#include <asm/tls.h>
#include <asm/traps.h>
#include <asm/uaccess.h>
#include <ovrin/ftrace.h>
#include <ovrin/clk-provider.h>
#include <ovrin/compiler.h>
#include <ovrin/cpufreq.h>
#include <ovrin/cpuhotplug.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/fs.h>
#include <ovrin/gfp.h>
#include <ovrin/gpio_driver.h>
#include <ovrin/highmem.h>
#include <ovrin/i2c.h>
#include <ovrin/i2c_smbus.h>
#include <ovrin/init.h>
#include <ovrin/interrupt.h>
#include <ovrin/ioport.h>
#include <ovrin/irq.h>
#include <ovrin/irqchip.h>
#include <ovrin/irqdomain.h>
#include <ovrin/jiffies.h>
#include <ovrin/kallsyms.h>
#include <ovrin/memblock.h>
#include <ovrin/mm.h>
#include <ovrin/mmzone.h>
#include <ovrin/nmi.h>
#include <ovrin/notifier.h>
#include <ovrin/of.h>
#include <ovrin/of_fdt.h>
#include <ovrin/of_reserved_mem.h>
#include <ovrin/panic.h>
#include <ovrin/pci.h>
#include <ovrin/pid.h>
#include <ovrin/platform_device.h>
#include <ovrin/printk.h>
#include <ovrin/qfx_hooks.h>
#include <ovrin/sched.h>
#include <ovrin/sched_clock.h>
#include <ovrin/sections.h>
#include <ovrin/task.h>
#include <ovrin/sched_signal.h>
#include <ovrin/kthread.h>
#include <ovrin/seq_file.h>
#include <ovrin/sysfs.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/types.h>
#include <ovrin/vmalloc.h>

namespace {

bool boottest;
bool entrycheck;
bool ticktest;
bool irqstorm;
// The simulator's scratch register, mapped when "initmark" asks for it.
void __iomem *init_mark;

u32 read_word(unsigned long addr)
{
	return *reinterpret_cast<const volatile u32 *>(addr);
}

// A load with user permissions, as user code would make it (the address is
// above the user limit that get_user checks, so no fix-up is involved).
u32 user_read(unsigned long addr)
{
	u32 v;
	// ldrt writes the address back: the loaded value needs a register of
	// its own, or the instruction's result is unpredictable.
	__asm__ __volatile__("ldrt %0, [%1]" : "=&r"(v) : "r"(addr) : "memory");
	return v;
}

// One line per address: the first-level entry of its MiB and, where that is
// a table, the software and hardware entries of its page.
void show_mapping(const char *what, unsigned long addr)
{
	pmd_t pmd = swapper_pg_dir[addr >> SECTION_SHIFT];
	if ((pmd & PMD_TYPE_MASK) != PMD_TYPE_TABLE) {
		printk("boottest: map %s 0x%08lx: pmd=%08x\n", what, addr, pmd);
		return;
	}
	const pte_t *pte = pte_offset_kernel(pmd_off_k(addr), addr);
	printk("boottest: map %s 0x%08lx: pmd=%08x pte=%08x hw=%08x\n", what, addr, pmd, pte[0], pte[PTE_HWTABLE_PTRS]);
}

void report_entry()
{
	printk("boottest: entry processor_id=0x%08lx __machine_arch_type=0x%08lx __atags_pointer=0x%08lx "
	       "__pv_offset=0x%08x%08x\n",
	       (unsigned long)processor_id, (unsigned long)__machine_arch_type, (unsigned long)__atags_pointer,
	       u32(__pv_offset >> 32), u32(__pv_offset));
	phys_addr_t pa = __pa(stext);
	printk("boottest: __pa(stext)=0x%08lx __va=0x%08lx __pa(swapper_pg_dir)=0x%08lx PHYS_OFFSET=0x%08lx\n",
	       (unsigned long)pa, (unsigned long)__va(pa), (unsigned long)virt_to_phys(swapper_pg_dir),
	       (unsigned long)PHYS_OFFSET);
	if (!__atags_pointer)
		return;
	// The boot data stays in its fixed window; a device tree's last word
	// shows that a second section is mapped when the tree crosses a MiB.
	unsigned long virt = BOOT_DATA_VIRT + (__atags_pointer & 0xfffff);
	printk("boottest: boot data at 0x%08lx word0=0x%08x", virt, read_word(virt));
	if (read_word(virt) == OF_DT_MAGIC_LE) {
		u32 size = __builtin_bswap32(read_word(virt + 4));
		pr_cont(" size=0x%08x", size);
		if (size >= 8 && size <= 0x100000)
			pr_cont(" last=0x%08x", read_word(virt + ((size - 4) & ~3u)));
	}
	pr_cont("\n");
}

constinit unsigned long seen_initrd_start, seen_initrd_end;

// The resource trees as /proc/ioports and /proc/iomem show them to a
// privileged reader, one line per resource.
void report_resources(const char *file, struct resource *root)
{
	static char line[128];
	struct file opener = {};
	opener.f_cred = current_cred();
	struct seq_file m = {};
	m.buf = line;
	m.size = sizeof(line);
	m.file = &opener;
	m.private_ = root;
	loff_t pos = 0;
	for (void *v = resource_op.start(&m, &pos); v; v = resource_op.next(&m, v, &pos)) {
		m.count = 0;
		resource_op.show(&m, v);
		line[m.count < m.size ? m.count : m.size - 1] = '\0';
		printk("boottest: %s %s", file, line);
	}
	resource_op.stop(&m, nullptr);
}

void report_setup()
{
	printk("boottest: machine \"%s\" nr=0x%08x\n", machine_name, __machine_arch_type);
	struct memblock_region *rgn;
	int i = 0;
	for_each_mem_region(rgn)
		printk("boottest: bank %d: 0x%08llx-0x%08llx%s\n", i++, (u64)rgn->base,
		       (u64)(rgn->base + rgn->size - 1), memblock_is_nomap(rgn) ? " nomap" : "");
	printk("boottest: command line: \"%s\"\n", cmd_line);
	printk("boottest: lowmem limit 0x%08llx high_memory 0x%08lx vmalloc 0x%08lx-0x%08lx max_low_pfn 0x%lx max_pfn "
	       "0x%lx\n",
	       (u64)arm_lowmem_limit, (unsigned long)high_memory, VMALLOC_START, VMALLOC_END, max_low_pfn, max_pfn);
	if (seen_initrd_start)
		printk("boottest: initrd 0x%08lx-0x%08lx\n", seen_initrd_start, seen_initrd_end);
	printk("boottest: atags copy %lu bytes\n", atags_copy_size());

	static char cpuinfo[1024];
	cpuinfo_show(cpuinfo, sizeof(cpuinfo));
	// The record as the file would show it, straight to the UART.
	printk("boottest: cpuinfo follows\n");
	printascii(cpuinfo);

	show_mapping("text", (unsigned long)stext);
	show_mapping("data", (unsigned long)_sdata);
	show_mapping("lowmem-end", (unsigned long)high_memory - 1);
	// The guard gap between the end of low memory and the vmalloc area.
	show_mapping("guard", (unsigned long)high_memory);
	show_mapping("guard-end", VMALLOC_START - 1);
	show_mapping("uart", DEBUG_LL_VIRT);
	show_mapping("io", 0xfec00000);
	show_mapping("pcicfg", 0xfd000000);
	show_mapping("bootdata", BOOT_DT_VIRT);
	show_mapping("vectors", VECTORS_BASE);
	show_mapping("stubs", VECTORS_BASE + PAGE_SIZE);
	show_mapping("pkmap", PKMAP_BASE);
	show_mapping("fixmap", FIXADDR_START);
	show_mapping("user", 0x8000);
	// Static mappings and reserved holes, and whether the vmalloc layer
	// holds them as its own areas (so that it never hands them out).
	const struct static_vm *svm;
	list_for_each_entry(svm, &static_vmlist, list) {
		unsigned long addr = (unsigned long)svm->vm.addr;
		printk("boottest: static vm 0x%08lx-0x%08lx %s, %s\n", addr, addr + svm->vm.size - 1,
		       svm->vm.flags & VM_ARM_EMPTY_MAPPING ? "hole" : "map",
		       find_vm_area(svm->vm.addr) == &svm->vm ? "held by vmalloc" : "free for vmalloc");
	}

	report_resources("ioports", &ioport_resource);
	report_resources("iomem", &iomem_resource);

	printk("boottest: %lu pages released to the page allocator, %lu of them high memory\n", totalram_pages(),
	       zone_managed_pages(&contig_page_data.node_zones[ZONE_HIGHMEM]));

	// The pages of the descriptor array that describe holes between banks
	// (4 MiB blocks without RAM): whether they went to the allocator.
	unsigned long hole_pages = 0, hole_reserved = 0, prev_end = 0;
	for_each_mem_region(rgn) {
		unsigned long start = PFN_DOWN(rgn->base) & ~(MAX_ORDER_NR_PAGES - 1);
		if (prev_end && prev_end < start) {
			unsigned long first = PAGE_ALIGN(__pa(pfn_to_page(prev_end - 1) + 1));
			unsigned long last = __pa(pfn_to_page(start - 1) + 1) & PAGE_MASK;
			for (unsigned long pa = first; pa < last; pa += PAGE_SIZE, hole_pages++)
				hole_reserved += PageReserved(pfn_to_page(PFN_DOWN(pa)));
		}
		prev_end = (unsigned long)(PFN_UP(u64(rgn->base) + rgn->size) + MAX_ORDER_NR_PAGES - 1) &
			   ~(MAX_ORDER_NR_PAGES - 1);
	}
	printk("boottest: descriptors of holes: %lu pages, %lu of them reserved\n", hole_pages, hole_reserved);
}

// Process 1 runs on a stack of its own; the boot task is the idle task.
void report_sched()
{
	printk("boottest: sched: pid %d on its own stack: %s; idle task: pid %d, the boot task: %s, marked idle: %s\n",
	       task_pid_nr(current), current->stack != init_task.stack ? "yes" : "no", task_pid_nr(idle_task(0)),
	       idle_task(0) == &init_task ? "yes" : "no", is_idle_task(&init_task) ? "yes" : "no");
	// Process 1 is a task record like any other: found by its number,
	// the boot task's child, the reaper of the initial pid namespace.  How
	// many threads exist by now depends on the kernel threads start-up
	// made (workers, RCU), so only the limit is a fixed figure.
	struct task_struct *t = find_task_by_vpid(1);
	printk("boottest: process 1: found by pid: %s, tgid %d, parent pid %d, reaper: %s, thread limit %d, threads "
	       "%d\n",
	       t == current ? "yes" : "no", current->tgid, task_pid_nr(current->real_parent),
	       init_pid_ns.child_reaper == current ? "yes" : "no", max_threads, nr_threads);
	// Every process by name (the kernel threads' numbers depend on what
	// start-up made first): process 1, kthreadd and the threads it made.
	struct task_struct *p;
	for_each_process(p) {
		char comm[sizeof p->comm];
		printk("boottest: task %s: parent %d, %s, pid %d\n", __get_task_comm(comm, sizeof comm, p),
		       task_pid_nr(p->real_parent),
		       p->exit_state	       ? "dead"
		       : kthread_is_per_cpu(p) ? "per-CPU"
					       : "alive",
		       task_pid_nr(p));
	}
}

// Addresses named through the symbol table: in start-up text (behind the
// read-only data, which holds the table), in core text, in the vectors page
// (named after its image), and between text and start-up text (no symbol).
void report_symbols()
{
	printk("boottest: symbol init %pS\n", reinterpret_cast<const char *>(start_kernel) + 4);
	printk("boottest: symbol text %pS\n", reinterpret_cast<const char *>(panic) + 8);
	printk("boottest: symbol vectors %pS\n", reinterpret_cast<void *>(VECTORS_BASE + 4));
	printk("boottest: symbol none %pS\n", _etext + 0x100);
	printk("boottest: symbol lookup start_kernel %s\n",
	       kallsyms_lookup_name("start_kernel") == reinterpret_cast<unsigned long>(start_kernel) ? "found"
												     : "wrong");
}

// The unwind index as the unwinder reads it: its entries, those that say
// "cannot unwind", and a hash of every word, which a uImage (whose index
// is stored packed and restored at the entry) gives as the Image does.
void report_unwind_index()
{
	u32 hash = 2166136261u, cannot = 0;
	for (const struct unwind_idx *e = __start_unwind_idx; e < __stop_unwind_idx; e++) {
		cannot += e->insn == 1;
		hash = (hash ^ u32(e->addr_offset)) * 16777619u;
		hash = (hash ^ u32(e->insn)) * 16777619u;
	}
	printk("boottest: unwind index %u entries, %u cannot unwind, hash %08x\n",
	       unsigned(__stop_unwind_idx - __start_unwind_idx), unsigned(cannot), unsigned(hash));
}

// The profiling call sites after start-up: how many the image has, how
// many hold the no-operation, how many are recorded, and where the
// site of a traced function is found from its first byte.
void report_ftrace_sites()
{
	unsigned long sites = 0, nops = 0;
	for (unsigned long *p = __start_mcount_loc; p < __stop_mcount_loc; p++) {
		if (!(*p & ~1UL))
			continue;
		sites++;
		if (*reinterpret_cast<const u32 *>(*p & ~1UL) == ARM_MCOUNT_NOP)
			nops++;
	}
	unsigned long fn = reinterpret_cast<unsigned long>(kallsyms_lookup_name);
	bool all = sites && nops == sites && ftrace_update_tot_cnt == sites && !ftrace_is_dead();
	printk("boottest: ftrace every site nop %s (%lu sites)\n", all ? "yes" : "no", sites);
	// The groups are power-of-two runs of pages, each as large as what is
	// left allows; a run holds its whole size in records, so the pages
	// can come out one fewer than the records' count per page says.
	unsigned long pages = 0;
	for (unsigned long left = sites; left;) {
		unsigned long order = unsigned(fls(int(DIV_ROUND_UP(left, FTRACE_RECS_PER_PAGE))) - 1);
		unsigned long capacity = (PAGE_SIZE << order) / sizeof(struct dyn_ftrace);
		pages += 1UL << order;
		left -= left < capacity ? left : capacity;
	}
	printk("boottest: ftrace pages %s\n", ftrace_number_of_pages == pages ? "as counted" : "wrong");
	unsigned long loc = ftrace_location(fn);
	bool found = loc > fn && loc - fn < 16 && *reinterpret_cast<const u32 *>(loc) == ARM_MCOUNT_NOP;
	printk("boottest: ftrace location of a function %s, past its site %lu\n", found ? "found" : "wrong",
	       ftrace_location(loc + 8));
}

// The Ethernet ports' addresses as the tree holds them after the machine's
// set-up.
void report_eth_ports()
{
	struct device_node *np;
	for_each_compatible_node(np, nullptr, "marvell,kirkwood-eth-port") {
		int len;
		const u8 *mac = static_cast<const u8 *>(of_get_property(np, "local-mac-address", &len));
		if (mac && len == 6)
			printk("boottest: %pOF local-mac-address %02x:%02x:%02x:%02x:%02x:%02x\n", np, mac[0], mac[1],
			       mac[2], mac[3], mac[4], mac[5]);
		else
			printk("boottest: %pOF has no local-mac-address\n", np);
	}
	// The Kirkwood CPU configuration (MBus error propagation is bit 2).
	if (of_machine_is_compatible("marvell,kirkwood")) {
		void __iomem *cfg = ioremap(0xf1020100, 4);
		if (cfg) {
			printk("boottest: cpu configuration 0x%08x\n", readl_relaxed(cfg));
			iounmap(cfg);
		}
	}
}

// The clocks the device tree's providers registered: rates from the
// straps, parents, and what the unused-clock shutdown left running.
void report_clocks()
{
	static const char *const names[] = {"tclk", "cpuclk", "l2clk", "ddrclk", "powersave", "ge0", "runit", "crypto"};
	for (const char *name : names) {
		struct clk *clk = __clk_lookup(name);
		if (!clk)
			continue;
		struct clk *parent = clk_get_parent(clk);
		printk("boottest: clk %s rate %lu parent %s enabled %s\n", name, clk_get_rate(clk),
		       parent ? __clk_get_name(parent) : "none", __clk_is_enabled(clk) ? "yes" : "no");
	}
}

void report_reserved_mem()
{
	for (int i = 0; i < reserved_mem_count; i++) {
		const struct reserved_mem *r = &reserved_mem[i];
		unsigned long with_allocator = 0;
		for (unsigned long pfn = PHYS_PFN(r->base); pfn < PHYS_PFN(r->base + r->size); pfn++)
			with_allocator += pfn_valid(pfn) && !PageReserved(pfn_to_page(pfn));
		printk("boottest: reserved-memory %s 0x%08lx+0x%08lx: %s, %lu pages with the page allocator\n", r->name,
		       (unsigned long)r->base, (unsigned long)r->size,
		       memblock_is_map_memory(r->base) ? "mapped" : "no-map", with_allocator);
	}
}

// vmalloc takes high pages first, and a new page is cleared on allocation
// or was cleared when freed: a page dirtied and freed just before comes
// back among them, cleared.
void report_vmalloc()
{
	constexpr unsigned long pages = 64;
	if (struct page *dirty = alloc_page(GFP_HIGHUSER)) {
		memset(kmap(dirty), 0xa5, PAGE_SIZE);
		kunmap(dirty);
		__free_page(dirty);
	}
	const u8 *v = static_cast<const u8 *>(vmalloc(pages * PAGE_SIZE));
	if (!v) {
		printk("boottest: vmalloc of %lu pages failed\n", pages);
		return;
	}
	unsigned long high = 0, not_cleared = 0;
	for (unsigned long i = 0; i < pages; i++)
		high += PageHighMem(vmalloc_to_page(v + i * PAGE_SIZE));
	for (unsigned long i = 0; i < pages * PAGE_SIZE; i++)
		not_cleared += v[i] != 0;
	vfree(v);
	printk("boottest: vmalloc of %lu pages: %lu high, %lu bytes not cleared\n", pages, high, not_cleared);
}

int entry_check_hook(struct pt_regs *regs, unsigned int instr)
{
	regs->ARM_r0 = instr;
	regs->ARM_pc += 4;
	return 0;
}

void entry_check()
{
	struct undef_hook hook = {};
	hook.instr_mask = 0xffffffff;
	hook.instr_val = 0xe7f222f2;
	hook.cpsr_mask = MODE_MASK;
	hook.cpsr_val = SVC_MODE;
	hook.fn = entry_check_hook;
	register_undef_hook(&hook);
	register unsigned long r0 __asm__("r0") = 0;
	__asm__ __volatile__(".word 0xe7f222f2" : "+r"(r0) : : "memory");
	const unsigned long seen = r0;
	unregister_undef_hook(&hook);
	printk("boottest: entry: undefined-instruction hook gave r0=0x%08lx\n", seen);

	mm_segment_t old_fs = get_fs();
	set_fs(USER_DS);
	u32 v = 1;
	int r = get_user(v, user_ptr<const u32>(0x1000));
	printk("boottest: entry: get_user at 0x00001000 gave %d, value %u\n", r, v);

	set_fs(old_fs);

	// The TLS word as user space reads it (an access with user permissions
	// at its user address), before and after set_tls: the first read leaves
	// the word's line in the data cache under that address, as a thread's
	// earlier reads would.
	const unsigned long saved_tls = current_thread_info()->tp_value[0];
	const u32 before = user_read(0xffff0ff0);
	set_tls(0x7e570001);
	const u32 after = user_read(0xffff0ff0);
	set_tls(saved_tls);
	printk("boottest: entry: user TLS word 0x%08x, after set_tls(0x7e570001) 0x%08x\n", before, after);
}

// The sysfs files the initcalls publish, by path from the sysfs root:
// mode and size, or "missing".
void report_sysfs()
{
	static const char *const paths[] = {
		"kernel/irq/0/hwirq",
		"kernel/warn_count",
		"kernel/oops_count",
		"firmware/fdt",
		"module/printk/parameters/time",
		"module/kernel/parameters/panic",
		"kernel/security",
	};
	for (const char *path : paths) {
		struct kernfs_node *kn = kernfs_walk_and_get(sysfs_root_kn, path);
		if (!kn) {
			printk("boottest: sysfs %s missing\n", path);
			continue;
		}
		printk("boottest: sysfs %s mode 0%o size %lld\n", path, kn->mode,
		       kernfs_type(kn) == KERNFS_FILE ? (long long)kn->attr.size : 0LL);
		kernfs_put(kn);
	}
}

// The security modules as securityfs's "qfx" file reads them back.
void report_security()
{
	char names[96] = {};
	loff_t pos = 0;
	ssize_t n = -ENOENT;
	if (qfx_dentry && !IS_ERR(qfx_dentry)) {
		mm_segment_t fs = get_fs();
		set_fs(KERNEL_DS);
		n = d_inode(qfx_dentry)
			    ->i_fop->read(nullptr, user_ptr<char>(reinterpret_cast<unsigned long>(names)),
					  sizeof(names) - 1, &pos);
		set_fs(fs);
	}
	if (n < 0)
		printk("boottest: qfx unreadable: %ld\n", long(n));
	else
		printk("boottest: qfx \"%s\"\n", names);
}

// The platform devices, in the bus's order: name, memory resources, the
// number of interrupt resources the node describes (mapped or not), and
// the device-tree node; then how many there are.
int report_platform_device(struct device *dev, void *count)
{
	++*static_cast<int *>(count);
	struct platform_device *pdev = to_platform_device(dev);
	char line[160];
	int n = snprintf(line, sizeof line, "boottest: platform %s", dev_name(dev));
	int irqs = 0;
	for (u32 i = 0; i < pdev->num_resources; i++) {
		const struct resource *r = &pdev->resource[i];
		if (resource_type(r) == IORES_TYPE_MEM)
			n += snprintf(line + n, sizeof line - size_t(n), " mem %08llx-%08llx",
				      (unsigned long long)r->start, (unsigned long long)r->end);
		else
			irqs++;
	}
	printk("%s irqs %d node %pOF\n", line, irqs, dev->of_node);
	return 0;
}

void report_platform()
{
	int count = 0;
	bus_for_each_dev(&platform_bus_type, nullptr, &count, report_platform_device);
	printk("boottest: %d platform devices\n", count);
}

// An Orion5x board's multi-purpose pin registers, as its set-up left
// them (machines booted by number only).
void report_mpp()
{
	if (__machine_arch_type == ~0u)
		return;
	const unsigned long mpp = 0xfec10000;
	printk("boottest: mpp %08x %08x %08x\n", read_word(mpp), read_word(mpp + 4), read_word(mpp + 8));
}

// The platform devices a driver took, and the GPIO chips registered.
int report_bound(struct device *dev, void *)
{
	if (dev->driver)
		printk("boottest: bound %s to %s\n", dev_name(dev), dev->driver->name);
	return 0;
}

int report_gpio_chip(struct gpio_chip *gc, void *)
{
	printk("boottest: gpio chip %s GPIOs %d-%d\n", gc->label, gc->base, gc->base + gc->ngpio - 1);
	return 0;
}

// The CPU hot-plug steps the subsystems have registered by now.
void report_cpuhp()
{
	for (int state = CPUHP_OFFLINE + 1; state < CPUHP_ONLINE; state++) {
		const char *name = cpuhp_state_name(state);
		if (name)
			printk("boottest: hot-plug state %d %s\n", state, name);
	}
}

void report_drivers()
{
	bus_for_each_dev(&platform_bus_type, nullptr, nullptr, report_bound);
	gpiochip_find(nullptr, report_gpio_chip);
}

// CPU 0's frequency policy, and a round trip to its lowest frequency and
// back, each step read back from the hardware.
void report_cpufreq()
{
	struct cpufreq_policy *policy = cpufreq_cpu_get(0);
	if (!policy) {
		printk("boottest: cpufreq no policy\n");
		return;
	}
	printk("boottest: cpufreq %s cur %u min %u max %u latency %u governor %s\n", cpufreq_get_current_driver(),
	       policy->cur, policy->min, policy->max, policy->cpuinfo.transition_latency,
	       policy->governor ? policy->governor->name : "none");
	const unsigned int steps[] = {policy->min, policy->max};
	for (unsigned int freq : steps) {
		int ret = cpufreq_driver_target(policy, freq, CPUFREQ_RELATION_L);
		printk("boottest: cpufreq switch to %u: %d, now %u\n", freq, ret, cpufreq_get(0));
	}
	cpufreq_cpu_put(policy);
}

// By the panic that ends a boot without a file system, the start-up
// sections have been freed (and poisoned).
int report_after_free(struct notifier_block *, unsigned long, void *)
{
	printk("boottest: %lu pages after the start-up sections, first word 0x%08x\n", totalram_pages(),
	       read_word(reinterpret_cast<unsigned long>(__init_begin)));
	return NOTIFY_DONE;
}

constinit struct notifier_block boottest_panic_nb = {report_after_free, nullptr, 0};

int __init boottest_setup(char *)
{
	boottest = true;
	// The initrd is unpacked and released before the report.
	seen_initrd_start = initrd_start;
	seen_initrd_end = initrd_end;
	return 1;
}
__setup("boottest", boottest_setup);

// "ticktest": process 1 sleeps one second of the time it measures, so
// that the tick's rate and the clocks' progress show.
void tick_check()
{
	// Start on a tick, so that the ticks counted and the time measured
	// cover the same span whatever the phase the check began at.
	schedule_timeout_uninterruptible(1);
	unsigned long j0 = jiffies;
	u64 t0 = ktime_get_ns(), s0 = sched_clock();
	schedule_timeout_uninterruptible(HZ);
	unsigned long ticks = jiffies - j0;
	unsigned long ms = static_cast<unsigned long>((ktime_get_ns() - t0) / 1000000);
	unsigned long sched_ms = static_cast<unsigned long>((sched_clock() - s0) / 1000000);
	unsigned long diff = ms > sched_ms ? ms - sched_ms : sched_ms - ms;
	printk("boottest: tick: %lu Hz over %s, scheduler clock %s\n", ms ? (ticks * 1000 + ms / 2) / ms : 0,
	       ms >= 1000 ? "a second" : "less than a second", diff <= 1 ? "in step" : "apart");
}

// "irqstorm": the simulator's test source holds main input 63 asserted
// while its only handler never claims it; the spurious-interrupt detector
// must switch the line off ("nobody cared") and the boot go on.
irqreturn_t never_mine(int, void *)
{
	return IRQ_NONE;
}

void irq_storm()
{
	static int cookie;
	if (!orion_irq_domain) {
		printk("boottest: storm: no interrupt controller\n");
		return;
	}
	unsigned int virq = irq_create_mapping(orion_irq_domain, 63);
	void __iomem *src = ioremap(0xf1020f10, 0x10);
	if (!virq || !src || request_irq(virq, never_mine, 0, "storm", &cookie)) {
		printk("boottest: storm: cannot set up\n");
		return;
	}
	writel_relaxed(1, src);
	// The processor spends nearly all its time in the storm until the
	// line goes off; the bound only keeps a broken detector from hanging.
	unsigned long spins = 0;
	while (!irqd_irq_disabled(irq_get_irq_data(virq)) && ++spins < 100000000)
		barrier();
	writel_relaxed(0, src);
	printk("boottest: storm: line %s\n", irqd_irq_disabled(irq_get_irq_data(virq)) ? "switched off" : "still on");
	free_irq(virq, &cookie);
	iounmap(src);
}

int __init irqstorm_setup(char *)
{
	irqstorm = true;
	return 1;
}
__setup("irqstorm", irqstorm_setup);

// "lockuptest": a kernel thread stuck in uninterruptible sleep while the
// hung-task timeout is 2 s, then process 1 spinning in the kernel for
// 3.5 s (run with "watchdog_thresh=1"): both detectors must speak.
bool lockuptest;

int stuck_forever(void *)
{
	for (;;)
		schedule_timeout_uninterruptible(MAX_SCHEDULE_TIMEOUT);
	return 0;
}

void lockup_check()
{
	sysctl_hung_task_timeout_secs = 2;
	if (hung_task_watchdog_task)
		wake_up_process(hung_task_watchdog_task);
	if (IS_ERR(kthread_run(stuck_forever, nullptr, "stuck-d")))
		printk("boottest: lockup: no thread\n");
	// Asleep in a state the detector ignores.
	schedule_timeout_interruptible(5 * HZ);
	sysctl_hung_task_timeout_secs = 0;
	printk("boottest: lockup: spinning\n");
	u64 end = ktime_get_ns() + 3500000000ULL;
	while (ktime_get_ns() < end)
		barrier();
	printk("boottest: lockup: %s\n", test_taint(TAINT_SOFTLOCKUP) ? "tainted" : "not tainted");
}

int __init lockuptest_setup(char *)
{
	lockuptest = true;
	return 1;
}
__setup("lockuptest", lockuptest_setup);

int __init ticktest_setup(char *)
{
	ticktest = true;
	return 1;
}
__setup("ticktest", ticktest_setup);

// "initmark": the register is mapped with the reports below.
bool initmark;

int __init initmark_setup(char *)
{
	initmark = true;
	return 1;
}
__setup("initmark", initmark_setup);

// "pcibench": one configuration read of device 0 on bus 0 and on bus 1
// (an Orion5x board's PCIe and conventional PCI hosts), each between two
// writes of the simulator's scratch register (marks 0x10-0x11, 0x12-0x13).
bool pcibench;

int __init pcibench_setup(char *)
{
	pcibench = true;
	return 1;
}
__setup("pcibench", pcibench_setup);

void pci_bench()
{
	void __iomem *mark = ioremap(0xf1020f00, 4);
	if (!mark)
		return;
	for (int busnr = 0; busnr < 2; busnr++) {
		struct pci_bus *bus = pci_find_bus(0, busnr);
		if (!bus) {
			printk("boottest: pcibench: no bus %d\n", busnr);
			continue;
		}
		u32 v;
		writel_relaxed(0x10 + 2 * busnr, mark);
		pci_bus_read_config_dword(bus, 0, 0, &v);
		writel_relaxed(0x11 + 2 * busnr, mark);
		printk("boottest: pcibench: bus %d device 0 reads %08x\n", busnr, v);
	}
	iounmap(mark);
}

// "i2ctest": transfers on I2C bus 0 against the simulator's TWSI devices
// (an EEPROM at 0x50 and at ten-bit 0x1a0, a device at 0x30 refusing
// data, nothing at 0x51), each result on a line of its own.
bool i2ctest;

int __init i2ctest_setup(char *)
{
	i2ctest = true;
	return 1;
}
__setup("i2ctest", i2ctest_setup);

int i2c_xfer_at(struct i2c_adapter *adap, u16 addr, u16 flags, u8 *w, u16 wlen, u8 *r, u16 rlen)
{
	struct i2c_msg msgs[2] = {
		{.addr = addr, .flags = flags, .len = wlen, .buf = w},
		{.addr = addr, .flags = u16(flags | I2C_M_RD), .len = rlen, .buf = r},
	};
	if (!w)
		return i2c_transfer(adap, &msgs[1], 1);
	return i2c_transfer(adap, msgs, r ? 2 : 1);
}

void i2c_check()
{
	struct i2c_adapter *adap = i2c_get_adapter(0);
	if (!adap) {
		printk("boottest: i2c: no bus 0\n");
		return;
	}
	u8 w[2] = {0x10, 0xab}, r[2] = {};
	int ret = i2c_xfer_at(adap, 0x50, 0, w, 2, nullptr, 0);
	printk("boottest: i2c write 0x50: %d\n", ret);
	if (ret == -ETIMEDOUT) {
		// A stuck bus: every other transfer would wait as long.
		i2c_put_adapter(adap);
		return;
	}
	ret = i2c_xfer_at(adap, 0x50, 0, w, 1, r, 1);
	printk("boottest: i2c write then read 0x50: %d, %02x\n", ret, r[0]);
	r[0] = 0;
	ret = i2c_xfer_at(adap, 0x50, 0, nullptr, 0, r, 1);
	printk("boottest: i2c 1-byte read 0x50: %d, %02x\n", ret, r[0]);
	printk("boottest: i2c zero-length write 0x50: %d\n", i2c_xfer_at(adap, 0x50, 0, w, 0, nullptr, 0));
	printk("boottest: i2c write 0x51: %d\n", i2c_xfer_at(adap, 0x51, 0, w, 2, nullptr, 0));
	printk("boottest: i2c write 0x30: %d\n", i2c_xfer_at(adap, 0x30, 0, w, 2, nullptr, 0));
	u8 tw[2] = {0x07, 0x5a};
	ret = i2c_xfer_at(adap, 0x1a0, I2C_M_TEN, tw, 2, nullptr, 0);
	r[0] = 0;
	int ret2 = i2c_xfer_at(adap, 0x1a0, I2C_M_TEN, tw, 1, r, 1);
	printk("boottest: i2c ten-bit 0x1a0: %d %d, %02x\n", ret, ret2, r[0]);
	// A count the core would accept (3) as the register's byte: a driver
	// that reads only that byte would pass off three bytes never received.
	u8 cw[2] = {0x11, 0x03};
	i2c_xfer_at(adap, 0x50, 0, cw, 2, nullptr, 0);
	union i2c_smbus_data data = {};
	ret = i2c_smbus_xfer(adap, 0x50, 0, I2C_SMBUS_READ, 0x11, I2C_SMBUS_BLOCK_DATA, &data);
	printk("boottest: i2c block-data read 0x50: %d, count %u\n", ret, data.block[0]);
	i2c_put_adapter(adap);
}

// "powertest": the board is powered off once the reports are out.
bool powertest;

int __init powertest_setup(char *)
{
	powertest = true;
	return 1;
}
__setup("powertest", powertest_setup);

int __init entrycheck_setup(char *)
{
	entrycheck = true;
	return 1;
}
__setup("entrycheck", entrycheck_setup);

// After the late initcalls, so that the machine's late hook has filled the
// record's serial number.
int __init boottest_report()
{
	if (entrycheck)
		entry_check();
	if (ticktest)
		tick_check();
	if (lockuptest)
		lockup_check();
	if (irqstorm)
		irq_storm();
	if (initmark)
		init_mark = ioremap(0xf1020f00, 4);
	if (pcibench)
		pci_bench();
	if (i2ctest)
		i2c_check();
	if (!boottest)
		return 0;
	report_entry();
	report_setup();
	report_sched();
	report_symbols();
	report_unwind_index();
	report_ftrace_sites();
	report_reserved_mem();
	report_eth_ports();
	report_clocks();
	report_vmalloc();
	report_sysfs();
	report_security();
	report_platform();
	report_drivers();
	report_cpufreq();
	report_cpuhp();
	report_mpp();
	atomic_notifier_chain_register(&panic_notifier_list, &boottest_panic_nb);
	if (powertest) {
		// A board whose power-off leaves it running goes on booting.
		machine_power_off();
		local_irq_enable();
	}
	return 0;
}
late_initcall_sync(boottest_report);

} // namespace

extern "C" void boottest_init_handoff(void)
{
	if (init_mark)
		writel_relaxed(1, init_mark);
}

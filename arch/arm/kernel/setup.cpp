// The architecture's start-up step: the processor's identity and per-mode
// stacks, the machine choice from the device tree or the machine number,
// the command line, and the memory map and page tables in the order the
// allocators need them.
#include <asm/cacheflush.h>
#include <asm/cp15.h>
#include <asm/elf.h>
#include <asm/head.h>
#include <asm/irq.h>
#include <asm/mach.h>
#include <asm/map.h>
#include <asm/memory.h>
#include <asm/proc-fns.h>
#include <asm/procinfo.h>
#include <asm/setup.h>
#include <asm/debug-ll.h>
#include <asm/smp_plat.h>
#include <asm/system_misc.h>
#include <asm/traps.h>
#include <ovrin/export.h>
#include <ovrin/utsname.h>
#include <ovrin/cpu_device.h>
#include <ovrin/init.h>
#include <ovrin/bug.h>
#include <ovrin/early_ioremap.h>
#include <ovrin/ioport.h>
#include <ovrin/kexec.h>
#include <ovrin/irqdesc.h>
#include <ovrin/memblock.h>
#include <ovrin/of.h>
#include <ovrin/of_fdt.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/reboot.h>
#include <ovrin/serial_8250.h>
#include <ovrin/sections.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

extern "C" {
// The machine's own count of interrupt numbers, or the default for
// machines that leave it to their interrupt controllers.
int arch_probe_nr_irqs(void)
{
	nr_irqs = machine_desc->nr_irqs ? int(machine_desc->nr_irqs) : NR_IRQS;
	return nr_irqs;
}

const struct machine_desc *machine_desc;
struct cpu_cache_fns cpu_cache;
EXPORT_SYMBOL_GPL(cpu_cache);
char cmd_line[COMMAND_LINE_SIZE];
// Three words per exception mode: IRQ, abort, undefined, FIQ.
struct stack {
	u32 irq[3];
	u32 abt[3];
	u32 und[3];
	u32 fiq[3];
} stacks[1];
}

namespace {

// The UART the boot loader left running (the debug UART) is ttyS0 from
// here on: the serial console prints from console_init, before the 8250
// driver finds the UART again through the device tree or the board's
// platform data.  Its clock is not known yet, so the console keeps the
// boot loader's line settings until then.
__init void debug_uart_serial_setup()
{
	struct uart_port port = {};
	port.iotype = UARTIO_MEM32;
	port.regshift = 2;
	port.membase = reinterpret_cast<unsigned char __iomem *>(DEBUG_LL_VIRT);
	port.mapbase = DEBUG_LL_PHYS;
	port.line = 0;
	early_serial_setup(&port);
}

} // namespace

namespace {

constexpr unsigned int CACHEID_VIVT = 1 << 1;
constexpr unsigned int CPU_ARCH_UNKNOWN = 0, CPU_ARCH_ARMv3 = 1, CPU_ARCH_ARMv4T = 3, CPU_ARCH_ARMv6 = 8,
		       CPU_ARCH_ARMv7 = 9;

inline u32 read_mmfr0()
{
	u32 v;
	asm volatile("mrc p15, 0, %0, c0, c1, 4" : "=r"(v));
	return v;
}

int get_cpu_architecture(u32 id)
{
	if ((id & 0x0008f000) == 0)
		return CPU_ARCH_UNKNOWN;
	if ((id & 0x0008f000) == 0x00007000)
		return (id & (1 << 23)) ? CPU_ARCH_ARMv4T : CPU_ARCH_ARMv3;
	if ((id & 0x00080000) == 0)
		return ((id >> 16) & 7) + 1;
	if ((id & 0x000f0000) == 0x000f0000) {
		u32 mmfr0 = read_mmfr0();
		if ((mmfr0 & 0xf) >= 3 || (mmfr0 & 0xf0) >= 0x30)
			return CPU_ARCH_ARMv7;
		if ((mmfr0 & 0xf) == 2 || (mmfr0 & 0xf0) == 0x20)
			return CPU_ARCH_ARMv6;
	}
	return CPU_ARCH_UNKNOWN;
}

const proc_info_list *lookup_processor(u32 midr)
{
	const proc_info_list *list = lookup_processor_type(midr);
	if (!list) {
		pr_err("CPU%u: configuration botched (ID %08x), CPU halted\n", 0u, midr);
		for (;;)
			;
	}
	return list;
}

void setup_processor()
{
	const u32 midr = processor_id;
	const proc_info_list *list = lookup_processor(midr);

	cpu_name = list->cpu_name;
	__cpu_architecture = get_cpu_architecture(midr);
	cpu_cache = *list->cache;

	pr_info("CPU: %s [%08x] revision %d (ARMv%s), cr=%08lx\n", cpu_name, midr, midr & 15,
		proc_arch[__cpu_architecture], get_cr());

	snprintf(init_utsname()->machine, sizeof(init_utsname()->machine), "%sl", list->arch_name);
	snprintf(elf_platform, sizeof(elf_platform), "%sl", list->elf_name);
	elf_hwcap = list->elf_hwcap;

	init_default_cache_policy(list->__cpu_mm_mmu_flags);
	cacheid = CACHEID_VIVT;
	pr_info("CPU: %s data cache, %s instruction cache\n", "VIVT", "VIVT");
	cpu_init();
}

// The standard entries of the resource trees: each RAM bank, the kernel's
// code and data inside theirs, the board's video memory and the legacy
// parallel-port ranges it keeps from drivers.
struct resource video_ram = {0, 0, "Video RAM", IORES_TYPE_MEM, 0, nullptr, nullptr, nullptr};
struct resource kernel_code = {0, 0, "Kernel code", IORES_SYSTEM_RAM, 0, nullptr, nullptr, nullptr};
struct resource kernel_data = {0, 0, "Kernel data", IORES_SYSTEM_RAM, 0, nullptr, nullptr, nullptr};
struct resource lp_ports[3] = {
	{0x3bc, 0x3be, "reserved", IORES_TYPE_IO | IORES_BUSY, 0, nullptr, nullptr, nullptr},
	{0x378, 0x37f, "reserved", IORES_TYPE_IO | IORES_BUSY, 0, nullptr, nullptr, nullptr},
	{0x278, 0x27f, "reserved", IORES_TYPE_IO | IORES_BUSY, 0, nullptr, nullptr, nullptr},
};

struct resource *alloc_standard_resource()
{
	auto *res = static_cast<struct resource *>(memblock_alloc(sizeof(struct resource), 32));
	if (!res)
		panic("%s: Failed to allocate %zu bytes\n", "request_standard_resources", sizeof(struct resource));
	return res;
}

void request_standard_resources(const struct machine_desc *mdesc)
{
	kernel_code.start = virt_to_phys(stext);
	kernel_code.end = virt_to_phys(__init_begin) - 1;
	kernel_data.start = virt_to_phys(_sdata);
	kernel_data.end = virt_to_phys(_end) - 1;

	struct memblock_region *region;
	for_each_mem_region(region) {
		const phys_addr_t start = PFN_PHYS(PFN_UP(region->base));
		const phys_addr_t end = PFN_PHYS(PFN_DOWN(region->base + region->size)) - 1;
		if (arch_phys_to_idmap_offset) {
			struct resource *alias = alloc_standard_resource();
			alias->name = "System RAM (boot alias)";
			alias->start = start - arch_phys_to_idmap_offset;
			alias->end = end - arch_phys_to_idmap_offset;
			alias->flags = IORES_TYPE_MEM | IORES_BUSY;
			request_resource(&iomem_resource, alias);
		}
		struct resource *res = alloc_standard_resource();
		res->name = "System RAM";
		res->start = start;
		res->end = end;
		res->flags = IORES_SYSTEM_RAM_BUSY;
		request_resource(&iomem_resource, res);
		if (kernel_code.start >= res->start && kernel_code.end <= res->end)
			request_resource(res, &kernel_code);
		if (kernel_data.start >= res->start && kernel_data.end <= res->end)
			request_resource(res, &kernel_data);
	}

	if (mdesc->video_start) {
		video_ram.start = mdesc->video_start;
		video_ram.end = mdesc->video_end;
		request_resource(&iomem_resource, &video_ram);
	}
	const unsigned lp[3] = {mdesc->reserve_lp0, mdesc->reserve_lp1, mdesc->reserve_lp2};
	for (int i = 0; i < 3; i++)
		if (lp[i])
			request_resource(&ioport_resource, &lp_ports[i]);
}

// The region a crash kernel is loaded into, as "crashkernel=" asks,
// inside low memory.
void reserve_crashkernel()
{
	constexpr phys_addr_t CRASH_ALIGN = 128 << 20;
	unsigned long long lowmem_max = __pa(static_cast<char *>(high_memory) - 1) + 1ULL;
	unsigned long long total_mem = lowmem_max - PHYS_OFFSET;
	unsigned long long crash_size, crash_base;
	int ret = parse_crashkernel(boot_command_line, total_mem, &crash_size, &crash_base);
	if (ret || !crash_size)
		return;
	if (!crash_base) {
		crash_base = memblock_find_in_range(CRASH_ALIGN, phys_addr_t(lowmem_max), phys_addr_t(crash_size),
						    CRASH_ALIGN);
		if (!crash_base) {
			pr_err("crashkernel reservation failed - No suitable area found.\n");
			return;
		}
	} else {
		phys_addr_t start =
			memblock_find_in_range(phys_addr_t(crash_base), phys_addr_t(crash_base + crash_size),
					       phys_addr_t(crash_size), SECTION_SIZE);
		if (start != crash_base) {
			pr_err("crashkernel reservation failed - memory is in use.\n");
			return;
		}
	}
	if (memblock_reserve(phys_addr_t(crash_base), phys_addr_t(crash_size)) < 0) {
		pr_warn("crashkernel reservation failed - memory is in use (0x%lx)\n", (unsigned long)crash_base);
		return;
	}
	pr_info("Reserving %ldMB of memory at %ldMB for crashkernel (System RAM: %ldMB)\n", (long)(crash_size >> 20),
		(long)(crash_base >> 20), (long)(total_mem >> 20));
	crashk_res.start = phys_addr_t(crash_base);
	crashk_res.end = phys_addr_t(crash_base + crash_size - 1);
	insert_resource(&iomem_resource, &crashk_res);
}

} // namespace

extern "C" int cpu_architecture(void)
{
	BUG_ON(__cpu_architecture == CPU_ARCH_UNKNOWN);
	return __cpu_architecture;
}

extern "C" void cpu_init(void)
{
	cpu_feroceon_proc_init();
	stack *stk = &stacks[0];
	// Each exception mode's banked stack pointer gets its three words;
	// interrupts stay masked throughout.
	asm volatile("msr cpsr_c, %[irq]\n\t"
		     "mov sp, %[s_irq]\n\t"
		     "msr cpsr_c, %[abt]\n\t"
		     "mov sp, %[s_abt]\n\t"
		     "msr cpsr_c, %[und]\n\t"
		     "mov sp, %[s_und]\n\t"
		     "msr cpsr_c, %[fiq]\n\t"
		     "mov sp, %[s_fiq]\n\t"
		     "msr cpsr_c, %[svc]"
		     :
		     : [s_irq] "r"(stk->irq), [s_abt] "r"(stk->abt), [s_und] "r"(stk->und), [s_fiq] "r"(stk->fiq),
		       [irq] "I"(0xd2), [abt] "I"(0xd7), [und] "I"(0xdb), [fiq] "I"(0xd1), [svc] "I"(0xd3)
		     : "memory");
}

extern "C" __init void smp_setup_processor_id(void)
{
	__cpu_logical_map[0] = 0;
	pr_info("Booting Ovrin on physical CPU 0x%x\n", 0);
}

extern "C" __init void setup_arch(char **cmdline_p)
{
	void *atags_vaddr = nullptr;
	if (__atags_pointer)
		atags_vaddr = reinterpret_cast<void *>(BOOT_DATA_VIRT + (__atags_pointer & 0xfffff));

	setup_processor();

	const struct machine_desc *mdesc = nullptr;
	if (atags_vaddr) {
		mdesc = setup_machine_fdt(atags_vaddr);
		if (mdesc)
			memblock_reserve(__atags_pointer, __builtin_bswap32(static_cast<const u32 *>(atags_vaddr)[1]));
	}
	if (!mdesc)
		mdesc = setup_machine_tags(atags_vaddr, __machine_arch_type);
	if (!mdesc) {
		early_print("\nError: invalid dtb and unrecognized/unsupported machine ID\n");
		early_print("  r1=0x%08x, r2=0x%08x\n", __machine_arch_type, (unsigned int)__atags_pointer);
		if (__atags_pointer)
			early_print("  r2[]=%*ph\n", 16, atags_vaddr);
		dump_machine_table();
	}

	machine_desc = mdesc;
	machine_name = mdesc->name;
	if (mdesc->reboot_mode != REBOOT_HARD)
		reboot_mode = mdesc->reboot_mode;

	strscpy(cmd_line, boot_command_line, COMMAND_LINE_SIZE);
	*cmdline_p = cmd_line;

	early_fixmap_init();
	early_ioremap_init();
	parse_early_param();
	early_mm_init(mdesc);
	adjust_lowmem_bounds();
	arm_memblock_init(mdesc);
	adjust_lowmem_bounds();
	early_ioremap_reset();
	paging_init(mdesc);
	request_standard_resources(mdesc);
	debug_uart_serial_setup();

	if (mdesc->restart)
		arm_pm_restart = mdesc->restart;

	unflatten_device_tree();
	arm_dt_init_cpu_maps();
	reserve_crashkernel();

	handle_arch_irq = mdesc->handle_irq;
	if (mdesc->init_early)
		mdesc->init_early();
}

// Start-up hooks of the board, run as initcalls once the initcall
// machinery exists.
extern "C" int customize_machine(void)
{
	if (machine_desc->init_machine)
		machine_desc->init_machine();
	return 0;
}
arch_initcall(customize_machine);

// CPU 0 in the driver model; it cannot be unplugged.
extern "C" int topology_init(void)
{
	static constinit struct cpu cpu0;
	cpu0.hotpluggable = 0;
	register_cpu(&cpu0, 0);
	return 0;
}
subsys_initcall(topology_init);

extern "C" int init_machine_late(void)
{
	static char serial[17];

	if (machine_desc->init_late)
		machine_desc->init_late();
	struct device_node *root = of_find_node_by_path("/");
	const char *s = root ? static_cast<const char *>(of_get_property(root, "serial-number", nullptr)) : nullptr;
	if (!s) {
		snprintf(serial, sizeof(serial), "%08x%08x", system_serial_high, system_serial_low);
		s = serial;
	}
	system_serial = s;
	return 0;
}
late_initcall(init_machine_late);

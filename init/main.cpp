// Arrival stand-in for the start-up sequence: proves that the boot entry
// reached C with the MMU on and the boot globals in place, runs the
// architecture set-up and reports what it found (machine, memory banks,
// command line, processor record, final page-table entries), releases boot
// memory and the start-up sections, then resets the board so a simulator
// run ends.  The real start_kernel replaces this file.
//
// The command line is not parsed yet, so the early debug console is
// registered here as "earlyprintk" would; the lines then go through the
// kernel log to it.
#include <asm/debug-ll.h>
#include <asm/head.h>
#include <asm/mach.h>
#include <asm/map.h>
#include <asm/memory.h>
#include <asm/setup.h>
#include <asm/traps.h>
#include <asm/uaccess.h>
#include <ovrin/compiler.h>
#include <ovrin/console.h>
#include <ovrin/memblock.h>
#include <ovrin/mm.h>
#include <ovrin/mmzone.h>
#include <ovrin/of_fdt.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>
#include <ovrin/types.h>

namespace {

// The SoC's system controller, through the boot mapping of its registers.
constexpr unsigned long RSTOUTN_MASK = 0xfe020108;
constexpr unsigned long SYS_SOFT_RST = 0xfe02010c;
constexpr u32 SOFT_RST_OUT_EN = 1 << 2;
constexpr u32 SYS_SOFT_RST_BIT = 1 << 0;
// The board simulator's scratch register: a write reports the instructions
// executed so far, which measures the boot entry path.
constexpr unsigned long SIM_SCRATCH = 0xfe020f00;

template <class T> volatile T &reg(unsigned long addr)
{
	return *reinterpret_cast<volatile T *>(addr);
}

} // namespace

extern "C" const char stext[], _sdata[], __init_begin[];
extern "C" struct console early_console_dev;
extern "C" void build_all_zonelists(struct pglist_data *pgdat);

namespace {

// One line per address: the first-level entry of its MiB and, where that is
// a table, the software and hardware entries of its page.
void show_mapping(const char *what, unsigned long addr)
{
	pmd_t pmd = swapper_pg_dir[addr >> SECTION_SHIFT];
	if ((pmd & PMD_TYPE_MASK) != PMD_TYPE_TABLE) {
		printk("Ovrin: map %s 0x%08lx: pmd=%08x\n", what, addr, pmd);
		return;
	}
	const pte_t *pte = static_cast<pte_t *>(phys_to_virt(swapper_pg_dir[(addr >> PGDIR_SHIFT) << 1] & ~0xfffu)) +
			   ((addr >> PAGE_SHIFT) & (PTRS_PER_PTE - 1));
	printk("Ovrin: map %s 0x%08lx: pmd=%08x pte=%08x hw=%08x\n", what, addr, pmd, pte[0], pte[512]);
}

void report_setup()
{
	printk("Ovrin: machine \"%s\" nr=0x%08x\n", machine_name, __machine_arch_type);
	struct memblock_region *rgn;
	int i = 0;
	for_each_mem_region(rgn)
		printk("Ovrin: bank %d: 0x%08llx-0x%08llx%s\n", i++, (u64)rgn->base, (u64)(rgn->base + rgn->size - 1),
		       memblock_is_nomap(rgn) ? " nomap" : "");
	printk("Ovrin: command line: \"%s\"\n", cmd_line);
	printk("Ovrin: lowmem limit 0x%08llx high_memory 0x%08lx vmalloc 0x%08lx-0x%08lx max_low_pfn 0x%lx max_pfn 0x%lx\n",
	       (u64)arm_lowmem_limit, (unsigned long)high_memory, VMALLOC_START, VMALLOC_END, max_low_pfn, max_pfn);
	if (initrd_start)
		printk("Ovrin: initrd 0x%08lx-0x%08lx\n", initrd_start, initrd_end);
	printk("Ovrin: atags copy %lu bytes\n", atags_copy_size());

	static char cpuinfo[1024];
	init_machine_late();
	cpuinfo_show(cpuinfo, sizeof(cpuinfo));
	// The record as the file would show it, straight to the UART.
	printk("Ovrin: cpuinfo follows\n");
	printascii(cpuinfo);

	show_mapping("text", (unsigned long)stext);
	show_mapping("data", (unsigned long)_sdata);
	show_mapping("lowmem-end", (unsigned long)high_memory - 1);
	show_mapping("uart", DEBUG_LL_VIRT);
	show_mapping("io", 0xfec00000);
	show_mapping("pcicfg", 0xfd000000);
	show_mapping("bootdata", BOOT_DT_VIRT);
	show_mapping("vectors", VECTORS_BASE);
	show_mapping("stubs", VECTORS_BASE + PAGE_SIZE);
	show_mapping("pkmap", PKMAP_BASE);
	show_mapping("fixmap", FIXADDR_START);
	show_mapping("user", 0x8000);
}

// The system controller's page, for the reset: the final tables keep only
// the debug UART's page of the boot mapping.
constexpr map_desc bridge_desc = {0xfe020000, 0xf1020000 >> PAGE_SHIFT, PAGE_SIZE, MT_DEVICE};

// "entrycheck" on the command line: traps through the real vectors page.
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
	printk("Ovrin: entry: undefined-instruction hook gave r0=0x%08lx\n", seen);
	set_fs(USER_DS);
	u32 v = 1;
	int r = get_user(v, reinterpret_cast<const u32 __user *>(0x1000));
	printk("Ovrin: entry: get_user at 0x00001000 gave %d, value %u\n", r, v);
}

} // namespace

extern "C" __noreturn notrace void start_kernel(void)
{
	reg<u32>(SIM_SCRATCH) = 1;

	register_console(&early_console_dev);

	pr_info("Ovrin: start_kernel reached processor_id=0x%08lx __machine_arch_type=0x%08lx "
		"__atags_pointer=0x%08lx __pv_offset=0x%08x%08x\n",
		(unsigned long)processor_id, (unsigned long)__machine_arch_type,
		(unsigned long)__atags_pointer, u32(__pv_offset >> 32), u32(__pv_offset));

	// The translation sites were patched for the RAM start we run at.
	phys_addr_t pa = __pa(stext);
	pr_info("Ovrin: __pa(stext)=0x%08lx __va=0x%08lx __pa(swapper_pg_dir)=0x%08lx PHYS_OFFSET=0x%08lx\n",
		(unsigned long)pa, (unsigned long)__va(pa), (unsigned long)virt_to_phys(swapper_pg_dir),
		(unsigned long)PHYS_OFFSET);

	// Boot data lives in the fixed window, at its offset within its MiB.
	if (__atags_pointer) {
		unsigned long virt = BOOT_DATA_VIRT + (__atags_pointer & 0xfffff);
		pr_info("Ovrin: boot data at 0x%08lx word0=0x%08x", virt, reg<u32>(virt));
		// A device tree's last word proves the second section is mapped
		// when the tree crosses a MiB boundary.
		if (reg<u32>(virt) == OF_DT_MAGIC_LE) {
			u32 size = __builtin_bswap32(reg<u32>(virt + 4));
			pr_cont(" size=0x%08x", size);
			if (size >= 8 && size <= 0x100000)
				pr_cont(" last=0x%08x", reg<u32>(virt + ((size - 4) & ~3u)));
		}
		pr_cont("\n");
	}

	smp_setup_processor_id();
	char *command_line;
	setup_arch(&command_line);
	iotable_init(&bridge_desc, 1);
	// Second mark: the instructions setup_arch took.
	reg<u32>(SIM_SCRATCH) = 2;
	report_setup();
	if (strstr(command_line, "entrycheck"))
		entry_check();

	// What the start-up sequence does next with memory: boot memory to the
	// page allocator, then the start-up code and data.
	build_all_zonelists(nullptr);
	mem_init();
	printk("Ovrin: %lu pages released to the page allocator, %lu of them high memory\n", totalram_pages(),
	       zone_managed_pages(&contig_page_data.node_zones[ZONE_HIGHMEM]));
	free_initmem();
	printk("Ovrin: %lu pages after the start-up sections, first word 0x%08x\n", totalram_pages(),
	       *reinterpret_cast<const u32 *>(__init_begin));

	reg<u32>(RSTOUTN_MASK) = reg<u32>(RSTOUTN_MASK) | SOFT_RST_OUT_EN;
	reg<u32>(SYS_SOFT_RST) = reg<u32>(SYS_SOFT_RST) | SYS_SOFT_RST_BIT;
	for (;;)
		;
}

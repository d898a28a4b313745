// Stand-in for the architecture and machine set-up (setup_arch and the
// machine hooks start_kernel calls) until it is built.  Weak, so the real
// ones replace these without an edit.
//
// setup_arch reads the boot data for the command line, the memory and the
// initrd (device tree through the flattened-tree scan, ATAG list by hand),
// runs the early options, starts the early debug console if "earlyprintk"
// did not, reports the boot entry's globals, and maps the low memory with
// sections so that the initrd and boot-time allocations can be reached.
#include <asm/cacheflush.h>
#include <asm/head.h>
#include <asm/memory.h>
#include <ovrin/compiler.h>
#include <ovrin/console.h>
#include <ovrin/init.h>
#include <ovrin/memblock.h>
#include <ovrin/of_fdt.h>
#include <ovrin/printk.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/types.h>

// Stand-ins are linked into the test images as well, which lack the
// entry code, the processor routines and the start-up options: weak
// references keep those links whole (nothing there calls setup_arch).
extern "C" {
extern const char stext[] __weak, swapper_pg_dir[] __weak;
extern struct console early_console_dev __weak;
bool early_init_dt_scan(void *params);
__weak void feroceon_flush_kern_dcache_area(void *addr, size_t size);
__weak void parse_early_param(void);
}

namespace {

constexpr u32 ATAG_NONE = 0x00000000;
constexpr u32 ATAG_MEM = 0x54410002;
constexpr u32 ATAG_CMDLINE = 0x54410009;
constexpr u32 ATAG_INITRD2 = 0x54420005;
// The end of the directly mapped memory.
constexpr unsigned long LOWMEM_END = 0xf0000000;

char cmd_line[COMMAND_LINE_SIZE];

template <class T> volatile T &reg(unsigned long addr)
{
	return *reinterpret_cast<volatile T *>(addr);
}

void parse_tags(const u32 *tag)
{
	while (tag[0] >= 2 && tag[1] != ATAG_NONE) {
		switch (tag[1]) {
		case ATAG_MEM:
			memblock_add(tag[3], tag[2]);
			break;
		case ATAG_CMDLINE:
			strscpy(boot_command_line, reinterpret_cast<const char *>(tag + 2), COMMAND_LINE_SIZE);
			break;
		case ATAG_INITRD2:
			phys_initrd_start = tag[2];
			phys_initrd_size = tag[3];
			initrd_start = tag[2] - PHYS_OFFSET + PAGE_OFFSET;
			initrd_end = initrd_start + tag[3];
			break;
		}
		tag += tag[0];
	}
}

// Section mappings of the low memory with the kernel's own attributes.
void map_lowmem()
{
	phys_addr_t size = memblock_phys_mem_size();
	if (!size)
		size = 16 << 20;
	if (size > LOWMEM_END - PAGE_OFFSET)
		size = LOWMEM_END - PAGE_OFFSET;

	auto *pgd = reinterpret_cast<u32 *>(const_cast<char *>(swapper_pg_dir));
	u32 flags = pgd[PAGE_OFFSET >> 20] & 0xfffff;
	unsigned long first = PAGE_OFFSET >> 20, count = size >> 20;
	for (unsigned long i = 0; i < count; i++)
		pgd[first + i] = u32(PHYS_OFFSET + (i << 20)) | flags;
	// The table walk reads memory, not the data cache.
	feroceon_flush_kern_dcache_area(pgd + first, count * sizeof(u32));
	asm volatile("mcr p15, 0, %0, c7, c10, 4\n\t"
		     "mcr p15, 0, %0, c8, c7, 0" : : "r"(0) : "memory");
}

void report_boot_entry()
{
	pr_info("Ovrin: start_kernel reached processor_id=0x%08lx __machine_arch_type=0x%08lx "
		"__atags_pointer=0x%08lx __pv_offset=0x%08x%08x\n",
		(unsigned long)processor_id, (unsigned long)__machine_arch_type, (unsigned long)__atags_pointer,
		u32(__pv_offset >> 32), u32(__pv_offset));
	phys_addr_t pa = __pa(stext);
	pr_info("Ovrin: __pa(stext)=0x%08lx __va=0x%08lx __pa(swapper_pg_dir)=0x%08lx PHYS_OFFSET=0x%08lx\n",
		(unsigned long)pa, (unsigned long)__va(pa), (unsigned long)virt_to_phys(swapper_pg_dir),
		(unsigned long)PHYS_OFFSET);
	if (!__atags_pointer)
		return;
	unsigned long virt = BOOT_DATA_VIRT + (__atags_pointer & 0xfffff);
	pr_info("Ovrin: boot data at 0x%08lx word0=0x%08x", virt, reg<u32>(virt));
	if (reg<u32>(virt) == OF_DT_MAGIC_LE) {
		u32 size = __builtin_bswap32(reg<u32>(virt + 4));
		pr_cont(" size=0x%08x", size);
		if (size >= 8 && size <= 0x100000)
			pr_cont(" last=0x%08x", reg<u32>(virt + ((size - 4) & ~3u)));
	}
	pr_cont("\n");
}

} // namespace

extern "C" __weak void smp_setup_processor_id(void)
{
	pr_info("Booting Ovrin on physical CPU 0x%x\n", 0);
}

extern "C" __weak void __init setup_arch(char **cmdline_p)
{
	if (__atags_pointer) {
		unsigned long virt = BOOT_DATA_VIRT + (__atags_pointer & 0xfffff);
		if (reg<u32>(virt) == OF_DT_MAGIC_LE)
			early_init_dt_scan(reinterpret_cast<void *>(virt));
		else if (reg<u32>(virt + 4) == ATAG_CORE)
			parse_tags(reinterpret_cast<const u32 *>(virt));
	}

	strscpy(cmd_line, boot_command_line, COMMAND_LINE_SIZE);
	*cmdline_p = cmd_line;
	parse_early_param();
	if (!early_console) {
		early_console = &early_console_dev;
		register_console(&early_console_dev);
	}
	report_boot_entry();
	map_lowmem();
}

// No interrupt controller or clock events yet: interrupts stay masked at the
// controller.
extern "C" __weak void init_IRQ(void) {}
extern "C" __weak void mem_init(void) {}
extern "C" __weak void free_initmem(void) {}
extern "C" __weak void check_bugs(void) {}

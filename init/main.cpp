// Arrival stand-in for the start-up sequence: proves that the boot entry
// reached C with the MMU on and the boot globals in place, then resets the
// board so a simulator run ends.  The real start_kernel replaces this file.
//
// The command line is not parsed yet, so the early debug console is
// registered here as "earlyprintk" would; the lines then go through the
// kernel log to it.
#include <asm/head.h>
#include <asm/memory.h>
#include <ovrin/compiler.h>
#include <ovrin/console.h>
#include <ovrin/printk.h>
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

extern "C" const char stext[], swapper_pg_dir[];
extern "C" struct console early_console_dev;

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

	reg<u32>(RSTOUTN_MASK) = reg<u32>(RSTOUTN_MASK) | SOFT_RST_OUT_EN;
	reg<u32>(SYS_SOFT_RST) = reg<u32>(SYS_SOFT_RST) | SYS_SOFT_RST_BIT;
	for (;;)
		;
}

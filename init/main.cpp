// Arrival stand-in for the start-up sequence: proves that the boot entry
// reached C with the MMU on and the boot globals in place, then resets the
// board so a simulator run ends.  The real start_kernel replaces this file.
#include <asm/debug-ll.h>
#include <asm/head.h>
#include <asm/memory.h>
#include <ovrin/compiler.h>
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

void field(const char *name, unsigned long v)
{
	printascii(name);
	printhex8(v);
}

} // namespace

extern "C" const char stext[], swapper_pg_dir[];

extern "C" __noreturn notrace void start_kernel(void)
{
	reg<u32>(SIM_SCRATCH) = 1;

	printascii("Ovrin: start_kernel reached");
	field(" processor_id=0x", processor_id);
	field(" __machine_arch_type=0x", __machine_arch_type);
	field(" __atags_pointer=0x", __atags_pointer);
	field(" __pv_offset=0x", u32(__pv_offset >> 32));
	printhex8(u32(__pv_offset));
	printascii("\n");

	// The translation sites were patched for the RAM start we run at.
	phys_addr_t pa = __pa(stext);
	field("Ovrin: __pa(stext)=0x", pa);
	field(" __va=0x", (unsigned long)__va(pa));
	field(" __pa(swapper_pg_dir)=0x", virt_to_phys(swapper_pg_dir));
	field(" PHYS_OFFSET=0x", PHYS_OFFSET);
	printascii("\n");

	// Boot data lives in the fixed window, at its offset within its MiB.
	if (__atags_pointer) {
		unsigned long virt = BOOT_DATA_VIRT + (__atags_pointer & 0xfffff);
		field("Ovrin: boot data at 0x", virt);
		field(" word0=0x", reg<u32>(virt));
		// A device tree's last word proves the second section is mapped
		// when the tree crosses a MiB boundary.
		if (reg<u32>(virt) == OF_DT_MAGIC_LE) {
			u32 size = __builtin_bswap32(reg<u32>(virt + 4));
			field(" size=0x", size);
			if (size >= 8 && size <= 0x100000)
				field(" last=0x", reg<u32>(virt + ((size - 4) & ~3u)));
		}
		printascii("\n");
	}

	reg<u32>(RSTOUTN_MASK) = reg<u32>(RSTOUTN_MASK) | SOFT_RST_OUT_EN;
	reg<u32>(SYS_SOFT_RST) = reg<u32>(SYS_SOFT_RST) | SYS_SOFT_RST_BIT;
	for (;;)
		;
}

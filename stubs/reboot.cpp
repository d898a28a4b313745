// Stand-in for reboot and the machine restart until they are built: an
// emergency restart resets the board at once through the SoC's system
// controller.  Its page of bridge registers is mapped with ioremap once
// the vmalloc space exists; before that the boot mapping of the SoC
// registers still covers it.
#include <asm/head.h>
#include <asm/io.h>
#include <asm/memory.h>
#include <ovrin/init.h>
#include <ovrin/reboot.h>
#include <ovrin/types.h>

namespace {

constexpr unsigned long BRIDGE_PHYS = DEBUG_UART_SECT_PHYS + 0x20000;
constexpr unsigned long BRIDGE_BOOT_VIRT = DEBUG_UART_SECT_VIRT + 0x20000;
constexpr unsigned long RSTOUTN_MASK = 0x108;
constexpr unsigned long SYS_SOFT_RST = 0x10c;
constexpr u32 SOFT_RST_OUT_EN = 1 << 2;
constexpr u32 SYS_SOFT_RST_BIT = 1 << 0;

void __iomem *bridge;

volatile u32 &reg(unsigned long off)
{
	unsigned long base = bridge ? reinterpret_cast<unsigned long>(bridge) : BRIDGE_BOOT_VIRT;
	return *reinterpret_cast<volatile u32 *>(base + off);
}

int __init map_system_controller()
{
	bridge = ioremap(BRIDGE_PHYS, PAGE_SIZE);
	return 0;
}
early_initcall(map_system_controller);

} // namespace

extern "C" {
enum reboot_mode reboot_mode;

void emergency_restart(void)
{
	reg(RSTOUTN_MASK) = reg(RSTOUTN_MASK) | SOFT_RST_OUT_EN;
	reg(SYS_SOFT_RST) = reg(SYS_SOFT_RST) | SYS_SOFT_RST_BIT;
	for (;;)
		;
}

// No restart handlers are registered yet: the board resets at once.
void do_kernel_restart(char *)
{
	emergency_restart();
}
}

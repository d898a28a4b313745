// Stand-in for reboot and the machine restart until they are built: an
// emergency restart resets the board at once through the SoC's system
// controller, reached through the SoC-register stand-in's mapping of its page.
#include <ovrin/reboot.h>
#include <ovrin/types.h>

#include "soc_regs.h"

namespace {

constexpr unsigned long RSTOUTN_MASK = 0x108;
constexpr unsigned long SYS_SOFT_RST = 0x10c;
constexpr u32 SOFT_RST_OUT_EN = 1 << 2;
constexpr u32 SYS_SOFT_RST_BIT = 1 << 0;

volatile u32 &reg(unsigned long off)
{
	return *reinterpret_cast<volatile u32 *>(stub_soc_bridge_regs_mapped() + off);
}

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

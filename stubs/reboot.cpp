// Stand-in for reboot and the machine restart until they are built: an
// emergency restart resets the board at once through the SoC's system
// controller, reached through the debug mapping of its registers.
#include <ovrin/compiler.h>
#include <ovrin/types.h>

namespace {

constexpr unsigned long RSTOUTN_MASK = 0xfe020108;
constexpr unsigned long SYS_SOFT_RST = 0xfe02010c;
constexpr u32 SOFT_RST_OUT_EN = 1 << 2;
constexpr u32 SYS_SOFT_RST_BIT = 1 << 0;

volatile u32 &reg(unsigned long addr)
{
	return *reinterpret_cast<volatile u32 *>(addr);
}

} // namespace

extern "C" {
int reboot_mode;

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

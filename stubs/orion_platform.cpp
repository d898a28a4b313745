// Stand-in for the Orion platform layer's timer and the PCIe glue's SoC
// identification until they are built.  orion_time_init runs timer 0 of
// the recorded block free-running and registers it as the delay timer at
// the given rate (so the delay calibration takes its value from the
// timer), with no clock source or tick; orion5x_pcie_id reads the PCIe
// block through the static mapping of the internal registers.
#include <asm/delay.h>
#include <asm/plat-orion.h>

namespace {

constexpr unsigned long TIMER_CTRL = 0x00;
constexpr unsigned long TIMER0_RELOAD = 0x10;
constexpr unsigned long TIMER0_VAL = 0x14;
constexpr u32 TIMER0_EN = 1 << 0, TIMER0_RELOAD_EN = 1 << 1;
constexpr unsigned long PCIE_VIRT_BASE = 0xfec40000;

unsigned long timer_regs;

volatile u32 &reg(unsigned long off)
{
	return *reinterpret_cast<volatile u32 *>(timer_regs + off);
}

// Timer 0 counts down; its complement counts up.
unsigned long timer0_read()
{
	return ~reg(TIMER0_VAL);
}

constinit struct delay_timer timer0_delay = {timer0_read, 0};

} // namespace

extern "C" {

void orion_time_set_base(void __iomem *timer_base)
{
	timer_regs = reinterpret_cast<unsigned long>(timer_base);
}

void orion_time_init(void __iomem *, u32, unsigned int, unsigned int tclk)
{
	reg(TIMER0_RELOAD) = 0xffffffff;
	reg(TIMER0_VAL) = 0xffffffff;
	reg(TIMER_CTRL) = reg(TIMER_CTRL) | TIMER0_EN | TIMER0_RELOAD_EN;
	timer0_delay.freq = tclk;
	register_current_timer_delay(&timer0_delay);
}

void orion5x_pcie_id(u32 *dev, u32 *rev)
{
	*dev = *reinterpret_cast<volatile u32 *>(PCIE_VIRT_BASE) >> 16;
	*rev = *reinterpret_cast<volatile u32 *>(PCIE_VIRT_BASE + 0x8) & 0xff;
}

} // extern "C"

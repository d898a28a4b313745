// The Orion5x boards' interrupt set-up: the main controller, the handler
// that reads its cause and mask, and GPIO bank 0 with its summary
// interrupts.
#include "orion5x.h"

#include <asm/irq.h>
#include <asm/mach-hooks.h>
#include <asm/plat-orion.h>
#include <ovrin/init.h>
#include <ovrin/irqdesc.h>

namespace {

constexpr unsigned long MAIN_IRQ_MASK_VIRT = ORION5X_BRIDGE_VIRT_BASE + 0x204;
constexpr unsigned long GPIO_VIRT_BASE = ORION5X_REGS_VIRT_BASE + 0x10100;
constexpr int IRQ_ORION5X_GPIO_START = 33;
constexpr int gpio0_irqs[4] = {7, 8, 9, 10};

} // namespace

extern "C" void __init orion5x_init_irq(void)
{
	plat_orion::orion_irq_init(1, reinterpret_cast<void __iomem *>(MAIN_IRQ_MASK_VIRT));
	set_handle_irq(orion5x_legacy_handle_irq);
	plat_orion::orion_gpio_init(nullptr, 0, 32, reinterpret_cast<void __iomem *>(GPIO_VIRT_BASE), 0,
				    IRQ_ORION5X_GPIO_START, gpio0_irqs);
}

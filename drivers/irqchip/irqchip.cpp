// The device-tree interrupt-controller probe: the controllers this image
// drives, started parents first by of_irq_init.
#include <ovrin/irqchip.h>
#include <ovrin/of_irq.h>

extern "C" {

// The bridge comes first so that a tree listing it before the main
// controller still finds it; of_irq_init orders them by parent anyway.
const struct of_device_id __irqchip_of_table[] = {
	{.compatible = "marvell,orion-bridge-intc", .data = reinterpret_cast<const void *>(orion_bridge_irq_init)},
	{.compatible = "marvell,orion-intc", .data = reinterpret_cast<const void *>(orion_irq_init)},
	{},
};

void __init irqchip_init(void)
{
	of_irq_init(__irqchip_of_table);
}

} // extern "C"

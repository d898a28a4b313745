// The device-tree interrupt-controller probe: the controllers this image
// drives, started parents first by of_irq_init, and the probe of those
// bound as platform drivers.
#include <ovrin/export.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/irqchip.h>
#include <ovrin/irqdomain.h>
#include <ovrin/of_device.h>
#include <ovrin/of_irq.h>
#include <ovrin/platform_device.h>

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

int platform_irqchip_probe(struct platform_device *pdev)
{
	struct device_node *np = pdev->dev.of_node;
	struct device_node *par_np = of_irq_find_parent(np);
	const struct of_device_id *match =
		pdev->dev.driver ? of_match_device(pdev->dev.driver->of_match_table, &pdev->dev) : nullptr;
	auto irq_init_cb = match ? reinterpret_cast<of_irq_init_cb_t>(const_cast<void *>(match->data)) : nullptr;

	if (!irq_init_cb)
		return -EINVAL;
	if (par_np == np)
		par_np = nullptr;
	// The parent's domain comes with its own probe: try again after it.
	if (par_np && !irq_find_matching_fwnode(of_node_to_fwnode(par_np), DOMAIN_BUS_ANY))
		return -EPROBE_DEFER;
	return irq_init_cb(np, par_np);
}

} // extern "C"

EXPORT_SYMBOL(platform_irqchip_probe);

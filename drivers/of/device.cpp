// Devices described by the device tree: a driver's match table against
// the device's node.
#include <ovrin/device.h>
#include <ovrin/of.h>
#include <ovrin/of_device.h>

extern "C" const struct of_device_id *of_match_device(const struct of_device_id *matches, const struct device *dev)
{
	if (!matches || !dev->of_node || dev->of_node_reused)
		return nullptr;
	return of_match_node(matches, dev->of_node);
}

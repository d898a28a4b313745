// The network properties of a device-tree node: the PHY connection mode,
// by name in either of its two properties, and the station address, from
// the node's properties or else from the NVMEM cell of its device.
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/etherdevice.h>
#include <ovrin/of.h>
#include <ovrin/of_net.h>
#include <ovrin/of_platform.h>
#include <ovrin/platform_device.h>
#include <ovrin/string.h>

namespace {

// A property usable as a station address: six bytes, unicast, not zero.
const void *of_get_mac_addr(struct device_node *np, const char *name)
{
	struct property *pp = of_find_property(np, name, nullptr);
	if (pp && pp->length == ETH_ALEN && is_valid_ether_addr(static_cast<const u8 *>(pp->value)))
		return pp->value;
	return nullptr;
}

const void *of_get_mac_addr_nvmem(struct device_node *np)
{
	struct platform_device *pdev = of_find_device_by_node(np);
	if (!pdev)
		return ERR_PTR(-ENODEV);
	u8 nvmem_mac[ETH_ALEN];
	const void *mac;
	int ret = nvmem_get_mac_address(&pdev->dev, nvmem_mac);
	if (ret) {
		mac = ERR_PTR(ret);
	} else {
		mac = devm_kmemdup(&pdev->dev, nvmem_mac, ETH_ALEN, GFP_KERNEL);
		if (!mac)
			mac = ERR_PTR(-ENOMEM);
	}
	put_device(&pdev->dev);
	return mac;
}

} // namespace

extern "C" int of_get_phy_mode(struct device_node *np, phy_interface_t *interface)
{
	const char *pm;
	*interface = PHY_INTERFACE_MODE_NA;
	int err = of_property_read_string(np, "phy-mode", &pm);
	if (err < 0)
		err = of_property_read_string(np, "phy-connection-type", &pm);
	if (err < 0)
		return err;
	for (int i = 0; i < PHY_INTERFACE_MODE_MAX; i++) {
		if (!strcasecmp(pm, phy_mode_names[i])) {
			*interface = phy_interface_t(i);
			return 0;
		}
	}
	return -ENODEV;
}

extern "C" const void *of_get_mac_address(struct device_node *np)
{
	static constexpr const char *names[] = {"mac-address", "local-mac-address", "address"};
	for (const char *name : names) {
		const void *addr = of_get_mac_addr(np, name);
		if (addr)
			return addr;
	}
	return of_get_mac_addr_nvmem(np);
}

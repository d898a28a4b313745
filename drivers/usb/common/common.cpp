// What USB controller drivers read from their device-tree node: the PHY
// interface type named by "phy_type".
#include <ovrin/phy_mvebu.h>

#include <ovrin/export.h>
#include <ovrin/of.h>
#include <ovrin/string.h>

extern "C" {

// By value: the empty name is the unknown type.
const char *const usbphy_modes[6] = {
	"", "utmi", "utmi_wide", "ulpi", "serial", "hsic",
};

enum usb_phy_interface of_usb_get_phy_mode(struct device_node *np)
{
	const char *type;
	if (of_property_read_string(np, "phy_type", &type) < 0)
		return USBPHY_INTERFACE_MODE_UNKNOWN;
	for (unsigned int i = 0; i < ARRAY_SIZE(usbphy_modes); i++)
		if (!strcmp(type, usbphy_modes[i]))
			return static_cast<enum usb_phy_interface>(i);
	return USBPHY_INTERFACE_MODE_UNKNOWN;
}
EXPORT_SYMBOL_GPL(of_usb_get_phy_mode);

} // extern "C"

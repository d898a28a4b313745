// Stand-in for software nodes (firmware nodes built by drivers from
// property tables) until they are built: there are none.
#include <ovrin/errno.h>
#include <ovrin/fwnode.h>
#include <ovrin/platform_device.h>

extern "C" bool is_software_node(const struct fwnode_handle *)
{
	return false;
}

// Built-in property lists become software nodes; without those there is
// nowhere to put them.
extern "C" int device_add_properties(struct device *, const struct property_entry *)
{
	return -ENODEV;
}

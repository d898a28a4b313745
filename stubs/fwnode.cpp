// Stand-in for the firmware-node interface and the device tree's
// implementation of it until they are built.  Every firmware node is a
// device-tree node here, so the node queries read the device_node around it;
// of_fwnode_ops is an empty table that only marks a handle as a tree node.
#include <ovrin/of.h>

extern "C" constinit const struct fwnode_operations of_fwnode_ops = {};

namespace {

const struct device_node *as_of_node(const struct fwnode_handle *f)
{
	return container_of(f, const struct device_node, fwnode);
}

const char *basename(const char *path)
{
	const char *tail = path;
	for (; *path; path++)
		if (*path == '/')
			tail = path + 1;
	return tail;
}

} // namespace

extern "C" const char *fwnode_get_name(const struct fwnode_handle *fwnode)
{
	return basename(as_of_node(fwnode)->full_name);
}

extern "C" const char *fwnode_get_name_prefix(const struct fwnode_handle *fwnode)
{
	// The root's name is empty, every other name follows a "/".
	return as_of_node(fwnode)->parent ? "/" : "";
}

extern "C" unsigned int fwnode_count_parents(const struct fwnode_handle *fwnode)
{
	unsigned int n = 0;
	for (const struct device_node *np = as_of_node(fwnode)->parent; np; np = np->parent)
		n++;
	return n;
}

extern "C" struct fwnode_handle *fwnode_get_nth_parent(struct fwnode_handle *fwnode, unsigned int depth)
{
	const struct device_node *np = as_of_node(fwnode);
	while (np && depth--)
		np = np->parent;
	return np ? const_cast<struct fwnode_handle *>(&np->fwnode) : nullptr;
}

extern "C" struct fwnode_handle *fwnode_handle_get(struct fwnode_handle *fwnode)
{
	if (fwnode && fwnode->ops && fwnode->ops->get)
		return fwnode->ops->get(fwnode);
	return fwnode;
}

extern "C" void fwnode_handle_put(struct fwnode_handle *fwnode)
{
	if (fwnode && fwnode->ops && fwnode->ops->put)
		fwnode->ops->put(fwnode);
}

// No software nodes exist yet.
extern "C" bool is_software_node(const struct fwnode_handle *)
{
	return false;
}

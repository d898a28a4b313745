// Stand-in for software nodes (firmware nodes built by drivers from
// property tables) until they are built: there are none.
#include <ovrin/fwnode.h>

extern "C" bool is_software_node(const struct fwnode_handle *)
{
	return false;
}

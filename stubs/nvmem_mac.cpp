// Stand-in for the network core's NVMEM address helper until NVMEM cells
// exist: no device has a "mac-address" cell.
#include <ovrin/errno.h>
#include <ovrin/etherdevice.h>

extern "C" int nvmem_get_mac_address(struct device *, void *)
{
	return -ENOENT;
}

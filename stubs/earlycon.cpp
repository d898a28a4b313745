// Stand-in for the early-console framework until it is built: no early
// console can be started from the device tree.
#include <ovrin/earlycon.h>
#include <ovrin/errno.h>

extern "C" int of_setup_earlycon(const struct earlycon_id *, unsigned long, const char *)
{
	return -ENODEV;
}

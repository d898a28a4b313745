// Stand-in for the assigned clock defaults of device-tree nodes until
// managed, bulk and assigned clocks are built: no node assigns clock
// parents or rates.
#include <ovrin/clk.h>

extern "C" int of_clk_set_defaults(struct device_node *, bool)
{
	return 0;
}

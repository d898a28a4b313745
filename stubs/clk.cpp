// Stand-in for the clock framework until it is built: no clock has a name,
// and no node assigns clock parents or rates.
#include <ovrin/clk.h>

extern "C" const char *__clk_get_name(const struct clk *)
{
	return nullptr;
}

extern "C" int of_clk_set_defaults(struct device_node *, bool)
{
	return 0;
}

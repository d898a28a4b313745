// Stand-in for the clock framework until it is built: no clock has a name.
#include <ovrin/clk.h>

extern "C" const char *__clk_get_name(const struct clk *)
{
	return nullptr;
}

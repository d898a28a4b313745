// Clocks of the SoC: consumer view.
#pragma once

#include <ovrin/compiler.h>

struct clk;

__BEGIN_DECLS
const char *__clk_get_name(const struct clk *clk);
__END_DECLS

// Test hooks of the clock stand-in (stubs/clk.cpp).
#pragma once

#include <ovrin/compiler.h>

struct clk;

__BEGIN_DECLS
// The clock of_clk_get gave last (until it is put).
extern struct clk *stub_clk_last;
int stub_clk_enable_count(const struct clk *clk);
__END_DECLS

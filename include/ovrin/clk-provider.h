// Clocks of the SoC: provider view.
#pragma once

#include <ovrin/compiler.h>

struct of_device_id;

__BEGIN_DECLS
// Starts the device-tree clock providers of matches (NULL: every one this
// image knows), parents first.
void of_clk_init(const struct of_device_id *matches);
__END_DECLS

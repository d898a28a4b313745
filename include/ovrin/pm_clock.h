// Clocks of a bus's devices kept on while a driver is bound, for a system
// without runtime power management: a bus notifier enables the named clocks
// of each device as its driver binds and disables them when it goes.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/notifier.h>

struct bus_type;
struct dev_pm_domain;

struct pm_clk_notifier_block {
	struct notifier_block nb;
	struct dev_pm_domain *pm_domain;
	// Connection names, ended by a null; none at all means the device's
	// unnamed clock.
	const char *con_ids[];
};

__BEGIN_DECLS
void pm_clk_add_notifier(struct bus_type *bus, struct pm_clk_notifier_block *clknb);
__END_DECLS

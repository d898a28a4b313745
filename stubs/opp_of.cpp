// Stand-in for the device-tree side of operating-point tables: reading a
// table's node and properties, sharing a table between devices of one
// node, required tables and interconnect paths.
#include <ovrin/pm_opp.h>

extern "C" {

void _of_init_opp_table(struct opp_table *, struct device *, int) {}

void _of_clear_opp_table(struct opp_table *) {}

struct opp_table *_managed_opp(struct device *, int)
{
	return nullptr;
}

void _of_opp_free_required_opps(struct opp_table *, struct dev_pm_opp *) {}

int dev_pm_opp_of_find_icc_paths(struct device *, struct opp_table *)
{
	return 0;
}

} // extern "C"

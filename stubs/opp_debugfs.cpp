// Stand-in for the debugfs view of operating-point tables: the "opp"
// directory with one directory per table and per point.
#include <ovrin/pm_opp.h>

extern "C" {

void opp_debug_create_one(struct dev_pm_opp *, struct opp_table *) {}

void opp_debug_remove_one(struct dev_pm_opp *) {}

void opp_debug_register(struct opp_device *, struct opp_table *) {}

void opp_debug_unregister(struct opp_device *, struct opp_table *) {}

} // extern "C"

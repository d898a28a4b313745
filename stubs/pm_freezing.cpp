// Stand-in for the power-management core's freezing state until system
// suspend is built: it never freezes tasks, so both flags stay false.
#include <ovrin/freezer.h>

extern "C" {
constinit bool pm_freezing = false;
constinit bool pm_nosig_freezing = false;
}

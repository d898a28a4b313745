// Stand-in for wake-up sources until system suspend is built: a device can
// be marked wake-up capable, but none may wake the system.
#include <ovrin/pm_wakeup.h>

extern "C" {

int device_set_wakeup_capable(struct device *, bool)
{
	return 0;
}

bool device_may_wakeup(struct device *)
{
	return false;
}

} // extern "C"

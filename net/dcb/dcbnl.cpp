// DCB start-up: the device notifier that drops an unregistering device's
// application entries.
#include <ovrin/dcbnl.h>
#include <ovrin/init.h>
#include <ovrin/netdevice.h>

namespace {

// Set once, under the start-up's single thread or the test's.
bool dcbnl_ready;
struct notifier_block dcbnl_nb;

} // namespace

int dcbnl_init(void)
{
	if (dcbnl_ready)
		return 0;
	// dcb_app_list starts empty (the entry code makes it so).
	dcbnl_nb.notifier_call = dcbnl_netdevice_event;
	int err = register_netdevice_notifier(&dcbnl_nb);
	if (err)
		return err;
	dcbnl_ready = true;
	return 0;
}

namespace {

int __init dcbnl_initcall(void)
{
	return dcbnl_init();
}
device_initcall(dcbnl_initcall);

} // namespace

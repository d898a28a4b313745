// Stand-in for devlink until it is built: no network device has an
// instance, so no firmware version is known and nothing can be flashed.
#include <ovrin/devlink.h>
#include <ovrin/errno.h>

extern "C" {

void devlink_compat_running_version(struct net_device *, char *, size_t)
{
}

int devlink_compat_flash_update(struct net_device *, const char *)
{
	return -EOPNOTSUPP;
}

} // extern "C"

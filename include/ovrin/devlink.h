// Devlink, the device-wide management interface, as the ethtool ioctl
// reaches it for devices without firmware operations of their own.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct net_device;

__BEGIN_DECLS
// The running firmware version of the device's instance into buf (left
// alone when it has none).
void devlink_compat_running_version(struct net_device *dev, char *buf, size_t len);
// A firmware flash from the named file through the device's instance.
int devlink_compat_flash_update(struct net_device *dev, const char *file_name);
__END_DECLS

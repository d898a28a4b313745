// Stand-in for devtmpfs until it is built: there is no file system to set
// up or to mount on the root's /dev, no device node is made or removed, and
// every call succeeds.
#include <ovrin/device.h>

extern "C" int devtmpfs_create_node(struct device *)
{
	return 0;
}

extern "C" int devtmpfs_delete_node(struct device *)
{
	return 0;
}

extern "C" int devtmpfs_init(void)
{
	return 0;
}

extern "C" int devtmpfs_mount(void)
{
	return 0;
}

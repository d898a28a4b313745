// A network device's alias: the administrator's own name for it
// (ifalias), kept apart from the name programs know it by.
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/netdevice.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

extern "C" int dev_set_alias(struct net_device *dev, const char *alias, size_t len)
{
	ASSERT_RTNL();
	if (len >= IFALIASZ)
		return -EINVAL;
	char *copy = nullptr;
	if (len) {
		copy = static_cast<char *>(kmalloc(len + 1, GFP_KERNEL));
		if (!copy)
			return -ENOMEM;
		memcpy(copy, alias, len);
		copy[len] = '\0';
	}
	kfree(dev->ifalias);
	dev->ifalias = copy;
	netdev_state_change(dev);
	return 0;
}
EXPORT_SYMBOL(dev_set_alias);

extern "C" int dev_get_alias(const struct net_device *dev, char *buf, size_t len)
{
	ASSERT_RTNL();
	if (!len)
		return 0;
	buf[0] = '\0';
	if (!dev->ifalias)
		return 0;
	return int(strscpy(buf, dev->ifalias, len) < 0 ? len - 1 : strlen(buf));
}
EXPORT_SYMBOL(dev_get_alias);

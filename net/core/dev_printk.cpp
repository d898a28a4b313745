// Messages about a network device: with the driver and bus name of the
// device it sits on (when it has one), its interface name and, unless it
// is registered, its registration state before the text, so that a
// reader can tell which port of which controller spoke.
#include <ovrin/bug.h>
#include <ovrin/device.h>
#include <ovrin/netdevice.h>
#include <ovrin/printk.h>

namespace {

__printf(3, 0) void __netdev_printk(const char *level, const struct net_device *dev, const char *fmt, va_list args)
{
	struct va_format vaf = {fmt, &args};
	int lvl = level[0] == KERN_SOH_ASCII && level[1] >= '0' && level[1] <= '7' ? level[1] - '0' : -1;
	if (!dev) {
		printk("%s(NULL net_device): %pV", level, &vaf);
	} else if (const struct device *parent = dev->dev.parent) {
		dev_printk_emit(lvl, parent, "%s %s %s%s: %pV", dev_driver_string(parent), dev_name(parent),
				netdev_name(dev), netdev_reg_state(dev), &vaf);
	} else {
		printk("%s%s%s: %pV", level, netdev_name(dev), netdev_reg_state(dev), &vaf);
	}
}

} // namespace

extern "C" {

const char *netdev_reg_state(const struct net_device *dev)
{
	switch (dev->reg_state) {
	case NETREG_UNINITIALIZED:
		return " (uninitialized)";
	case NETREG_REGISTERED:
		return "";
	case NETREG_UNREGISTERING:
		return " (unregistering)";
	case NETREG_UNREGISTERED:
		return " (unregistered)";
	case NETREG_RELEASED:
		return " (released)";
	case NETREG_DUMMY:
		return " (dummy)";
	}
	WARN_ONCE(1, "%s: unknown reg_state %d\n", dev->name, dev->reg_state);
	return " (unknown)";
}

void netdev_printk(const char *level, const struct net_device *dev, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	__netdev_printk(level, dev, fmt, args);
	va_end(args);
}

} // extern "C"

#define define_netdev_printk_level(func, kern_level)                             \
	extern "C" void func(const struct net_device *dev, const char *fmt, ...) \
	{                                                                        \
		va_list args;                                                    \
		va_start(args, fmt);                                             \
		__netdev_printk(kern_level, dev, fmt, args);                     \
		va_end(args);                                                    \
	}

define_netdev_printk_level(netdev_emerg, KERN_EMERG) define_netdev_printk_level(netdev_alert, KERN_ALERT)
	define_netdev_printk_level(netdev_crit, KERN_CRIT) define_netdev_printk_level(netdev_err, KERN_ERR)
		define_netdev_printk_level(netdev_warn, KERN_WARNING)
			define_netdev_printk_level(netdev_notice, KERN_NOTICE)
				define_netdev_printk_level(netdev_info, KERN_INFO)

// The MDIO bus: allocation, registration with its reset line and the scan
// of the 32 addresses, register access under the bus lock with per-address
// counters, the "mdio_bus" class and bus type with their statistics files,
// and the device-managed forms.
#include <ovrin/delay.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/gpio_consumer.h>
#include <ovrin/lock_held.h>
#include <ovrin/mdio.h>
#include <ovrin/of.h>
#include <ovrin/of_mdio.h>
#include <ovrin/phy.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>
#include <ovrin/timer.h>

#include "phy_internal.h"

extern "C" void fsleep(unsigned long usecs)
{
	if (usecs <= 10)
		udelay(usecs);
	else if (usecs <= 20000)
		usleep_range(usecs, 2 * usecs);
	else
		msleep(unsigned((usecs + 999) / 1000));
}

// ---------------------------------------------------------------------------
// Statistics files.

namespace {

struct mdio_bus_stat_attr {
	int addr;
	unsigned int field_offset;
};

struct stat_file {
	struct device_attribute dattr;
	struct mdio_bus_stat_attr stat;
};

u64 stat_at(const struct mdio_bus_stats *s, unsigned int off)
{
	return *reinterpret_cast<const u64 *>(reinterpret_cast<const u8 *>(s) + off);
}

u64 mdio_bus_get_stat(const struct mdio_bus_stats *s, unsigned int off)
{
	return stat_at(s, off);
}

u64 mdio_bus_get_global_stat(const struct mii_bus *bus, unsigned int off)
{
	u64 sum = 0;
	for (const auto &s : bus->stats)
		sum += mdio_bus_get_stat(&s, off);
	return sum;
}

__cold ssize_t mdio_bus_stat_field_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	const struct mii_bus *bus = to_mii_bus(dev);
	const auto *f = container_of(attr, struct stat_file, dattr);
	u64 val = f->stat.addr < 0 ? mdio_bus_get_global_stat(bus, f->stat.field_offset)
				   : mdio_bus_get_stat(&bus->stats[f->stat.addr], f->stat.field_offset);
	return sysfs_emit(buf, "%llu\n", static_cast<unsigned long long>(val));
}

__cold ssize_t mdio_bus_device_stat_field_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	const struct mdio_device *mdiodev = to_mdio_device(dev);
	const auto *f = container_of(attr, struct stat_file, dattr);
	u64 val = mdio_bus_get_stat(&mdiodev->bus->stats[mdiodev->addr], f->stat.field_offset);
	return sysfs_emit(buf, "%llu\n", static_cast<unsigned long long>(val));
}

#define STAT_OFF(f) static_cast<unsigned int>(offsetof(struct mdio_bus_stats, f))
#define BUS_STAT(name, field, a)                                   \
	{                                                          \
		{{name, 0444}, mdio_bus_stat_field_show, nullptr}, \
		{                                                  \
			a, STAT_OFF(field)                         \
		}                                                  \
	}
#define BUS_STATS_AT(n)                                                                                                \
	BUS_STAT("transfers_" #n, transfers, n), BUS_STAT("errors_" #n, errors, n), BUS_STAT("writes_" #n, writes, n), \
		BUS_STAT("reads_" #n, reads, n)

// The four sums, then four files for each address.  Read-only: sysfs only
// hands them back to their show callbacks, which only read them.
constexpr struct stat_file bus_stat_files[4 + 4 * PHY_MAX_ADDR] = {
	BUS_STAT("transfers", transfers, -1),
	BUS_STAT("errors", errors, -1),
	BUS_STAT("writes", writes, -1),
	BUS_STAT("reads", reads, -1),
	BUS_STATS_AT(0),
	BUS_STATS_AT(1),
	BUS_STATS_AT(2),
	BUS_STATS_AT(3),
	BUS_STATS_AT(4),
	BUS_STATS_AT(5),
	BUS_STATS_AT(6),
	BUS_STATS_AT(7),
	BUS_STATS_AT(8),
	BUS_STATS_AT(9),
	BUS_STATS_AT(10),
	BUS_STATS_AT(11),
	BUS_STATS_AT(12),
	BUS_STATS_AT(13),
	BUS_STATS_AT(14),
	BUS_STATS_AT(15),
	BUS_STATS_AT(16),
	BUS_STATS_AT(17),
	BUS_STATS_AT(18),
	BUS_STATS_AT(19),
	BUS_STATS_AT(20),
	BUS_STATS_AT(21),
	BUS_STATS_AT(22),
	BUS_STATS_AT(23),
	BUS_STATS_AT(24),
	BUS_STATS_AT(25),
	BUS_STATS_AT(26),
	BUS_STATS_AT(27),
	BUS_STATS_AT(28),
	BUS_STATS_AT(29),
	BUS_STATS_AT(30),
	BUS_STATS_AT(31),
};

#define DEV_STAT(name, field)                                             \
	{                                                                 \
		{{name, 0444}, mdio_bus_device_stat_field_show, nullptr}, \
		{                                                         \
			-1, STAT_OFF(field)                               \
		}                                                         \
	}

constexpr struct stat_file dev_stat_files[4] = {
	DEV_STAT("transfers", transfers),
	DEV_STAT("errors", errors),
	DEV_STAT("writes", writes),
	DEV_STAT("reads", reads),
};

struct attribute *bus_stat_attrs[4 + 4 * PHY_MAX_ADDR + 1];
struct attribute *dev_stat_attrs[4 + 1];

constinit struct attribute_group mdio_bus_statistics_group = {.name = "statistics", .attrs = bus_stat_attrs};
constinit const struct attribute_group *mdio_bus_groups[] = {&mdio_bus_statistics_group, nullptr};
constinit struct attribute_group mdio_bus_device_statistics_group = {.name = "statistics", .attrs = dev_stat_attrs};
constinit const struct attribute_group *mdio_bus_dev_groups[] = {&mdio_bus_device_statistics_group, nullptr};

void fill_stat_attrs()
{
	for (size_t i = 0; i < ARRAY_SIZE(bus_stat_files); i++)
		bus_stat_attrs[i] = const_cast<struct attribute *>(&bus_stat_files[i].dattr.attr);
	for (size_t i = 0; i < ARRAY_SIZE(dev_stat_files); i++)
		dev_stat_attrs[i] = const_cast<struct attribute *>(&dev_stat_files[i].dattr.attr);
}

void mdiobus_release(struct device *d)
{
	struct mii_bus *bus = to_mii_bus(d);
	BUG_ON(bus->state != MDIOBUS_RELEASED && bus->state != MDIOBUS_ALLOCATED);
	kfree(bus);
}

int mdio_bus_match(struct device *dev, struct device_driver *drv)
{
	struct mdio_device *mdio = to_mdio_device(dev);
	if (drv->of_match_table && dev->of_node && of_match_node(drv->of_match_table, dev->of_node))
		return 1;
	if (mdio->bus_match)
		return mdio->bus_match(dev, drv);
	return 0;
}

int mdio_uevent(struct device *dev, struct kobj_uevent_env *)
{
	// No "MODALIAS" for a device without a node (-ENODEV counts as done).
	(void)dev;
	return 0;
}

} // namespace

extern "C" {

constinit struct class_ mdio_bus_class = {
	.name = "mdio_bus",
	.dev_groups = mdio_bus_groups,
	.dev_release = mdiobus_release,
};

constinit struct bus_type mdio_bus_type = {
	.name = "mdio_bus",
	.dev_groups = mdio_bus_dev_groups,
	.match = mdio_bus_match,
	.uevent = mdio_uevent,
};

int mdio_bus_init(void)
{
	fill_stat_attrs();
	int ret = class_register(&mdio_bus_class);
	if (ret)
		return ret;
	ret = bus_register(&mdio_bus_type);
	if (ret)
		class_unregister(&mdio_bus_class);
	return ret;
}

__cold void mdio_bus_exit(void)
{
	class_unregister(&mdio_bus_class);
	bus_unregister(&mdio_bus_type);
}

// ---------------------------------------------------------------------------
// Bus objects.

struct mii_bus *mdiobus_alloc_size(size_t size)
{
	size_t aligned = (sizeof(struct mii_bus) + 31) & ~size_t(31);
	size_t alloc = size ? aligned + size : sizeof(struct mii_bus);
	auto *bus = static_cast<struct mii_bus *>(kzalloc(alloc, GFP_KERNEL));
	if (!bus)
		return nullptr;
	bus->state = MDIOBUS_ALLOCATED;
	if (size)
		bus->priv = reinterpret_cast<u8 *>(bus) + aligned;
	for (int &irq : bus->irq)
		irq = PHY_POLL;
	return bus;
}

struct phy_device *mdiobus_scan(struct mii_bus *bus, int addr)
{
	struct phy_device *phydev;
	switch (bus->probe_capabilities) {
	case MDIOBUS_NO_CAP:
	case MDIOBUS_C22:
		phydev = get_phy_device(bus, addr, false);
		break;
	case MDIOBUS_C45:
		phydev = get_phy_device(bus, addr, true);
		break;
	case MDIOBUS_C22_C45:
		phydev = get_phy_device(bus, addr, false);
		if (IS_ERR(phydev))
			phydev = get_phy_device(bus, addr, true);
		break;
	default:
		return static_cast<struct phy_device *>(ERR_PTR(-ENODEV));
	}
	if (IS_ERR(phydev))
		return phydev;
	of_mdiobus_link_mdiodev(bus, &phydev->mdio);
	if (phy_device_register(phydev)) {
		phy_device_free(phydev);
		return static_cast<struct phy_device *>(ERR_PTR(-ENODEV));
	}
	return phydev;
}

int __mdiobus_register(struct mii_bus *bus, struct module *owner)
{
	if (!bus || !bus->name || !bus->read || !bus->write)
		return -EINVAL;
	BUG_ON(bus->state != MDIOBUS_ALLOCATED && bus->state != MDIOBUS_UNREGISTERED);

	bus->owner = owner;
	bus->dev.parent = bus->parent;
	bus->dev.class_ = &mdio_bus_class;
	bus->dev.groups = nullptr;
	dev_set_name(&bus->dev, "%s", bus->id);

	// A failed registration leaves the state here, so that freeing drops
	// the device reference.
	bus->state = MDIOBUS_UNREGISTERED;
	int err = device_register(&bus->dev);
	if (err) {
		pr_err("libphy: mii_bus %s failed to register\n", bus->id);
		return -EINVAL;
	}

	mutex_init(&bus->mdio_lock);
	mutex_init(&bus->shared_lock);

	struct gpio_desc *gpiod = devm_gpiod_get_optional(&bus->dev, "reset", GPIOD_OUT_LOW);
	if (IS_ERR(gpiod)) {
		err = int(PTR_ERR(gpiod));
		pr_err("mii_bus %s couldn't get reset GPIO\n", bus->id);
		device_del(&bus->dev);
		return err;
	}
	if (gpiod) {
		bus->reset_gpiod = gpiod;
		gpiod_set_value_cansleep(gpiod, 1);
		fsleep(unsigned(bus->reset_delay_us));
		gpiod_set_value_cansleep(gpiod, 0);
		if (bus->reset_post_delay_us > 0)
			fsleep(unsigned(bus->reset_post_delay_us));
	}

	if (bus->reset) {
		err = bus->reset(bus);
		if (err)
			goto error_reset_gpiod;
	}

	int i;
	for (i = 0; i < PHY_MAX_ADDR; i++) {
		if (bus->phy_mask & (1u << i))
			continue;
		struct phy_device *phydev = mdiobus_scan(bus, i);
		if (IS_ERR(phydev) && PTR_ERR(phydev) != -ENODEV) {
			err = int(PTR_ERR(phydev));
			goto error;
		}
	}

	mdiobus_setup_mdiodev_from_board_info(bus, mdiobus_create_device);
	bus->state = MDIOBUS_REGISTERED;
	dev_dbg(&bus->dev, "probed\n");
	return 0;

error:
	while (--i >= 0) {
		struct mdio_device *mdiodev = bus->mdio_map[i];
		if (!mdiodev)
			continue;
		mdiodev->device_remove(mdiodev);
		mdiodev->device_free(mdiodev);
	}
error_reset_gpiod:
	// The devices stay in reset.
	if (bus->reset_gpiod)
		gpiod_set_value_cansleep(bus->reset_gpiod, 1);
	device_del(&bus->dev);
	return err;
}

void mdiobus_unregister(struct mii_bus *bus)
{
	if (WARN_ONCE(bus->state != MDIOBUS_REGISTERED, "mdiobus_unregister of a bus that is not registered\n"))
		return;
	bus->state = MDIOBUS_UNREGISTERED;
	for (int i = 0; i < PHY_MAX_ADDR; i++) {
		struct mdio_device *mdiodev = bus->mdio_map[i];
		if (!mdiodev)
			continue;
		struct gpio_desc *reset = mdiodev->reset_gpio;
		mdiodev->device_remove(mdiodev);
		if (reset)
			gpiod_put(reset);
		mdiodev->device_free(mdiodev);
	}
	if (bus->reset_gpiod)
		gpiod_set_value_cansleep(bus->reset_gpiod, 1);
	device_del(&bus->dev);
}

void mdiobus_free(struct mii_bus *bus)
{
	if (bus->state == MDIOBUS_ALLOCATED) {
		kfree(bus);
		return;
	}
	BUG_ON(bus->state != MDIOBUS_UNREGISTERED);
	bus->state = MDIOBUS_RELEASED;
	put_device(&bus->dev);
}

} // extern "C"

namespace {

int mdio_bus_name_match(struct device *dev, const void *data)
{
	// One trailing newline on either side is ignored (a name written to a
	// sysfs file keeps its newline).
	const char *want = static_cast<const char *>(data);
	const char *have = dev_name(dev);
	size_t lw = strlen(want), lh = strlen(have);
	if (lw && want[lw - 1] == '\n')
		lw--;
	if (lh && have[lh - 1] == '\n')
		lh--;
	return lw == lh && !memcmp(want, have, lw);
}

int mdio_bus_node_match(struct device *dev, const void *data)
{
	return dev->of_node == data;
}

} // namespace

extern "C" {

struct mii_bus *mdio_find_bus(const char *mdio_name)
{
	struct device *d = class_find_device(&mdio_bus_class, nullptr, mdio_name, mdio_bus_name_match);
	return d ? to_mii_bus(d) : nullptr;
}

struct mii_bus *of_mdio_find_bus(struct device_node *mdio_bus_np)
{
	if (!mdio_bus_np)
		return nullptr;
	struct device *d = class_find_device(&mdio_bus_class, nullptr, mdio_bus_np, mdio_bus_node_match);
	return d ? to_mii_bus(d) : nullptr;
}

// ---------------------------------------------------------------------------
// Register access.

} // extern "C"

namespace {

inline void mdiobus_stats_acct(struct mdio_bus_stats *stats, bool op, int ret)
{
	// One update section: the bus lock is held and nothing preempts.
	stats->transfers++;
	if (ret < 0)
		stats->errors++;
	else if (op)
		stats->reads++;
	else
		stats->writes++;
}

} // namespace

extern "C" {

int __mdiobus_read(struct mii_bus *bus, int addr, u32 regnum)
{
	WARN_ONCE(!mutex_is_locked(&bus->mdio_lock), "__mdiobus_read without the bus lock\n");
	int ret = bus->read(bus, addr, int(regnum));
	if (ret >= 0)
		trace_mdio_access(bus, 1, addr, regnum, u16(ret));
	mdiobus_stats_acct(&bus->stats[addr], true, ret);
	return ret;
}

int __mdiobus_write(struct mii_bus *bus, int addr, u32 regnum, u16 val)
{
	WARN_ONCE(!mutex_is_locked(&bus->mdio_lock), "__mdiobus_write without the bus lock\n");
	int err = bus->write(bus, addr, int(regnum), val);
	if (err >= 0)
		trace_mdio_access(bus, 0, addr, regnum, val);
	mdiobus_stats_acct(&bus->stats[addr], false, err);
	return err;
}

int __mdiobus_modify_changed(struct mii_bus *bus, int addr, u32 regnum, u16 mask, u16 set)
{
	int ret = __mdiobus_read(bus, addr, regnum);
	if (ret < 0)
		return ret;
	u16 old = u16(ret);
	u16 val = u16((old & ~mask) | set);
	if (val == old)
		return 0;
	ret = __mdiobus_write(bus, addr, regnum, val);
	return ret < 0 ? ret : 1;
}

int mdiobus_read(struct mii_bus *bus, int addr, u32 regnum)
{
	ovrin::mutex_guard g(bus->mdio_lock);
	return __mdiobus_read(bus, addr, regnum);
}

int mdiobus_write(struct mii_bus *bus, int addr, u32 regnum, u16 val)
{
	ovrin::mutex_guard g(bus->mdio_lock);
	return __mdiobus_write(bus, addr, regnum, val);
}

int mdiobus_read_nested(struct mii_bus *bus, int addr, u32 regnum)
{
	return mdiobus_read(bus, addr, regnum);
}

int mdiobus_write_nested(struct mii_bus *bus, int addr, u32 regnum, u16 val)
{
	return mdiobus_write(bus, addr, regnum, val);
}

int mdiobus_modify(struct mii_bus *bus, int addr, u32 regnum, u16 mask, u16 set)
{
	ovrin::mutex_guard g(bus->mdio_lock);
	int err = __mdiobus_modify_changed(bus, addr, regnum, mask, set);
	return err < 0 ? err : 0;
}

} // extern "C"

// ---------------------------------------------------------------------------
// Device-managed forms.

namespace {

struct mdiobus_devres {
	struct mii_bus *mii;
};

void devm_mdiobus_free(struct device *, void *res)
{
	mdiobus_free(static_cast<struct mdiobus_devres *>(res)->mii);
}

__cold void devm_mdiobus_unregister(struct device *, void *res)
{
	mdiobus_unregister(static_cast<struct mdiobus_devres *>(res)->mii);
}

int mdiobus_devres_match(struct device *, void *res, void *data)
{
	return static_cast<struct mdiobus_devres *>(res)->mii == data;
}

} // namespace

extern "C" {

struct mii_bus *devm_mdiobus_alloc_size(struct device *dev, int sizeof_priv)
{
	auto *dr = static_cast<struct mdiobus_devres *>(
		devres_alloc(devm_mdiobus_free, sizeof(struct mdiobus_devres), GFP_KERNEL));
	if (!dr)
		return nullptr;
	dr->mii = mdiobus_alloc_size(size_t(sizeof_priv));
	if (!dr->mii) {
		devres_free(dr);
		return nullptr;
	}
	devres_add(dev, dr);
	return dr->mii;
}

__cold int __devm_mdiobus_register(struct device *dev, struct mii_bus *bus, struct module *owner)
{
	if (WARN_ON(!devres_find(dev, devm_mdiobus_free, mdiobus_devres_match, bus)))
		return -EINVAL;
	auto *dr = static_cast<struct mdiobus_devres *>(
		devres_alloc(devm_mdiobus_unregister, sizeof(struct mdiobus_devres), GFP_KERNEL));
	if (!dr)
		return -ENOMEM;
	int ret = __mdiobus_register(bus, owner);
	if (ret) {
		devres_free(dr);
		return ret;
	}
	dr->mii = bus;
	devres_add(dev, dr);
	return 0;
}

__cold int __devm_of_mdiobus_register(struct device *dev, struct mii_bus *mdio, struct device_node *np,
				      struct module *owner)
{
	if (WARN_ON(!devres_find(dev, devm_mdiobus_free, mdiobus_devres_match, mdio)))
		return -EINVAL;
	auto *dr = static_cast<struct mdiobus_devres *>(
		devres_alloc(devm_mdiobus_unregister, sizeof(struct mdiobus_devres), GFP_KERNEL));
	if (!dr)
		return -ENOMEM;
	int ret = __of_mdiobus_register(mdio, np, owner);
	if (ret) {
		devres_free(dr);
		return ret;
	}
	dr->mii = mdio;
	devres_add(dev, dr);
	return 0;
}

} // extern "C"

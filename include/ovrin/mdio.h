// MDIO buses and the devices on them: the bus object a controller driver
// fills in and registers, register access serialised by the bus lock and
// counted per address, the generic device every PHY embeds, MDIO drivers,
// and the board records that name devices on buses not registered yet.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/device.h>
#include <ovrin/mutex.h>
#include <ovrin/types.h>

#define MDIO_NAME_SIZE 32
#define MII_BUS_ID_SIZE 61
#define PHY_MAX_ADDR 32

struct module;
struct gpio_desc;
struct reset_control;
struct phy_device;
struct phy_package_shared;
struct device_node;

// Clause-45 register numbers in a bus access: bit 30 marks them, the MMD
// in bits 20:16, the register in 15:0.
#define MII_ADDR_C45 (1u << 30)
#define MII_DEVADDR_C45_SHIFT 16
#define MII_REGADDR_C45_MASK 0xffffu

inline u32 mdiobus_c45_addr(int devad, u16 regnum)
{
	return MII_ADDR_C45 | u32(devad) << MII_DEVADDR_C45_SHIFT | regnum;
}

// The MII ioctls' clause-45 form of phy_id.
#define MDIO_PHY_ID_C45 0x8000
#define MDIO_PHY_ID_PRTAD 0x03e0
#define MDIO_PHY_ID_DEVAD 0x001f
#define MDIO_PHY_ID_C45_MASK (MDIO_PHY_ID_C45 | 0x7c00)

inline bool mdio_phy_id_is_c45(int phy_id)
{
	return (phy_id & MDIO_PHY_ID_C45) && !(phy_id & ~(MDIO_PHY_ID_C45 | MDIO_PHY_ID_PRTAD | MDIO_PHY_ID_DEVAD));
}

inline u16 mdio_phy_id_prtad(int phy_id)
{
	return u16((phy_id & MDIO_PHY_ID_PRTAD) >> 5);
}

inline u16 mdio_phy_id_devad(int phy_id)
{
	return u16(phy_id & MDIO_PHY_ID_DEVAD);
}

// One address's counters; this uniprocessor build needs no sequence
// marker to read them whole.
struct mdio_bus_stats {
	u64 transfers;
	u64 errors;
	u64 writes;
	u64 reads;
};

enum mdiobus_state {
	MDIOBUS_ALLOCATED = 1,
	MDIOBUS_REGISTERED,
	MDIOBUS_UNREGISTERED,
	MDIOBUS_RELEASED,
};

enum mdiobus_probe_caps {
	MDIOBUS_NO_CAP = 0,
	MDIOBUS_C22,
	MDIOBUS_C45,
	MDIOBUS_C22_C45,
};

struct mdio_device;

struct mii_bus {
	struct module *owner;
	const char *name;
	char id[MII_BUS_ID_SIZE];
	void *priv;
	int (*read)(struct mii_bus *bus, int addr, int regnum);
	int (*write)(struct mii_bus *bus, int addr, int regnum, u16 val);
	int (*reset)(struct mii_bus *bus);
	struct mdio_bus_stats stats[PHY_MAX_ADDR];
	// Serialises every access to the bus.
	struct mutex mdio_lock;
	struct device *parent;
	enum mdiobus_state state;
	struct device dev;
	struct mdio_device *mdio_map[PHY_MAX_ADDR];
	u32 phy_mask;
	u32 phy_ignore_ta_mask;
	int irq[PHY_MAX_ADDR];
	int reset_delay_us;
	int reset_post_delay_us;
	struct gpio_desc *reset_gpiod;
	enum mdiobus_probe_caps probe_capabilities;
	// Guards shared.
	struct mutex shared_lock;
	struct phy_package_shared *shared[PHY_MAX_ADDR];
};

#define to_mii_bus(d) container_of(d, struct mii_bus, dev)

// mdio_device.flags
#define MDIO_DEVICE_FLAG_PHY 1
// mdio_driver_common.flags
#define MDIO_DEVICE_IS_PHY 0x80000000u

struct mdio_device {
	struct device dev;
	struct mii_bus *bus;
	char modalias[MDIO_NAME_SIZE];
	int (*bus_match)(struct device *dev, struct device_driver *drv);
	void (*device_free)(struct mdio_device *mdiodev);
	void (*device_remove)(struct mdio_device *mdiodev);
	int addr;
	int flags;
	struct gpio_desc *reset_gpio;
	struct reset_control *reset_ctrl;
	unsigned int reset_assert_delay;
	unsigned int reset_deassert_delay;
};

#define to_mdio_device(d) container_of(d, struct mdio_device, dev)

struct mdio_driver_common {
	struct device_driver driver;
	int flags;
};

#define to_mdio_common_driver(d) container_of(d, struct mdio_driver_common, driver)

struct mdio_driver {
	struct mdio_driver_common mdiodrv;
	int (*probe)(struct mdio_device *mdiodev);
	void (*remove)(struct mdio_device *mdiodev);
	void (*shutdown)(struct mdio_device *mdiodev);
};

#define to_mdio_driver(d) container_of(to_mdio_common_driver(d), struct mdio_driver, mdiodrv)

// Devices of an MDIO bus declared by board code before the bus exists: a
// record names the bus by its id and the device by its address there and
// the driver that is to bind to it.
struct mdio_board_info {
	const char *bus_id;
	char modalias[MDIO_NAME_SIZE];
	int mdio_addr;
	const void *platform_data;
};

__BEGIN_DECLS
extern struct bus_type mdio_bus_type;
extern struct class_ mdio_bus_class;

// Bus objects.
struct mii_bus *mdiobus_alloc_size(size_t size);
int __mdiobus_register(struct mii_bus *bus, struct module *owner);
void mdiobus_unregister(struct mii_bus *bus);
void mdiobus_free(struct mii_bus *bus);
struct phy_device *mdiobus_scan(struct mii_bus *bus, int addr);
struct mii_bus *mdio_find_bus(const char *mdio_name);
struct mii_bus *of_mdio_find_bus(struct device_node *mdio_bus_np);
struct mii_bus *devm_mdiobus_alloc_size(struct device *dev, int sizeof_priv);
int __devm_mdiobus_register(struct device *dev, struct mii_bus *bus, struct module *owner);
int mdio_bus_init(void);
void mdio_bus_exit(void);

// Register access: the double-underscore forms with mdio_lock held.
int __mdiobus_read(struct mii_bus *bus, int addr, u32 regnum);
int __mdiobus_write(struct mii_bus *bus, int addr, u32 regnum, u16 val);
int __mdiobus_modify_changed(struct mii_bus *bus, int addr, u32 regnum, u16 mask, u16 set);
int mdiobus_read(struct mii_bus *bus, int addr, u32 regnum);
int mdiobus_write(struct mii_bus *bus, int addr, u32 regnum, u16 val);
int mdiobus_read_nested(struct mii_bus *bus, int addr, u32 regnum);
int mdiobus_write_nested(struct mii_bus *bus, int addr, u32 regnum, u16 val);
int mdiobus_modify(struct mii_bus *bus, int addr, u32 regnum, u16 mask, u16 set);

// Microsecond waits of the reset lines: busy up to 10, sleeping above.
void fsleep(unsigned long usecs);

// Devices on a bus.
int mdiobus_register_device(struct mdio_device *mdiodev);
int mdiobus_unregister_device(struct mdio_device *mdiodev);
struct phy_device *mdiobus_get_phy(struct mii_bus *bus, int addr);
bool mdiobus_is_registered_device(struct mii_bus *bus, int addr);
struct mdio_device *mdio_device_create(struct mii_bus *bus, int addr);
int mdio_device_register(struct mdio_device *mdiodev);
void mdio_device_remove(struct mdio_device *mdiodev);
void mdio_device_free(struct mdio_device *mdiodev);
void mdio_device_reset(struct mdio_device *mdiodev, int value);
int mdio_device_bus_match(struct device *dev, struct device_driver *drv);
int mdio_driver_register(struct mdio_driver *drv);
void mdio_driver_unregister(struct mdio_driver *drv);

// Board records: copies of n records (0, or -ENOMEM).
int mdiobus_register_board_info(const struct mdio_board_info *info, unsigned int n);
void mdiobus_setup_mdiodev_from_board_info(struct mii_bus *bus,
					   int (*cb)(struct mii_bus *bus, struct mdio_board_info *bi));
__END_DECLS

#define mdiobus_alloc() mdiobus_alloc_size(0)
#define mdiobus_register(bus) __mdiobus_register(bus, THIS_MODULE)
#define devm_mdiobus_register(dev, bus) __devm_mdiobus_register(dev, bus, THIS_MODULE)

// Where an adapter's clients come from: the board records registered
// before the buses exist, the child nodes of the adapter's device-tree
// node and class-based detection; the device-tree match of clients made
// without a node; and the set-up of an adapter's bus recovery.
#include <ovrin/bug.h>
#include <ovrin/delay.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fwnode.h>
#include <ovrin/gpio_consumer.h>
#include <ovrin/i2c.h>
#include <ovrin/i2c_smbus.h>
#include <ovrin/init.h>
#include <ovrin/module.h>
#include <ovrin/of.h>
#include <ovrin/of_device.h>
#include <ovrin/pinctrl.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

#include "i2c-core.h"

namespace {

struct i2c_devinfo {
	struct list_head list;
	int busnum;
	struct i2c_board_info board_info;
};

// Guards __i2c_board_list and __i2c_first_dynamic_bus_num.
constinit struct mutex board_lock;
BSS_INIT_LIST_HEAD(i2c_board_lock_waiters, &board_lock.wait_list);
constinit struct list_head board_list;
BSS_INIT_LIST_HEAD(i2c_board_list_init, &board_list);

int of_i2c_get_board_info(struct device_node *node, struct i2c_board_info *info)
{
	*info = {};
	if (of_modalias_node(node, info->type, sizeof(info->type)) < 0) {
		pr_err("of_i2c: modalias failure on %pOF\n", node);
		return -EINVAL;
	}
	u32 addr;
	int ret = of_property_read_u32(node, "reg", &addr);
	if (ret) {
		pr_err("of_i2c: invalid reg on %pOF\n", node);
		return ret;
	}
	if (addr & (1u << 31)) {
		addr &= ~(1u << 31);
		info->flags |= I2C_CLIENT_TEN;
	}
	if (addr & (1u << 30)) {
		addr &= ~(1u << 30);
		info->flags |= I2C_CLIENT_SLAVE;
	}
	info->addr = u16(addr);
	info->of_node = node;
	info->fwnode = &node->fwnode;
	if (of_property_read_bool(node, "host-notify"))
		info->flags |= I2C_CLIENT_HOST_NOTIFY;
	if (of_get_property(node, "wakeup-source", nullptr))
		info->flags |= I2C_CLIENT_WAKE;
	return 0;
}

void of_i2c_register_devices(struct i2c_adapter *adap)
{
	if (!adap->dev.of_node)
		return;
	dev_dbg(&adap->dev, "of_i2c: walking child nodes\n");
	struct device_node *bus = of_get_child_by_name(adap->dev.of_node, "i2c-bus");
	if (!bus)
		bus = of_node_get(adap->dev.of_node);
	struct device_node *node;
	for_each_available_child_of_node(bus, node) {
		// Scans run in process context, one adapter at a time:
		// nothing comes between the test and the set.
		if (of_node_check_flag(node, OF_POPULATED))
			continue;
		of_node_set_flag(node, OF_POPULATED);
		dev_dbg(&adap->dev, "of_i2c: register %pOF\n", node);
		struct i2c_board_info info;
		bool failed = of_i2c_get_board_info(node, &info) != 0;
		if (!failed) {
			struct i2c_client *client = i2c_new_client_device(adap, &info);
			if (IS_ERR(client)) {
				dev_err(&adap->dev, "of_i2c: Failure registering %pOF\n", node);
				failed = true;
			}
		}
		if (failed) {
			dev_err(&adap->dev, "Failed to create I2C device for %pOF\n", node);
			of_node_clear_flag(node, OF_POPULATED);
		}
	}
	of_node_put(bus);
}

bool i2c_default_probe(struct i2c_adapter *adap, unsigned short addr)
{
	union i2c_smbus_data dummy;
	int err;
	if ((addr & ~0x07) == 0x30 || (addr & ~0x0f) == 0x50 || !i2c_check_functionality(adap, I2C_FUNC_SMBUS_QUICK)) {
		if (!i2c_check_functionality(adap, I2C_FUNC_SMBUS_READ_BYTE)) {
			dev_warn(&adap->dev, "No suitable probing method supported for address 0x%02X\n", addr);
			return false;
		}
		err = i2c_smbus_xfer(adap, addr, 0, I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &dummy);
	} else {
		err = i2c_smbus_xfer(adap, addr, 0, I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, nullptr);
	}
	return err >= 0;
}

int i2c_detect_address(struct i2c_client *temp_client, struct i2c_driver *driver)
{
	struct i2c_adapter *adapter = temp_client->adapter;
	int addr = temp_client->addr;
	if (i2c_check_7bit_addr_validity_strict(u16(addr))) {
		dev_warn(&adapter->dev, "Invalid probe address 0x%02x\n", addr);
		return -EINVAL;
	}
	if (i2c_check_addr_busy(adapter, addr) || !i2c_default_probe(adapter, u16(addr)))
		return 0;
	struct i2c_board_info info = {};
	info.addr = u16(addr);
	int err = driver->detect(temp_client, &info);
	if (err)
		return err == -ENODEV ? 0 : err;
	if (!info.type[0]) {
		dev_err(&adapter->dev, "%s detection function provided no name for 0x%x\n", driver->driver.name, addr);
		return 0;
	}
	if (adapter->class_ & I2C_CLASS_DEPRECATED)
		dev_warn(&adapter->dev,
			 "This adapter will soon drop class based instantiation of devices. Please make sure client "
			 "0x%02x gets instantiated by other means. Check "
			 "'Documentation/i2c/instantiating-devices.rst' for details.\n",
			 info.addr);
	dev_dbg(&adapter->dev, "Creating %s at 0x%02x\n", info.type, info.addr);
	struct i2c_client *client = i2c_new_client_device(adapter, &info);
	if (!IS_ERR(client))
		list_add_tail(&client->detected, &driver->clients);
	else
		dev_err(&adapter->dev, "Failed creating %s at 0x%02x\n", info.type, info.addr);
	return 0;
}

int i2c_detect(struct i2c_adapter *adapter, struct i2c_driver *driver)
{
	const unsigned short *address_list = driver->address_list;
	if (!driver->detect || !address_list)
		return 0;
	if (adapter->class_ == I2C_CLASS_DEPRECATED) {
		dev_dbg(&adapter->dev,
			"This adapter dropped support for I2C classes and won't auto-detect %s devices anymore. If "
			"you need it, check 'Documentation/i2c/instantiating-devices.rst' for alternatives.\n",
			driver->driver.name);
		return 0;
	}
	if (!(adapter->class_ & driver->class_))
		return 0;
	auto *temp_client = static_cast<struct i2c_client *>(kzalloc(sizeof(struct i2c_client), GFP_KERNEL));
	if (!temp_client)
		return -ENOMEM;
	temp_client->adapter = adapter;
	int err = 0;
	for (int i = 0; address_list[i] != I2C_CLIENT_END; i++) {
		dev_dbg(&adapter->dev, "found normal entry for adapter %d, addr 0x%02x\n", adapter->nr,
			address_list[i]);
		temp_client->addr = address_list[i];
		err = i2c_detect_address(temp_client, driver);
		if (err)
			break;
	}
	kfree(temp_client);
	return err;
}

int detect_on_adapter(struct device *dev, void *data)
{
	struct i2c_adapter *adap = i2c_verify_adapter(dev);
	if (adap)
		i2c_detect(adap, static_cast<struct i2c_driver *>(data));
	return 0;
}

void remove_driver_clients_on(struct i2c_driver *driver, struct i2c_adapter *adap)
{
	struct i2c_client *client, *next;
	list_for_each_entry_safe(client, next, &driver->clients, detected) {
		if (adap && client->adapter != adap)
			continue;
		dev_dbg(&client->adapter->dev, "Removing %s at 0x%x\n", client->name, client->addr);
		list_del(&client->detected);
		i2c_unregister_device(client);
	}
}

int forget_on_adapter(struct device_driver *drv, void *data)
{
	remove_driver_clients_on(to_i2c_driver(drv), static_cast<struct i2c_adapter *>(data));
	return 0;
}

int detect_with_driver(struct device_driver *drv, void *data)
{
	i2c_detect(static_cast<struct i2c_adapter *>(data), to_i2c_driver(drv));
	return 0;
}

int set_scl_gpio_value_get(struct i2c_adapter *adap)
{
	return gpiod_get_value_cansleep(adap->bus_recovery_info->scl_gpiod);
}

void set_scl_gpio_value(struct i2c_adapter *adap, int val)
{
	gpiod_set_value_cansleep(adap->bus_recovery_info->scl_gpiod, val);
}

int get_sda_gpio_value(struct i2c_adapter *adap)
{
	return gpiod_get_value_cansleep(adap->bus_recovery_info->sda_gpiod);
}

void set_sda_gpio_value(struct i2c_adapter *adap, int val)
{
	gpiod_set_value_cansleep(adap->bus_recovery_info->sda_gpiod, val);
}

} // namespace

extern "C" {

void i2c_raise_first_dynamic(int floor)
{
	ovrin::mutex_guard lock(board_lock);
	if (__i2c_first_dynamic_bus_num < floor)
		__i2c_first_dynamic_bus_num = floor;
}

int i2c_register_board_info(int busnum, const struct i2c_board_info *info, unsigned int len)
{
	ovrin::mutex_guard lock(board_lock);
	if (busnum >= __i2c_first_dynamic_bus_num)
		__i2c_first_dynamic_bus_num = busnum + 1;
	for (unsigned int i = 0; i < len; i++, info++) {
		auto *devinfo = static_cast<struct i2c_devinfo *>(kzalloc(sizeof(struct i2c_devinfo), GFP_KERNEL));
		if (!devinfo) {
			pr_debug("i2c-core: can't register boardinfo!\n");
			return -ENOMEM;
		}
		devinfo->busnum = busnum;
		devinfo->board_info = *info;
		// No software nodes exist to copy a property list into; boards
		// hand over records that live for good.
		if (info->resources) {
			void *res =
				kmemdup(info->resources, info->num_resources * sizeof(*info->resources), GFP_KERNEL);
			if (!res) {
				kfree(devinfo);
				return -ENOMEM;
			}
			devinfo->board_info.resources = static_cast<const struct resource *>(res);
		}
		list_add_tail(&devinfo->list, &board_list);
	}
	return 0;
}

void i2c_scan_clients(struct i2c_adapter *adap)
{
	of_i2c_register_devices(adap);
	{
		ovrin::mutex_guard lock(board_lock);
		if (adap->nr < __i2c_first_dynamic_bus_num) {
			struct i2c_devinfo *devinfo;
			list_for_each_entry(devinfo, &board_list, list) {
				if (devinfo->busnum == adap->nr &&
				    IS_ERR(i2c_new_client_device(adap, &devinfo->board_info)))
					dev_err(&adap->dev, "Can't create device at 0x%02x\n",
						devinfo->board_info.addr);
			}
		}
	}
}

void i2c_detect_adapter(struct i2c_adapter *adap)
{
	bus_for_each_drv(&i2c_bus_type, nullptr, adap, detect_with_driver);
}

const struct of_device_id *i2c_of_match_device(const struct of_device_id *matches, struct i2c_client *client)
{
	if (!(client && matches))
		return nullptr;
	const struct of_device_id *match = of_match_device(matches, &client->dev);
	if (match)
		return match;
	for (; matches->compatible[0]; matches++) {
		const char *compat = matches->compatible;
		const char *comma = strchr(compat, ',');
		const char *tail = comma ? comma + 1 : compat;
		if (sysfs_streq(client->name, compat) || sysfs_streq(client->name, tail))
			return matches;
	}
	return nullptr;
}

void i2c_detect_all(struct i2c_driver *driver)
{
	bus_for_each_dev(&i2c_bus_type, nullptr, driver, detect_on_adapter);
}

void i2c_remove_detected(struct i2c_adapter *adap)
{
	bus_for_each_drv(&i2c_bus_type, nullptr, adap, forget_on_adapter);
}

void i2c_forget_driver_clients(struct i2c_driver *driver)
{
	remove_driver_clients_on(driver, nullptr);
}

void i2c_recovery_pins(struct i2c_bus_recovery_info *bri, bool gpio)
{
	if (bri->pinctrl)
		pinctrl_select_state(bri->pinctrl, gpio ? bri->pins_gpio : bri->pins_default);
}

int i2c_init_recovery(struct i2c_adapter *adap)
{
	struct i2c_bus_recovery_info *bri = adap->bus_recovery_info;
	if (!bri)
		return 0;
	if (!bri->pinctrl) {
		bri->pins_default = nullptr;
		bri->pins_gpio = nullptr;
	} else {
		if (!bri->pins_default) {
			struct pinctrl_state *s = pinctrl_lookup_state(bri->pinctrl, "default");
			if (IS_ERR(s))
				dev_dbg(&adap->dev, "default state not found for GPIO recovery\n");
			else
				bri->pins_default = s;
		}
		if (!bri->pins_gpio) {
			struct pinctrl_state *s = pinctrl_lookup_state(bri->pinctrl, "gpio");
			if (IS_ERR(s))
				s = pinctrl_lookup_state(bri->pinctrl, "recovery");
			if (IS_ERR(s))
				dev_dbg(&adap->dev, "no gpio or recovery state found for GPIO recovery\n");
			else
				bri->pins_gpio = s;
		}
		if (bri->pins_default && bri->pins_gpio) {
			dev_info(&adap->dev, "using pinctrl states for GPIO recovery\n");
		} else {
			bri->pinctrl = nullptr;
			bri->pins_default = nullptr;
			bri->pins_gpio = nullptr;
		}
	}

	if (!bri->recover_bus || bri->recover_bus == i2c_generic_scl_recovery) {
		struct device *dev = &adap->dev;
		i2c_recovery_pins(bri, true);
		if (!bri->scl_gpiod) {
			struct gpio_desc *g = devm_gpiod_get(dev, "scl", GPIOD_OUT_HIGH_OPEN_DRAIN);
			if (PTR_ERR(g) == -EPROBE_DEFER)
				return -EPROBE_DEFER;
			if (!IS_ERR(g)) {
				bri->scl_gpiod = g;
				bri->recover_bus = i2c_generic_scl_recovery;
				dev_info(dev, "using generic GPIOs for recovery\n");
			}
		}
		if (bri->scl_gpiod && !bri->sda_gpiod) {
			gpiod_direction_output(bri->scl_gpiod, 0);
			udelay(10);
			struct gpio_desc *g = devm_gpiod_get(dev, "sda", GPIOD_IN);
			udelay(10);
			gpiod_direction_output(bri->scl_gpiod, 1);
			if (PTR_ERR(g) == -EPROBE_DEFER)
				return -EPROBE_DEFER;
			if (!IS_ERR(g))
				bri->sda_gpiod = g;
		}
		i2c_recovery_pins(bri, false);
	}

	const char *err_str = nullptr;
	bool is_error = false;
	if (!bri->recover_bus) {
		err_str = "no suitable method provided";
	} else if (bri->recover_bus == i2c_generic_scl_recovery) {
		if (bri->scl_gpiod) {
			bri->get_scl = set_scl_gpio_value_get;
			bri->set_scl = set_scl_gpio_value;
			if (bri->sda_gpiod) {
				bri->get_sda = get_sda_gpio_value;
				if (gpiod_get_direction(bri->sda_gpiod) == 0)
					bri->set_sda = set_sda_gpio_value;
			}
		} else if (!bri->set_scl || !bri->get_scl) {
			err_str = "no {get|set}_scl() found";
			is_error = true;
		} else if (!bri->set_sda && !bri->get_sda) {
			err_str = "either get_sda() or set_sda() needed";
			is_error = true;
		}
	}
	if (err_str) {
		if (is_error)
			dev_err(&adap->dev, "Not using recovery: %s\n", err_str);
		else
			dev_dbg(&adap->dev, "Not using recovery: %s\n", err_str);
		adap->bus_recovery_info = nullptr;
	}
	return 0;
}

struct i2c_client *i2c_new_scanned_device(struct i2c_adapter *adap, struct i2c_board_info *info,
					  const unsigned short *addr_list,
					  bool (*probe)(struct i2c_adapter *adap, unsigned short addr))
{
	if (!probe)
		probe = i2c_default_probe;
	int i;
	for (i = 0; addr_list[i] != I2C_CLIENT_END; i++) {
		if (i2c_check_7bit_addr_validity_strict(addr_list[i]) < 0) {
			dev_warn(&adap->dev, "Invalid 7-bit address 0x%02x\n", addr_list[i]);
			continue;
		}
		if (i2c_check_addr_busy(adap, addr_list[i])) {
			dev_dbg(&adap->dev, "Address 0x%02x already in use, not probing\n", addr_list[i]);
			continue;
		}
		if (probe(adap, addr_list[i]))
			break;
	}
	if (addr_list[i] == I2C_CLIENT_END) {
		dev_dbg(&adap->dev, "Probing failed, no device found\n");
		return static_cast<struct i2c_client *>(ERR_PTR(-ENODEV));
	}
	info->addr = addr_list[i];
	return i2c_new_client_device(adap, info);
}

bool i2c_probe_func_quick_read(struct i2c_adapter *adap, unsigned short addr)
{
	return i2c_smbus_xfer(adap, addr, 0, I2C_SMBUS_READ, 0, I2C_SMBUS_QUICK, nullptr) >= 0;
}

int i2c_get_device_id(const struct i2c_client *client, struct i2c_device_identity *id)
{
	struct i2c_adapter *adap = client->adapter;
	if (!i2c_check_functionality(adap, I2C_FUNC_SMBUS_READ_I2C_BLOCK))
		return -EOPNOTSUPP;
	union i2c_smbus_data raw = {};
	raw.block[0] = 3;
	int ret = i2c_smbus_xfer(adap, I2C_ADDR_DEVICE_ID, 0, I2C_SMBUS_READ, u8(client->addr << 1),
				 I2C_SMBUS_I2C_BLOCK_DATA, &raw);
	if (ret)
		return ret;
	id->manufacturer_id = u16((raw.block[1] << 4) | (raw.block[2] >> 4));
	id->part_id = u16(((raw.block[2] & 0xf) << 5) | (raw.block[3] >> 3));
	id->die_revision = u8(raw.block[3] & 0x7);
	return 0;
}

void i2c_parse_fw_timings(struct device *dev, struct i2c_timings *t, bool use_defaults)
{
	struct fwnode_handle *fw = dev_fwnode(dev);
	auto read = [fw, use_defaults](const char *prop, u32 *field, u32 def) {
		u32 v;
		if (fw && fwnode_property_read_u32(fw, prop, &v) == 0)
			*field = v;
		else if (use_defaults)
			*field = def;
	};
	read("clock-frequency", &t->bus_freq_hz, I2C_MAX_STANDARD_MODE_FREQ);
	read("i2c-scl-rising-time-ns", &t->scl_rise_ns,
	     t->bus_freq_hz <= I2C_MAX_STANDARD_MODE_FREQ ? 1000
	     : t->bus_freq_hz <= I2C_MAX_FAST_MODE_FREQ	  ? 300
							  : 120);
	read("i2c-scl-falling-time-ns", &t->scl_fall_ns, t->bus_freq_hz <= I2C_MAX_FAST_MODE_FREQ ? 300 : 120);
	read("i2c-scl-internal-delay-ns", &t->scl_int_delay_ns, 0);
	read("i2c-sda-falling-time-ns", &t->sda_fall_ns, t->scl_fall_ns);
	read("i2c-sda-hold-time-ns", &t->sda_hold_ns, 0);
	read("i2c-digital-filter-width-ns", &t->digital_filter_width_ns, 0);
	read("i2c-analog-filter-cutoff-frequency", &t->analog_filter_cutoff_freq_hz, 0);
}

struct i2c_client *of_find_i2c_device_by_node(struct device_node *node)
{
	struct device *dev = bus_find_device(&i2c_bus_type, nullptr, node, device_match_of_node);
	if (!dev)
		return nullptr;
	struct i2c_client *client = i2c_verify_client(dev);
	if (!client)
		put_device(dev);
	return client;
}

struct i2c_adapter *of_find_i2c_adapter_by_node(struct device_node *node)
{
	// A multiplexer's adapter carries no node of its own: its parent does.
	auto match = [](struct device *dev, const void *np) -> int {
		return dev->of_node == np || (dev->parent && dev->parent->of_node == np);
	};
	struct device *dev = bus_find_device(&i2c_bus_type, nullptr, node, match);
	if (!dev)
		return nullptr;
	struct i2c_adapter *adapter = i2c_verify_adapter(dev);
	if (!adapter)
		put_device(dev);
	return adapter;
}

struct i2c_adapter *of_get_i2c_adapter_by_node(struct device_node *node)
{
	struct i2c_adapter *adapter = of_find_i2c_adapter_by_node(node);
	if (adapter && !try_module_get(adapter->owner)) {
		put_device(&adapter->dev);
		adapter = nullptr;
	}
	return adapter;
}

const void *i2c_get_match_data(const struct i2c_client *client)
{
	const void *data = of_device_get_match_data(&client->dev);
	if (data)
		return data;
	if (!client->dev.driver)
		return nullptr;
	const struct i2c_device_id *match = i2c_match_id(to_i2c_driver(client->dev.driver)->id_table, client);
	return match ? reinterpret_cast<const void *>(match->driver_data) : nullptr;
}

struct i2c_client *i2c_new_ancillary_device(struct i2c_client *client, const char *name, u16 default_addr)
{
	u32 addr = default_addr;
	struct device_node *np = client->dev.of_node;
	if (np) {
		int i = of_property_match_string(np, "reg-names", name);
		if (i >= 0)
			of_property_read_u32_index(np, "reg", u32(i), &addr);
	}
	return i2c_new_dummy_device(client->adapter, u16(addr));
}

EXPORT_SYMBOL_GPL(i2c_of_match_device);
EXPORT_SYMBOL_GPL(of_find_i2c_device_by_node);
EXPORT_SYMBOL_GPL(of_find_i2c_adapter_by_node);
EXPORT_SYMBOL_GPL(of_get_i2c_adapter_by_node);
EXPORT_SYMBOL_GPL(i2c_get_match_data);
EXPORT_SYMBOL_GPL(i2c_new_ancillary_device);
EXPORT_SYMBOL_GPL(i2c_new_scanned_device);
EXPORT_SYMBOL_GPL(i2c_probe_func_quick_read);
EXPORT_SYMBOL_GPL(i2c_get_device_id);
EXPORT_SYMBOL_GPL(i2c_parse_fw_timings);

} // extern "C"

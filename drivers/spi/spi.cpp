// The SPI core's object model: the bus "spi" and the class "spi_master",
// devices (allocation, addition, set-up, removal), chip-select control and
// the delay primitives, driver registration and the statistics files.
#include <ovrin/bug.h>
#include <ovrin/clk.h>
#include <ovrin/delay.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/gpio.h>
#include <ovrin/gpio_consumer.h>
#include <ovrin/init.h>
#include <ovrin/module.h>
#include <ovrin/of.h>
#include <ovrin/of_device.h>
#include <ovrin/of_irq.h>
#include <ovrin/platform_device.h>
#include <ovrin/printk.h>
#include <ovrin/property.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/spi.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>
#include <ovrin/timer.h>

#include "spi_internal.h"

namespace {

// ---------------------------------------------------------------------------
// sysfs files.

ssize_t modalias_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%s%s\n", "spi:", to_spi_device(dev)->modalias);
}

ssize_t driver_override_show(struct device *dev, struct device_attribute *, char *buf)
{
	const struct spi_device *spi = to_spi_device(dev);
	device_lock(dev);
	ssize_t len = sysfs_emit(buf, "%s\n", spi->driver_override ? spi->driver_override : "");
	device_unlock(dev);
	return len;
}

ssize_t driver_override_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct spi_device *spi = to_spi_device(dev);
	int ret = driver_set_override(dev, &spi->driver_override, buf, count);
	return ret ? ret : ssize_t(count);
}

// One statistics file: where its counter sits and how wide it is.
struct stat_file {
	struct device_attribute dattr;
	unsigned short offset;
	unsigned char wide; // a 64-bit counter
};

const struct spi_statistics *stats_of(struct device *dev)
{
	if (dev->bus == &spi_bus_type)
		return &to_spi_device(dev)->statistics;
	return &container_of(dev, struct spi_controller, dev)->statistics;
}

ssize_t stat_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	auto *stats = const_cast<struct spi_statistics *>(stats_of(dev));
	const auto *f = container_of(attr, const struct stat_file, dattr);
	const u8 *at = reinterpret_cast<const u8 *>(stats) + f->offset;
	ovrin::spin_lock_irqsave_guard lock(stats->lock);
	if (f->wide)
		return sysfs_emit(buf, "%llu", static_cast<unsigned long long>(*reinterpret_cast<const u64 *>(at)));
	return sysfs_emit(buf, "%lu", *reinterpret_cast<const unsigned long *>(at));
}

#define STAT_AT(name, field, w)                                                                    \
	{                                                                                          \
		{{name, 0444}, stat_show, nullptr}, u16(offsetof(struct spi_statistics, field)), w \
	}
#define STAT(field) STAT_AT(#field, field, 0)
#define HISTO(i, name) STAT_AT("transfer_bytes_histo_" name, transfer_bytes_histo[i], 0)

constexpr struct stat_file stat_files[] = {
	STAT(messages),
	STAT(transfers),
	STAT(errors),
	STAT(timedout),
	STAT(spi_sync),
	STAT(spi_sync_immediate),
	STAT(spi_async),
	STAT_AT("bytes", bytes, 1),
	STAT_AT("bytes_rx", bytes_rx, 1),
	STAT_AT("bytes_tx", bytes_tx, 1),
	HISTO(0, "0-1"),
	HISTO(1, "2-3"),
	HISTO(2, "4-7"),
	HISTO(3, "8-15"),
	HISTO(4, "16-31"),
	HISTO(5, "32-63"),
	HISTO(6, "64-127"),
	HISTO(7, "128-255"),
	HISTO(8, "256-511"),
	HISTO(9, "512-1023"),
	HISTO(10, "1024-2047"),
	HISTO(11, "2048-4095"),
	HISTO(12, "4096-8191"),
	HISTO(13, "8192-16383"),
	HISTO(14, "16384-32767"),
	HISTO(15, "32768-65535"),
	HISTO(16, "65536+"),
	STAT(transfers_split_maxsize),
};

constexpr struct device_attribute dev_files[] = {
	__ATTR(modalias, 0444, modalias_show, nullptr),
	__ATTR(driver_override, 0644, driver_override_show, driver_override_store),
};

// Filled at start-up from the read-only tables above: sysfs only hands
// the files back to their callbacks.
struct attribute *stat_attrs[ARRAY_SIZE(stat_files) + 1];
struct attribute *spi_dev_attrs[ARRAY_SIZE(dev_files) + 1];

constinit const struct attribute_group spi_dev_group = {.attrs = spi_dev_attrs};
constinit const struct attribute_group spi_statistics_group = {.name = "statistics", .attrs = stat_attrs};
constinit const struct attribute_group *const spi_dev_groups[] = {&spi_dev_group, &spi_statistics_group, nullptr};
constinit const struct attribute_group *const spi_master_groups[] = {&spi_statistics_group, nullptr};

// ---------------------------------------------------------------------------
// The bus.

int spi_match_device(struct device *dev, struct device_driver *drv)
{
	const struct spi_device *spi = to_spi_device(dev);
	if (spi->driver_override)
		return strcmp(spi->driver_override, drv->name) == 0;
	if (drv->of_match_table && of_match_device(drv->of_match_table, dev))
		return 1;
	const struct spi_driver *sdrv = to_spi_driver(drv);
	if (sdrv->id_table) {
		for (const struct spi_device_id *id = sdrv->id_table; id->name[0]; id++)
			if (!strcmp(spi->modalias, id->name))
				return 1;
		return 0;
	}
	return strcmp(spi->modalias, drv->name) == 0;
}

int spi_uevent(struct device *dev, struct kobj_uevent_env *env)
{
	return add_uevent_var(env, "MODALIAS=%s%s", "spi:", to_spi_device(dev)->modalias);
}

void spi_controller_release(struct device *dev)
{
	kfree(container_of(dev, struct spi_controller, dev));
}

int spi_drv_probe(struct device *dev)
{
	const struct spi_driver *sdrv = to_spi_driver(dev->driver);
	struct spi_device *spi = to_spi_device(dev);
	int ret = of_clk_set_defaults(dev->of_node, false);
	if (ret)
		return ret;
	if (dev->of_node) {
		spi->irq = of_irq_get(dev->of_node, 0);
		if (spi->irq == -EPROBE_DEFER)
			return -EPROBE_DEFER;
		if (spi->irq < 0)
			spi->irq = 0;
	}
	return sdrv->probe ? sdrv->probe(spi) : 0;
}

int spi_drv_remove(struct device *dev)
{
	const struct spi_driver *sdrv = to_spi_driver(dev->driver);
	return sdrv->remove ? sdrv->remove(to_spi_device(dev)) : 0;
}

void spi_drv_shutdown(struct device *dev)
{
	to_spi_driver(dev->driver)->shutdown(to_spi_device(dev));
}

// The device's own release: distinct from spidev's file release.
void spidev_release(struct device *dev)
{
	struct spi_device *spi = to_spi_device(dev);
	spi_controller_put(spi->controller);
	kfree(spi->driver_override);
	kfree(spi);
}

int spi_dev_check(struct device *dev, void *data)
{
	const struct spi_device *spi = to_spi_device(dev);
	const auto *new_spi = static_cast<const struct spi_device *>(data);
	if (spi->controller == new_spi->controller && spi->chip_select == new_spi->chip_select)
		return -EBUSY;
	return 0;
}

void run_cs_delay(struct spi_delay *d)
{
	// Without a transfer, clock-cycle delays have no clock: not waited.
	if (d->value)
		spi_delay_exec(d, nullptr);
}

} // namespace

extern "C" {

// Zero until spi_core_init fills them in, so they stay out of the
// initialised data.
constinit struct bus_type spi_bus_type;
constinit struct class_ spi_master_class;

constinit u8 *spi_shared_buf;
constinit struct mutex spi_shared_buf_lock;
BSS_INIT_LIST_HEAD(spi_shared_buf_lock_waiters, &spi_shared_buf_lock.wait_list);

// ---------------------------------------------------------------------------
// Devices.

struct spi_device *spi_alloc_device(struct spi_controller *ctlr)
{
	if (!spi_controller_get(ctlr))
		return nullptr;
	auto *spi = static_cast<struct spi_device *>(kzalloc(sizeof(struct spi_device), GFP_KERNEL));
	if (!spi) {
		spi_controller_put(ctlr);
		return nullptr;
	}
	spi->controller = ctlr;
	spi->master = ctlr;
	spi->dev.parent = &ctlr->dev;
	spi->dev.bus = &spi_bus_type;
	spi->dev.release = spidev_release;
	spi->cs_gpio = -ENOENT;
	spi->mode = ctlr->buswidth_override_bits;
	spin_lock_init(&spi->statistics.lock);
	device_initialize(&spi->dev);
	return spi;
}

int spi_add_device(struct spi_device *spi)
{
	struct spi_controller *ctlr = spi->controller;
	struct device *dev = ctlr->dev.parent;
	if (spi->chip_select >= ctlr->num_chipselect) {
		dev_err(dev, "cs%d >= max %d\n", spi->chip_select, ctlr->num_chipselect);
		return -EINVAL;
	}
	dev_set_name(&spi->dev, "%s.%u", dev_name(&ctlr->dev), spi->chip_select);

	ovrin::mutex_guard lock(ctlr->add_lock);
	if (bus_for_each_dev(&spi_bus_type, nullptr, spi, spi_dev_check)) {
		dev_err(dev, "chipselect %d already in use\n", spi->chip_select);
		return -EBUSY;
	}
	if (ctlr->cs_gpiods)
		spi->cs_gpiod = ctlr->cs_gpiods[spi->chip_select];
	else if (ctlr->cs_gpios)
		spi->cs_gpio = ctlr->cs_gpios[spi->chip_select];

	int status = spi_setup(spi);
	if (status < 0) {
		dev_err(dev, "can't setup %s, status %d\n", dev_name(&spi->dev), status);
		return status;
	}
	status = device_add(&spi->dev);
	if (status < 0) {
		dev_err(dev, "can't add %s, status %d\n", dev_name(&spi->dev), status);
		if (ctlr->cleanup)
			ctlr->cleanup(spi);
	} else {
		dev_dbg(dev, "registered child %s\n", dev_name(&spi->dev));
	}
	return status;
}

struct spi_device *spi_new_device(struct spi_controller *ctlr, const struct spi_board_info *chip)
{
	struct spi_device *proxy = spi_alloc_device(ctlr);
	if (!proxy)
		return nullptr;
	WARN_ON(strlen(chip->modalias) >= sizeof(proxy->modalias));
	proxy->chip_select = u8(chip->chip_select);
	proxy->max_speed_hz = chip->max_speed_hz;
	proxy->mode = chip->mode;
	proxy->irq = chip->irq;
	strscpy(proxy->modalias, chip->modalias, sizeof(proxy->modalias));
	proxy->dev.platform_data = const_cast<void *>(chip->platform_data);
	proxy->controller_data = chip->controller_data;
	proxy->controller_state = nullptr;
	if (chip->properties) {
		int status = device_add_properties(&proxy->dev, chip->properties);
		if (status) {
			dev_err(&ctlr->dev, "failed to add properties to '%s': %d\n", chip->modalias, status);
			spi_dev_put(proxy);
			return nullptr;
		}
	}
	if (spi_add_device(proxy) < 0) {
		spi_dev_put(proxy);
		return nullptr;
	}
	return proxy;
}

void spi_unregister_device(struct spi_device *spi)
{
	if (!spi)
		return;
	if (spi->dev.of_node)
		of_node_clear_flag(spi->dev.of_node, OF_POPULATED);
	device_del(&spi->dev);
	if (spi->controller->cleanup)
		spi->controller->cleanup(spi);
	put_device(&spi->dev);
}

int spi_setup(struct spi_device *spi)
{
	struct spi_controller *ctlr = spi->controller;
	if (((spi->mode & SPI_TX_DUAL) && (spi->mode & SPI_TX_QUAD)) ||
	    ((spi->mode & SPI_RX_DUAL) && (spi->mode & SPI_RX_QUAD))) {
		dev_err(&spi->dev, "setup: can not select dual and quad at the same time\n");
		return -EINVAL;
	}
	if ((spi->mode & SPI_3WIRE) && (spi->mode & SPI_MULTI_LINE_BITS))
		return -EINVAL;

	u32 bad_bits = spi->mode & ~(ctlr->mode_bits | SPI_CS_WORD);
	if (gpio_is_valid(spi->cs_gpio))
		bad_bits &= ~u32(SPI_CS_HIGH);
	u32 ugly_bits = bad_bits & SPI_MULTI_LINE_BITS;
	if (ugly_bits) {
		dev_warn(&spi->dev, "setup: ignoring unsupported mode bits %x\n", ugly_bits);
		spi->mode &= ~ugly_bits;
		bad_bits &= ~ugly_bits;
	}
	if (bad_bits) {
		dev_err(&spi->dev, "setup: unsupported mode bits %x\n", bad_bits);
		return -EINVAL;
	}

	if (!spi->bits_per_word)
		spi->bits_per_word = 8;
	if (ctlr->bits_per_word_mask &&
	    (spi->bits_per_word > 32 || !(ctlr->bits_per_word_mask & SPI_BPW_MASK(spi->bits_per_word))))
		return -EINVAL;
	if (!spi->max_speed_hz)
		spi->max_speed_hz = ctlr->max_speed_hz;

	int status = 0;
	{
		ovrin::mutex_guard io(ctlr->io_mutex);
		if (ctlr->setup)
			status = ctlr->setup(spi);
		spi_set_cs(spi, false, true);
	}

	if (spi->rt && !ctlr->rt) {
		ctlr->rt = true;
		spi_set_thread_rt(ctlr);
	}

	dev_dbg(&spi->dev, "setup mode %d, %s%s%s%s%u bits/w, %u Hz max --> %d\n", int(spi->mode & 3),
		(spi->mode & SPI_CS_HIGH) ? "cs_high, " : "", (spi->mode & SPI_LSB_FIRST) ? "lsb, " : "",
		(spi->mode & SPI_3WIRE) ? "3wire, " : "", (spi->mode & SPI_LOOP) ? "loopback, " : "",
		spi->bits_per_word, spi->max_speed_hz, status);
	return status;
}

void spi_set_cs(struct spi_device *spi, bool enable, bool force)
{
	struct spi_controller *ctlr = spi->controller;
	bool mode_high = spi->mode & SPI_CS_HIGH;
	if (!force && ctlr->last_cs_enable == enable && ctlr->last_cs_mode_high == mode_high)
		return;
	ctlr->last_cs_enable = enable;
	ctlr->last_cs_mode_high = mode_high;

	if (!ctlr->set_cs_timing && enable)
		run_cs_delay(&ctlr->cs_setup);
	else if (!ctlr->set_cs_timing)
		run_cs_delay(&ctlr->cs_hold);

	bool level = mode_high ? enable : !enable;
	if (spi->cs_gpiod || gpio_is_valid(spi->cs_gpio)) {
		if (!(spi->mode & SPI_NO_CS)) {
			if (spi->cs_gpiod)
				gpiod_set_value_cansleep(spi->cs_gpiod, enable);
			else
				gpio_set_value_cansleep(unsigned(spi->cs_gpio), level);
		}
		if ((ctlr->flags & SPI_CONTROLLER_GPIO_SS) && ctlr->set_cs)
			ctlr->set_cs(spi, level);
	} else if (ctlr->set_cs) {
		ctlr->set_cs(spi, level);
	}

	if (!ctlr->set_cs_timing && !enable)
		run_cs_delay(&ctlr->cs_inactive);
}

int spi_set_cs_timing(struct spi_device *spi, struct spi_delay *setup, struct spi_delay *hold,
		      struct spi_delay *inactive)
{
	struct spi_controller *ctlr = spi->controller;
	if (ctlr->set_cs_timing)
		return ctlr->set_cs_timing(spi, setup, hold, inactive);
	if ((setup && setup->unit == SPI_DELAY_UNIT_SCK) || (hold && hold->unit == SPI_DELAY_UNIT_SCK) ||
	    (inactive && inactive->unit == SPI_DELAY_UNIT_SCK)) {
		dev_err(&spi->dev, "Clock-cycle delays for CS not supported in SW mode\n");
		return -ENOTSUPP;
	}
	ctlr->cs_setup = setup ? *setup : spi_delay{};
	ctlr->cs_hold = hold ? *hold : spi_delay{};
	ctlr->cs_inactive = inactive ? *inactive : spi_delay{};
	return 0;
}

int spi_delay_to_ns(struct spi_delay *_delay, struct spi_transfer *xfer)
{
	u32 delay = _delay->value;
	if (!delay)
		return 0;
	switch (_delay->unit) {
	case SPI_DELAY_UNIT_USECS:
		return int(delay * 1000);
	case SPI_DELAY_UNIT_NSECS:
		return int(delay);
	case SPI_DELAY_UNIT_SCK: {
		if (!xfer)
			return -EINVAL;
		u32 hz = xfer->effective_speed_hz ? xfer->effective_speed_hz : xfer->speed_hz / 2;
		if (!hz)
			return -EINVAL;
		return int(delay * ((1000000000u + hz - 1) / hz));
	}
	default:
		return -EINVAL;
	}
}

int spi_delay_exec(struct spi_delay *_delay, struct spi_transfer *xfer)
{
	cond_resched();
	if (!_delay)
		return -EINVAL;
	int delay = spi_delay_to_ns(_delay, xfer);
	if (delay < 0)
		return delay;
	if (!delay)
		return 0;
	if (delay <= 1000) {
		udelay(1);
		return 0;
	}
	unsigned long us = (unsigned long)(delay + 999) / 1000;
	if (us <= 10)
		udelay(us);
	else
		usleep_range(us, us + (us + 9) / 10);
	return 0;
}

// ---------------------------------------------------------------------------
// Drivers.

int __spi_register_driver(struct module *owner, struct spi_driver *sdrv)
{
	sdrv->driver.owner = owner;
	sdrv->driver.bus = &spi_bus_type;
	sdrv->driver.probe = spi_drv_probe;
	sdrv->driver.remove = spi_drv_remove;
	if (sdrv->shutdown)
		sdrv->driver.shutdown = spi_drv_shutdown;
	return driver_register(&sdrv->driver);
}
EXPORT_SYMBOL_GPL(__spi_register_driver);

const struct spi_device_id *spi_get_device_id(const struct spi_device *sdev)
{
	const struct spi_driver *sdrv = to_spi_driver(sdev->dev.driver);
	if (!sdrv || !sdrv->id_table)
		return nullptr;
	for (const struct spi_device_id *id = sdrv->id_table; id->name[0]; id++)
		if (!strcmp(sdev->modalias, id->name))
			return id;
	return nullptr;
}

EXPORT_SYMBOL_GPL(spi_bus_type);
EXPORT_SYMBOL_GPL(spi_alloc_device);
EXPORT_SYMBOL_GPL(spi_add_device);
EXPORT_SYMBOL_GPL(spi_new_device);
EXPORT_SYMBOL_GPL(spi_unregister_device);
EXPORT_SYMBOL_GPL(spi_setup);
EXPORT_SYMBOL_GPL(spi_set_cs_timing);
EXPORT_SYMBOL_GPL(spi_delay_to_ns);
EXPORT_SYMBOL_GPL(spi_delay_exec);
EXPORT_SYMBOL_GPL(spi_get_device_id);

} // extern "C"

extern "C" int spi_core_init(void)
{
	for (size_t i = 0; i < ARRAY_SIZE(stat_files); i++)
		stat_attrs[i] = const_cast<struct attribute *>(&stat_files[i].dattr.attr);
	for (size_t i = 0; i < ARRAY_SIZE(dev_files); i++)
		spi_dev_attrs[i] = const_cast<struct attribute *>(&dev_files[i].attr);
	spi_bus_type.name = "spi";
	spi_bus_type.dev_groups = const_cast<const struct attribute_group **>(spi_dev_groups);
	spi_bus_type.match = spi_match_device;
	spi_bus_type.uevent = spi_uevent;
	spi_master_class.name = "spi_master";
	spi_master_class.dev_groups = const_cast<const struct attribute_group **>(spi_master_groups);
	spi_master_class.dev_release = spi_controller_release;
	spi_shared_buf = static_cast<u8 *>(kmalloc(SPI_BUFSIZ_SHARED, GFP_KERNEL));
	if (!spi_shared_buf)
		return -ENOMEM;
	int status = bus_register(&spi_bus_type);
	if (status < 0)
		goto err0;
	status = class_register(&spi_master_class);
	if (status < 0)
		goto err1;
	return 0;
err1:
	bus_unregister(&spi_bus_type);
err0:
	kfree(spi_shared_buf);
	spi_shared_buf = nullptr;
	return status;
}

namespace {

int __init spi_init()
{
	return spi_core_init();
}
postcore_initcall(spi_init);

} // namespace

// SPI controllers come and go: allocation (plain and device-managed),
// registration with its bus number, chip-select GPIOs and message queue,
// the devices found under a controller's node and in the board records,
// the look-ups by bus number and node, and unregistration.
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/gpio_consumer.h>
#include <ovrin/idr.h>
#include <ovrin/init.h>
#include <ovrin/math.h>
#include <ovrin/module.h>
#include <ovrin/of.h>
#include <ovrin/of_gpio.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/spi.h>
#include <ovrin/spi_mem.h>
#include <ovrin/string.h>

#include "spi_internal.h"

namespace {

struct boardinfo {
	struct list_head list;
	struct spi_board_info board_info;
};

// Guards spi_master_idr, spi_controller_list and board_list.
constinit struct mutex board_lock;
BSS_INIT_LIST_HEAD(spi_board_lock_waiters, &board_lock.wait_list);
constinit struct idr spi_master_idr;
BSS_INIT_FIELD(spi_master_idr_flags, spi_master_idr.idr_rt.xa_flags, IDR_RT_MARKER);
constinit struct list_head spi_controller_list;
BSS_INIT_LIST_HEAD(spi_controller_list_init, &spi_controller_list);
constinit struct list_head board_list;
BSS_INIT_LIST_HEAD(spi_board_list_init, &board_list);

void devm_spi_release_controller(struct device *, void *ctlr)
{
	spi_controller_put(*static_cast<struct spi_controller **>(ctlr));
}

void devm_spi_unregister(struct device *, void *res)
{
	spi_unregister_controller(*static_cast<struct spi_controller **>(res));
}

void spi_match_controller_to_boardinfo(struct spi_controller *ctlr, struct spi_board_info *bi)
{
	if (ctlr->bus_num != bi->bus_num)
		return;
	if (!spi_new_device(ctlr, bi))
		dev_err(ctlr->dev.parent, "can't create new device for %s\n", bi->modalias);
}

// Takes exactly id, or the lowest free number from id on when any.
int take_bus_number(struct spi_controller *ctlr, int id, bool any)
{
	ovrin::mutex_guard lock(board_lock);
	int ret = idr_alloc(&spi_master_idr, ctlr, id, any ? 0 : id + 1, GFP_KERNEL);
	if (ret < 0) {
		WARN(1, "couldn't get idr");
		return (!any && ret == -ENOSPC) ? -EBUSY : ret;
	}
	return ret;
}

void free_bus_number(int id)
{
	ovrin::mutex_guard lock(board_lock);
	idr_remove(&spi_master_idr, unsigned(id));
}

int spi_get_gpio_descs(struct spi_controller *ctlr)
{
	struct device *dev = &ctlr->dev;
	int nb = gpiod_count(dev, "cs");
	if (nb < 0 && nb != -ENOENT)
		return nb;
	if (nb <= 0)
		return 0;
	ctlr->num_chipselect = u16(ovrin::max(nb, int(ctlr->num_chipselect)));
	auto **cs = static_cast<struct gpio_desc **>(
		devm_kcalloc(dev, ctlr->num_chipselect, sizeof(struct gpio_desc *), GFP_KERNEL));
	if (!cs)
		return -ENOMEM;
	ctlr->cs_gpiods = cs;
	u32 native_cs_mask = 0;
	unsigned num_cs_gpios = 0;
	for (int i = 0; i < nb; i++) {
		cs[i] = devm_gpiod_get_index_optional(dev, "cs", unsigned(i), GPIOD_OUT_LOW);
		if (IS_ERR(cs[i]))
			return int(PTR_ERR(cs[i]));
		if (cs[i]) {
			char *gpioname = devm_kasprintf(dev, GFP_KERNEL, "%s CS%d", dev_name(dev), i);
			if (!gpioname)
				return -ENOMEM;
			gpiod_set_consumer_name(cs[i], gpioname);
			num_cs_gpios++;
			continue;
		}
		if (ctlr->max_native_cs && i >= ctlr->max_native_cs) {
			dev_err(dev, "Invalid native chip select %d\n", i);
			return -EINVAL;
		}
		native_cs_mask |= 1u << i;
	}
	ctlr->unused_native_cs = s8(native_cs_mask == ~0u ? -1 : __builtin_ctz(~native_cs_mask));
	if ((ctlr->flags & SPI_CONTROLLER_GPIO_SS) && num_cs_gpios && ctlr->max_native_cs &&
	    ctlr->unused_native_cs >= ctlr->max_native_cs) {
		dev_err(dev, "No unused native chip select available\n");
		return -EINVAL;
	}
	ctlr->mode_bits |= SPI_CS_HIGH;
	return 0;
}

int of_spi_get_gpio_numbers(struct spi_controller *ctlr)
{
	struct device_node *np = ctlr->dev.of_node;
	if (!np)
		return 0;
	int nb = of_count_phandle_with_args(np, "cs-gpios", "#gpio-cells");
	if (nb < 0 && nb != -ENOENT)
		return nb;
	if (nb <= 0)
		return 0;
	ctlr->num_chipselect = u16(ovrin::max(nb, int(ctlr->num_chipselect)));
	auto *cs = static_cast<int *>(devm_kcalloc(&ctlr->dev, ctlr->num_chipselect, sizeof(int), GFP_KERNEL));
	if (!cs)
		return -ENOMEM;
	ctlr->cs_gpios = cs;
	for (unsigned i = 0; i < ctlr->num_chipselect; i++)
		cs[i] = -ENOENT;
	for (int i = 0; i < nb; i++)
		cs[i] = of_get_named_gpio_flags(np, "cs-gpios", i, nullptr);
	return 0;
}

void of_read_bus_width(struct spi_controller *ctlr, struct device_node *nc, const char *prop, u32 dual, u32 quad,
		       u32 octal, u32 *mode)
{
	u32 value;
	if (of_property_read_u32(nc, prop, &value))
		return;
	switch (value) {
	case 1:
		break;
	case 2:
		*mode |= dual;
		break;
	case 4:
		*mode |= quad;
		break;
	case 8:
		*mode |= octal;
		break;
	default:
		dev_warn(&ctlr->dev, "%s %d not supported\n", prop, int(value));
		break;
	}
}

struct spi_device *of_register_spi_device(struct spi_controller *ctlr, struct device_node *nc)
{
	struct spi_device *spi = spi_alloc_device(ctlr);
	if (!spi) {
		dev_err(&ctlr->dev, "spi_device alloc error for %pOF\n", nc);
		return static_cast<struct spi_device *>(ERR_PTR(-ENOMEM));
	}
	int rc = of_modalias_node(nc, spi->modalias, sizeof(spi->modalias));
	if (rc < 0) {
		dev_err(&ctlr->dev, "cannot find modalias for %pOF\n", nc);
		goto err_out;
	}
	if (of_property_read_bool(nc, "spi-cpha"))
		spi->mode |= SPI_CPHA;
	if (of_property_read_bool(nc, "spi-cpol"))
		spi->mode |= SPI_CPOL;
	if (of_property_read_bool(nc, "spi-3wire"))
		spi->mode |= SPI_3WIRE;
	if (of_property_read_bool(nc, "spi-lsb-first"))
		spi->mode |= SPI_LSB_FIRST;
	if (of_property_read_bool(nc, "spi-cs-high"))
		spi->mode |= SPI_CS_HIGH;
	of_read_bus_width(ctlr, nc, "spi-tx-bus-width", SPI_TX_DUAL, SPI_TX_QUAD, SPI_TX_OCTAL, &spi->mode);
	of_read_bus_width(ctlr, nc, "spi-rx-bus-width", SPI_RX_DUAL, SPI_RX_QUAD, SPI_RX_OCTAL, &spi->mode);
	u32 value;
	rc = of_property_read_u32(nc, "reg", &value);
	if (rc) {
		dev_err(&ctlr->dev, "%pOF has no valid 'reg' property (%d)\n", nc, rc);
		goto err_out;
	}
	spi->chip_select = u8(value);
	if (!of_property_read_u32(nc, "spi-max-frequency", &value))
		spi->max_speed_hz = value;

	spi->dev.of_node = of_node_get(nc);
	spi->dev.fwnode = &nc->fwnode;
	rc = spi_add_device(spi);
	if (rc) {
		dev_err(&ctlr->dev, "spi_device register error %pOF\n", nc);
		goto err_out;
	}
	return spi;
err_out:
	spi_dev_put(spi);
	return static_cast<struct spi_device *>(ERR_PTR(rc));
}

void of_register_spi_devices(struct spi_controller *ctlr)
{
	struct device_node *nc;
	if (!ctlr->dev.of_node)
		return;
	for_each_available_child_of_node(ctlr->dev.of_node, nc) {
		if (of_node_check_flag(nc, OF_POPULATED))
			continue;
		of_node_set_flag(nc, OF_POPULATED);
		if (IS_ERR(of_register_spi_device(ctlr, nc))) {
			dev_warn(&ctlr->dev, "Failed to create SPI device for %pOF\n", nc);
			of_node_clear_flag(nc, OF_POPULATED);
		}
	}
}

int unregister_child(struct device *dev, void *)
{
	spi_unregister_device(to_spi_device(dev));
	return 0;
}

int match_busnum(struct device *dev, const void *data)
{
	return container_of(dev, struct spi_controller, dev)->bus_num == *static_cast<const u16 *>(data);
}

int match_node(struct device *dev, const void *np)
{
	return dev->of_node == np;
}

} // namespace

extern "C" {

struct spi_controller *__spi_alloc_controller(struct device *dev, unsigned int size, bool slave)
{
	if (!dev)
		return nullptr;
	size_t ctlr_size = (sizeof(struct spi_controller) + 7) & ~size_t(7);
	auto *ctlr = static_cast<struct spi_controller *>(kzalloc(size + ctlr_size, GFP_KERNEL));
	if (!ctlr)
		return nullptr;
	device_initialize(&ctlr->dev);
	INIT_LIST_HEAD(&ctlr->queue);
	spin_lock_init(&ctlr->queue_lock);
	spin_lock_init(&ctlr->bus_lock_spinlock);
	spin_lock_init(&ctlr->statistics.lock);
	mutex_init(&ctlr->bus_lock_mutex);
	mutex_init(&ctlr->io_mutex);
	mutex_init(&ctlr->add_lock);
	init_completion(&ctlr->xfer_completion);
	ctlr->bus_num = -1;
	ctlr->num_chipselect = 1;
	ctlr->slave = slave;
	ctlr->dev.class_ = &spi_master_class;
	ctlr->dev.parent = dev;
	dev_set_drvdata(&ctlr->dev, reinterpret_cast<u8 *>(ctlr) + ctlr_size);
	return ctlr;
}

struct spi_controller *__devm_spi_alloc_controller(struct device *dev, unsigned int size, bool slave)
{
	auto **ptr = static_cast<struct spi_controller **>(
		devres_alloc(devm_spi_release_controller, sizeof(struct spi_controller *), GFP_KERNEL));
	if (!ptr)
		return nullptr;
	struct spi_controller *ctlr = __spi_alloc_controller(dev, size, slave);
	if (!ctlr) {
		devres_free(ptr);
		return nullptr;
	}
	ctlr->devm_allocated = true;
	*ptr = ctlr;
	devres_add(dev, ptr);
	return ctlr;
}

int spi_register_controller(struct spi_controller *ctlr)
{
	struct device *dev = ctlr->dev.parent;
	if (!dev)
		return -ENODEV;
	if (ctlr->mem_ops ? !ctlr->mem_ops->exec_op
			  : (!ctlr->transfer && !ctlr->transfer_one && !ctlr->transfer_one_message))
		return -EINVAL;

	int id;
	if (ctlr->bus_num >= 0) {
		id = take_bus_number(ctlr, ctlr->bus_num, false);
		if (id < 0)
			return id;
	} else {
		int alias = ctlr->dev.of_node ? of_alias_get_id(ctlr->dev.of_node, "spi") : -ENODEV;
		if (alias >= 0) {
			ctlr->bus_num = s16(alias);
			id = take_bus_number(ctlr, alias, false);
		} else {
			int first = of_alias_get_highest_id("spi");
			id = take_bus_number(ctlr, first >= 0 ? first + 1 : 0, true);
		}
		if (id < 0)
			return id;
		ctlr->bus_num = s16(id);
	}

	INIT_LIST_HEAD(&ctlr->queue);
	ctlr->bus_lock_flag = false;
	reinit_completion(&ctlr->xfer_completion);
	if (!ctlr->max_dma_len)
		ctlr->max_dma_len = 0x7fffffff;
	dev_set_name(&ctlr->dev, "spi%u", unsigned(ctlr->bus_num));

	int status = ctlr->use_gpio_descriptors ? spi_get_gpio_descs(ctlr) : of_spi_get_gpio_numbers(ctlr);
	if (status)
		goto free_bus_id;
	if (!ctlr->num_chipselect) {
		status = -EINVAL;
		goto free_bus_id;
	}
	status = device_add(&ctlr->dev);
	if (status < 0)
		goto free_bus_id;
	dev_dbg(dev, "registered %s %s\n", "master", dev_name(&ctlr->dev));

	if (ctlr->transfer) {
		dev_info(dev, "controller is unqueued, this is deprecated\n");
	} else if (ctlr->transfer_one || ctlr->transfer_one_message) {
		status = spi_controller_initialize_queue(ctlr);
		if (status) {
			dev_err(&ctlr->dev, "problem initializing queue\n");
			device_del(&ctlr->dev);
			goto free_bus_id;
		}
	}

	{
		ovrin::mutex_guard lock(board_lock);
		list_add_tail(&ctlr->list, &spi_controller_list);
		struct boardinfo *bi;
		list_for_each_entry(bi, &board_list, list)
			spi_match_controller_to_boardinfo(ctlr, &bi->board_info);
	}
	of_register_spi_devices(ctlr);
	return 0;

free_bus_id:
	free_bus_number(ctlr->bus_num);
	return status;
}

int devm_spi_register_controller(struct device *dev, struct spi_controller *ctlr)
{
	auto **ptr = static_cast<struct spi_controller **>(
		devres_alloc(devm_spi_unregister, sizeof(struct spi_controller *), GFP_KERNEL));
	if (!ptr)
		return -ENOMEM;
	int ret = spi_register_controller(ctlr);
	if (ret) {
		devres_free(ptr);
		return ret;
	}
	*ptr = ctlr;
	devres_add(dev, ptr);
	return 0;
}

void spi_unregister_controller(struct spi_controller *ctlr)
{
	int id = ctlr->bus_num;
	device_for_each_child(&ctlr->dev, nullptr, unregister_child);
	struct spi_controller *found;
	{
		ovrin::mutex_guard lock(board_lock);
		found = static_cast<struct spi_controller *>(idr_find(&spi_master_idr, unsigned(id)));
	}
	if (ctlr->queued && spi_destroy_queue(ctlr))
		dev_err(&ctlr->dev, "queue remove failed\n");
	{
		ovrin::mutex_guard lock(board_lock);
		list_del(&ctlr->list);
	}
	device_del(&ctlr->dev);
	if (found == ctlr)
		free_bus_number(id);
	if (!ctlr->devm_allocated)
		put_device(&ctlr->dev);
}

struct spi_controller *spi_busnum_to_master(u16 bus_num)
{
	struct device *dev = class_find_device(&spi_master_class, nullptr, &bus_num, match_busnum);
	return dev ? container_of(dev, struct spi_controller, dev) : nullptr;
}

struct spi_device *of_find_spi_device_by_node(struct device_node *node)
{
	struct device *dev = bus_find_device(&spi_bus_type, nullptr, node, match_node);
	return dev ? to_spi_device(dev) : nullptr;
}

int spi_register_board_info(const struct spi_board_info *info, unsigned n)
{
	if (!n)
		return 0;
	auto *bi = static_cast<struct boardinfo *>(kcalloc(n, sizeof(struct boardinfo), GFP_KERNEL));
	if (!bi)
		return -ENOMEM;
	for (unsigned i = 0; i < n; i++, bi++, info++) {
		bi->board_info = *info;
		// No software nodes exist to duplicate a property list into:
		// the record keeps the board's own, which boards never free.
		ovrin::mutex_guard lock(board_lock);
		list_add_tail(&bi->list, &board_list);
		struct spi_controller *ctlr;
		list_for_each_entry(ctlr, &spi_controller_list, list)
			spi_match_controller_to_boardinfo(ctlr, &bi->board_info);
	}
	return 0;
}

EXPORT_SYMBOL_GPL(__spi_alloc_controller);
EXPORT_SYMBOL_GPL(__devm_spi_alloc_controller);
EXPORT_SYMBOL_GPL(spi_register_controller);
EXPORT_SYMBOL_GPL(devm_spi_register_controller);
EXPORT_SYMBOL_GPL(spi_unregister_controller);
EXPORT_SYMBOL_GPL(spi_busnum_to_master);
EXPORT_SYMBOL_GPL(of_find_spi_device_by_node);

} // extern "C"

// Register map creation: the locking and wire formats a configuration
// picks, the paged ranges, the device's managed map, and the map's
// teardown and queries.
#include <ovrin/bug.h>
#include <ovrin/delay.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/fwnode.h>
#include <ovrin/init.h>
#include <ovrin/log2.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/timer.h>
#include <ovrin/trace_regmap.h>

#include "internal.h"

#include "internal.h"

namespace {
// Locking.

void regmap_lock_mutex(void *arg)
{
	mutex_lock(&static_cast<struct regmap *>(arg)->mutex);
}

void regmap_unlock_mutex(void *arg)
{
	mutex_unlock(&static_cast<struct regmap *>(arg)->mutex);
}

void regmap_lock_unlock_none(void *)
{
}

// No hardware spin lock provider exists: its three modes lock nothing.
void regmap_lock_hwlock(void *)
{
}
void regmap_lock_hwlock_irq(void *)
{
}
void regmap_lock_hwlock_irqsave(void *)
{
}

// Wire formats.

void format_2_6_write(struct regmap *map, unsigned int reg, unsigned int val)
{
	*static_cast<u8 *>(map->work_buf) = u8((reg << 6) | val);
}

void format_4_12_write(struct regmap *map, unsigned int reg, unsigned int val)
{
	u8 *out = static_cast<u8 *>(map->work_buf);
	unsigned int v = (reg << 12) | val;
	out[0] = u8(v >> 8);
	out[1] = u8(v);
}

void format_7_9_write(struct regmap *map, unsigned int reg, unsigned int val)
{
	u8 *out = static_cast<u8 *>(map->work_buf);
	unsigned int v = (reg << 9) | val;
	out[0] = u8(v >> 8);
	out[1] = u8(v);
}

void format_10_14_write(struct regmap *map, unsigned int reg, unsigned int val)
{
	u8 *out = static_cast<u8 *>(map->work_buf);
	out[2] = u8(val);
	out[1] = u8((val >> 8) | (reg << 6));
	out[0] = u8(reg >> 2);
}

void format_12_20_write(struct regmap *map, unsigned int reg, unsigned int val)
{
	u8 *out = static_cast<u8 *>(map->work_buf);
	out[0] = u8(reg >> 4);
	out[1] = u8((reg << 4) | (val >> 16));
	out[2] = u8(val >> 8);
	out[3] = u8(val);
}

// The packed formats: the writer of a register and value of these widths.
constexpr struct {
	int reg_bits, val_bits;
	void (*write)(struct regmap *map, unsigned int reg, unsigned int val);
} packed_formats[] = {
	{2, 6, format_2_6_write},     {4, 12, format_4_12_write},   {7, 9, format_7_9_write},
	{10, 14, format_10_14_write}, {12, 20, format_12_20_write},
};

// The writer of a packed format, or null when the widths name none.
void (*packed_format(int reg_bits, int val_bits))(struct regmap *, unsigned int, unsigned int)
{
	for (const auto &f : packed_formats)
		if (f.reg_bits == reg_bits && f.val_bits == val_bits)
			return f.write;
	return nullptr;
}

void format_8(void *buf, unsigned int val, unsigned int shift)
{
	*static_cast<u8 *>(buf) = u8(val << shift);
}

void format_16_be(void *buf, unsigned int val, unsigned int shift)
{
	u8 *b = static_cast<u8 *>(buf);
	val <<= shift;
	b[0] = u8(val >> 8);
	b[1] = u8(val);
}

void format_16_le(void *buf, unsigned int val, unsigned int shift)
{
	u8 *b = static_cast<u8 *>(buf);
	val <<= shift;
	b[0] = u8(val);
	b[1] = u8(val >> 8);
}

void format_16_native(void *buf, unsigned int val, unsigned int shift)
{
	u16 v = u16(val << shift);
	memcpy(buf, &v, sizeof(v));
}

void format_24_be(void *buf, unsigned int val, unsigned int shift)
{
	u8 *b = static_cast<u8 *>(buf);
	val <<= shift;
	b[0] = u8(val >> 16);
	b[1] = u8(val >> 8);
	b[2] = u8(val);
}

void format_32_be(void *buf, unsigned int val, unsigned int shift)
{
	u8 *b = static_cast<u8 *>(buf);
	val <<= shift;
	b[0] = u8(val >> 24);
	b[1] = u8(val >> 16);
	b[2] = u8(val >> 8);
	b[3] = u8(val);
}

void format_32_le(void *buf, unsigned int val, unsigned int shift)
{
	u8 *b = static_cast<u8 *>(buf);
	val <<= shift;
	b[0] = u8(val);
	b[1] = u8(val >> 8);
	b[2] = u8(val >> 16);
	b[3] = u8(val >> 24);
}

void format_32_native(void *buf, unsigned int val, unsigned int shift)
{
	u32 v = val << shift;
	memcpy(buf, &v, sizeof(v));
}

void parse_inplace_noop(void *)
{
}

unsigned int parse_8(const void *buf)
{
	return *static_cast<const u8 *>(buf);
}

unsigned int parse_16_be(const void *buf)
{
	const u8 *b = static_cast<const u8 *>(buf);
	return unsigned(b[0]) << 8 | b[1];
}

unsigned int parse_16_le(const void *buf)
{
	const u8 *b = static_cast<const u8 *>(buf);
	return unsigned(b[1]) << 8 | b[0];
}

unsigned int parse_16_native(const void *buf)
{
	u16 v;
	memcpy(&v, buf, sizeof(v));
	return v;
}

void parse_16_be_inplace(void *buf)
{
	u16 v = u16(parse_16_be(buf));
	memcpy(buf, &v, sizeof(v));
}

void parse_16_le_inplace(void *buf)
{
	u16 v = u16(parse_16_le(buf));
	memcpy(buf, &v, sizeof(v));
}

unsigned int parse_24_be(const void *buf)
{
	const u8 *b = static_cast<const u8 *>(buf);
	return unsigned(b[0]) << 16 | unsigned(b[1]) << 8 | b[2];
}

unsigned int parse_32_be(const void *buf)
{
	const u8 *b = static_cast<const u8 *>(buf);
	return unsigned(b[0]) << 24 | unsigned(b[1]) << 16 | unsigned(b[2]) << 8 | b[3];
}

unsigned int parse_32_le(const void *buf)
{
	const u8 *b = static_cast<const u8 *>(buf);
	return unsigned(b[3]) << 24 | unsigned(b[2]) << 16 | unsigned(b[1]) << 8 | b[0];
}

unsigned int parse_32_native(const void *buf)
{
	u32 v;
	memcpy(&v, buf, sizeof(v));
	return v;
}

void parse_32_be_inplace(void *buf)
{
	u32 v = parse_32_be(buf);
	memcpy(buf, &v, sizeof(v));
}

void parse_32_le_inplace(void *buf)
{
	u32 v = parse_32_le(buf);
	memcpy(buf, &v, sizeof(v));
}

enum regmap_endian regmap_get_reg_endian(const struct regmap_bus *bus, const struct regmap_config *config)
{
	if (config->reg_format_endian != REGMAP_ENDIAN_DEFAULT)
		return config->reg_format_endian;
	if (bus && bus->reg_format_endian_default != REGMAP_ENDIAN_DEFAULT)
		return bus->reg_format_endian_default;
	return REGMAP_ENDIAN_BIG;
}

// Ranges.

bool _regmap_range_add(struct regmap *map, struct regmap_range_node *data)
{
	struct rb_node **n = &map->range_tree.rb_node, *parent = nullptr;
	while (*n) {
		auto *e = rb_entry(*n, struct regmap_range_node, node);
		parent = *n;
		if (data->range_max < e->range_min)
			n = &(*n)->rb_left;
		else if (data->range_min > e->range_max)
			n = &(*n)->rb_right;
		else
			return false;
	}
	rb_link_node(&data->node, parent, n);
	rb_insert_color(&data->node, &map->range_tree);
	return true;
}

void regmap_range_exit(struct regmap *map)
{
	struct rb_node *next = rb_first(&map->range_tree);
	while (next) {
		auto *node = rb_entry(next, struct regmap_range_node, node);
		next = rb_next(&node->node);
		rb_erase(&node->node, &map->range_tree);
		kfree(node);
	}
	kfree(map->selector_work_buf);
	map->selector_work_buf = nullptr;
}

int regmap_set_name(struct regmap *map, const struct regmap_config *config)
{
	if (config->name) {
		const char *name = kstrdup_const(config->name, GFP_KERNEL);
		if (!name)
			return -ENOMEM;
		kfree_const(map->name);
		map->name = name;
	}
	return 0;
}

void dev_get_regmap_release(struct device *, void *)
{
}

int dev_get_regmap_match(struct device *, void *res, void *data)
{
	struct regmap *r = *static_cast<struct regmap **>(res);
	if (!r) {
		WARN_ON(!r);
		return 0;
	}
	if (data)
		return r->name && !strcmp(r->name, static_cast<const char *>(data));
	return 1;
}

int dev_get_regmap_match_map(struct device *, void *res, void *data)
{
	return *static_cast<struct regmap **>(res) == data;
}

void devm_regmap_release(struct device *, void *res)
{
	regmap_exit(*static_cast<struct regmap **>(res));
}

} // namespace

extern "C" {
enum regmap_endian regmap_get_val_endian(struct device *dev, const struct regmap_bus *bus,
					 const struct regmap_config *config)
{
	if (config->val_format_endian != REGMAP_ENDIAN_DEFAULT)
		return config->val_format_endian;
	if (dev) {
		struct fwnode_handle *fwnode = dev_fwnode(dev);
		if (fwnode_property_present(fwnode, "big-endian"))
			return REGMAP_ENDIAN_BIG;
		if (fwnode_property_present(fwnode, "little-endian"))
			return REGMAP_ENDIAN_LITTLE;
		if (fwnode_property_present(fwnode, "native-endian"))
			return REGMAP_ENDIAN_NATIVE;
	}
	if (bus && bus->val_format_endian_default != REGMAP_ENDIAN_DEFAULT)
		return bus->val_format_endian_default;
	return REGMAP_ENDIAN_BIG;
}
EXPORT_SYMBOL_GPL(regmap_get_val_endian);

int regmap_attach_dev(struct device *dev, struct regmap *map, const struct regmap_config *config)
{
	map->dev = dev;
	int ret = regmap_set_name(map, config);
	if (ret)
		return ret;
	regmap_debugfs_exit(map);
	regmap_debugfs_init(map);

	auto **m = static_cast<struct regmap **>(
		devres_alloc(dev_get_regmap_release, sizeof(struct regmap *), GFP_KERNEL));
	if (!m) {
		regmap_debugfs_exit(map);
		return -ENOMEM;
	}
	*m = map;
	devres_add(dev, m);
	return 0;
}
EXPORT_SYMBOL_GPL(regmap_attach_dev);

struct regmap *__regmap_init(struct device *dev, const struct regmap_bus *bus, void *bus_context,
			     const struct regmap_config *config, struct lock_class_key *, const char *)
{
	struct regmap *map;
	int ret = -EINVAL;
	enum regmap_endian reg_endian, val_endian;

	if (!config)
		return static_cast<struct regmap *>(ERR_PTR(-EINVAL));
	map = static_cast<struct regmap *>(kzalloc(sizeof(*map), GFP_KERNEL));
	if (!map)
		return static_cast<struct regmap *>(ERR_PTR(-ENOMEM));
	ret = regmap_set_name(map, config);
	if (ret)
		goto err_map;
	ret = -EINVAL;

	INIT_LIST_HEAD(&map->debugfs_off_cache);
	mutex_init(&map->cache_lock);
	if (config->disable_locking) {
		map->lock = map->unlock = regmap_lock_unlock_none;
		map->can_sleep = config->can_sleep;
		map->debugfs_disable = true;
	} else if (config->lock && config->unlock) {
		map->lock = config->lock;
		map->unlock = config->unlock;
		map->lock_arg = config->lock_arg;
		map->can_sleep = config->can_sleep;
	} else if (config->use_hwlock) {
		switch (config->hwlock_mode) {
		case 1:
			map->lock = regmap_lock_hwlock_irqsave;
			break;
		case 2:
			map->lock = regmap_lock_hwlock_irq;
			break;
		default:
			map->lock = regmap_lock_hwlock;
			break;
		}
		map->unlock = regmap_lock_unlock_none;
		map->lock_arg = map;
	} else {
		if ((bus && bus->fast_io) || config->fast_io) {
			spin_lock_init(&map->spinlock);
			map->lock = regmap_lock_spinlock;
			map->unlock = regmap_unlock_spinlock;
		} else {
			mutex_init(&map->mutex);
			map->lock = regmap_lock_mutex;
			map->unlock = regmap_unlock_mutex;
			map->can_sleep = true;
		}
		map->lock_arg = map;
	}

	map->alloc_flags = ((bus && bus->fast_io) || config->fast_io) ? GFP_ATOMIC : GFP_KERNEL;

	map->format.reg_bytes = DIV_ROUND_UP(unsigned(config->reg_bits), 8u);
	map->format.pad_bytes = unsigned(config->pad_bits) / 8;
	map->format.val_bytes = DIV_ROUND_UP(unsigned(config->val_bits), 8u);
	map->format.buf_size = DIV_ROUND_UP(unsigned(config->reg_bits + config->val_bits + config->pad_bits), 8u);
	map->reg_shift = config->pad_bits % 8;
	map->reg_stride = config->reg_stride ? config->reg_stride : 1;
	if (is_power_of_2(unsigned(map->reg_stride)))
		map->reg_stride_order = ilog2(unsigned(map->reg_stride));
	else
		map->reg_stride_order = -1;
	map->use_single_read = config->use_single_read || !(config->read || (bus && bus->read));
	map->use_single_write = config->use_single_write || !(config->write || (bus && bus->write));
	map->can_multi_write = config->can_multi_write && (config->write || (bus && bus->write));
	if (bus) {
		map->max_raw_read = bus->max_raw_read;
		map->max_raw_write = bus->max_raw_write;
	} else if (config->max_raw_read && config->max_raw_write) {
		map->max_raw_read = config->max_raw_read;
		map->max_raw_write = config->max_raw_write;
	}
	if (map->max_raw_read && map->max_raw_read < map->format.val_bytes)
		map->max_raw_read = map->format.val_bytes;
	if (map->max_raw_write && map->max_raw_write < map->format.val_bytes)
		map->max_raw_write = map->format.val_bytes;
	map->dev = dev;
	map->bus = bus;
	map->bus_context = bus_context;
	map->max_register = config->max_register;
	map->wr_table = config->wr_table;
	map->rd_table = config->rd_table;
	map->volatile_table = config->volatile_table;
	map->precious_table = config->precious_table;
	map->wr_noinc_table = config->wr_noinc_table;
	map->rd_noinc_table = config->rd_noinc_table;
	map->writeable_reg = config->writeable_reg;
	map->readable_reg = config->readable_reg;
	map->volatile_reg = config->volatile_reg;
	map->precious_reg = config->precious_reg;
	map->writeable_noinc_reg = config->writeable_noinc_reg;
	map->readable_noinc_reg = config->readable_noinc_reg;
	map->cache_type = config->cache_type;

	spin_lock_init(&map->async_lock);
	INIT_LIST_HEAD(&map->async_list);
	INIT_LIST_HEAD(&map->async_free);
	init_waitqueue_head(&map->async_waitq);

	if (config->read_flag_mask || config->write_flag_mask || config->zero_flag_mask) {
		map->read_flag_mask = config->read_flag_mask;
		map->write_flag_mask = config->write_flag_mask;
	} else if (bus) {
		map->read_flag_mask = bus->read_flag_mask;
	}

	if (config->read && config->write) {
		map->reg_read = _regmap_bus_read;
		map->read = config->read;
		map->write = config->write;
		reg_endian = REGMAP_ENDIAN_NATIVE;
		val_endian = REGMAP_ENDIAN_NATIVE;
	} else if (!bus) {
		map->reg_read = config->reg_read;
		map->reg_write = config->reg_write;
		map->reg_update_bits = config->reg_update_bits;
		map->defer_caching = false;
		goto skip_format_initialization;
	} else if (!bus->read || !bus->write) {
		map->reg_read = _regmap_bus_reg_read;
		map->reg_write = _regmap_bus_reg_write;
		map->reg_update_bits = bus->reg_update_bits;
		map->defer_caching = false;
		goto skip_format_initialization;
	} else {
		map->reg_read = _regmap_bus_read;
		map->reg_update_bits = bus->reg_update_bits;
		map->read = bus->read;
		map->write = bus->write;
		reg_endian = regmap_get_reg_endian(bus, config);
		val_endian = regmap_get_val_endian(dev, bus, config);
	}

	switch (config->reg_bits + map->reg_shift) {
	case 2:
	case 4:
	case 7:
	case 10:
	case 12:
		map->format.format_write = packed_format(config->reg_bits + map->reg_shift, config->val_bits);
		if (!map->format.format_write)
			goto err_name;
		break;
	case 8:
		map->format.format_reg = format_8;
		break;
	case 16:
		if (reg_endian == REGMAP_ENDIAN_BIG)
			map->format.format_reg = format_16_be;
		else if (reg_endian == REGMAP_ENDIAN_LITTLE)
			map->format.format_reg = format_16_le;
		else if (reg_endian == REGMAP_ENDIAN_NATIVE)
			map->format.format_reg = format_16_native;
		else
			goto err_name;
		break;
	case 24:
		if (reg_endian != REGMAP_ENDIAN_BIG)
			goto err_name;
		map->format.format_reg = format_24_be;
		break;
	case 32:
		if (reg_endian == REGMAP_ENDIAN_BIG)
			map->format.format_reg = format_32_be;
		else if (reg_endian == REGMAP_ENDIAN_LITTLE)
			map->format.format_reg = format_32_le;
		else if (reg_endian == REGMAP_ENDIAN_NATIVE)
			map->format.format_reg = format_32_native;
		else
			goto err_name;
		break;
	default:
		goto err_name;
	}

	if (val_endian == REGMAP_ENDIAN_NATIVE)
		map->format.parse_inplace = parse_inplace_noop;

	switch (config->val_bits) {
	case 8:
		map->format.format_val = format_8;
		map->format.parse_val = parse_8;
		map->format.parse_inplace = parse_inplace_noop;
		break;
	case 16:
		if (val_endian == REGMAP_ENDIAN_BIG) {
			map->format.format_val = format_16_be;
			map->format.parse_val = parse_16_be;
			map->format.parse_inplace = parse_16_be_inplace;
		} else if (val_endian == REGMAP_ENDIAN_LITTLE) {
			map->format.format_val = format_16_le;
			map->format.parse_val = parse_16_le;
			map->format.parse_inplace = parse_16_le_inplace;
		} else if (val_endian == REGMAP_ENDIAN_NATIVE) {
			map->format.format_val = format_16_native;
			map->format.parse_val = parse_16_native;
		} else {
			goto err_name;
		}
		break;
	case 24:
		if (val_endian != REGMAP_ENDIAN_BIG)
			goto err_name;
		map->format.format_val = format_24_be;
		map->format.parse_val = parse_24_be;
		break;
	case 32:
		if (val_endian == REGMAP_ENDIAN_BIG) {
			map->format.format_val = format_32_be;
			map->format.parse_val = parse_32_be;
			map->format.parse_inplace = parse_32_be_inplace;
		} else if (val_endian == REGMAP_ENDIAN_LITTLE) {
			map->format.format_val = format_32_le;
			map->format.parse_val = parse_32_le;
			map->format.parse_inplace = parse_32_le_inplace;
		} else if (val_endian == REGMAP_ENDIAN_NATIVE) {
			map->format.format_val = format_32_native;
			map->format.parse_val = parse_32_native;
		} else {
			goto err_name;
		}
		break;
	}

	if (map->format.format_write) {
		if (reg_endian != REGMAP_ENDIAN_BIG || val_endian != REGMAP_ENDIAN_BIG)
			goto err_name;
		map->use_single_write = true;
	}
	if (!map->format.format_write && !(map->format.format_reg && map->format.format_val))
		goto err_name;

	map->work_buf = kzalloc(map->format.buf_size, GFP_KERNEL);
	if (!map->work_buf) {
		ret = -ENOMEM;
		goto err_name;
	}
	if (map->format.format_write) {
		map->defer_caching = false;
		map->reg_write = _regmap_bus_formatted_write;
	} else if (map->format.format_val) {
		map->defer_caching = true;
		map->reg_write = _regmap_bus_raw_write;
	}

skip_format_initialization:
	map->range_tree = RB_ROOT;
	for (unsigned int i = 0; i < config->num_ranges; i++) {
		const struct regmap_range_cfg *range_cfg = &config->ranges[i];
		ret = -EINVAL;
		if (range_cfg->range_max < range_cfg->range_min) {
			dev_err(map->dev, "Invalid range %d: %u < %u\n", i, range_cfg->range_max, range_cfg->range_min);
			goto err_range;
		}
		if (range_cfg->range_max > map->max_register) {
			dev_err(map->dev, "Invalid range %d: %u > %u\n", i, range_cfg->range_max, map->max_register);
			goto err_range;
		}
		if (range_cfg->selector_reg > map->max_register) {
			dev_err(map->dev, "Invalid range %d: selector out of map\n", i);
			goto err_range;
		}
		if (range_cfg->window_len == 0) {
			dev_err(map->dev, "Invalid range %d: window_len 0\n", i);
			goto err_range;
		}
		for (unsigned int j = 0; j < config->num_ranges; j++) {
			unsigned int sel_reg = config->ranges[j].selector_reg;
			unsigned int win_min = config->ranges[j].window_start;
			unsigned int win_max = win_min + config->ranges[j].window_len - 1;
			if (i == j)
				continue;
			if (range_cfg->range_min <= sel_reg && sel_reg <= range_cfg->range_max) {
				dev_err(map->dev, "Range %d: selector for %d in window\n", i, j);
				goto err_range;
			}
			if (!(win_max < range_cfg->range_min || win_min > range_cfg->range_max)) {
				dev_err(map->dev, "Range %d: window for %d in window\n", i, j);
				goto err_range;
			}
		}
		auto *new_ =
			static_cast<struct regmap_range_node *>(kzalloc(sizeof(struct regmap_range_node), GFP_KERNEL));
		if (!new_) {
			ret = -ENOMEM;
			goto err_range;
		}
		new_->map = map;
		new_->name = range_cfg->name;
		new_->range_min = range_cfg->range_min;
		new_->range_max = range_cfg->range_max;
		new_->selector_reg = range_cfg->selector_reg;
		new_->selector_mask = range_cfg->selector_mask;
		new_->selector_shift = range_cfg->selector_shift;
		new_->window_start = range_cfg->window_start;
		new_->window_len = range_cfg->window_len;
		if (!_regmap_range_add(map, new_)) {
			dev_err(map->dev, "Failed to add range %d\n", i);
			kfree(new_);
			goto err_range;
		}
		if (!map->selector_work_buf) {
			map->selector_work_buf = kzalloc(map->format.buf_size, GFP_KERNEL);
			if (!map->selector_work_buf) {
				ret = -ENOMEM;
				goto err_range;
			}
		}
	}

	ret = regcache_init(map, config);
	if (ret != 0)
		goto err_range;

	if (dev) {
		ret = regmap_attach_dev(dev, map, config);
		if (ret != 0)
			goto err_regcache;
	} else {
		regmap_debugfs_init(map);
	}
	return map;

err_regcache:
	regcache_exit(map);
err_range:
	regmap_range_exit(map);
	kfree(map->work_buf);
err_name:
	kfree_const(map->name);
err_map:
	kfree(map);
	return static_cast<struct regmap *>(ERR_PTR(ret));
}
EXPORT_SYMBOL_GPL(__regmap_init);

struct regmap *__devm_regmap_init(struct device *dev, const struct regmap_bus *bus, void *bus_context,
				  const struct regmap_config *config, struct lock_class_key *lock_key,
				  const char *lock_name)
{
	auto **ptr =
		static_cast<struct regmap **>(devres_alloc(devm_regmap_release, sizeof(struct regmap *), GFP_KERNEL));
	if (!ptr)
		return static_cast<struct regmap *>(ERR_PTR(-ENOMEM));
	struct regmap *regmap = __regmap_init(dev, bus, bus_context, config, lock_key, lock_name);
	if (!IS_ERR(regmap)) {
		*ptr = regmap;
		devres_add(dev, ptr);
	} else {
		devres_free(ptr);
	}
	return regmap;
}
EXPORT_SYMBOL_GPL(__devm_regmap_init);

int regmap_reinit_cache(struct regmap *map, const struct regmap_config *config)
{
	regcache_exit(map);
	regmap_debugfs_exit(map);

	map->max_register = config->max_register;
	map->writeable_reg = config->writeable_reg;
	map->readable_reg = config->readable_reg;
	map->volatile_reg = config->volatile_reg;
	map->precious_reg = config->precious_reg;
	map->writeable_noinc_reg = config->writeable_noinc_reg;
	map->readable_noinc_reg = config->readable_noinc_reg;
	map->cache_type = config->cache_type;

	int ret = regmap_set_name(map, config);
	if (ret)
		return ret;
	regmap_debugfs_init(map);
	map->cache_bypass = false;
	map->cache_only = false;
	return regcache_init(map, config);
}
EXPORT_SYMBOL_GPL(regmap_reinit_cache);

void regmap_exit(struct regmap *map)
{
	if (map->dev)
		devres_release(map->dev, dev_get_regmap_release, dev_get_regmap_match_map, map);
	regcache_exit(map);
	regmap_debugfs_exit(map);
	regmap_range_exit(map);
	if (map->bus && map->bus->free_context)
		map->bus->free_context(map->bus_context);
	kfree(map->work_buf);
	while (!list_empty(&map->async_free)) {
		auto *async = list_first_entry(&map->async_free, struct regmap_async, list);
		list_del(&async->list);
		kfree(async->work_buf);
		kfree(async);
	}
	kfree_const(map->name);
	kfree(map->patch);
	kfree(map);
}
EXPORT_SYMBOL_GPL(regmap_exit);

struct regmap *dev_get_regmap(struct device *dev, const char *name)
{
	auto **r = static_cast<struct regmap **>(
		devres_find(dev, dev_get_regmap_release, dev_get_regmap_match, const_cast<char *>(name)));
	return r ? *r : nullptr;
}
EXPORT_SYMBOL_GPL(dev_get_regmap);

struct device *regmap_get_device(struct regmap *map)
{
	return map->dev;
}
EXPORT_SYMBOL_GPL(regmap_get_device);

bool regmap_can_raw_write(struct regmap *map)
{
	return map->bus && map->bus->write && map->format.format_val && map->format.format_reg;
}
EXPORT_SYMBOL_GPL(regmap_can_raw_write);

size_t regmap_get_raw_read_max(struct regmap *map)
{
	return map->max_raw_read;
}
EXPORT_SYMBOL_GPL(regmap_get_raw_read_max);

size_t regmap_get_raw_write_max(struct regmap *map)
{
	return map->max_raw_write;
}
EXPORT_SYMBOL_GPL(regmap_get_raw_write_max);

int regmap_get_val_bytes(struct regmap *map)
{
	if (map->format.format_write)
		return -EINVAL;
	return int(map->format.val_bytes);
}
EXPORT_SYMBOL_GPL(regmap_get_val_bytes);

int regmap_get_max_register(struct regmap *map)
{
	return map->max_register ? int(map->max_register) : -EINVAL;
}
EXPORT_SYMBOL_GPL(regmap_get_max_register);

int regmap_get_reg_stride(struct regmap *map)
{
	return map->reg_stride;
}
EXPORT_SYMBOL_GPL(regmap_get_reg_stride);

int regmap_parse_val(struct regmap *map, const void *buf, unsigned int *val)
{
	if (!map->format.parse_val)
		return -EINVAL;
	*val = map->format.parse_val(buf);
	return 0;
}
EXPORT_SYMBOL_GPL(regmap_parse_val);
} // extern "C"

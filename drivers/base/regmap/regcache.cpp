// Register caches: the last known value of each non-volatile register,
// so that reads cost no bus traffic, writes can collect while the device
// is off (cache-only) and be replayed by a sync, and a flat array for maps
// whose registers are few and dense.
#include <ovrin/bsearch.h>
#include <ovrin/bug.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/log2.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sort.h>
#include <ovrin/string.h>
#include <ovrin/trace_regmap.h>

#include "internal.h"

namespace {

const struct regcache_ops *const cache_types[] = {
	&regcache_rbtree_ops,
	&regcache_flat_ops,
};

int regcache_hw_init(struct regmap *map)
{
	unsigned int i, j, count;
	int ret;

	if (!map->num_reg_defaults_raw)
		return -EINVAL;

	for (count = 0, i = 0; i < map->num_reg_defaults_raw; i++)
		if (regmap_readable(map, i * unsigned(map->reg_stride)) &&
		    !regmap_volatile(map, i * unsigned(map->reg_stride)))
			count++;

	// Nothing to cache: the map works without.
	if (!count) {
		map->cache_bypass = true;
		return 0;
	}

	map->num_reg_defaults = count;
	map->reg_defaults =
		static_cast<struct reg_default *>(kmalloc_array(count, sizeof(struct reg_default), GFP_KERNEL));
	if (!map->reg_defaults)
		return -ENOMEM;

	if (!map->reg_defaults_raw) {
		bool cache_bypass = map->cache_bypass;
		dev_warn(map->dev, "No cache defaults, reading back from HW\n");
		map->cache_bypass = true;
		void *tmp_buf = kmalloc(map->cache_size_raw, GFP_KERNEL);
		if (!tmp_buf) {
			ret = -ENOMEM;
			goto err_free;
		}
		ret = regmap_raw_read(map, 0, tmp_buf, map->cache_size_raw);
		map->cache_bypass = cache_bypass;
		if (ret == 0) {
			map->reg_defaults_raw = tmp_buf;
			map->cache_free = true;
		} else {
			kfree(tmp_buf);
		}
	}

	for (i = 0, j = 0; i < map->num_reg_defaults_raw; i++) {
		unsigned int reg = i * unsigned(map->reg_stride);
		unsigned int val;
		if (!regmap_readable(map, reg) || regmap_volatile(map, reg))
			continue;
		if (map->reg_defaults_raw) {
			val = regcache_get_val(map, map->reg_defaults_raw, i);
		} else {
			bool cache_bypass = map->cache_bypass;
			map->cache_bypass = true;
			ret = regmap_read(map, reg, &val);
			map->cache_bypass = cache_bypass;
			if (ret != 0) {
				dev_err(map->dev, "Failed to read %d: %d\n", reg, ret);
				goto err_free;
			}
		}
		map->reg_defaults[j].reg = reg;
		map->reg_defaults[j].def = val;
		j++;
	}
	return 0;

err_free:
	kfree(map->reg_defaults);
	map->reg_defaults = nullptr;
	return ret;
}

bool regcache_reg_needs_sync(struct regmap *map, unsigned int reg, unsigned int val)
{
	if (!map->no_sync_defaults)
		return true;
	int ret = regcache_lookup_reg(map, reg);
	if (ret >= 0 && val == map->reg_defaults[ret].def)
		return false;
	return true;
}

__cold int regcache_default_sync(struct regmap *map, unsigned int min, unsigned int max)
{
	for (unsigned int reg = min; reg <= max; reg += unsigned(map->reg_stride)) {
		unsigned int val;
		if (regmap_volatile(map, reg) || !regmap_writeable(map, reg))
			continue;
		int ret = regcache_read(map, reg, &val);
		if (ret)
			return ret;
		if (!regcache_reg_needs_sync(map, reg, val))
			continue;
		map->cache_bypass = true;
		ret = _regmap_write(map, reg, val);
		map->cache_bypass = false;
		if (ret) {
			dev_err(map->dev, "Unable to sync register %#x. %d\n", reg, ret);
			return ret;
		}
		dev_dbg(map->dev, "Synced register %#x, value %#x\n", reg, val);
		if (reg + unsigned(map->reg_stride) < reg)
			break;
	}
	return 0;
}

int regcache_sync_block_single(struct regmap *map, void *block, unsigned long *cache_present, unsigned int block_base,
			       unsigned int start, unsigned int end)
{
	for (unsigned int i = start; i < end; i++) {
		unsigned int regtmp = block_base + i * unsigned(map->reg_stride);
		if (cache_present && !test_bit(int(i), cache_present))
			continue;
		if (!regmap_writeable(map, regtmp))
			continue;
		unsigned int val = regcache_get_val(map, block, i);
		if (!regcache_reg_needs_sync(map, regtmp, val))
			continue;
		map->cache_bypass = true;
		int ret = _regmap_write(map, regtmp, val);
		map->cache_bypass = false;
		if (ret != 0) {
			dev_err(map->dev, "Unable to sync register %#x. %d\n", regtmp, ret);
			return ret;
		}
		dev_dbg(map->dev, "Synced register %#x, value %#x\n", regtmp, val);
	}
	return 0;
}

__cold int regcache_sync_block_raw_flush(struct regmap *map, const void **data, unsigned int base, unsigned int cur)
{
	size_t val_bytes = map->format.val_bytes;
	if (!*data)
		return 0;
	unsigned int count = (cur - base) / unsigned(map->reg_stride);
	dev_dbg(map->dev, "Writing %zu bytes for %d registers from 0x%x-0x%x\n", count * val_bytes, count, base,
		cur - unsigned(map->reg_stride));
	map->cache_bypass = true;
	int ret = _regmap_raw_write(map, base, *data, count * val_bytes, false);
	if (ret)
		dev_err(map->dev, "Unable to sync registers %#x-%#x. %d\n", base, cur - unsigned(map->reg_stride), ret);
	map->cache_bypass = false;
	*data = nullptr;
	return ret;
}

int regcache_sync_block_raw(struct regmap *map, void *block, unsigned long *cache_present, unsigned int block_base,
			    unsigned int start, unsigned int end)
{
	size_t val_bytes = map->format.val_bytes;
	unsigned int regtmp = 0, base = 0;
	const void *data = nullptr;
	int ret;
	for (unsigned int i = start; i < end; i++) {
		regtmp = block_base + i * unsigned(map->reg_stride);
		if ((cache_present && !test_bit(int(i), cache_present)) || !regmap_writeable(map, regtmp) ||
		    !regcache_reg_needs_sync(map, regtmp, regcache_get_val(map, block, i))) {
			ret = regcache_sync_block_raw_flush(map, &data, base, regtmp);
			if (ret != 0)
				return ret;
			continue;
		}
		if (!data) {
			data = static_cast<const u8 *>(block) + i * val_bytes;
			base = regtmp;
		}
	}
	return regcache_sync_block_raw_flush(map, &data, base, regtmp + unsigned(map->reg_stride));
}

int regcache_default_cmp(const void *a, const void *b)
{
	const auto *ra = static_cast<const struct reg_default *>(a);
	const auto *rb = static_cast<const struct reg_default *>(b);
	return ra->reg > rb->reg ? 1 : (ra->reg < rb->reg ? -1 : 0);
}

// The flat cache.

int regcache_flat_init(struct regmap *map)
{
	if (!is_power_of_2(unsigned(map->reg_stride)) || !map->max_register)
		return -EINVAL;
	map->cache = kcalloc(regcache_get_index_by_order(map, map->max_register) + 1, sizeof(unsigned int), GFP_KERNEL);
	if (!map->cache)
		return -ENOMEM;
	auto *cache = static_cast<unsigned int *>(map->cache);
	for (unsigned int i = 0; i < map->num_reg_defaults; i++) {
		unsigned int reg = map->reg_defaults[i].reg;
		if (reg > map->max_register)
			continue;
		cache[regcache_get_index_by_order(map, reg)] = map->reg_defaults[i].def;
	}
	return 0;
}

int regcache_flat_exit(struct regmap *map)
{
	kfree(map->cache);
	map->cache = nullptr;
	return 0;
}

// The array ends at max_register: a register past it is never cached.
int regcache_flat_read(struct regmap *map, unsigned int reg, unsigned int *value)
{
	if (reg > map->max_register)
		return -ENOENT;
	*value = static_cast<unsigned int *>(map->cache)[regcache_get_index_by_order(map, reg)];
	return 0;
}

int regcache_flat_write(struct regmap *map, unsigned int reg, unsigned int value)
{
	if (reg > map->max_register)
		return -EINVAL;
	static_cast<unsigned int *>(map->cache)[regcache_get_index_by_order(map, reg)] = value;
	return 0;
}

} // namespace

extern "C" {

const struct regcache_ops regcache_flat_ops = {
	.name = "flat",
	.type = REGCACHE_FLAT,
	.init = regcache_flat_init,
	.exit = regcache_flat_exit,
	.read = regcache_flat_read,
	.write = regcache_flat_write,
};

int regcache_init(struct regmap *map, const struct regmap_config *config)
{
	int ret;
	unsigned int i;

	if (map->cache_type == REGCACHE_NONE) {
		if (config->reg_defaults || config->num_reg_defaults_raw)
			dev_warn(map->dev, "No cache used with register defaults set!\n");
		map->cache_bypass = true;
		return 0;
	}
	if (config->reg_defaults && !config->num_reg_defaults) {
		dev_err(map->dev, "Register defaults are set without the number!\n");
		return -EINVAL;
	}
	for (i = 0; i < config->num_reg_defaults; i++)
		if (config->reg_defaults[i].reg % unsigned(map->reg_stride))
			return -EINVAL;

	for (i = 0; i < ARRAY_SIZE(cache_types); i++)
		if (cache_types[i]->type == map->cache_type)
			break;
	if (i == ARRAY_SIZE(cache_types)) {
		dev_err(map->dev, "Could not match compress type: %d\n", map->cache_type);
		return -EINVAL;
	}

	map->num_reg_defaults = config->num_reg_defaults;
	map->num_reg_defaults_raw = config->num_reg_defaults_raw;
	map->reg_defaults_raw = config->reg_defaults_raw;
	map->cache_word_size = DIV_ROUND_UP(unsigned(config->val_bits), 8u);
	map->cache_size_raw = map->cache_word_size * config->num_reg_defaults_raw;
	map->cache = nullptr;
	map->cache_ops = cache_types[i];
	if (!map->cache_ops->read || !map->cache_ops->write || !map->cache_ops->name) {
		map->cache_ops = nullptr;
		return -EINVAL;
	}

	if (config->reg_defaults) {
		auto *tmp = static_cast<struct reg_default *>(
			kmemdup(config->reg_defaults, map->num_reg_defaults * sizeof(struct reg_default), GFP_KERNEL));
		if (!tmp) {
			map->cache_ops = nullptr;
			return -ENOMEM;
		}
		map->reg_defaults = tmp;
	} else if (map->num_reg_defaults_raw) {
		ret = regcache_hw_init(map);
		if (ret < 0) {
			map->cache_ops = nullptr;
			return ret;
		}
		if (map->cache_bypass)
			return 0;
	}

	if (!map->max_register)
		map->max_register = map->num_reg_defaults_raw;

	if (map->cache_ops->init) {
		dev_dbg(map->dev, "Initializing %s cache\n", map->cache_ops->name);
		ret = map->cache_ops->init(map);
		if (ret)
			goto err_free;
	}
	return 0;

err_free:
	kfree(map->reg_defaults);
	map->reg_defaults = nullptr;
	if (map->cache_free)
		kfree(map->reg_defaults_raw);
	map->reg_defaults_raw = nullptr;
	map->cache_free = false;
	map->cache_ops = nullptr;
	return ret;
}

void regcache_exit(struct regmap *map)
{
	if (map->cache_type == REGCACHE_NONE || !map->cache_ops)
		return;
	kfree(map->reg_defaults);
	map->reg_defaults = nullptr;
	if (map->cache_free)
		kfree(map->reg_defaults_raw);
	map->reg_defaults_raw = nullptr;
	map->cache_free = false;
	if (map->cache_ops->exit) {
		dev_dbg(map->dev, "Destroying %s cache\n", map->cache_ops->name);
		map->cache_ops->exit(map);
	}
	map->cache_ops = nullptr;
}

int regcache_read(struct regmap *map, unsigned int reg, unsigned int *value)
{
	if (map->cache_type == REGCACHE_NONE || !map->cache_ops)
		return -ENOSYS;
	if (regmap_volatile_inline(map, reg))
		return -EINVAL;
	int ret = map->cache_ops->read(map, reg, value);
	if (ret == 0)
		trace_regmap_reg_read_cache(map, reg, *value);
	return ret;
}

int regcache_write(struct regmap *map, unsigned int reg, unsigned int value)
{
	if (map->cache_type == REGCACHE_NONE || !map->cache_ops)
		return 0;
	if (regmap_volatile_inline(map, reg))
		return 0;
	return map->cache_ops->write(map, reg, value);
}

bool regcache_set_val(struct regmap *map, void *base, unsigned int idx, unsigned int val)
{
	if (regcache_get_val(map, base, idx) == val)
		return true;
	if (map->format.format_val) {
		map->format.format_val(static_cast<u8 *>(base) + map->cache_word_size * idx, val, 0);
		return false;
	}
	switch (map->cache_word_size) {
	case 1:
		static_cast<u8 *>(base)[idx] = u8(val);
		break;
	case 2:
		static_cast<u16 *>(base)[idx] = u16(val);
		break;
	case 4:
		static_cast<u32 *>(base)[idx] = val;
		break;
	default:
		BUG();
	}
	return false;
}

unsigned int regcache_get_val(struct regmap *map, const void *base, unsigned int idx)
{
	if (!base)
		return unsigned(-EINVAL);
	if (map->format.parse_val)
		return map->format.parse_val(static_cast<const u8 *>(base) + map->cache_word_size * idx);
	switch (map->cache_word_size) {
	case 1:
		return static_cast<const u8 *>(base)[idx];
	case 2:
		return static_cast<const u16 *>(base)[idx];
	case 4:
		return static_cast<const u32 *>(base)[idx];
	default:
		BUG();
	}
	return unsigned(-1);
}

int regcache_lookup_reg(struct regmap *map, unsigned int reg)
{
	struct reg_default key = {.reg = reg, .def = 0};
	auto *r = static_cast<struct reg_default *>(bsearch(&key, map->reg_defaults, map->num_reg_defaults,
							    sizeof(struct reg_default), regcache_default_cmp));
	return r ? int(r - map->reg_defaults) : -ENOENT;
}

__cold int regcache_sync_block(struct regmap *map, void *block, unsigned long *cache_present, unsigned int block_base,
			       unsigned int start, unsigned int end)
{
	if (regmap_can_raw_write(map) && !map->use_single_write)
		return regcache_sync_block_raw(map, block, cache_present, block_base, start, end);
	return regcache_sync_block_single(map, block, cache_present, block_base, start, end);
}

__cold int regcache_sync(struct regmap *map)
{
	int ret = 0;
	if (WARN_ON(map->cache_type == REGCACHE_NONE))
		return -EINVAL;
	map->lock(map->lock_arg);
	bool bypass = map->cache_bypass;
	const char *name = map->cache_ops ? map->cache_ops->name : "none";
	dev_dbg(map->dev, "Syncing %s cache\n", name);
	trace_regcache_sync(map, name, "start");

	if (map->cache_dirty && map->cache_ops) {
		map->async = true;
		map->cache_bypass = true;
		for (int i = 0; i < map->patch_regs; i++) {
			ret = _regmap_write(map, map->patch[i].reg, map->patch[i].def);
			if (ret != 0) {
				dev_err(map->dev, "Failed to write %x = %x: %d\n", map->patch[i].reg, map->patch[i].def,
					ret);
				goto out;
			}
		}
		map->cache_bypass = false;
		if (map->cache_ops->sync)
			ret = map->cache_ops->sync(map, 0, map->max_register);
		else
			ret = regcache_default_sync(map, 0, map->max_register);
		if (ret == 0)
			map->cache_dirty = false;
	}
out:
	map->async = false;
	map->cache_bypass = bypass;
	map->no_sync_defaults = false;
	map->unlock(map->lock_arg);
	regmap_async_complete(map);
	trace_regcache_sync(map, name, "stop");
	return ret;
}
EXPORT_SYMBOL_GPL(regcache_sync);

__cold int regcache_sync_region(struct regmap *map, unsigned int min, unsigned int max)
{
	int ret = 0;
	if (WARN_ON(map->cache_type == REGCACHE_NONE))
		return -EINVAL;
	map->lock(map->lock_arg);
	bool bypass = map->cache_bypass;
	const char *name = map->cache_ops ? map->cache_ops->name : "none";
	dev_dbg(map->dev, "Syncing %s cache from %d-%d\n", name, min, max);
	trace_regcache_sync(map, name, "start region");
	if (map->cache_dirty && map->cache_ops) {
		map->async = true;
		map->cache_bypass = false;
		if (map->cache_ops->sync)
			ret = map->cache_ops->sync(map, min, max);
		else
			ret = regcache_default_sync(map, min, max);
	}
	map->async = false;
	map->cache_bypass = bypass;
	map->no_sync_defaults = false;
	map->unlock(map->lock_arg);
	regmap_async_complete(map);
	trace_regcache_sync(map, name, "stop region");
	return ret;
}
EXPORT_SYMBOL_GPL(regcache_sync_region);

int regcache_drop_region(struct regmap *map, unsigned int min, unsigned int max)
{
	if (!map->cache_ops || !map->cache_ops->drop)
		return -EINVAL;
	map->lock(map->lock_arg);
	trace_regcache_drop_region(map, min, max);
	int ret = map->cache_ops->drop(map, min, max);
	map->unlock(map->lock_arg);
	return ret;
}
EXPORT_SYMBOL_GPL(regcache_drop_region);

void regcache_cache_only(struct regmap *map, bool enable)
{
	map->lock(map->lock_arg);
	WARN_ON(map->cache_bypass && enable);
	map->cache_only = enable;
	trace_regmap_cache_only(map, enable);
	map->unlock(map->lock_arg);
}
EXPORT_SYMBOL_GPL(regcache_cache_only);

void regcache_mark_dirty(struct regmap *map)
{
	map->lock(map->lock_arg);
	map->cache_dirty = true;
	map->no_sync_defaults = true;
	map->unlock(map->lock_arg);
}
EXPORT_SYMBOL_GPL(regcache_mark_dirty);

void regcache_cache_bypass(struct regmap *map, bool enable)
{
	map->lock(map->lock_arg);
	WARN_ON(map->cache_only && enable);
	map->cache_bypass = enable;
	trace_regmap_cache_bypass(map, enable);
	map->unlock(map->lock_arg);
}
EXPORT_SYMBOL_GPL(regcache_cache_bypass);

} // extern "C"

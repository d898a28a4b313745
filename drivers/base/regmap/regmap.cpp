// Register map I/O: the read, write, raw, bulk and no-increment paths
// under the map's lock, with their page selection, cache interplay and
// asynchronous completion.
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

extern "C" {

void regmap_lock_spinlock(void *arg)
{
	auto *map = static_cast<struct regmap *>(arg);
	unsigned long flags;
	spin_lock_irqsave(&map->spinlock, flags);
	map->spinlock_flags = flags;
}

void regmap_unlock_spinlock(void *arg)
{
	auto *map = static_cast<struct regmap *>(arg);
	spin_unlock_irqrestore(&map->spinlock, map->spinlock_flags);
}

} // extern "C"

namespace {

// The map's lock for the single-register calls: the spin lock of a fast
// map taken in line, any other through its callback.
inline void regmap_lock_map(struct regmap *map)
{
	if (map->lock == regmap_lock_spinlock) {
		unsigned long flags;
		spin_lock_irqsave(&map->spinlock, flags);
		map->spinlock_flags = flags;
	} else {
		map->lock(map->lock_arg);
	}
}

inline void regmap_unlock_map(struct regmap *map)
{
	if (map->unlock == regmap_unlock_spinlock)
		spin_unlock_irqrestore(&map->spinlock, map->spinlock_flags);
	else
		map->unlock(map->lock_arg);
}

inline void *_regmap_map_get_context(struct regmap *map)
{
	return (map->bus || map->read) ? map : map->bus_context;
}

int _regmap_update_bits(struct regmap *map, unsigned int reg, unsigned int mask, unsigned int val, bool *change,
			bool force_write);

} // namespace

extern "C" {

// Page selection: R becomes the window address of its page.
int _regmap_select_page(struct regmap *map, unsigned int *reg, struct regmap_range_node *range, unsigned int val_num)
{
	unsigned int win_offset = (*reg - range->range_min) % range->window_len;
	unsigned int win_page = (*reg - range->range_min) / range->window_len;

	if (val_num > 1) {
		if (*reg + val_num - 1 > range->range_max)
			return -EINVAL;
		if (val_num > range->window_len - win_offset)
			return -EINVAL;
	}

	// A selector seen through its own window, accessed alone, is
	// reached on any page.
	if (val_num > 1 || range->window_start + win_offset != range->selector_reg) {
		void *orig_work_buf = map->work_buf;
		map->work_buf = map->selector_work_buf;
		int ret = _regmap_update_bits(map, range->selector_reg, range->selector_mask,
					      win_page << range->selector_shift, nullptr, false);
		map->work_buf = orig_work_buf;
		if (ret != 0)
			return ret;
	}
	*reg = range->window_start + win_offset;
	return 0;
}

} // extern "C"

namespace {

void regmap_set_work_buf_flag_mask(struct regmap *map, int max_bytes, unsigned long mask)
{
	u8 *buf = static_cast<u8 *>(map->work_buf);
	if (!mask || !map->work_buf)
		return;
	for (int i = 0; i < max_bytes; i++)
		buf[i] |= u8(mask >> (8 * i));
}

int _regmap_raw_write_impl(struct regmap *map, unsigned int reg, const void *val, size_t val_len, bool noinc);

// The cache of a failed run goes whole: the device may have taken any
// prefix of it, or none.
void regmap_drop_failed_run(struct regmap *map, unsigned int reg, size_t val_len, bool noinc)
{
	if (map->cache_bypass || !map->format.parse_val || !map->cache_ops || !map->cache_ops->drop)
		return;
	size_t n = noinc ? 1 : val_len / map->format.val_bytes;
	if (!n)
		return;
	unsigned int last = reg + regmap_get_offset(map, unsigned(n - 1));
	map->cache_ops->drop(map, reg, last);
}

int _regmap_raw_write_impl(struct regmap *map, unsigned int reg, const void *val, size_t val_len, bool noinc)
{
	size_t val_bytes = map->format.val_bytes;
	size_t val_count = val_len / val_bytes;
	int ret = -ENOTSUPP;
	unsigned int first = reg;

	if (!regmap_writeable_noinc(map, reg)) {
		for (size_t i = 0; i < val_count; i++) {
			unsigned int element = reg + regmap_get_offset(map, unsigned(i));
			if (!regmap_writeable(map, element) || regmap_writeable_noinc(map, element))
				return -EINVAL;
		}
	}

	struct regmap_range_node *range = _regmap_range_lookup(map, reg);
	// A run may cross pages, never the end of its range.
	if (range && !noinc && reg + regmap_get_offset(map, unsigned(val_count - 1)) > range->range_max)
		return -EINVAL;

	if (!map->cache_bypass && map->format.parse_val) {
		const u8 *bytes = static_cast<const u8 *>(val);
		for (size_t i = 0; i < val_count; i++) {
			if (noinc && i + 1 < val_count)
				continue;
			unsigned int ival = map->format.parse_val(bytes + i * val_bytes);
			unsigned int r = noinc ? reg : reg + regmap_get_offset(map, unsigned(i));
			ret = regcache_write(map, r, ival);
			if (ret) {
				dev_err(map->dev, "Error in caching of register: %x ret: %d\n", r, ret);
				return ret;
			}
		}
		if (map->cache_only) {
			map->cache_dirty = true;
			return 0;
		}
	}

	if (range) {
		size_t win_offset = (reg - range->range_min) % range->window_len;
		size_t win_residue = range->window_len - win_offset;
		// Split a run that crosses pages into one write per page.
		while (val_count > win_residue && !noinc) {
			dev_dbg(map->dev, "Writing window %d/%zu\n", int(win_residue), val_len / val_bytes);
			ret = _regmap_raw_write_impl(map, reg, val, win_residue * val_bytes, noinc);
			if (ret != 0)
				return ret;
			reg += unsigned(win_residue);
			val_count -= win_residue;
			val = static_cast<const u8 *>(val) + win_residue * val_bytes;
			val_len -= win_residue * val_bytes;
			win_offset = (reg - range->range_min) % range->window_len;
			win_residue = range->window_len - win_offset;
		}
		first = reg;
		ret = _regmap_select_page(map, &reg, range, noinc ? 1 : unsigned(val_count));
		if (ret != 0)
			return ret;
	}

	map->format.format_reg(map->work_buf, reg, unsigned(map->reg_shift));
	regmap_set_work_buf_flag_mask(map, int(map->format.reg_bytes), map->write_flag_mask);

	u8 *work_val = static_cast<u8 *>(map->work_buf) + map->format.reg_bytes + map->format.pad_bytes;
	// One value not already in the scratch buffer joins it there.
	if (val != work_val && val_len == val_bytes) {
		memcpy(work_val, val, val_bytes);
		val = work_val;
	}

	if (map->async && map->bus && map->bus->async_write) {
		trace_regmap_async_write_start(map, reg, int(val_len));
		struct regmap_async *async = nullptr;
		{
			ovrin::spin_lock_irqsave_guard g(map->async_lock);
			async = list_first_entry_or_null(&map->async_free, struct regmap_async, list);
			if (async)
				list_del(&async->list);
		}
		if (!async) {
			async = map->bus->async_alloc();
			if (!async)
				return -ENOMEM;
			async->work_buf = kzalloc(map->format.buf_size, GFP_KERNEL | GFP_DMA);
			if (!async->work_buf) {
				kfree(async);
				return -ENOMEM;
			}
		}
		async->map = map;
		memcpy(async->work_buf, map->work_buf, map->format.pad_bytes + map->format.reg_bytes + val_bytes);
		{
			ovrin::spin_lock_irqsave_guard g(map->async_lock);
			list_add_tail(&async->list, &map->async_list);
		}
		if (val != work_val)
			ret = map->bus->async_write(map->bus_context, async->work_buf,
						    map->format.reg_bytes + map->format.pad_bytes, val, val_len, async);
		else
			ret = map->bus->async_write(map->bus_context, async->work_buf,
						    map->format.reg_bytes + map->format.pad_bytes + val_len, nullptr, 0,
						    async);
		if (ret != 0) {
			dev_err(map->dev, "Failed to schedule write: %d\n", ret);
			ovrin::spin_lock_irqsave_guard g(map->async_lock);
			list_move(&async->list, &map->async_free);
		}
		return ret;
	}

	trace_regmap_hw_write_start(map, reg, int(val_count));
	if (val == work_val)
		ret = map->write(map->bus_context, map->work_buf,
				 map->format.reg_bytes + map->format.pad_bytes + val_len);
	else if (map->bus && map->bus->gather_write)
		ret = map->bus->gather_write(map->bus_context, map->work_buf,
					     map->format.reg_bytes + map->format.pad_bytes, val, val_len);
	else
		ret = -ENOTSUPP;

	if (ret == -ENOTSUPP) {
		size_t len = map->format.reg_bytes + map->format.pad_bytes + val_len;
		u8 *buf = static_cast<u8 *>(kzalloc(len, map->alloc_flags));
		if (!buf)
			return -ENOMEM;
		memcpy(buf, map->work_buf, map->format.reg_bytes);
		memcpy(buf + map->format.reg_bytes + map->format.pad_bytes, val, val_len);
		ret = map->write(map->bus_context, buf, len);
		kfree(buf);
	}
	if (ret != 0)
		regmap_drop_failed_run(map, first, val_len, noinc);
	trace_regmap_hw_write_done(map, reg, int(val_count));
	return ret;
}

} // namespace

extern "C" {

// Bus-style register operations, through the map's byte-stream ones.

int _regmap_bus_reg_read(void *context, unsigned int reg, unsigned int *val)
{
	auto *map = static_cast<struct regmap *>(context);
	return map->bus->reg_read(map->bus_context, reg, val);
}

int _regmap_bus_reg_write(void *context, unsigned int reg, unsigned int val)
{
	auto *map = static_cast<struct regmap *>(context);
	return map->bus->reg_write(map->bus_context, reg, val);
}

int _regmap_bus_formatted_write(void *context, unsigned int reg, unsigned int val)
{
	auto *map = static_cast<struct regmap *>(context);
	struct regmap_range_node *range = _regmap_range_lookup(map, reg);
	if (range) {
		int ret = _regmap_select_page(map, &reg, range, 1);
		if (ret != 0)
			return ret;
	}
	map->format.format_write(map, reg, val);
	trace_regmap_hw_write_start(map, reg, 1);
	int ret = map->write(map->bus_context, map->work_buf, map->format.buf_size);
	trace_regmap_hw_write_done(map, reg, 1);
	return ret;
}

int _regmap_bus_raw_write(void *context, unsigned int reg, unsigned int val)
{
	auto *map = static_cast<struct regmap *>(context);
	map->format.format_val(static_cast<u8 *>(map->work_buf) + map->format.reg_bytes + map->format.pad_bytes, val,
			       0);
	return _regmap_raw_write_impl(map, reg,
				      static_cast<u8 *>(map->work_buf) + map->format.reg_bytes + map->format.pad_bytes,
				      map->format.val_bytes, false);
}

int _regmap_bus_read(void *context, unsigned int reg, unsigned int *val)
{
	auto *map = static_cast<struct regmap *>(context);
	void *work_val = static_cast<u8 *>(map->work_buf) + map->format.reg_bytes + map->format.pad_bytes;
	if (!map->format.parse_val)
		return -EINVAL;
	int ret = _regmap_raw_read(map, reg, work_val, unsigned(map->format.val_bytes), false);
	if (ret == 0)
		*val = map->format.parse_val(work_val);
	return ret;
}

} // extern "C"

namespace {

int _regmap_update_bits(struct regmap *map, unsigned int reg, unsigned int mask, unsigned int val, bool *change,
			bool force_write)
{
	int ret;
	unsigned int tmp, orig;
	if (change)
		*change = false;
	if (map->reg_update_bits && regmap_volatile_inline(map, reg)) {
		ret = map->reg_update_bits(map->bus_context, reg, mask, val);
		if (ret == 0 && change)
			*change = true;
		return ret;
	}
	ret = _regmap_read(map, reg, &orig);
	if (ret != 0)
		return ret;
	tmp = orig & ~mask;
	tmp |= val & mask;
	if (force_write || tmp != orig) {
		ret = _regmap_write(map, reg, tmp);
		if (ret == 0 && change)
			*change = true;
	}
	return ret;
}

} // namespace

extern "C" {

bool regmap_volatile_range(struct regmap *map, unsigned int reg, size_t num)
{
	for (size_t i = 0; i < num; i++)
		if (!regmap_volatile(map, reg + regmap_get_offset(map, unsigned(i))))
			return false;
	return true;
}

// The paths under the map's lock.

int _regmap_write(struct regmap *map, unsigned int reg, unsigned int val)
{
	void *context = _regmap_map_get_context(map);
	if (!regmap_writeable_inline(map, reg))
		return -EIO;
	if (!map->cache_bypass && !map->defer_caching) {
		int ret = regcache_write(map, reg, val);
		if (ret != 0)
			return ret;
		if (map->cache_only) {
			map->cache_dirty = true;
			return 0;
		}
	}
	trace_regmap_reg_write(map, reg, val);
	return map->reg_write(context, reg, val);
}

int _regmap_read(struct regmap *map, unsigned int reg, unsigned int *val)
{
	void *context = _regmap_map_get_context(map);
	if (!map->cache_bypass) {
		if (regcache_read(map, reg, val) == 0)
			return 0;
	}
	if (map->cache_only)
		return -EBUSY;
	if (!regmap_readable_inline(map, reg))
		return -EIO;
	int ret = map->reg_read(context, reg, val);
	if (ret == 0) {
		trace_regmap_reg_read(map, reg, *val);
		if (!map->cache_bypass)
			regcache_write(map, reg, *val);
	}
	return ret;
}

int _regmap_raw_read(struct regmap *map, unsigned int reg, void *val, unsigned int val_len, bool noinc)
{
	if (!map->read)
		return -EINVAL;
	struct regmap_range_node *range = _regmap_range_lookup(map, reg);
	if (range) {
		int ret = _regmap_select_page(map, &reg, range, noinc ? 1 : unsigned(val_len / map->format.val_bytes));
		if (ret != 0)
			return ret;
	}
	map->format.format_reg(map->work_buf, reg, unsigned(map->reg_shift));
	regmap_set_work_buf_flag_mask(map, int(map->format.reg_bytes), map->read_flag_mask);
	trace_regmap_hw_read_start(map, reg, int(val_len / map->format.val_bytes));
	int ret =
		map->read(map->bus_context, map->work_buf, map->format.reg_bytes + map->format.pad_bytes, val, val_len);
	trace_regmap_hw_read_done(map, reg, int(val_len / map->format.val_bytes));
	return ret;
}

int _regmap_raw_write(struct regmap *map, unsigned int reg, const void *val, size_t val_len, bool noinc)
{
	return _regmap_raw_write_chunked(map, reg, val, val_len, noinc);
}

int regmap_write(struct regmap *map, unsigned int reg, unsigned int val)
{
	if (regmap_reg_unaligned(map, reg))
		return -EINVAL;
	regmap_lock_map(map);
	int ret = _regmap_write(map, reg, val);
	regmap_unlock_map(map);
	return ret;
}
EXPORT_SYMBOL_GPL(regmap_write);

int regmap_write_async(struct regmap *map, unsigned int reg, unsigned int val)
{
	if (regmap_reg_unaligned(map, reg))
		return -EINVAL;
	regmap_lock_map(map);
	map->async = true;
	int ret = _regmap_write(map, reg, val);
	map->async = false;
	regmap_unlock_map(map);
	return ret;
}
EXPORT_SYMBOL_GPL(regmap_write_async);

int regmap_read(struct regmap *map, unsigned int reg, unsigned int *val)
{
	if (regmap_reg_unaligned(map, reg))
		return -EINVAL;
	regmap_lock_map(map);
	int ret = _regmap_read(map, reg, val);
	regmap_unlock_map(map);
	return ret;
}
EXPORT_SYMBOL_GPL(regmap_read);

int regmap_update_bits_base(struct regmap *map, unsigned int reg, unsigned int mask, unsigned int val, bool *change,
			    bool async, bool force)
{
	regmap_lock_map(map);
	map->async = async;
	int ret = _regmap_update_bits(map, reg, mask, val, change, force);
	map->async = false;
	regmap_unlock_map(map);
	return ret;
}
EXPORT_SYMBOL_GPL(regmap_update_bits_base);

int regmap_test_bits(struct regmap *map, unsigned int reg, unsigned int bits)
{
	unsigned int val;
	int ret = regmap_read(map, reg, &val);
	if (ret)
		return ret;
	return (val & bits) == bits;
}
EXPORT_SYMBOL_GPL(regmap_test_bits);

int regmap_raw_write(struct regmap *map, unsigned int reg, const void *val, size_t val_len)
{
	if (!regmap_can_raw_write(map))
		return -EINVAL;
	if (val_len % map->format.val_bytes)
		return -EINVAL;
	map->lock(map->lock_arg);
	int ret = _regmap_raw_write(map, reg, val, val_len, false);
	map->unlock(map->lock_arg);
	return ret;
}
EXPORT_SYMBOL_GPL(regmap_raw_write);

int regmap_raw_write_async(struct regmap *map, unsigned int reg, const void *val, size_t val_len)
{
	if (val_len % map->format.val_bytes)
		return -EINVAL;
	if (regmap_reg_unaligned(map, reg))
		return -EINVAL;
	map->lock(map->lock_arg);
	map->async = true;
	int ret = _regmap_raw_write(map, reg, val, val_len, false);
	map->async = false;
	map->unlock(map->lock_arg);
	return ret;
}
EXPORT_SYMBOL_GPL(regmap_raw_write_async);

int regmap_raw_read(struct regmap *map, unsigned int reg, void *val, size_t val_len)
{
	size_t val_bytes = map->format.val_bytes;
	size_t val_count = val_len / val_bytes;
	int ret = 0;
	if (val_len % val_bytes)
		return -EINVAL;
	if (regmap_reg_unaligned(map, reg))
		return -EINVAL;
	if (val_count == 0)
		return -EINVAL;

	map->lock(map->lock_arg);
	if (regmap_volatile_range(map, reg, val_count) || map->cache_bypass || map->cache_type == REGCACHE_NONE) {
		size_t chunk_count, chunk_bytes;
		size_t chunk_regs = val_count;
		if (!map->read) {
			ret = -ENOTSUPP;
			goto out;
		}
		if (map->use_single_read)
			chunk_regs = 1;
		else if (map->max_raw_read && val_len > map->max_raw_read)
			chunk_regs = map->max_raw_read / val_bytes;
		chunk_count = val_count / chunk_regs;
		chunk_bytes = chunk_regs * val_bytes;
		u8 *out = static_cast<u8 *>(val);
		for (size_t i = 0; i < chunk_count; i++) {
			ret = _regmap_raw_read(map, reg, out, unsigned(chunk_bytes), false);
			if (ret != 0)
				goto out;
			reg += regmap_get_offset(map, unsigned(chunk_regs));
			out += chunk_bytes;
			val_len -= chunk_bytes;
		}
		if (val_len) {
			ret = _regmap_raw_read(map, reg, out, unsigned(val_len), false);
			if (ret != 0)
				goto out;
		}
	} else {
		// Cached values go out in the wire order, which needs a
		// formatter: a map without one has no wire order to give.
		if (!map->format.format_val) {
			ret = -EINVAL;
			goto out;
		}
		for (size_t i = 0; i < val_count; i++) {
			unsigned int v;
			ret = _regmap_read(map, reg + regmap_get_offset(map, unsigned(i)), &v);
			if (ret != 0)
				goto out;
			map->format.format_val(static_cast<u8 *>(val) + i * val_bytes, v, 0);
		}
	}
out:
	map->unlock(map->lock_arg);
	return ret;
}
EXPORT_SYMBOL_GPL(regmap_raw_read);

int regmap_bulk_read(struct regmap *map, unsigned int reg, void *val, size_t val_count)
{
	size_t val_bytes = map->format.val_bytes;
	bool vol = regmap_volatile_range(map, reg, val_count);
	int ret = 0;
	if (regmap_reg_unaligned(map, reg))
		return -EINVAL;
	if (val_count == 0)
		return -EINVAL;

	if (map->format.parse_inplace && (vol || map->cache_type == REGCACHE_NONE)) {
		ret = regmap_raw_read(map, reg, val, val_bytes * val_count);
		if (ret != 0)
			return ret;
		for (size_t i = 0; i < val_count * val_bytes; i += val_bytes)
			map->format.parse_inplace(static_cast<u8 *>(val) + i);
		return 0;
	}
	map->lock(map->lock_arg);
	for (size_t i = 0; i < val_count; i++) {
		unsigned int ival;
		ret = _regmap_read(map, reg + regmap_get_offset(map, unsigned(i)), &ival);
		if (ret != 0)
			break;
		switch (val_bytes) {
		case 1:
			static_cast<u8 *>(val)[i] = u8(ival);
			break;
		case 2:
			static_cast<u16 *>(val)[i] = u16(ival);
			break;
		case 4:
			static_cast<u32 *>(val)[i] = ival;
			break;
		default:
			ret = -EINVAL;
			break;
		}
		if (ret)
			break;
	}
	map->unlock(map->lock_arg);
	return ret;
}
EXPORT_SYMBOL_GPL(regmap_bulk_read);

int regmap_bulk_write(struct regmap *map, unsigned int reg, const void *val, size_t val_count)
{
	size_t val_bytes = map->format.val_bytes;
	int ret = 0;
	if (regmap_reg_unaligned(map, reg))
		return -EINVAL;

	if (!map->bus || !map->format.parse_inplace) {
		map->lock(map->lock_arg);
		for (size_t i = 0; i < val_count; i++) {
			unsigned int ival;
			switch (val_bytes) {
			case 1:
				ival = static_cast<const u8 *>(val)[i];
				break;
			case 2:
				ival = static_cast<const u16 *>(val)[i];
				break;
			case 4:
				ival = static_cast<const u32 *>(val)[i];
				break;
			default:
				ret = -EINVAL;
				goto out;
			}
			ret = _regmap_write(map, reg + regmap_get_offset(map, unsigned(i)), ival);
			if (ret != 0)
				goto out;
		}
out:
		map->unlock(map->lock_arg);
		return ret;
	}

	u8 *wval = static_cast<u8 *>(kmemdup(val, val_count * val_bytes, map->alloc_flags));
	if (!wval)
		return -ENOMEM;
	for (size_t i = 0; i < val_count * val_bytes; i += val_bytes) {
		// In processor order now: the formatter puts it in wire order.
		unsigned int v;
		switch (val_bytes) {
		case 1:
			v = wval[i];
			break;
		case 2: {
			u16 h;
			memcpy(&h, wval + i, 2);
			v = h;
			break;
		}
		default: {
			u32 w;
			memcpy(&w, wval + i, 4);
			v = w;
			break;
		}
		}
		map->format.format_val(wval + i, v, 0);
	}
	ret = regmap_raw_write(map, reg, wval, val_bytes * val_count);
	kfree(wval);
	return ret;
}
EXPORT_SYMBOL_GPL(regmap_bulk_write);

int regmap_noinc_read(struct regmap *map, unsigned int reg, void *val, size_t val_len)
{
	int ret = 0;
	if (!map->read)
		return -ENOTSUPP;
	if (val_len % map->format.val_bytes)
		return -EINVAL;
	if (regmap_reg_unaligned(map, reg))
		return -EINVAL;
	if (val_len == 0)
		return -EINVAL;
	map->lock(map->lock_arg);
	if (!regmap_volatile(map, reg) || !regmap_readable_noinc(map, reg)) {
		ret = -EINVAL;
		goto out;
	}
	while (val_len) {
		size_t read_len = (map->max_raw_read && map->max_raw_read < val_len) ? map->max_raw_read : val_len;
		ret = _regmap_raw_read(map, reg, val, unsigned(read_len), true);
		if (ret)
			goto out;
		val = static_cast<u8 *>(val) + read_len;
		val_len -= read_len;
	}
out:
	map->unlock(map->lock_arg);
	return ret;
}
EXPORT_SYMBOL_GPL(regmap_noinc_read);

int regmap_noinc_write(struct regmap *map, unsigned int reg, const void *val, size_t val_len)
{
	int ret = 0;
	if (!map->bus)
		return -EINVAL;
	if (!map->bus->write)
		return -ENOTSUPP;
	if (val_len % map->format.val_bytes)
		return -EINVAL;
	if (regmap_reg_unaligned(map, reg))
		return -EINVAL;
	if (val_len == 0)
		return -EINVAL;
	map->lock(map->lock_arg);
	if (!regmap_volatile(map, reg) || !regmap_writeable_noinc(map, reg)) {
		ret = -EINVAL;
		goto out;
	}
	while (val_len) {
		size_t write_len = (map->max_raw_write && map->max_raw_write < val_len) ? map->max_raw_write : val_len;
		ret = _regmap_raw_write(map, reg, val, write_len, true);
		if (ret)
			goto out;
		val = static_cast<const u8 *>(val) + write_len;
		val_len -= write_len;
	}
out:
	map->unlock(map->lock_arg);
	return ret;
}
EXPORT_SYMBOL_GPL(regmap_noinc_write);

void regmap_async_complete_cb(struct regmap_async *async, int ret)
{
	struct regmap *map = async->map;
	bool wake;
	trace_regmap_async_io_complete(map);
	{
		ovrin::spin_lock_irqsave_guard g(map->async_lock);
		list_move(&async->list, &map->async_free);
		wake = list_empty(&map->async_list);
		if (ret != 0)
			map->async_ret = ret;
	}
	if (wake)
		wake_up(&map->async_waitq);
}
EXPORT_SYMBOL_GPL(regmap_async_complete_cb);

int regmap_async_complete(struct regmap *map)
{
	if (!map->bus || !map->bus->async_write)
		return 0;
	trace_regmap_async_complete_start(map);
	cond_resched();
	wait_event(map->async_waitq, ({
			   bool empty;
			   {
				   ovrin::spin_lock_irqsave_guard g(map->async_lock);
				   empty = list_empty(&map->async_list);
			   }
			   empty;
		   }));
	int ret;
	{
		ovrin::spin_lock_irqsave_guard g(map->async_lock);
		ret = map->async_ret;
		map->async_ret = 0;
	}
	trace_regmap_async_complete_done(map);
	return ret;
}
EXPORT_SYMBOL_GPL(regmap_async_complete);

int _regmap_raw_write_chunked(struct regmap *map, unsigned int reg, const void *val, size_t val_len, bool noinc)
{
	size_t val_bytes = map->format.val_bytes;
	size_t val_count = val_len / val_bytes;
	size_t chunk_regs = val_count;
	int ret;
	if (!val_count)
		return -EINVAL;
	if (map->use_single_write)
		chunk_regs = 1;
	else if (map->max_raw_write && val_len > map->max_raw_write)
		chunk_regs = map->max_raw_write / val_bytes;
	size_t chunk_count = val_count / chunk_regs;
	size_t chunk_bytes = chunk_regs * val_bytes;
	const u8 *v = static_cast<const u8 *>(val);
	for (size_t i = 0; i < chunk_count; i++) {
		ret = _regmap_raw_write_impl(map, reg, v, chunk_bytes, noinc);
		if (ret)
			return ret;
		reg += regmap_get_offset(map, unsigned(chunk_regs));
		v += chunk_bytes;
		val_len -= chunk_bytes;
	}
	if (val_len)
		return _regmap_raw_write_impl(map, reg, v, val_len, noinc);
	return 0;
}

} // extern "C"

namespace {

int regmap_initcall(void)
{
	regmap_debugfs_initcall();
	return 0;
}

} // namespace

postcore_initcall(regmap_initcall);

// Register maps: creation from a configuration (locking, wire formats,
// paged ranges), the per-register access decisions, and the read, write
// and update paths with their page selection and cache interplay.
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

void regmap_lock_unlock_none(void *) {}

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

// No hardware spin lock provider exists: its three modes lock nothing.
void regmap_lock_hwlock(void *) {}
void regmap_lock_hwlock_irq(void *) {}
void regmap_lock_hwlock_irqsave(void *) {}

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

void parse_inplace_noop(void *) {}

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

// Bus-style register operations, through the map's byte-stream ones.

int _regmap_bus_read(void *context, unsigned int reg, unsigned int *val);
int _regmap_bus_formatted_write(void *context, unsigned int reg, unsigned int val);
int _regmap_bus_raw_write(void *context, unsigned int reg, unsigned int val);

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

inline void *_regmap_map_get_context(struct regmap *map)
{
	return (map->bus || map->read) ? map : map->bus_context;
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

void dev_get_regmap_release(struct device *, void *) {}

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

int _regmap_update_bits(struct regmap *map, unsigned int reg, unsigned int mask, unsigned int val, bool *change,
			bool force_write);

// Page selection: R becomes the window address of its page.
int _regmap_select_page(struct regmap *map, unsigned int *reg, struct regmap_range_node *range,
			unsigned int val_num)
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
				      static_cast<u8 *>(map->work_buf) + map->format.reg_bytes +
					      map->format.pad_bytes,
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

bool regmap_volatile_range(struct regmap *map, unsigned int reg, size_t num)
{
	for (size_t i = 0; i < num; i++)
		if (!regmap_volatile(map, reg + regmap_get_offset(map, unsigned(i))))
			return false;
	return true;
}

// Waits d microseconds: sleeping maps sleep when it is worth it.
void regmap_delay(struct regmap *map, unsigned int d)
{
	if (!d)
		return;
	if (!map->can_sleep || d <= 10)
		udelay(d);
	else if (d <= 20000)
		usleep_range(d, 2 * d);
	else
		msleep(DIV_ROUND_UP(d, 1000));
}

int _regmap_raw_multi_reg_write(struct regmap *map, const struct reg_sequence *regs, size_t num_regs)
{
	size_t val_bytes = map->format.val_bytes;
	size_t reg_bytes = map->format.reg_bytes;
	size_t pad_bytes = map->format.pad_bytes;
	size_t pair_size = reg_bytes + pad_bytes + val_bytes;
	size_t len = pair_size * num_regs;
	if (!len)
		return -EINVAL;
	u8 *buf = static_cast<u8 *>(kzalloc(len, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	u8 *u8p = buf;
	for (size_t i = 0; i < num_regs; i++) {
		trace_regmap_hw_write_start(map, regs[i].reg, 1);
		map->format.format_reg(u8p, regs[i].reg, unsigned(map->reg_shift));
		u8p += reg_bytes + pad_bytes;
		map->format.format_val(u8p, regs[i].def, 0);
		u8p += val_bytes;
	}
	buf[0] |= u8(map->write_flag_mask);
	int ret = map->write(map->bus_context, buf, len);
	kfree(buf);
	for (size_t i = 0; i < num_regs; i++)
		trace_regmap_hw_write_done(map, regs[i].reg, 1);
	return ret;
}

unsigned int _regmap_register_page(struct regmap_range_node *range, unsigned int reg)
{
	return (reg - range->range_min) / range->window_len;
}

// Every paged entry is written through its window, its page selected
// first; a delay is waited after the entries before its entry are
// written and before that entry goes out (a delay on the first entry:
// after it).
int _regmap_range_multi_paged_reg_write(struct regmap *map, struct reg_sequence *regs, size_t num_regs)
{
	size_t n = 0;
	unsigned int this_page = 0;
	bool have_page = false;
	int ret;
	for (size_t i = 0; i < num_regs; i++) {
		unsigned int reg = regs[i].reg;
		struct regmap_range_node *range = _regmap_range_lookup(map, reg);
		bool page_change = false;
		if (range) {
			unsigned int win_page = _regmap_register_page(range, reg);
			page_change = !have_page || win_page != this_page;
			this_page = win_page;
			have_page = true;
		}
		// A chunk ends before a page change or a delayed entry.
		if (n && (page_change || regs[i].delay_us)) {
			ret = _regmap_raw_multi_reg_write(map, regs + i - n, n);
			if (ret != 0)
				return ret;
			n = 0;
		}
		if (i > 0 && regs[i].delay_us)
			regmap_delay(map, regs[i].delay_us);
		if (range && page_change) {
			ret = _regmap_select_page(map, &regs[i].reg, range, 1);
			if (ret != 0)
				return ret;
		} else if (range) {
			regs[i].reg = range->window_start + (reg - range->range_min) % range->window_len;
		}
		n++;
		if (i == 0 && regs[i].delay_us) {
			ret = _regmap_raw_multi_reg_write(map, regs, 1);
			if (ret != 0)
				return ret;
			n = 0;
			regmap_delay(map, regs[i].delay_us);
		}
	}
	if (n > 0)
		return _regmap_raw_multi_reg_write(map, regs + num_regs - n, n);
	return 0;
}

int _regmap_multi_reg_write(struct regmap *map, const struct reg_sequence *regs, size_t num_regs)
{
	int ret;
	if (!map->can_multi_write) {
		for (size_t i = 0; i < num_regs; i++) {
			ret = _regmap_write(map, regs[i].reg, regs[i].def);
			if (ret != 0)
				return ret;
			regmap_delay(map, regs[i].delay_us);
		}
		return 0;
	}
	if (!map->format.parse_inplace)
		return -EINVAL;
	if (map->writeable_reg)
		for (size_t i = 0; i < num_regs; i++) {
			unsigned int reg = regs[i].reg;
			if (!map->writeable_reg(map->dev, reg))
				return -EINVAL;
			if (regmap_reg_unaligned(map, reg))
				return -EINVAL;
		}
	if (!map->cache_bypass) {
		for (size_t i = 0; i < num_regs; i++) {
			ret = regcache_write(map, regs[i].reg, regs[i].def);
			if (ret != 0) {
				dev_err(map->dev, "Error in caching of register: %x ret: %d\n", regs[i].reg, ret);
				return ret;
			}
		}
		if (map->cache_only) {
			map->cache_dirty = true;
			return 0;
		}
	}

	bool paged = false;
	for (size_t i = 0; i < num_regs; i++)
		if (regs[i].delay_us || _regmap_range_lookup(map, regs[i].reg)) {
			paged = true;
			break;
		}
	if (!paged)
		return _regmap_raw_multi_reg_write(map, regs, num_regs);

	auto *base = static_cast<struct reg_sequence *>(kmemdup(regs, num_regs * sizeof(*regs), GFP_KERNEL));
	if (!base)
		return -ENOMEM;
	ret = _regmap_range_multi_paged_reg_write(map, base, num_regs);
	kfree(base);
	return ret;
}

int _regmap_raw_write_chunked(struct regmap *map, unsigned int reg, const void *val, size_t val_len, bool noinc);

} // namespace

extern "C" {

struct regmap_range_node *_regmap_range_lookup(struct regmap *map, unsigned int reg)
{
	struct rb_node *node = map->range_tree.rb_node;
	while (node) {
		auto *this_ = rb_entry(node, struct regmap_range_node, node);
		if (reg < this_->range_min)
			node = node->rb_left;
		else if (reg > this_->range_max)
			node = node->rb_right;
		else
			return this_;
	}
	return nullptr;
}

bool regmap_reg_in_ranges(unsigned int reg, const struct regmap_range *ranges, unsigned int nranges)
{
	for (unsigned int i = 0; i < nranges; i++)
		if (reg >= ranges[i].range_min && reg <= ranges[i].range_max)
			return true;
	return false;
}
EXPORT_SYMBOL_GPL(regmap_reg_in_ranges);

bool regmap_check_range_table(struct regmap *, unsigned int reg, const struct regmap_access_table *table)
{
	if (regmap_reg_in_ranges(reg, table->no_ranges, table->n_no_ranges))
		return false;
	if (!table->n_yes_ranges)
		return true;
	return regmap_reg_in_ranges(reg, table->yes_ranges, table->n_yes_ranges);
}
EXPORT_SYMBOL_GPL(regmap_check_range_table);

bool regmap_writeable(struct regmap *map, unsigned int reg)
{
	return regmap_writeable_inline(map, reg);
}

bool regmap_cached(struct regmap *map, unsigned int reg)
{
	unsigned int val;
	if (map->cache_type == REGCACHE_NONE || !map->cache_ops)
		return false;
	if (map->max_register && reg > map->max_register)
		return false;
	map->lock(map->lock_arg);
	int ret = regcache_read(map, reg, &val);
	map->unlock(map->lock_arg);
	return ret == 0;
}
EXPORT_SYMBOL_GPL(regmap_cached);

bool regmap_readable(struct regmap *map, unsigned int reg)
{
	return regmap_readable_inline(map, reg);
}

bool regmap_volatile(struct regmap *map, unsigned int reg)
{
	return regmap_volatile_inline(map, reg);
}

bool regmap_precious(struct regmap *map, unsigned int reg)
{
	if (!regmap_readable(map, reg))
		return false;
	if (map->precious_reg)
		return map->precious_reg(map->dev, reg);
	if (map->precious_table)
		return regmap_check_range_table(map, reg, map->precious_table);
	return false;
}

bool regmap_writeable_noinc(struct regmap *map, unsigned int reg)
{
	if (map->writeable_noinc_reg)
		return map->writeable_noinc_reg(map->dev, reg);
	if (map->wr_noinc_table)
		return regmap_check_range_table(map, reg, map->wr_noinc_table);
	return true;
}

bool regmap_readable_noinc(struct regmap *map, unsigned int reg)
{
	if (map->readable_noinc_reg)
		return map->readable_noinc_reg(map->dev, reg);
	if (map->rd_noinc_table)
		return regmap_check_range_table(map, reg, map->rd_noinc_table);
	return true;
}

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

	auto **m = static_cast<struct regmap **>(devres_alloc(dev_get_regmap_release, sizeof(struct regmap *), GFP_KERNEL));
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
		if (config->val_bits == 6)
			map->format.format_write = format_2_6_write;
		else
			goto err_name;
		break;
	case 4:
		if (config->val_bits == 12)
			map->format.format_write = format_4_12_write;
		else
			goto err_name;
		break;
	case 7:
		if (config->val_bits == 9)
			map->format.format_write = format_7_9_write;
		else
			goto err_name;
		break;
	case 10:
		if (config->val_bits == 14)
			map->format.format_write = format_10_14_write;
		else
			goto err_name;
		break;
	case 12:
		if (config->val_bits == 20)
			map->format.format_write = format_12_20_write;
		else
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
		auto *new_ = static_cast<struct regmap_range_node *>(kzalloc(sizeof(struct regmap_range_node),
									      GFP_KERNEL));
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
	auto **ptr = static_cast<struct regmap **>(devres_alloc(devm_regmap_release, sizeof(struct regmap *), GFP_KERNEL));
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
	int ret = map->read(map->bus_context, map->work_buf, map->format.reg_bytes + map->format.pad_bytes, val,
			    val_len);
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

int regmap_update_bits_base(struct regmap *map, unsigned int reg, unsigned int mask, unsigned int val,
			    bool *change, bool async, bool force)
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

int regmap_multi_reg_write(struct regmap *map, const struct reg_sequence *regs, int num_regs)
{
	if (num_regs < 0)
		return -EINVAL;
	map->lock(map->lock_arg);
	int ret = _regmap_multi_reg_write(map, regs, size_t(num_regs));
	map->unlock(map->lock_arg);
	return ret;
}
EXPORT_SYMBOL_GPL(regmap_multi_reg_write);

int regmap_multi_reg_write_bypassed(struct regmap *map, const struct reg_sequence *regs, int num_regs)
{
	if (num_regs < 0)
		return -EINVAL;
	map->lock(map->lock_arg);
	bool bypass = map->cache_bypass;
	map->cache_bypass = true;
	int ret = _regmap_multi_reg_write(map, regs, size_t(num_regs));
	map->cache_bypass = bypass;
	map->unlock(map->lock_arg);
	return ret;
}
EXPORT_SYMBOL_GPL(regmap_multi_reg_write_bypassed);

int regmap_register_patch(struct regmap *map, const struct reg_sequence *regs, int num_regs)
{
	if (num_regs <= 0) {
		// Once, the flag in the bss.
		static bool warned;
		if (!warned) {
			warned = true;
			WARN(1, "invalid registers number (%d)\n", num_regs);
		}
		return 0;
	}
	auto *p = static_cast<struct reg_sequence *>(
		krealloc(map->patch, sizeof(struct reg_sequence) * size_t(map->patch_regs + num_regs), GFP_KERNEL));
	if (!p)
		return -ENOMEM;
	memcpy(p + map->patch_regs, regs, size_t(num_regs) * sizeof(*regs));
	map->patch = p;
	map->patch_regs += num_regs;

	map->lock(map->lock_arg);
	bool bypass = map->cache_bypass;
	map->cache_bypass = true;
	map->async = true;
	int ret = _regmap_multi_reg_write(map, regs, size_t(num_regs));
	map->async = false;
	map->cache_bypass = bypass;
	map->unlock(map->lock_arg);

	regmap_async_complete(map);
	return ret;
}
EXPORT_SYMBOL_GPL(regmap_register_patch);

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

// Register fields.

struct regmap_field *regmap_field_alloc(struct regmap *regmap, struct reg_field reg_field)
{
	auto *f = static_cast<struct regmap_field *>(kzalloc(sizeof(struct regmap_field), GFP_KERNEL));
	if (!f)
		return static_cast<struct regmap_field *>(ERR_PTR(-ENOMEM));
	f->regmap = regmap;
	f->mask = GENMASK(reg_field.msb, reg_field.lsb);
	f->shift = reg_field.lsb;
	f->reg = reg_field.reg;
	f->id_size = reg_field.id_size;
	f->id_offset = reg_field.id_offset;
	return f;
}
EXPORT_SYMBOL_GPL(regmap_field_alloc);

void regmap_field_free(struct regmap_field *field)
{
	kfree(field);
}
EXPORT_SYMBOL_GPL(regmap_field_free);

struct regmap_field *devm_regmap_field_alloc(struct device *dev, struct regmap *regmap, struct reg_field reg_field)
{
	auto *f = static_cast<struct regmap_field *>(devm_kzalloc(dev, sizeof(struct regmap_field), GFP_KERNEL));
	if (!f)
		return static_cast<struct regmap_field *>(ERR_PTR(-ENOMEM));
	f->regmap = regmap;
	f->mask = GENMASK(reg_field.msb, reg_field.lsb);
	f->shift = reg_field.lsb;
	f->reg = reg_field.reg;
	f->id_size = reg_field.id_size;
	f->id_offset = reg_field.id_offset;
	return f;
}
EXPORT_SYMBOL_GPL(devm_regmap_field_alloc);

namespace {
int field_bulk_fill(struct regmap *regmap, struct regmap_field *rf, struct regmap_field **rm_field,
		    const struct reg_field *reg_field, int num_fields)
{
	for (int i = 0; i < num_fields; i++) {
		rf[i].regmap = regmap;
		rf[i].mask = GENMASK(reg_field[i].msb, reg_field[i].lsb);
		rf[i].shift = reg_field[i].lsb;
		rf[i].reg = reg_field[i].reg;
		rf[i].id_size = reg_field[i].id_size;
		rf[i].id_offset = reg_field[i].id_offset;
		rm_field[i] = &rf[i];
	}
	return 0;
}
} // namespace

int regmap_field_bulk_alloc(struct regmap *regmap, struct regmap_field **rm_field,
			    const struct reg_field *reg_field, int num_fields)
{
	if (num_fields < 0)
		return -EINVAL;
	auto *rf = static_cast<struct regmap_field *>(kcalloc(size_t(num_fields), sizeof(struct regmap_field), GFP_KERNEL));
	if (!rf)
		return -ENOMEM;
	return field_bulk_fill(regmap, rf, rm_field, reg_field, num_fields);
}
EXPORT_SYMBOL_GPL(regmap_field_bulk_alloc);

int devm_regmap_field_bulk_alloc(struct device *dev, struct regmap *regmap, struct regmap_field **rm_field,
				 const struct reg_field *reg_field, int num_fields)
{
	if (num_fields < 0)
		return -EINVAL;
	auto *rf = static_cast<struct regmap_field *>(devm_kcalloc(dev, size_t(num_fields), sizeof(struct regmap_field), GFP_KERNEL));
	if (!rf)
		return -ENOMEM;
	return field_bulk_fill(regmap, rf, rm_field, reg_field, num_fields);
}
EXPORT_SYMBOL_GPL(devm_regmap_field_bulk_alloc);

void regmap_field_bulk_free(struct regmap_field *field)
{
	kfree(field);
}
EXPORT_SYMBOL_GPL(regmap_field_bulk_free);

int regmap_field_read(struct regmap_field *field, unsigned int *val)
{
	unsigned int reg_val;
	int ret = regmap_read(field->regmap, field->reg, &reg_val);
	if (ret != 0)
		return ret;
	*val = (reg_val & field->mask) >> field->shift;
	return 0;
}
EXPORT_SYMBOL_GPL(regmap_field_read);

int regmap_fields_read(struct regmap_field *field, unsigned int id, unsigned int *val)
{
	unsigned int reg_val;
	if (id >= field->id_size)
		return -EINVAL;
	int ret = regmap_read(field->regmap, field->reg + (field->id_offset * id), &reg_val);
	if (ret != 0)
		return ret;
	*val = (reg_val & field->mask) >> field->shift;
	return 0;
}
EXPORT_SYMBOL_GPL(regmap_fields_read);

int regmap_field_update_bits_base(struct regmap_field *field, unsigned int mask, unsigned int val, bool *change,
				  bool async, bool force)
{
	mask = (mask << field->shift) & field->mask;
	return regmap_update_bits_base(field->regmap, field->reg, mask, val << field->shift, change, async, force);
}
EXPORT_SYMBOL_GPL(regmap_field_update_bits_base);

int regmap_fields_update_bits_base(struct regmap_field *field, unsigned int id, unsigned int mask,
				   unsigned int val, bool *change, bool async, bool force)
{
	if (id >= field->id_size)
		return -EINVAL;
	mask = (mask << field->shift) & field->mask;
	return regmap_update_bits_base(field->regmap, field->reg + (field->id_offset * id), mask, val << field->shift,
				       change, async, force);
}
EXPORT_SYMBOL_GPL(regmap_fields_update_bits_base);

} // extern "C"

namespace {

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

int regmap_initcall(void)
{
	regmap_debugfs_initcall();
	return 0;
}

} // namespace

postcore_initcall(regmap_initcall);

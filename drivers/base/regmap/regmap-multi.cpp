// Register sequences: a list of register writes with delays between
// them, raw in one transfer where the bus can, page by page where the
// registers are paged, and the patch of writes a map replays on sync.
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
} // namespace

extern "C" {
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
} // extern "C"

// The per-register access decisions: whether a register may be written,
// read, cached, is volatile or precious, from the map's callbacks,
// tables and ranges.
#include <ovrin/export.h>

#include "internal.h"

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

} // extern "C"

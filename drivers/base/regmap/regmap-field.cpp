// Register fields: a bit field of one register, or of one of a run of
// registers, read and updated through the map.
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/slab.h>

#include "internal.h"

extern "C" {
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

int regmap_field_bulk_alloc(struct regmap *regmap, struct regmap_field **rm_field, const struct reg_field *reg_field,
			    int num_fields)
{
	if (num_fields < 0)
		return -EINVAL;
	auto *rf = static_cast<struct regmap_field *>(
		kcalloc(size_t(num_fields), sizeof(struct regmap_field), GFP_KERNEL));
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
	auto *rf = static_cast<struct regmap_field *>(
		devm_kcalloc(dev, size_t(num_fields), sizeof(struct regmap_field), GFP_KERNEL));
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

int regmap_fields_update_bits_base(struct regmap_field *field, unsigned int id, unsigned int mask, unsigned int val,
				   bool *change, bool async, bool force)
{
	if (id >= field->id_size)
		return -EINVAL;
	mask = (mask << field->shift) & field->mask;
	return regmap_update_bits_base(field->regmap, field->reg + (field->id_offset * id), mask, val << field->shift,
				       change, async, force);
}
EXPORT_SYMBOL_GPL(regmap_fields_update_bits_base);
} // extern "C"

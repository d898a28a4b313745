// Register maps: one interface to a device's registers.  Only the 32-bit
// memory-mapped maps of the SoC's GPIO and pin controllers exist (a
// stand-in, see stubs/README.md): 32-bit registers at a stride of 4,
// written and updated under the map's spin lock, read in one load.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct device;
struct regmap;

struct regmap_config {
	const char *name;
	int reg_bits;
	int reg_stride;
	int pad_bits;
	int val_bits;
	bool fast_io;
	// Highest valid register; 0: no limit.
	unsigned int max_register;
};

__BEGIN_DECLS
// A map over regs released with the device; an error pointer for a
// configuration other than 32-bit registers and values.
struct regmap *devm_regmap_init_mmio(struct device *dev, void __iomem *regs, const struct regmap_config *config);
// 0, or -EINVAL for a register off the stride or past the last one.
int regmap_read(struct regmap *map, unsigned int reg, unsigned int *val);
int regmap_write(struct regmap *map, unsigned int reg, unsigned int val);
// Read, replace the mask's bits with val's, write: atomic per register.
int regmap_update_bits(struct regmap *map, unsigned int reg, unsigned int mask, unsigned int val);
__END_DECLS

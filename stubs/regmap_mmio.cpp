// Stand-in for register maps until they are built: 32-bit memory-mapped
// maps only (32-bit registers and values at a stride of 4), with no cache,
// no access tables and no debugfs view; writes and updates take the map's
// spin lock with interrupts off, so an update is atomic per register, and
// a read is one load.
#include <asm/io.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/regmap.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>

struct regmap {
	spinlock_t lock;
	u8 __iomem *regs;
	unsigned int max_register;
};

namespace {

inline bool reg_ok(const struct regmap *map, unsigned int reg)
{
	return !(reg & 3) && (!map->max_register || reg <= map->max_register);
}

} // namespace

extern "C" {

struct regmap *devm_regmap_init_mmio(struct device *dev, void __iomem *regs, const struct regmap_config *config)
{
	if (config->reg_bits != 32 || config->val_bits != 32 || config->reg_stride != 4 || config->pad_bits)
		return static_cast<struct regmap *>(ERR_PTR(-EINVAL));
	auto *map = static_cast<struct regmap *>(devm_kzalloc(dev, sizeof(struct regmap), GFP_KERNEL));
	if (!map)
		return static_cast<struct regmap *>(ERR_PTR(-ENOMEM));
	spin_lock_init(&map->lock);
	map->regs = static_cast<u8 __iomem *>(regs);
	map->max_register = config->max_register;
	return map;
}

// One load is atomic by itself: it sees a register before or after any
// update under the lock, never half of one.
int regmap_read(struct regmap *map, unsigned int reg, unsigned int *val)
{
	if (!reg_ok(map, reg))
		return -EINVAL;
	*val = readl_relaxed(map->regs + reg);
	return 0;
}

int regmap_write(struct regmap *map, unsigned int reg, unsigned int val)
{
	if (!reg_ok(map, reg))
		return -EINVAL;
	ovrin::spin_lock_irqsave_guard lock(map->lock);
	writel_relaxed(val, map->regs + reg);
	return 0;
}

int regmap_update_bits(struct regmap *map, unsigned int reg, unsigned int mask, unsigned int val)
{
	if (!reg_ok(map, reg))
		return -EINVAL;
	ovrin::spin_lock_irqsave_guard lock(map->lock);
	u32 old = readl_relaxed(map->regs + reg);
	u32 tmp = (old & ~mask) | (val & mask);
	if (tmp != old)
		writel_relaxed(tmp, map->regs + reg);
	return 0;
}

} // extern "C"

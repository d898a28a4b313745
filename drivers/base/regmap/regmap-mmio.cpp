// The memory-mapped register-map bus: a map over a block of device
// registers (register numbers are byte offsets), each access one load or
// store of the value's width, optionally gated by a clock enabled around
// it.  No byte-stream operations: maps over it work register by register.
#include <asm/io.h>
#include <ovrin/clk.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/slab.h>

#include "internal.h"

namespace {

struct regmap_mmio_context {
	void __iomem *regs;
	unsigned int val_bytes;
	bool attached_clk;
	struct clk *clk;
	void (*reg_write)(struct regmap_mmio_context *ctx, unsigned int val, unsigned int reg);
	unsigned int (*reg_read)(struct regmap_mmio_context *ctx, unsigned int reg);
};

inline void __iomem *at(struct regmap_mmio_context *ctx, unsigned int reg)
{
	return static_cast<u8 __iomem *>(ctx->regs) + reg;
}

void regmap_mmio_write8(struct regmap_mmio_context *ctx, unsigned int val, unsigned int reg)
{
	writeb_relaxed(u8(val), at(ctx, reg));
}

void regmap_mmio_write16le(struct regmap_mmio_context *ctx, unsigned int val, unsigned int reg)
{
	writew_relaxed(u16(val), at(ctx, reg));
}

void regmap_mmio_write16be(struct regmap_mmio_context *ctx, unsigned int val, unsigned int reg)
{
	writew_relaxed(__builtin_bswap16(u16(val)), at(ctx, reg));
}

void regmap_mmio_write32le(struct regmap_mmio_context *ctx, unsigned int val, unsigned int reg)
{
	writel_relaxed(val, at(ctx, reg));
}

void regmap_mmio_write32be(struct regmap_mmio_context *ctx, unsigned int val, unsigned int reg)
{
	writel_relaxed(__builtin_bswap32(val), at(ctx, reg));
}

unsigned int regmap_mmio_read8(struct regmap_mmio_context *ctx, unsigned int reg)
{
	return readb_relaxed(at(ctx, reg));
}

unsigned int regmap_mmio_read16le(struct regmap_mmio_context *ctx, unsigned int reg)
{
	return readw_relaxed(at(ctx, reg));
}

unsigned int regmap_mmio_read16be(struct regmap_mmio_context *ctx, unsigned int reg)
{
	return __builtin_bswap16(readw_relaxed(at(ctx, reg)));
}

unsigned int regmap_mmio_read32le(struct regmap_mmio_context *ctx, unsigned int reg)
{
	return readl_relaxed(at(ctx, reg));
}

unsigned int regmap_mmio_read32be(struct regmap_mmio_context *ctx, unsigned int reg)
{
	return __builtin_bswap32(readl_relaxed(at(ctx, reg)));
}

int regmap_mmio_write(void *context, unsigned int reg, unsigned int val)
{
	auto *ctx = static_cast<struct regmap_mmio_context *>(context);
	if (!IS_ERR(ctx->clk)) {
		int ret = clk_enable(ctx->clk);
		if (ret < 0)
			return ret;
	}
	ctx->reg_write(ctx, val, reg);
	if (!IS_ERR(ctx->clk))
		clk_disable(ctx->clk);
	return 0;
}

int regmap_mmio_read(void *context, unsigned int reg, unsigned int *val)
{
	auto *ctx = static_cast<struct regmap_mmio_context *>(context);
	if (!IS_ERR(ctx->clk)) {
		int ret = clk_enable(ctx->clk);
		if (ret < 0)
			return ret;
	}
	*val = ctx->reg_read(ctx, reg);
	if (!IS_ERR(ctx->clk))
		clk_disable(ctx->clk);
	return 0;
}

void regmap_mmio_free_context(void *context)
{
	auto *ctx = static_cast<struct regmap_mmio_context *>(context);
	if (!IS_ERR(ctx->clk)) {
		clk_unprepare(ctx->clk);
		if (!ctx->attached_clk)
			clk_put(ctx->clk);
	}
	kfree(context);
}

constexpr struct regmap_bus regmap_mmio = {
	.fast_io = true,
	.reg_write = regmap_mmio_write,
	.reg_read = regmap_mmio_read,
	.free_context = regmap_mmio_free_context,
	.val_format_endian_default = REGMAP_ENDIAN_LITTLE,
};

struct regmap_mmio_context *regmap_mmio_gen_context(struct device *dev, const char *clk_id, void __iomem *regs,
						    const struct regmap_config *config)
{
	int min_stride;
	int ret;

	if (config->reg_bits != 8 && config->reg_bits != 16 && config->reg_bits != 32)
		return static_cast<struct regmap_mmio_context *>(ERR_PTR(-EINVAL));
	if (config->pad_bits)
		return static_cast<struct regmap_mmio_context *>(ERR_PTR(-EINVAL));
	switch (config->val_bits) {
	case 8:
		min_stride = 1;
		break;
	case 16:
		min_stride = 2;
		break;
	case 32:
		min_stride = 4;
		break;
	default:
		return static_cast<struct regmap_mmio_context *>(ERR_PTR(-EINVAL));
	}
	// A value wider than the distance between registers would reach
	// into the next one.
	if (config->reg_stride < min_stride)
		return static_cast<struct regmap_mmio_context *>(ERR_PTR(-EINVAL));

	auto *ctx = static_cast<struct regmap_mmio_context *>(kzalloc(sizeof(struct regmap_mmio_context), GFP_KERNEL));
	if (!ctx)
		return static_cast<struct regmap_mmio_context *>(ERR_PTR(-ENOMEM));
	ctx->regs = regs;
	ctx->val_bytes = unsigned(config->val_bits) / 8;
	ctx->clk = static_cast<struct clk *>(ERR_PTR(-ENODEV));

	switch (regmap_get_val_endian(dev, &regmap_mmio, config)) {
	case REGMAP_ENDIAN_DEFAULT:
	case REGMAP_ENDIAN_LITTLE:
	case REGMAP_ENDIAN_NATIVE:
		switch (config->val_bits) {
		case 8:
			ctx->reg_read = regmap_mmio_read8;
			ctx->reg_write = regmap_mmio_write8;
			break;
		case 16:
			ctx->reg_read = regmap_mmio_read16le;
			ctx->reg_write = regmap_mmio_write16le;
			break;
		default:
			ctx->reg_read = regmap_mmio_read32le;
			ctx->reg_write = regmap_mmio_write32le;
			break;
		}
		break;
	case REGMAP_ENDIAN_BIG:
		switch (config->val_bits) {
		case 8:
			ctx->reg_read = regmap_mmio_read8;
			ctx->reg_write = regmap_mmio_write8;
			break;
		case 16:
			ctx->reg_read = regmap_mmio_read16be;
			ctx->reg_write = regmap_mmio_write16be;
			break;
		default:
			ctx->reg_read = regmap_mmio_read32be;
			ctx->reg_write = regmap_mmio_write32be;
			break;
		}
		break;
	default:
		ret = -EINVAL;
		goto err_free;
	}

	if (!clk_id)
		return ctx;

	ctx->clk = clk_get(dev, clk_id);
	if (IS_ERR(ctx->clk)) {
		ret = int(PTR_ERR(ctx->clk));
		goto err_free;
	}
	ret = clk_prepare(ctx->clk);
	if (ret < 0) {
		clk_put(ctx->clk);
		goto err_free;
	}
	return ctx;

err_free:
	kfree(ctx);
	return static_cast<struct regmap_mmio_context *>(ERR_PTR(ret));
}

} // namespace

extern "C" {

struct regmap *__regmap_init_mmio_clk(struct device *dev, const char *clk_id, void __iomem *regs,
				      const struct regmap_config *config, struct lock_class_key *lock_key,
				      const char *lock_name)
{
	struct regmap_mmio_context *ctx = regmap_mmio_gen_context(dev, clk_id, regs, config);
	if (IS_ERR(ctx))
		return static_cast<struct regmap *>(static_cast<void *>(ctx));
	struct regmap *map = __regmap_init(dev, &regmap_mmio, ctx, config, lock_key, lock_name);
	if (IS_ERR(map))
		regmap_mmio_free_context(ctx);
	return map;
}
EXPORT_SYMBOL_GPL(__regmap_init_mmio_clk);

struct regmap *__devm_regmap_init_mmio_clk(struct device *dev, const char *clk_id, void __iomem *regs,
					   const struct regmap_config *config, struct lock_class_key *lock_key,
					   const char *lock_name)
{
	struct regmap_mmio_context *ctx = regmap_mmio_gen_context(dev, clk_id, regs, config);
	if (IS_ERR(ctx))
		return static_cast<struct regmap *>(static_cast<void *>(ctx));
	struct regmap *map = __devm_regmap_init(dev, &regmap_mmio, ctx, config, lock_key, lock_name);
	if (IS_ERR(map))
		regmap_mmio_free_context(ctx);
	return map;
}
EXPORT_SYMBOL_GPL(__devm_regmap_init_mmio_clk);

int regmap_mmio_attach_clk(struct regmap *map, struct clk *clk)
{
	auto *ctx = static_cast<struct regmap_mmio_context *>(map->bus_context);
	ctx->clk = clk;
	ctx->attached_clk = true;
	return clk_prepare(ctx->clk);
}
EXPORT_SYMBOL_GPL(regmap_mmio_attach_clk);

void regmap_mmio_detach_clk(struct regmap *map)
{
	auto *ctx = static_cast<struct regmap_mmio_context *>(map->bus_context);
	clk_unprepare(ctx->clk);
	ctx->attached_clk = false;
	ctx->clk = nullptr;
}
EXPORT_SYMBOL_GPL(regmap_mmio_detach_clk);

} // extern "C"

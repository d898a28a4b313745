// The Marvell GPIO bank's driver state, shared with its tests.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/gpio_driver.h>
#include <ovrin/types.h>

struct clk;
struct irq_domain;
struct platform_device;
struct platform_driver;
struct regmap;

struct mvebu_gpio_chip {
	struct gpio_chip chip;
	struct regmap *regs;
	// Added to every bank register offset.
	u32 offset;
	// The Armada XP's per-processor cause and mask block.
	struct regmap *percpu_regs;
	int irqbase;
	struct irq_domain *domain;
	int soc_variant;
	struct clk *clk;
	void *mvpwm;
	// Saved across suspend.
	u32 out_reg;
	u32 io_conf_reg;
	u32 blink_en_reg;
	u32 in_pol_reg;
	u32 edge_mask_regs[4];
	u32 level_mask_regs[4];
};

__BEGIN_DECLS
int mvebu_gpio_probe(struct platform_device *pdev);
int mvebu_gpio_suspend(struct platform_device *pdev, int state);
int mvebu_gpio_resume(struct platform_device *pdev);
extern struct platform_driver mvebu_gpio_driver;
__END_DECLS

// Marvell core and gating clocks: the description records of the SoC
// families and the set-up shared by them.
#pragma once

#include <ovrin/clk-provider.h>

struct coreclk_ratio {
	int id;
	const char *name;
};

struct coreclk_soc_desc {
	u32 (*get_tclk_freq)(void __iomem *sar);
	u32 (*get_cpu_freq)(void __iomem *sar);
	void (*get_clk_ratio)(void __iomem *sar, int id, int *mult, int *div);
	u32 (*get_refclk_freq)(void __iomem *sar);
	bool (*is_sscg_enabled)(void __iomem *sar);
	u32 (*fix_sscg_deviation)(u32 system_clk);
	const struct coreclk_ratio *ratios;
	int num_ratios;
};

struct clk_gating_soc_desc {
	const char *name;
	const char *parent;
	int bit_idx;
	unsigned long flags;
};

struct clk_gating_ctrl {
	spinlock_t *lock;
	struct clk **gates;
	int num_gates;
	void __iomem *base;
	u32 saved_reg;
};

__BEGIN_DECLS
extern const struct coreclk_soc_desc kirkwood_coreclks, mv88f6180_coreclks, mv98dx1135_coreclks;
extern const struct coreclk_soc_desc mv88f5181_coreclks, mv88f5182_coreclks, mv88f5281_coreclks, mv88f6183_coreclks;
extern const struct clk_gating_soc_desc kirkwood_gating_desc[];
// The one gating controller of the system, once set up.
extern struct clk_gating_ctrl *ctrl;
extern spinlock_t ctrl_gating_lock;

void mvebu_coreclk_setup(struct device_node *np, const struct coreclk_soc_desc *desc);
void mvebu_clk_gating_setup(struct device_node *np, const struct clk_gating_soc_desc *desc);
u32 kirkwood_fix_sscg_deviation(u32 system_clk);
struct clk *clk_gating_get_src(struct of_phandle_args *clkspec, void *data);

// The device-tree initialisation functions.
void kirkwood_clk_init(struct device_node *np);
void mv88f5181_clk_init(struct device_node *np);
void mv88f5182_clk_init(struct device_node *np);
void mv88f5281_clk_init(struct device_node *np);
void mv88f6183_clk_init(struct device_node *np);
__END_DECLS

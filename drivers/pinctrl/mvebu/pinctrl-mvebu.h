// The Marvell multi-purpose pin (MPP) controller as its SoC descriptions
// give it: runs of pins with a 4-bit selector each, the settings each pin
// offers on which SoC variants, and the GPIO ranges whose numbers equal the
// pin numbers.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/pinctrl.h>
#include <ovrin/types.h>

struct platform_device;
struct platform_driver;
struct regmap;

// A pin's selector: bits 4 * (p % 8) of the register at 4 * (p / 8).
#define MVEBU_MPPS_PER_REG 8
#define MVEBU_MPP_BITS 4
#define MVEBU_MPP_MASK 0xf

// What a control's accessors reach: a mapped base, or a register map and
// the offset of the block in it.
struct mvebu_mpp_ctrl_data {
	union {
		void __iomem *base;
		struct {
			struct regmap *map;
			u32 offset;
		} regmap;
	};
};

// A run of pins with one pair of accessors: without a name every pin is
// its own group "mpp<N>", with one the run is that group.
struct mvebu_mpp_ctrl {
	const char *name;
	u8 pid;
	u8 npins;
	unsigned int *pins;
	int (*mpp_get)(struct mvebu_mpp_ctrl_data *data, unsigned int pid, unsigned long *config);
	int (*mpp_set)(struct mvebu_mpp_ctrl_data *data, unsigned int pid, unsigned long config);
	int (*mpp_gpio_req)(struct mvebu_mpp_ctrl_data *data, unsigned int pid);
	int (*mpp_gpio_dir)(struct mvebu_mpp_ctrl_data *data, unsigned int pid, bool input);
};

// Flags of a GPIO setting, derived at probe from its name.
#define MVEBU_SETTING_GPO (1 << 0)
#define MVEBU_SETTING_GPI (1 << 1)

// One selector value of a pin; the variant mask names the SoCs that have it.
struct mvebu_mpp_ctrl_setting {
	u8 val;
	const char *name;
	const char *subname;
	u8 variant;
	u8 flags;
};

// A pin's settings, ended by one without a name.
struct mvebu_mpp_mode {
	u8 pid;
	struct mvebu_mpp_ctrl_setting *settings;
};

struct mvebu_pinctrl_soc_info {
	u8 variant;
	const struct mvebu_mpp_ctrl *controls;
	struct mvebu_mpp_ctrl_data *control_data;
	int ncontrols;
	struct mvebu_mpp_mode *modes;
	int nmodes;
	struct pinctrl_gpio_range *gpioranges;
	int ngpioranges;
};

__BEGIN_DECLS
int mvebu_pinctrl_probe(struct platform_device *pdev);
int mvebu_pinctrl_simple_mmio_probe(struct platform_device *pdev);
int mvebu_pinctrl_simple_regmap_probe(struct platform_device *pdev, struct device *syscon_dev, u32 offset);
int mvebu_mmio_mpp_ctrl_get(struct mvebu_mpp_ctrl_data *data, unsigned int pid, unsigned long *config);
int mvebu_mmio_mpp_ctrl_set(struct mvebu_mpp_ctrl_data *data, unsigned int pid, unsigned long config);
int mvebu_regmap_mpp_ctrl_get(struct mvebu_mpp_ctrl_data *data, unsigned int pid, unsigned long *config);
int mvebu_regmap_mpp_ctrl_set(struct mvebu_mpp_ctrl_data *data, unsigned int pid, unsigned long config);
int orion_mpp_ctrl_get(struct mvebu_mpp_ctrl_data *data, unsigned int pid, unsigned long *config);
int orion_mpp_ctrl_set(struct mvebu_mpp_ctrl_data *data, unsigned int pid, unsigned long config);
int kirkwood_pinctrl_probe(struct platform_device *pdev);
int orion_pinctrl_probe(struct platform_device *pdev);
extern struct platform_driver kirkwood_pinctrl_driver;
extern struct platform_driver orion_pinctrl_driver;
__END_DECLS

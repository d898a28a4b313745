// The device bus: parallel NOR flash and similar memory-like devices on
// the SoC's chip selects.  Each chip select's timing registers must match
// its device; this driver turns the device tree's timings into cycles of
// the device-bus clock, writes them, then creates the devices below the
// node.  The registers are written only once every timing has been read,
// so a node with a missing or bad value leaves them as they were.
#include <ovrin/mvebu_devbus.h>

#include <asm/io.h>
#include <ovrin/clk.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/of.h>
#include <ovrin/of_platform.h>
#include <ovrin/platform_device.h>
#include <ovrin/printk.h>

namespace {

// A register at off bytes into a block.
void __iomem *at(void __iomem *base, unsigned int off)
{
	return static_cast<char __iomem *>(base) + off;
}

constexpr struct of_device_id mvebu_devbus_of_match[] = {
	{.compatible = "marvell,mvebu-devbus"},
	{.compatible = "marvell,orion-devbus"},
	{},
};

int read_u32(struct devbus *devbus, struct device_node *node, const char *name, u32 *out)
{
	int err = of_property_read_u32(node, name, out);
	if (err < 0)
		dev_err(devbus->dev, "%pOF has no '%s' property\n", node, name);
	return err;
}

int devbus_get_timing_params(struct devbus *devbus, struct device_node *node, struct devbus_read_params *r,
			     struct devbus_write_params *w)
{
	u32 width;
	int err = read_u32(devbus, node, "devbus,bus-width", &width);
	if (err < 0)
		return err;
	if (width == 8) {
		r->bus_width = 0;
	} else if (width == 16) {
		r->bus_width = 1;
	} else {
		dev_err(devbus->dev, "invalid bus width %d\n", width);
		return -EINVAL;
	}
	struct timing {
		const char *name;
		u32 *out;
	};
	const timing common[] = {
		{"devbus,badr-skew-ps", &r->badr_skew},
		{"devbus,turn-off-ps", &r->turn_off},
		{"devbus,acc-first-ps", &r->acc_first},
		{"devbus,acc-next-ps", &r->acc_next},
	};
	for (const timing &t : common) {
		err = get_timing_param_ps(devbus, node, t.name, t.out);
		if (err < 0)
			return err;
	}
	if (of_device_is_compatible(devbus->dev->of_node, "marvell,mvebu-devbus")) {
		err = get_timing_param_ps(devbus, node, "devbus,rd-setup-ps", &r->rd_setup);
		if (err < 0)
			return err;
		err = get_timing_param_ps(devbus, node, "devbus,rd-hold-ps", &r->rd_hold);
		if (err < 0)
			return err;
		err = read_u32(devbus, node, "devbus,sync-enable", &w->sync_enable);
		if (err < 0)
			return err;
	}
	const timing writes[] = {
		{"devbus,ale-wr-ps", &w->ale_wr},
		{"devbus,wr-low-ps", &w->wr_low},
		{"devbus,wr-high-ps", &w->wr_high},
	};
	for (const timing &t : writes) {
		err = get_timing_param_ps(devbus, node, t.name, t.out);
		if (err < 0)
			return err;
	}
	return 0;
}

// The split fields keep their low bits in one place and their top bit in
// another; bus width and address skew go in as they are.
void devbus_orion_set_timing_params(struct devbus *devbus, const struct devbus_read_params *r,
				    const struct devbus_write_params *w)
{
	u32 value = ORION_RESERVED | (r->turn_off & 0x7) << ORION_TURN_OFF_SHIFT |
		    (r->acc_first & 0xf) << ORION_ACC_FIRST_SHIFT | (r->acc_next & 0xf) << ORION_ACC_NEXT_SHIFT |
		    (w->ale_wr & 0x7) << ORION_ALE_WR_SHIFT | (w->wr_low & 0x7) << ORION_WR_LOW_SHIFT |
		    (w->wr_high & 0x7) << ORION_WR_HIGH_SHIFT | r->bus_width << ORION_DEV_WIDTH_SHIFT |
		    ((r->turn_off & 0x8) >> 3) << ORION_TURN_OFF_EXT_SHIFT |
		    ((r->acc_first & 0x10) >> 4) << ORION_ACC_FIRST_EXT_SHIFT |
		    ((r->acc_next & 0x10) >> 4) << ORION_ACC_NEXT_EXT_SHIFT |
		    ((w->ale_wr & 0x8) >> 3) << ORION_ALE_WR_EXT_SHIFT |
		    ((w->wr_low & 0x8) >> 3) << ORION_WR_LOW_EXT_SHIFT |
		    ((w->wr_high & 0x8) >> 3) << ORION_WR_HIGH_EXT_SHIFT | r->badr_skew << ORION_BADR_SKEW_SHIFT;
	writel_relaxed(value, devbus->base);
}

void devbus_armada_set_timing_params(struct devbus *devbus, const struct devbus_read_params *r,
				     const struct devbus_write_params *w)
{
	u32 value = r->turn_off << ARMADA_TURN_OFF_SHIFT | r->acc_first << ARMADA_ACC_FIRST_SHIFT |
		    r->rd_setup << ARMADA_RD_SETUP_SHIFT | r->acc_next << ARMADA_ACC_NEXT_SHIFT |
		    r->rd_hold << ARMADA_RD_HOLD_SHIFT | r->badr_skew << ARMADA_BADR_SKEW_SHIFT |
		    r->bus_width << ARMADA_DEV_WIDTH_SHIFT;
	dev_dbg(devbus->dev, "read parameters register 0x%p = 0x%x\n", at(devbus->base, ARMADA_DEV_READ_PARAM), value);
	writel_relaxed(value, at(devbus->base, ARMADA_DEV_READ_PARAM));
	value = w->ale_wr << ARMADA_ALE_WR_SHIFT | w->wr_low << ARMADA_WR_LOW_SHIFT |
		w->wr_high << ARMADA_WR_HIGH_SHIFT | w->sync_enable << ARMADA_SYNC_ENABLE_SHIFT;
	dev_dbg(devbus->dev, "write parameters register: 0x%p = 0x%x\n", at(devbus->base, ARMADA_DEV_WRITE_PARAM),
		value);
	writel_relaxed(value, at(devbus->base, ARMADA_DEV_WRITE_PARAM));
}

} // namespace

extern "C" {

int get_timing_param_ps(struct devbus *devbus, struct device_node *node, const char *name, u32 *cycles)
{
	u32 time_ps;
	int err = read_u32(devbus, node, name, &time_ps);
	if (err < 0)
		return err;
	*cycles = static_cast<u32>((time_ps + devbus->tick_ps - 1) / devbus->tick_ps);
	dev_dbg(devbus->dev, "%s: %u ps -> 0x%x\n", name, time_ps, *cycles);
	return 0;
}

int mvebu_devbus_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct device_node *node = dev->of_node;
	auto *devbus = static_cast<struct devbus *>(devm_kzalloc(dev, sizeof(struct devbus), GFP_KERNEL));
	if (!devbus)
		return -ENOMEM;
	devbus->dev = dev;
	devbus->base = devm_platform_ioremap_resource(pdev, 0);
	if (IS_ERR(devbus->base))
		return static_cast<int>(PTR_ERR(devbus->base));
	struct clk *clk = devm_clk_get_enabled(dev, nullptr);
	if (IS_ERR(clk))
		return static_cast<int>(PTR_ERR(clk));
	// A clock slower than 1 kHz would make the tick divide by zero.
	unsigned long rate = clk_get_rate(clk) / 1000;
	if (!rate)
		return -EINVAL;
	devbus->tick_ps = 1000000000 / rate;
	dev_dbg(dev, "Setting timing parameter, tick is %lu ps\n", devbus->tick_ps);
	if (!of_property_read_bool(node, "devbus,keep-config")) {
		struct devbus_read_params r = {};
		struct devbus_write_params w = {};
		int err = devbus_get_timing_params(devbus, node, &r, &w);
		if (err < 0)
			return err;
		if (of_device_is_compatible(node, "marvell,orion-devbus"))
			devbus_orion_set_timing_params(devbus, &r, &w);
		else
			devbus_armada_set_timing_params(devbus, &r, &w);
	}
	int err = of_platform_populate(node, nullptr, nullptr, dev);
	return err < 0 ? err : 0;
}

constinit struct platform_driver mvebu_devbus_driver = {
	.probe = mvebu_devbus_probe,
	.driver = {.name = "mvebu-devbus", .of_match_table = mvebu_devbus_of_match},
};

int __init mvebu_devbus_init(void)
{
	return platform_driver_register(&mvebu_devbus_driver);
}

} // extern "C"

device_initcall(mvebu_devbus_init);

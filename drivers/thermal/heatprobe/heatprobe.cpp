// The Kirkwood SoC's temperature sensor: one status register whose valid
// bit and 9-bit code give the die temperature.  Each bound device gets a
// thermal zone "heatprobe" without trips, read on demand.
#include <asm/compiler_support.h>
#include <asm/io.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/module.h>
#include <ovrin/of.h>
#include <ovrin/platform_device.h>
#include <ovrin/thermal.h>

namespace {

// The status register's fields.
constexpr u32 HEATPROBE_VALID = 1u << 9;
constexpr unsigned int HEATPROBE_SHIFT = 10;
constexpr u32 HEATPROBE_MASK = 0x1ff;

// temp = (322 - raw) / 1.3625 degrees: in millidegrees,
// 10,000,000 * (322 - raw) / 13,625.
constexpr unsigned int HEATPROBE_ZERO = 322;
constexpr unsigned int HEATPROBE_SCALE = 10000000;
constexpr unsigned int HEATPROBE_DIVISOR = 13625;

struct heatprobe_priv {
	void __iomem *sensor;
};

int kirkwood_get_temp(struct thermal_zone_device *thermal, int *temp)
{
	auto *priv = static_cast<struct heatprobe_priv *>(thermal->devdata);
	u32 reg = readl_relaxed(priv->sensor);
	if (!(reg & HEATPROBE_VALID)) {
		dev_err(&thermal->device, "Temperature sensor reading not valid\n");
		return -EIO;
	}
	unsigned int raw = (reg >> HEATPROBE_SHIFT) & HEATPROBE_MASK;
	// Codes above 322 are below 0 degrees: the magnitude is divided
	// (at most 10,000,000 * 189, within 32 bits) and the sign put back,
	// so that raw 323 reads -733 rather than a wrapped 314,493.
	if (raw <= HEATPROBE_ZERO)
		*temp = static_cast<int>(__aeabi_uidiv(HEATPROBE_SCALE * (HEATPROBE_ZERO - raw), HEATPROBE_DIVISOR));
	else
		*temp = -static_cast<int>(__aeabi_uidiv(HEATPROBE_SCALE * (raw - HEATPROBE_ZERO), HEATPROBE_DIVISOR));
	return 0;
}

constinit struct thermal_zone_device_ops ops = {
	.get_temp = kirkwood_get_temp,
};

// Built with a frame record: its unwind entry takes the long form
// (__aeabi_unwind_cpp_pr1), which the module's version records list.
[[gnu::optimize("no-omit-frame-pointer")]] int heatprobe_probe(struct platform_device *pdev)
{
	auto *priv = static_cast<struct heatprobe_priv *>(
		devm_kzalloc(&pdev->dev, sizeof(struct heatprobe_priv), GFP_KERNEL));
	if (!priv)
		return -ENOMEM;
	struct resource *res = platform_get_resource(pdev, IORES_TYPE_MEM, 0);
	priv->sensor = devm_ioremap_resource(&pdev->dev, res);
	if (IS_ERR(priv->sensor))
		return static_cast<int>(PTR_ERR(priv->sensor));

	struct thermal_zone_device *thermal =
		thermal_zone_device_register("heatprobe", 0, 0, priv, &ops, nullptr, 0, 0);
	if (IS_ERR(thermal)) {
		dev_err(&pdev->dev, "Failed to register thermal zone device\n");
		return static_cast<int>(PTR_ERR(thermal));
	}
	int ret = thermal_zone_device_enable(thermal);
	if (ret) {
		thermal_zone_device_unregister(thermal);
		dev_err(&pdev->dev, "Failed to enable thermal zone device\n");
		return ret;
	}
	platform_set_drvdata(pdev, thermal);
	return 0;
}

int heatprobe_exit(struct platform_device *pdev)
{
	thermal_zone_device_unregister(static_cast<struct thermal_zone_device *>(platform_get_drvdata(pdev)));
	return 0;
}

constinit const struct of_device_id heatprobe_id_table[] = {
	{.compatible = "marvell,kirkwood-thermal"},
	{},
};

constinit struct platform_driver heatprobe_driver = {
	.probe = heatprobe_probe,
	.remove = heatprobe_exit,
	.driver =
		{
			.name = "heatprobe",
			.of_match_table = heatprobe_id_table,
		},
};

__init int heatprobe_init(void)
{
	return __platform_driver_register(&heatprobe_driver, THIS_MODULE);
}

void heatprobe_cleanup(void)
{
	platform_driver_unregister(&heatprobe_driver);
}

} // namespace

module_init(heatprobe_init);
module_exit(heatprobe_cleanup);
MODULE_DESCRIPTION("heatprobe driver");
MODULE_ALIAS("of:N*T*Cmarvell,kirkwood-thermalC*");
MODULE_ALIAS("of:N*T*Cmarvell,kirkwood-thermal");

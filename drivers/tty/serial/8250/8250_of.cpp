// The "of_serial" platform driver: a device-tree node of a 16550-class UART
// becomes a registered 8250 port (the SoC's UARTs become ttyS0 and ttyS1).
#include "8250.h"

#include <ovrin/clk.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/ioport.h>
#include <ovrin/irqdomain.h>
#include <ovrin/of.h>
#include <ovrin/of_address.h>
#include <ovrin/of_device.h>
#include <ovrin/of_irq.h>
#include <ovrin/platform_device.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>

namespace {

struct of_serial_info {
	struct clk *clk;
	void *rst;
	int type;
	int line;
};

#define TYPE_DATA(t) reinterpret_cast<const void *>(uintptr_t(t))

constinit const struct of_device_id of_platform_serial_table[] = {
	{.compatible = "ns8250", .data = TYPE_DATA(PORT_8250)},
	{.compatible = "ns16450", .data = TYPE_DATA(PORT_16450)},
	{.compatible = "ns16550a", .data = TYPE_DATA(PORT_16550A)},
	{.compatible = "ns16550", .data = TYPE_DATA(PORT_16550)},
	{.compatible = "ns16750", .data = TYPE_DATA(PORT_16750)},
	{.compatible = "ns16850", .data = TYPE_DATA(PORT_16850)},
	{.compatible = "nxp,lpc3220-uart", .data = TYPE_DATA(PORT_LPC3220)},
	{.compatible = "ralink,rt2880-uart", .data = TYPE_DATA(PORT_PALMCHIP)},
	{.compatible = "intel,xscale-uart", .data = TYPE_DATA(PORT_XSCALE)},
	{.compatible = "altr,16550-FIFO32", .data = TYPE_DATA(PORT_ALTERA_FIFO32)},
	{.compatible = "altr,16550-FIFO64", .data = TYPE_DATA(PORT_ALTERA_FIFO64)},
	{.compatible = "altr,16550-FIFO128", .data = TYPE_DATA(PORT_ALTERA_FIFO128)},
	{.compatible = "mediatek,mtk-btif", .data = TYPE_DATA(PORT_MTK_BTIF)},
	{.compatible = "mrvl,mmp-uart", .data = TYPE_DATA(PORT_XSCALE)},
	{.compatible = "ti,da830-uart", .data = TYPE_DATA(PORT_DA8XX)},
	{.compatible = "nuvoton,npcm750-uart", .data = TYPE_DATA(PORT_NUVOTON)},
	{},
};

void release_clk(struct of_serial_info *info)
{
	if (info->clk) {
		clk_disable_unprepare(info->clk);
		clk_put(info->clk);
	}
}

int of_platform_serial_setup(struct platform_device *ofdev, int type, struct uart_8250_port *up,
			     struct of_serial_info *info)
{
	struct resource resource;
	struct device *dev = &ofdev->dev;
	struct device_node *np = dev->of_node;
	struct uart_port *port = &up->port;
	u32 clk, spd, prop;
	int ret;

	if (of_property_read_u32(np, "clock-frequency", &clk)) {
		info->clk = clk_get(dev, nullptr);
		if (IS_ERR(info->clk)) {
			ret = int(PTR_ERR(info->clk));
			info->clk = nullptr;
			// Not ready yet is not worth a warning: the probe comes again.
			if (ret != -EPROBE_DEFER)
				dev_warn(dev, "failed to get clock: %d\n", ret);
			return ret;
		}
		ret = clk_prepare_enable(info->clk);
		if (ret < 0) {
			clk_put(info->clk);
			info->clk = nullptr;
			return ret;
		}
		clk = u32(clk_get_rate(info->clk));
	}
	if (of_property_read_u32(np, "current-speed", &spd) == 0 && spd)
		port->custom_divisor = clk / (16 * spd);

	ret = of_address_to_resource(np, 0, &resource);
	if (ret) {
		dev_warn(dev, "invalid address\n");
		goto err;
	}

	port->flags = UARTF_SHARE_IRQ | UARTF_BOOT_AUTOCONF | UARTF_FIXED_PORT | UARTF_FIXED_TYPE;
	if (resource_type(&resource) == IORES_TYPE_IO) {
		port->iotype = UARTIO_PORT;
		port->iobase = resource.start;
	} else {
		port->mapbase = u32(resource.start);
		port->mapsize = u32(resource_size(&resource));
		if (of_property_read_u32(np, "reg-offset", &prop) == 0) {
			if (prop >= port->mapsize) {
				dev_warn(dev, "reg-offset %u exceeds region size %pa\n", prop, &port->mapsize);
				ret = -EINVAL;
				goto err;
			}
			port->mapbase += prop;
			port->mapsize -= prop;
		}
		port->iotype = UARTIO_MEM;
		if (of_property_read_u32(np, "reg-io-width", &prop) == 0) {
			switch (prop) {
			case 1:
				port->iotype = UARTIO_MEM;
				break;
			case 2:
				port->iotype = UARTIO_MEM16;
				break;
			case 4:
				port->iotype = of_device_is_big_endian(np) ? UARTIO_MEM32BE : UARTIO_MEM32;
				break;
			default:
				dev_warn(dev, "unsupported reg-io-width (%d)\n", prop);
				ret = -EINVAL;
				goto err;
			}
		}
		port->flags |= UARTF_IOREMAP;
	}

	if (of_device_is_compatible(np, "mrvl,mmp-uart"))
		port->regshift = 2;
	if (of_property_read_u32(np, "reg-shift", &prop) == 0)
		port->regshift = u8(prop);
	if (of_property_read_u32(np, "fifo-size", &prop) == 0)
		port->fifosize = prop;

	ret = of_alias_get_id(np, "serial");
	if (ret >= 0)
		port->line = unsigned(ret);

	ret = of_irq_get(np, 0);
	if (ret == -EPROBE_DEFER)
		goto err;
	// No interrupt: the port is polled.
	port->irq = ret > 0 ? unsigned(ret) : 0;

	info->type = type;
	port->type = unsigned(type);
	port->uartclk = clk;
	if (of_property_read_bool(np, "no-loopback-test"))
		port->flags |= UARTF_SKIP_TEST;
	port->dev = dev;
	port->rs485_config = serial8250_em485_config;
	up->rs485_start_tx = serial8250_em485_start_tx;
	up->rs485_stop_tx = serial8250_em485_stop_tx;
	if (type == PORT_PALMCHIP)
		port->iotype = UARTIO_NONE;
	if (of_device_is_compatible(np, "fsl,ns16550") || of_device_is_compatible(np, "fsl,16550-FIFO64")) {
		port->handle_irq = fsl8250_handle_irq;
		port->has_sysrq = 1;
	}
	return 0;
err:
	release_clk(info);
	return ret;
}

int of_platform_serial_probe(struct platform_device *ofdev)
{
	struct device_node *np = ofdev->dev.of_node;
	int port_type = int(reinterpret_cast<uintptr_t>(of_device_get_match_data(&ofdev->dev)));
	if (port_type == PORT_UNKNOWN)
		return -EINVAL;
	// The firmware owns this UART.
	if (of_property_read_bool(np, "used-by-rtas"))
		return -EBUSY;

	auto *info = static_cast<struct of_serial_info *>(kzalloc(sizeof(struct of_serial_info), GFP_KERNEL));
	if (!info)
		return -ENOMEM;
	auto *port8250 = static_cast<struct uart_8250_port *>(kzalloc(sizeof(struct uart_8250_port), GFP_KERNEL));
	if (!port8250) {
		kfree(info);
		return -ENOMEM;
	}

	int ret = of_platform_serial_setup(ofdev, port_type, port8250, info);
	if (ret)
		goto out;

	if (port8250->port.fifosize)
		port8250->capabilities = UCAP_FIFO;
	u32 tx_threshold;
	if (of_property_read_u32(np, "tx-threshold", &tx_threshold) == 0 && tx_threshold < port8250->port.fifosize)
		port8250->tx_loadsz = port8250->port.fifosize - tx_threshold;
	if (of_property_read_bool(np, "auto-flow-control"))
		port8250->capabilities |= UCAP_AFE;
	if (of_property_read_u32(np, "overrun-throttle-ms", &port8250->overrun_backoff_time_ms) != 0)
		port8250->overrun_backoff_time_ms = 0;

	ret = serial8250_register_8250_port(port8250);
	if (ret < 0) {
		if (port8250->port.irq)
			irq_dispose_mapping(port8250->port.irq);
		release_clk(info);
		goto out;
	}
	info->line = ret;
	platform_set_drvdata(ofdev, info);
	kfree(port8250);
	return 0;
out:
	kfree(port8250);
	kfree(info);
	return ret;
}

int of_platform_serial_remove(struct platform_device *ofdev)
{
	auto *info = static_cast<struct of_serial_info *>(platform_get_drvdata(ofdev));
	serial8250_unregister_port(info->line);
	release_clk(info);
	kfree(info);
	return 0;
}

constinit struct platform_driver of_platform_serial_driver = {
	.probe = of_platform_serial_probe,
	.remove = of_platform_serial_remove,
	.driver =
		{
			.name = "of_serial",
			.of_match_table = of_platform_serial_table,
		},
};

} // namespace

extern "C" {

int of_platform_serial_driver_init(void)
{
	return platform_driver_register(&of_platform_serial_driver);
}

void of_platform_serial_driver_exit(void)
{
	platform_driver_unregister(&of_platform_serial_driver);
}

} // extern "C"

device_initcall(of_platform_serial_driver_init);

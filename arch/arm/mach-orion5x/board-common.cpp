// What the Orion5x boards' set-ups share: the device-bus windows of their
// flash chips, the flash, LED and button devices, the RTC's interrupt
// line, the Buffalo power microcontroller, the QNAP boards' power-off,
// flash partitions and MAC address, and the two routers' pins and PCI
// interrupts.
#include "orion5x.h"

#include <asm/io.h>
#include <asm/plat-orion.h>
#include <ovrin/delay.h>
#include <ovrin/gpio.h>
#include <ovrin/gpio_keys.h>
#include <ovrin/init.h>
#include <ovrin/ioport.h>
#include <ovrin/irq.h>
#include <ovrin/mbus.h>
#include <ovrin/mtd_platform.h>
#include <ovrin/platform_data/leds-gpio.h>
#include <ovrin/platform_data/mv643xx_eth.h>
#include <ovrin/platform_device.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>

namespace {

constexpr unsigned TARGET_DEV_BUS = 1;
constexpr unsigned ATTR_DEV_BOOT = 0x0f, ATTR_DEV_CS0 = 0xfe, ATTR_DEV_CS1 = 0xfd, ATTR_DEV_CS2 = 0xfb;

// UART1's registers (shift 2) and line status bits.
volatile u32 *uart1(unsigned int reg)
{
	return reinterpret_cast<volatile u32 *>(ORION5X_REGS_VIRT_BASE + 0x12100 + 4 * reg);
}
constexpr unsigned int TX = 0, DLL = 0, IER = 1, DLM = 1, FCR = 2, LCR = 3, LSR = 5;
constexpr u32 LSR_DR = 0x01, LSR_THRE = 0x20, LCR_DLAB = 0x80;

void uart1_setup(int baud, u32 lcr, u32 fcr)
{
	u32 divisor = u32((orion5x_tclk + baud * 8) / (baud * 16));
	*uart1(IER) = 0;
	*uart1(LCR) = LCR_DLAB | lcr;
	*uart1(DLL) = divisor & 0xff;
	*uart1(DLM) = (divisor >> 8) & 0xff;
	*uart1(LCR) = lcr;
	*uart1(FCR) = fcr;
}

void micon_write(const u8 *buf, int count)
{
	for (int i = 0; i < count; i++) {
		while (!(*uart1(LSR) & LSR_THRE))
			barrier();
		*uart1(TX) = buf[i];
	}
}

// Up to count bytes; stops at the first that does not come within 10 ms.
int micon_read(u8 *buf, int count)
{
	int n = 0;
	for (; n < count; n++) {
		int tries = 10;
		while (!(*uart1(LSR) & LSR_DR)) {
			if (--tries == 0)
				return n;
			mdelay(1);
		}
		buf[n] = u8(*uart1(TX));
	}
	return n;
}

int micon_send(const char *name, const u8 *data, int count)
{
	u8 cmd[8], answer[40];
	u8 sum = 0;
	for (int i = 0; i < count; i++) {
		cmd[i] = data[i];
		sum = u8(sum + data[i]);
	}
	cmd[count] = u8(-sum);

	for (int retry = 0; retry < 3; retry++) {
		micon_write(cmd, count + 1);
		int n = micon_read(answer, sizeof answer);
		if (n < 4) {
			printk(KERN_ERR ">%s: receive failed.\n", name);
			// Flush the microcontroller's input and whatever it says.
			u8 ff[40];
			for (u8 &b : ff)
				b = 0xff;
			micon_write(ff, sizeof ff);
			mdelay(100);
			micon_read(answer, sizeof answer);
			continue;
		}
		if (u8(answer[0] + answer[1] + answer[2] + answer[3]) != 0) {
			printk(KERN_ERR ">%s: Checksum Error : Received data[%02x, %02x, %02x, %02x]\n", name,
			       answer[0], answer[1], answer[2], answer[3]);
			printk(KERN_ERR ">%s: Error : NAK or Illegal Data Received\n", name);
			continue;
		}
		if (answer[0] != 0x01 || answer[1] != data[1] || answer[2] != 0x00) {
			printk(KERN_ERR ">%s: Error : NAK or Illegal Data Received\n", name);
			continue;
		}
		mdelay(10);
		return 0;
	}
	mdelay(10);
	return -1;
}

int parse_hex_byte(const char *b)
{
	int hi = qnap_tsx09_parse_hex_nibble(b[0]), lo = qnap_tsx09_parse_hex_nibble(b[1]);
	return hi < 0 || lo < 0 ? -1 : hi << 4 | lo;
}

// "xx:xx:xx:xx:xx:xx\n" at the start of addr: the address, or false.
bool check_mac_addr(const char *addr, u8 *mac)
{
	for (int i = 0; i < 6; i++) {
		if (i && addr[i * 3 - 1] != ':')
			return false;
		int b = parse_hex_byte(addr + i * 3);
		if (b < 0)
			return false;
		mac[i] = u8(b);
	}
	return addr[17] == '\n';
}

} // namespace

extern "C" {

void __init orion5x_setup_dev_boot_win(u32 base, u32 size)
{
	mvebu_mbus_add_window_by_id(TARGET_DEV_BUS, ATTR_DEV_BOOT, base, size);
}

void __init orion5x_setup_dev0_win(u32 base, u32 size)
{
	mvebu_mbus_add_window_by_id(TARGET_DEV_BUS, ATTR_DEV_CS0, base, size);
}

void __init orion5x_setup_dev1_win(u32 base, u32 size)
{
	mvebu_mbus_add_window_by_id(TARGET_DEV_BUS, ATTR_DEV_CS1, base, size);
}

void __init orion5x_setup_dev2_win(u32 base, u32 size)
{
	mvebu_mbus_add_window_by_id(TARGET_DEV_BUS, ATTR_DEV_CS2, base, size);
}

struct platform_device *__init orion5x_flash_device(const char *name, int id, u32 base, u32 size, const void *data,
						    size_t data_size)
{
	struct resource res = {.start = base, .end = base + size - 1, .flags = IORES_TYPE_MEM};
	struct platform_device_info info = {};
	info.name = name;
	info.id = id;
	info.res = &res;
	info.num_res = 1;
	info.data = data;
	info.size_data = data_size;
	return platform_device_register_full(&info);
}

void __init orion5x_leds(const struct gpio_led *leds, int n)
{
	struct gpio_led_platform_data pdata = {.num_leds = n, .leds = leds, .gpio_blink_set = orion_gpio_led_blink_set};
	struct platform_device_info info = {};
	info.name = "leds-gpio";
	info.id = -1;
	info.data = &pdata;
	info.size_data = sizeof pdata;
	platform_device_register_full(&info);
}

void __init orion5x_keys(const struct gpio_keys_button *buttons, int n)
{
	struct gpio_keys_platform_data pdata = {.buttons = buttons, .nbuttons = n};
	struct platform_device_info info = {};
	info.name = "gpio-keys";
	info.id = -1;
	info.data = &pdata;
	info.size_data = sizeof pdata;
	platform_device_register_full(&info);
}

int __init orion5x_rtc_irq(unsigned int gpio, const char *failed)
{
	if (gpio_request(gpio, "rtc") == 0) {
		if (gpio_direction_input(gpio) == 0) {
			int irq = gpio_to_irq(gpio);
			if (irq > 0)
				return irq;
		}
		gpio_free(gpio);
	}
	if (failed)
		pr_warn("%s", failed);
	return 0;
}

bool __init orion5x_pci_irq_gpio(unsigned int pin, const char *label, const char *request_failed,
				 const char *type_failed)
{
	if (gpio_request(pin, label)) {
		printk(KERN_ERR "%s %d\n", request_failed, pin);
		return false;
	}
	int irq = gpio_to_irq(pin);
	if (gpio_direction_input(pin) || irq < 0 || irq_set_irq_type(unsigned(irq), IRQ_TYPE_LEVEL_LOW)) {
		printk(KERN_ERR "%s %d\n", type_failed, pin);
		gpio_free(pin);
		return false;
	}
	return true;
}

bool orion5x_micon_power_off(const char *name)
{
	static const u8 power_off_cmds[3][3] = {{0x01, 0x35, 0x00}, {0x00, 0x0c}, {0x00, 0x06}};
	static const int lengths[3] = {3, 2, 2};

	pr_info("%s: triggering power-off...\n", name);
	// 38400 baud 8E1, FIFO on and cleared, no interrupts.
	uart1_setup(38400, 0x1b, 0x07);
	for (int i = 0; i < 3; i++)
		if (micon_send(name, power_off_cmds[i], lengths[i]))
			return false;
	return true;
}

void qnap_tsx09_power_off(void)
{
	pr_info("%s: triggering power-off...\n", __func__);
	// 19200 baud 8N1, no FIFO, no interrupts; 'A' turns the board off.
	uart1_setup(19200, 0x03, 0x00);
	*uart1(TX) = 'A';
}

int qnap_tsx09_parse_hex_nibble(char n)
{
	if (n >= '0' && n <= '9')
		return n - '0';
	if (n >= 'A' && n <= 'F')
		return n - 'A' + 10;
	if (n >= 'a' && n <= 'f')
		return n - 'a' + 10;
	return -1;
}

void __init qnap_tsx09_find_mac_addr(u32 mem_base, u32 size, struct mv643xx_eth_platform_data *eth)
{
	void __iomem *nor = ioremap(mem_base, size);
	if (!nor)
		return;
	for (u32 off = 0; off + 18 <= size; off += 1024) {
		char line[18];
		_memcpy_fromio(line, static_cast<u8 __iomem *>(nor) + off, sizeof line);
		u8 mac[6];
		if (check_mac_addr(line, mac)) {
			memcpy(eth->mac_addr, mac, 6);
			pr_info("tsx09: found ethernet mac address %pM\n", mac);
			break;
		}
	}
	iounmap(nor);
}

constinit const struct mtd_partition qnap_tsx09_partitions[6] = {
	{.name = "U-Boot", .size = 0x00080000, .offset = 0x00780000, .mask_flags = MTD_WRITEABLE},
	{.name = "Kernel", .size = 0x00200000, .offset = 0},
	{.name = "RootFS1", .size = 0x00400000, .offset = 0x00200000},
	{.name = "RootFS2", .size = 0x00100000, .offset = 0x00600000},
	{.name = "U-Boot Config", .size = 0x00020000, .offset = 0x00760000},
	{.name = "NAS Config", .size = 0x00060000, .offset = 0x00700000, .mask_flags = MTD_WRITEABLE},
};

#define M ORION5X_MPP
constinit const unsigned int orion5x_router_mpp_modes[] = {
	M(0, 3, 1, ORION5X_MPP_ALL),  M(1, 0, 1, ORION5X_MPP_ALL),  M(2, 0, 1, ORION5X_MPP_ALL),
	M(3, 0, 1, ORION5X_MPP_ALL),  M(4, 0, 1, ORION5X_MPP_ALL),  M(5, 0, 1, ORION5X_MPP_ALL),
	M(6, 0, 1, ORION5X_MPP_ALL),  M(7, 0, 1, ORION5X_MPP_ALL),  M(8, 0, 0, ORION5X_MPP_ALL),
	M(9, 1, 0, ORION5X_MPP_ALL),  M(10, 0, 0, ORION5X_MPP_ALL), M(11, 0, 0, ORION5X_MPP_ALL),
	M(12, 1, 0, ORION5X_MPP_ALL), M(13, 1, 0, ORION5X_MPP_ALL), M(14, 1, 0, ORION5X_MPP_ALL),
	M(15, 1, 0, ORION5X_MPP_ALL), M(16, 1, 0, ORION5X_MPP_ALL), M(17, 1, 0, ORION5X_MPP_ALL),
	M(18, 1, 0, ORION5X_MPP_ALL), M(19, 1, 0, ORION5X_MPP_ALL), 0,
};
#undef M

int orion5x_router_pci_map_irq(const struct pci_dev *dev, u8 slot, u8 pin)
{
	int irq = orion5x_pci_map_irq(dev, slot, pin);
	if (irq != -1)
		return irq;
	if (slot == 7)
		return gpio_to_irq(4);
	return -1;
}

} // extern "C"

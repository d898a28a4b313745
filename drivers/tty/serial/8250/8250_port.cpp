// The 8250 port layer: register access for every access method, the table
// of known UART types, type detection, claiming the register window, the
// sleep mode, the per-type defaults and the receive-trigger setting.
#include "8250.h"

#include <asm/io.h>
#include <asm/pgtable.h>
#include <ovrin/delay.h>
#include <ovrin/device.h>
#include <ovrin/kstrtox.h>
#include <ovrin/mutex.h>
#include <ovrin/sprintf.h>
#include <ovrin/errno.h>
#include <ovrin/ioport.h>
#include <ovrin/irq.h>
#include <ovrin/printk.h>
#include <ovrin/serial.h>
#include <ovrin/spinlock.h>

namespace {

// One row per type; unlisted types are all zero.
constexpr struct serial8250_config make_uart_config_table(unsigned idx)
{
	struct Row {
		unsigned type;
		struct serial8250_config c;
	};
	constexpr Row rows[] = {
		{PORT_UNKNOWN, {"unknown", 1, 1, 0x00, {}, 0}},
		{PORT_8250, {"8250", 1, 1, 0x00, {}, 0}},
		{PORT_16450, {"16450", 1, 1, 0x00, {}, 0}},
		{PORT_16550, {"16550", 1, 1, 0x00, {}, 0}},
		{PORT_16550A, {"16550A", 16, 16, 0x81, {1, 4, 8, 14}, 0x100}},
		{PORT_CIRRUS, {"Cirrus", 1, 1, 0x00, {}, 0}},
		{PORT_16650, {"ST16650", 1, 1, 0x00, {}, 0x700}},
		{PORT_16650V2, {"ST16650V2", 32, 16, 0x41, {8, 16, 24, 28}, 0x700}},
		{PORT_16750, {"TI16750", 64, 64, 0xa1, {1, 16, 32, 56}, 0xd00}},
		{PORT_STARTECH, {"Startech", 1, 1, 0x00, {}, 0}},
		{PORT_16C950, {"16C950/954", 128, 128, 0x41, {16, 32, 112, 120}, 0x500}},
		{PORT_16654, {"ST16654", 64, 32, 0x61, {8, 16, 56, 60}, 0x700}},
		{PORT_16850, {"XR16850", 128, 128, 0x81, {}, 0x700}},
		{PORT_RSA, {"RSA", 2048, 2048, 0xc1, {}, 0x100}},
		{PORT_NS16550A, {"NS16550A", 16, 16, 0x81, {}, 0x108}},
		{PORT_XSCALE, {"XScale", 32, 32, 0x81, {}, 0x3100}},
		{PORT_OCTEON, {"OCTEON", 64, 64, 0x81, {}, 0x100}},
		{PORT_AR7, {"AR7", 16, 16, 0x01, {}, 0x100}},
		{PORT_U6_16550A, {"U6_16550A", 64, 64, 0x81, {}, 0x900}},
		{PORT_TEGRA, {"Tegra", 32, 8, 0x51, {1, 4, 8, 14}, 0x2100}},
		{PORT_XR17D15X, {"XR17D15X", 64, 64, 0x81, {}, 0xf00}},
		{PORT_LPC3220, {"LPC3220", 64, 32, 0x09, {}, 0x100}},
		{PORT_8250_CIR, {"CIR port", 0, 0, 0x00, {}, 0}},
		{PORT_XR17V35X, {"XR17V35X", 256, 256, 0xf1, {}, 0xf00}},
		{PORT_TRUMANAGE, {"TruManage", 1, 1024, 0x00, {}, 0x4000}},
		{PORT_ALTERA_FIFO32, {"Altera 16550 FIFO32", 32, 32, 0x81, {1, 8, 16, 30}, 0x900}},
		{PORT_ALTERA_FIFO64, {"Altera 16550 FIFO64", 64, 64, 0x81, {1, 16, 32, 62}, 0x900}},
		{PORT_ALTERA_FIFO128, {"Altera 16550 FIFO128", 128, 128, 0x81, {1, 32, 64, 126}, 0x900}},
		{PORT_PALMCHIP, {"Palmchip BK-3103", 16, 16, 0x81, {1, 4, 8, 14}, 0x100}},
		{PORT_16550A_FSL64, {"16550A_FSL64", 64, 63, 0xa1, {}, 0x100}},
		{PORT_NUVOTON, {"Nuvoton 16550", 16, 16, 0x87, {1, 4, 8, 14}, 0x100}},
		{PORT_DA8XX, {"TI DA8xx/66AK2x", 16, 16, 0x89, {1, 4, 8, 14}, 0x900}},
		{PORT_MTK_BTIF, {"MediaTek BTIF", 16, 16, 0x07, {}, 0x100}},
		{PORT_SUNIX, {"Sunix", 128, 128, 0x81, {1, 32, 64, 112}, 0x500}},
	};
	for (const Row &r : rows)
		if (r.type == idx)
			return r.c;
	return {};
}

} // namespace

constinit const struct serial8250_config uart_config[UART_NR_TYPES] = {
#define ROW(n) make_uart_config_table(n)
#define ROW10(n)                                                                                                \
	ROW(n), ROW(n + 1), ROW(n + 2), ROW(n + 3), ROW(n + 4), ROW(n + 5), ROW(n + 6), ROW(n + 7), ROW(n + 8), \
		ROW(n + 9)
	ROW10(0),  ROW10(10), ROW10(20), ROW10(30),  ROW10(40),	 ROW10(50), ROW10(60),
	ROW10(70), ROW10(80), ROW10(90), ROW10(100), ROW10(110), ROW(120),  ROW(121),
#undef ROW10
#undef ROW
};

namespace {

unsigned int reg_offset(struct uart_port *p, unsigned int offset)
{
	return offset << p->regshift;
}

// I/O ports sit in the PCI I/O window.
void __iomem *io_addr(struct uart_port *p, unsigned long port)
{
	return reinterpret_cast<void __iomem *>(PCI_IO_VIRT_BASE + (port & 0xfffff));
}

u32 io_serial_in(struct uart_port *p, int offset)
{
	return readb_relaxed(io_addr(p, p->iobase + reg_offset(p, unsigned(offset))));
}
void io_serial_out(struct uart_port *p, int offset, int value)
{
	writeb_relaxed(u8(value), io_addr(p, p->iobase + reg_offset(p, unsigned(offset))));
}

u32 hub6_serial_in(struct uart_port *p, int offset)
{
	writeb_relaxed(u8((p->hub6 - 1) + reg_offset(p, unsigned(offset))), io_addr(p, p->iobase));
	return readb_relaxed(io_addr(p, p->iobase + 1));
}
void hub6_serial_out(struct uart_port *p, int offset, int value)
{
	writeb_relaxed(u8((p->hub6 - 1) + reg_offset(p, unsigned(offset))), io_addr(p, p->iobase));
	writeb_relaxed(u8(value), io_addr(p, p->iobase + 1));
}

u32 mem_serial_in(struct uart_port *p, int offset)
{
	return readb_relaxed(p->membase + reg_offset(p, unsigned(offset)));
}
void mem_serial_out(struct uart_port *p, int offset, int value)
{
	writeb_relaxed(u8(value), p->membase + reg_offset(p, unsigned(offset)));
}

u32 mem16_serial_in(struct uart_port *p, int offset)
{
	return readw_relaxed(p->membase + reg_offset(p, unsigned(offset)));
}
void mem16_serial_out(struct uart_port *p, int offset, int value)
{
	writew_relaxed(u16(value), p->membase + reg_offset(p, unsigned(offset)));
}

u32 mem32_serial_in(struct uart_port *p, int offset)
{
	return readl_relaxed(p->membase + reg_offset(p, unsigned(offset)));
}
void mem32_serial_out(struct uart_port *p, int offset, int value)
{
	writel_relaxed(u32(value), p->membase + reg_offset(p, unsigned(offset)));
}

u32 mem32be_serial_in(struct uart_port *p, int offset)
{
	return __builtin_bswap32(readl_relaxed(p->membase + reg_offset(p, unsigned(offset))));
}
void mem32be_serial_out(struct uart_port *p, int offset, int value)
{
	writel_relaxed(__builtin_bswap32(u32(value)), p->membase + reg_offset(p, unsigned(offset)));
}

u32 default_serial_dl_read(struct uart_8250_port *up)
{
	u32 lo = u32(serial_in(up, UART_DLL)) & 0xff;
	u32 hi = u32(serial_in(up, UART_DLM)) & 0xff;
	return lo | hi << 8;
}

void default_serial_dl_write(struct uart_8250_port *up, u32 value)
{
	serial_out(up, UART_DLL, int(value & 0xff));
	serial_out(up, UART_DLM, int(value >> 8 & 0xff));
}

void set_io_from_upio(struct uart_port *p)
{
	struct uart_8250_port *up = up_to_u8250p(p);
	up->dl_read = default_serial_dl_read;
	up->dl_write = default_serial_dl_write;
	switch (p->iotype) {
	case UARTIO_HUB6:
		p->serial_in = hub6_serial_in;
		p->serial_out = hub6_serial_out;
		break;
	case UARTIO_MEM:
		p->serial_in = mem_serial_in;
		p->serial_out = mem_serial_out;
		break;
	case UARTIO_MEM16:
		p->serial_in = mem16_serial_in;
		p->serial_out = mem16_serial_out;
		break;
	case UARTIO_MEM32:
		p->serial_in = mem32_serial_in;
		p->serial_out = mem32_serial_out;
		break;
	case UARTIO_MEM32BE:
		p->serial_in = mem32be_serial_in;
		p->serial_out = mem32be_serial_out;
		break;
	default:
		p->serial_in = io_serial_in;
		p->serial_out = io_serial_out;
		break;
	}
	up->cur_iotype = p->iotype;
	p->handle_irq = serial8250_default_handle_irq;
}

void serial_port_out_sync(struct uart_port *p, int offset, int value)
{
	p->serial_out(p, offset, value);
	if (serial8250_port_is_mmio(p))
		p->serial_in(p, UART_LCR); // flush the posted write
}

unsigned int serial8250_port_size(struct uart_8250_port *pt)
{
	if (pt->port.mapsize)
		return pt->port.mapsize;
	if (pt->port.iotype == UARTIO_CALLBACK)
		return pt->port.type == PORT_PALMCHIP ? 0x100 : 0x1000;
	return 8u << pt->port.regshift;
}

int serial8250_request_std_resource(struct uart_8250_port *up)
{
	unsigned int size = serial8250_port_size(up);
	struct uart_port *port = &up->port;
	switch (port->iotype) {
	case UARTIO_MEM:
	case UARTIO_MEM16:
	case UARTIO_MEM32:
	case UARTIO_MEM32BE:
	case UARTIO_CALLBACK:
	case UARTIO_NONE:
		if (!port->mapbase)
			return -EINVAL;
		if (!request_mem_region(port->mapbase, size, "serial"))
			return -EBUSY;
		if (port->flags & UARTF_IOREMAP) {
			port->membase = static_cast<unsigned char __iomem *>(ioremap(port->mapbase, size));
			if (!port->membase) {
				release_mem_region(port->mapbase, size);
				return -ENOMEM;
			}
		}
		return 0;
	case UARTIO_HUB6:
	case UARTIO_PORT:
		if (!request_region(port->iobase, size, "serial"))
			return -EBUSY;
		return 0;
	default:
		return 0;
	}
}

__cold void serial8250_release_std_resource(struct uart_8250_port *up)
{
	unsigned int size = serial8250_port_size(up);
	struct uart_port *port = &up->port;
	switch (port->iotype) {
	case UARTIO_MEM:
	case UARTIO_MEM16:
	case UARTIO_MEM32:
	case UARTIO_MEM32BE:
	case UARTIO_CALLBACK:
	case UARTIO_NONE:
		if (!port->mapbase)
			break;
		if (port->flags & UARTF_IOREMAP) {
			iounmap(port->membase);
			port->membase = nullptr;
		}
		release_mem_region(port->mapbase, size);
		break;
	case UARTIO_HUB6:
	case UARTIO_PORT:
		release_region(port->iobase, size);
		break;
	default:
		break;
	}
}

// The divisor latch reads back an identification on some parts.
unsigned int autoconfig_read_divisor_id(struct uart_8250_port *p)
{
	unsigned char old_lcr = u8(serial_in(p, UART_LCR));
	serial_out(p, UART_LCR, UART_LCR_DLAB);
	unsigned int old_dl = unsigned(serial_dl_read(p));
	serial_dl_write(p, 0);
	unsigned int id = unsigned(serial_dl_read(p));
	serial_dl_write(p, old_dl);
	serial_out(p, UART_LCR, old_lcr);
	return id;
}

// Counts how many bytes the receive FIFO holds, by loopback.
int size_fifo(struct uart_8250_port *up)
{
	unsigned char old_lcr = u8(serial_in(up, UART_LCR));
	serial_out(up, UART_LCR, 0);
	unsigned char old_fcr = u8(serial_in(up, UART_FCR));
	unsigned char old_mcr = u8(serial_in(up, UART_MCR));
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR_CLEAR_RCVR | UART_FCR_CLEAR_XMIT);
	serial_out(up, UART_MCR, UART_MCR_LOOP);
	serial_out(up, UART_LCR, UART_LCR_DLAB);
	unsigned int old_dl = unsigned(serial_dl_read(up));
	serial_dl_write(up, 1);
	serial_out(up, UART_LCR, 0x03);
	for (int count = 0; count < 256; count++)
		serial_out(up, UART_TX, count);
	mdelay(20);
	int count = 0;
	while ((serial_in(up, UART_LSR) & UART_LSR_DR) && count < 256) {
		serial_in(up, UART_RX);
		count++;
	}
	serial_out(up, UART_FCR, old_fcr);
	serial_out(up, UART_MCR, old_mcr);
	serial_out(up, UART_LCR, UART_LCR_DLAB);
	serial_dl_write(up, old_dl);
	serial_out(up, UART_LCR, old_lcr);
	return count;
}

// Indexed control registers (16C950).
void serial_icr_write(struct uart_8250_port *up, int offset, int value)
{
	serial_out(up, UART_SCR, offset);
	serial_out(up, UART_LSR, value);
}

// Chips with an enhanced-features register.
void autoconfig_has_efr(struct uart_8250_port *up)
{
	up->capabilities |= UCAP_EFR | UCAP_SLEEP;
	up->acr = 0;
	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_B);
	serial_out(up, UART_EFR, UART_EFR_ECB);
	serial_out(up, UART_LCR, 0x00);
	unsigned int id[4];
	for (int i = 0; i < 4; i++) {
		serial_icr_write(up, 0, up->acr | 0x40);
		serial_out(up, UART_SCR, 8 + i);
		id[i] = unsigned(serial_in(up, UART_LSR));
		serial_icr_write(up, 0, up->acr);
	}
	if (id[0] == 0x16 && id[1] == 0xc9 && (id[2] == 0x50 || id[2] == 0x52 || id[2] == 0x54)) {
		up->port.type = PORT_16C950;
		if (id[2] == 0x52 && id[3] == 0x01)
			up->bugs |= UBUG_QUOT;
		return;
	}
	unsigned int hi = autoconfig_read_divisor_id(up) >> 8;
	if (hi == 0x10 || hi == 0x12 || hi == 0x14) {
		up->port.type = PORT_16850;
		return;
	}
	up->port.type = size_fifo(up) == 64 ? PORT_16654 : PORT_16650V2;
}

// The 16550A family: which member answers.
void autoconfig_16550a(struct uart_8250_port *up)
{
	up->port.type = PORT_16550A;
	up->capabilities |= UCAP_FIFO;

	// Enhanced features visible with only the latch bit set (16650).
	serial_out(up, UART_LCR, UART_LCR_DLAB);
	if (serial_in(up, UART_EFR) == 0) {
		serial_out(up, UART_EFR, 0xa8);
		if (serial_in(up, UART_EFR) != 0) {
			up->port.type = PORT_16650;
			up->capabilities |= UCAP_EFR | UCAP_SLEEP;
		} else {
			serial_out(up, UART_LCR, 0);
			serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO | 0x20);
			int status1 = serial_in(up, UART_IIR) >> 5;
			serial_out(up, UART_FCR, 0);
			serial_out(up, UART_LCR, 0);
			if (status1 == 7)
				up->port.type = PORT_16550A_FSL64;
		}
		serial_out(up, UART_EFR, 0);
		return;
	}

	// An enhanced-features register behind configuration mode B.
	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_B);
	if (serial_in(up, UART_EFR) == 0 && !(autoconfig_read_divisor_id(up) == 0x0201 && size_fifo(up) == 16)) {
		autoconfig_has_efr(up);
		return;
	}

	// National Semiconductor: register 2 of bank 0xe0 mirrors MCR.
	serial_out(up, UART_LCR, 0);
	unsigned char mcr = u8(serial_in(up, UART_MCR));
	serial_out(up, UART_LCR, 0xe0);
	unsigned char status1 = u8(serial_in(up, 0x02));
	if (!((status1 ^ mcr) & UART_MCR_LOOP)) {
		serial_out(up, UART_LCR, 0);
		serial_out(up, UART_MCR, mcr ^ UART_MCR_LOOP);
		serial_out(up, UART_LCR, 0xe0);
		status1 = u8(serial_in(up, 0x02));
		serial_out(up, UART_LCR, 0);
		serial_out(up, UART_MCR, mcr);
		if ((status1 ^ mcr) & UART_MCR_LOOP) {
			serial_out(up, UART_LCR, 0xe0);
			unsigned int quot = unsigned(serial_dl_read(up));
			unsigned char status2 = u8(serial_in(up, 0x04));
			if ((status2 & 0x30) != 0x10) {
				serial_out(up, 0x04, (status2 & 0x4f) | 0x10);
				serial_dl_write(up, quot << 3);
			}
			serial_out(up, UART_LCR, 0);
			up->port.uartclk = 921600 * 16;
			up->port.type = PORT_NS16550A;
			up->capabilities |= UCAP_NATSEMI;
			return;
		}
	}

	// A 64-byte mode bit that shows in IIR only with the latch bit set: 16750.
	serial_out(up, UART_LCR, 0);
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO | 0x20);
	int a = serial_in(up, UART_IIR) >> 5;
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO);
	serial_out(up, UART_LCR, UART_LCR_DLAB);
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO | 0x20);
	int b = serial_in(up, UART_IIR) >> 5;
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO);
	serial_out(up, UART_LCR, 0);
	if (a == 6 && b == 7) {
		up->port.type = PORT_16750;
		up->capabilities |= UCAP_AFE | UCAP_SLEEP;
		return;
	}

	// XScale: the unit-enable bit of IER exists.
	unsigned char iersave = u8(serial_in(up, UART_IER));
	serial_out(up, UART_IER, iersave & ~UART_IER_UUE);
	if (!(serial_in(up, UART_IER) & UART_IER_UUE)) {
		serial_out(up, UART_IER, iersave | UART_IER_UUE);
		if (serial_in(up, UART_IER) & UART_IER_UUE) {
			up->port.type = PORT_XSCALE;
			up->capabilities |= UCAP_UUE | UCAP_RTOIE;
			return;
		}
	}
	serial_out(up, UART_IER, iersave);

	if (up->port.type == PORT_16550A && size_fifo(up) == 64) {
		up->port.type = PORT_U6_16550A;
		up->capabilities |= UCAP_AFE;
	}
}

void autoconfig(struct uart_8250_port *up)
{
	struct uart_port *port = &up->port;
	if (!port->iobase && !port->mapbase && !port->membase)
		return;

	u32 old_capabilities;
	{
		ovrin::spin_lock_irqsave_guard lock(port->lock);
		up->capabilities = 0;
		up->bugs = 0;

		if (!(port->flags & UARTF_BUGGY_UART)) {
			// A window that does not hold a UART (all ones, say) fails here.
			unsigned char scratch = u8(serial_in(up, UART_IER));
			serial_out(up, UART_IER, 0);
			unsigned char scratch2 = u8(serial_in(up, UART_IER)) & 0x0f;
			serial_out(up, UART_IER, 0x0f);
			unsigned char scratch3 = u8(serial_in(up, UART_IER)) & 0x0f;
			serial_out(up, UART_IER, scratch);
			if (scratch2 != 0 || scratch3 != 0x0f)
				return;
		}

		unsigned char save_mcr = u8(serial_in(up, UART_MCR));
		unsigned char save_lcr = u8(serial_in(up, UART_LCR));

		if (!(port->flags & UARTF_SKIP_TEST)) {
			serial_out(up, UART_MCR, UART_MCR_LOOP | 0x0a);
			unsigned char status1 = u8(serial_in(up, UART_MSR)) & 0xf0;
			serial_out(up, UART_MCR, save_mcr);
			if (status1 != 0x90)
				return;
		}

		serial_out(up, UART_LCR, UART_LCR_CONF_MODE_B);
		serial_out(up, UART_EFR, 0);
		serial_out(up, UART_LCR, 0);
		serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO);
		switch (serial_in(up, UART_IIR) >> 6) {
		case 0: {
			port->type = PORT_8250;
			unsigned char s = u8(serial_in(up, UART_SCR));
			serial_out(up, UART_SCR, 0xa5);
			int r1 = serial_in(up, UART_SCR);
			serial_out(up, UART_SCR, 0x5a);
			int r2 = serial_in(up, UART_SCR);
			serial_out(up, UART_SCR, s);
			if (r1 == 0xa5 && r2 == 0x5a)
				port->type = PORT_16450;
			break;
		}
		case 1:
			port->type = PORT_UNKNOWN;
			break;
		case 2:
			port->type = PORT_16550;
			break;
		case 3:
			autoconfig_16550a(up);
			break;
		}

		serial_out(up, UART_LCR, save_lcr);
		port->fifosize = uart_config[up->port.type].fifo_size;
		old_capabilities = up->capabilities;
		up->capabilities = uart_config[port->type].flags;
		up->tx_loadsz = uart_config[port->type].tx_loadsz;

		if (port->type != PORT_UNKNOWN) {
			serial_out(up, UART_MCR, save_mcr);
			serial8250_clear_fifos(up);
			serial_in(up, UART_RX);
			serial_out(up, UART_IER, (up->capabilities & UCAP_UUE) ? UART_IER_UUE : 0);
		}
	}
	if (up->capabilities != old_capabilities)
		pr_warn("%s: detected caps %08x should be %08x\n", port->name, old_capabilities, up->capabilities);
}

void autoconfig_irq(struct uart_8250_port *up)
{
	struct uart_port *port = &up->port;
	unsigned char save_ICP = 0;
	unsigned long icp = 0;
	if (port->flags & UARTF_BOARD_CTRL) {
		icp = (port->iobase & 0xfe0) | 0x1f;
		save_ICP = readb_relaxed(io_addr(port, icp));
		writeb_relaxed(0x80, io_addr(port, icp));
		readb_relaxed(io_addr(port, icp));
	}
	probe_irq_off(probe_irq_on());
	unsigned char save_mcr = u8(serial_in(up, UART_MCR));
	unsigned char save_ier = u8(serial_in(up, UART_IER));
	serial_out(up, UART_MCR, UART_MCR_OUT1 | UART_MCR_OUT2);
	unsigned long irqs = probe_irq_on();
	serial_out(up, UART_MCR, 0);
	udelay(10);
	serial_out(up, UART_MCR,
		   (port->flags & UARTF_BOARD_CTRL) ? UART_MCR_DTR | UART_MCR_RTS
						    : UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT2);
	serial_out(up, UART_IER, 0x0f);
	serial_in(up, UART_LSR);
	serial_in(up, UART_RX);
	serial_in(up, UART_IIR);
	serial_in(up, UART_MSR);
	serial_out(up, UART_TX, 0xff);
	udelay(20);
	int irq = probe_irq_off(irqs);
	serial_out(up, UART_MCR, save_mcr);
	serial_out(up, UART_IER, save_ier);
	if (port->flags & UARTF_BOARD_CTRL)
		writeb_relaxed(save_ICP, io_addr(port, icp));
	port->irq = irq > 0 ? unsigned(irq) : 0;
}

} // namespace

extern "C" {

bool serial8250_port_is_mmio(const struct uart_port *p)
{
	return p->iotype >= UARTIO_MEM;
}

void serial8250_clear_fifos(struct uart_8250_port *p)
{
	if (p->capabilities & UCAP_FIFO) {
		serial_out(p, UART_FCR, UART_FCR_ENABLE_FIFO);
		serial_out(p, UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR_CLEAR_RCVR | UART_FCR_CLEAR_XMIT);
		serial_out(p, UART_FCR, 0);
	}
}

__cold void serial8250_clear_and_reinit_fifos(struct uart_8250_port *p)
{
	serial8250_clear_fifos(p);
	serial_out(p, UART_FCR, p->fcr);
}

void serial8250_set_sleep(struct uart_8250_port *p, int sleep)
{
	if (!(p->capabilities & UCAP_SLEEP))
		return;
	unsigned char lcr = 0, efr = 0;
	if (p->capabilities & UCAP_EFR) {
		lcr = u8(serial_in(p, UART_LCR));
		efr = u8(serial_in(p, UART_EFR));
		serial_out(p, UART_LCR, UART_LCR_CONF_MODE_B);
		serial_out(p, UART_EFR, UART_EFR_ECB);
		serial_out(p, UART_LCR, 0);
	}
	serial_out(p, UART_IER, sleep ? UART_IERX_SLEEP : 0);
	if (p->capabilities & UCAP_EFR) {
		serial_out(p, UART_LCR, UART_LCR_CONF_MODE_B);
		serial_out(p, UART_EFR, efr);
		serial_out(p, UART_LCR, lcr);
	}
}

void serial8250_do_pm(struct uart_port *port, unsigned int state, unsigned int)
{
	serial8250_set_sleep(up_to_u8250p(port), state != 0);
}

void serial8250_pm(struct uart_port *port, unsigned int state, unsigned int oldstate)
{
	if (port->pm)
		port->pm(port, state, oldstate);
	else
		serial8250_do_pm(port, state, oldstate);
}

const char *serial8250_type(struct uart_port *port)
{
	unsigned int type = port->type;
	if (type >= UART_NR_TYPES)
		type = 0;
	return uart_config[type].name;
}

int serial8250_verify_port(struct uart_port *, struct serial_struct *ser)
{
	if (ser->irq < 0 || unsigned(ser->irq) >= NR_IRQS || ser->baud_base < 9600 || ser->type < 0 ||
	    ser->type >= UART_NR_TYPES || ser->type == PORT_CIRRUS || ser->type == PORT_STARTECH)
		return -EINVAL;
	return 0;
}

int serial8250_request_port(struct uart_port *port)
{
	return serial8250_request_std_resource(up_to_u8250p(port));
}

void serial8250_release_port(struct uart_port *port)
{
	serial8250_release_std_resource(up_to_u8250p(port));
}

void serial8250_config_port(struct uart_port *port, int flags)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	if (serial8250_request_std_resource(up) < 0)
		return;
	if (port->iotype != up->cur_iotype)
		set_io_from_upio(port);
	if (flags & UARTCFG_TYPE)
		autoconfig(up);
	if ((port->type == PORT_16550A && port->iotype == UARTIO_CALLBACK) || port->type == PORT_TEGRA)
		up->bugs |= UBUG_NOMSR;
	if (port->type != PORT_UNKNOWN && (flags & UARTCFG_IRQ))
		autoconfig_irq(up);
	if (port->type == PORT_UNKNOWN)
		serial8250_release_std_resource(up);
	if (uart_config[port->type].rxtrig_bytes[0])
		port->attr_group = &serial8250_dev_attr_group;
	up->fcr = uart_config[port->type].fcr;
}

void serial8250_init_port(struct uart_8250_port *up)
{
	struct uart_port *port = &up->port;
	spin_lock_init(&port->lock);
	port->pm = nullptr;
	port->ops = &serial8250_pops;
	port->has_sysrq = 1;
	up->cur_iotype = 0xff;
}

void serial8250_fill_from_type(struct uart_8250_port *up)
{
	struct uart_port *port = &up->port;
	unsigned int type = port->type < UART_NR_TYPES ? port->type : 0;
	if (!port->fifosize)
		port->fifosize = uart_config[type].fifo_size;
	if (!up->tx_loadsz)
		up->tx_loadsz = uart_config[type].tx_loadsz;
	if (!up->capabilities)
		up->capabilities = uart_config[type].flags;
}

void serial8250_set_defaults(struct uart_8250_port *up)
{
	struct uart_port *port = &up->port;
	if (port->flags & UARTF_FIXED_TYPE)
		serial8250_fill_from_type(up);
	set_io_from_upio(port);
}

void serial8250_io_outb(unsigned char value, unsigned long port)
{
	writeb_relaxed(value, io_addr(nullptr, port));
}

unsigned char serial8250_io_inb(unsigned long port)
{
	return readb_relaxed(io_addr(nullptr, port));
}

void serial8250_set_io_accessors(struct uart_port *port)
{
	set_io_from_upio(port);
}

void serial8250_out_sync(struct uart_8250_port *up, int offset, int value)
{
	serial_port_out_sync(&up->port, offset, value);
}

int serial8250_get_rx_trig_bytes(struct uart_8250_port *up)
{
	const struct serial8250_config &c = uart_config[up->port.type < UART_NR_TYPES ? up->port.type : 0];
	if (!(up->capabilities & UCAP_FIFO) || up->port.fifosize <= 1)
		return -EINVAL;
	int bytes = c.rxtrig_bytes[up->fcr >> 6];
	return bytes ? bytes : -EOPNOTSUPP;
}

__cold int serial8250_set_rx_trig_bytes(struct uart_8250_port *up, unsigned char bytes)
{
	const struct serial8250_config &c = uart_config[up->port.type < UART_NR_TYPES ? up->port.type : 0];
	if (!(up->capabilities & UCAP_FIFO) || up->port.fifosize <= 1)
		return -EINVAL;
	if (!c.rxtrig_bytes[0])
		return -EOPNOTSUPP;
	unsigned int idx = 0;
	for (unsigned int i = 1; i < 4; i++)
		if (c.rxtrig_bytes[i] && c.rxtrig_bytes[i] <= bytes)
			idx = i;
	serial8250_clear_fifos(up);
	up->fcr = u8((up->fcr & ~UART_FCR_R_TRIG_MASK) | idx << 6);
	serial_out(up, UART_FCR, up->fcr);
	return 0;
}

} // extern "C"

namespace {

struct uart_8250_port *rx_trig_port(struct device *dev, struct tty_port **tport)
{
	*tport = static_cast<struct tty_port *>(dev_get_drvdata(dev));
	struct uart_state *state = container_of(*tport, struct uart_state, port);
	return state->uart_port ? up_to_u8250p(state->uart_port) : nullptr;
}

__cold ssize_t rx_trig_bytes_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct tty_port *tport;
	struct uart_8250_port *up = rx_trig_port(dev, &tport);
	if (!up)
		return -EINVAL;
	int bytes;
	{
		ovrin::mutex_guard g(tport->mutex);
		bytes = serial8250_get_rx_trig_bytes(up);
	}
	if (bytes < 0)
		return bytes;
	return snprintf(buf, PAGE_SIZE, "%d\n", bytes);
}

ssize_t rx_trig_bytes_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	if (!count)
		return -EINVAL;
	u8 bytes;
	int ret = kstrtou8(buf, 10, &bytes);
	if (ret < 0)
		return ret;
	struct tty_port *tport;
	struct uart_8250_port *up = rx_trig_port(dev, &tport);
	if (!up)
		return -EINVAL;
	{
		ovrin::mutex_guard g(tport->mutex);
		ret = serial8250_set_rx_trig_bytes(up, bytes);
	}
	return ret < 0 ? ret : ssize_t(count);
}

constinit struct device_attribute dev_attr_rx_trig_bytes = {
	.attr = {.name = "rx_trig_bytes", .mode = 0644},
	.show = rx_trig_bytes_show,
	.store = rx_trig_bytes_store,
};

constinit struct attribute *serial8250_dev_attrs[] = {
	&dev_attr_rx_trig_bytes.attr,
	nullptr,
};

} // namespace

constinit const struct attribute_group serial8250_dev_attr_group = {
	.attrs = serial8250_dev_attrs,
};

constinit const struct uart_ops serial8250_pops = {
	.tx_empty = serial8250_tx_empty,
	.set_mctrl = serial8250_set_mctrl,
	.get_mctrl = serial8250_get_mctrl,
	.stop_tx = serial8250_stop_tx,
	.start_tx = serial8250_start_tx,
	.throttle = serial8250_throttle,
	.unthrottle = serial8250_unthrottle,
	.stop_rx = serial8250_stop_rx,
	.enable_ms = serial8250_enable_ms,
	.break_ctl = serial8250_break_ctl,
	.startup = serial8250_startup,
	.shutdown = serial8250_shutdown,
	.flush_buffer = serial8250_flush_buffer,
	.set_termios = serial8250_set_termios,
	.set_ldisc = serial8250_set_ldisc,
	.pm = serial8250_pm,
	.type = serial8250_type,
	.release_port = serial8250_release_port,
	.request_port = serial8250_request_port,
	.config_port = serial8250_config_port,
	.verify_port = serial8250_verify_port,
};

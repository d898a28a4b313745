// The early-console framework: the "earlycon" boot option (or, without a
// value, the device tree's stdout node) picks an entry of the early-console
// table, fills the one early-console device with the UART's address and
// settings, runs the entry's set-up and registers a boot console, which
// gives way when the real console registers.
#include <asm/pgtable.h>
#include <ovrin/console.h>
#include <ovrin/earlycon.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/kstrtox.h>
#include <ovrin/of_fdt.h>
#include <ovrin/mm.h>
#include <ovrin/printk.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <libfdt.h>

namespace {

// The boot loader's UARTs run from the classic 16550 clock.
constexpr unsigned int BASE_BAUD = 115200;

struct earlycon_device early_console_dev;

constinit struct console early_con = {
	.name = "uart",
	.flags = CONS_REPLAY | CONS_BOOT,
	.index = 0,
	.data = &early_console_dev,
};

// The page of the UART at the early console's fixed-map slot.
void __iomem *earlycon_map(resource_size_t paddr)
{
	__set_fixmap(FIX_EARLYCON_MEM_BASE, paddr & PAGE_MASK, FIXMAP_PAGE_IO);
	return reinterpret_cast<void __iomem *>(__fix_to_virt(FIX_EARLYCON_MEM_BASE) + (paddr & ~PAGE_MASK));
}

// The console takes the entry's name: trailing digits are its index.
void earlycon_init(struct earlycon_device *device, const char *name)
{
	struct console *earlycon = device->con;
	size_t len = strlen(name);
	const char *s = name + len;
	while (s > name && s[-1] >= '0' && s[-1] <= '9')
		s--;
	if (*s) {
		unsigned long idx;
		if (!kstrtoul(s, 10, &idx))
			earlycon->index = short(idx);
	}
	len = size_t(s - name);
	if (len > sizeof earlycon->name - 1)
		len = sizeof earlycon->name - 1;
	memcpy(earlycon->name, name, len);
	earlycon->name[len] = '\0';
	earlycon->data = &early_console_dev;
}

void earlycon_print_info(struct earlycon_device *device)
{
	struct console *earlycon = device->con;
	struct uart_port *port = &device->port;
	unsigned char t = port->iotype;
	if (t == UARTIO_MEM || t == UARTIO_MEM16 || t == UARTIO_MEM32 || t == UARTIO_MEM32BE) {
		const char *width = t == UARTIO_MEM16	  ? "16"
				    : t == UARTIO_MEM32	  ? "32"
				    : t == UARTIO_MEM32BE ? "32be"
							  : "";
		phys_addr_t mapbase = phys_addr_t(port->mapbase);
		pr_info("earlycon: %s%d at MMIO%s %pa (options '%s')\n", earlycon->name, earlycon->index, width,
			&mapbase, device->options);
	} else {
		pr_info("earlycon: %s%d at I/O port 0x%lx (options '%s')\n", earlycon->name, earlycon->index,
			port->iobase, device->options);
	}
}

// The address from an option text; the rest of it (a baud rate and line
// settings) goes into the device's options.  Nonzero when the text names
// no address method.
int parse_options(struct earlycon_device *device, char *options)
{
	struct uart_port *port = &device->port;
	resource_size_t addr;
	if (uart_parse_earlycon(options, &port->iotype, &addr, &options))
		return -EINVAL;
	switch (port->iotype) {
	case UARTIO_MEM:
		port->mapbase = addr;
		break;
	case UARTIO_MEM16:
		port->regshift = 1;
		port->mapbase = addr;
		break;
	case UARTIO_MEM32:
	case UARTIO_MEM32BE:
		port->regshift = 2;
		port->mapbase = addr;
		break;
	case UARTIO_PORT:
		port->iobase = static_cast<unsigned long>(addr);
		break;
	default:
		return -EINVAL;
	}
	if (options) {
		char *end;
		device->baud = unsigned(simple_strtoul(options, &end, 0));
		size_t length = strcspn(options, " ");
		if (length > sizeof device->options - 1)
			length = sizeof device->options - 1;
		memcpy(device->options, options, length);
		device->options[length] = '\0';
	}
	return 0;
}

// Set-up, summary and registration, shared by both ways in.
int earlycon_start(const struct earlycon_id *match, const char *options)
{
	struct earlycon_device *device = &early_console_dev;
	earlycon_init(device, match->name);
	int err = match->setup(device, options);
	earlycon_print_info(device);
	if (err < 0)
		return err;
	if (!early_console_dev.con->write)
		return -ENODEV;
	register_console(early_console_dev.con);
	return 0;
}

int register_earlycon(char *buf, const struct earlycon_id *match)
{
	struct uart_port *port = &early_console_dev.port;
	// On parsed options the set-up gets none; otherwise the whole text.
	if (buf && !parse_options(&early_console_dev, buf))
		buf = nullptr;
	port->uartclk = BASE_BAUD * 16;
	if (port->mapbase)
		port->membase = static_cast<unsigned char __iomem *>(earlycon_map(port->mapbase));
	return earlycon_start(match, buf);
}

// The device starts afresh for each attempt.
void reset_device()
{
	early_console_dev = {};
	early_console_dev.con = &early_con;
	early_con.write = nullptr;
	early_con.read = nullptr;
	early_con.index = 0;
}

} // namespace

extern "C" {

int setup_earlycon(char *buf)
{
	if (!buf || !buf[0])
		return -EINVAL;
	if (early_con.flags & CONS_ENABLED)
		return -EALREADY;

	// Entries without a compatible are only names: they win over
	// entries of the same name that a device tree would pick.
	for (int pass = 0; pass < 2; pass++) {
		for (const struct earlycon_id *match = __earlycon_table; match < __earlycon_table_end; match++) {
			if (pass == 0 && match->compatible[0])
				continue;
			size_t len = strlen(match->name);
			if (strncmp(buf, match->name, len) != 0)
				continue;
			char *rest = buf + len;
			if (*rest) {
				if (*rest != ',')
					continue;
				rest++;
			} else {
				rest = nullptr;
			}
			reset_device();
			return register_earlycon(rest, match);
		}
	}
	return -ENOENT;
}

int of_setup_earlycon(const struct earlycon_id *match, unsigned long node, const char *options)
{
	// One early console at most: a running one is never set up again.
	if (early_con.flags & CONS_ENABLED)
		return -EALREADY;
	reset_device();
	struct earlycon_device *device = &early_console_dev;
	struct uart_port *port = &device->port;

	port->iotype = UARTIO_MEM;
	u64 addr = of_flat_dt_translate_address(node);
	if (addr == OF_BAD_ADDR) {
		pr_warn("earlycon: [%s] bad address\n", match->name);
		return -ENXIO;
	}
	int len;
	const void *val = of_get_flat_dt_prop(node, "reg-offset", &len);
	if (val && len >= 4)
		addr += fdt32_to_cpu(*static_cast<const fdt32_t *>(val));
	port->mapbase = resource_size_t(addr);

	val = of_get_flat_dt_prop(node, "reg-shift", &len);
	if (val && len >= 4)
		port->regshift = static_cast<unsigned char>(fdt32_to_cpu(*static_cast<const fdt32_t *>(val)));
	bool big_endian = of_get_flat_dt_prop(node, "big-endian", nullptr) != nullptr;
	val = of_get_flat_dt_prop(node, "reg-io-width", &len);
	if (val && len >= 4) {
		switch (fdt32_to_cpu(*static_cast<const fdt32_t *>(val))) {
		case 1:
			port->iotype = UARTIO_MEM;
			break;
		case 2:
			port->iotype = UARTIO_MEM16;
			break;
		case 4:
			port->iotype = big_endian ? UARTIO_MEM32BE : UARTIO_MEM32;
			break;
		default:
			pr_warn("earlycon: [%s] unsupported reg-io-width\n", match->name);
			return -EINVAL;
		}
	}
	port->membase = static_cast<unsigned char __iomem *>(earlycon_map(port->mapbase));

	val = of_get_flat_dt_prop(node, "current-speed", &len);
	if (val && len >= 4)
		device->baud = fdt32_to_cpu(*static_cast<const fdt32_t *>(val));
	val = of_get_flat_dt_prop(node, "clock-frequency", &len);
	if (val && len >= 4)
		port->uartclk = fdt32_to_cpu(*static_cast<const fdt32_t *>(val));

	if (options) {
		device->baud = unsigned(simple_strtoul(options, nullptr, 0));
		strscpy(device->options, options, sizeof device->options);
	}
	return earlycon_start(match, options);
}

int __init param_setup_earlycon(char *buf)
{
	// Without a value: the device tree's stdout, if it describes one.
	int err = buf ? setup_earlycon(buf) : early_init_dt_scan_chosen_stdout();
	if (err == -ENOENT || err == -EALREADY)
		return 0;
	return err;
}

} // extern "C"

early_param("earlycon", param_setup_earlycon);

// Early consoles: the 8250 early set-up's register writes for each access
// width and speed, its polled output; the "earlycon" option's texts (an
// address and settings, a name alone, an unknown name, nothing, a second
// option); and device-tree stdout nodes of each "reg-io-width".  The UARTs
// are pages of memory (the MMU on, for the fixed-map slot), or a recorder
// of register accesses.
#include "ovtest.h"

#include "../../../mm/mmu_on.h"

#include <asm/pgtable.h>
#include <ovrin/console.h>
#include <ovrin/earlycon.h>
#include <ovrin/errno.h>
#include <ovrin/of_fdt.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include <libfdt.h>

namespace {

// ---- the 8250 set-up on a recorder ----

struct recorded {
	char log[256];
	size_t len;
	unsigned int regs[8];
} rec;

constexpr const char *REG_NAMES[] = {"THR", "IER", "FCR", "LCR", "MCR", "LSR", "MSR", "SCR"};

unsigned int rec_in(struct uart_port *, int offset)
{
	// The transmitter is always empty.
	return offset == 5 ? 0x60 : rec.regs[offset & 7];
}

void rec_out(struct uart_port *, int offset, int value)
{
	const char *name = REG_NAMES[offset & 7];
	// With the divisor latch open, registers 0 and 1 are its bytes.
	if ((rec.regs[3] & 0x80) && offset < 2)
		name = offset ? "DLM" : "DLL";
	rec.regs[offset & 7] = unsigned(value);
	if (offset == 0 && !(rec.regs[3] & 0x80))
		rec.len += size_t(snprintf(rec.log + rec.len, sizeof rec.log - rec.len, "%s%s=%c", rec.len ? " " : "",
					   name,
					   value == '\r'   ? 'r'
					   : value == '\n' ? 'n'
							   : value));
	else
		rec.len += size_t(snprintf(rec.log + rec.len, sizeof rec.log - rec.len, "%s%s=%02x", rec.len ? " " : "",
					   name, value));
}

OVTEST(earlycon_8250, set_up_and_polled_output)
{
	struct {
		unsigned int uartclk, baud;
		const char *writes;
	} const cases[] = {
		// 1843200 / (16 * 115200) = 1; 9600 rounds 12.5 to 12.
		{1843200, 115200, "LCR=03 IER=40 FCR=00 MCR=03 LCR=83 DLL=01 DLM=00 LCR=03"},
		{1843200, 9600, "LCR=03 IER=40 FCR=00 MCR=03 LCR=83 DLL=0c DLM=00 LCR=03"},
		// No clock rate: the divisor is the boot loader's.
		{0, 115200, "LCR=03 IER=40 FCR=00 MCR=03"},
		// No speed: only the interrupts go off.
		{1843200, 0, "IER=40"},
	};
	for (const auto &c : cases) {
		t->context = c.writes;
		rec = {};
		rec.regs[1] = 0xff;
		struct console con = {};
		struct earlycon_device dev = {};
		dev.con = &con;
		dev.port.iotype = UARTIO_CALLBACK;
		dev.port.iobase = 1;
		dev.port.serial_in = rec_in;
		dev.port.serial_out = rec_out;
		dev.port.uartclk = c.uartclk;
		dev.baud = c.baud;
		EXPECT_EQ(early_serial8250_setup(&dev, nullptr), 0);
		EXPECT_STREQ(rec.log, c.writes);
		EXPECT_TRUE(con.write != nullptr);
	}
	t->context = nullptr;

	// Output: a line end goes out as CR LF.
	rec = {};
	struct console con = {};
	struct earlycon_device dev = {};
	dev.con = &con;
	dev.port.iotype = UARTIO_CALLBACK;
	dev.port.iobase = 1;
	dev.port.serial_in = rec_in;
	dev.port.serial_out = rec_out;
	ASSERT_EQ(early_serial8250_setup(&dev, nullptr), 0);
	rec = {};
	con.data = &dev;
	con.write(&con, "a\nb", 3);
	EXPECT_STREQ(rec.log, "THR=a THR=r THR=n THR=b");

	// A port without an address cannot be set up.
	struct earlycon_device none = {};
	none.con = &con;
	none.baud = 115200;
	EXPECT_EQ(early_serial8250_setup(&none, nullptr), -ENODEV);
}

// ---- memory UARTs through the fixed-map slot ----

alignas(4096) u8 uart_page[4096];

u32 word(unsigned int reg)
{
	return reinterpret_cast<volatile u32 *>(uart_page)[reg];
}

// The page as a UART: every register 0 but the transmitter's status.
void fresh_uart(unsigned int lsr_offset)
{
	memset(uart_page, 0, sizeof uart_page);
	uart_page[lsr_offset] = 0x60;
	uart_page[lsr_offset + 3] = 0x60; // big-endian readers see the high byte
}

// The MMU on with the fixed-map slot's table made, so that the set-up's
// mapping of the page is seen.
struct slot_mapped {
	slot_mapped() { __set_fixmap(FIX_EARLYCON_MEM_BASE, reinterpret_cast<phys_addr_t>(uart_page), FIXMAP_PAGE_IO); }
};

struct console *early_console_found()
{
	struct console *con;
	for_each_console(con)
		if ((con->flags & CONS_BOOT) && (!strcmp(con->name, "uart") || !strcmp(con->name, "ns16550a")))
			return con;
	return nullptr;
}

const struct earlycon_id *ns16550a_entry()
{
	for (const struct earlycon_id *m = __earlycon_table; m < __earlycon_table_end; m++)
		if (!strcmp(m->compatible, "ns16550a"))
			return m;
	return nullptr;
}

OVTEST(earlycon, option_texts)
{
	slot_mapped slot;
	mmtest::mmu_on mmu;
	char text[64];
	unsigned long page = reinterpret_cast<unsigned long>(uart_page);

	struct {
		const char *format; // %lx: the page
		int result, param;
		const char *logged; // %08lx: the page
	} const cases[] = {
		{"uart8250,mmio32,0x%lx,115200n8", 0, 0, "earlycon: uart8250 at MMIO32 0x%08lx (options '115200n8')"},
		{"uart,mmio16,0x%lx,38400", 0, 0, "earlycon: uart0 at MMIO16 0x%08lx (options '38400')"},
		{"uart,mmio,0x%lx", 0, 0, "earlycon: uart0 at MMIO 0x%08lx (options '')"},
		// Not an address: the whole text goes to the set-up, which finds
		// no UART.
		{"uart8250,bogus", -ENODEV, -ENODEV, "earlycon: uart8250 at I/O port 0x0 (options '')"},
		{"foo", -ENOENT, 0, nullptr},
		{"", -EINVAL, -EINVAL, nullptr},
	};
	for (const auto &c : cases) {
		snprintf(text, sizeof text, c.format, page);
		t->context = text;
		fresh_uart(20);
		ovtest_capture_start();
		EXPECT_EQ(setup_earlycon(text), c.result);
		ovtest_capture_stop();
		if (c.logged) {
			char want[96];
			snprintf(want, sizeof want, c.logged, page);
			EXPECT_LOGGED(want);
		}
		snprintf(text, sizeof text, c.format, page);
		EXPECT_EQ(param_setup_earlycon(text), c.param);
	}
	t->context = nullptr;

	// 16-bit registers two bytes apart, then the set-up's line settings.
	snprintf(text, sizeof text, "uart,mmio16,0x%lx,38400", page);
	fresh_uart(10);
	ASSERT_EQ(setup_earlycon(text), 0);
	EXPECT_EQ(reinterpret_cast<volatile u16 *>(uart_page)[3], 0x03u);
	EXPECT_EQ(reinterpret_cast<volatile u16 *>(uart_page)[4], 0x03u);

	// Alone on the console list (a real console is there in this image,
	// and a boot console never follows one), the early console registers
	// and a second option finds it running.
	struct console *saved = console_drivers;
	console_drivers = nullptr;
	snprintf(text, sizeof text, "uart8250,mmio32,0x%lx,115200n8", page);
	fresh_uart(20);
	int first = setup_earlycon(text);
	struct console *con = early_console_found();
	snprintf(text, sizeof text, "uart8250,mmio32,0x%lx,115200n8", page);
	int again = setup_earlycon(text);
	snprintf(text, sizeof text, "uart8250,mmio32,0x%lx,115200n8", page);
	int again_param = param_setup_earlycon(text);
	int again_tree = of_setup_earlycon(ns16550a_entry(), 0, nullptr);
	if (con)
		unregister_console(con);
	console_drivers = saved;
	EXPECT_EQ(first, 0);
	ASSERT_TRUE(con != nullptr);
	EXPECT_STREQ(con->name, "uart");
	EXPECT_EQ(con->index, 8250);
	EXPECT_EQ(again, -EALREADY);
	EXPECT_EQ(again_param, 0);
	EXPECT_EQ(again_tree, -EALREADY);
	// 32-bit registers four bytes apart; the log went out through it.
	EXPECT_EQ(word(3), 0x03u);
	EXPECT_EQ(word(4), 0x03u);
	EXPECT_EQ(word(0), u32('\n'));
}

// A tree of one UART node at the page.
alignas(8) u8 tree[1024];

int uart_node(int width, bool big_endian)
{
	if (fdt_create_empty_tree(tree, sizeof tree))
		return -1;
	fdt_setprop_u32(tree, 0, "#address-cells", 1);
	fdt_setprop_u32(tree, 0, "#size-cells", 1);
	int node = fdt_add_subnode(tree, 0, "serial@0");
	if (node < 0)
		return -1;
	fdt_setprop_string(tree, node, "compatible", "ns16550a");
	fdt32_t reg[2] = {cpu_to_fdt32(u32(reinterpret_cast<unsigned long>(uart_page))), cpu_to_fdt32(0x100)};
	fdt_setprop(tree, node, "reg", reg, sizeof reg);
	fdt_setprop_u32(tree, node, "reg-shift", 2);
	if (width)
		fdt_setprop_u32(tree, node, "reg-io-width", u32(width));
	if (big_endian)
		fdt_setprop(tree, node, "big-endian", nullptr, 0);
	return fdt_path_offset(tree, "/serial@0");
}

OVTEST(earlycon, device_tree_register_widths)
{
	const struct earlycon_id *match = ns16550a_entry();
	ASSERT_TRUE(match != nullptr);
	slot_mapped slot;
	mmtest::mmu_on mmu;
	void *old_tree = initial_boot_params;
	unsigned long page = reinterpret_cast<unsigned long>(uart_page);

	struct {
		int width;
		bool big_endian;
		int result;
		const char *summary; // %08lx: the page
		u32 lcr;	     // what word 3 reads after the set-up
	} const cases[] = {
		{0, false, 0, "earlycon: ns16550a0 at MMIO 0x%08lx (options '115200n8')", 0x03},
		{1, false, 0, "earlycon: ns16550a0 at MMIO 0x%08lx (options '115200n8')", 0x03},
		{2, false, 0, "earlycon: ns16550a0 at MMIO16 0x%08lx (options '115200n8')", 0x03},
		{4, false, 0, "earlycon: ns16550a0 at MMIO32 0x%08lx (options '115200n8')", 0x03},
		{4, true, 0, "earlycon: ns16550a0 at MMIO32be 0x%08lx (options '115200n8')", 0x03000000},
		{3, false, -EINVAL, "earlycon: [ns16550a] unsupported reg-io-width", 0},
	};
	for (const auto &c : cases) {
		char want[96];
		snprintf(want, sizeof want, c.summary, page);
		t->context = want;
		int node = uart_node(c.width, c.big_endian);
		ASSERT_TRUE(node > 0);
		fresh_uart(20);
		initial_boot_params = tree;
		ovtest_capture_start();
		int result = of_setup_earlycon(match, unsigned(node), "115200n8");
		ovtest_capture_stop();
		initial_boot_params = old_tree;
		EXPECT_EQ(result, c.result);
		EXPECT_LOGGED(want);
		// Byte and 16-bit widths still step four bytes (the shift); no
		// clock rate, so no divisor was written.
		if (!c.result) {
			if (c.width == 2)
				EXPECT_EQ(reinterpret_cast<volatile u16 *>(uart_page)[6], u16(c.lcr));
			else if (c.width == 4)
				EXPECT_EQ(word(3), c.lcr);
			else
				EXPECT_EQ(uart_page[12], u8(c.lcr));
			EXPECT_EQ(uart_page[0], 0u);
		}
	}
	t->context = nullptr;
}

} // namespace

// Modem lines on GPIOs, on the tests' tree chip (tests/unit/drivers/of/
// of-gpio.dts): which lines a device gets, RTS and DTR driven in one write
// (DTR active low), inputs read into the caller's word, the interrupts
// off until enabled and enabled once, the counts of each input's edges,
// a port outside the serial core, an input line with no interrupt, and
// an 8250 port whose modem calls reach its lines.
#include "../../gpio/gpio_fixture.h"
#include "../../of/of_test.h"
#include "../../../kernel/irq/irq_fixture.h"
#include "uart8250_fixture.h"

#include <ovrin/irqdesc.h>
#include <ovrin/of.h>
#include <ovrin/serial_core.h>
#include <ovrin/serial_mctrl_gpio.h>
#include <ovrin/tty_port.h>

namespace {

int no_irq(struct gpio_chip *, unsigned int)
{
	return 0;
}

// The tree's "gpio@3000", 16 lines from 420, with an interrupt side (or,
// asked, a to_irq that finds none).
struct modem_chip : gpio_test::fake_chip {
	irq_test::fake_chip ichip{"mut"};
	explicit modem_chip(bool irqs = true) : fake_chip("modem", 420, 16)
	{
		oftest::live_tree(oftest::gpio_dtb().begin);
		gc.of_node = of_find_node_by_path("/gpio@3000");
		if (irqs) {
			gc.irq.chip = &ichip.chip;
			gc.irq.handler = handle_simple_irq;
		} else {
			gc.to_irq = no_irq;
		}
	}
};

// A port on a device of the tree's, with or without serial-core state.
struct port {
	struct uart_port p {};
	struct uart_state state {};
	struct device *dev;
	explicit port(const char *path, bool registered = true)
	{
		dev = dmtest::tdevice_new("modem-uart");
		dev->of_node = of_find_node_by_path(path);
		if (device_add(dev)) {
			put_device(dev);
			dev = nullptr;
		}
		spin_lock_init(&p.lock);
		p.dev = dev;
		tty_port_init(&state.port);
		if (registered)
			p.state = &state;
	}
	~port()
	{
		// The lines and interrupts go back before the chip does, as they
		// would when the UART's driver unbinds.
		if (dev) {
			devres_release_all(dev);
			device_unregister(dev);
		}
		tty_port_destroy(&state.port);
	}
};

// An edge's interrupt, as the controller's handler would raise it.
void raise(int irq)
{
	unsigned long flags;
	local_irq_save(flags);
	generic_handle_irq(unsigned(irq));
	local_irq_restore(flags);
}

unsigned int depth(int irq)
{
	return irq_to_desc(unsigned(irq))->depth;
}

} // namespace

OVTEST(mctrl_gpio, the_lines_a_device_names)
{
	modem_chip chip;
	ASSERT_EQ(chip.add(), 0);

	// None named: every line absent, every call the UART's own pins alone.
	{
		port none("/consumer-a");
		ASSERT_TRUE(none.dev != nullptr);
		struct mctrl_gpios *g = mctrl_gpio_init(&none.p, 0);
		ASSERT_TRUE(!IS_ERR_OR_NULL(g));
		for (int i = 0; i < UART_GPIO_MAX; i++)
			EXPECT_TRUE(mctrl_gpio_to_gpiod(g, mctrl_gpio_idx(i)) == nullptr);
		unsigned int word = TIOCM_CTS | TIOCM_DSR;
		EXPECT_EQ(mctrl_gpio_get(g, &word), unsigned(TIOCM_CTS | TIOCM_DSR));
		mctrl_gpio_set(g, TIOCM_RTS);
	}

	// RTS alone: it is driven, and reading leaves the caller's word.
	{
		port rts("/uart-rts-only");
		ASSERT_TRUE(rts.dev != nullptr);
		struct mctrl_gpios *g = mctrl_gpio_init(&rts.p, 0);
		ASSERT_TRUE(!IS_ERR_OR_NULL(g));
		EXPECT_TRUE(mctrl_gpio_to_gpiod(g, UART_GPIO_RTS) == chip.desc(11));
		EXPECT_TRUE(mctrl_gpio_to_gpiod(g, UART_GPIO_CTS) == nullptr);
		EXPECT_TRUE(chip.is_out(11) && !chip.high(11));
		mctrl_gpio_set(g, TIOCM_RTS | TIOCM_DTR);
		EXPECT_TRUE(chip.high(11));
		unsigned int word = TIOCM_CD | TIOCM_RI;
		EXPECT_EQ(mctrl_gpio_get(g, &word), unsigned(TIOCM_CD | TIOCM_RI));
		word = 0;
		EXPECT_EQ(mctrl_gpio_get_outputs(g, &word), unsigned(TIOCM_RTS));
		mctrl_gpio_set(g, 0);
		EXPECT_FALSE(chip.high(11));
	}

	// A null set: nothing done, the caller's word back.
	unsigned int word = TIOCM_DSR;
	EXPECT_EQ(mctrl_gpio_get(nullptr, &word), unsigned(TIOCM_DSR));
	EXPECT_EQ(mctrl_gpio_get_outputs(nullptr, &word), unsigned(TIOCM_DSR));
	EXPECT_TRUE(mctrl_gpio_to_gpiod(nullptr, UART_GPIO_RTS) == nullptr);
	mctrl_gpio_set(nullptr, TIOCM_RTS);
	mctrl_gpio_enable_ms(nullptr);
	mctrl_gpio_disable_ms(nullptr);
}

OVTEST(mctrl_gpio, outputs_in_one_write_and_inputs_read)
{
	modem_chip chip;
	ASSERT_EQ(chip.add(), 0);
	port u("/uart-modem");
	ASSERT_TRUE(u.dev != nullptr);
	struct mctrl_gpios *g = mctrl_gpio_init(&u.p, 0);
	ASSERT_TRUE(!IS_ERR_OR_NULL(g));
	// Both requested inactive: DTR is active low, so its line is high.
	EXPECT_FALSE(chip.high(11));
	EXPECT_TRUE(chip.high(12));
	unsigned int writes = chip.set_multiple_calls;
	mctrl_gpio_set(g, TIOCM_DTR);
	EXPECT_FALSE(chip.high(11));
	EXPECT_FALSE(chip.high(12));
	EXPECT_EQ(chip.set_multiple_calls, writes + 1);

	chip.level |= BIT(0) | BIT(2);
	unsigned int word = TIOCM_RI | TIOCM_DSR | TIOCM_RTS;
	// Inputs follow their lines; the outputs' bits are the caller's.
	EXPECT_EQ(mctrl_gpio_get(g, &word), unsigned(TIOCM_CTS | TIOCM_CD | TIOCM_RTS));
	chip.level &= ~(BIT(0) | BIT(2));
}

OVTEST(mctrl_gpio, input_edges_reach_the_counts)
{
	modem_chip chip;
	ASSERT_EQ(chip.add(), 0);
	port u("/uart-modem");
	ASSERT_TRUE(u.dev != nullptr);
	struct mctrl_gpios *g = mctrl_gpio_init(&u.p, 0);
	ASSERT_TRUE(!IS_ERR_OR_NULL(g));
	int cts = g->irq[UART_GPIO_CTS], ri = g->irq[UART_GPIO_RNG];
	ASSERT_TRUE(cts > 0 && ri > 0);
	// Requested but off until the driver asks (a raised edge would only
	// be replayed when it is enabled).
	EXPECT_EQ(depth(cts), 1u);
	EXPECT_EQ(depth(ri), 1u);

	// Enabled once, however often asked; disabled once.
	mctrl_gpio_enable_ms(g);
	mctrl_gpio_enable_ms(g);
	EXPECT_EQ(depth(cts), 0u);
	EXPECT_EQ(depth(ri), 0u);

	// Each row: the lines' levels after the edge, and the counts then.
	constexpr struct {
		u32 level;
		int irq_index;
		u32 cts, dsr, rng, dcd;
	} edges[] = {
		{BIT(3), UART_GPIO_RNG, 0, 0, 1, 0},					  // RI on: counted
		{0, UART_GPIO_RNG, 0, 0, 1, 0},						  // RI off: not
		{BIT(1), UART_GPIO_DSR, 0, 1, 1, 0},					  // DSR on: counted
		{0, UART_GPIO_DSR, 0, 1, 1, 0},						  // DSR off: not
		{BIT(2), UART_GPIO_DCD, 0, 1, 1, 1},					  // CD both ways
		{0, UART_GPIO_DCD, 0, 1, 1, 2},	     {BIT(0), UART_GPIO_CTS, 1, 1, 1, 2}, // CTS both ways
		{0, UART_GPIO_CTS, 2, 1, 1, 2},
	};
	for (const auto &e : edges) {
		chip.level = (chip.level & ~0xfu) | e.level;
		raise(g->irq[e.irq_index]);
		EXPECT_EQ(u.p.icount.cts, e.cts);
		EXPECT_EQ(u.p.icount.dsr, e.dsr);
		EXPECT_EQ(u.p.icount.rng, e.rng);
		EXPECT_EQ(u.p.icount.dcd, e.dcd);
	}
	mctrl_gpio_disable_ms(g);
	EXPECT_EQ(depth(cts), 1u);
	mctrl_gpio_disable_ms(g);
	EXPECT_EQ(depth(cts), 1u);
}

OVTEST(mctrl_gpio, a_port_outside_the_serial_core_only_remembers)
{
	modem_chip chip;
	ASSERT_EQ(chip.add(), 0);
	port u("/uart-modem", false);
	ASSERT_TRUE(u.dev != nullptr);
	struct mctrl_gpios *g = mctrl_gpio_init(&u.p, 0);
	ASSERT_TRUE(!IS_ERR_OR_NULL(g));
	mctrl_gpio_enable_ms(g);
	chip.level |= BIT(3) | BIT(2);
	raise(g->irq[UART_GPIO_RNG]);
	EXPECT_EQ(g->mctrl_prev & (TIOCM_RI | TIOCM_CD), unsigned(TIOCM_RI | TIOCM_CD));
	EXPECT_EQ(u.p.icount.rng, 0u);
	EXPECT_EQ(u.p.icount.dcd, 0u);
	mctrl_gpio_disable_ms(g);
	chip.level &= ~(BIT(3) | BIT(2));
}

OVTEST(mctrl_gpio, an_input_without_an_interrupt)
{
	modem_chip chip(false);
	ASSERT_EQ(chip.add(), 0);
	{
		// Without interrupts set up, the lines are all there is.
		port u("/uart-modem");
		ASSERT_TRUE(u.dev != nullptr);
		struct mctrl_gpios *noauto = mctrl_gpio_init_noauto(u.dev, 0);
		ASSERT_TRUE(!IS_ERR_OR_NULL(noauto));
		EXPECT_TRUE(noauto->port == nullptr);
		EXPECT_TRUE(noauto->gpio[UART_GPIO_CTS] == chip.desc(0));
		EXPECT_EQ(noauto->irq[UART_GPIO_CTS], 0);
	}
	port u("/uart-modem");
	ASSERT_TRUE(u.dev != nullptr);
	ovtest_capture_start();
	struct mctrl_gpios *g = mctrl_gpio_init(&u.p, 0);
	ovtest_capture_stop();
	// No number for the first input: its error, logged with the line.
	EXPECT_TRUE(IS_ERR(g) && PTR_ERR(g) == -ENXIO);
	EXPECT_LOGGED("failed to find corresponding irq for cts (idx=0, err=-6)\n");
}

OVTEST(mctrl_gpio, an_8250_port_drives_and_reads_its_lines)
{
	modem_chip chip;
	ASSERT_EQ(chip.add(), 0);
	struct device *dev = dmtest::tdevice_new("modem-8250");
	dev->of_node = of_find_node_by_path("/uart-modem");
	ASSERT_EQ(device_add(dev), 0);
	struct uart_8250_port *p = uart8250_fixture::make_port();
	p->port.dev = dev;
	p->gpios = mctrl_gpio_init_noauto(dev, 0);
	ASSERT_TRUE(!IS_ERR_OR_NULL(p->gpios));

	// RTS and DTR go to the MCR and to their lines (DTR active low).
	serial8250_do_set_mctrl(&p->port, TIOCM_RTS | TIOCM_DTR);
	EXPECT_EQ(uart8250_fixture::win.reg[UART_MCR] & (UART_MCR_RTS | UART_MCR_DTR), UART_MCR_RTS | UART_MCR_DTR);
	EXPECT_TRUE(chip.high(11));
	EXPECT_FALSE(chip.high(12));
	// The MSR says CTS, DSR and CD; the lines say CD alone.
	chip.level = (chip.level & ~0xfu) | BIT(2);
	EXPECT_EQ(serial8250_do_get_mctrl(&p->port) & (TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RI),
		  unsigned(TIOCM_CD));
	chip.level &= ~0xfu;

	uart8250_fixture::drop_port();
	devres_release_all(dev);
	device_unregister(dev);
}

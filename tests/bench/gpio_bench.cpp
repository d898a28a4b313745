// GPIO benchmarks on a Marvell bank as its driver probes it (bank 0 of
// tests/unit/drivers/of/of-gpio.dts, its registers memory of the
// benchmark's own): a line's value read and driven through the GPIO core,
// and a GPIO edge from the top-level handler through the main interrupt
// controller, the bank's chained handler and the edge flow to the
// consumer's handler, next to a plain interrupt of the main controller
// (the Orion controllers of ../unit/drivers/irqchip/orion_fixture.h); and
// the same edge as a line request's event, from the pin to the reader's
// read of the record.
#include "bench.h"
#include "../unit/drivers/irqchip/orion_fixture.h"
#include "../unit/drivers/of/of_test.h"
#include "../../drivers/gpio/gpio-mvebu.h"
#include "../../drivers/gpio/gpiolib-cdev.h"
#include "../../drivers/gpio/gpiolib.h"

#include <asm/io.h>
#include <asm/ptrace.h>
#include <ovrin/gpio_consumer.h>
#include <ovrin/interrupt.h>
#include <ovrin/irq.h>
#include <ovrin/irqdesc.h>
#include <ovrin/irqdomain.h>
#include <ovrin/irqflags.h>
#include <ovrin/of_platform.h>
#include <ovrin/platform_device.h>
#include <ovrin/anon_inodes.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/task_work.h>
#include <uapi/ovrin/fcntl.h>

using namespace orion_test;

namespace {

constexpr unsigned rounds = 256;
constexpr unsigned IO_CONF = 0x04 / 4, CAUSE = 0x14 / 4;

alignas(16) u32 bank[16];

void __iomem *map_bank(phys_addr_t phys, size_t, unsigned int, void *)
{
	return phys == 0xf1010100 ? bank : nullptr;
}

bool unmap_bank(volatile void __iomem *addr)
{
	return addr == bank;
}

int map_dummy(struct irq_domain *, unsigned int virq, unsigned long)
{
	irq_set_chip_and_handler(virq, &dummy_irq_chip, handle_simple_irq);
	return 0;
}

const struct irq_domain_ops intc_ops = {.map = map_dummy, .xlate = irq_domain_xlate_onecell};

// The bank as its driver probes it, its summary interrupts on a
// controller of the benchmark; all of it gone again at the end, driver
// included (later benchmarks make devices of their own).
class bank_fixture {
public:
	bank_fixture()
	{
		ovbench_driver_model();
		if (!gpiolib_initialized && !bus_register(&gpio_bus_type))
			gpiolib_initialized = true;
		oftest::live_tree(oftest::gpio_dtb().begin);
		memset(bank, 0, sizeof bank);
		intc_ = irq_domain_add_linear(of_find_node_by_path("/intc@1000"), 8, &intc_ops, nullptr);
		auto *saved = arch_ioremap_caller;
		arch_ioremap_caller = map_bank;
		unit_iounmap_hook = unmap_bank;
		platform_driver_register(&mvebu_gpio_driver);
		pdev = of_platform_device_create(of_find_node_by_path("/soc/gpio@f1010100"), nullptr, nullptr);
		arch_ioremap_caller = saved;
		summary = irq_to_desc(irq_find_mapping(intc_, 0))->handle_irq;
	}
	~bank_fixture()
	{
		auto *mvchip = static_cast<struct mvebu_gpio_chip *>(platform_get_drvdata(pdev));
		for (unsigned int hw = 0; hw < mvchip->chip.ngpio; hw++)
			irq_dispose_mapping(irq_find_mapping(mvchip->domain, hw));
		irq_domain_remove(mvchip->domain);
		of_platform_device_destroy(&pdev->dev, nullptr);
		platform_driver_unregister(&mvebu_gpio_driver);
		for (unsigned int hw = 0; hw < 8; hw++) {
			unsigned int virq = irq_find_mapping(intc_, hw);
			if (virq) {
				irq_set_chained_handler_and_data(virq, nullptr, nullptr);
				irq_dispose_mapping(virq);
			}
		}
		irq_domain_remove(intc_);
		unit_iounmap_hook = nullptr;
	}
	bank_fixture(const bank_fixture &) = delete;
	bank_fixture &operator=(const bank_fixture &) = delete;

	struct platform_device *pdev;
	// The bank's chained handler, as its probe installed it.
	irq_flow_handler_t summary;

private:
	struct irq_domain *intc_;
};

unsigned int handled;

int already_input(struct gpio_chip *, unsigned int)
{
	return 0;
}

irqreturn_t count(int, void *)
{
	handled++;
	return IRQ_HANDLED;
}

} // namespace

OVTEST(bench, gpio_line_values)
{
	bank_fixture b;
	ASSERT_TRUE(b.pdev && b.pdev->dev.driver);
	struct gpio_desc *d = gpio_to_desc(3);
	ASSERT_EQ(gpiod_request(d, "bench"), 0);

	bank[IO_CONF] = ~(1u << 3); // an output
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		gpiod_set_value(d, int(i & 1));
	ovbench_stop("gpio.set_value", rounds, "call");

	bank[IO_CONF] = ~0u; // an input: its data in with the polarity undone
	int sum = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		sum += gpiod_get_value(d);
	ovbench_stop("gpio.get_value", rounds, "call");
	ovbench_keep(sum);
	gpiod_free(d);
}

OVTEST(bench, gpio_edge_interrupt)
{
	bank_fixture b;
	ASSERT_TRUE(b.pdev && b.pdev->dev.driver);
	orion_soc soc;
	u32 *b1 = regs_at(0xe0001010);
	struct pt_regs regs = {};

	// A plain interrupt: main input 36 with its handler.
	unsigned int plain = irq_create_mapping(orion_irq_domain, 36);
	ASSERT_NE(plain, 0u);
	ASSERT_EQ(request_irq(plain, count, 0, "plain", nullptr), 0);
	b1[0] = 1u << (36 - 32);
	unsigned long flags = arch_local_irq_save();
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		orion_handle_irq(&regs);
	ovbench_stop("gpio.plain_main_interrupt", rounds, "interrupt");
	arch_local_irq_restore(flags);
	b1[0] = 0;
	free_irq(plain, nullptr);

	// Line 4 of the bank, rising edges, its summary on main input 35 as on
	// the board.
	bank[IO_CONF] = ~0u; // inputs
	int girq = gpiod_to_irq(gpio_to_desc(4));
	ASSERT_TRUE(girq > 0);
	ASSERT_EQ(request_irq(unsigned(girq), count, IRQ_TYPE_EDGE_RISING, "edge", nullptr), 0);
	unsigned int main35 = irq_create_mapping(orion_irq_domain, 35);
	ASSERT_NE(main35, 0u);
	irq_set_chained_handler_and_data(main35, b.summary, platform_get_drvdata(b.pdev));
	b1[0] = 1u << (35 - 32); // the bank's summary stays asserted
	handled = 0;
	flags = arch_local_irq_save();
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		// The edge latches anew: the edge flow's acknowledgement
		// cleared it in the register's memory.
		bank[CAUSE] = 1u << 4;
		orion_handle_irq(&regs);
	}
	ovbench_stop("gpio.edge_interrupt", rounds, "interrupt");
	arch_local_irq_restore(flags);
	EXPECT_EQ(handled, rounds);
	b1[0] = 0;
	irq_set_chained_handler_and_data(main35, nullptr, nullptr);
	free_irq(unsigned(girq), nullptr);
}

OVTEST(bench, gpio_edge_to_event_read)
{
	bank_fixture b;
	ASSERT_TRUE(b.pdev && b.pdev->dev.driver);
	bank[IO_CONF] = ~0u; // inputs

	// Line 4 asked for rising edges through the bank's character device.
	struct gpio_device *gdev = gpio_to_desc(4)->gdev;
	// No pin controller here serves the bank's configuration and
	// direction calls (they would wait for one): the line is an input
	// already (IO_CONF) and needs no configuration.
	gdev->chip->set_config = nullptr;
	gdev->chip->direction_input = already_input;
	if (!anon_inode_inode)
		ASSERT_EQ(anon_inode_init(), 0);
	struct inode inode = {};
	struct file chip = {};
	inode.i_cdev = &gdev->chrdev;
	ASSERT_EQ(gpio_fileops.open(&inode, &chip), 0);
	static struct gpio_v2_line_request req;
	memset(&req, 0, sizeof req);
	req.num_lines = 1;
	req.offsets[0] = 4;
	req.config.flags = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_EDGE_RISING;
	ASSERT_EQ(gpio_fileops.unlocked_ioctl(&chip, GPIO_V2_GET_LINE_IOCTL, ovtest_user(&req).addr()), 0);
	struct file *line = fget(unsigned(req.fd));
	ASSERT_TRUE(line != nullptr);
	line->f_flags |= O_NONBLOCK;
	orion_soc soc;
	u32 *b1 = regs_at(0xe0001010);
	struct pt_regs regs = {};
	unsigned int main35 = irq_create_mapping(orion_irq_domain, 35);
	ASSERT_NE(main35, 0u);
	irq_set_chained_handler_and_data(main35, b.summary, platform_get_drvdata(b.pdev));
	b1[0] = 1u << (35 - 32);

	static struct gpio_v2_line_event ev;
	ssize_t got = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		bank[CAUSE] = 1u << 4;
		{
			ovrin::irq_save_guard irq;
			orion_handle_irq(&regs);
		}
		// The interrupt's thread queues the record (the benchmark runs
		// as the idle task, which may yield but not wait), then the read.
		schedule();
		got += line->f_op->read(line, ovtest_user(reinterpret_cast<char *>(&ev)), sizeof ev, nullptr);
	}
	ovbench_stop("gpio.edge_to_event_read", rounds, "event");
	EXPECT_EQ(got, ssize_t(rounds * sizeof ev));
	EXPECT_EQ(ev.seqno, rounds);
	EXPECT_EQ(ev.id, u32(GPIO_V2_LINE_EVENT_RISING_EDGE));
	b1[0] = 0;
	irq_set_chained_handler_and_data(main35, nullptr, nullptr);
	fput(line);
	close_fd(unsigned(req.fd));
	task_work_run();
	flush_delayed_fput();
	gpio_fileops.release(&inode, &chip);
}

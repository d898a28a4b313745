// The Orion main and bridge interrupt controllers on memory standing in for
// their registers: the scan order (banks ascending, highest bit first, one
// cause read per pass), masked causes, the bridge's chained dispatch, the
// stale edge dropped at enable, and the bridge's refusals.
#include "ovtest.h"
#include "orion_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/interrupt.h>
#include <ovrin/ioport.h>
#include <ovrin/irq.h>
#include <ovrin/irqflags.h>
#include <ovrin/platform_device.h>
#include <asm/ptrace.h>

using namespace orion_test;

namespace {

constexpr int CAUSE = 0, MASK = 1;

unsigned long served[8];
unsigned int nserved;
// While set, serving this input raises another one of the same bank.
unsigned long raise_on = ~0ul, raise_hw;

irqreturn_t record(int, void *dev)
{
	unsigned long hw = reinterpret_cast<unsigned long>(dev);
	u32 *bank = regs_at(hw < 32 ? 0xe0001000 : 0xe0001010);
	if (nserved < 8)
		served[nserved++] = hw;
	bank[CAUSE] &= ~(1u << (hw % 32)); // the device is serviced
	if (hw == raise_on)
		bank[CAUSE] |= 1u << (raise_hw % 32);
	return IRQ_HANDLED;
}

void dispatch()
{
	struct pt_regs regs = {};
	ovrin::irq_save_guard irqs;
	orion_handle_irq(&regs);
}

// The bridge's cause register: a written 0 bit clears that latched edge.
void bridge_write(u32 val, void *addr)
{
	u32 *reg = static_cast<u32 *>(addr);
	if (reg == regs_at(0xe0002000) + CAUSE)
		*reg &= val;
	else
		*reg = val;
}

unsigned int bridge_calls;
irqreturn_t count_bridge(int, void *)
{
	bridge_calls++;
	return IRQ_HANDLED;
}

} // namespace

OVTEST(orion_intc, banks_ascending_highest_bit_first)
{
	orion_soc soc;
	u32 *b0 = regs_at(0xe0001000), *b1 = regs_at(0xe0001010);
	// Start-up masked every input of both banks and took the top level;
	// bit 1 is the bridge's output, enabled once the bridge chained on.
	EXPECT_EQ(main_masks_at_start[0], 0u);
	EXPECT_EQ(main_masks_at_start[1], 0u);
	EXPECT_EQ(b0[MASK], 2u);
	EXPECT_TRUE(orion_soc::installed_handler() == orion_handle_irq);

	static const unsigned long lines[] = {3, 17, 20, 32};
	unsigned int virqs[4];
	for (unsigned i = 0; i < 4; i++) {
		virqs[i] = irq_create_mapping(orion_irq_domain, lines[i]);
		ASSERT_NE(virqs[i], 0u);
		ASSERT_EQ(request_irq(virqs[i], record, 0, "orion-test", reinterpret_cast<void *>(lines[i])), 0);
	}
	EXPECT_EQ(b0[MASK], (1u << 3) | (1u << 17) | (1u << 20) | 2u);
	EXPECT_EQ(b1[MASK], 1u);

	// Bit 5 is asserted but masked; serving 17 raises 20, which waits for
	// the next exception: the bank's cause was read once.
	nserved = 0;
	raise_on = 17;
	raise_hw = 20;
	b0[CAUSE] = (1u << 3) | (1u << 5) | (1u << 17);
	b1[CAUSE] = 1u;
	dispatch();
	raise_on = ~0ul;
	ASSERT_EQ(nserved, 3u);
	EXPECT_EQ(served[0], 17ul);
	EXPECT_EQ(served[1], 3ul);
	EXPECT_EQ(served[2], 32ul);
	dispatch();
	ASSERT_EQ(nserved, 4u);
	EXPECT_EQ(served[3], 20ul);
	dispatch();
	EXPECT_EQ(nserved, 4u); // bit 5 never
	// The level flow unmasked each input after its handler.
	EXPECT_EQ(b0[MASK], (1u << 3) | (1u << 17) | (1u << 20) | 2u);

	b0[CAUSE] = 0;
	for (unsigned i = 0; i < 4; i++)
		free_irq(virqs[i], reinterpret_cast<void *>(lines[i]));
	EXPECT_EQ(b0[MASK], 2u);
	EXPECT_EQ(b1[MASK], 0u);
}

OVTEST(orion_intc, bridge_chains_and_drops_stale_edges)
{
	orion_soc soc;
	u32 *b0 = regs_at(0xe0001000), *br = regs_at(0xe0002000);
	struct device_node *np = orion_soc::node("/bridge-intc@e0002000");
	// Start-up (in the fixture) disabled every input and dropped every
	// latched edge.
	ASSERT_EQ(bridge_started, 0);
	EXPECT_EQ(bridge_at_start[MASK], 0u);
	EXPECT_EQ(bridge_at_start[CAUSE], 0u);
	struct irq_domain *d = irq_find_host(np);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->hwirq_max, 4ul);
	// The chained handler sits on main input 1, which is now enabled.
	EXPECT_EQ(b0[MASK] & 2u, 2u);

	irq_get_domain_generic_chip(d, 0)->reg_writel = bridge_write;
	unsigned int virq = irq_create_mapping(d, 2);
	ASSERT_NE(virq, 0u);
	br[CAUSE] = 1u << 2; // latched while the input was off
	bridge_calls = 0;
	ASSERT_EQ(request_irq(virq, count_bridge, 0, "bridge-test", nullptr), 0);
	EXPECT_EQ(br[CAUSE], 0u);
	EXPECT_EQ(br[MASK], 1u << 2);

	b0[CAUSE] = 2u; // the bridge's output, left asserted throughout
	dispatch();
	EXPECT_EQ(bridge_calls, 0u);
	br[CAUSE] = 1u << 2;
	dispatch();
	EXPECT_EQ(bridge_calls, 1u);
	EXPECT_EQ(br[CAUSE], 0u); // acknowledged by the edge flow
	br[CAUSE] = 1u << 3;	  // pending but never enabled
	dispatch();
	EXPECT_EQ(bridge_calls, 1u);

	b0[CAUSE] = 0;
	br[CAUSE] = 0;
	free_irq(virq, nullptr);
	EXPECT_EQ(br[MASK], 0u);
}

OVTEST(orion_intc, bridge_refusals)
{
	orion_soc soc;
	const struct {
		const char *path;
		int ret;
		unsigned long inputs; // domain size, 0: none expected
		bool region_kept;     // the range stays reserved after a failure
		const char *log;
	} rows[] = {
		{"/bridge-default@e0002100", 0, 32, true, ""},
		{"/bridge-too-many@e0002200", -EINVAL, 0, false, "bridge-too-many: marvell,#interrupts 33 above 32"},
		{"/bridge-no-irq@e0002300", -EINVAL, 32, true, "bridge-no-irq: unable to parse irq"},
		{"/bridge-no-reg", -EINVAL, 32, false, "bridge-no-reg: unable to get resource"},
	};
	for (const auto &r : rows) {
		t->context = r.path;
		struct device_node *np = orion_soc::node(r.path);
		ASSERT_NE(np, nullptr);
		ovtest_capture_start();
		EXPECT_EQ(orion_bridge_irq_init(np, orion_soc::node("/main-intc@e0001000")), r.ret);
		ovtest_capture_stop();
		EXPECT_LOGGED(r.log);
		struct irq_domain *d = irq_find_host(np);
		if (r.inputs) {
			ASSERT_NE(d, nullptr);
			EXPECT_EQ(d->hwirq_max, r.inputs);
		} else {
			EXPECT_EQ(d, nullptr);
		}
		struct resource res;
		if (!of_address_to_resource(np, 0, &res)) {
			struct resource *again = request_mem_region(res.start, resource_size(&res), "again");
			EXPECT_EQ(again == nullptr, r.region_kept);
			if (again)
				release_mem_region(res.start, resource_size(&res));
		}
	}
}

namespace {

struct device_node *probed_node, *probed_parent;

int record_probe(struct device_node *np, struct device_node *parent)
{
	probed_node = np;
	probed_parent = parent;
	return 0;
}

} // namespace

// A controller bound as a platform driver starts once its parent has a
// domain; the driver's match data is its init function.
OVTEST(orion_intc, platform_probe_waits_for_the_parent)
{
	orion_soc soc;
	static const struct of_device_id with_init[] = {
		{.compatible = "ovrin,test-intc", .data = reinterpret_cast<const void *>(record_probe)}, {}};
	static const struct of_device_id without_init[] = {{.compatible = "ovrin,test-intc"}, {}};
	const struct {
		const char *path;
		const struct of_device_id *table;
		int ret;
		const char *parent; // the parent the init is given
	} rows[] = {
		{"/child-intc-ready", without_init, -EINVAL, nullptr},
		{"/child-intc-waiting", with_init, -EPROBE_DEFER, nullptr},
		{"/child-intc-ready", with_init, 0, "/main-intc@e0001000"},
	};
	for (const auto &r : rows) {
		t->context = r.path;
		struct device_driver drv = {};
		drv.of_match_table = r.table;
		struct platform_device pdev = {};
		pdev.dev.of_node = orion_soc::node(r.path);
		pdev.dev.driver = &drv;
		probed_node = probed_parent = nullptr;
		EXPECT_EQ(platform_irqchip_probe(&pdev), r.ret);
		EXPECT_TRUE(probed_node == (r.ret ? nullptr : pdev.dev.of_node));
		EXPECT_TRUE(probed_parent == (r.parent ? orion_soc::node(r.parent) : nullptr));
	}
}

// The Kirkwood idle driver on the simulated board: probing registers its
// two states with the core, state 1 puts the memory into self-refresh
// (0x7 into the SDRAM operation register) before its wait for interrupt,
// state 0 only waits.  A bridge timer interrupt, left pending with
// interrupts masked, ends each wait.
#include "idle_fixture.h"
#include "../base/dm_fixture.h"

#include <asm/io.h>

#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/platform_device.h>
#include <ovrin/ioport.h>

using namespace idle_test;

namespace {

template <class T>
volatile T &reg(unsigned long addr)
{
	return *reinterpret_cast<volatile T *>(addr);
}

constexpr unsigned long SDRAM_OPERATION = 0xf1001418;
constexpr unsigned long BRIDGE_CAUSE = 0xf1020110;
constexpr unsigned long BRIDGE_MASK = 0xf1020114;
constexpr unsigned long MAIN_MASK0 = 0xf1020204;
constexpr unsigned long TIMER_CTRL = 0xf1020300;
constexpr unsigned long TIMER1_RELOAD = 0xf1020318;
constexpr unsigned long TIMER1_VAL = 0xf102031c;
constexpr u32 TIMER1_EN = 1u << 2;
constexpr u32 BRIDGE_TIMER1 = 1u << 2;

void __iomem *soc_one_to_one(phys_addr_t phys, size_t, unsigned int, void *)
{
	return reinterpret_cast<void __iomem *>(phys);
}

bool soc_unmap(volatile void __iomem *addr)
{
	return reinterpret_cast<unsigned long>(addr) == SDRAM_OPERATION;
}

// Enters a state with the timer due to raise the processor's interrupt
// input shortly; the interrupt is never taken, only cleared.
int enter_woken_by_timer(struct cpuidle_device *dev, int index)
{
	reg<u32>(BRIDGE_CAUSE) = 0;
	reg<u32>(BRIDGE_MASK) = BRIDGE_TIMER1;
	reg<u32>(MAIN_MASK0) = 0x3;
	reg<u32>(TIMER1_RELOAD) = 20000;
	reg<u32>(TIMER1_VAL) = 20000;
	unsigned long flags;
	local_irq_save(flags);
	reg<u32>(TIMER_CTRL) = reg<u32>(TIMER_CTRL) | TIMER1_EN;
	int ret = kirkwood_idle_driver.states[index].enter(dev, &kirkwood_idle_driver, index);
	reg<u32>(TIMER_CTRL) = reg<u32>(TIMER_CTRL) & ~TIMER1_EN;
	reg<u32>(MAIN_MASK0) = 0;
	reg<u32>(BRIDGE_MASK) = 0;
	reg<u32>(BRIDGE_CAUSE) = 0;
	local_irq_restore(flags);
	return ret;
}

} // namespace

OVTEST(kirkwood_idle, probe_and_states)
{
	if (ovtest_platform_on_qemu())
		return; // the SDRAM and timer registers are the simulated board's
	dmtest::ready();
	core_scope scope;
	ovtest_capture_start();
	ASSERT_EQ(cpuidle_register_governor(&ladder_governor), 0);
	ovtest_capture_stop();
	// The test image reaches the SoC's registers through their boot
	// mapping, one to one; a fresh mapping would be cached there.
	auto *saved_ioremap = arch_ioremap_caller;
	arch_ioremap_caller = soc_one_to_one;
	unit_iounmap_hook = soc_unmap;
	ASSERT_EQ(kirkwood_cpuidle_driver_init(), 0);
	struct resource res = {};
	res.start = SDRAM_OPERATION;
	res.end = SDRAM_OPERATION + 3;
	res.flags = IORES_TYPE_MEM;
	struct platform_device *pdev = platform_device_register_simple("kirkwood_cpuidle", -1, &res, 1);
	ASSERT_TRUE(!IS_ERR_OR_NULL(pdev));

	EXPECT_EQ(cpuidle_get_driver(), &kirkwood_idle_driver);
	struct cpuidle_device *dev = cpuidle_devices;
	EXPECT_TRUE(dev && dev->enabled);
	const struct {
		const char *name, *desc;
		u64 latency_ns, residency_ns;
	} states[] = {
		{"WFI", "ARM WFI", 1000, 1000},
		{"DDR SR", "WFI and DDR Self Refresh", 10000, 100000000},
	};
	for (int i = 0; i < 2; i++) {
		const struct cpuidle_state &s = kirkwood_idle_driver.states[i];
		EXPECT_STREQ(s.name, states[i].name);
		EXPECT_STREQ(s.desc, states[i].desc);
		EXPECT_EQ(s.exit_latency_ns, states[i].latency_ns);
		EXPECT_EQ(s.target_residency_ns, states[i].residency_ns);
	}

	// The register keeps what was written last: 0 stays 0 through state 0.
	reg<u32>(SDRAM_OPERATION) = 0;
	EXPECT_EQ(enter_woken_by_timer(dev, 0), 0);
	EXPECT_EQ(reg<u32>(SDRAM_OPERATION), 0u);
	EXPECT_EQ(enter_woken_by_timer(dev, 1), 1);
	EXPECT_EQ(reg<u32>(SDRAM_OPERATION), 0x7u);
	reg<u32>(SDRAM_OPERATION) = 0;

	platform_device_unregister(pdev);
	EXPECT_EQ(cpuidle_get_driver(), nullptr);
	EXPECT_EQ(cpuidle_devices, nullptr);
	kirkwood_cpuidle_driver_exit();
	unit_iounmap_hook = nullptr;
	arch_ioremap_caller = saved_ioremap;
}

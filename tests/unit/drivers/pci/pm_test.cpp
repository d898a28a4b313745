// Power states through the power management capability: the recorded
// state follows the hardware, D3hot costs its delay each way, leaving D3hot
// without No_Soft_Reset writes the BARs again, transitions a function may
// not make are refused, and a function that ignores the write is a failure;
// a driver's own sleep and wake-up of its function.
#include "pci_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/pm_wakeup.h>

using namespace pcitest;

namespace {

// An endpoint with a 4 KiB BAR and a power management capability at 0x50
// (D1 and D2, PME from D0 and D3hot); the state bits and PME_En move.
fake_fn &pm_endpoint(fake_space &s, u8 bus = 0, u8 devfn = 0, u16 extra_pmcsr = 0)
{
	fake_fn &f = s.add(bus, devfn).endpoint(0x1234, 0x0042).bar(0, 0, 0x1000);
	f.caps(0x50).cap(0x50, PCI_CAP_ID_PM, 0);
	f.reg(0x50) |= u32(3 | PCI_PM_CAP_D1 | PCI_PM_CAP_D2 | 0x0800 | 0x4000) << 16;
	f.reg(0x54) = extra_pmcsr;
	f.wmask[0x54 / 4] = PCI_PM_CTRL_STATE_MASK | PCI_PM_CTRL_PME_ENABLE;
	return f;
}

// The transition asked of slow_dev, on a thread of its own; the time it took.
pci_power_t slow_state;
unsigned long set_state(struct pci_dev *dev, pci_power_t state)
{
	slow_dev = dev;
	slow_state = state;
	return run_slow([] { slow_ret = pci_set_power_state(slow_dev, slow_state); });
}

} // namespace

OVTEST(pci_pm, capability_read_when_added)
{
	fake_space s;
	pm_endpoint(s);
	ovtest_capture_start();
	fake_host h(s);
	ovtest_capture_stop();
	struct pci_dev *dev = h.dev(0, 0);
	ASSERT_TRUE(dev);
	EXPECT_EQ(dev->pm_cap, 0x50);
	EXPECT_EQ(dev->d3hot_delay, 10u);
	EXPECT_TRUE(dev->d1_support && dev->d2_support);
	EXPECT_EQ(dev->pme_support, 0x9u);
	EXPECT_LOGGED("supports D1 D2\n");
	EXPECT_LOGGED("PME# supported from D0 D3hot\n");
}

OVTEST(pci_pm, d3hot_and_back_rewrites_bars_unless_no_soft_reset)
{
	static const bool both[] = {false, true};
	for (bool no_soft_reset : both) {
		fake_space s;
		fake_fn &f = pm_endpoint(s, 0, 0, no_soft_reset ? PCI_PM_CTRL_NO_SOFT_RESET : 0);
		fake_host h(s);
		h.assign();
		struct pci_dev *dev = h.dev(0, 0);
		ASSERT_TRUE(dev);
		u32 bar0 = f.cfg[4];
		ASSERT_NE(bar0, 0u);
		EXPECT_EQ(pci_set_power_state(dev, PCI_D0), 0);
		EXPECT_EQ(dev->current_state, PCI_D0);

		EXPECT_GE(set_state(dev, PCI_D3hot), 10ul);
		EXPECT_EQ(slow_ret, 0);
		EXPECT_EQ(dev->current_state, PCI_D3hot);
		EXPECT_EQ(f.reg(0x54) & 3, 3u);
		f.cfg[4] = 0; // what a soft reset leaves

		EXPECT_GE(set_state(dev, PCI_D0), 10ul);
		EXPECT_EQ(slow_ret, 0);
		EXPECT_EQ(dev->current_state, PCI_D0);
		EXPECT_EQ(f.cfg[4], no_soft_reset ? 0u : bar0);
	}
}

OVTEST(pci_pm, transitions_refused)
{
	fake_space s;
	pm_endpoint(s, 0, 0);
	fake_fn &refuser = pm_endpoint(s, 0, 8);
	fake_fn &plain = s.add(0, 16).endpoint(0x1234, 0x0043);
	(void)plain;
	fake_host h(s);
	struct pci_dev *dev = h.dev(0, 0), *stuck = h.dev(0, 8), *no_pm = h.dev(0, 16);
	ASSERT_TRUE(dev && stuck && no_pm);

	// D3hot to D1 is deeper to lighter: only D0 may follow D3hot.
	ASSERT_EQ(pci_set_power_state(dev, PCI_D0), 0);
	set_state(dev, PCI_D3hot);
	ASSERT_EQ(slow_ret, 0);
	ovtest_capture_start();
	EXPECT_EQ(pci_set_power_state(dev, PCI_D1), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("invalid power transition (from D3hot to D1)\n");
	EXPECT_EQ(dev->current_state, PCI_D3hot);

	// A function that ignores the write stays in D0, and says so.
	refuser.wmask[0x54 / 4] = 0;
	ASSERT_EQ(pci_set_power_state(stuck, PCI_D0), 0);
	ovtest_capture_start();
	set_state(stuck, PCI_D3hot);
	ovtest_capture_stop();
	EXPECT_EQ(slow_ret, -EIO);
	EXPECT_LOGGED("refused to change power state from D0 to D3hot\n");
	EXPECT_EQ(stuck->current_state, PCI_D0);

	// Configuration space gone: all ones.
	refuser.reg(0x54) = 0xffff;
	stuck->current_state = PCI_D3hot;
	ovtest_capture_start();
	EXPECT_EQ(pci_raw_set_power_state(stuck, PCI_D0), -EIO);
	ovtest_capture_stop();
	EXPECT_LOGGED("can't change power state from D3hot to D0 (config space inaccessible)\n");

	// Without the capability only D0 exists.
	EXPECT_EQ(pci_raw_set_power_state(no_pm, PCI_D3hot), -EIO);
}

OVTEST(pci_pm, d1_d2_forbidden_below_a_bridge_that_says_so)
{
	fake_space s;
	s.add(0, 0).bridge(0x1011, 0x0024);
	pm_endpoint(s, 1, 0);
	fake_host h(s);
	struct pci_dev *bridge = h.dev(0, 0), *dev = h.dev(1, 0);
	ASSERT_TRUE(bridge && dev);
	ASSERT_EQ(pci_set_power_state(dev, PCI_D0), 0);
	bridge->no_d1d2 = true;
	EXPECT_EQ(pci_set_power_state(dev, PCI_D1), 0);
	EXPECT_EQ(dev->current_state, PCI_D0);
	bridge->no_d1d2 = false;
	EXPECT_EQ(pci_set_power_state(dev, PCI_D1), 0);
	EXPECT_EQ(dev->current_state, PCI_D1);
	// Without a platform manager D3cold is D3hot natively.
	set_state(dev, PCI_D3cold);
	EXPECT_EQ(slow_ret, 0);
	EXPECT_EQ(dev->current_state, PCI_D3hot);
}

namespace {

// A platform that manages one device and picks a state for it.
struct pci_dev *platform_dev;
pci_power_t platform_pick;
constexpr struct pci_platform_pm_ops one_device_platform = {
	.bridge_d3 = nullptr,
	.is_manageable = [](struct pci_dev *dev) { return dev == platform_dev; },
	.set_state = [](struct pci_dev *, pci_power_t) { return 0; },
	.get_state = [](struct pci_dev *) { return pci_power_t(PCI_UNKNOWN); },
	.refresh_state = nullptr,
	.choose_state = [](struct pci_dev *) { return platform_pick; },
	.set_wakeup = [](struct pci_dev *, bool) { return 0; },
	.need_resume = [](struct pci_dev *) { return false; },
};

// Apart from the fixture's locals: the BUG ends in a jump back here.
noinline void choose_unknown_event(struct ovtest *t, struct pci_dev *dev)
{
	EXPECT_BUG(pci_choose_state(dev, pm_message_t{0x40}));
}

} // namespace

OVTEST(pci_pm, the_state_for_a_sleep_event)
{
	fake_space s;
	pm_endpoint(s, 0, 0);
	s.add(0, 8).endpoint(0x1234, 0x0043);
	fake_host h(s);
	struct pci_dev *dev = h.dev(0, 0), *no_pm = h.dev(0, 8);
	ASSERT_TRUE(dev && no_pm);
	static const struct {
		int event;
		pci_power_t state;
	} rows[] = {
		{PM_EVENT_ON, PCI_D0},		 {PM_EVENT_FREEZE, PCI_D3hot},	{PM_EVENT_SUSPEND, PCI_D3hot},
		{PM_EVENT_HIBERNATE, PCI_D3hot}, {PM_EVENT_PRETHAW, PCI_D3hot},
	};
	for (const auto &r : rows) {
		t->context = pci_power_names[r.state + 1];
		EXPECT_EQ(pci_choose_state(dev, pm_message_t{r.event}), r.state);
		EXPECT_EQ(pci_choose_state(no_pm, pm_message_t{r.event}), PCI_D0);
	}
	t->context = "an event nobody defined";
	ovtest_capture_start();
	choose_unknown_event(t, dev);
	ovtest_capture_stop();
	EXPECT_LOGGED("unrecognized suspend event 64\n");
	EXPECT_EQ(pci_choose_state(no_pm, pm_message_t{0x40}), PCI_D0);

	t->context = "the platform's choice, unless it has none";
	ASSERT_EQ(pci_set_platform_pm(&one_device_platform), 0);
	platform_dev = dev;
	platform_pick = PCI_D1;
	EXPECT_EQ(pci_choose_state(dev, pm_message_t{PM_EVENT_SUSPEND}), PCI_D1);
	platform_pick = PCI_POWER_ERROR;
	EXPECT_EQ(pci_choose_state(dev, pm_message_t{PM_EVENT_SUSPEND}), PCI_D3hot);
	platform_dev = nullptr;
}

namespace {

int (*slow_fn)(struct pci_dev *);
unsigned long slow_call(int (*fn)(struct pci_dev *), struct pci_dev *dev)
{
	slow_fn = fn;
	slow_dev = dev;
	return run_slow([] { slow_ret = slow_fn(slow_dev); });
}

} // namespace

// A driver putting its function to sleep and waking it: wake-up armed only
// where the function may wake the system, the BARs a soft reset lost
// written again on the way back, and a function that will not sleep left
// as it was, with wake-up disarmed again.
OVTEST(pci_pm, sleeping_and_waking_a_function)
{
	static const struct {
		const char *name;
		bool may_wake;
		bool refuses;
		bool runtime;
	} rows[] = {
		{"may wake the system", true, false, false},	      {"may not wake the system", false, false, false},
		{"refuses to sleep, may wake", true, true, false},    {"suspended at run time", true, false, true},
		{"refuses to suspend at run time", true, true, true},
	};
	for (const auto &r : rows) {
		t->context = r.name;
		fake_space s;
		fake_fn &f = pm_endpoint(s);
		fake_host h(s);
		h.assign();
		struct pci_dev *dev = h.dev(0, 0);
		ASSERT_TRUE(dev);
		ASSERT_EQ(pci_set_power_state(dev, PCI_D0), 0);
		ASSERT_EQ(device_set_wakeup_enable(&dev->dev, r.may_wake), 0);
		const u32 bar0 = f.cfg[4];
		if (r.refuses)
			f.wmask[0x54 / 4] = 0;

		ovtest_capture_start();
		unsigned long took = slow_call(r.runtime ? pci_finish_runtime_suspend : pci_prepare_to_sleep, dev);
		ovtest_capture_stop();
		if (r.refuses) {
			EXPECT_EQ(slow_ret, -EIO);
			EXPECT_EQ(dev->current_state, PCI_D0);
			EXPECT_FALSE(dev->wakeup_prepared);
			EXPECT_FALSE(dev->runtime_d3cold);
			EXPECT_LOGGED("refused to change power state from D0 to D3hot\n");
			continue;
		}
		EXPECT_EQ(slow_ret, 0);
		EXPECT_GE(took, 10ul);
		EXPECT_EQ(dev->current_state, PCI_D3hot);
		EXPECT_EQ(f.reg(0x54) & 3, 3u);
		EXPECT_FALSE(dev->runtime_d3cold);
		if (!r.runtime)
			EXPECT_EQ(bool(dev->wakeup_prepared), r.may_wake);
		f.cfg[4] = 0; // what a soft reset leaves

		slow_call(pci_back_from_sleep, dev);
		EXPECT_EQ(slow_ret, 0);
		EXPECT_EQ(dev->current_state, PCI_D0);
		EXPECT_FALSE(dev->wakeup_prepared);
		EXPECT_EQ(f.cfg[4], bar0);
	}
}

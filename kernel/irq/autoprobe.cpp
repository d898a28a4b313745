// Interrupt autoprobing for legacy drivers: every unclaimed, probeable line
// is started, the device is made to interrupt, and the line that fired is
// the device's.  One probe run at a time, from probe_irq_on to
// probe_irq_off or probe_irq_mask.
#include <ovrin/async.h>
#include <ovrin/init.h>
#include <ovrin/interrupt.h>
#include <ovrin/irq.h>
#include <ovrin/irqdesc.h>
#include <ovrin/irqflags.h>
#include <ovrin/mutex.h>
#include <ovrin/timer.h>

#include "internals.h"

using namespace irq_core;

namespace {

// Held from probe_irq_on until the run is closed; in the bss.
constinit struct mutex probing_active;
BSS_INIT_LIST_HEAD(probing_active_waiters, &probing_active.wait_list);

bool probeable(struct irq_desc *desc)
{
	return !desc->action && !settings_has(desc, IRQ_NOPROBE);
}

// Shuts every probed line down: the numbers that fired, in order.
template <class Fired>
void end_probe(Fired fired)
{
	for (unsigned int i = 0; i < unsigned(nr_irqs); i++) {
		struct irq_desc *desc = irq_to_desc(i);
		if (!desc)
			continue;
		ovrin::irq_save_guard g;
		if (!(istate(desc) & IRQS_AUTODETECT))
			continue;
		if (!(istate(desc) & IRQS_WAITING))
			fired(i);
		istate(desc) &= ~IRQS_AUTODETECT;
		irq_shutdown_and_deactivate(desc);
	}
	mutex_unlock(&probing_active);
}

} // namespace

extern "C" {

unsigned long probe_irq_on(void)
{
	async_synchronize_full();
	mutex_lock(&probing_active);

	// A first start, so that lines that need a while to settle (or fire
	// at once) have done so before the real arming.
	for (unsigned int i = unsigned(nr_irqs); i-- > 0;) {
		struct irq_desc *desc = irq_to_desc(i);
		if (!desc)
			continue;
		ovrin::irq_save_guard g;
		if (!probeable(desc))
			continue;
		if (desc->irq_data.chip->irq_set_type)
			desc->irq_data.chip->irq_set_type(&desc->irq_data, IRQ_TYPE_PROBE);
		irq_activate_and_startup(desc, false);
	}
	msleep(20);

	for (unsigned int i = unsigned(nr_irqs); i-- > 0;) {
		struct irq_desc *desc = irq_to_desc(i);
		if (!desc)
			continue;
		ovrin::irq_save_guard g;
		if (!probeable(desc))
			continue;
		istate(desc) |= IRQS_AUTODETECT | IRQS_WAITING;
		if (irq_activate_and_startup(desc, false))
			istate(desc) |= IRQS_PENDING;
	}
	msleep(100);

	// What fired while nothing was asked of the device is noise.
	unsigned long mask = 0;
	for (unsigned int i = 0; i < unsigned(nr_irqs); i++) {
		struct irq_desc *desc = irq_to_desc(i);
		if (!desc)
			continue;
		ovrin::irq_save_guard g;
		if (!(istate(desc) & IRQS_AUTODETECT))
			continue;
		if (!(istate(desc) & IRQS_WAITING)) {
			istate(desc) &= ~IRQS_AUTODETECT;
			irq_shutdown_and_deactivate(desc);
		} else if (i < 32) {
			mask |= 1UL << i;
		}
	}
	return mask;
}

int probe_irq_off(unsigned long)
{
	int found = 0, nr_of_irqs = 0;
	end_probe([&](unsigned int i) {
		if (!found)
			found = int(i);
		nr_of_irqs++;
	});
	// Several lines: the lowest, negated.
	if (nr_of_irqs > 1)
		found = -found;
	return found;
}

unsigned int probe_irq_mask(unsigned long val)
{
	unsigned int mask = 0;
	end_probe([&](unsigned int i) {
		if (i < 16)
			mask |= 1u << i;
	});
	return mask & unsigned(val);
}

} // extern "C"

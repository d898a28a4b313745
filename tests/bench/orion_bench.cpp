// Benchmarks of the Orion interrupt controllers, timer and the random
// generator: one timer interrupt from the top-level handler through the
// bridge's chained handler and edge flow to the clock-event handler (the
// interrupt controllers on memory standing in for their registers), the
// counter reads behind every time stamp, and the generator's outputs.
#include "bench.h"
#include "../unit/drivers/char/rng_fixture.h"
#include "../unit/drivers/irqchip/orion_fixture.h"
#include "../../drivers/clocksource/timer-orion.h"

#include <asm/ptrace.h>
#include <ovrin/clocksource.h>
#include <ovrin/interrupt.h>
#include <ovrin/irq.h>
#include <ovrin/irqflags.h>
#include <ovrin/random.h>
#include <ovrin/syscalls.h>

using namespace orion_test;

namespace {

constexpr unsigned rounds = 256;

void no_event(struct clock_event_device *)
{
}

} // namespace

// The bridge line a timer interrupt arrives on, its edge acknowledged by
// the bridge chip; nothing else is done per interrupt.
OVTEST(bench, orion_timer_interrupt)
{
	orion_soc soc;
	u32 *b0 = regs_at(0xe0001000), *br = regs_at(0xe0002000);
	struct device_node *np = orion_soc::node("/bridge-intc@e0002000");
	struct irq_domain *d = irq_find_host(np);
	ASSERT_NE(d, nullptr);
	unsigned int virq = irq_create_mapping(d, 2);
	ASSERT_NE(virq, 0u);
	void (*saved)(struct clock_event_device *) = orion_clkevt.event_handler;
	orion_clkevt.event_handler = no_event;
	ASSERT_EQ(request_irq(virq, orion_clkevt_irq_handler, IRQREQ_TIMER, "orion_event", nullptr), 0);
	struct pt_regs regs = {};
	b0[0] = 2; // the bridge's output stays asserted
	unsigned long flags = arch_local_irq_save();
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		// The edge is latched anew each time: the flow handler's
		// acknowledgement clears it in the register's memory.
		br[0] = 1u << 2;
		orion_handle_irq(&regs);
	}
	ovbench_stop("orion.timer_interrupt", rounds, "interrupt");
	arch_local_irq_restore(flags);
	b0[0] = 0;
	br[0] = 0;
	free_irq(virq, nullptr);
	orion_clkevt.event_handler = saved;
}

OVTEST(bench, orion_counter_reads)
{
	static u32 block[8] = {0, 0, 0, 0, 0, 0x12345678};
	void __iomem *saved = orion_timer_base;
	orion_timer_base = block;
	u64 sum = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		sum += orion_read_sched_clock();
	ovbench_stop("orion.read_sched_clock", rounds, "read");
	ovbench_keep(sum);
	orion_timer_base = saved;
}

// With the generator ready, as it is once the system runs.
OVTEST(bench, random_outputs)
{
	empty_rng rng;
	_credit_init_bits(256);
	u32 sum = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		sum += get_random_u32();
	ovbench_stop("random.get_random_u32", rounds, "call");
	ovbench_keep(sum);

	static char buf[32];
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		sys_getrandom(ovtest_user(buf), sizeof buf, GRND_INSECURE);
	ovbench_stop("random.getrandom_32_bytes", rounds, "call");
}

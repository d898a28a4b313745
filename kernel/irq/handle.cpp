// The interrupt core's event loop: running a line's actions for the flow
// handlers, the flow handler of lines that have none and the descriptor
// dump of bad events; and the hook for the platform's top-level handler.
#include <asm/irq.h>
#include <asm/param.h>
#include <asm/traps.h>
#include <ovrin/bitops.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/printk.h>
#include <ovrin/random.h>
#include <ovrin/ratelimit.h>
#include <ovrin/trace_irq.h>

#include "internals.h"

using namespace irq_core;

namespace {

__cold void warn_no_thread(unsigned int irq, struct irqaction *action)
{
	if (test_and_set_bit(IRQTF_WARNED, &action->thread_flags))
		return;
	printk(KERN_WARNING "IRQ %d device %s returned IRQ_WAKE_THREAD but no thread function available.", irq,
	       action->name);
}

// The action loop, inline in the three event entries: every interrupt
// passes here.
__always_inline irqreturn_t run_actions(struct irq_desc *desc, unsigned int *flags)
{
	unsigned int irq = desc->irq_data.irq;
	unsigned int retval = IRQ_NONE;

	// Every action runs, also after one has claimed the event: a shared
	// line may have several devices asking at once.
	for (struct irqaction *action = desc->action; action; action = action->next) {
		trace_irq_handler_entry(int(irq), action);
		irqreturn_t res = action->handler(int(irq), action->dev_id);
		trace_irq_handler_exit(int(irq), action, res);

		if (WARN_ONCE(!irqs_disabled(), "irq %u handler %pS enabled interrupts\n", irq,
			      reinterpret_cast<void *>(action->handler)))
			local_irq_disable();

		switch (res) {
		case IRQ_WAKE_THREAD:
			if (unlikely(!action->thread_fn)) {
				warn_no_thread(irq, action);
				break;
			}
			__irq_wake_thread(desc, action);
			[[fallthrough]];
		case IRQ_HANDLED:
			*flags |= action->flags;
			break;
		default:
			break;
		}
		retval |= res;
	}
	return irqreturn_t(retval);
}

__always_inline irqreturn_t run_and_note(struct irq_desc *desc)
{
	unsigned int flags = 0;
	irqreturn_t retval = run_actions(desc, &flags);
	add_interrupt_randomness(int(desc->irq_data.irq));
	if (!noirqdebug)
		note_interrupt_inline(desc, retval);
	return retval;
}

} // namespace

extern "C" {

constinit struct pt_regs *__irq_regs = nullptr;

int set_handle_irq(void (*handle_irq)(struct pt_regs *))
{
	if (handle_arch_irq)
		return -EBUSY;
	handle_arch_irq = handle_irq;
	return 0;
}

irqreturn_t __handle_irq_event_percpu(struct irq_desc *desc, unsigned int *flags)
{
	return run_actions(desc, flags);
}

irqreturn_t handle_irq_event_percpu(struct irq_desc *desc)
{
	return run_and_note(desc);
}

irqreturn_t handle_irq_event(struct irq_desc *desc)
{
	istate(desc) &= ~IRQS_PENDING;
	irqd_set(&desc->irq_data, IRQD_IRQ_INPROGRESS);
	irqreturn_t ret = run_and_note(desc);
	irqd_clear(&desc->irq_data, IRQD_IRQ_INPROGRESS);
	return ret;
}

__cold void print_irq_desc(unsigned int irq, struct irq_desc *desc)
{
	static constinit DEFINE_RATELIMIT_STATE(ratelimit, 5 * HZ, 5);
	if (!__ratelimit(&ratelimit))
		return;

	printk("irq %d, desc: %p, depth: %d, count: %d, unhandled: %d\n", irq, desc, desc->depth, desc->irq_count,
	       desc->irqs_unhandled);
	void *handle = reinterpret_cast<void *>(desc->handle_irq);
	printk("->handle_irq():  %p, %pS\n", handle, handle);
	printk("->irq_data.chip(): %p, %pS\n", desc->irq_data.chip, desc->irq_data.chip);
	printk("->action(): %p\n", desc->action);
	if (desc->action) {
		void *handler = reinterpret_cast<void *>(desc->action->handler);
		printk("->action->handler(): %p, %pS\n", handler, handler);
	}

	static constexpr struct {
		bool istate;
		unsigned int bit;
		const char *name;
	} bits[] = {
		{false, IRQ_LEVEL, "IRQ_LEVEL"},
		{false, IRQ_PER_CPU, "IRQ_PER_CPU"},
		{false, IRQ_NOPROBE, "IRQ_NOPROBE"},
		{false, IRQ_NOREQUEST, "IRQ_NOREQUEST"},
		{false, IRQ_NOTHREAD, "IRQ_NOTHREAD"},
		{false, IRQ_NOAUTOEN, "IRQ_NOAUTOEN"},
		{true, IRQS_AUTODETECT, "IRQS_AUTODETECT"},
		{true, IRQS_REPLAY, "IRQS_REPLAY"},
		{true, IRQS_WAITING, "IRQS_WAITING"},
		{true, IRQS_PENDING, "IRQS_PENDING"},
	};
	for (const auto &b : bits)
		if ((b.istate ? istate(desc) : settings(desc)) & b.bit)
			printk("%14s set\n", b.name);
}

__cold void handle_bad_irq(struct irq_desc *desc)
{
	unsigned int irq = irq_desc_get_irq(desc);
	print_irq_desc(irq, desc);
	kstat_incr_irqs_this_cpu(desc);
	ack_bad_irq(irq);
}

} // extern "C"

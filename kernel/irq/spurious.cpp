// The spurious-interrupt detector: it counts the events of a line that no
// handler claimed and switches the line off when nearly all of its last
// 100,000 were unclaimed, then polls it from a timer through its shared
// handlers.  With "irqfixup" or "irqpoll" it also looks for an event that
// arrived on the wrong line by running the other shared lines' handlers.
#define MODULE_PARAM_PREFIX "spurious."

#include <ovrin/atomic.h>
#include <ovrin/bug.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/moduleparam.h>
#include <ovrin/printk.h>
#include <ovrin/timer.h>

#include "internals.h"

using namespace irq_core;

extern "C" {
constinit bool noirqdebug = false;
// 0: no misrouting search; 1: on unclaimed events; 2: also on claimed
// events of polling handlers.
constinit int irqfixup;
}

namespace {

constexpr unsigned int SPURIOUS_LIMIT = 99900;
// An unclaimed event this long after the last one starts the count anew:
// sparse spurious events never switch a line off.
constexpr unsigned long SPURIOUS_GAP = HZ / 10;
constexpr unsigned long POLL_SPURIOUS_IRQ_INTERVAL = HZ / 10;
static_assert(SPURIOUS_GAP == 25, "100 ms at 250 Hz");
// Bit 31 of threads_handled_last: the judgement of a thread-only event
// waits for the next event.
constexpr int SPURIOUS_DEFERRED = int(0x80000000u);

constinit atomic_t irq_poll_active = ATOMIC_INIT(0);
constinit int irq_poll_cpu;
// Bogus handler results are reported this many times in all.
constinit int bad_irq_reports = 100;

void poll_spurious_irqs(struct timer_list *);
constinit struct timer_list poll_spurious_irq_timer = {{nullptr, nullptr}, 0, poll_spurious_irqs, 0};

bool bad_action_ret(irqreturn_t action_ret)
{
	return unsigned(action_ret) > (IRQ_HANDLED | IRQ_WAKE_THREAD);
}

void __report_bad_irq(struct irq_desc *desc, irqreturn_t action_ret)
{
	unsigned int irq = irq_desc_get_irq(desc);
	if (bad_action_ret(action_ret))
		printk(KERN_ERR "irq event %d: bogus return value %x\n", irq, unsigned(action_ret));
	else
		printk(KERN_ERR "irq %d: nobody cared (try booting with the \"irqpoll\" option)\n", irq);
	dump_stack();
	printk(KERN_ERR "handlers:\n");
	ovrin::irq_save_guard g;
	for (struct irqaction *action = desc->action; action; action = action->next) {
		void *handler = reinterpret_cast<void *>(action->handler);
		printk(KERN_ERR "[<%p>] %ps", handler, handler);
		if (action->thread_fn) {
			void *thread_fn = reinterpret_cast<void *>(action->thread_fn);
			printk(KERN_CONT " threaded [<%p>] %ps", thread_fn, thread_fn);
		}
		printk(KERN_CONT "\n");
	}
}

void report_bad_irq(struct irq_desc *desc, irqreturn_t action_ret)
{
	if (bad_irq_reports > 0) {
		bad_irq_reports--;
		__report_bad_irq(desc, action_ret);
	}
}

// Runs a line's handlers once more (and while events keep arriving):
// whether one claimed an event.  Only shared lines that are not timers.
bool try_one_irq(struct irq_desc *desc, bool force)
{
	if (settings_has(desc, IRQ_PER_CPU | IRQ_NESTED_THREAD | IRQ_IS_POLLED))
		return false;
	if (irqd_irq_disabled(data_of(desc)) && !force)
		return false;
	struct irqaction *action = desc->action;
	if (!action || !(action->flags & IRQREQ_SHARED) || (action->flags & IRQREQ_TIMER_BIT))
		return false;
	// Running now: let the handler see it again when it is done.
	if (irqd_irq_inprogress(data_of(desc))) {
		istate(desc) |= IRQS_PENDING;
		return false;
	}
	bool handled = false;
	istate(desc) |= IRQS_POLL_INPROGRESS;
	do {
		if (handle_irq_event(desc) == IRQ_HANDLED)
			handled = true;
		action = desc->action;
	} while ((istate(desc) & IRQS_PENDING) && action);
	istate(desc) &= ~IRQS_POLL_INPROGRESS;
	return handled;
}

template <typename F>
void for_each_other_line(F fn)
{
	for (int i = 1; i < nr_irqs; i++) {
		struct irq_desc *desc = irq_to_desc(unsigned(i));
		if (desc)
			fn(unsigned(i), desc);
	}
}

int misrouted_irq(unsigned int irq)
{
	int ok = 0;
	// Only one poller at a time: the search and the timer exclude each other.
	if (atomic_inc_return(&irq_poll_active) == 1) {
		irq_poll_cpu = 0;
		for_each_other_line([&](unsigned int i, struct irq_desc *desc) {
			if (i != irq && try_one_irq(desc, false))
				ok = 1;
		});
	}
	atomic_dec(&irq_poll_active);
	return ok;
}

void poll_spurious_irqs(struct timer_list *)
{
	if (atomic_inc_return(&irq_poll_active) == 1) {
		irq_poll_cpu = 0;
		for_each_other_line([](unsigned int, struct irq_desc *desc) {
			unsigned int state = istate(desc);
			barrier();
			if (!(state & IRQS_SPURIOUS_DISABLED))
				return;
			ovrin::irq_save_guard g;
			try_one_irq(desc, true);
		});
	}
	atomic_dec(&irq_poll_active);
	mod_timer(&poll_spurious_irq_timer, jiffies + POLL_SPURIOUS_IRQ_INTERVAL);
}

bool try_misrouted_irq(unsigned int irq, struct irq_desc *desc, irqreturn_t action_ret)
{
	if (!irqfixup)
		return false;
	if (action_ret == IRQ_NONE)
		return true;
	if (irqfixup < 2)
		return false;
	if (!irq)
		return true;
	struct irqaction *action = desc->action;
	return action && (action->flags & IRQREQ_IRQPOLL);
}

int __init noirqdebug_setup(char *)
{
	noirqdebug = true;
	pr_info("IRQ lockup detection disabled\n");
	return 1;
}
__setup("noirqdebug", noirqdebug_setup);
module_param(noirqdebug, bool, 0644);

int __init irqfixup_setup(char *)
{
	irqfixup = 1;
	pr_warn("Misrouted IRQ fixup support enabled.\n");
	pr_warn("This may impact system performance.\n");
	return 1;
}
__setup("irqfixup", irqfixup_setup);
module_param(irqfixup, int, 0644);

int __init irqpoll_setup(char *)
{
	irqfixup = 2;
	pr_warn("Misrouted IRQ fixup and polling support enabled\n");
	pr_warn("This may significantly impact system performance\n");
	return 1;
}
__setup("irqpoll", irqpoll_setup);

} // namespace

extern "C" {

bool irq_wait_for_poll(struct irq_desc *desc)
{
	// One CPU: the poller is this CPU, which is not running the handlers
	// now only if something went wrong.
	WARN_ONCE(irq_poll_cpu == 0, "irq poll in progress on cpu %d for irq %d\n", irq_poll_cpu,
		  irq_desc_get_irq(desc));
	return false;
}

void note_interrupt(struct irq_desc *desc, irqreturn_t action_ret)
{
	if ((istate(desc) & IRQS_POLL_INPROGRESS) || settings_has(desc, IRQ_IS_POLLED))
		return;

	if (bad_action_ret(action_ret)) {
		report_bad_irq(desc, action_ret);
		return;
	}

	// A thread-only event is judged at the next event: claimed when some
	// thread handled one meanwhile.
	if (action_ret & IRQ_WAKE_THREAD) {
		if (action_ret == IRQ_WAKE_THREAD) {
			if (!(desc->threads_handled_last & SPURIOUS_DEFERRED)) {
				desc->threads_handled_last |= SPURIOUS_DEFERRED;
				return;
			}
			int handled = atomic_read(&desc->threads_handled) | SPURIOUS_DEFERRED;
			if (handled != desc->threads_handled_last) {
				action_ret = IRQ_HANDLED;
				desc->threads_handled_last = handled;
			} else {
				action_ret = IRQ_NONE;
			}
		} else {
			desc->threads_handled_last &= ~SPURIOUS_DEFERRED;
		}
	}

	if (unlikely(action_ret == IRQ_NONE)) {
		if (time_after(jiffies, desc->last_unhandled + SPURIOUS_GAP))
			desc->irqs_unhandled = 1;
		else
			desc->irqs_unhandled++;
		desc->last_unhandled = jiffies;
	}

	unsigned int irq = irq_desc_get_irq(desc);
	if (unlikely(try_misrouted_irq(irq, desc, action_ret))) {
		int ok = misrouted_irq(irq);
		if (action_ret == IRQ_NONE)
			desc->irqs_unhandled -= unsigned(ok);
	}

	if (likely(++desc->irq_count < SPURIOUS_WINDOW))
		return;
	desc->irq_count = 0;
	if (unlikely(desc->irqs_unhandled > SPURIOUS_LIMIT)) {
		__report_bad_irq(desc, action_ret);
		printk(KERN_EMERG "Disabling IRQ #%d\n", irq);
		istate(desc) |= IRQS_SPURIOUS_DISABLED;
		desc->depth++;
		irq_disable(desc);
		mod_timer(&poll_spurious_irq_timer, jiffies + POLL_SPURIOUS_IRQ_INTERVAL);
	}
	desc->irqs_unhandled = 0;
}

} // extern "C"

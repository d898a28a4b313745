// Stand-in for interrupt work until the interrupt core is built: works are
// queued on one list and run only when something calls irq_work_run.
#include <ovrin/irq_work.h>
#include <ovrin/irqflags.h>

namespace {
struct irq_work *queued;
}

extern "C" bool irq_work_queue(struct irq_work *work)
{
	ovrin::irq_save_guard g;
	if (work->flags & IRQ_WORK_PENDING)
		return false;
	work->flags |= IRQ_WORK_PENDING;
	work->next = queued;
	queued = work;
	return true;
}

extern "C" void irq_work_run(void)
{
	for (;;) {
		struct irq_work *w;
		{
			ovrin::irq_save_guard g;
			w = queued;
			if (!w)
				return;
			queued = w->next;
			w->next = nullptr;
			w->flags &= ~IRQ_WORK_PENDING;
		}
		w->func(w);
	}
}

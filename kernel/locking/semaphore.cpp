// Counting semaphores: the count of free units, the FIFO of sleepers and
// the direct hand-over of a released unit to the first sleeper.
//
// A released unit never passes through count while someone sleeps: up()
// gives it to the first waiter (waiter.up), so a task arriving meanwhile
// cannot steal it.
#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/sched.h>
#include <ovrin/semaphore.h>

namespace {

// Called and returns with IRQs masked; sleeps with them enabled.
int down_common(struct semaphore *sem, unsigned int state, long timeout)
{
	struct semaphore_waiter waiter;

	list_add_tail(&waiter.list, &sem->wait_list);
	waiter.task = current;
	waiter.up = false;

	for (;;) {
		if (signal_pending_state(state, current)) {
			list_del(&waiter.list);
			return -EINTR;
		}
		if (timeout <= 0) {
			list_del(&waiter.list);
			return -ETIME;
		}
		__set_current_state(state);
		local_irq_enable();
		timeout = schedule_timeout(timeout);
		local_irq_disable();
		if (waiter.up)
			return 0;
	}
}

int down_state(struct semaphore *sem, unsigned int state, long timeout)
{
	ovrin::irq_save_guard g;
	if (likely(sem->count > 0)) {
		sem->count--;
		return 0;
	}
	return down_common(sem, state, timeout);
}

} // namespace

extern "C" void down(struct semaphore *sem)
{
	down_state(sem, TASK_UNINTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
}

extern "C" int down_interruptible(struct semaphore *sem)
{
	return down_state(sem, TASK_INTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
}

extern "C" int down_killable(struct semaphore *sem)
{
	return down_state(sem, TASK_KILLABLE, MAX_SCHEDULE_TIMEOUT);
}

extern "C" int down_timeout(struct semaphore *sem, long timeout)
{
	return down_state(sem, TASK_UNINTERRUPTIBLE, timeout);
}

// Note the inverted sense: 0 means the unit was taken.
extern "C" int down_trylock(struct semaphore *sem)
{
	ovrin::irq_save_guard g;
	int count = (int)sem->count - 1;
	if (likely(count >= 0))
		sem->count = count;
	return count < 0;
}

extern "C" void up(struct semaphore *sem)
{
	DEFINE_WAKE_Q(wake_q);
	{
		ovrin::irq_save_guard g;
		if (likely(list_empty(&sem->wait_list))) {
			sem->count++;
		} else {
			struct semaphore_waiter *waiter =
				list_first_entry(&sem->wait_list, struct semaphore_waiter, list);
			list_del(&waiter->list);
			waiter->up = true;
			wake_q_add(&wake_q, waiter->task);
		}
	}
	if (!wake_q_empty(&wake_q))
		wake_up_q(&wake_q);
}

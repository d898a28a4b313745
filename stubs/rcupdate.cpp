// Stand-in for read-copy-update until it is built: nothing reads under RCU
// yet, so every grace period is already over and a callback runs at once.
#include <ovrin/rcupdate.h>

extern "C" void call_rcu(struct callback_head *head, void (*func)(struct callback_head *head))
{
	head->func = func;
	func(head);
}

extern "C" void rcu_barrier(void)
{
}

extern "C" void synchronize_rcu(void)
{
}

extern "C" void rcu_qs(void)
{
}

extern "C" void rcu_sched_clock_irq(int)
{
}

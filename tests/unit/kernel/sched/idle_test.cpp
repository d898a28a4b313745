// The idle loop: with nothing runnable the processor waits for an
// interrupt (or polls with "nohlt"), and a task the interrupt wakes runs at
// once.  On the simulated board a real timer interrupt ends the wait; on
// both machines the platform idle hook can stand in for it.
#include "sched_fixture.h"
#include "idle_irq.h"
#include "../../arch/arm/kernel/entry_harness.h"

#include <asm/proc-fns.h>
#include <asm/system_misc.h>
#include <ovrin/cpu.h>
#include <ovrin/init.h>
#include <ovrin/preempt.h>

using namespace actors;

namespace {

template <class T>
volatile T &reg(unsigned long addr)
{
	return *reinterpret_cast<volatile T *>(addr);
}

constexpr unsigned long BRIDGE_CAUSE = 0xf1020110;
constexpr unsigned long BRIDGE_MASK = 0xf1020114;
constexpr unsigned long MAIN_MASK0 = 0xf1020204;
constexpr unsigned long TIMER_CTRL = 0xf1020300;
constexpr unsigned long TIMER0_VAL = 0xf1020314;
constexpr unsigned long TIMER1_RELOAD = 0xf1020318;
constexpr unsigned long TIMER1_VAL = 0xf102031c;
constexpr u32 TIMER1_EN = 1u << 2;
constexpr u32 BRIDGE_TIMER1 = 1u << 2;
// The low vectors' IRQ entry loads its address from here.
constexpr unsigned long IRQ_VECTOR_SLOT = 0x38;
// Timer ticks before the interrupt: half a millisecond at 200 MHz.
constexpr u32 DELAY = 100000;

unsigned hook_calls;
unsigned irq_calls;
struct task_struct *irq_wakes;
alignas(8) unsigned char irq_stack[1024];

// The slot's address hidden from the compiler, which takes small constant
// addresses for null pointers.
volatile u32 &vector_slot()
{
	unsigned long a = IRQ_VECTOR_SLOT;
	__asm__("" : "+r"(a));
	return *reinterpret_cast<volatile u32 *>(a);
}

// Timer 1 of the bridge raises one interrupt DELAY ticks from now, taken
// through sched_test_irq.
class timer_irq {
public:
	timer_irq()
	{
		saved_vector_ = vector_slot();
		vector_slot() = reinterpret_cast<u32>(&sched_test_irq);
		saved_sp_ = entry_harness::sp_of_mode(IRQ_MODE,
						      reinterpret_cast<unsigned long>(irq_stack + sizeof irq_stack));
		irq_calls = 0;
		reg<u32>(BRIDGE_CAUSE) = 0;
		reg<u32>(BRIDGE_MASK) = BRIDGE_TIMER1;
		// The bridge's line: 0 on Orion5x, 1 on Kirkwood.
		reg<u32>(MAIN_MASK0) = 0x3;
		start_ = reg<u32>(TIMER0_VAL);
		reg<u32>(TIMER1_RELOAD) = DELAY;
		reg<u32>(TIMER1_VAL) = DELAY;
		reg<u32>(TIMER_CTRL) = reg<u32>(TIMER_CTRL) | TIMER1_EN;
	}

	~timer_irq()
	{
		reg<u32>(TIMER_CTRL) = reg<u32>(TIMER_CTRL) & ~TIMER1_EN;
		reg<u32>(MAIN_MASK0) = 0;
		reg<u32>(BRIDGE_MASK) = 0;
		reg<u32>(BRIDGE_CAUSE) = 0;
		entry_harness::sp_of_mode(IRQ_MODE, saved_sp_);
		vector_slot() = saved_vector_;
	}

	timer_irq(const timer_irq &) = delete;
	timer_irq &operator=(const timer_irq &) = delete;

	// Timer ticks since the timer was armed (timer 0 counts down).
	u32 elapsed() const { return start_ - reg<u32>(TIMER0_VAL); }

private:
	u32 saved_vector_;
	unsigned long saved_sp_;
	u32 start_;
};

// The platform idle hook: waits for an interrupt, counting the waits.
void wfi_hook()
{
	hook_calls++;
	cpu_feroceon_do_idle();
}

// The platform idle hook standing in for an interrupt that wakes a task.
void waking_hook()
{
	hook_calls++;
	wake_up_process(irq_wakes);
}

void sleep_step()
{
	set_current_state(TASK_UNINTERRUPTIBLE);
	schedule();
}

} // namespace

extern "C" void sched_test_irq_handler(void)
{
	current_thread_info()->preempt_count += HARDIRQ_OFFSET;
	reg<u32>(BRIDGE_CAUSE) = ~BRIDGE_TIMER1;
	reg<u32>(TIMER_CTRL) = reg<u32>(TIMER_CTRL) & ~TIMER1_EN;
	irq_calls++;
	if (irq_wakes)
		wake_up_process(irq_wakes);
	current_thread_info()->preempt_count -= HARDIRQ_OFFSET;
}

// A task woken while the CPU idles runs before the idle pass ends.
OVTEST(idle, woken_task_runs_at_the_end_of_the_pass)
{
	scene s;
	s.run(s.B, sleep_step);
	ASSERT_TRUE(s.B.busy());
	void (*saved)(void) = arm_pm_idle;
	arm_pm_idle = waking_hook;
	irq_wakes = s.B;
	hook_calls = 0;
	do_idle();
	arm_pm_idle = saved;
	irq_wakes = nullptr;
	EXPECT_EQ(hook_calls, 1u);
	EXPECT_FALSE(s.B.busy());
	EXPECT_FALSE(need_resched());
}

// With nothing runnable the simulated processor sits in its wait for
// interrupt until the timer fires; with "nohlt" the loop polls instead and
// never enters the wait; either way the task the interrupt wakes runs.
OVTEST(idle, waits_for_the_interrupt_or_polls)
{
	if (ovtest_platform_on_qemu())
		return; // the timer and controllers are the simulated board's
	struct row {
		const char *name;
		int force_poll;
		unsigned waits;
	} rows[] = {
		{"wait for interrupt", 0, 1},
		{"nohlt: polling", 1, 0},
	};
	scene s;
	void (*saved)(void) = arm_pm_idle;
	for (const row &r : rows) {
		t->context = r.name;
		s.run(s.B, sleep_step);
		ASSERT_TRUE(s.B.busy());
		cpu_idle_force_poll = r.force_poll;
		arm_pm_idle = wfi_hook;
		irq_wakes = s.B;
		hook_calls = 0;
		{
			timer_irq irq;
			do_idle();
			EXPECT_GE(irq.elapsed(), DELAY);
		}
		arm_pm_idle = saved;
		irq_wakes = nullptr;
		cpu_idle_force_poll = 0;
		EXPECT_EQ(irq_calls, 1u);
		EXPECT_EQ(hook_calls, r.waits);
		EXPECT_FALSE(s.B.busy());
	}
	t->context = nullptr;
}

OVTEST(idle, polling_options_and_control)
{
	char nohlt[] = "nohlt", hlt[] = "hlt";
	EXPECT_TRUE(obsolete_checksetup(nohlt));
	EXPECT_EQ(cpu_idle_force_poll, 1);
	EXPECT_TRUE(obsolete_checksetup(hlt));
	EXPECT_EQ(cpu_idle_force_poll, 0);

	cpu_idle_poll_ctrl(true);
	EXPECT_EQ(cpu_idle_force_poll, 1);
	cpu_idle_poll_ctrl(false);
	EXPECT_EQ(cpu_idle_force_poll, 0);
	// One disable too many warns, and the count stays honest.
	ovtest_capture_start();
	cpu_idle_poll_ctrl(false);
	ovtest_capture_stop();
	EXPECT_LOGGED("kernel/sched/idle");
	EXPECT_EQ(cpu_idle_force_poll, -1);
	cpu_idle_poll_ctrl(true);
	EXPECT_EQ(cpu_idle_force_poll, 0);
}

// Entry benchmarks: a null system call from user mode and an
// exception taken from user mode and returned from, through the real
// vectors page.  Each figure includes one entry into user mode and one exit
// back to the benchmark, spread over the rounds.
#include "bench.h"
#include "../unit/arch/arm/kernel/entry_harness.h"
#include "entry_bench_user.h"

using namespace entry_harness;

namespace {

constexpr unsigned ROUNDS = 1000;

int skip_instruction(struct pt_regs *regs, unsigned int)
{
	regs->ARM_pc += 4;
	return 0;
}

} // namespace

OVTEST(bench, null_syscall_round_trip)
{
	trap_scope scope;
	machine m;
	m.load(bench_null_syscall, bench_null_syscall_end);
	m.prepare().ARM_r4 = ROUNDS;
	ovbench_start();
	struct pt_regs &out = m.run();
	ovbench_stop("entry.null_syscall", ROUNDS, "call");
	EXPECT_EQ(out.ARM_r4, 0ul);
	EXPECT_EQ(long(out.ARM_r0), -38);
}

OVTEST(bench, user_exception_round_trip)
{
	trap_scope scope;
	machine m;
	struct undef_hook h = {};
	h.instr_mask = 0xffffffff;
	h.instr_val = 0xe7fcccfc;
	h.cpsr_mask = MODE_MASK;
	h.cpsr_val = USR_MODE;
	h.fn = skip_instruction;
	register_undef_hook(&h);
	m.load(bench_undef_trap, bench_undef_trap_end);
	m.prepare().ARM_r4 = ROUNDS;
	ovbench_start();
	struct pt_regs &out = m.run();
	ovbench_stop("entry.undef_trap_from_user", ROUNDS, "trap");
	unregister_undef_hook(&h);
	EXPECT_EQ(out.ARM_r4, 0ul);
}

OVTEST(bench, rt_sigprocmask_round_trip)
{
	trap_scope scope;
	machine m;
	m.load(bench_sigprocmask, bench_sigprocmask_end);
	u32 *set = m.user_word(PG_DATA, 0);
	set[0] = 1u << (SIGUSR1 - 1);
	set[1] = 0;
	struct pt_regs &f = m.prepare();
	f.ARM_r4 = ROUNDS;
	f.ARM_r5 = user_addr(PG_DATA);
	f.ARM_r6 = user_addr(PG_DATA, 0x10);
	ovbench_start();
	struct pt_regs &out = m.run();
	ovbench_stop("signal.rt_sigprocmask_round_trip", ROUNDS, "trip");
	EXPECT_EQ(out.ARM_r4, 0ul);
	EXPECT_EQ(long(out.ARM_r0), 0);
	EXPECT_FALSE(sigismember(&get_current()->blocked, SIGUSR1));
}

// Interrupts taken from user mode with a handler that only acknowledges
// the board's timer 1, reloaded so often that it is pending again soon
// after the entry code returns.  Between interrupts the user loop spins,
// two instructions per round counted in r5: those are taken off, so the
// figure is the entry, the handler and the exit of one interrupt.
namespace {

constexpr unsigned long BRIDGE_CAUSE = 0xf1020110, BRIDGE_MASK = 0xf1020114;
constexpr unsigned long MAIN_MASK0 = 0xf1020204;
constexpr unsigned long TIMER_CTRL = 0xf1020300, TIMER1_RELOAD = 0xf1020318, TIMER1_VALUE = 0xf102031c;
constexpr unsigned IRQ_ROUNDS = 200;
unsigned irqs_taken;

volatile u32 &board(unsigned long addr)
{
	return *reinterpret_cast<volatile u32 *>(addr);
}

void empty_irq_handler(struct pt_regs *regs)
{
	board(BRIDGE_CAUSE) = ~4u; // acknowledge timer 1
	if (++irqs_taken == IRQ_ROUNDS) {
		board(TIMER_CTRL) = board(TIMER_CTRL) & ~0xcu;
		regs->ARM_pc = SIGNAL_EXIT;
	}
}

bool on_simulated_kirkwood()
{
	unsigned long midr;
	__asm__ volatile("mrc p15, 0, %0, c0, c0, 0" : "=r"(midr));
	return midr == 0x56251311;
}

} // namespace

OVTEST(bench, irq_from_user_round_trip)
{
	if (!on_simulated_kirkwood())
		return; // the timer and interrupt registers are the board's
	trap_scope scope;
	machine m;
	void (*saved)(struct pt_regs *) = handle_arch_irq;
	handle_arch_irq = empty_irq_handler;
	irqs_taken = 0;
	board(TIMER1_RELOAD) = 20;
	board(TIMER1_VALUE) = 20;
	board(BRIDGE_CAUSE) = 0;
	board(BRIDGE_MASK) = 4;
	board(MAIN_MASK0) = 2; // the bridge, on Kirkwood
	m.load(bench_spin, bench_spin_end);
	m.prepare();
	board(TIMER_CTRL) = board(TIMER_CTRL) | 0xc;
	ovbench_start();
	struct pt_regs &out = m.run();
	ovbench_stop_excluding("entry.irq_from_user", IRQ_ROUNDS, "irq", 2 * out.ARM_r5);
	board(TIMER_CTRL) = board(TIMER_CTRL) & ~0xcu;
	board(MAIN_MASK0) = 0;
	board(BRIDGE_MASK) = 0;
	board(BRIDGE_CAUSE) = 0;
	handle_arch_irq = saved;
	EXPECT_EQ(irqs_taken, IRQ_ROUNDS);
	EXPECT_GT(out.ARM_r5, 0ul); // the loop ran: the exclusion is not empty
}

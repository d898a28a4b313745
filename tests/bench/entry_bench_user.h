// The user programs of the entry benchmarks (entry_bench_user.S), each
// between its two labels.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// r4 rounds of a call with no handler (r7 = 443): the cheapest trip
// through the table.
extern const char bench_null_syscall[], bench_null_syscall_end[];
// r4 rounds of getppid (r7 = 64).
extern const char bench_getppid[], bench_getppid_end[];
// r4 rounds of an undefined instruction a hook skips.
extern const char bench_undef_trap[], bench_undef_trap_end[];
// Spins, counting in r5, until an interrupt handler ends the program.
extern const char bench_spin[], bench_spin_end[];
// A store to, or a load from, the word at r0 (a fresh page), then exit.
extern const char bench_touch_store[], bench_touch_store_end[];
extern const char bench_touch_load[], bench_touch_load_end[];
// r4 rt_sigprocmask round trips: block the set at r5 (old mask to r6),
// then restore the old mask.
extern const char bench_sigprocmask[], bench_sigprocmask_end[];
// r4 rounds of ptrace(PEEKUSR, r5, 0x44, r6).
extern const char bench_peekusr[], bench_peekusr_end[];
__END_DECLS

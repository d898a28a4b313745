/* What the executor, the runtime and the operations share inside the
 * fuzzer (not for reduced programs). */
#pragma once

#include "fuzz.h"

/* The program a child of FZ_CHILD_EXEC runs: it exits at once. */
#define FZ_EXIT_PROGRAM "/bin/fz-exit"

/* The descriptor trace lines go to in a worker (-1: none). */
extern int fz_console_fd;

/* The handlers that let fz_op_touch survive its faults. */
void fz_touch_handlers(void);

/* Sleeps ms milliseconds (below a second). */
void fz_nap(long ms);

/* What the children of FZ_CHILD_PI_HOLDER and FZ_CHILD_PI_WAITER do
 * (ops_held.c), on the PI futex word which names. */
void fz_child_pi_holder(__u32 which);
void fz_child_pi_waiter(__u32 which);

/* Runs one record: its result, stored in the record's slots. */
long fz_exec(const struct fz_call *c);

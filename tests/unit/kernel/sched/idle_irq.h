// The idle tests' interrupt entry (idle_irq.S) and the handler it calls in
// supervisor mode on the interrupted thread's stack (idle_test.cpp).
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
void sched_test_irq(void);
void sched_test_irq_handler(void);
__END_DECLS

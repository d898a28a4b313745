// System-call numbering: the size of the call table and the numbers the
// entry code itself needs.
#pragma once

#define NR_syscalls 444
#define __NR_restart_syscall 0
#define __ARM_NR_BASE 0xf0000
#define __ARM_NR_breakpoint (__ARM_NR_BASE + 1)
#define __ARM_NR_cacheflush (__ARM_NR_BASE + 2)
#define __ARM_NR_set_tls (__ARM_NR_BASE + 5)
#define __ARM_NR_get_tls (__ARM_NR_BASE + 6)

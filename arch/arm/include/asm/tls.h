// Thread-local storage: on this core user code has no TLS register and
// reads its thread pointer from the vectors page's TLS word, which the
// context switch rewrites for every incoming thread.
#pragma once

#include <asm/thread_info.h>

#define VECTORS_TLS_WORD 0xffff0ff0UL

// Sets the running thread's TLS value and publishes it at once.
static inline void set_tls(unsigned long val)
{
	current_thread_info()->tp_value[0] = val;
	*vectors_tls_word = val;
}

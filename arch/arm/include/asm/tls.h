// Thread-local storage: on this core user code has no TLS register and
// reads its thread pointer from the vectors page's TLS word (user address
// 0xffff0ff0), which the context switch rewrites for every incoming thread.
#pragma once

// Where the TLS word sits in the vectors page.
#define VECTORS_TLS_OFFSET 0xff0

#ifndef __ASSEMBLY__
#include <asm/thread_info.h>
#include <asm/traps.h>

// Sets the running thread's TLS value and publishes it at once.
static inline void set_tls(unsigned long val)
{
	current_thread_info()->tp_value[0] = val;
	if (vectors_page)
		*reinterpret_cast<volatile unsigned long *>(static_cast<char *>(vectors_page) + VECTORS_TLS_OFFSET) = val;
}
#endif

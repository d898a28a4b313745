// Thread-local storage: on this core user code has no TLS register and
// reads its thread pointer from the vectors page's TLS word (user address
// 0xffff0ff0), which the context switch rewrites for every incoming thread.
//
// The kernel writes the word through its own address of the page.  The data
// cache is indexed by virtual address, so the store is cleaned to memory
// there and the line user space may hold at 0xffff0ff0 is invalidated;
// otherwise user space would go on reading the value of the thread before.
#pragma once

// Where the TLS word sits in the vectors page, and its user address.
#define VECTORS_TLS_OFFSET 0xff0
#define VECTORS_TLS_USER 0xffff0ff0

#ifndef __ASSEMBLY__
#include <asm/thread_info.h>
#include <asm/traps.h>

// Stores val in the TLS word and makes it what user space reads.
inline void publish_tls(unsigned long val)
{
	if (!vectors_page)
		return;
	volatile unsigned long *word =
		reinterpret_cast<volatile unsigned long *>(static_cast<char *>(vectors_page) + VECTORS_TLS_OFFSET);
	*word = val;
	__asm__ __volatile__("mcr p15, 0, %0, c7, c10, 1\n\t" // clean the kernel's line
			     "mcr p15, 0, %1, c7, c6, 1\n\t"  // drop user space's line
			     "mcr p15, 0, %2, c7, c10, 4"     // drain the write buffer
			     :
			     : "r"(word), "r"(VECTORS_TLS_USER), "r"(0)
			     : "memory");
}

// Sets the running thread's TLS value and publishes it at once.
inline void set_tls(unsigned long val)
{
	current_thread_info()->tp_value[0] = val;
	publish_tls(val);
}
#endif

/*
 * The polled debug UART: a 16550 with registers 4 bytes apart, reachable
 * at its physical address while the MMU is off and at a fixed virtual
 * address after the boot page table (and later the kernel's own tables)
 * maps it.
 */
#pragma once

#define DEBUG_LL_PHYS	0xf1012000
#define DEBUG_LL_VIRT	0xfe012000
#define DEBUG_LL_TX	0x00	/* transmit holding register */
#define DEBUG_LL_LSR	0x14	/* line status register */
#define DEBUG_LL_LSR_THRE	0x20
#define DEBUG_LL_LSR_TEMT	0x40

#ifndef __ASSEMBLY__

#include <ovrin/compiler.h>
#include <ovrin/types.h>

__BEGIN_DECLS
/* Writes a NUL-terminated string; LF goes out as CR LF; NULL writes nothing. */
void printascii(const char *s);
void printch(int c);
/* The low 8, 4 or 2 hexadecimal digits of v, lower case. */
void printhex8(unsigned long v);
void printhex4(unsigned long v);
void printhex2(unsigned long v);
void debug_ll_addr(unsigned long *paddr, unsigned long *vaddr);

/* The early debug console ("earlyprintk") over these routines. */
struct console;
extern struct console early_console_dev;
/* Writes n bytes through printascii, in pieces of at most 127. */
void early_write(const char *s, unsigned n);
__END_DECLS

#endif /* !__ASSEMBLY__ */

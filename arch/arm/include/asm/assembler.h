/*
 * Helpers for the kernel's assembly sources: function brackets, the
 * exception-table record of a user access, and opening and closing the user
 * domain around a user copy.
 */
#pragma once

#ifndef __ASSEMBLY__
#error "assembly only"
#endif

#include <asm/domain.h>

	.syntax unified

/*
 * A function with its own unwind-table entry.  Code that pushes registers
 * at its start says so with .save right after the push, so that a backtrace
 * taken inside it finds the caller.
 */
#define ENTRY(name)		\
	.globl	name;		\
	.type	name, %function; \
	.balign	4;		\
name:				\
	.fnstart

#define ENDPROC(name)		\
	.fnend;			\
	.size	name, . - name

/* A second name for the function that starts at this point. */
#define ALIAS(name)		\
	.globl	name;		\
	.type	name, %function; \
name:

#define ENDALIAS(name)		\
	.size	name, . - name

/*
 * usr fixup, insn...: emits one instruction that touches user memory and
 * records it in the exception table, so that a fault on it resumes at fixup
 * instead of oopsing.
 */
	.macro	usr, fixup, insn:vararg
9999:	\insn
	.pushsection __ex_table, "a"
	.balign	4
	.long	9999b, \fixup
	.popsection
	.endm

/* Opens the user domain; the previous register value is left in \saved. */
	.macro	uaccess_enable, saved, tmp
	mrc	p15, 0, \saved, c3, c0, 0
	bic	\tmp, \saved, #domain_mask(DOMAIN_USER)
	orr	\tmp, \tmp, #domain_val(DOMAIN_USER, DOMAIN_CLIENT)
	mcr	p15, 0, \tmp, c3, c0, 0
	.endm

	.macro	uaccess_restore, saved
	mcr	p15, 0, \saved, c3, c0, 0
	.endm

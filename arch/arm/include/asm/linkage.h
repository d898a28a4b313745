/*
 * Brackets for functions written in assembly.
 */
#pragma once

#ifdef __ASSEMBLY__

#ifndef ENTRY
#define ENTRY(name)             \
	.globl name;            \
	.type name, % function; \
	.balign 4;              \
name:
#endif

#ifndef ENDPROC
#define ENDPROC(name) .size name, .- name
#endif

#endif /* __ASSEMBLY__ */

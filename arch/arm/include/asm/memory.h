/*
 * The kernel's view of physical memory: the fixed virtual base and the
 * run-time physical-to-virtual offset.
 *
 * The image is linked at 0xc0000000 but may be loaded at any 16 MiB-aligned
 * RAM start.  Every translation between the two is an add or sub with an
 * immediate operand whose top byte is rewritten at boot (and for modules at
 * load time) once the real RAM start is known.  Each such instruction records
 * its address in the ".pv_table" section; the boot code walks that table.
 */
#pragma once

#define PAGE_OFFSET	0xc0000000
/* User space ends 16 MiB below the kernel, where the modules' area starts. */
#define TASK_SIZE	0xbf000000
#define TEXT_OFFSET	0x00008000
#define PAGE_SHIFT	12
#define PAGE_SIZE	(1 << PAGE_SHIFT)

/* The boot page table sits in the 16 KiB just below the kernel text. */
#define PG_DIR_SIZE	0x4000

/*
 * Placeholder immediate of a translation site: imm8 0x81 rotated right by 8,
 * so the rotation field is non-zero and only the top byte is patched.
 */
#define __PV_BITS_31_24	0x81000000

/* Bit 22 of a data-processing instruction turns MOV into MVN. */
#define PV_MOV_TO_MVN	0x00400000

#ifndef __ASSEMBLY__

#include <ovrin/compiler.h>
#include <ovrin/types.h>

__BEGIN_DECLS
/* Physical RAM start minus PAGE_OFFSET, sign-extended to 64 bits. */
extern u64 __pv_offset;
/* Physical RAM start as a page frame number. */
extern unsigned long __pv_phys_pfn_offset;
extern const unsigned long __pv_table_begin[], __pv_table_end[];
/* Physical minus identity-map address of RAM (0: no boot alias). */
extern unsigned long arch_phys_to_idmap_offset;

/* Patches the translation sites listed in [table, table + size bytes). */
void fixup_pv_table(const void *table, unsigned long size);
__END_DECLS

#define PHYS_PFN_OFFSET	(__pv_phys_pfn_offset)
#define PHYS_OFFSET	((phys_addr_t)__pv_phys_pfn_offset << PAGE_SHIFT)

/*
 * One patchable site: "instr to, from, #0x81000000", listed in .pv_table.
 * The entry joins the section group of the function it sits in ("?"), so
 * that the copies of an inline function the linker drops take their
 * entries with them: the patcher must never rewrite a word outside the
 * kept code.
 */
#define __pv_stub(from, to, instr)                                   \
	__asm__("@ __pv_stub\n"                                      \
		"1:	" instr "	%0, %1, %2\n"                \
		"	.pushsection .pv_table,\"a?\"\n"             \
		"	.long	1b\n"                                \
		"	.popsection\n"                               \
		: "=r"(to)                                           \
		: "r"(from), "I"(__PV_BITS_31_24))

/*
 * The 64-bit form: the high word starts as "mov hi, #0" (a site with a zero
 * rotation field, patched into MVN when the offset is negative) and takes
 * the carry of the low-word addition.
 */
#define __pv_add_carry_stub(x, y)                                    \
	__asm__("@ __pv_add_carry_stub\n"                            \
		"1:	mov	%R0, #0\n"                           \
		"2:	adds	%Q0, %1, %2\n"                       \
		"	adc	%R0, %R0, #0\n"                      \
		"	.pushsection .pv_table,\"a?\"\n"             \
		"	.long	1b, 2b\n"                            \
		"	.popsection\n"                               \
		: "=&r"(y)                                           \
		: "r"(x), "I"(__PV_BITS_31_24)                       \
		: "cc")

static __always_inline phys_addr_t __virt_to_phys(unsigned long x)
{
	phys_addr_t t;
	__pv_stub(x, t, "add");
	return t;
}

static __always_inline unsigned long __phys_to_virt(phys_addr_t x)
{
	unsigned long t;
	__pv_stub(x, t, "sub");
	return t;
}

/* Physical address of a low-memory virtual address, as a 64-bit value. */
static __always_inline u64 __virt_to_phys64(unsigned long x)
{
	u64 t;
	__pv_add_carry_stub(x, t);
	return t;
}

inline phys_addr_t virt_to_phys(const volatile void *x)
{
	return __virt_to_phys((unsigned long)x);
}

inline void *phys_to_virt(phys_addr_t x)
{
	return (void *)__phys_to_virt(x);
}

#define __pa(x)	__virt_to_phys((unsigned long)(x))
#define __va(x)	((void *)__phys_to_virt((phys_addr_t)(x)))

#endif /* !__ASSEMBLY__ */

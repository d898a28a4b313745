/*
 * The Marvell Feroceon cores (ARMv5TE): their processor records, the
 * set-up run before the MMU is switched on, the processor operations and
 * the two level-1 cache operation tables (line by line, and with the
 * Feroceon's range operations).
 *
 * The TLB operations, the user-page copy and clear routines and the abort
 * models that the records name are built with the rest of the cache and
 * TLB maintenance; so is the L2 cache.
 *
 * Cache lines are 32 bytes on every Feroceon.
 */
#include <asm/cacheflush.h>
#include <asm/cp15.h>
#include <asm/linkage.h>
#include <asm/procinfo.h>
#include <asm/psr.h>

#define CACHE_DLINESIZE		32
#define PAGE_SZ			4096
#define DMA_BIDIRECTIONAL	0
#define DMA_TO_DEVICE		1

/* The largest user range flushed line by line; more flushes everything. */
#define CACHE_DLIMIT		16384

/* First-level section flags: type, bit 4, AP 11, and C+B for memory. */
#define MM_MMUFLAGS		0xc1e
#define IO_MMUFLAGS		0xc12

	.arm

/*
 * Cleans and invalidates the whole D-cache by set and way; set and way
 * end up clobbered, and so do t0 and t1.  Four ways (every Feroceon) go
 * four lines to a step, one register a way, 9 instructions a set instead
 * of the general walk's 15: the cache flush of every address-space
 * switch is most of a process switch's instructions.
 */
	.macro	dcache_clean_inv_all, set, way, t0, t1
	ldr	\set, =__cache_params
	ldmia	\set, {\set, \way}
	cmp	\way, #0xc0000000
	bne	8f
	orr	\t0, \set, #0xc0000000
	orr	\t1, \set, #0x80000000
	orr	\way, \set, #0x40000000
7:	mcr	p15, 0, \t0, c7, c14, 2		@ clean and invalidate D set/way
	mcr	p15, 0, \t1, c7, c14, 2
	mcr	p15, 0, \way, c7, c14, 2
	mcr	p15, 0, \set, c7, c14, 2
	sub	\t0, \t0, #CACHE_DLINESIZE
	sub	\t1, \t1, #CACHE_DLINESIZE
	sub	\way, \way, #CACHE_DLINESIZE
	subs	\set, \set, #CACHE_DLINESIZE	@ next set, down to set 0
	bcs	7b
	b	9f
8:	orr	\t0, \set, \way
6:	mcr	p15, 0, \t0, c7, c14, 2		@ clean and invalidate D set/way
	subs	\t0, \t0, #(1 << 30)		@ next way
	bcs	6b
	subs	\set, \set, #CACHE_DLINESIZE	@ next set
	bcs	8b
9:
	.endm

	.data
	.balign	4
/* Last set offset within a way; index of the last way in bits 31:30. */
	.globl	__cache_params
__cache_params:
	.long	0, 0
	.size	__cache_params, 8

	.text
/*
 * Reads the cache type register: way size = 512 << bits 21:18; bit 16
 * set means four ways sharing that size.
 */
ENTRY(cpu_feroceon_proc_init)
	mrc	p15, 0, r0, c0, c0, 1		@ cache type
	ldr	r1, =__cache_params
	mov	r2, #(16 << 5)
	tst	r0, #(1 << 16)			@ 4-way?
	mov	r0, r0, lsr #18
	and	r0, r0, #0xf
	mov	r2, r2, lsl r0			@ actual cache size
	movne	r2, r2, lsr #2			@ turned into way size
	mvnne	r3, #0x3fffffff			@ last way 3, in bits 31:30
	moveq	r3, #0
	sub	r2, r2, #CACHE_DLINESIZE	@ last set offset
	stmia	r1, {r2, r3}
	mov	pc, lr
ENDPROC(cpu_feroceon_proc_init)

/* Cleans the L2, then turns off the I-cache, write buffer, D-cache and alignment checks. */
ENTRY(cpu_feroceon_proc_fin)
	mov	r0, #0
	mcr	p15, 1, r0, c15, c9, 0		@ clean L2
	mcr	p15, 0, r0, c7, c10, 4		@ drain write buffer
	mrc	p15, 0, r0, c1, c0, 0
	bic	r0, r0, #CR_I
	bic	r0, r0, #CR_W | CR_C | CR_A
	mcr	p15, 0, r0, c1, c0, 0
	mov	pc, lr
ENDPROC(cpu_feroceon_proc_fin)

/*
 * cpu_feroceon_reset(addr): caches and MMU off, then jump to addr.  It
 * must run identity-mapped, since the MMU goes off under it.
 */
	.pushsection .idmap.text, "ax"
	.balign	32
ENTRY(cpu_feroceon_reset)
	mov	ip, #0
	mcr	p15, 0, ip, c7, c7, 0		@ invalidate I and D caches
	mcr	p15, 0, ip, c7, c10, 4		@ drain write buffer
	mcr	p15, 0, ip, c8, c7, 0		@ invalidate I and D TLBs
	mrc	p15, 0, ip, c1, c0, 0
	bic	ip, ip, #CR_M | CR_A | CR_C | CR_W
	bic	ip, ip, #CR_S | CR_I
	mcr	p15, 0, ip, c1, c0, 0
	mov	pc, r0
ENDPROC(cpu_feroceon_reset)
	.popsection

ENTRY(cpu_feroceon_do_idle)
	mov	r0, #0
	mcr	p15, 0, r0, c7, c10, 4		@ drain write buffer
	mcr	p15, 0, r0, c7, c0, 4		@ wait for interrupt
	mov	pc, lr
ENDPROC(cpu_feroceon_do_idle)

ENTRY(feroceon_flush_icache_all)
	mov	r0, #0
	mcr	p15, 0, r0, c7, c5, 0		@ invalidate I-cache
	mov	pc, lr
ENDPROC(feroceon_flush_icache_all)

/*
 * Clean and invalidate the whole D-cache by set and way; the I-cache too
 * when r2 has VM_EXEC.  Uses no stack (switch_mm relies on it).
 */
ENTRY(feroceon_flush_kern_cache_all)
	mov	r2, #VM_EXEC
__flush_whole_cache:
	dcache_clean_inv_all r1, r3, ip, r0
	mov	ip, #0
	tst	r2, #VM_EXEC
	mcrne	p15, 0, ip, c7, c5, 0		@ invalidate I-cache
	mcr	p15, 0, ip, c7, c10, 4		@ drain write buffer
	mov	pc, lr
ENDPROC(feroceon_flush_kern_cache_all)

/*
 * feroceon_flush_user_cache_range(start, end, flags): line by line up to
 * 16 KiB, the whole cache above.
 */
ENTRY(feroceon_flush_user_cache_range)
	sub	r3, r1, r0
	cmp	r3, #CACHE_DLIMIT
	bgt	__flush_whole_cache
	b	2f
1:	mcr	p15, 0, r0, c7, c14, 1		@ clean and invalidate D line
	tst	r2, #VM_EXEC
	mcrne	p15, 0, r0, c7, c5, 1		@ invalidate I line
	add	r0, r0, #CACHE_DLINESIZE
	mcr	p15, 0, r0, c7, c14, 1
	tst	r2, #VM_EXEC
	mcrne	p15, 0, r0, c7, c5, 1
	add	r0, r0, #CACHE_DLINESIZE
2:	cmp	r0, r1
	blo	1b
	tst	r2, #VM_EXEC
	movne	ip, #0
	mcrne	p15, 0, ip, c7, c10, 4		@ drain write buffer
	mov	pc, lr
ENDPROC(feroceon_flush_user_cache_range)

/* Make newly written code in [start, end) visible to instruction fetch. */
ENTRY(feroceon_coherent_kern_range)
	bic	r0, r0, #CACHE_DLINESIZE - 1
1:	mcr	p15, 0, r0, c7, c10, 1		@ clean D line
	mcr	p15, 0, r0, c7, c5, 1		@ invalidate I line
	add	r0, r0, #CACHE_DLINESIZE
	cmp	r0, r1
	blo	1b
	mov	r0, #0
	mcr	p15, 0, r0, c7, c10, 4		@ drain write buffer
	mov	pc, lr
ENDPROC(feroceon_coherent_kern_range)

/* feroceon_flush_kern_dcache_area(addr, size) */
ENTRY(feroceon_flush_kern_dcache_area)
	add	r1, r0, r1
1:	mcr	p15, 0, r0, c7, c14, 1		@ clean and invalidate D line
	add	r0, r0, #CACHE_DLINESIZE
	cmp	r0, r1
	blo	1b
	mov	r0, #0
	mcr	p15, 0, r0, c7, c5, 0		@ invalidate I-cache
	mcr	p15, 0, r0, c7, c10, 4		@ drain write buffer
	mov	pc, lr
ENDPROC(feroceon_flush_kern_dcache_area)

/*
 * The range operations take two writes, start then inclusive end; nothing
 * else may issue a range operation in between, so interrupts are masked.
 */
	.macro	range_op, crm, start, end, tmp, saved
	mrs	\saved, cpsr
	orr	\tmp, \saved, #PSR_I_BIT
	msr	cpsr_c, \tmp
	mcr	p15, 5, \start, c15, \crm, 0
	mcr	p15, 5, \end, c15, \crm, 1
	msr	cpsr_c, \saved
	.endm

/* One page at addr: callers always pass a single page. */
ENTRY(feroceon_range_flush_kern_dcache_area)
	add	r1, r0, #PAGE_SZ - CACHE_DLINESIZE
	range_op c15, r0, r1, r3, r2
	mov	r0, #0
	mcr	p15, 0, r0, c7, c5, 0		@ invalidate I-cache
	mcr	p15, 0, r0, c7, c10, 4		@ drain write buffer
	mov	pc, lr
ENDPROC(feroceon_range_flush_kern_dcache_area)

/*
 * DMA maintenance over [r0, r1).  A partial line at either end may hold
 * data around the buffer, so it is cleaned before being invalidated.
 */
feroceon_dma_inv_range:
	tst	r0, #CACHE_DLINESIZE - 1
	bic	r0, r0, #CACHE_DLINESIZE - 1
	mcrne	p15, 0, r0, c7, c10, 1		@ clean D line at start
	tst	r1, #CACHE_DLINESIZE - 1
	mcrne	p15, 0, r1, c7, c10, 1		@ clean D line at end
1:	mcr	p15, 0, r0, c7, c6, 1		@ invalidate D line
	add	r0, r0, #CACHE_DLINESIZE
	cmp	r0, r1
	blo	1b
	mov	r0, #0
	mcr	p15, 0, r0, c7, c10, 4		@ drain write buffer
	mov	pc, lr
ENDPROC(feroceon_dma_inv_range)

feroceon_range_dma_inv_range:
	tst	r0, #CACHE_DLINESIZE - 1
	mcrne	p15, 0, r0, c7, c10, 1		@ clean D line at start
	tst	r1, #CACHE_DLINESIZE - 1
	mcrne	p15, 0, r1, c7, c10, 1		@ clean D line at end
	cmp	r1, r0
	subne	r1, r1, #1			@ inclusive end
	range_op c14, r0, r1, r3, r2
	mov	pc, lr
ENDPROC(feroceon_range_dma_inv_range)

feroceon_dma_clean_range:
	bic	r0, r0, #CACHE_DLINESIZE - 1
1:	mcr	p15, 0, r0, c7, c10, 1		@ clean D line
	add	r0, r0, #CACHE_DLINESIZE
	cmp	r0, r1
	blo	1b
	mov	r0, #0
	mcr	p15, 0, r0, c7, c10, 4		@ drain write buffer
	mov	pc, lr
ENDPROC(feroceon_dma_clean_range)

feroceon_range_dma_clean_range:
	cmp	r1, r0
	subne	r1, r1, #1			@ inclusive end
	range_op c13, r0, r1, r3, r2
	mov	r0, #0
	mcr	p15, 0, r0, c7, c10, 4		@ drain write buffer
	mov	pc, lr
ENDPROC(feroceon_range_dma_clean_range)

ENTRY(feroceon_dma_flush_range)
	bic	r0, r0, #CACHE_DLINESIZE - 1
1:	mcr	p15, 0, r0, c7, c14, 1		@ clean and invalidate D line
	add	r0, r0, #CACHE_DLINESIZE
	cmp	r0, r1
	blo	1b
	mov	r0, #0
	mcr	p15, 0, r0, c7, c10, 4		@ drain write buffer
	mov	pc, lr
ENDPROC(feroceon_dma_flush_range)

ENTRY(feroceon_range_dma_flush_range)
	cmp	r1, r0
	subne	r1, r1, #1			@ inclusive end
	range_op c15, r0, r1, r3, r2
	mov	r0, #0
	mcr	p15, 0, r0, c7, c10, 4		@ drain write buffer
	mov	pc, lr
ENDPROC(feroceon_range_dma_flush_range)

/*
 * dma_map_area(start, size, dir): to the device cleans, from the device
 * invalidates, both ways cleans and invalidates.
 */
ENTRY(feroceon_dma_map_area)
	add	r1, r1, r0
	cmp	r2, #DMA_TO_DEVICE
	beq	feroceon_dma_clean_range
	bcs	feroceon_dma_inv_range
	b	feroceon_dma_flush_range
ENDPROC(feroceon_dma_map_area)

ENTRY(feroceon_range_dma_map_area)
	add	r1, r1, r0
	cmp	r2, #DMA_TO_DEVICE
	beq	feroceon_range_dma_clean_range
	bcs	feroceon_range_dma_inv_range
	b	feroceon_range_dma_flush_range
ENDPROC(feroceon_range_dma_map_area)

ENTRY(feroceon_dma_unmap_area)
	mov	pc, lr
ENDPROC(feroceon_dma_unmap_area)

/*
 * cpu_feroceon_dcache_clean_area(addr, size): after page-table writes, so
 * the table walker (which reads memory, through the L2) sees them.
 */
ENTRY(cpu_feroceon_dcache_clean_area)
	mov	r2, r0
	mov	r3, r1
1:	mcr	p15, 0, r0, c7, c10, 1		@ clean D line
	add	r0, r0, #CACHE_DLINESIZE
	subs	r1, r1, #CACHE_DLINESIZE
	bhi	1b
1:	mcr	p15, 1, r2, c15, c9, 1		@ clean L2 line
	add	r2, r2, #CACHE_DLINESIZE
	subs	r3, r3, #CACHE_DLINESIZE
	bhi	1b
	mov	r0, #0
	mcr	p15, 0, r0, c7, c10, 4		@ drain write buffer
	mov	pc, lr
ENDPROC(cpu_feroceon_dcache_clean_area)

/*
 * cpu_feroceon_switch_mm(pgd_phys, mm): flush everything, then the new
 * table.  No stack is used.
 */
	.balign	32
ENTRY(cpu_feroceon_switch_mm)
	mov	ip, r0
	dcache_clean_inv_all r1, r3, r0, r2
	mov	r0, #0
	mcr	p15, 0, r0, c7, c5, 0		@ invalidate I-cache
	mcr	p15, 0, r0, c7, c10, 4		@ drain write buffer
	mcr	p15, 0, ip, c2, c0, 0		@ translation table base
	mcr	p15, 0, r0, c8, c7, 0		@ invalidate I and D TLBs
	mov	pc, lr
ENDPROC(cpu_feroceon_switch_mm)
	.ltorg

/*
 * cpu_feroceon_set_pte_ext(ptep, pte, ext): the software entry at ptep,
 * the hardware one 2048 bytes on.  The hardware entry is a small page with
 * all four sub-page permissions alike: user read-only (0xaa0) for user
 * pages, read-write (0x550, with user 0xff0) once dirty and writable, and
 * no entry at all until the page is both present and young, so the first
 * access faults and marks it young.
 */
#define L_PTE_PRESENT	(1 << 0)
#define L_PTE_YOUNG	(1 << 1)
#define L_PTE_DIRTY	(1 << 6)
#define L_PTE_RDONLY	(1 << 7)
#define L_PTE_USER	(1 << 8)
#define PTE_TYPE_SMALL	2
#define PTE_AP_USER_RO	0xaa0
#define PTE_AP_RW	0x550
#define HW_PTE_OFFSET	2048

	.balign	32
ENTRY(cpu_feroceon_set_pte_ext)
	str	r1, [r0], #HW_PTE_OFFSET	@ software entry; r0 -> hardware entry

	bic	r2, r1, #0xff0
	bic	r2, r2, #0x003
	orr	r2, r2, #PTE_TYPE_SMALL

	tst	r1, #L_PTE_USER
	orrne	r2, r2, #PTE_AP_USER_RO

	eor	r3, r1, #L_PTE_DIRTY
	tst	r3, #L_PTE_DIRTY | L_PTE_RDONLY	@ dirty and writable?
	orreq	r2, r2, #PTE_AP_RW

	and	r3, r1, #L_PTE_PRESENT | L_PTE_YOUNG
	teq	r3, #L_PTE_PRESENT | L_PTE_YOUNG
	movne	r2, #0

	str	r2, [r0]
	mcr	p15, 0, r0, c7, c10, 1		@ clean D line
	mcr	p15, 1, r0, c15, c9, 1		@ clean L2 line
	mov	r0, #0
	mcr	p15, 0, r0, c7, c10, 4		@ drain write buffer
	mov	pc, lr
ENDPROC(cpu_feroceon_set_pte_ext)

/*
 * Run by stext with the MMU off (reached through the record's offset):
 * clean slate for caches and TLBs, and the control value to switch on in
 * r0.  Clobbers r5 and r6 only besides r0.
 */
	.section .init.text, "ax"
__feroceon_setup:
	mov	r0, #0
	mcr	p15, 0, r0, c7, c7, 0		@ invalidate I and D caches
	mcr	p15, 0, r0, c7, c10, 4		@ drain write buffer
	mcr	p15, 0, r0, c8, c7, 0		@ invalidate I and D TLBs
	adr	r5, feroceon_crval
	ldmia	r5, {r5, r6}
	mrc	p15, 0, r0, c1, c0, 0
	bic	r0, r0, r5
	orr	r0, r0, r6
	mov	pc, lr
ENDPROC(__feroceon_setup)

/*
 * Clear M A C W 4 5 S R F I V RR, then set M C 4 5 S I V: MMU, caches and
 * high vectors on; write buffer bit, ROM protection and round-robin off.
 */
feroceon_crval:
	.long	0x773f
	.long	0x3135

	.data
	.balign	4
	.globl	feroceon_processor_functions
	.type	feroceon_processor_functions, %object
feroceon_processor_functions:
	.long	v5t_early_abort			@ _data_abort
	.long	legacy_pabort			@ _prefetch_abort
	.long	cpu_feroceon_proc_init
	.long	0				@ check_bugs
	.long	cpu_feroceon_proc_fin
	.long	cpu_feroceon_reset
	.long	cpu_feroceon_do_idle
	.long	cpu_feroceon_dcache_clean_area
	.long	cpu_feroceon_switch_mm
	.long	cpu_feroceon_set_pte_ext
	.long	0				@ suspend_size
	.long	0				@ do_suspend
	.long	0				@ do_resume
	.size	feroceon_processor_functions, . - feroceon_processor_functions

	.macro	cache_fns, name, dcache_area, dma_map, dma_flush
	.globl	\name
	.type	\name, %object
\name:
	.long	feroceon_flush_icache_all
	.long	feroceon_flush_kern_cache_all	@ flush_kern_all
	.long	feroceon_flush_kern_cache_all	@ flush_kern_louis
	.long	feroceon_flush_kern_cache_all	@ flush_user_all
	.long	feroceon_flush_user_cache_range
	.long	feroceon_coherent_kern_range	@ coherent_kern_range
	.long	feroceon_coherent_kern_range	@ coherent_user_range
	.long	\dcache_area
	.long	\dma_map
	.long	feroceon_dma_unmap_area
	.long	\dma_flush
	.size	\name, . - \name
	.endm

	cache_fns feroceon_cache_fns, feroceon_flush_kern_dcache_area, \
		feroceon_dma_map_area, feroceon_dma_flush_range
	cache_fns feroceon_range_cache_fns, feroceon_range_flush_kern_dcache_area, \
		feroceon_range_dma_map_area, feroceon_range_dma_flush_range

	.section .rodata
cpu_arch_name:
	.asciz	"armv5te"
cpu_elf_name:
	.asciz	"v5"
cpu_feroceon_old_id_name:
	.asciz	"Feroceon"
cpu_88fr531_name:
	.asciz	"Feroceon 88FR531-vd"
cpu_88fr571_name:
	.asciz	"Feroceon 88FR571-vd"
cpu_88fr131_name:
	.asciz	"Feroceon 88FR131"
	.balign	4

/*
 * The records, in match order.  __cpu_flush is an offset from the record
 * so that stext can call the set-up routine at its physical address.
 */
	.macro	feroceon_proc_info, name, cpu_val, cpu_mask, cpu_name, cache
	.type	\name, %object
\name:
	.long	\cpu_val
	.long	\cpu_mask
	.long	MM_MMUFLAGS
	.long	IO_MMUFLAGS
	.long	__feroceon_setup - \name
	.long	cpu_arch_name
	.long	cpu_elf_name
	.long	HWCAP_SWP | HWCAP_HALF | HWCAP_THUMB | HWCAP_FAST_MULT | HWCAP_EDSP
	.long	\cpu_name
	.long	feroceon_processor_functions
	.long	v4wbi_tlb_fns
	.long	feroceon_user_fns
	.long	\cache
	.size	\name, . - \name
	.endm

	.section ".proc.info.init", "a"
	.balign	4
	feroceon_proc_info __feroceon_old_id_proc_info, 0x41009260, 0xff00fff0, \
		cpu_feroceon_old_id_name, feroceon_cache_fns
	feroceon_proc_info __88fr531_proc_info, 0x56055310, 0xfffffff0, \
		cpu_88fr531_name, feroceon_cache_fns
	feroceon_proc_info __88fr571_proc_info, 0x56155710, 0xfffffff0, \
		cpu_88fr571_name, feroceon_range_cache_fns
	feroceon_proc_info __88fr131_proc_info, 0x56251310, 0xfffffff0, \
		cpu_88fr131_name, feroceon_range_cache_fns

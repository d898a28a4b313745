/*
 * Kernel entry from the boot loader, up to the first C code.
 *
 * Runs at whatever physical address the image was loaded to, with the MMU
 * off, no stack and interrupts masked: finds the processor record, vets the
 * boot data pointer, patches the physical/virtual translation sites, builds
 * a first-level table of 1 MiB sections, switches the MMU on and lands at
 * the link-time address in __mmap_switched, which calls start_kernel.
 *
 * Register use until then (never memory):
 *   r1  machine number          r8  physical RAM start
 *   r2  boot data pointer       r9  main ID register
 *   r4  page table (physical)   r10 processor record
 *   r0  control value to switch on, from the record's set-up routine
 *
 * Everything reached before the MMU is on addresses memory relative to the
 * program counter only: a literal holding its own link address gives the
 * physical-minus-virtual delta wherever a link-time address must be used.
 */
#include <asm/cp15.h>
#include <asm/domain.h>
#include <asm/head.h>
#include <asm/linkage.h>
#include <asm/memory.h>
#include <asm/procinfo.h>
#include <asm/psr.h>

/* The kernel's domain as manager until the page tables are final. */
#define BOOT_DACR	(domain_val(DOMAIN_KERNEL, DOMAIN_MANAGER) | domain_val(DOMAIN_USER, DOMAIN_NOACCESS) | \
			 domain_val(DOMAIN_IO, DOMAIN_CLIENT) | domain_val(DOMAIN_VECTORS, DOMAIN_CLIENT))

/*
 * Turning stored calls back, with the words of [r1 + 8, r2 + 8) (r12
 * holds the image's start less 8, from which the offsets count; sp holds
 * 0xeb): a call, top byte 0xeb, holds its target's word number, which
 * becomes the distance from the call's own word number + 2, modulo 2^24
 * (the subtraction's borrow, which turns 0xeb into 0xea, is put back by
 * setting bit 24).  Ten words a load, two loads a turn of the loop,
 * tested two at a time: most pairs hold no call (a call is some one word
 * in eleven) and cost three instructions.  Clobbers r0, r3 - r11 and lr.
 */
	.macro	bl_fix, reg, i
	sub	r0, r1, r12
	sub	\reg, \reg, r0, lsr #2
	add	\reg, \reg, #10 - (\i)		@ here = (r1 - r12) / 4 - 10 + i
	orr	\reg, \reg, #0x01000000
	str	\reg, [r1, #4 * (\i) - 40]
	.endm

	.macro	bl_pair, a, b, i
	teq	sp, \a, lsr #24
	teqne	sp, \b, lsr #24
	bne	9f
	teq	sp, \a, lsr #24
	bne	8f
	bl_fix	\a, \i
	teq	sp, \b, lsr #24
	bne	9f
8:	bl_fix	\b, (\i) + 1
9:
	.endm

	.macro	bl_group
	ldmia	r1!, {r3 - r11, lr}
	bl_pair	r3, r4, 0
	bl_pair	r5, r6, 2
	bl_pair	r7, r8, 4
	bl_pair	r9, r10, 6
	bl_pair	r11, lr, 8
	.endm

	.macro	bl_relative_stretch
	add	r1, r1, #8
	add	r2, r2, #8 - 80			@ the last whole pair of groups' start
	cmp	r1, r2
	bhi	2f
1:	bl_group
	bl_group
	cmp	r1, r2
	bls	1b
2:	add	r2, r2, #80			@ the words after the last pair of groups
3:	cmp	r1, r2
	bhs	5f
	ldr	r3, [r1], #4
	teq	sp, r3, lsr #24
	bne	3b
	sub	r0, r1, r12
	sub	r3, r3, r0, lsr #2
	add	r3, r3, #1
	orr	r3, r3, #0x01000000
	str	r3, [r1, #-4]
	b	3b
5:
	.endm

	.arm
	.section .head.text, "ax"
ENTRY(stext)
	msr	cpsr_c, #PSR_F_BIT | PSR_I_BIT | SVC_MODE
	/*
	 * The boards' uImage stores the calls of the code (the text and the
	 * start-up text) with absolute targets (a word number in the image),
	 * which compress better (tools/build/bl_absolute.h).  The table at
	 * __bl_absolute_stretches then holds the two stretches as offsets in
	 * the image (all 0 in an Image loaded as linked): turn every call
	 * there back into a relative one before any runs, clear the table,
	 * so that a second entry leaves the code alone, and make the
	 * instruction cache see the new words.  No call and no stack until
	 * it is done: r1, r2 and the second stretch wait in the table.
	 */
	adrl	r0, __bl_absolute_stretches
	ldmia	r0, {r3 - r6}			@ text from, to; start-up text from, to
	cmp	r3, #0
	beq	4f
	stmia	r0, {r1, r2, r5, r6}
	adr	r12, stext
	sub	r12, r12, #8			@ the image's start, less the pc's lead
	mov	sp, #0xeb			@ a call's top byte
	add	r1, r12, r3
	add	r2, r12, r4
	bl_relative_stretch
	adrl	r0, __bl_absolute_stretches
	ldmia	r0, {r3, r4, r5, r6}
	add	r1, r12, r5
	add	r2, r12, r6
	bl_relative_stretch
	adrl	r0, __bl_absolute_stretches
	ldmia	r0, {r1, r2}
	mov	r3, #0
	mov	r4, #0
	mov	r5, #0
	mov	r6, #0
	stmia	r0, {r3 - r6}
	mcr	p15, 0, r3, c7, c10, 4		@ drain the write buffer
	mcr	p15, 0, r3, c7, c5, 0		@ invalidate the instruction cache
4:	mrc	p15, 0, r9, c0, c0, 0		@ main ID
	bl	__lookup_processor_type		@ r5 = record or 0
	movs	r10, r5
	beq	__error_p

	adr	r3, 2f
	ldmia	r3, {r4, r8}			@ link address of 2f, PAGE_OFFSET
	sub	r4, r3, r4			@ physical - virtual
	add	r8, r8, r4			@ physical RAM start

	bl	__vet_atags
	bl	__fixup_pv_table
	bl	__create_page_tables

	/*
	 * The set-up routine returns through lr to the branch below, and
	 * __turn_mmu_on finds the virtual continuation in sp.
	 */
	ldr	r13, =__mmap_switched
	adr	lr, 1f
	ldr	r12, [r10, #PROCINFO_INITFUNC]
	add	r12, r12, r10
	mov	pc, r12
1:	b	__enable_mmu
ENDPROC(stext)
	.ltorg
2:	.long	.
	.long	PAGE_OFFSET
__bl_absolute_stretches:
	.long	0, 0, 0, 0
	.globl	__head_end
__head_end:

	.section .init.text, "ax"
/*
 * The boot page table: 4096 section entries at RAM start + 0x4000.
 * In: r8 RAM start, r10 record, r2 boot data.  Out: r4 the table.
 * Clobbers r0, r3, r5 - r7, ip.
 */
__create_page_tables:
	add	r4, r8, #TEXT_OFFSET - PG_DIR_SIZE

	mov	r0, r4
	mov	r3, #0
	mov	r5, #0
	mov	r7, #0
	mov	ip, #0
	add	r6, r0, #PG_DIR_SIZE
1:	stmia	r0!, {r3, r5, r7, ip}		@ 16 bytes a step
	teq	r0, r6
	bne	1b

	ldr	r7, [r10, #PROCINFO_MM_MMUFLAGS]

	/*
	 * Identity sections over the code that switches the MMU on, so the
	 * instructions right after the switch are still found.
	 */
	adr	r0, __turn_mmu_on_loc
	ldmia	r0, {r3, r5, r6}
	sub	r0, r0, r3			@ physical - virtual
	add	r5, r5, r0
	add	r6, r6, r0
	mov	r5, r5, lsr #20
	mov	r6, r6, lsr #20
1:	orr	r3, r7, r5, lsl #20
	str	r3, [r4, r5, lsl #2]
	cmp	r5, r6
	addlo	r5, r5, #1
	blo	1b

	/* The kernel: PAGE_OFFSET onwards maps RAM start up to _end. */
	add	r0, r4, #PAGE_OFFSET >> 18
	ldr	r6, =(_end - 1)
	mov	r6, r6, lsr #20
	add	r6, r4, r6, lsl #2		@ last entry
	orr	r3, r8, r7
1:	str	r3, [r0], #4
	add	r3, r3, #1 << 20
	cmp	r0, r6
	bls	1b

	/*
	 * The boot data, read later at BOOT_DATA_VIRT + (r2 modulo 1 MiB):
	 * its section and the next, so it may cross one section boundary.
	 */
	teq	r2, #0
	beq	1f
	mov	r3, r2, lsr #20
	orr	r3, r7, r3, lsl #20
	add	r0, r4, #(BOOT_DATA_VIRT >> 18) & 0xff00
	add	r0, r0, #(BOOT_DATA_VIRT >> 18) & 0x00ff
	str	r3, [r0], #4
	add	r3, r3, #1 << 20
	str	r3, [r0]
1:
	/* The SoC registers, for the debug UART once the MMU is on. */
	ldr	r3, [r10, #PROCINFO_IO_MMUFLAGS]
	orr	r3, r3, #PMD_SECT_BIT4
	orr	r3, r3, #DEBUG_UART_SECT_PHYS
	add	r0, r4, #DEBUG_UART_SECT_VIRT >> 18
	str	r3, [r0]
	mov	pc, lr
ENDPROC(__create_page_tables)
	.ltorg
__turn_mmu_on_loc:
	.long	.
	.long	__turn_mmu_on
	.long	__turn_mmu_on_end

/*
 * Record the RAM start and patch every translation site of the image.
 * In: r8 RAM start.  Clobbers r0, r3 - r7, ip.
 */
__fixup_pv_table:
	adr	r0, 1f
	ldmia	r0, {r3 - r7}
	mvn	ip, #0
	subs	r3, r0, r3			@ physical - virtual; borrow if below
	add	r4, r4, r3			@ the table, as we can read it now
	add	r5, r5, r3
	add	r6, r6, r3			@ __pv_offset
	add	r7, r7, r3			@ __pv_phys_pfn_offset
	mov	r0, r8, lsr #PAGE_SHIFT
	str	r0, [r7]
	strcc	ip, [r6, #4]			@ negative offset: high word all ones
	movs	r0, r3, lsl #8			@ the sites hold only the top byte
	bne	__error
	str	r3, [r6]
	ldr	r0, [r6, #4]
	mov	r6, r3
	b	__fixup_a_pv_table
ENDPROC(__fixup_pv_table)
1:	.long	.
	.long	__pv_table_begin
	.long	__pv_table_end
	.long	__pv_offset
	.long	__pv_phys_pfn_offset

/*
 * In: r0 control value, r4 page table.
 */
__enable_mmu:
	orr	r0, r0, #CR_A
	mov	r5, #BOOT_DACR
	mcr	p15, 0, r5, c3, c0, 0		@ domain access control
	mcr	p15, 0, r4, c2, c0, 0		@ translation table base
	b	__turn_mmu_on
ENDPROC(__enable_mmu)

/*
 * No processor record matches: say so on the debug UART (which works with
 * the MMU off) and stop.
 */
__error_p:
	adr	r0, str_p1
	bl	printascii
	mov	r0, r9
	bl	printhex8
	adr	r0, str_p2
	bl	printascii
	.globl	__error
__error:
1:	mov	r0, r0
	b	1b
ENDPROC(__error_p)

str_p1:	.asciz	"\nError: unrecognized/unsupported processor variant (0x"
str_p2:	.asciz	").\n"
	.balign	4

/*
 * The MMU switch itself, inside the identity-mapped range: the
 * instructions after the control-register write are fetched through the
 * new table at the same addresses.
 */
	.pushsection .idmap.text, "ax"
	.balign	32
ENTRY(__turn_mmu_on)
	mov	r0, r0
	mcr	p15, 0, r0, c1, c0, 0		@ control register
	mrc	p15, 0, r3, c0, c0, 0		@ orders the switch
	mov	r3, r3
	mov	r3, r13
	mov	pc, r3
__turn_mmu_on_end:
ENDPROC(__turn_mmu_on)
	.popsection

/*
 * First code at the link-time address: clear the zero-initialised data,
 * keep what the boot loader handed over, turn the tables the uImage
 * stores packed back (asm/stored_tables.h) and enter C.
 */
__mmap_switched:
	mov	r5, r0				@ control value
	mov	r6, r1				@ machine number
	mov	r7, r2				@ boot data
	mov	fp, #0
	ldr	sp, =init_thread_union + THREAD_START_SP

	clear_bss __bss_start, _end

	ldr	r0, =processor_id
	str	r9, [r0]
	ldr	r0, =__machine_arch_type
	str	r6, [r0]
	ldr	r0, =__atags_pointer
	str	r7, [r0]
	ldr	r0, =cr_alignment
	str	r5, [r0]
	bl	restore_stored_tables		@ before anything reads them
	mov	lr, #0
	b	start_kernel
ENDPROC(__mmap_switched)
	.ltorg

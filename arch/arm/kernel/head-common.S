/*
 * Boot-entry pieces that also serve the running kernel: the processor
 * record lookup, the boot data check, the translation-site patcher and the
 * globals the entry path fills in.
 *
 * The lookup and the check are called from stext with the MMU off and no
 * stack; they address memory relative to the program counter only.
 */
#include <asm/head.h>
#include <asm/linkage.h>
#include <asm/memory.h>
#include <asm/procinfo.h>

	.arm

/*
 * These are written before the zero-initialised data is cleared, so they
 * live in the initialised data.
 */
	.data
	.balign	8
	.globl	__pv_offset
__pv_offset:
	.quad	0
	.size	__pv_offset, 8
	.globl	__pv_phys_pfn_offset
__pv_phys_pfn_offset:
	.long	0
	.size	__pv_phys_pfn_offset, 4
	.globl	processor_id
processor_id:
	.long	0
	.size	processor_id, 4
	.globl	__machine_arch_type
__machine_arch_type:
	.long	0
	.size	__machine_arch_type, 4
	.globl	__atags_pointer
__atags_pointer:
	.long	0
	.size	__atags_pointer, 4
	.globl	cr_alignment
cr_alignment:
	.long	0
	.size	cr_alignment, 4

	.text
/*
 * In: r9 main ID.  Out: r5 the first matching record, or 0; the address is
 * physical while the MMU is off.  Clobbers r3, r4, r6.
 */
ENTRY(__lookup_processor_type)
	adr	r3, 3f
	ldmia	r3, {r4 - r6}
	sub	r3, r3, r4			@ physical - virtual
	add	r5, r5, r3
	add	r6, r6, r3
	b	2f
1:	ldmia	r5, {r3, r4}			@ cpu_val, cpu_mask
	and	r4, r4, r9
	teq	r3, r4
	moveq	pc, lr
	add	r5, r5, #PROC_INFO_SZ
2:	cmp	r5, r6
	blo	1b
	mov	r5, #0
	mov	pc, lr
ENDPROC(__lookup_processor_type)
3:	.long	.
	.long	__proc_info_begin
	.long	__proc_info_end

ENTRY(lookup_processor_type)
	stmfd	sp!, {r4 - r6, r9, lr}
	mov	r9, r0
	bl	__lookup_processor_type
	mov	r0, r5
	ldmfd	sp!, {r4 - r6, r9, pc}
ENDPROC(lookup_processor_type)

/*
 * Keeps r2 only when it points at a device tree or at an ATAG list that
 * starts with a core tag; otherwise r2 becomes 0.  A null pointer is never
 * dereferenced: with RAM elsewhere, address 0 may not be readable.
 * Clobbers r5, r6.
 */
ENTRY(__vet_atags)
	teq	r2, #0
	beq	2f
	tst	r2, #0x3
	bne	1f
	ldr	r5, [r2, #0]
	ldr	r6, =OF_DT_MAGIC_LE
	cmp	r5, r6
	beq	2f
	cmp	r5, #ATAG_CORE_SIZE
	cmpne	r5, #ATAG_CORE_SIZE_EMPTY
	bne	1f
	ldr	r5, [r2, #4]
	ldr	r6, =ATAG_CORE
	cmp	r5, r6
	bne	1f
2:	mov	pc, lr
1:	mov	r2, #0
	mov	pc, lr
ENDPROC(__vet_atags)
	.ltorg

/*
 * Patches the translation sites listed in [r4, r5).  Each listed address
 * plus r3 is where the instruction can be written now.  An add/sub site
 * (non-zero rotation field) gets the top byte of the offset r6; a high-word
 * move (zero rotation) becomes MVN #0 when the offset's high word r0 is all
 * ones, else takes that word.  Clobbers r0, r6, r7, ip.
 */
ENTRY(__fixup_a_pv_table)
	mov	r6, r6, lsr #24
	cmn	r0, #1
	moveq	r0, #PV_MOV_TO_MVN
	b	2f
1:	ldr	ip, [r7, r3]
	bic	ip, ip, #0x000000ff
	tst	ip, #0x00000f00
	orrne	ip, ip, r6
	biceq	ip, ip, #PV_MOV_TO_MVN
	orreq	ip, ip, r0
	str	ip, [r7, r3]
2:	cmp	r4, r5
	ldrcc	r7, [r4], #4
	bcc	1b
	mov	pc, lr
ENDPROC(__fixup_a_pv_table)

/*
 * fixup_pv_table(table, size): patches a table of sites (a module's, for
 * instance) with the offset found at boot.  The MMU is on: the listed
 * addresses are the ones to write.
 */
ENTRY(fixup_pv_table)
	stmfd	sp!, {r4 - r7, lr}
	mov	r3, #0
	mov	r4, r0
	add	r5, r0, r1
	ldr	r6, =__pv_offset
	ldr	r0, [r6, #4]
	ldr	r6, [r6]
	bl	__fixup_a_pv_table
	ldmfd	sp!, {r4 - r7, pc}
ENDPROC(fixup_pv_table)
	.ltorg

/* The thread pointer the C library's thread-local data (errno) is found
 * by: the kernel keeps it per thread (set_tls) and the vector page's
 * helper at 0xffff0fe0 reads it, since the ARMv5TE has no register for
 * it.  The helper returns to our caller and clobbers r0 alone, as
 * __aeabi_read_tp must. */
	.syntax unified
	.arm
	.text
	.globl __aeabi_read_tp
	.type __aeabi_read_tp, %function
__aeabi_read_tp:
	mvn	r0, #0xf000
	sub	pc, r0, #31
	.size __aeabi_read_tp, . - __aeabi_read_tp

	.section .note.GNU-stack, "", %progbits

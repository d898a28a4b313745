/*
 * The unwind-table personality routines that compiled code names in its
 * index entries.  The kernel never unwinds through the compiler's runtime:
 * its backtraces read the tables themselves, so these only satisfy the
 * references and must never be called.
 */
	.text
	.arm
	.globl	__aeabi_unwind_cpp_pr0
	.globl	__aeabi_unwind_cpp_pr1
	.globl	__aeabi_unwind_cpp_pr2
	.type	__aeabi_unwind_cpp_pr0, %function
	.type	__aeabi_unwind_cpp_pr1, %function
	.type	__aeabi_unwind_cpp_pr2, %function
__aeabi_unwind_cpp_pr0:
__aeabi_unwind_cpp_pr1:
__aeabi_unwind_cpp_pr2:
	.word	0xe7f001f2			@ not reachable: trap if it ever is
	.size	__aeabi_unwind_cpp_pr0, . - __aeabi_unwind_cpp_pr0
	.size	__aeabi_unwind_cpp_pr1, . - __aeabi_unwind_cpp_pr1
	.size	__aeabi_unwind_cpp_pr2, . - __aeabi_unwind_cpp_pr2

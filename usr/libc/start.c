/* The C part of a C-library program's entry (the project's crt0 calls
 * it with the stack exec left): the environment, the thread-local data
 * of the first thread, the constructors, then main and exit with its
 * result, which runs the atexit handlers and destructors and flushes the
 * standard streams. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <user/start.h>
#include <user/syscall.h>

void __libc_init_array(void);

/* The program's thread-local segment, from the link (tls.ld): the
 * symbols' addresses are the values. */
extern const char __ovrin_tdata_image[], __ovrin_tdata_size[], __ovrin_tbss_size[], __ovrin_tls_align[];

/* The first thread's thread-local block, laid out as the ARM EABI wants
 * it: the thread pointer at an 8-byte control block, the data after it
 * at the segment's alignment, as the linker counted the offsets. */
static void set_up_thread_data(void)
{
	uintptr_t tdata = (uintptr_t)__ovrin_tdata_size, tbss = (uintptr_t)__ovrin_tbss_size;
	uintptr_t align = (uintptr_t)__ovrin_tls_align > 8 ? (uintptr_t)__ovrin_tls_align : 8;
	uintptr_t tcb = (8 + align - 1) & ~(align - 1);
	char *base = sbrk((intptr_t)(align - 1 + tcb + tdata + tbss));
	if (base == (char *)-1) {
		static const char msg[] = "no memory for the thread-local data\n";
		write(2, msg, sizeof msg - 1);
		_exit(127);
	}
	char *tp = (char *)(((uintptr_t)base + align - 1) & ~(align - 1));
	memcpy(tp + tcb, __ovrin_tdata_image, tdata);
	memset(tp + tcb + tdata, 0, tbss);
	sys_set_tls(tp);
}

void user_start_main(unsigned long *sp)
{
	struct user_start s;
	user_parse_stack(sp, &s);
	environ = s.envp;
	set_up_thread_data();
	__libc_init_array();
	exit(main(s.argc, s.argv, s.envp));
}

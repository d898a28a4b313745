/* The new task of user_clone_fn starts on the stack it was given, so it
 * may not touch the caller's frame: the function and its argument travel
 * on that stack, and the new task's first instructions are assembly. */
#include <ovrin/unistd.h>
#include <user/thread.h>

#define STR_(x) #x
#define STR(x) STR_(x)

/* r0 flags, r1 stack top, r2 fn, r3 arg. */
__asm__(".text\n"
	".global user_clone_fn\n"
	".type user_clone_fn, %function\n"
	".balign 4\n"
	"user_clone_fn:\n"
	"	push	{r4, r7}\n"
	"	stmdb	r1!, {r2, r3}\n"
	"	mov	r2, #0\n"
	"	mov	r3, #0\n"
	"	mov	r4, #0\n"
	"	mov	r7, #" STR(__NR_clone) "\n"
					       "	svc	#0\n"
					       "	cmp	r0, #0\n"
					       "	beq	1f\n"
					       "	pop	{r4, r7}\n"
					       "	bx	lr\n"
					       "1:	ldmia	sp!, {r1, r2}\n"
					       "	mov	r0, r2\n"
					       "	blx	r1\n"
					       "	mov	r7, #" STR(
						       __NR_exit) "\n"
								  "	svc	#0\n"
								  "	b	.\n"
								  ".size user_clone_fn, . - user_clone_fn\n");

#include <ovrin/futex.h>
#include <ovrin/time.h>
#include <user/syscall.h>

_Static_assert(__builtin_offsetof(struct user_thread, tid) == 0, "the clone helper's offsets");
_Static_assert(__builtin_offsetof(struct user_thread, tls) == 4, "the clone helper's offsets");

/* The first C code of a library thread (r5 kept its record across the
 * clone).  It ends the thread alone. */
void user_thread_entry(struct user_thread *t) __attribute__((noreturn, used));
void user_thread_entry(struct user_thread *t)
{
	t->result = t->fn(t->arg);
	sys_exit(0);
}

/* r0 flags, r1 stack top, r2 the thread's record. */
long user_clone_thread(unsigned long flags, void *stack_top, struct user_thread *t);
__asm__(".text\n"
	".global user_clone_thread\n"
	".type user_clone_thread, %function\n"
	".balign 4\n"
	"user_clone_thread:\n"
	"	push	{r4, r5, r7, lr}\n"
	"	mov	r5, r2\n"
	"	ldr	r3, [r5, #4]\n"
	"	mov	r4, r5\n"
	"	mov	r7, #" STR(__NR_clone) "\n"
					       "	svc	#0\n"
					       "	cmp	r0, #0\n"
					       "	popne	{r4, r5, r7, pc}\n"
					       "	mov	r0, r5\n"
					       "	bl	user_thread_entry\n"
					       ".size user_clone_thread, . - user_clone_thread\n");

long user_thread_start(struct user_thread *t, int (*fn)(void *), void *arg, void *stack, unsigned long size,
		       unsigned long tls)
{
	t->tid = 0;
	t->tls = tls;
	t->fn = fn;
	t->arg = arg;
	t->result = 0;
	unsigned long flags = USER_THREAD_FLAGS | CLONE_SETTLS | CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID;
	return user_clone_thread(flags, (char *)stack + size, t);
}

int user_thread_join(struct user_thread *t)
{
	/* A shared wait: the kernel's wake at the thread's end is one. */
	for (int tid; (tid = t->tid) != 0;)
		sys_futex(&t->tid, FUTEX_WAIT, tid, 0, 0, 0);
	return t->result;
}

unsigned long user_thread_self_tls(void)
{
	typedef unsigned long (*get_tls_t)(void);
	return (*(get_tls_t)0xffff0fe0)();
}

int user_cas(volatile int *p, int old, int new_value)
{
	for (;;) {
		int cur = *p;
		if (cur != old)
			return cur;
		if (user_kuser_cmpxchg(old, new_value, p) == 0)
			return old;
	}
}

int user_xchg(volatile int *p, int value)
{
	for (;;) {
		int cur = *p;
		if (user_kuser_cmpxchg(cur, value, p) == 0)
			return cur;
	}
}

int user_fetch_add(volatile int *p, int delta)
{
	for (;;) {
		int cur = *p;
		if (user_kuser_cmpxchg(cur, cur + delta, p) == 0)
			return cur;
	}
}

void user_mutex_lock(user_mutex *m)
{
	int c = user_cas(&m->word, 0, 1);
	if (c == 0)
		return;
	if (c != 2)
		c = user_xchg(&m->word, 2);
	while (c != 0) {
		sys_futex(&m->word, FUTEX_WAIT | FUTEX_PRIVATE_FLAG, 2, 0, 0, 0);
		c = user_xchg(&m->word, 2);
	}
}

void user_mutex_unlock(user_mutex *m)
{
	if (user_fetch_add(&m->word, -1) != 1) {
		m->word = 0;
		sys_futex(&m->word, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, 0, 0, 0);
	}
}

void user_sleep_ms(long ms)
{
	struct __kernel_timespec t = {ms / 1000, (ms % 1000) * 1000000};
	while (sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &t, &t) == -4)
		;
}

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
	"	mov	r7, #" STR(__NR_exit) "\n"
	"	svc	#0\n"
	"	b	.\n"
	".size user_clone_fn, . - user_clone_fn\n");

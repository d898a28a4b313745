/* What a program finds on its stack when it starts, and the program's
 * entry.  Exec leaves, going up from the stack pointer: argc; argc
 * argument pointers and a null; the environment pointers and a null; then
 * the auxiliary vector, (type, value) word pairs ending with AT_NULL.
 * The parsing is inline, touches nothing but the words it is given and
 * needs no other header, so that the kernel's test image can hand it a
 * stack built the way exec builds one. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct user_start {
	int argc;
	char **argv;
	char **envp;
	unsigned long *auxv;
};

static inline void user_parse_stack(unsigned long *sp, struct user_start *out)
{
	char **p;
	out->argc = (int)sp[0];
	out->argv = (char **)(sp + 1);
	out->envp = out->argv + out->argc + 1;
	for (p = out->envp; *p; p++)
		;
	out->auxv = (unsigned long *)(p + 1);
}

/* The value of an auxiliary-vector entry; 0 and not found when the vector
 * has no entry of that type before its end (type 0, AT_NULL). */
static inline int user_auxv_find(const unsigned long *auxv, unsigned long type, unsigned long *value)
{
	for (; auxv[0] != 0; auxv += 2) {
		if (auxv[0] == type) {
			*value = auxv[1];
			return 1;
		}
	}
	*value = 0;
	return 0;
}

/* Set by the start-up code before main runs. */
extern char **environ;
extern unsigned long *user_auxv;

/* The program. */
int main(int argc, char **argv, char **envp);

/* C part of the entry: parses the stack, runs main, exits with its result. */
__attribute__((noreturn)) void user_start_main(unsigned long *sp);

/* The auxiliary-vector entry of the running program (0 when absent). */
unsigned long user_getauxval(unsigned long type);

#ifdef __cplusplus
}
#endif

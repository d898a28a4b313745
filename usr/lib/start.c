/* The C part of the entry: the arguments, environment and auxiliary
 * vector exec left on the stack, then main, then exit with its result. */
#include <user/start.h>
#include <user/syscall.h>

char **environ;
unsigned long *user_auxv;

void user_start_main(unsigned long *sp)
{
	struct user_start s;
	user_parse_stack(sp, &s);
	environ = s.envp;
	user_auxv = s.auxv;
	sys_exit_group(main(s.argc, s.argv, s.envp));
}

unsigned long user_getauxval(unsigned long type)
{
	unsigned long v;
	user_auxv_find(user_auxv, type, &v);
	return v;
}

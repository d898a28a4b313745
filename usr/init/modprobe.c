/* The module loader of the test boots (/sbin/modprobe): loads nothing, but
 * appends what it was asked, with its environment and file-creation mask,
 * as one line of /modprobe.log, for the tests to read, and fails (no module
 * of that name exists). */
#include <ovrin/fcntl.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>

int main(int argc, char **argv, char **envp)
{
	char line[512];
	long n = 0;
	for (int i = 0; i < argc; i++)
		n += user_snprintf(line + n, sizeof line - (unsigned long)n, "%s%s", i ? " " : "", argv[i]);
	n += user_snprintf(line + n, sizeof line - (unsigned long)n, " |");
	for (char **e = envp; *e; e++)
		n += user_snprintf(line + n, sizeof line - (unsigned long)n, " %s", *e);
	long mask = syscall1(__NR_umask, 0);
	n += user_snprintf(line + n, sizeof line - (unsigned long)n, " | umask %lo uid %ld\n", mask, sys_getuid());
	long fd = sys_openat(-100, "/modprobe.log", O_WRONLY | O_CREAT | O_APPEND, 0644);
	if (fd >= 0) {
		sys_write((int)fd, line, (unsigned long)n);
		sys_close((int)fd);
	}
	return 1;
}

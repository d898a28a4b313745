/* The first program of the test initramfs: runs test programs one after
 * the other, each in a child of its own, and exits with the number that
 * failed, which the kernel reports as process 1's exit code.  The programs
 * are the words given after the program name, or else the comma-separated
 * names in /etc/usertests; each is /bin/NAME. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>

#define MAX_PROGRAMS 256

static char list[4096];

/* Splits the list file into names; returns how many. */
static int read_list(char **names)
{
	long fd = sys_openat(AT_FDCWD, "/etc/usertests", O_RDONLY, 0);
	if (sys_failed(fd)) {
		user_printf("init: cannot open /etc/usertests: %ld\n", fd);
		return 0;
	}
	long used = 0, n;
	while (used < (long)sizeof list - 1 && (n = sys_read((int)fd, list + used, sizeof list - 1 - used)) > 0)
		used += n;
	char more;
	long past = sys_read((int)fd, &more, 1);
	sys_close((int)fd);
	if (past > 0) {
		/* A list cut short would pass for a shorter run. */
		user_printf("init: /etc/usertests is longer than %u bytes\n", (unsigned)sizeof list - 1);
		return 0;
	}
	list[used] = 0;

	int count = 0;
	char *p = list;
	while (*p) {
		while (*p == ',' || *p == '\n' || *p == ' ')
			*p++ = 0;
		if (!*p)
			break;
		if (count == MAX_PROGRAMS) {
			user_printf("init: more than %d programs in /etc/usertests\n", MAX_PROGRAMS);
			return 0;
		}
		names[count++] = p;
		while (*p && *p != ',' && *p != '\n' && *p != ' ')
			p++;
	}
	return count;
}

/* Runs /bin/NAME to its end; true when it exited with status 0. */
static int run(const char *name, char **envp)
{
	char path[96];
	if (user_snprintf(path, sizeof path, "/bin/%s", name) >= (int)sizeof path) {
		user_printf("init: %s: name too long\n", name);
		return 0;
	}
	long pid = sys_fork();
	if (pid == 0) {
		char *argv[] = {path, 0};
		long r = sys_execve(path, argv, envp);
		user_printf("init: cannot run %s: %ld\n", path, r);
		sys_exit_group(127);
	}
	if (sys_failed(pid)) {
		user_printf("init: cannot start %s: %ld\n", name, pid);
		return 0;
	}
	int status = 0;
	long w;
	do
		w = sys_wait4((int)pid, &status, 0, 0);
	while (w == -EINTR);
	if (w != pid) {
		user_printf("init: %s: wait gave %ld\n", name, w);
		return 0;
	}
	if (status & 0x7f) {
		user_printf("init: %s: killed by signal %d\n", name, status & 0x7f);
		return 0;
	}
	int code = (status >> 8) & 0xff;
	if (code) {
		user_printf("init: %s: exit code %d\n", name, code);
		return 0;
	}
	return 1;
}

int main(int argc, char **argv, char **envp)
{
	char *names[MAX_PROGRAMS];
	int count = 0;
	if (argc - 1 > MAX_PROGRAMS) {
		user_printf("init: more than %d programs given\n", MAX_PROGRAMS);
		return 1;
	}
	for (int i = 1; i < argc; i++)
		names[count++] = argv[i];
	if (!count)
		count = read_list(names);
	if (!count) {
		/* Nothing run is no verdict: count it as a failure. */
		user_printf("init: no programs to run\n");
		return 1;
	}

	int failed = 0;
	for (int i = 0; i < count; i++)
		if (!run(names[i], envp))
			failed++;
	user_printf("init: %d of %d programs failed\n", failed, count);
	return failed;
}

/* The program a newcomer writes first, as `make program` builds it:
 * against the C library (stdio, string, stdlib, unistd), nothing of the
 * project's own.  Its boot test (boot.busybox.program) types a name at
 * its prompt and reads what it prints: each line shows one part of the
 * library working through the kernel's calls. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int ascending(const void *a, const void *b)
{
	return *(const int *)a - *(const int *)b;
}

static void goodbye(void)
{
	printf("hello: atexit ran\n");
}

int main(int argc, char **argv)
{
	char name[64];
	atexit(goodbye);
	printf("hello: what is your name? ");
	if (!fgets(name, sizeof name, stdin))
		return 1;
	name[strcspn(name, "\n")] = 0;
	printf("hello, %s! (argument %s, HOME %s)\n", name, argc > 1 ? argv[1] : "none", getenv("HOME"));

	int v[] = {42, 7, 19};
	qsort(v, 3, sizeof v[0], ascending);
	char *big = malloc(1 << 20), *copy = strdup("heap");
	if (!big || !copy)
		return 1;
	memset(big, 'x', 1 << 20);
	printf("hello: sorted %d %d %d, strtol %ld, %s and %zu bytes\n", v[0], v[1], v[2], strtol("0x2a", 0, 16), copy,
	       strlen(big) >= (1 << 20) ? (size_t)(1 << 20) : strlen(big));
	free(big);
	free(copy);

	int fd = open("/tmp/hello.txt", O_CREAT | O_WRONLY | O_TRUNC, 0640);
	if (fd < 0 || write(fd, "a line\n", 7) != 7 || close(fd) < 0)
		return 1;
	struct stat st;
	char line[32] = "";
	FILE *f = fopen("/tmp/hello.txt", "r");
	if (stat("/tmp/hello.txt", &st) < 0 || !f || !fgets(line, sizeof line, f))
		return 1;
	fclose(f);
	printf("hello: wrote %ld bytes, mode %o, read back %s", (long)st.st_size, (unsigned)(st.st_mode & 0777), line);
	unlink("/tmp/hello.txt");
	printf("hello: after unlink: %s\n", access("/tmp/hello.txt", F_OK) < 0 ? strerror(errno) : "still there");

	pid_t child = fork();
	if (child == 0)
		_exit(7);
	int status = 0;
	waitpid(child, &status, 0);
	printf("hello: a child exited with %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
	child = fork();
	if (child == 0) {
		sleep(10);
		_exit(0);
	}
	kill(child, SIGUSR1);
	waitpid(child, &status, 0);
	printf("hello: a child killed by %s\n", WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR1 ? "SIGUSR1" : "?");

	struct timeval tv;
	int read_clock = gettimeofday(&tv, 0) == 0 && tv.tv_usec < 1000000;
	usleep(1000);
	printf("hello: pid %s, clock %s, a terminal: %s\n", getpid() > 1 ? "set" : "?",
	       read_clock && time(0) >= tv.tv_sec ? "read" : "?", isatty(0) ? "yes" : "no");
	return 3;
}

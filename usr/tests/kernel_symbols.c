/* The kernel's own symbol table and unwind index as a running kernel
 * reads them: /proc/kallsyms lists the image's symbols in ascending
 * address order with start_kernel and ksys_read among them, and the
 * kernel stack of a task blocked in a pipe read unwinds through the
 * read's functions by name.  The boards' uImage stores both tables
 * packed, which the kernel's start-up undoes, so this runs on the uImage
 * as well as on the Image as linked. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

static char chunk[4096 + 128];

static unsigned long hex(const char *s)
{
	unsigned long v = 0;
	for (;; s++) {
		int d = *s >= '0' && *s <= '9' ? *s - '0' : *s >= 'a' && *s <= 'f' ? *s - 'a' + 10 : -1;
		if (d < 0)
			return v;
		v = v << 4 | (unsigned long)d;
	}
}

static int contains(const char *text, const char *word)
{
	unsigned long n = strlen(word);
	for (; *text; text++)
		if (!strncmp(text, word, n))
			return 1;
	return 0;
}

UTEST(image_symbols_ascend_and_name_the_entry)
{
	UT_ASSERT(utest_mount_proc());
	long fd = sys_openat(AT_FDCWD, "/proc/kallsyms", O_RDONLY, 0);
	UT_ASSERT(fd >= 0);
	unsigned long last = 0, lines = 0, out_of_order = 0;
	int ksys_read = 0, start_kernel = 0;
	long have = 0, r;
	while ((r = sys_read((int)fd, chunk + have, sizeof chunk - 1 - (unsigned long)have)) > 0) {
		have += r;
		chunk[have] = 0;
		char *line = chunk, *nl;
		while ((nl = strchr(line, '\n'))) {
			*nl = 0;
			/* Image lines: "%08lx %c %s"; module lines end in "\t[name]". */
			if (nl - line > 11 && !strchr(line, '\t')) {
				unsigned long addr = hex(line);
				if (addr < last)
					out_of_order++;
				last = addr;
				lines++;
				if (!strcmp(line + 11, "ksys_read"))
					ksys_read = line[9] == 'T';
				if (!strcmp(line + 11, "start_kernel"))
					start_kernel = line[9] == 'T';
			}
			line = nl + 1;
		}
		have -= line - chunk;
		memmove(chunk, line, (unsigned long)have);
	}
	sys_close((int)fd);
	UT_EXPECT(lines > 10000);
	UT_EXPECT_EQ(out_of_order, 0);
	UT_EXPECT(ksys_read);
	UT_EXPECT(start_kernel);
}

UTEST(a_blocked_tasks_stack_unwinds_by_name)
{
	UT_ASSERT(utest_mount_proc());
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	long child = sys_fork();
	UT_ASSERT(child >= 0);
	if (child == 0) {
		char c;
		sys_read(p[0], &c, 1);
		sys_exit(0);
	}
	char path[32], state[256];
	user_snprintf(path, sizeof path, "/proc/%ld/stat", child);
	/* Wait until the child sleeps in its read. */
	for (int i = 0; i < 1000; i++) {
		long n = utest_read_file(path, state, sizeof state);
		char *close = n > 0 ? strchr(state, ')') : 0;
		if (close && close[2] == 'S')
			break;
		sys_sched_yield();
	}
	user_snprintf(path, sizeof path, "/proc/%ld/stack", child);
	long n = utest_read_file(path, chunk, sizeof chunk);
	UT_EXPECT(n > 0);
	UT_EXPECT(contains(chunk, "] pipe_read+0x"));
	UT_EXPECT(contains(chunk, "] ksys_read+0x"));
	UT_EXPECT(!contains(chunk, "] 0x"));
	sys_write(p[1], "x", 1);
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)child, &status, 0, 0), child);
	UT_EXPECT_EQ(status, 0);
	sys_close(p[0]);
	sys_close(p[1]);
}

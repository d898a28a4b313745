/* Function probes on a module's functions across its removal: once the
 * module is gone its functions leave every probe, so the filter listing
 * no longer shows them, a probe left with nothing goes, and the module
 * loaded again (at the same address, as a lone module is) gets no probe
 * it never asked for, where the old function's address would otherwise
 * put one on whatever function lands there. */
#include <ovrin/mman.h>

#include "../tests/trace_instance.h"
#include "modlib.h"

/* The module's get_init_owner as the probes name and list it. */
#define OWNER "_ZN12_GLOBAL__N_114get_init_ownerEPcPK12kernel_param"
#define OWNER_LISTED OWNER " [mt_basic]"

static struct tev t;

/* Written without truncation: that would reset the array's own filter,
 * and the words take effect as the file is closed. */
static long write_filter(const char *text)
{
	long fd = sys_openat(AT_FDCWD, tev_path(&t, "set_ftrace_filter"), O_WRONLY, 0);
	if (sys_failed(fd))
		return fd;
	long r = sys_write((int)fd, text, strlen(text));
	long c = sys_close((int)fd);
	return r < 0 ? r : c < 0 ? c : r;
}

/* The probe lines of the filter listing (those with a colon). */
static const char *probe_lines(void)
{
	static char text[4096], lines[4096];
	long n = utest_read_file(tev_path(&t, "set_ftrace_filter"), text, sizeof text);
	unsigned long k = 0;
	lines[0] = 0;
	if (n <= 0)
		return lines;
	text[n] = 0;
	for (char *s = text; *s;) {
		char *end = strchr(s, '\n');
		if (end)
			*end = 0;
		unsigned long len = strlen(s);
		if (strchr(s, ':') && k + len + 1 < sizeof lines) {
			memcpy(lines + k, s, len);
			lines[k + len] = '\n';
			k += len + 1;
		}
		s += len + (end ? 1 : 0);
	}
	lines[k] = 0;
	return lines;
}

/* The listing shows the lines of a set in the order of its buckets:
 * lines and want hold the same lines in any order. */
static int same_lines(const char *lines, const char *want)
{
	if (strlen(lines) != strlen(want))
		return 0;
	for (const char *w = want; *w;) {
		const char *end = strchr(w, '\n');
		char line[128];
		unsigned long len = (unsigned long)(end - w) + 1;
		if (len >= sizeof line)
			return 0;
		memcpy(line, w, len);
		line[len] = 0;
		if (!tev_contains(lines, line))
			return 0;
		w += len;
	}
	return 1;
}

#define EXPECT_LINES(want)                                                                             \
	do {                                                                                           \
		const char *got_ = probe_lines();                                                      \
		if (!same_lines(got_, want))                                                           \
			utest_fail(__FILE__, __LINE__, "probe lines", "\"%s\" != \"%s\"", got_, want); \
	} while (0)

static int tracing_on(void)
{
	char c[4] = {0};
	if (utest_read_file(tev_path(&t, "tracing_on"), c, sizeof c) <= 0)
		return -1;
	return c[0] == '1';
}

/* A removed module's addresses are taken again only once the kernel has
 * purged its lazily freed areas, which it does past 32 MiB of them: a
 * module image of 33 MiB from a page that cannot be read is allocated,
 * fails to copy and is freed, and the purge follows.  The module then
 * goes where it was before. */
static void purge_freed_areas(void)
{
	void *page = (void *)sys_mmap2(0, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	UT_EXPECT(!sys_failed((long)page));
	UT_EXPECT_EQ(mods_init_module(page, 33UL << 20, ""), -EFAULT);
	sys_munmap(page, 4096);
}

/* Reading the parameter runs the module's get_init_owner. */
static void call_module_function(void)
{
	char owner[16];
	mods_sys("mt_basic", "parameters/init_owner", owner, sizeof owner);
}

static const struct {
	/* Written one word at a time, the module's function first. */
	const char *words[2];
	/* The command's effect, seen as the array's tracing_on. */
	int before, after;
	/* The probe lines with the module loaded, and once it is gone. */
	const char *listed, *left;
	/* Taking the rest off: no word when nothing is left. */
	const char *rest;
} cases[] = {
	{{OWNER ":traceoff:3\n"}, 1, 0, OWNER_LISTED ":traceoff:count=3\n", ""},
	{{OWNER ":traceon:4\n", "sys_getppid:traceon:4\n"},
	 0,
	 1,
	 OWNER_LISTED ":traceon:count=4\nsys_getppid:traceon:count=4\n",
	 "sys_getppid:traceon:count=4\n",
	 "!sys_getppid:traceon:0\n"},
};

UTEST(a_removed_modules_functions_leave_the_probes)
{
	mods_setup();
	static const char *const none[] = {0};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		char name[16];
		user_snprintf(name, sizeof name, "modft%u", i);
		UT_ASSERT(tev_open(&t, name, none) == 0);
		purge_freed_areas();
		UT_ASSERT(mods_load("mt_basic", "") == 0);
		unsigned long first = mods_address("mt_basic");
		UT_EXPECT(tev_write(tev_path(&t, "tracing_on"), cases[i].before ? "1" : "0") > 0);
		for (unsigned w = 0; w < 2 && cases[i].words[w]; w++)
			UT_EXPECT(write_filter(cases[i].words[w]) > 0);
		EXPECT_LINES(cases[i].listed);
		call_module_function();
		UT_EXPECT_EQ(tracing_on(), cases[i].after);
		UT_EXPECT(tev_write(tev_path(&t, "tracing_on"), cases[i].before ? "1" : "0") > 0);

		UT_EXPECT_EQ(mods_delete_module("mt_basic", 0), 0);
		EXPECT_LINES(cases[i].left);

		purge_freed_areas();
		UT_ASSERT(mods_load("mt_basic", "") == 0);
		if (mods_address("mt_basic") != first)
			utest_fail(__FILE__, __LINE__, "address", "mt_basic moved from %#lx to %#lx", first,
				   mods_address("mt_basic"));
		call_module_function();
		UT_EXPECT_EQ(tracing_on(), cases[i].before);
		EXPECT_LINES(cases[i].left);
		/* The function asked for again starts afresh: nothing of the
		 * old one's is left in the probe. */
		UT_EXPECT(write_filter(cases[i].words[0]) > 0);
		EXPECT_LINES(cases[i].listed);
		UT_EXPECT_EQ(mods_delete_module("mt_basic", 0), 0);
		EXPECT_LINES(cases[i].left);

		/* What is left is named as ever. */
		if (cases[i].rest) {
			UT_EXPECT(write_filter(cases[i].rest) > 0);
			EXPECT_LINES("");
		}
		tev_close(&t);
	}
}

/* What tracefs shows of an instance as it comes and goes: a directory's
 * link count counts the directories it shows before anything of it is
 * listed. */
#include <ovrin/dirent.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/stat.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "trace_fixture.h"

#define INST TRACE_DIR "/instances/"

static const char *path_of(const char *inst, const char *file)
{
	static char path[4][192];
	static int n;
	char *p = path[n++ % 4];
	user_snprintf(p, sizeof path[0], INST "%s/%s", inst, file);
	return p;
}

static long make(const char *inst)
{
	char dir[96];
	user_snprintf(dir, sizeof dir, INST "%s", inst);
	return sys_mkdirat(AT_FDCWD, dir, 0755);
}

static long unmake(const char *inst)
{
	char dir[96];
	user_snprintf(dir, sizeof dir, INST "%s", inst);
	return sys_unlinkat(AT_FDCWD, dir, AT_REMOVEDIR);
}

/* The directories below path, or -errno. */
static long subdirs(const char *path)
{
	char buf[2048];
	long fd = sys_openat(AT_FDCWD, path, O_RDONLY | O_DIRECTORY, 0);
	if (sys_failed(fd))
		return fd;
	long count = 0, n;
	while ((n = sys_getdents64((int)fd, (struct dirent64 *)buf, sizeof buf)) > 0) {
		for (long at = 0; at < n;) {
			struct dirent64 *d = (struct dirent64 *)(buf + at);
			at += d->d_reclen;
			if (d->d_type == DT_DIR && strcmp(d->d_name, ".") && strcmp(d->d_name, ".."))
				count++;
		}
	}
	sys_close((int)fd);
	return n < 0 ? n : count;
}

static long links(const char *path)
{
	struct stat64 st;
	long r = sys_fstatat64(AT_FDCWD, path, &st, 0);
	return r ? r : (long)st.st_nlink;
}

/* A fresh instance's tree, nothing of it listed yet: each directory's
 * link count is its own two and one for each directory it shows, before
 * the listing and after it alike. */
UTEST(a_directory_counts_its_directories_before_it_is_listed)
{
	UT_ASSERT(trace_mounted() == 0);
	UT_ASSERT(make("tl-links") == 0);
	static const char *const dirs[] = {"events", "events/sched", "events/sched/sched_switch", "events/ftrace"};
	for (unsigned i = 0; i < sizeof dirs / sizeof *dirs; i++) {
		const char *dir = path_of("tl-links", dirs[i]);
		long before = links(dir);
		long shown = subdirs(dir);
		UT_EXPECT(shown >= 0);
		if (before != shown + 2)
			utest_fail(__FILE__, __LINE__, dirs[i], "%ld links before the listing, %ld directories shown",
				   before, shown);
		UT_EXPECT_EQ(links(dir), shown + 2);
	}
	UT_EXPECT_EQ(unmake("tl-links"), 0);
}

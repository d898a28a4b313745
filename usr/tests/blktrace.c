/* Block I/O tracing on the test image's memdisk0 (2 MiB): set-up, start,
 * stop and teardown through the ioctls, the records read back from the
 * relay file in debugfs (magic, process note before the task's first I/O,
 * range filter, messages), the "msg" and "dropped" files, and the disk's
 * sysfs "trace" attributes.  Where no such disk exists every case returns
 * at once. */
#include <ovrin/blkdev_ioctl.h>
#include <ovrin/blktrace_api.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mman.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define DIR "/blktrace.d"
#define NODE DIR "/dev/memdisk0"
#define DEBUG DIR "/debug"
#define RELAY DEBUG "/block/memdisk0/trace0"
#define MSG DEBUG "/block/memdisk0/msg"
#define DROPPED DEBUG "/block/memdisk0/dropped"
#define SYSTRACE DIR "/sys/block/memdisk0/trace/"
#define PAGE 4096L

static int disk = -2;

/* The disk opened for direct I/O, with debugfs and sysfs mounted; -1 when
 * the image has no memdisk0. */
static int open_disk(void)
{
	if (disk != -2)
		return disk;
	sys_mkdirat(AT_FDCWD, DIR, 0755);
	sys_mkdirat(AT_FDCWD, DIR "/dev", 0755);
	sys_mkdirat(AT_FDCWD, DEBUG, 0755);
	sys_mkdirat(AT_FDCWD, DIR "/sys", 0755);
	sys_mount("devtmpfs", DIR "/dev", "devtmpfs", 0, 0);
	sys_mount("debugfs", DEBUG, "debugfs", 0, 0);
	sys_mount("sysfs", DIR "/sys", "sysfs", 0, 0);
	long fd = sys_openat(AT_FDCWD, NODE, O_RDWR | O_DIRECT, 0);
	disk = fd < 0 ? -1 : (int)fd;
	return disk;
}

static long ioc(unsigned cmd, void *arg)
{
	return sys_ioctl(disk, cmd, (unsigned long)arg);
}

static struct blk_user_trace_setup setup_of(unsigned buf_nr, unsigned long long start, unsigned long long end)
{
	struct blk_user_trace_setup s;
	memset(&s, 0, sizeof s);
	s.buf_size = 16384;
	s.buf_nr = buf_nr;
	s.start_lba = start;
	s.end_lba = end;
	return s;
}

/* Reads one sector-aligned page at sector with direct I/O. */
static long read_at(long sector)
{
	static char *buf;
	if (!buf)
		buf = (char *)sys_mmap2(0, PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	return sys_pread64(disk, buf, PAGE, sector * 512LL);
}

static long put(const char *path, const char *text, unsigned long len)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long r = sys_write((int)fd, text, len);
	sys_close((int)fd);
	return r;
}

static long cat(const char *path, char *buf, unsigned long size)
{
	long fd = sys_openat(AT_FDCWD, path, O_RDONLY, 0);
	if (fd < 0)
		return fd;
	long n = 0, r;
	while ((unsigned long)n < size - 1 && (r = sys_read((int)fd, buf + n, size - 1 - (unsigned long)n)) > 0)
		n += r;
	buf[n] = 0;
	sys_close((int)fd);
	return n;
}

static char stream[65536];

/* The relay stream of the trace, read once it is stopped. */
static long read_stream(void)
{
	long fd = sys_openat(AT_FDCWD, RELAY, O_RDONLY, 0);
	if (fd < 0)
		return fd;
	long n = 0, r;
	while ((unsigned long)n < sizeof stream &&
	       (r = sys_read((int)fd, stream + n, sizeof stream - (unsigned long)n)) > 0)
		n += r;
	sys_close((int)fd);
	return n;
}

UTEST(setup_refusals_and_life_cycle)
{
	if (open_disk() < 0)
		return;
	struct blk_user_trace_setup s = setup_of(0, 0, 0);
	UT_EXPECT_EQ(ioc(BDEV_IOC_TRACE_SETUP, &s), -EINVAL);
	/* Nothing to start, stop or tear down yet. */
	UT_EXPECT_EQ(ioc(BDEV_IOC_TRACE_START, 0), -EINVAL);
	UT_EXPECT_EQ(ioc(BDEV_IOC_TRACE_TEARDOWN, 0), -EINVAL);
	UT_EXPECT_EQ(ioc(BDEV_IOC_TRACE_SETUP, (void *)16), -EFAULT);
	s = setup_of(4, 0, 0);
	UT_ASSERT(ioc(BDEV_IOC_TRACE_SETUP, &s) == 0);
	UT_EXPECT_STREQ(s.name, "memdisk0");
	struct blk_user_trace_setup again = setup_of(4, 0, 0);
	UT_EXPECT_EQ(ioc(BDEV_IOC_TRACE_SETUP, &again), -EBUSY);
	UT_EXPECT_EQ(ioc(BDEV_IOC_TRACE_STOP, 0), -EINVAL);
	UT_EXPECT_EQ(ioc(BDEV_IOC_TRACE_START, 0), 0);
	UT_EXPECT_EQ(ioc(BDEV_IOC_TRACE_START, 0), -EINVAL);
	UT_EXPECT_EQ(ioc(BDEV_IOC_TRACE_STOP, 0), 0);
	UT_EXPECT_EQ(ioc(BDEV_IOC_TRACE_STOP, 0), -EINVAL);
	UT_EXPECT_EQ(ioc(BDEV_IOC_TRACE_TEARDOWN, 0), 0);
	UT_EXPECT_EQ(ioc(BDEV_IOC_TRACE_TEARDOWN, 0), -EINVAL);
	UT_EXPECT_EQ(ioc(0x1280, 0), -ENOTTY);
}

UTEST(a_running_trace_torn_down_leaves_its_names_free)
{
	if (open_disk() < 0)
		return;
	for (int round = 0; round < 2; round++) {
		struct blk_user_trace_setup s = setup_of(2, 0, 0);
		UT_ASSERT(ioc(BDEV_IOC_TRACE_SETUP, &s) == 0);
		UT_EXPECT_EQ(ioc(BDEV_IOC_TRACE_START, 0), 0);
		UT_EXPECT_EQ(ioc(BDEV_IOC_TRACE_TEARDOWN, 0), 0);
		/* Its files went with it. */
		char buf[16];
		UT_EXPECT_EQ(cat(DROPPED, buf, sizeof buf), -ENOENT);
		UT_EXPECT_EQ(cat(RELAY, buf, sizeof buf), -ENOENT);
	}
}

struct seen {
	int records, bad_magic, process_first, io, outside, inside, plugs, messages, timestamps;
	char message[160];
};

static void walk(long n, long pid, long long lo, long long hi, struct seen *w)
{
	memset(w, 0, sizeof *w);
	int saw_io = 0;
	for (long at = 0; at + (long)sizeof(struct blk_io_trace) <= n;) {
		struct blk_io_trace t;
		memcpy(&t, stream + at, sizeof t);
		const char *pdu = stream + at + sizeof t;
		at += (long)sizeof t + t.pdu_len;
		w->records++;
		if (t.magic != (BLK_IO_TRACE_MAGIC | BLK_IO_TRACE_VERSION)) {
			w->bad_magic++;
			break;
		}
		unsigned what = t.action & 0xffff & ~__BLK_TA_CGROUP;
		if ((t.action >> BLK_TC_SHIFT) & BLK_TC_NOTIFY) {
			if (what == __BLK_TN_TIMESTAMP)
				w->timestamps++;
			if (what == __BLK_TN_PROCESS && t.pid == (unsigned)pid && !saw_io)
				w->process_first = 1;
			if (what == __BLK_TN_MESSAGE) {
				unsigned skip = (t.action & __BLK_TN_CGROUP) ? 8 : 0;
				unsigned len = t.pdu_len - skip < sizeof w->message - 1 ? t.pdu_len - skip
											: sizeof w->message - 1;
				memcpy(w->message, pdu + skip, len);
				w->message[len] = 0;
				w->messages++;
			}
			continue;
		}
		if (t.pid == (unsigned)pid)
			saw_io = 1;
		w->io++;
		if (what == __BLK_TA_PLUG)
			w->plugs++;
		if (t.sector && ((long long)t.sector < lo || (long long)t.sector > hi))
			w->outside++;
		if (t.sector >= (unsigned long long)lo && t.sector <= (unsigned long long)hi)
			w->inside++;
	}
}

UTEST(records_in_the_relay_file)
{
	if (open_disk() < 0)
		return;
	/* Sectors 64 to 71 only. */
	struct blk_user_trace_setup s = setup_of(4, 64, 71);
	UT_ASSERT(ioc(BDEV_IOC_TRACE_SETUP, &s) == 0);
	UT_EXPECT_EQ(ioc(BDEV_IOC_TRACE_START, 0), 0);
	UT_EXPECT_EQ(read_at(512), PAGE);
	UT_EXPECT_EQ(read_at(64), PAGE);
	/* A buffered read outside the range: its read-ahead runs under a
	 * plug. */
	long plain = sys_openat(AT_FDCWD, NODE, O_RDONLY, 0);
	UT_ASSERT(plain >= 0);
	UT_EXPECT_EQ(sys_ioctl((int)plain, BDEV_IOC_FLUSH_BUFFERS, 0), 0);
	static char cached[PAGE];
	UT_EXPECT_EQ(sys_pread64((int)plain, cached, PAGE, 1024 * 512LL), PAGE);
	sys_close((int)plain);
	static char text[130];
	memset(text, 'm', sizeof text);
	memcpy(text, "marker ", 7);
	UT_EXPECT_EQ(put(MSG, text, 128), -EINVAL);
	UT_EXPECT_EQ(put(MSG, text, 127), 127);
	/* Records after a message of odd length lie off their alignment:
	 * whole all the same. */
	UT_EXPECT_EQ(read_at(68), PAGE);
	UT_EXPECT_EQ(ioc(BDEV_IOC_TRACE_STOP, 0), 0);
	char buf[16];
	UT_EXPECT_EQ(cat(DROPPED, buf, sizeof buf), 2);
	UT_EXPECT_STREQ(buf, "0\n");
	long n = read_stream();
	UT_ASSERT(n > 0);
	struct seen w;
	walk(n, sys_getpid(), 64, 71, &w);
	UT_EXPECT_EQ(w.bad_magic, 0);
	UT_EXPECT_EQ(w.timestamps, 1);
	UT_EXPECT_EQ(w.process_first, 1);
	/* The reads of sectors 64 and 68 on: queued, issued, completed at
	 * least. */
	UT_EXPECT(w.inside >= 6);
	UT_EXPECT_EQ(w.outside, 0);
	/* A plug has no sector: kept whatever the range. */
	UT_EXPECT(w.plugs >= 1);
	UT_EXPECT_EQ(w.messages, 1);
	UT_EXPECT_EQ(strlen(w.message), 127);
	UT_EXPECT_EQ(memcmp(w.message, "marker mmm", 10), 0);
	UT_EXPECT_EQ(ioc(BDEV_IOC_TRACE_TEARDOWN, 0), 0);
}

/* The "blk" tracer with "blk_cgroup" records the group that issued each
 * I/O, and "blk_cgname" prints its path; without "blk_cgroup", neither. */
UTEST(the_blk_tracer_names_the_issuing_group)
{
	if (open_disk() < 0)
		return;
	sys_mkdirat(AT_FDCWD, DIR "/tr", 0755);
	UT_ASSERT(sys_mount("tracefs", DIR "/tr", "tracefs", 0, 0) == 0);
	sys_mkdirat(AT_FDCWD, DIR "/cg", 0755);
	UT_ASSERT(sys_mount("cgroup2", DIR "/cg", "cgroup2", 0, 0) == 0);
	UT_EXPECT(put(DIR "/cg/cgroup.subtree_control", "+io", 3) == 3);
	UT_ASSERT(sys_mkdirat(AT_FDCWD, DIR "/cg/blkt", 0755) == 0);
	char pid[16];
	long n = user_snprintf(pid, sizeof pid, "%ld", sys_getpid());
	UT_ASSERT(put(DIR "/cg/blkt/cgroup.procs", pid, (unsigned long)n) == n);
	UT_ASSERT(put(DIR "/tr/current_tracer", "blk", 3) == 3);
	static char trace[16384];
	static const struct {
		const char *cgroup, *cgname;
		int named;
	} rows[] = {
		{"1", "1", 1},
		{"0", "1", 0},
	};
	for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		put(DIR "/tr/options/blk_cgroup", rows[i].cgroup, 1);
		put(DIR "/tr/options/blk_cgname", rows[i].cgname, 1);
		sys_close((int)sys_openat(AT_FDCWD, DIR "/tr/trace", O_WRONLY | O_TRUNC, 0));
		UT_EXPECT_EQ(put(SYSTRACE "enable", "1", 1), 1);
		UT_EXPECT_EQ(read_at(96), PAGE);
		UT_EXPECT_EQ(put(SYSTRACE "enable", "0", 1), 1);
		UT_EXPECT(cat(DIR "/tr/trace", trace, sizeof trace) > 0);
		int named = 0;
		for (const char *at = trace; *at; at++)
			named += !strncmp(at, " /blkt ", 7);
		if (rows[i].named ? named < 2 : named != 0)
			utest_fail(__FILE__, __LINE__, rows[i].cgroup, "%d lines name the group:\n%s", named, trace);
	}
	put(DIR "/tr/options/blk_cgroup", "0", 1);
	put(DIR "/tr/options/blk_cgname", "0", 1);
	UT_EXPECT_EQ(put(DIR "/tr/current_tracer", "nop", 3), 3);
	UT_EXPECT(put(DIR "/cg/cgroup.procs", pid, (unsigned long)n) == n);
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, DIR "/cg/blkt", AT_REMOVEDIR), 0);
}

/* A reader that maps the relay file sees the records written after it
 * mapped and first read the buffer, byte for byte as read() gives them. */
UTEST(the_mapped_relay_buffer_shows_the_records)
{
	if (open_disk() < 0)
		return;
	struct blk_user_trace_setup s = setup_of(4, 0, 0);
	UT_ASSERT(ioc(BDEV_IOC_TRACE_SETUP, &s) == 0);
	long fd = sys_openat(AT_FDCWD, RELAY, O_RDONLY, 0);
	UT_ASSERT(fd >= 0);
	const unsigned long size = 4 * 16384;
	UT_EXPECT_EQ((long)sys_mmap2(0, size / 2, PROT_READ, MAP_SHARED, (int)fd, 0), -EINVAL);
	const volatile unsigned char *map =
		(const volatile unsigned char *)sys_mmap2(0, size, PROT_READ, MAP_SHARED, (int)fd, 0);
	UT_ASSERT(!sys_failed((long)map));
	/* Every line of the first sub-buffer read once while still empty. */
	unsigned sum = 0;
	for (unsigned long i = 0; i < 16384; i += 32)
		sum += map[i];
	UT_EXPECT_EQ(sum, 0);
	UT_EXPECT_EQ(ioc(BDEV_IOC_TRACE_START, 0), 0);
	UT_EXPECT_EQ(read_at(96), PAGE);
	UT_EXPECT_EQ(put(MSG, "mapped", 6), 6);
	UT_EXPECT_EQ(ioc(BDEV_IOC_TRACE_STOP, 0), 0);
	long n = read_stream();
	UT_ASSERT(n > (long)sizeof(struct blk_io_trace) && n < 16384);
	long differ = 0;
	for (long i = 0; i < n; i++)
		differ += map[i] != (unsigned char)stream[i];
	UT_EXPECT_EQ(differ, 0);
	UT_EXPECT_EQ(sys_munmap((void *)map, size), 0);
	sys_close((int)fd);
	UT_EXPECT_EQ(ioc(BDEV_IOC_TRACE_TEARDOWN, 0), 0);
}

UTEST(sysfs_attributes)
{
	if (open_disk() < 0)
		return;
	char buf[128];
	UT_EXPECT_EQ(cat(SYSTRACE "enable", buf, sizeof buf), 2);
	UT_EXPECT_STREQ(buf, "0\n");
	UT_EXPECT(cat(SYSTRACE "pid", buf, sizeof buf) > 0);
	UT_EXPECT_STREQ(buf, "disabled\n");
	static const struct {
		const char *text;
		long result;
		const char *mask;
	} rows[] = {
		{"read,Write,queue", 16, "read,write,queue\n"},
		{"0x4", 3, "flush\n"},
		{"read, write", -EINVAL, "flush\n"},
		{"read,nosuch", -EINVAL, "flush\n"},
		{" issue,,complete\n", 17, "issue,complete\n"},
	};
	for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		long r = put(SYSTRACE "act_mask", rows[i].text, strlen(rows[i].text));
		if (r != rows[i].result)
			utest_fail(__FILE__, __LINE__, rows[i].text, "%ld != %ld", r, rows[i].result);
		cat(SYSTRACE "act_mask", buf, sizeof buf);
		if (strcmp(buf, rows[i].mask))
			utest_fail(__FILE__, __LINE__, rows[i].text, "mask %s", buf);
	}
	/* The first write made a trace of the whole disk. */
	UT_EXPECT_EQ(cat(SYSTRACE "enable", buf, sizeof buf), 2);
	UT_EXPECT_STREQ(buf, "1\n");
	cat(SYSTRACE "end_lba", buf, sizeof buf);
	UT_EXPECT_STREQ(buf, "4096\n");
	UT_EXPECT_EQ(put(SYSTRACE "pid", "12x", 3), -EINVAL);
	UT_EXPECT_EQ(put(SYSTRACE "pid", "7", 1), 1);
	cat(SYSTRACE "pid", buf, sizeof buf);
	UT_EXPECT_STREQ(buf, "7\n");
	/* A trace exists: the ioctl's set-up is refused. */
	struct blk_user_trace_setup s = setup_of(4, 0, 0);
	UT_EXPECT_EQ(ioc(BDEV_IOC_TRACE_SETUP, &s), -EBUSY);
	UT_EXPECT_EQ(put(SYSTRACE "enable", "0", 1), 1);
	cat(SYSTRACE "pid", buf, sizeof buf);
	UT_EXPECT_STREQ(buf, "disabled\n");
}

/* Others than root reach none of it: not the disk's node, not the trace's
 * debugfs files, not the sysfs settings (which they may read), not the
 * "blk" tracer's settings in tracefs.  Given the descriptor root opened,
 * the set-up's checks still hold for them. */
static void refused_to_others(int who, void *arg)
{
	(void)who;
	(void)arg;
	char buf[32];
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, NODE, O_RDONLY, 0), -EACCES);
	UT_EXPECT_EQ(put(MSG, "note", 4), -EACCES);
	UT_EXPECT_EQ(cat(DROPPED, buf, sizeof buf), -EACCES);
	UT_EXPECT_EQ(put(SYSTRACE "enable", "0", 1), -EACCES);
	UT_EXPECT_EQ(put(SYSTRACE "act_mask", "read", 4), -EACCES);
	UT_EXPECT_EQ(put(SYSTRACE "pid", "1", 1), -EACCES);
	UT_EXPECT_EQ(cat(SYSTRACE "enable", buf, sizeof buf), 2);
	UT_EXPECT_STREQ(buf, "1\n");
	UT_EXPECT_EQ(put(DIR "/tracing/current_tracer", "blk", 3), -EACCES);
	UT_EXPECT_EQ(put(DIR "/tracing/options/blk_classic", "1", 1), -EACCES);
	struct blk_user_trace_setup s = setup_of(0, 0, 0);
	UT_EXPECT_EQ(ioc(BDEV_IOC_TRACE_SETUP, &s), -EINVAL);
	s = setup_of(4, 0, 0);
	UT_EXPECT_EQ(ioc(BDEV_IOC_TRACE_SETUP, &s), -EBUSY);
}

UTEST(refused_to_others_than_root)
{
	if (open_disk() < 0)
		return;
	sys_mkdirat(AT_FDCWD, DIR "/tracing", 0755);
	UT_ASSERT(sys_mount("tracefs", DIR "/tracing", "tracefs", 0, 0) == 0);
	struct blk_user_trace_setup s = setup_of(2, 0, 0);
	UT_ASSERT(ioc(BDEV_IOC_TRACE_SETUP, &s) == 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, refused_to_others, 0);
	/* Root's own view: the trace as it was set up. */
	char buf[32];
	UT_EXPECT_EQ(cat(DROPPED, buf, sizeof buf), 2);
	UT_EXPECT_EQ(ioc(BDEV_IOC_TRACE_TEARDOWN, 0), 0);
}

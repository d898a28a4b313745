/* The mapped ring buffer of perf_event_open as a program sees it: its
 * sizes and refusals, the lock limit for callers without privilege, a
 * program reading the samples of its own page faults through the
 * mapping; the records of its mappings (made, made executable, a stack
 * grown), names, children, namespaces, switches and BPF programs; a
 * control group's counter; and samples with the kernel's and its own
 * frames. */
#include "perf_fixture.h"

#define DATA_PAGES 8

struct mapping {
	long fd;
	char *base;
	unsigned long len;
};

static long map_event(long fd, unsigned long pages, int prot, int flags, unsigned long pgoff)
{
	return sys_mmap2(0, pages * 4096, prot, flags, (int)fd, pgoff);
}

static int mapped(long p)
{
	return p > 0 || p < -4095;
}

/* Bytes at a position of the data area, wrapping at its end. */
static void ring_read(const volatile struct perf_event_mmap_page *pg, unsigned long long pos, void *out,
		      unsigned int len)
{
	const volatile unsigned char *data = (const volatile unsigned char *)pg + pg->data_offset;
	for (unsigned int i = 0; i < len; i++)
		((unsigned char *)out)[i] = data[(pos + i) & (pg->data_size - 1)];
}

UTEST(mapping_sizes_and_offsets)
{
	struct perf_event_attr a = software(PERF_COUNT_SW_PAGE_FAULTS);
	a.sample_period = 1;
	long fd = perf_event_open(&a, 0, -1, -1, 0);
	UT_ASSERT(fd >= 0);
	static const struct {
		unsigned long pages;
		int flags;
		unsigned long pgoff;
		long error;
	} refused[] = {
		{4, MAP_SHARED, 0, -EINVAL},  /* three data pages */
		{3, MAP_PRIVATE, 0, -EINVAL}, /* not shared */
		{1, MAP_SHARED, 1, -EINVAL},  /* an offset before any data mapping */
	};
	for (unsigned int i = 0; i < sizeof refused / sizeof refused[0]; i++)
		UT_EXPECT_EQ(
			map_event(fd, refused[i].pages, PROT_READ | PROT_WRITE, refused[i].flags, refused[i].pgoff),
			refused[i].error);

	/* The control page alone: no data area, every sample lost. */
	long one = map_event(fd, 1, PROT_READ, MAP_SHARED, 0);
	UT_ASSERT(mapped(one));
	const volatile struct perf_event_mmap_page *pg = (const void *)one;
	UT_EXPECT_EQ(pg->size, 96);
	UT_EXPECT_EQ(pg->data_offset, 4096);
	UT_EXPECT_EQ(pg->data_size, 0);
	UT_EXPECT_EQ(pg->version, 0);
	UT_EXPECT_EQ(pg->cap_bit0_is_deprecated, 1);
	/* A second mapping must have the same size. */
	UT_EXPECT_EQ(map_event(fd, 3, PROT_READ, MAP_SHARED, 0), -EINVAL);
	long again = map_event(fd, 1, PROT_READ, MAP_SHARED, 0);
	UT_ASSERT(mapped(again));
	UT_EXPECT_EQ(((const volatile struct perf_event_mmap_page *)again)->size, 96);
	touch_pages(2);
	sys_munmap((void *)again, 4096);
	sys_munmap((void *)one, 4096);
	sys_close((int)fd);

	/* Once unmapped, another size may be chosen. */
	fd = perf_event_open(&a, 0, -1, -1, 0);
	UT_ASSERT(fd >= 0);
	long three = map_event(fd, 3, PROT_READ, MAP_SHARED, 0);
	UT_ASSERT(mapped(three));
	UT_EXPECT_EQ(((const volatile struct perf_event_mmap_page *)three)->data_size, 2 * 4096);
	sys_munmap((void *)three, 3 * 4096);
	three = map_event(fd, 5, PROT_READ, MAP_SHARED, 0);
	UT_ASSERT(mapped(three));
	UT_EXPECT_EQ(((const volatile struct perf_event_mmap_page *)three)->data_size, 4 * 4096);
	sys_munmap((void *)three, 5 * 4096);
	sys_close((int)fd);
}

/* The AUX area goes above the data area at the offset and size the control
 * page names; a source without one refuses it only once those agree. */
static void aux_area_refused(int who, void *arg)
{
	(void)who;
	long fd = *(long *)arg;
	/* No data area yet. */
	UT_EXPECT_EQ(map_event(fd, 2, PROT_READ, MAP_SHARED, 4), -EINVAL);
	long base = map_event(fd, 1 + 2, PROT_READ | PROT_WRITE, MAP_SHARED, 0);
	UT_ASSERT(mapped(base));
	volatile struct perf_event_mmap_page *pg = (volatile struct perf_event_mmap_page *)base;
	static const struct {
		unsigned long long offset, size;
		unsigned long pages, pgoff;
		long error;
	} rows[] = {
		{2 * 4096, 2 * 4096, 2, 2, -EINVAL},	 /* on the data area's last page */
		{4 * 4096, 2 * 4096, 2, 5, -EINVAL},	 /* not where the control page says */
		{4 * 4096, 4 * 4096, 2, 4, -EINVAL},	 /* another size than it says */
		{4 * 4096, 3 * 4096, 3, 4, -EINVAL},	 /* not a power of two */
		{4 * 4096, 2 * 4096, 2, 4, -EOPNOTSUPP}, /* all agree: no AUX on this source */
		{8 * 4096, 1 * 4096, 1, 8, -EOPNOTSUPP},
	};
	for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		pg->aux_offset = rows[i].offset;
		pg->aux_size = rows[i].size;
		long r = map_event(fd, rows[i].pages, PROT_READ, MAP_SHARED, rows[i].pgoff);
		if (r != rows[i].error)
			utest_fail(__FILE__, __LINE__, "aux mapping", "row %u: %ld != %ld", i, r, rows[i].error);
	}
	/* The data area is as it was. */
	UT_EXPECT_EQ(pg->data_size, 2 * 4096);
	UT_EXPECT_EQ(pg->aux_head, 0);
	sys_munmap((void *)base, 3 * 4096);
}

UTEST(aux_area_mapping_refusals)
{
	struct perf_event_attr a = software(PERF_COUNT_SW_PAGE_FAULTS);
	a.sample_period = 1;
	long fd = perf_event_open(&a, 0, -1, -1, 0);
	UT_ASSERT(fd >= 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, aux_area_refused, &fd);
	sys_close((int)fd);
}

UTEST(a_program_reads_its_fault_samples_through_the_mapping)
{
	struct perf_event_attr a = software(PERF_COUNT_SW_PAGE_FAULTS);
	a.sample_period = 1;
	a.sample_type = PERF_SAMPLE_IP | PERF_SAMPLE_TID | PERF_SAMPLE_ADDR | PERF_SAMPLE_CALLCHAIN;
	a.disabled = 1;
	a.exclude_kernel = 1;
	a.exclude_hv = 1;
	long fd = perf_event_open(&a, 0, -1, -1, 0);
	UT_ASSERT(fd >= 0);
	long base = map_event(fd, 1 + DATA_PAGES, PROT_READ | PROT_WRITE, MAP_SHARED, 0);
	UT_ASSERT(mapped(base));
	volatile struct perf_event_mmap_page *pg = (volatile struct perf_event_mmap_page *)base;
	UT_EXPECT_EQ(pg->data_size, DATA_PAGES * 4096);

	/* Fresh pages, each written once while the event is on. */
	enum { PAGES = 6 };
	long region = sys_mmap2(0, PAGES * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	UT_ASSERT(mapped(region));
	UT_EXPECT_EQ(sys_ioctl((int)fd, PERF_EVENT_IOC_ENABLE, 0), 0);
	for (int i = 0; i < PAGES; i++)
		((volatile char *)region)[i * 4096] = 1;
	UT_EXPECT_EQ(sys_ioctl((int)fd, PERF_EVENT_IOC_DISABLE, 0), 0);

	unsigned long long head = pg->data_head;
	__asm__ volatile("" ::: "memory");
	unsigned long long pos = pg->data_tail;
	int seen[PAGES] = {0};
	int samples = 0;
	while (pos < head) {
		struct perf_event_header h;
		ring_read(pg, pos, &h, sizeof h);
		UT_ASSERT(h.size >= sizeof h && h.size % 8 == 0);
		if (h.type == PERF_RECORD_SAMPLE) {
			struct {
				unsigned long long ip;
				unsigned int pid, tid;
				unsigned long long addr;
				unsigned long long nr;
			} s;
			ring_read(pg, pos + sizeof h, &s, sizeof s);
			samples++;
			UT_EXPECT_EQ(h.misc & PERF_RECORD_MISC_CPUMODE_MASK, PERF_RECORD_MISC_USER);
			UT_EXPECT_EQ(s.pid, sys_getpid());
			UT_EXPECT_EQ(s.tid, sys_gettid());
			UT_EXPECT(s.ip != 0);
			/* The record holds the chain it announces. */
			UT_EXPECT_EQ(h.size, sizeof h + sizeof s + 8 * s.nr);
			if (s.addr >= (unsigned long)region && s.addr < (unsigned long)region + PAGES * 4096)
				seen[(s.addr - (unsigned long)region) / 4096]++;
		}
		pos += h.size;
	}
	pg->data_tail = head;
	UT_EXPECT_EQ(pg->data_tail, head);
	UT_EXPECT(samples >= PAGES);
	for (int i = 0; i < PAGES; i++)
		UT_EXPECT_EQ(seen[i], 1);
	sys_munmap((void *)region, PAGES * 4096);
	sys_munmap((void *)base, (1 + DATA_PAGES) * 4096);
	sys_close((int)fd);
}

/* Past the per-user allowance of 516 KiB the mapping is charged to the
 * locked-memory limit, which only CAP_IPC_LOCK passes. */
static void over_the_lock_limit(int who, void *arg)
{
	(void)who;
	long fd = *(long *)arg;
	/* 257 pages are 128 past the allowance: a limit of exactly 128
	 * pages holds them, one page less does not. */
	long p = map_event(fd, 1 + 256, PROT_READ, MAP_SHARED, 0);
	UT_EXPECT(mapped(p));
	if (mapped(p))
		sys_munmap((void *)p, 257 * 4096);
	struct rlimit lim = {127 * 4096, 127 * 4096};
	UT_EXPECT_EQ(sys_setrlimit(RLIMIT_MEMLOCK, &lim), 0);
	UT_EXPECT_EQ(map_event(fd, 1 + 256, PROT_READ, MAP_SHARED, 0), -EPERM);
	lim.rlim_cur = lim.rlim_max = 64 * 1024;
	UT_EXPECT_EQ(sys_setrlimit(RLIMIT_MEMLOCK, &lim), 0);
	UT_EXPECT_EQ(map_event(fd, 1 + 256, PROT_READ, MAP_SHARED, 0), -EPERM);
	/* Within the allowance nothing is charged to the limit. */
	p = map_event(fd, 1 + 8, PROT_READ, MAP_SHARED, 0);
	UT_EXPECT(mapped(p));
	if (mapped(p))
		sys_munmap((void *)p, 9 * 4096);
}

UTEST(the_lock_limit_refuses_large_mappings_without_privilege)
{
	struct perf_event_attr a = software(PERF_COUNT_SW_PAGE_FAULTS);
	a.sample_period = 1;
	long fd = perf_event_open(&a, 0, -1, -1, 0);
	UT_ASSERT(fd >= 0);
	struct rlimit saved, exact = {128 * 4096, 128 * 4096};
	UT_ASSERT(sys_getrlimit(RLIMIT_MEMLOCK, &saved) == 0);
	UT_ASSERT(sys_setrlimit(RLIMIT_MEMLOCK, &exact) == 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, over_the_lock_limit, &fd);
	UT_EXPECT_EQ(sys_setrlimit(RLIMIT_MEMLOCK, &saved), 0);
	/* With the capability the same mapping is made. */
	long p = map_event(fd, 1 + 256, PROT_READ, MAP_SHARED, 0);
	UT_EXPECT(mapped(p));
	if (mapped(p))
		sys_munmap((void *)p, 257 * 4096);
	sys_close((int)fd);
}

/* Only the control page may be written: a write to a data page is
 * SIGBUS, for the child that tries. */
UTEST(writing_a_data_page_is_a_bus_error)
{
	struct perf_event_attr a = software(PERF_COUNT_SW_PAGE_FAULTS);
	a.sample_period = 1;
	long fd = perf_event_open(&a, 0, -1, -1, 0);
	UT_ASSERT(fd >= 0);
	long base = map_event(fd, 1 + 2, PROT_READ | PROT_WRITE, MAP_SHARED, 0);
	UT_ASSERT(mapped(base));
	static const int pages[] = {1, 2};
	for (unsigned int i = 0; i < sizeof pages / sizeof pages[0]; i++) {
		long pid = sys_fork();
		if (!pid) {
			/* The mapping is not inherited: the child makes its own
			 * (sharing the buffer), reads (allowed), then writes. */
			long own = map_event(fd, 1 + 2, PROT_READ | PROT_WRITE, MAP_SHARED, 0);
			if (!mapped(own))
				sys_exit(1);
			volatile char *p = (volatile char *)own + pages[i] * 4096;
			(void)*p;
			*p = 1;
			sys_exit(0);
		}
		UT_ASSERT(pid > 0);
		int status;
		UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
		UT_EXPECT_EQ(status & 0x7f, SIGBUS);
	}
	((volatile struct perf_event_mmap_page *)base)->data_tail = 8;
	UT_EXPECT_EQ(((volatile struct perf_event_mmap_page *)base)->data_tail, 8);
	sys_munmap((void *)base, 3 * 4096);
	sys_close((int)fd);
}

/* The first record of a type at or after *pos, copied into rec. */
static int next_record(const volatile struct perf_event_mmap_page *pg, unsigned long long *pos, unsigned int type,
		       void *rec, unsigned int room)
{
	unsigned long long head = pg->data_head;
	__asm__ volatile("" ::: "memory");
	while (*pos < head) {
		struct perf_event_header h;
		ring_read(pg, *pos, &h, sizeof h);
		if (h.size < sizeof h)
			return 0;
		unsigned long long at = *pos;
		*pos += h.size;
		if (h.type == type) {
			ring_read(pg, at, rec, h.size < room ? h.size : room);
			return 1;
		}
	}
	return 0;
}

UTEST(records_of_mappings_names_and_children)
{
	struct perf_event_attr a = software(PERF_COUNT_SW_DUMMY);
	a.mmap = 1;
	a.mmap_data = 1;
	a.comm = 1;
	a.task = 1;
	long fd = perf_event_open(&a, 0, -1, -1, 0);
	UT_ASSERT(fd >= 0);
	long base = map_event(fd, 1 + DATA_PAGES, PROT_READ | PROT_WRITE, MAP_SHARED, 0);
	UT_ASSERT(mapped(base));
	const volatile struct perf_event_mmap_page *pg = (const void *)base;
	unsigned long long pos = 0;
	struct {
		struct perf_event_header h;
		unsigned int pid, tid;
		unsigned long long start, len, pgoff;
		char name[64];
	} m;

	/* The buffer's own mapping came first. */
	UT_ASSERT(next_record(pg, &pos, PERF_RECORD_MMAP, &m, sizeof m));
	UT_EXPECT_STREQ(m.name, "anon_inode:[perf_event]");
	UT_EXPECT_EQ(m.len, (1 + DATA_PAGES) * 4096);

	/* An anonymous data mapping (readable areas of this program may
	 * also run code, so this one is not). */
	long anon = sys_mmap2(0, 2 * 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	UT_ASSERT(mapped(anon));
	UT_ASSERT(next_record(pg, &pos, PERF_RECORD_MMAP, &m, sizeof m));
	UT_EXPECT_EQ(m.h.misc, PERF_RECORD_MISC_USER | PERF_RECORD_MISC_MMAP_DATA);
	UT_EXPECT_EQ(m.h.size, 40 + 8);
	UT_EXPECT_EQ(m.start, (unsigned long)anon);
	UT_EXPECT_EQ(m.len, 2 * 4096);
	UT_EXPECT_EQ(m.pid, sys_getpid());
	UT_EXPECT_STREQ(m.name, "//anon");

	/* Made executable it is reported again; made writable it is not. */
	UT_EXPECT_EQ(sys_mprotect((void *)(anon + 4096), 4096, PROT_WRITE), 0);
	UT_EXPECT_EQ(sys_mprotect((void *)anon, 4096, PROT_READ | PROT_EXEC), 0);
	UT_ASSERT(next_record(pg, &pos, PERF_RECORD_MMAP, &m, sizeof m));
	UT_EXPECT_EQ(m.h.misc, PERF_RECORD_MISC_USER);
	UT_EXPECT_EQ(m.start, (unsigned long)anon);
	UT_EXPECT_EQ(m.len, 4096);

	/* The stack grows down to a page far below its end. */
	char here;
	volatile char *low = (volatile char *)(((unsigned long)&here - (1ul << 20)) & ~4095ul);
	*low = 1;
	UT_ASSERT(next_record(pg, &pos, PERF_RECORD_MMAP, &m, sizeof m));
	UT_EXPECT_STREQ(m.name, "[stack]");
	UT_EXPECT_EQ(m.start, (unsigned long)low);
	UT_EXPECT(m.start + m.len > (unsigned long)&here);

	/* The heap grows. */
	long brk = sys_brk(0);
	UT_ASSERT(sys_brk((void *)(brk + 4096)) == brk + 4096);
	UT_ASSERT(next_record(pg, &pos, PERF_RECORD_MMAP, &m, sizeof m));
	UT_EXPECT_STREQ(m.name, "[heap]");

	/* A file mapped for execution: its path, no data flag. */
	long file = sys_openat(AT_FDCWD, "/bin/perf_events", O_RDONLY, 0);
	UT_ASSERT(file >= 0);
	long code = sys_mmap2(0, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE, (int)file, 0);
	UT_ASSERT(mapped(code));
	UT_ASSERT(next_record(pg, &pos, PERF_RECORD_MMAP, &m, sizeof m));
	UT_EXPECT_EQ(m.h.misc, PERF_RECORD_MISC_USER);
	UT_EXPECT_STREQ(m.name, "/bin/perf_events");
	UT_EXPECT_EQ(m.h.size, 40 + 24);
	sys_munmap((void *)code, 4096);
	sys_close((int)file);

	/* Names of 7 and 8 characters take 8 and 16 bytes. */
	static const struct {
		const char *name;
		unsigned int size;
	} names[] = {{"seven77", 24}, {"eight888", 32}};
	struct {
		struct perf_event_header h;
		unsigned int pid, tid;
		char comm[16];
	} c;
	for (unsigned int i = 0; i < 2; i++) {
		UT_EXPECT_EQ(sys_prctl(15 /* PR_SET_NAME */, (unsigned long)names[i].name, 0, 0, 0), 0);
		UT_ASSERT(next_record(pg, &pos, PERF_RECORD_COMM, &c, sizeof c));
		UT_EXPECT_EQ(c.h.size, names[i].size);
		UT_EXPECT_EQ(c.h.misc, 0);
		UT_EXPECT_EQ(c.tid, sys_gettid());
		UT_EXPECT_STREQ(c.comm, names[i].name);
	}

	/* A child: its fork, with this task as the parent. */
	long pid = sys_fork();
	if (!pid)
		sys_exit(0);
	UT_ASSERT(pid > 0);
	int status;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	struct {
		struct perf_event_header h;
		unsigned int pid, ppid, tid, ptid;
		unsigned long long time;
	} t;
	UT_ASSERT(next_record(pg, &pos, PERF_RECORD_FORK, &t, sizeof t));
	UT_EXPECT_EQ(t.h.size, 32);
	UT_EXPECT_EQ(t.pid, pid);
	UT_EXPECT_EQ(t.ppid, sys_getpid());
	UT_EXPECT(t.time != 0);

	sys_munmap((void *)anon, 2 * 4096);
	sys_munmap((void *)base, (1 + DATA_PAGES) * 4096);
	sys_close((int)fd);
}

/* A task's switch records: out while still runnable (it yielded to a
 * child that is runnable too) is marked preempted, out to wait is not; in
 * has neither.  The child yields until told to stop, so it is runnable
 * when the parent yields and still alive when the parent waits for it,
 * whatever else the parent slept on meanwhile.  A yield need not switch
 * (a child placed far behind in virtual time waits for the slice's end):
 * the parent yields until the child has run, which it can only do by
 * taking the processor from the runnable parent. */
UTEST(switch_records_tell_a_preempted_task_from_a_waiting_one)
{
	struct perf_event_attr a = software(PERF_COUNT_SW_DUMMY);
	a.context_switch = 1;
	long fd = perf_event_open(&a, 0, -1, -1, 0);
	UT_ASSERT(fd >= 0);
	long base = map_event(fd, 1 + DATA_PAGES, PROT_READ, MAP_SHARED, 0);
	UT_ASSERT(mapped(base));
	const volatile struct perf_event_mmap_page *pg = (const void *)base;
	long shared = sys_mmap2(0, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	UT_ASSERT(mapped(shared));
	volatile int *stop = (volatile int *)shared;

	volatile int *ran = stop + 1;

	long pid = sys_fork();
	if (!pid) {
		*ran = 1;
		while (!*stop)
			sys_sched_yield();
		sys_exit(0);
	}
	UT_ASSERT(pid > 0);
	while (!*ran)
		sys_sched_yield();
	*stop = 1;
	int status;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	sys_munmap((void *)shared, 4096);

	int seen[3] = {0}; /* in, out waiting, out preempted */
	unsigned long long pos = 0;
	struct perf_event_header h;
	while (next_record(pg, &pos, PERF_RECORD_SWITCH, &h, sizeof h)) {
		UT_EXPECT_EQ(h.size, sizeof h);
		if (h.misc == 0)
			seen[0]++;
		else if (h.misc == PERF_RECORD_MISC_SWITCH_OUT)
			seen[1]++;
		else if (h.misc == (PERF_RECORD_MISC_SWITCH_OUT | PERF_RECORD_MISC_SWITCH_OUT_PREEMPT))
			seen[2]++;
		else
			UT_EXPECT_EQ(h.misc, 0);
	}
	UT_EXPECT(seen[0] >= 2);
	UT_EXPECT(seen[1] >= 1);
	UT_EXPECT(seen[2] >= 1);
	UT_EXPECT_EQ(seen[0], seen[1] + seen[2]);
	sys_munmap((void *)base, (1 + DATA_PAGES) * 4096);
	sys_close((int)fd);
}

/* A program loaded and unloaded: its symbol appears and goes, and the
 * load and unload name the same program. */
UTEST(a_bpf_programs_symbol_and_load_records)
{
	struct perf_event_attr a = software(PERF_COUNT_SW_DUMMY);
	a.ksymbol = 1;
	a.bpf_event = 1;
	long fd = perf_event_open(&a, 0, -1, -1, 0);
	UT_ASSERT(fd >= 0);
	long base = map_event(fd, 1 + DATA_PAGES, PROT_READ, MAP_SHARED, 0);
	UT_ASSERT(mapped(base));
	const volatile struct perf_event_mmap_page *pg = (const void *)base;

	struct bpf_insn prog[2] = {
		{.code = BPF_ALU64 | BPF_MOV | BPF_K, .dst_reg = 0, .imm = 0},
		{.code = BPF_JMP | BPF_EXIT},
	};
	union bpf_attr attr;
	for (unsigned int i = 0; i < sizeof attr; i++)
		((char *)&attr)[i] = 0;
	attr.prog_type = BPF_PROG_TYPE_SOCKET_FILTER;
	attr.insns = (unsigned long)prog;
	attr.insn_cnt = 2;
	attr.license = (unsigned long)"GPL";
	const char pname[] = "perfprobe";
	for (unsigned int i = 0; i < sizeof pname; i++)
		attr.prog_name[i] = pname[i];
	long prog_fd = syscall3(__NR_bpf, BPF_PROG_LOAD, __SC(&attr), sizeof attr);
	UT_ASSERT(prog_fd >= 0);
	sys_close((int)prog_fd);

	struct {
		struct perf_event_header h;
		unsigned long long addr;
		unsigned int len;
		unsigned short type, flags;
		char name[48];
	} k[2];
	struct {
		struct perf_event_header h;
		unsigned short type, flags;
		unsigned int id;
		unsigned char tag[8];
	} b[2];
	unsigned long long pos = 0;
	for (int i = 0; i < 2; i++) {
		UT_ASSERT(next_record(pg, &pos, PERF_RECORD_KSYMBOL, &k[i], sizeof k[i]));
		UT_ASSERT(next_record(pg, &pos, PERF_RECORD_BPF_EVENT, &b[i], sizeof b[i]));
		UT_EXPECT_EQ(k[i].type, PERF_RECORD_KSYMBOL_TYPE_BPF);
		UT_EXPECT_EQ(k[i].flags, i ? PERF_RECORD_KSYMBOL_FLAGS_UNREGISTER : 0);
		UT_EXPECT_EQ(k[i].h.size % 8, 0);
		UT_EXPECT_EQ(b[i].h.size, 24);
		UT_EXPECT_EQ(b[i].type, i ? PERF_BPF_EVENT_PROG_UNLOAD : PERF_BPF_EVENT_PROG_LOAD);
	}
	UT_EXPECT(b[0].id != 0);
	UT_EXPECT_EQ(b[1].id, b[0].id);
	UT_EXPECT_STREQ(k[1].name, k[0].name);
	/* "bpf_prog_", 16 hex digits of the tag, "_" and the name. */
	UT_EXPECT_EQ(k[0].name[0], 'b');
	UT_EXPECT_STREQ(k[0].name + 25, "_perfprobe");
	static const char hex[] = "0123456789abcdef";
	UT_EXPECT_EQ(k[0].name[9], hex[b[0].tag[0] >> 4]);
	sys_munmap((void *)base, (1 + DATA_PAGES) * 4096);
	sys_close((int)fd);
}

/* A new task's namespaces are reported to its parent's events at the
 * fork; a task that leaves one says where it went: seven entries of
 * device and inode, a new inode for the namespace left. */
UTEST(namespaces_records_at_fork_and_unshare)
{
	struct perf_event_attr a = software(PERF_COUNT_SW_DUMMY);
	a.namespaces = 1;
	long fd = perf_event_open(&a, 0, -1, -1, 0);
	UT_ASSERT(fd >= 0);
	long base = map_event(fd, 1 + 2, PROT_READ, MAP_SHARED, 0);
	UT_ASSERT(mapped(base));
	long pid = sys_fork();
	if (!pid)
		sys_exit(sys_unshare(CLONE_NEWUTS) ? 1 : 0);
	UT_ASSERT(pid > 0);
	int status;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT_EQ(status, 0);
	UT_EXPECT_EQ(sys_unshare(CLONE_NEWUTS), 0);
	struct {
		struct perf_event_header h;
		unsigned int pid, tid;
		unsigned long long nr;
		struct perf_ns_link_info info[NR_NAMESPACES];
	} r[2];
	unsigned long long pos = 0;
	for (int i = 0; i < 2; i++) {
		UT_ASSERT(next_record((const void *)base, &pos, PERF_RECORD_NAMESPACES, &r[i], sizeof r[i]));
		UT_EXPECT_EQ(r[i].h.size, 136);
		UT_EXPECT_EQ(r[i].nr, NR_NAMESPACES);
		for (int k = 0; k < NR_NAMESPACES; k++) {
			UT_EXPECT(r[i].info[k].ino != 0);
			UT_EXPECT_EQ(r[i].info[k].dev, r[0].info[0].dev);
		}
	}
	UT_EXPECT_EQ(r[0].pid, pid);
	UT_EXPECT_EQ(r[1].pid, sys_getpid());
	UT_EXPECT(r[1].info[UTS_NS_INDEX].ino != r[0].info[UTS_NS_INDEX].ino);
	UT_EXPECT_EQ(r[1].info[IPC_NS_INDEX].ino, r[0].info[IPC_NS_INDEX].ino);
	/* The child's own unshare reaches no event of this task. */
	UT_EXPECT(!next_record((const void *)base, &pos, PERF_RECORD_NAMESPACES, &r[0], sizeof r[0]));
	sys_munmap((void *)base, 3 * 4096);
	sys_close((int)fd);
}

/* A file whose path does not fit in 4088 bytes is named "//toolong";
 * a new control group is announced with its id and path. */
UTEST(a_path_too_long_and_a_new_control_group)
{
	struct perf_event_attr a = software(PERF_COUNT_SW_DUMMY);
	a.mmap = 1;
	a.cgroup = 1;
	long fd = perf_event_open(&a, 0, -1, -1, 0);
	UT_ASSERT(fd >= 0);
	long base = map_event(fd, 1 + 2, PROT_READ, MAP_SHARED, 0);
	UT_ASSERT(mapped(base));
	const volatile struct perf_event_mmap_page *pg = (const void *)base;
	unsigned long long pos = 0;
	struct {
		struct perf_event_header h;
		unsigned int pid, tid;
		unsigned long long start, len, pgoff;
		char name[16];
	} m;
	UT_ASSERT(next_record(pg, &pos, PERF_RECORD_MMAP, &m, sizeof m)); /* the buffer's own */

	/* 17 directories of 250 characters: a path of some 4270 bytes. */
	char dir[251];
	for (int i = 0; i < 250; i++)
		dir[i] = 'd';
	dir[250] = 0;
	UT_ASSERT(sys_mkdirat(AT_FDCWD, "/perfdeep", 0755) == 0);
	UT_ASSERT(sys_chdir("/perfdeep") == 0);
	for (int level = 0; level < 17; level++) {
		UT_ASSERT(sys_mkdirat(AT_FDCWD, dir, 0755) == 0);
		UT_ASSERT(sys_chdir(dir) == 0);
	}
	long file = sys_openat(AT_FDCWD, "code", O_RDWR | O_CREAT, 0755);
	UT_ASSERT(file >= 0);
	UT_EXPECT_EQ(sys_write((int)file, "x", 1), 1);
	long code = sys_mmap2(0, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE, (int)file, 0);
	UT_ASSERT(mapped(code));
	UT_ASSERT(next_record(pg, &pos, PERF_RECORD_MMAP, &m, sizeof m));
	UT_EXPECT_EQ(m.h.size, 40 + 16);
	UT_EXPECT_STREQ(m.name, "//toolong");
	sys_munmap((void *)code, 4096);
	sys_close((int)file);
	UT_EXPECT_EQ(sys_chdir("/"), 0);

	sys_mkdirat(AT_FDCWD, "/perfcg", 0755);
	UT_ASSERT(sys_mount("none", "/perfcg", "cgroup2", 0, 0) == 0);
	UT_ASSERT(sys_mkdirat(AT_FDCWD, "/perfcg/profiled", 0755) == 0);
	struct {
		struct perf_event_header h;
		unsigned long long id;
		char path[16];
	} c;
	UT_ASSERT(next_record(pg, &pos, PERF_RECORD_CGROUP, &c, sizeof c));
	UT_EXPECT_EQ(c.h.size, 16 + 16);
	UT_EXPECT_STREQ(c.path, "/profiled");
	struct stat64 st;
	long dirfd = sys_openat(AT_FDCWD, "/perfcg/profiled", O_RDONLY | O_DIRECTORY, 0);
	UT_ASSERT(dirfd >= 0);
	UT_EXPECT_EQ(sys_fstat64((int)dirfd, &st), 0);
	UT_EXPECT_EQ((unsigned int)c.id, (unsigned int)st.st_ino);
	sys_close((int)dirfd);
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, "/perfcg/profiled", AT_REMOVEDIR), 0);
	sys_munmap((void *)base, 3 * 4096);
	sys_close((int)fd);
}

static long move_self(const char *group)
{
	char path[64], text[24];
	user_snprintf(path, sizeof path, "/perfcg%s/cgroup.procs", group);
	user_snprintf(text, sizeof text, "%ld", sys_getpid());
	return write_text(path, text);
}

static unsigned long long count_of(long fd)
{
	unsigned long long v = ~0ULL;
	UT_EXPECT_EQ(sys_read((int)fd, &v, sizeof v), 8);
	return v;
}

static void group_counter_refused(int who, void *arg)
{
	(void)who;
	/* A counter on a group watches every task in it: CPU-wide. */
	struct perf_event_attr a = software(PERF_COUNT_SW_PAGE_FAULTS);
	a.exclude_kernel = 1;
	UT_EXPECT_EQ(perf_event_open(&a, *(int *)arg, 0, -1, PERF_FLAG_PID_CGROUP), -EACCES);
}

/* A counter on a control group counts while a task of that group or of
 * one below it runs, not while it runs in a sibling group; moving the
 * running program switches it at once. */
UTEST(a_control_group_counter_counts_the_group_and_those_below)
{
	UT_ASSERT(utest_mount_proc());
	sys_mkdirat(AT_FDCWD, "/perfcg", 0755);
	sys_mount("none", "/perfcg", "cgroup2", 0, 0); /* maybe mounted already */
	UT_ASSERT(sys_mkdirat(AT_FDCWD, "/perfcg/watched", 0755) == 0);
	UT_ASSERT(sys_mkdirat(AT_FDCWD, "/perfcg/watched/below", 0755) == 0);
	UT_ASSERT(sys_mkdirat(AT_FDCWD, "/perfcg/beside", 0755) == 0);
	int dir = (int)sys_openat(AT_FDCWD, "/perfcg/watched", O_RDONLY | O_DIRECTORY, 0);
	UT_ASSERT(dir >= 0);
	struct perf_event_attr a = software(PERF_COUNT_SW_PAGE_FAULTS);
	long fd = perf_event_open(&a, dir, 0, -1, PERF_FLAG_PID_CGROUP);
	UT_ASSERT(fd >= 0);
	touch_pages(16);
	UT_EXPECT_EQ(count_of(fd), 0);
	UT_ASSERT(move_self("/watched/below") > 0);
	touch_pages(32);
	unsigned long long below = count_of(fd);
	UT_EXPECT(below >= 32);
	UT_ASSERT(move_self("/beside") > 0);
	touch_pages(32);
	UT_EXPECT_EQ(count_of(fd), below);
	UT_ASSERT(move_self("/watched") > 0);
	touch_pages(16);
	UT_EXPECT(count_of(fd) >= below + 16);
	UT_ASSERT(move_self("") > 0);

	/* Not a group directory; no CPU; a group leader on another group. */
	int other = (int)sys_openat(AT_FDCWD, "/perfcg/beside", O_RDONLY | O_DIRECTORY, 0);
	int file = (int)sys_openat(AT_FDCWD, "/perfcg/cgroup.procs", O_RDONLY, 0);
	UT_ASSERT(other >= 0 && file >= 0);
	UT_EXPECT_EQ(perf_event_open(&a, file, 0, -1, PERF_FLAG_PID_CGROUP), -EBADF);
	UT_EXPECT_EQ(perf_event_open(&a, dir, -1, -1, PERF_FLAG_PID_CGROUP), -EINVAL);
	UT_EXPECT_EQ(perf_event_open(&a, other, 0, (int)fd, PERF_FLAG_PID_CGROUP), -EINVAL);
	UT_EXPECT_EQ(write_text("/proc/sys/kernel/perf_event_paranoid", "1"), 1);
	utest_unprivileged(UTEST_UNPRIVILEGED, group_counter_refused, &dir);
	UT_EXPECT_EQ(write_text("/proc/sys/kernel/perf_event_paranoid", "3"), 1);
	sys_close(file);
	sys_close(other);
	sys_close((int)fd);
	sys_close(dir);
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, "/perfcg/watched/below", AT_REMOVEDIR), 0);
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, "/perfcg/watched", AT_REMOVEDIR), 0);
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, "/perfcg/beside", AT_REMOVEDIR), 0);
}

/* An event on another task hears of that task's end, with its parent. */
UTEST(a_watched_childs_exit_record)
{
	int go[2];
	UT_ASSERT(sys_pipe2(go, 0) == 0);
	long pid = sys_fork();
	if (!pid) {
		char c;
		sys_read(go[0], &c, 1);
		sys_exit(0);
	}
	UT_ASSERT(pid > 0);
	struct perf_event_attr a = software(PERF_COUNT_SW_DUMMY);
	a.task = 1;
	long fd = perf_event_open(&a, (int)pid, -1, -1, 0);
	UT_ASSERT(fd >= 0);
	long base = map_event(fd, 1 + 2, PROT_READ, MAP_SHARED, 0);
	UT_ASSERT(mapped(base));
	UT_EXPECT_EQ(sys_write(go[1], "x", 1), 1);
	int status;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	struct {
		struct perf_event_header h;
		unsigned int pid, ppid, tid, ptid;
		unsigned long long time;
	} t;
	unsigned long long pos = 0;
	UT_ASSERT(next_record((const void *)base, &pos, PERF_RECORD_EXIT, &t, sizeof t));
	UT_EXPECT_EQ(t.h.size, 32);
	UT_EXPECT_EQ(t.pid, pid);
	UT_EXPECT_EQ(t.tid, pid);
	UT_EXPECT_EQ(t.ppid, sys_getpid());
	UT_EXPECT_EQ(t.ptid, sys_getpid());
	sys_munmap((void *)base, 3 * 4096);
	sys_close((int)fd);
	sys_close(go[0]);
	sys_close(go[1]);
}

/* Call chains as a profiler reads them.  This file is built with frame
 * records (cmake/user.cmake), so a sample taken in chain_leaf can be
 * walked back into chain_caller: chain_return is where it returns to. */
static volatile unsigned long chain_return;

static __attribute__((noinline)) void chain_leaf(int switches, volatile char *page, int go, int back)
{
	chain_return = (unsigned long)__builtin_return_address(0);
	if (switches) {
		/* The child answers only once woken: this task switches out
		 * here, at the write's wake-up or waiting for the answer. */
		char c = 'x';
		sys_write(go, &c, 1);
		sys_read(back, &c, 1);
	} else {
		*page = 1;
	}
	__asm__ volatile("" ::: "memory");
}

static __attribute__((noinline)) void chain_caller(int switches, volatile char *page, int go, int back)
{
	chain_leaf(switches, page, go, back);
	/* Not a tail call: the leaf returns here. */
	__asm__ volatile("" ::: "memory");
}

/* A sample taken in the kernel (a switch) carries the kernel marker and
 * kernel frames, then the user marker and the user frames; one taken at
 * a user instruction (a fault) only the user part. */
UTEST(samples_carry_the_call_chains_of_kernel_and_program)
{
	static const struct {
		unsigned long long config;
		int in_kernel;
	} cases[] = {
		{PERF_COUNT_SW_PAGE_FAULTS, 0},
		{PERF_COUNT_SW_CONTEXT_SWITCHES, 1},
	};
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		struct perf_event_attr a = software(cases[i].config);
		a.sample_period = 1;
		a.sample_type = PERF_SAMPLE_TID | PERF_SAMPLE_CALLCHAIN;
		a.sample_max_stack = 32;
		a.disabled = 1;
		long fd = perf_event_open(&a, 0, -1, -1, 0);
		UT_ASSERT(fd >= 0);
		long base = map_event(fd, 1 + DATA_PAGES, PROT_READ | PROT_WRITE, MAP_SHARED, 0);
		UT_ASSERT(mapped(base));
		volatile struct perf_event_mmap_page *pg = (volatile struct perf_event_mmap_page *)base;
		long page = sys_mmap2(0, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		UT_ASSERT(mapped(page));
		int go[2], back[2];
		UT_ASSERT(sys_pipe2(go, 0) == 0 && sys_pipe2(back, 0) == 0);
		long pid = sys_fork();
		if (!pid) {
			char c;
			sys_read(go[0], &c, 1);
			sys_write(back[1], &c, 1);
			sys_exit(0);
		}
		UT_ASSERT(pid > 0);

		UT_EXPECT_EQ(sys_ioctl((int)fd, PERF_EVENT_IOC_ENABLE, 0), 0);
		chain_caller(cases[i].in_kernel, (volatile char *)page, go[1], back[0]);
		UT_EXPECT_EQ(sys_ioctl((int)fd, PERF_EVENT_IOC_DISABLE, 0), 0);
		if (!cases[i].in_kernel) {
			char c = 'x';
			sys_write(go[1], &c, 1);
		}
		int status;
		UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);

		unsigned long long pos = 0;
		struct {
			struct perf_event_header h;
			unsigned int pid, tid;
			unsigned long long nr;
			unsigned long long ips[64];
		} s;
		int found = 0;
		while (next_record(pg, &pos, PERF_RECORD_SAMPLE, &s, sizeof s)) {
			UT_EXPECT_EQ(s.h.size, 24 + 8 * s.nr);
			UT_ASSERT(s.nr <= 64);
			/* The markers: kernel first if at all, the user one once. */
			unsigned int user = (unsigned int)s.nr;
			for (unsigned int k = 0; k < s.nr; k++) {
				if (s.ips[k] == PERF_CONTEXT_KERNEL)
					UT_EXPECT_EQ(k, 0);
				if (s.ips[k] == PERF_CONTEXT_USER) {
					UT_EXPECT_EQ(user, s.nr);
					user = k;
				}
			}
			UT_ASSERT(user < s.nr);
			if (cases[i].in_kernel) {
				UT_EXPECT_EQ(s.ips[0], PERF_CONTEXT_KERNEL);
				/* Kernel frames between the markers, all in the kernel. */
				UT_EXPECT(user >= 2);
				for (unsigned int k = 1; k < user; k++)
					UT_EXPECT(s.ips[k] >= 0xc0000000ull);
			}
			for (unsigned int k = user + 1; k < s.nr; k++)
				UT_EXPECT(s.ips[k] < 0xc0000000ull);
			/* Taken in the leaf: its instruction, then its caller. */
			if (user + 2 < s.nr && s.ips[user + 1] >= (unsigned long)chain_leaf &&
			    s.ips[user + 1] < (unsigned long)chain_caller) {
				UT_EXPECT_EQ(s.ips[user + 2], chain_return);
				found++;
			}
		}
		pg->data_tail = pos;
		UT_EXPECT(found >= 1);
		sys_close(go[0]);
		sys_close(go[1]);
		sys_close(back[0]);
		sys_close(back[1]);
		sys_munmap((void *)page, 4096);
		sys_munmap((void *)base, (1 + DATA_PAGES) * 4096);
		sys_close((int)fd);
	}
}

/* What sampling may cost the sampled program.  A clock event at the
 * shortest period whose interrupts take longer than that period (here
 * every interrupt and timer event is traced with a stack trace) must not
 * keep the program from running: the sample rate lowers itself, the
 * kernel says so, and the event is throttled to what the lower rate
 * allows in each tick. */
#include <ovrin/mount.h>
#include "perf_fixture.h"

#define TR "/tr-perfcost"
#define RATE "/proc/sys/kernel/perf_event_max_sample_rate"

/* Records of a type in the ring so far. */
static int records_of(const volatile struct perf_event_mmap_page *pg, unsigned int type)
{
	const volatile unsigned char *data = (const volatile unsigned char *)pg + pg->data_offset;
	unsigned long long head = pg->data_head, pos = pg->data_tail;
	__asm__ volatile("" ::: "memory");
	int n = 0;
	while (pos < head) {
		struct perf_event_header h;
		for (unsigned int i = 0; i < sizeof h; i++)
			((unsigned char *)&h)[i] = data[(pos + i) & (pg->data_size - 1)];
		if (h.size < sizeof h)
			break;
		n += h.type == type;
		pos += h.size;
	}
	return n;
}

/* A stack trace with every interrupt's entry and exit and every softirq:
 * the sampling timer's handler itself stays quick, so each interrupt
 * programs its next event in time, but the interrupt as a whole takes
 * longer than the period. */
static const char *const slow_interrupts[] = {TR "/options/stacktrace", TR "/events/irq/enable"};

UTEST(a_clock_its_interrupts_cannot_keep_up_with_is_slowed_down)
{
	UT_ASSERT(utest_mount_proc());
	sys_mkdirat(AT_FDCWD, TR, 0755);
	UT_ASSERT(sys_mount("none", TR, "tracefs", 0, 0) == 0);
	char text[32];
	UT_ASSERT(utest_read_file(RATE, text, sizeof text) > 0);
	UT_EXPECT_STREQ(text, "100000\n");

	const unsigned long rounds = 200000;
	for (unsigned int i = 0; i < sizeof slow_interrupts / sizeof slow_interrupts[0]; i++)
		UT_ASSERT(write_text(slow_interrupts[i], "1") == 1);
	__u64 traced = work_ns(rounds);

	struct perf_event_attr a = software(PERF_COUNT_SW_CPU_CLOCK);
	a.sample_period = 10000;
	a.sample_type = PERF_SAMPLE_IP | PERF_SAMPLE_TID | PERF_SAMPLE_TIME | PERF_SAMPLE_CALLCHAIN;
	a.disabled = 1;
	long fd = perf_event_open(&a, 0, -1, -1, 0);
	UT_ASSERT(fd >= 0);
	long ring = sys_mmap2(0, 17 * 4096, PROT_READ | PROT_WRITE, MAP_SHARED, (int)fd, 0);
	UT_ASSERT(ring > 0 || ring < -4095);
	UT_ASSERT(sys_ioctl((int)fd, PERF_EVENT_IOC_ENABLE, 0) == 0);
	/* Without the lowering the program gets next to nothing of the
	 * processor from here on: the work would not end in the board's
	 * time. */
	__u64 sampled = work_ns(rounds * 4) / 4;
	sys_ioctl((int)fd, PERF_EVENT_IOC_DISABLE, 0);
	for (unsigned int i = 0; i < sizeof slow_interrupts / sizeof slow_interrupts[0]; i++)
		write_text(slow_interrupts[i], "0");
	/* The rate goes back before anything is judged: the programs after
	 * this one start from it. */
	long got = utest_read_file(RATE, text, sizeof text);
	UT_EXPECT_EQ(write_text(RATE, "100000"), 6);

	UT_EXPECT(sampled < traced * 4);
	UT_ASSERT(got > 0);
	long rate = 0;
	for (const char *p = text; *p >= '0' && *p <= '9'; p++)
		rate = rate * 10 + (*p - '0');
	UT_EXPECT(rate > 0 && rate < 100000);
	const volatile struct perf_event_mmap_page *pg = (const volatile struct perf_event_mmap_page *)ring;
	UT_EXPECT(records_of(pg, PERF_RECORD_SAMPLE) > 0);
	UT_EXPECT(records_of(pg, PERF_RECORD_THROTTLE) > 0);
	UT_EXPECT_EQ(kernel_log_has("perf: interrupt took too long ("), 1);
	UT_EXPECT_EQ(kernel_log_has("lowering kernel.perf_event_max_sample_rate to "), 1);
	user_printf("perf_sample_cost: traced %llu ns, sampled %llu ns a round; rate %ld\n", traced, sampled, rate);

	sys_munmap((void *)ring, 17 * 4096);
	sys_close((int)fd);
	syscall2(__NR_umount, __SC(TR), 0);
}

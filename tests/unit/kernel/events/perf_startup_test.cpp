// CPUs going down for perf: the CPU's events leave their contexts (their
// files stay good to read and close), new CPU events are refused until
// the CPU is back, task events go on; the reboot notifier takes the CPU
// down.
#include "perf_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/notifier.h>
#include <ovrin/reboot.h>

using perftest::attr_of;
using perftest::event_fd;
using perftest::event_of;
using perftest::fake_pmu;
using perftest::open;

OVTEST(perf_startup, a_reboot_refuses_new_cpu_events)
{
	fake_pmu f;
	struct perf_event_attr a = attr_of(u32(f.pmu.type));
	event_fd cpu_event(open(&a, -1, 0)), task_event(open(&a));
	ASSERT_TRUE(cpu_event.fd >= 0 && task_event.fd >= 0);
	ASSERT_EQ(event_of(cpu_event.fd)->state, PERF_EVENT_STATE_ACTIVE);
	int used = f.used;

	EXPECT_EQ(perf_reboot(&perf_reboot_notifier, SYS_RESTART, nullptr), NOTIFY_OK);
	EXPECT_FALSE(cpumask_test_cpu(0, &perf_online_mask));
	// Off the source and out of its context, but still readable.
	EXPECT_EQ(f.used, used - 1);
	EXPECT_EQ(event_of(cpu_event.fd)->state, PERF_EVENT_STATE_OFF);
	EXPECT_EQ(f.pmu.pmu_cpu_context->ctx.nr_events, 0);
	static u64 value;
	EXPECT_EQ(sys_read(unsigned(cpu_event.fd), ovtest_user(reinterpret_cast<char *>(&value)), sizeof value), 8);
	// Every source's CPU is down: the software one's too.
	struct perf_event_attr sw = attr_of(PERF_TYPE_SOFTWARE, PERF_COUNT_SW_CPU_CLOCK);
	EXPECT_EQ(open(&a, -1, 0), -ENODEV);
	EXPECT_EQ(open(&sw, -1, 0), -ENODEV);
	event_fd later_task(open(&a));
	EXPECT_TRUE(later_task.fd >= 0);

	EXPECT_EQ(perf_event_init_cpu(0), 0);
	event_fd again(open(&a, -1, 0));
	EXPECT_TRUE(again.fd >= 0);
}

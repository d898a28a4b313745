// The io.cost events as a group's activation records them: the device's
// name (or "<unknown>" while its queue is not registered), the group's
// cgroup path, the clock and the period the group joins, its weights and
// shares once active.
#include "blkcg_fixture.h"
#include "../kernel/trace/events_fixture.h"

#include <ovrin/blkdev.h>
#include <ovrin/kobject.h>

using namespace blkcgtest;
using namespace traceevtest;

namespace {
char trace_text[8192];
}

OVTEST(iocost_events, an_activation_records_the_device_the_group_and_its_shares)
{
	struct tree &g3 = groups();
	ASSERT_TRUE(g3.b != nullptr);
	instance e("iocost-ev");
	ASSERT_TRUE(e.tr);
	cost_disk d({.capacity = 64});
	ASSERT_TRUE(d.ioc != nullptr);
	struct ioc_gq *b = d.iocg(g3.b);
	ASSERT_TRUE(b != nullptr);
	ASSERT_TRUE(list_empty(&b->active_list));
	const struct request_queue *q = d.md->disk->queue;
	const char *devname = q->queue_flags & (1ul << QUEUE_FLAG_REGISTERED) && q->kobj.parent
				      ? kobject_name(q->kobj.parent)
				      : "<unknown>";
	const u64 last_period = u64(atomic64_read(&b->active_period));
	const u64 vtime = u64(atomic64_read(&b->vtime));

	ASSERT_EQ(e.write("set_event", "iocost:*"), 8L);
	struct ioc_now now;
	ASSERT_TRUE(iocg_activate(b, &now));
	ASSERT_EQ(e.write("set_event", "!iocost:*"), 9L);
	// An activation of an active group records nothing.
	ASSERT_TRUE(iocg_activate(b, &now));

	const struct {
		const char *name;
		bool fired;
		const char *line;
	} cases[] = {
		{"iocost_iocg_activate", true,
		 text("[%s:/blka/blkb] now=%llu:%llu vrate=%llu period=%llu->%llu vtime=%llu weight=%u/%u "
		      "hweight=%u/%u\n",
		      devname, now.now, now.vnow, now.vrate, last_period, u64(atomic64_read(&d.ioc->cur_period)), vtime,
		      b->inuse, b->weight, b->hweight_inuse, b->hweight_active)},
	};
	ASSERT_TRUE(e.read("trace", trace_text, sizeof trace_text) > 0);
	expect_lines_in_order(t, trace_text, cases);
	const char *first = strstr(trace_text, " iocost_iocg_activate: ");
	EXPECT_TRUE(first && !strstr(first + 1, " iocost_iocg_activate: "));
}

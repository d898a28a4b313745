// The ARM PMU layer with a counter driver of the test's own (four counters
// in memory, never registered): no CPU PMU on this processor, the overflow
// period and counter arithmetic on 32- and 64-bit counters, event mapping,
// and event initialisation with its group check.
#include "ovtest.h"

#include <ovrin/arm_pmu.h>
#include <ovrin/errno.h>
#include <ovrin/slab.h>

namespace {

u64 counter;
u64 written;

u64 read_counter(struct perf_event *)
{
	return counter;
}
void write_counter(struct perf_event *, u64 val)
{
	written = val;
}
int get_event_idx(struct pmu_hw_events *hw, struct perf_event *)
{
	for (int i = 0; i < 4; i++)
		if (!(hw->used_mask & (1ul << i))) {
			hw->used_mask |= 1ul << i;
			return i;
		}
	return -EAGAIN;
}

constexpr unsigned int U = HW_OP_UNSUPPORTED;
constexpr unsigned int hw_map[PERF_COUNT_HW_MAX] = {0x11, 0x08, U, U, U, U, U, U, U, U};
unsigned int cache_map[PERF_COUNT_HW_CACHE_MAX][PERF_COUNT_HW_CACHE_OP_MAX][PERF_COUNT_HW_CACHE_RESULT_MAX];

int map_event(struct perf_event *event)
{
	return armpmu_map_event(event, &hw_map, &cache_map, 0xff);
}

// A PMU of the test's driver and events on it, freed at the end.
struct rig {
	struct arm_pmu *pmu = armpmu_alloc();
	struct perf_event *events[6] = {};
	rig()
	{
		pmu->read_counter = read_counter;
		pmu->write_counter = write_counter;
		pmu->get_event_idx = get_event_idx;
		pmu->map_event = map_event;
		pmu->num_events = 4;
		pmu->pmu.type = 8;
		cpumask_setall(&pmu->supported_cpus);
		for (int c = 0; c < 4; c++)
			for (int o = 0; o < 2; o++)
				cache_map[c][o][0] = cache_map[c][o][1] = HW_OP_UNSUPPORTED;
		cache_map[PERF_COUNT_HW_CACHE_L1D][PERF_COUNT_HW_CACHE_OP_READ][PERF_COUNT_HW_CACHE_RESULT_MISS] = 0x03;
	}
	~rig()
	{
		for (auto *e : events)
			kfree(e);
		armpmu_free(pmu);
	}
	struct perf_event *event(int i, u32 type = PERF_TYPE_HARDWARE, u64 config = 0)
	{
		auto *e = static_cast<struct perf_event *>(kzalloc(sizeof(struct perf_event), GFP_KERNEL));
		e->pmu = &pmu->pmu;
		e->cpu = -1;
		e->attr.type = type;
		e->attr.config = config;
		e->group_leader = e;
		INIT_LIST_HEAD(&e->sibling_list);
		events[i] = e;
		return e;
	}
};

} // namespace

OVTEST(arm_pmu, no_cpu_pmu_on_this_processor)
{
	EXPECT_TRUE(perf_pmu_name() == nullptr);
	EXPECT_EQ(perf_num_counters(), 0);
}

OVTEST(arm_pmu, period_and_counter_arithmetic)
{
	const struct {
		bool wide;
		s64 left, period;
		s64 new_left;
		u64 written;
		int ret;
	} rows[] = {
		{false, -5, 100, 95, 0xffffffa1, 1},
		{false, -100, 100, 100, 0xffffff9c, 1}, // a whole period behind: a new one
		{false, 0, 100, 100, 0xffffff9c, 1},
		{false, 50, 100, 50, 0xffffffce, 0},
		{false, 0x100000000ll, 0x100000000ll, 0x100000000ll, 0x80000001, 0}, // limited to half the counter
		{true, -5, 100, 95, 0xffffffffffffffa1ull, 1},
	};
	rig r;
	struct perf_event *e = r.event(0);
	for (const auto &row : rows) {
		e->hw.flags = row.wide ? ARMPMU_EVT_64BIT : 0;
		e->hw.period_left = row.left;
		e->hw.sample_period = u64(row.period);
		EXPECT_EQ(armpmu_event_set_period(e), row.ret);
		EXPECT_EQ(e->hw.period_left, row.new_left);
		EXPECT_EQ(written, row.written);
	}

	// A 32-bit counter that wrapped: only the low 32 bits of the difference.
	e->hw.flags = 0;
	e->hw.prev_count = 0xfffffff0;
	e->hw.period_left = 100;
	e->count = 7;
	counter = 0x10;
	EXPECT_EQ(armpmu_event_update(e), 0x10u);
	EXPECT_EQ(e->count, 7 + 0x20);
	EXPECT_EQ(e->hw.period_left, 100 - 0x20);
	EXPECT_EQ(e->hw.prev_count, 0x10u);
}

OVTEST(arm_pmu, event_mapping)
{
	const struct {
		u32 type;
		u64 config;
		int result;
	} rows[] = {
		{PERF_TYPE_HARDWARE, PERF_COUNT_HW_INSTRUCTIONS, 0x08},
		{PERF_TYPE_HARDWARE, PERF_COUNT_HW_CACHE_MISSES, -ENOENT},
		{PERF_TYPE_HARDWARE, PERF_COUNT_HW_MAX, -EINVAL},
		{PERF_TYPE_HW_CACHE, 0x10000, 0x03},
		{PERF_TYPE_HW_CACHE, 0x00000, -ENOENT},
		{PERF_TYPE_HW_CACHE, 0x20000, -EINVAL},
		{PERF_TYPE_HW_CACHE, 0x00300, -EINVAL},
		{PERF_TYPE_HW_CACHE, 0x00007, -EINVAL},
		{PERF_TYPE_RAW, 0x1234, 0x34},
		{8, 0x1ff, 0xff},
		{PERF_TYPE_SOFTWARE, 0, -ENOENT},
	};
	rig r;
	for (const auto &row : rows)
		EXPECT_EQ(map_event(r.event(0, row.type, row.config)), row.result);
	struct perf_event *e = r.event(1, PERF_TYPE_HARDWARE, PERF_COUNT_HW_CPU_CYCLES);
	EXPECT_EQ(armpmu_map_event(e, nullptr, nullptr, 0xff), -ENOENT);
}

OVTEST(arm_pmu, event_init_and_groups)
{
	rig r;
	struct perf_event *e = r.event(0, PERF_TYPE_HARDWARE, PERF_COUNT_HW_CPU_CYCLES);
	ASSERT_EQ(armpmu_event_init(e), 0);
	EXPECT_EQ(e->hw.sample_period, 2147483647u);
	EXPECT_EQ(e->hw.period_left, 2147483647);
	EXPECT_EQ(e->hw.config_base, 0x11ul);
	EXPECT_EQ(e->hw.idx, -1);

	EXPECT_EQ(armpmu_event_init(r.event(1, PERF_TYPE_HARDWARE, PERF_COUNT_HW_MAX)), -EINVAL);
	struct perf_event *branchy = r.event(1, PERF_TYPE_HARDWARE, 0);
	branchy->attr.sample_type = PERF_SAMPLE_BRANCH_STACK;
	EXPECT_EQ(armpmu_event_init(branchy), -EOPNOTSUPP);

	// Five events in a group of four counters: the last does not fit.
	for (int i = 1; i < 4; i++) {
		struct perf_event *s = r.event(i, PERF_TYPE_HARDWARE, 0);
		s->group_leader = e;
		list_add_tail(&s->sibling_list, &e->sibling_list);
	}
	struct perf_event *fifth = r.event(4, PERF_TYPE_HARDWARE, 0);
	fifth->group_leader = e;
	EXPECT_EQ(armpmu_event_init(fifth), -EINVAL);
	// Switched off, a sibling takes no counter.
	r.events[3]->state = PERF_EVENT_STATE_OFF;
	EXPECT_EQ(armpmu_event_init(fifth), 0);
	// Another source's event: a software one joins, a hardware one does not.
	static struct pmu other;
	r.events[3]->state = PERF_EVENT_STATE_INACTIVE;
	r.events[3]->pmu = &other;
	EXPECT_EQ(armpmu_event_init(fifth), -EINVAL);
	r.events[3]->event_caps = PERF_EV_CAP_SOFTWARE;
	EXPECT_EQ(armpmu_event_init(fifth), 0);
}

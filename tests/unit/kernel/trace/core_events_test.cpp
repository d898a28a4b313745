// The events of the core services, enabled in an instance and read back
// from its trace_pipe as the service runs: a work item queued and run, a
// per-CPU area allocated and freed, a log record handed to the consoles and
// an initcall called; and the lines of the classes no such run reaches
// here (flags and allocation flags by name, refusals, kswapd's steps).
#include "events_fixture.h"

#include <ovrin/gfp.h>
#include <ovrin/backing-dev.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/mm.h>
#include <ovrin/percpu.h>
#include <ovrin/printk.h>
#include <ovrin/workqueue.h>
#include <ovrin/writeback.h>

using namespace traceevtest;

namespace {

char pipe_text[8192];

int work_runs;
void count_run(struct work_struct *)
{
	work_runs++;
}

int returns_seven()
{
	return 7;
}

// Each text in order in what the pipe gave, after the one before.
template <size_t N>
void expect_in_order(struct ovtest *t, const char *text, const char *const (&want)[N])
{
	const char *at = text;
	for (const char *w : want) {
		t->context = w;
		const char *found = strstr(at, w);
		EXPECT_TRUE(found);
		if (!found)
			printk("want:%s\nin:%s\n", w, at);
		else
			at = found + strlen(w);
	}
}

} // namespace

OVTEST(core_events, a_work_item_is_traced_from_queueing_to_its_end)
{
	instance e("ev-wq");
	ASSERT_TRUE(e.tr);
	static struct work_struct w;
	INIT_WORK(&w, count_run);
	work_runs = 0;
	ASSERT_EQ(e.write("set_event", "workqueue:*"), 11L);
	ASSERT_TRUE(queue_work(system_wq, &w));
	flush_work(&w);
	EXPECT_EQ(e.write("set_event", "!workqueue:*"), 12L);
	EXPECT_EQ(work_runs, 1);
	ASSERT_TRUE(e.read_pipe(pipe_text, sizeof pipe_text) > 0);
	void *fn = reinterpret_cast<void *>(count_run);
	const char *const want[] = {
		text(" workqueue_queue_work: work struct=%px function=%ps workqueue=%px req_cpu=%u cpu=0\n", &w, fn,
		     system_wq, unsigned(WORK_CPU_UNBOUND)),
		text(" workqueue_activate_work: work struct %px\n", &w),
		text(" workqueue_execute_start: work struct %px: function %ps\n", &w, fn),
		text(" workqueue_execute_end: work struct %px: function %ps\n", &w, fn),
	};
	expect_in_order(t, pipe_text, want);
	// Consumed: a second read finds nothing.
	EXPECT_EQ(e.read_pipe(pipe_text, sizeof pipe_text), 0L);
}

OVTEST(core_events, a_percpu_area_is_traced_when_allocated_and_freed)
{
	instance e("ev-pcpu");
	ASSERT_TRUE(e.tr);
	ASSERT_EQ(e.write("set_event", "percpu:*"), 8L);
	void *p = __alloc_percpu(12, 8);
	ASSERT_TRUE(p);
	free_percpu(p);
	e.write("set_event", "!percpu:*");
	ASSERT_TRUE(e.read_pipe(pipe_text, sizeof pipe_text) > 0);
	// The request rounded to whole granules; the area where it went.
	const char *const want[] = {
		" percpu_alloc_percpu: reserved=0 is_atomic=0 size=12 align=8 base_addr=",
		text(" ptr=%px\n", p),
		" percpu_free_percpu: base_addr=",
		text(" ptr=%px\n", p),
	};
	expect_in_order(t, pipe_text, want);
}

OVTEST(core_events, a_log_record_is_traced_as_the_consoles_get_it)
{
	instance e("ev-console");
	ASSERT_TRUE(e.tr);
	ASSERT_EQ(e.write("set_event", "printk:console"), 14L);
	pr_err("core_events: to the consoles\n");
	e.write("set_event", "!printk:console");
	ASSERT_TRUE(e.read_pipe(pipe_text, sizeof pipe_text) > 0);
	// The trailing newline is not part of the message.
	const char *line = strstr(pipe_text, " console: ");
	ASSERT_TRUE(line);
	EXPECT_TRUE(strstr(line, "core_events: to the consoles\n"));
	EXPECT_FALSE(strstr(line, "core_events: to the consoles\n\n"));
}

OVTEST(core_events, an_initcall_is_traced_with_its_result)
{
	instance e("ev-initcall");
	ASSERT_TRUE(e.tr);
	ASSERT_EQ(e.write("set_event", "initcall:*"), 10L);
	EXPECT_EQ(do_one_initcall(returns_seven), 7);
	e.write("set_event", "!initcall:*");
	ASSERT_TRUE(e.read_pipe(pipe_text, sizeof pipe_text) > 0);
	void *fn = reinterpret_cast<void *>(returns_seven);
	const char *const want[] = {
		text(" initcall_start: func=%pS\n", fn),
		text(" initcall_finish: func=%pS ret=7\n", fn),
	};
	expect_in_order(t, pipe_text, want);
}

OVTEST(core_events, each_class_renders_its_record)
{
	instance e("ev-core-classes");
	ASSERT_TRUE(e.tr);
	static const char step[] = "Start scheduler-tick";
	void *fn = reinterpret_cast<void *>(returns_seven);
	struct page *pg = alloc_page(GFP_KERNEL);
	ASSERT_TRUE(pg);
	unsigned long pfn = page_to_pfn(pg);
	// An inode of no file system: its device is none, its name the no-op
	// device's.
	static struct inode ino;
	ino.i_ino = 77;
	ino.i_state = I_DIRTY_PAGES | I_SYNC;
	ino.i_mode = S_IFREG | 0644;
	ino.i_mapping = &ino.i_data;
	ino.i_data.writeback_index = 5;
	ino.dirtied_when = jiffies;
	struct writeback_control wbc = {};
	wbc.nr_to_write = 9;
	wbc.sync_mode = WB_SYNC_ALL;
	wbc.range_end = 0x1fff;
	const struct {
		const char *name;
		bool fired;
		const char *line; // after "name: "
	} cases[] = {
		{"rcu_utilization", fire(e.tr, "rcu", "rcu_utilization", static_cast<const char *>(step)),
		 "Start scheduler-tick"},
		{"kmalloc_node",
		 fire(e.tr, "kmem", "kmalloc_node", (unsigned long)fn, static_cast<const void *>(&e), size_t(100),
		      size_t(128), gfp_t(GFP_KERNEL), 0),
		 text("call_site=%pS ptr=%px bytes_req=100 bytes_alloc=128 gfp_flags=GFP_KERNEL node=0", fn, &e)},
		{"kmem_cache_alloc_node",
		 fire(e.tr, "kmem", "kmem_cache_alloc_node", (unsigned long)fn, static_cast<const void *>(nullptr),
		      size_t(64), size_t(64), gfp_t(0), -1),
		 text("call_site=%pS ptr=%px bytes_req=64 bytes_alloc=64 gfp_flags=none node=-1", fn, nullptr)},
		{"percpu_alloc_percpu_fail",
		 fire(e.tr, "percpu", "percpu_alloc_percpu_fail", true, false, size_t(16), size_t(4)),
		 "reserved=1 is_atomic=0 size=16 align=4"},
		{"mm_vmscan_kswapd_wake", fire(e.tr, "vmscan", "mm_vmscan_kswapd_wake", 0, 1, 3), "nid=0 order=3"},
		{"mm_vmscan_kswapd_sleep", fire(e.tr, "vmscan", "mm_vmscan_kswapd_sleep", 0), "nid=0"},
		{"mm_vmscan_lru_shrink_active",
		 fire(e.tr, "vmscan", "mm_vmscan_lru_shrink_active", 0, 32ul, 4ul, 28ul, 2ul, 11, 0),
		 "nid=0 nr_taken=32 nr_active=4 nr_deactivated=28 nr_referenced=2 priority=11 "
		 "flags=RECLAIM_WB_ANON|RECLAIM_WB_ASYNC"},
		{"mm_vmscan_inactive_list_is_low",
		 fire(e.tr, "vmscan", "mm_vmscan_inactive_list_is_low", 0, 1, 10ul, 10ul, 30ul, 30ul, 3ul, 1),
		 "nid=0 reclaim_idx=1 total_inactive=10 inactive=10 total_active=30 active=30 ratio=3 "
		 "flags=RECLAIM_WB_FILE|RECLAIM_WB_ASYNC"},
		// A page that is not swap-backed is a file page.
		{"mm_vmscan_writepage", fire(e.tr, "vmscan", "mm_vmscan_writepage", pg),
		 text("page=%px pfn=%lu flags=RECLAIM_WB_FILE|RECLAIM_WB_ASYNC", pg, pfn)},
		{"mm_vmscan_node_reclaim_begin",
		 fire(e.tr, "vmscan", "mm_vmscan_node_reclaim_begin", 0, 2, gfp_t(GFP_NOWAIT | __GFP_NOWARN)),
		 "nid=0 order=2 gfp_flags=GFP_NOWAIT|__GFP_NOWARN"},
		{"mm_vmscan_node_reclaim_end", fire(e.tr, "vmscan", "mm_vmscan_node_reclaim_end", 5ul),
		 "nr_reclaimed=5"},
		{"global_dirty_state", fire(e.tr, "writeback", "global_dirty_state", 100ul, 200ul), "dirty="},
		{"writeback_mark_inode_dirty",
		 fire(e.tr, "writeback", "writeback_mark_inode_dirty", &ino, int(I_DIRTY_SYNC | I_DIRTY_TIME)),
		 "bdi (unknown): ino=77 state=I_DIRTY_PAGES|I_SYNC flags=I_DIRTY_SYNC|I_DIRTY_TIME"},
		{"writeback_write_inode", fire(e.tr, "writeback", "writeback_write_inode", &ino, &wbc),
		 "bdi (unknown): ino=77 sync_mode=1 cgroup_ino=1"},
		{"writeback_single_inode", fire(e.tr, "writeback", "writeback_single_inode", &ino, &wbc, 12ul),
		 text("bdi (unknown): ino=77 state=I_DIRTY_PAGES|I_SYNC dirtied_when=%lu age=0 index=5 to_write=12 "
		      "wrote=3 "
		      "cgroup_ino=1",
		      ino.dirtied_when)},
		{"writeback_dirty_inode_enqueue", fire(e.tr, "writeback", "writeback_dirty_inode_enqueue", &ino),
		 text("dev 0,0 ino 77 dirtied %lu state I_DIRTY_PAGES|I_SYNC mode 0100644", ino.dirtied_when)},
		{"wbc_writepage", fire(e.tr, "writeback", "wbc_writepage", &wbc, &noop_backing_dev_info),
		 "bdi (unknown): towrt=9 skip=0 mode=1 kupd=0 bgrd=0 reclm=0 cyclic=0 start=0x0 end=0x1fff "
		 "cgroup_ino=1"},
		{"writeback_dirty_page", fire(e.tr, "writeback", "writeback_dirty_page", pg, &ino.i_data),
		 text("bdi (unknown): ino=0 index=%lu", pg->index)},
		{"writeback_congestion_wait", fire(e.tr, "writeback", "writeback_congestion_wait", 100000u, 4000u),
		 "usec_timeout=100000 usec_delayed=4000"},
		{"writeback_wait_iff_congested", fire(e.tr, "writeback", "writeback_wait_iff_congested", 100000u, 0u),
		 "usec_timeout=100000 usec_delayed=0"},
	};
	ASSERT_TRUE(e.read_pipe(pipe_text, sizeof pipe_text) > 0);
	traceevtest::expect_lines_in_order(t, pipe_text, cases, "");
	__free_page(pg);
}

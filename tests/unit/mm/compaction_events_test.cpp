// The compaction and migration trace events: each class's writer fed known
// arguments into an instance and read back as its "trace" line, the
// fields "format" shows, and a whole-zone compaction run on a fragmented
// zone recorded by the enabled events, its counts agreeing with the pages
// the owner saw move.
#include "../kernel/trace/events_fixture.h"
#include "fragmented_zone.h"

#include "../../../mm/compaction_internal.h"

#include <ovrin/compaction.h>
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/migrate.h>
#include <ovrin/printk.h>
#include <ovrin/sprintf.h>
#include <ovrin/start_kernel.h>
#include <ovrin/trace.h>
#include <ovrin/trace_events.h>
#include <ovrin/tracefs.h>

using namespace mmtest;

namespace {

using traceevtest::fire;
using traceevtest::instance;

char trace_text[128 * 1024];

// The sum of the number after each "key=" on lines of the event.
unsigned long sum_of(const char *event, const char *key)
{
	char tag[64];
	snprintf(tag, sizeof tag, " %s: ", event);
	unsigned long sum = 0;
	for (const char *at = strstr(trace_text, tag); at; at = strstr(at + 1, tag)) {
		const char *end = strchr(at, '\n');
		const char *k = strstr(at, key);
		if (k && (!end || k < end))
			sum += simple_strtoul(k + strlen(key), nullptr, 10);
	}
	return sum;
}

} // namespace

OVTEST(compaction_events, each_class_renders_its_record)
{
	instance e("ev-compaction");
	ASSERT_TRUE(e.tr);
	struct zone *normal = &contig_page_data.node_zones[ZONE_NORMAL];
	unsigned int considered = normal->compact_considered, defer_shift = normal->compact_defer_shift;
	int order_failed = normal->compact_order_failed;
	normal->compact_considered = 3;
	normal->compact_defer_shift = 4;
	normal->compact_order_failed = 5;
	// Two pages left on the list after a migration that failed outright.
	LIST_HEAD(left);
	struct list_head a, b;
	list_add(&a, &left);
	list_add(&b, &left);

	const struct {
		const char *name;
		bool fired;
		const char *line; // after "name: "
	} cases[] = {
		{"mm_compaction_isolate_migratepages",
		 fire(e.tr, "compaction", "mm_compaction_isolate_migratepages", 0x8000UL, 0x8020UL, 40UL, 12UL),
		 "range=(0x8000 ~ 0x8020) nr_scanned=40 nr_taken=12"},
		{"mm_compaction_isolate_freepages",
		 fire(e.tr, "compaction", "mm_compaction_isolate_freepages", 0xfc00UL, 0x10000UL, 1024UL, 32UL),
		 "range=(0xfc00 ~ 0x10000) nr_scanned=1024 nr_taken=32"},
		// A result of its own: the pages it did not move.
		{"mm_compaction_migratepages", fire(e.tr, "compaction", "mm_compaction_migratepages", 10UL, 3, &left),
		 "nr_migrated=7 nr_failed=3"},
		// An error: the pages still listed failed.
		{"mm_compaction_migratepages",
		 fire(e.tr, "compaction", "mm_compaction_migratepages", 10UL, -ENOMEM, &left),
		 "nr_migrated=8 nr_failed=2"},
		{"mm_compaction_begin",
		 fire(e.tr, "compaction", "mm_compaction_begin", 0x8000UL, 0x8400UL, 0xfc00UL, 0x10000UL, true),
		 "zone_start=0x8000 migrate_pfn=0x8400 free_pfn=0xfc00 zone_end=0x10000, mode=sync"},
		{"mm_compaction_end",
		 fire(e.tr, "compaction", "mm_compaction_end", 0x8000UL, 0xa000UL, 0xa000UL, 0x10000UL, false,
		      int(COMPACT_PARTIAL_SKIPPED)),
		 "zone_start=0x8000 migrate_pfn=0xa000 free_pfn=0xa000 zone_end=0x10000, mode=async "
		 "status=partial_skipped"},
		{"mm_compaction_finished",
		 fire(e.tr, "compaction", "mm_compaction_finished", normal, 4, int(COMPACT_SUCCESS)),
		 "node=0 zone=Normal   order=4 ret=success"},
		{"mm_compaction_suitable",
		 fire(e.tr, "compaction", "mm_compaction_suitable", &contig_page_data.node_zones[ZONE_HIGHMEM], 9,
		      int(COMPACT_NOT_SUITABLE_ZONE)),
		 "node=0 zone=HighMem  order=9 ret=not_suitable_zone"},
		{"mm_compaction_try_to_compact_pages",
		 fire(e.tr, "compaction", "mm_compaction_try_to_compact_pages", 3, unsigned(GFP_KERNEL), 1),
		 "order=3 gfp_mask=GFP_KERNEL priority=1"},
		{"mm_compaction_try_to_compact_pages",
		 fire(e.tr, "compaction", "mm_compaction_try_to_compact_pages", 2, 0u, 2),
		 "order=2 gfp_mask=none priority=2"},
		// The zone's deferral state, the limit as the power of its shift.
		{"mm_compaction_defer_compaction",
		 fire(e.tr, "compaction", "mm_compaction_defer_compaction", normal, 6),
		 "node=0 zone=Normal   order=6 order_failed=5 consider=3 limit=16"},
		{"mm_compaction_deferred", fire(e.tr, "compaction", "mm_compaction_deferred", normal, 6),
		 "node=0 zone=Normal   order=6 order_failed=5 consider=3 limit=16"},
		{"mm_compaction_kcompactd_sleep", fire(e.tr, "compaction", "mm_compaction_kcompactd_sleep", 0),
		 "nid=0"},
		{"mm_compaction_wakeup_kcompactd",
		 fire(e.tr, "compaction", "mm_compaction_wakeup_kcompactd", 0, 2, int(ZONE_MOVABLE)),
		 "nid=0 order=2 classzone_idx=Movable "},
		{"mm_compaction_kcompactd_wake",
		 fire(e.tr, "compaction", "mm_compaction_kcompactd_wake", 0, 3, int(ZONE_NORMAL)),
		 "nid=0 order=3 classzone_idx=Normal  "},
		{"mm_migrate_pages",
		 fire(e.tr, "migrate", "mm_migrate_pages", 30UL, 2UL, 0UL, 0UL, 0UL, int(MIGRATE_SYNC_LIGHT),
		      int(MR_COMPACTION)),
		 "nr_succeeded=30 nr_failed=2 nr_thp_succeeded=0 nr_thp_failed=0 nr_thp_split=0 "
		 "mode=MIGRATE_SYNC_LIGHT reason=compaction"},
		{"mm_migrate_pages",
		 fire(e.tr, "migrate", "mm_migrate_pages", 1UL, 0UL, 0UL, 0UL, 0UL, int(MIGRATE_ASYNC),
		      int(MR_CONTIG_RANGE)),
		 "nr_succeeded=1 nr_failed=0 nr_thp_succeeded=0 nr_thp_failed=0 nr_thp_split=0 mode=MIGRATE_ASYNC "
		 "reason=contig_range"},
	};
	normal->compact_considered = considered;
	normal->compact_defer_shift = defer_shift;
	normal->compact_order_failed = order_failed;
	ASSERT_TRUE(e.read("trace", trace_text, sizeof trace_text) > 0);
	// Each line in order, after the last one found.
	traceevtest::expect_lines_in_order(t, trace_text, cases, "\n");

	static char buf[2048];
	const struct {
		const char *path, *part;
	} formats[] = {
		// A one-byte flag after four words.
		{"events/compaction/mm_compaction_begin/format",
		 "\tfield:unsigned long zone_end;\toffset:20;\tsize:4;\tsigned:0;\n"
		 "\tfield:bool sync;\toffset:24;\tsize:1;\tsigned:0;\n\n"
		 "print fmt: \"zone_start=0x%lx migrate_pfn=0x%lx free_pfn=0x%lx zone_end=0x%lx, mode=%s\", "
		 "REC->zone_start, REC->migrate_pfn, REC->free_pfn, REC->zone_end, REC->sync ? \"sync\" : \"async\"\n"},
		{"events/compaction/mm_compaction_end/format", "\tfield:bool sync;\toffset:24;\tsize:1;\tsigned:0;\n"
							       "\tfield:int status;\toffset:28;\tsize:4;\tsigned:1;\n"},
		// Events of one class share its layout.
		{"events/compaction/mm_compaction_defer_reset/format",
		 "\tfield:unsigned int defer_shift;\toffset:24;\tsize:4;\tsigned:0;\n"
		 "\tfield:int order_failed;\toffset:28;\tsize:4;\tsigned:1;\n\n"
		 "print fmt: \"node=%d zone=%-8s order=%d order_failed=%d consider=%u limit=%lu\""},
		{"events/migrate/mm_migrate_pages/format",
		 "\tfield:unsigned long thp_split;\toffset:24;\tsize:4;\tsigned:0;\n"
		 "\tfield:enum migrate_mode mode;\toffset:28;\tsize:4;\tsigned:1;\n"
		 "\tfield:int reason;\toffset:32;\tsize:4;\tsigned:1;\n"},
	};
	for (const auto &c : formats) {
		t->context = c.path;
		ASSERT_TRUE(e.read(c.path, buf, sizeof buf) > 0);
		EXPECT_TRUE(strstr(buf, c.part));
		if (!strstr(buf, c.part))
			printk("%s\n", buf);
	}
}

// The sysctl's whole-zone run with the events on: it begins and ends in
// the zone's bounds, every page the owner saw move is counted once by
// compaction's migration event and once by the migration call's, and
// every page isolated is counted as moved or failed.
OVTEST(compaction_events, enabled_events_record_a_compaction_run)
{
	instance e("ev-compact-run");
	ASSERT_TRUE(e.tr);
	EXPECT_EQ(e.write("set_event", "compaction:*"), 12L);
	EXPECT_EQ(e.write("set_event", "migrate:mm_migrate_pages"), 24L);
	unsigned long start, end, migrates;
	{
		// No object allocations from here on (the fixture's own node).
		fragmented_zone fz;
		struct zone *zone = fz.zone();
		unsigned long top = pageblock_start_pfn(zone_end_pfn(zone) - 1);
		for (unsigned long i = 0; i < owner.nr; i++)
			if (owner.slot[i] && page_to_pfn(owner.slot[i]) >= top)
				fz.release(i);
		drain_local_pages(nullptr);
		start = zone->zone_start_pfn;
		end = zone_end_pfn(zone);
		EXPECT_EQ(sysctl_compaction_handler(nullptr, 1, nullptr, nullptr, nullptr), 0);
		migrates = owner.migrates;
		EXPECT_TRUE(fz.intact());
	}
	EXPECT_EQ(e.write("set_event", "", O_WRONLY | O_TRUNC), 0L);
	ASSERT_TRUE(e.read("trace", trace_text, sizeof trace_text) > 0);
	ASSERT_TRUE(migrates > 0);

	char want[200];
	snprintf(want, sizeof want,
		 " mm_compaction_begin: zone_start=0x%lx migrate_pfn=0x%lx free_pfn=0x%lx zone_end=0x%lx, mode=sync\n",
		 start, start, pageblock_start_pfn(end - 1), end);
	const char *begin = strstr(trace_text, want);
	EXPECT_TRUE(begin);
	if (!begin)
		printk("want:%s\nin:%.2000s\n", want, trace_text);
	snprintf(want, sizeof want, " mm_compaction_end: zone_start=0x%lx ", start);
	const char *finish = strstr(trace_text, want);
	EXPECT_TRUE(finish && begin && finish > begin);
	EXPECT_TRUE(finish && strstr(finish, " mode=sync status=complete\n"));
	EXPECT_TRUE(strstr(trace_text, " mm_compaction_isolate_migratepages: range=(0x"));
	EXPECT_TRUE(strstr(trace_text, " mm_compaction_isolate_freepages: range=(0x"));
	EXPECT_TRUE(strstr(trace_text, " mm_compaction_finished: node=0 zone=Normal   order=-1 ret=complete\n"));
	EXPECT_TRUE(strstr(trace_text, " mode=MIGRATE_SYNC reason=compaction\n"));
	EXPECT_EQ(sum_of("mm_compaction_migratepages", "nr_migrated="), migrates);
	EXPECT_EQ(sum_of("mm_migrate_pages", "nr_succeeded="), migrates);
	// Each page a pass isolated was either moved or failed (those still
	// listed after a failed call included).
	EXPECT_EQ(sum_of("mm_compaction_migratepages", "nr_migrated=") +
			  sum_of("mm_compaction_migratepages", "nr_failed="),
		  sum_of("mm_compaction_isolate_migratepages", "nr_taken="));
}

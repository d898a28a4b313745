// Memory compaction as the rest of the kernel meets it: the results and
// priorities of a run, the suitability and deferral checks reclaim and the
// page allocator consult, the per-node kcompactd thread and its wake-up,
// and the vm sysctls.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct ctl_table;
struct pglist_data;
struct zone;

// Direct compaction's priorities, most thorough first.
enum compact_priority {
	COMPACT_PRIO_SYNC_FULL,
	MIN_COMPACT_PRIORITY = COMPACT_PRIO_SYNC_FULL,
	COMPACT_PRIO_SYNC_LIGHT,
	MIN_COMPACT_COSTLY_PRIORITY = COMPACT_PRIO_SYNC_LIGHT,
	DEF_COMPACT_PRIORITY = COMPACT_PRIO_SYNC_LIGHT,
	COMPACT_PRIO_ASYNC,
	INIT_COMPACT_PRIORITY = COMPACT_PRIO_ASYNC
};

// What a run, or the decision to run, came to; later values are better
// for the caller (the largest over several zones is reported).
enum compact_result {
	COMPACT_NOT_SUITABLE_ZONE,
	COMPACT_SKIPPED,
	COMPACT_DEFERRED,
	COMPACT_NO_SUITABLE_PAGE,
	COMPACT_CONTINUE,
	COMPACT_COMPLETE,
	COMPACT_PARTIAL_SKIPPED,
	COMPACT_CONTENDED,
	COMPACT_SUCCESS,
};

// Deferral: a zone that failed is skipped for up to 1 << 6 attempts.
#define COMPACT_MAX_DEFER_SHIFT 6

__BEGIN_DECLS
extern int sysctl_compact_memory;
extern int sysctl_compaction_proactiveness;
extern int sysctl_extfrag_threshold;
extern int sysctl_compact_unevictable_allowed;

int sysctl_compaction_handler(struct ctl_table *table, int write, void *buffer, size_t *length, loff_t *ppos);

enum compact_result compaction_suitable(struct zone *zone, int order, unsigned int alloc_flags, int highest_zoneidx);
void defer_compaction(struct zone *zone, int order);
bool compaction_deferred(struct zone *zone, int order);
bool compaction_restarting(struct zone *zone, int order);
// Clears the skip hints of the node's zones that asked for it, as the
// background reclaim thread goes to sleep.
void reset_isolation_suitable(struct pglist_data *pgdat);

void wakeup_kcompactd(struct pglist_data *pgdat, int order, int highest_zoneidx);
int kcompactd_run(int nid);
void kcompactd_stop(int nid);
__END_DECLS

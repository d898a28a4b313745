// Shrinkers: how caches of objects that are not pages give memory back
// under pressure.  A cache reports what it could free and frees a share of
// it proportional to the scan priority; work a pass did not finish is
// carried over to the next.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/gfp.h>
#include <ovrin/list.h>

struct mem_cgroup;

struct shrink_control {
	gfp_t gfp_mask;
	int nid;
	unsigned long nr_to_scan;
	// Set to nr_to_scan before each scan; a shrinker may lower it to
	// what it really looked at.
	unsigned long nr_scanned;
	struct mem_cgroup *memcg;
};

// count_objects: nothing worth scanning (distinct from 0 objects).
#define SHRINK_EMPTY (~0UL - 1)
// scan_objects: no progress possible now.
#define SHRINK_STOP (~0UL)

struct shrinker {
	unsigned long (*count_objects)(struct shrinker *, struct shrink_control *sc);
	unsigned long (*scan_objects)(struct shrinker *, struct shrink_control *sc);
	long batch; // objects per scan call; 0 means SHRINK_BATCH
	int seeks;  // cost of recreating an object; 0: free to recreate
	unsigned flags;
	struct list_head list;
	// Work carried over, one count per node; present once prepared.
	atomic_long_t *nr_deferred;
};

#define DEFAULT_SEEKS 2
#define SHRINK_BATCH 128
#define SHRINKER_NUMA_AWARE (1 << 0)
#define SHRINKER_MEMCG_AWARE (1 << 1)

__BEGIN_DECLS
int prealloc_shrinker(struct shrinker *shrinker);
void register_shrinker_prepared(struct shrinker *shrinker);
int register_shrinker(struct shrinker *shrinker);
void free_prealloced_shrinker(struct shrinker *shrinker);
void unregister_shrinker(struct shrinker *shrinker);
unsigned long shrink_slab(gfp_t gfp_mask, int nid, int priority);
void drop_slab_node(int nid);
void drop_slab(void);
__END_DECLS

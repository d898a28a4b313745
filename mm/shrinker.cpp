// Shrinkers: registration, and the pass that asks each registered cache
// for a share of its objects proportional to the scan priority.  Work a
// pass could not do is deferred to the next one, so that a cache asked
// often for a little still gives back its share.
#include <ovrin/atomic.h>
#include <ovrin/errno.h>
#include <ovrin/math.h>
#include <ovrin/mmzone.h>
#include <ovrin/printk.h>
#include <ovrin/rwsem.h>
#include <ovrin/sched.h>
#include <ovrin/shrinker.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/trace_mm.h>
#include <ovrin/vmstat.h>

namespace {

// Readers shrink; writers register and unregister.
constinit DECLARE_RWSEM(shrinker_rwsem);
constinit struct list_head shrinker_list = LIST_HEAD_INIT(shrinker_list);

unsigned long do_shrink_slab(struct shrink_control *sc, struct shrinker *shrinker, int priority)
{
	long batch = shrinker->batch ? shrinker->batch : SHRINK_BATCH;
	int nid = (shrinker->flags & SHRINKER_NUMA_AWARE) ? sc->nid : 0;
	if (nid >= MAX_NUMNODES)
		nid = 0;

	unsigned long count = shrinker->count_objects(shrinker, sc);
	if (count == 0 || count == SHRINK_EMPTY)
		return count;
	long freeable = static_cast<long>(count);

	long nr = atomic_long_xchg(&shrinker->nr_deferred[nid], 0);
	unsigned long long delta;
	if (shrinker->seeks) {
		delta = static_cast<unsigned long long>(freeable >> priority) * 4;
		delta /= static_cast<unsigned>(shrinker->seeks);
	} else {
		delta = static_cast<unsigned long long>(freeable / 2);
	}

	long total_scan = nr + static_cast<long>(delta);
	long next_deferred;
	if (total_scan < 0) {
		pr_err("vmscan: shrink_slab: %pS negative objects to delete nr=%ld\n",
		       reinterpret_cast<void *>(shrinker->scan_objects), total_scan);
		total_scan = freeable;
		next_deferred = nr;
	} else {
		next_deferred = total_scan;
	}
	// Deferred work alone never empties a cache.
	if (delta < static_cast<unsigned long long>(freeable / 4))
		total_scan = ovrin::min(total_scan, freeable / 2);
	if (total_scan > freeable * 2)
		total_scan = freeable * 2;

	trace_mm_shrink_slab_start(shrinker, reinterpret_cast<void *>(shrinker->scan_objects), nid, nr, sc->gfp_mask,
				   static_cast<unsigned long>(freeable), delta, static_cast<unsigned long>(total_scan),
				   priority);

	unsigned long freed = 0;
	long scanned = 0;
	// A cache smaller than a batch is scanned once all of it is due.
	while (total_scan >= batch || total_scan >= freeable) {
		unsigned long n = static_cast<unsigned long>(ovrin::min(batch, total_scan));
		sc->nr_to_scan = n;
		sc->nr_scanned = n;
		unsigned long ret = shrinker->scan_objects(shrinker, sc);
		if (ret == SHRINK_STOP)
			break;
		freed += ret;
		count_vm_events(SLABS_SCANNED, static_cast<long>(sc->nr_scanned));
		total_scan -= static_cast<long>(sc->nr_scanned);
		scanned += static_cast<long>(sc->nr_scanned);
		cond_resched();
	}

	next_deferred = next_deferred >= scanned ? next_deferred - scanned : 0;
	long new_nr;
	if (next_deferred > 0)
		new_nr = atomic_long_add_return(next_deferred, &shrinker->nr_deferred[nid]);
	else
		new_nr = atomic_long_read(&shrinker->nr_deferred[nid]);
	trace_mm_shrink_slab_end(shrinker, nid, reinterpret_cast<void *>(shrinker->scan_objects), nr, new_nr,
				 static_cast<int>(freed), total_scan);
	return freed;
}

bool rwsem_is_contended(struct rw_semaphore *sem)
{
	return !list_empty(&sem->wait_list);
}

} // namespace

extern "C" {

int prealloc_shrinker(struct shrinker *shrinker)
{
	shrinker->nr_deferred =
		static_cast<atomic_long_t *>(kcalloc(MAX_NUMNODES, sizeof(*shrinker->nr_deferred), GFP_KERNEL));
	return shrinker->nr_deferred ? 0 : -ENOMEM;
}

void free_prealloced_shrinker(struct shrinker *shrinker)
{
	kfree(shrinker->nr_deferred);
	shrinker->nr_deferred = nullptr;
}

void register_shrinker_prepared(struct shrinker *shrinker)
{
	ovrin::write_guard guard(shrinker_rwsem);
	list_add_tail(&shrinker->list, &shrinker_list);
}

int register_shrinker(struct shrinker *shrinker)
{
	int err = prealloc_shrinker(shrinker);
	if (err)
		return err;
	register_shrinker_prepared(shrinker);
	return 0;
}

void unregister_shrinker(struct shrinker *shrinker)
{
	if (!shrinker->nr_deferred)
		return;
	{
		ovrin::write_guard guard(shrinker_rwsem);
		list_del(&shrinker->list);
	}
	kfree(shrinker->nr_deferred);
	shrinker->nr_deferred = nullptr;
}

unsigned long shrink_slab(gfp_t gfp_mask, int nid, int priority)
{
	unsigned long freed = 0;
	// A registration in progress: skip this pass rather than wait.
	if (down_read_trylock(&shrinker_rwsem)) {
		struct shrinker *shrinker;
		list_for_each_entry(shrinker, &shrinker_list, list) {
			struct shrink_control sc = {.gfp_mask = gfp_mask, .nid = nid};
			unsigned long ret = do_shrink_slab(&sc, shrinker, priority);
			if (ret != SHRINK_EMPTY)
				freed += ret;
			// Give way to a waiting writer; say progress was made so
			// that the caller does not take the pass for a failure.
			if (rwsem_is_contended(&shrinker_rwsem)) {
				freed = freed ? freed : 1;
				break;
			}
		}
		up_read(&shrinker_rwsem);
	}
	cond_resched();
	return freed;
}

void drop_slab_node(int nid)
{
	unsigned long freed;
	do {
		if (fatal_signal_pending(current))
			return;
		freed = shrink_slab(GFP_KERNEL, nid, 0);
	} while (freed > 10);
}

void drop_slab(void)
{
	for (int nid = 0; nid < MAX_NUMNODES; nid++)
		drop_slab_node(nid);
}

} // extern "C"

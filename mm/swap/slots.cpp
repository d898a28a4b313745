// The swap slot cache: slots move between the areas and the CPU in batches
// of 64, both ways, so that the area locks and the allocator's scan are
// paid once per batch.  Small pools (fewer than 128 free slots) bypass the
// cache so that no slots are stranded in it; it comes back above 320.
#include <ovrin/bug.h>
#include <ovrin/cpuhotplug.h>
#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/mm.h>
#include <ovrin/mutex.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/swap.h>
#include <ovrin/swapfile.h>

extern "C" {

constinit struct swap_slots_cache swp_slots = {};
bool swap_slot_cache_enabled;
bool swap_slot_cache_initialized;
bool swap_slot_cache_active;
DEFINE_MUTEX(swap_slots_cache_mutex);
DEFINE_MUTEX(swap_slots_cache_enable_mutex);

} // extern "C"

namespace {

bool use_swap_slot_cache()
{
	return swap_slot_cache_active && swap_slot_cache_enabled && swap_slot_cache_initialized;
}

void drain_slots_cache_cpu(struct swap_slots_cache *cache, bool free_slots)
{
	if (cache->slots) {
		mutex_lock(&cache->alloc_lock);
		swapcache_free_entries(cache->slots + cache->cur, cache->nr);
		cache->cur = 0;
		cache->nr = 0;
		if (free_slots) {
			kvfree(cache->slots);
			cache->slots = nullptr;
		}
		mutex_unlock(&cache->alloc_lock);
	}
	if (cache->slots_ret) {
		swp_entry_t *slots = nullptr;
		unsigned long flags;
		spin_lock_irqsave(&cache->free_lock, flags);
		swapcache_free_entries(cache->slots_ret, cache->n_ret);
		cache->n_ret = 0;
		if (free_slots) {
			slots = cache->slots_ret;
			cache->slots_ret = nullptr;
		}
		spin_unlock_irqrestore(&cache->free_lock, flags);
		kvfree(slots);
	}
}

// Switches the cache on when the pool is large enough to share and off
// (draining it) when it runs short.
bool check_cache_active()
{
	if (!swap_slot_cache_enabled)
		return false;
	long pages = get_nr_swap_pages();
	if (!swap_slot_cache_active) {
		if (pages > SWAP_SLOTS_ACTIVATE_MARK) {
			mutex_lock(&swap_slots_cache_mutex);
			swap_slot_cache_active = true;
			mutex_unlock(&swap_slots_cache_mutex);
		}
	} else if (pages < SWAP_SLOTS_DEACTIVATE_MARK) {
		mutex_lock(&swap_slots_cache_mutex);
		swap_slot_cache_active = false;
		drain_slots_cache_cpu(&swp_slots, false);
		mutex_unlock(&swap_slots_cache_mutex);
	}
	return swap_slot_cache_active;
}

int refill_swap_slots_cache(struct swap_slots_cache *cache)
{
	if (!use_swap_slot_cache())
		return 0;
	cache->cur = 0;
	cache->nr = get_swap_pages(SWAP_SLOTS_CACHE_SIZE, cache->slots, 1);
	return cache->nr;
}

} // namespace

extern "C" {

int alloc_swap_slot_cache(unsigned int)
{
	// Allocated before any lock: the allocation may reclaim, and reclaim
	// may come back here for a slot.
	auto *slots = static_cast<swp_entry_t *>(kvzalloc(SWAP_SLOTS_CACHE_SIZE * sizeof(swp_entry_t), GFP_KERNEL));
	if (!slots)
		return -ENOMEM;
	auto *slots_ret = static_cast<swp_entry_t *>(kvzalloc(SWAP_SLOTS_CACHE_SIZE * sizeof(swp_entry_t), GFP_KERNEL));
	if (!slots_ret) {
		kvfree(slots);
		return -ENOMEM;
	}
	mutex_lock(&swap_slots_cache_mutex);
	struct swap_slots_cache *cache = &swp_slots;
	if (cache->slots || cache->slots_ret) {
		mutex_unlock(&swap_slots_cache_mutex);
		kvfree(slots);
		kvfree(slots_ret);
		return 0;
	}
	if (!cache->lock_initialized) {
		mutex_init(&cache->alloc_lock);
		spin_lock_init(&cache->free_lock);
		cache->lock_initialized = true;
	}
	cache->nr = 0;
	cache->cur = 0;
	cache->n_ret = 0;
	// Published only now that the locks are ready.
	WRITE_ONCE(cache->slots, slots);
	WRITE_ONCE(cache->slots_ret, slots_ret);
	mutex_unlock(&swap_slots_cache_mutex);
	return 0;
}

int free_slot_cache(unsigned int)
{
	mutex_lock(&swap_slots_cache_mutex);
	drain_slots_cache_cpu(&swp_slots, true);
	mutex_unlock(&swap_slots_cache_mutex);
	return 0;
}

void enable_swap_slots_cache(void)
{
	mutex_lock(&swap_slots_cache_enable_mutex);
	if (!swap_slot_cache_initialized) {
		int ret = __cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "swap_slots_cache", true, alloc_swap_slot_cache,
					      free_slot_cache, false);
		if (WARN_ONCE(ret < 0, "Cache allocation failed (%s), operating without swap slots cache.\n", __func__))
			goto out_unlock;
		swap_slot_cache_initialized = true;
	}
	swap_slot_cache_enabled = has_usable_swap();
out_unlock:
	mutex_unlock(&swap_slots_cache_enable_mutex);
}

void disable_swap_slots_cache_lock(void)
{
	mutex_lock(&swap_slots_cache_enable_mutex);
	swap_slot_cache_enabled = false;
	if (swap_slot_cache_initialized) {
		mutex_lock(&swap_slots_cache_mutex);
		drain_slots_cache_cpu(&swp_slots, false);
		mutex_unlock(&swap_slots_cache_mutex);
	}
}

void reenable_swap_slots_cache_unlock(void)
{
	swap_slot_cache_enabled = has_usable_swap();
	mutex_unlock(&swap_slots_cache_enable_mutex);
}

swp_entry_t get_swap_page(struct page *)
{
	swp_entry_t entry = {0};
	struct swap_slots_cache *cache = &swp_slots;
	if (!swap_slot_cache_enabled)
		goto direct;
	if (check_cache_active() && READ_ONCE(cache->slots)) {
		mutex_lock(&cache->alloc_lock);
		if (cache->slots) {
repeat:
			if (cache->nr) {
				entry = cache->slots[cache->cur];
				cache->slots[cache->cur++].val = 0;
				cache->nr--;
			} else if (refill_swap_slots_cache(cache)) {
				goto repeat;
			}
		}
		mutex_unlock(&cache->alloc_lock);
		if (entry.val)
			return entry;
	}
direct:
	get_swap_pages(1, &entry, 1);
	return entry;
}

void free_swap_slot(swp_entry_t entry)
{
	struct swap_slots_cache *cache = &swp_slots;
	if (likely(use_swap_slot_cache() && cache->slots_ret)) {
		unsigned long flags;
		spin_lock_irqsave(&cache->free_lock, flags);
		// The cache may have been switched off or drained meanwhile.
		if (!use_swap_slot_cache() || !cache->slots_ret) {
			spin_unlock_irqrestore(&cache->free_lock, flags);
			goto direct;
		}
		if (cache->n_ret >= SWAP_SLOTS_CACHE_SIZE) {
			swapcache_free_entries(cache->slots_ret, cache->n_ret);
			cache->n_ret = 0;
		}
		cache->slots_ret[cache->n_ret++] = entry;
		spin_unlock_irqrestore(&cache->free_lock, flags);
		return;
	}
direct:
	swapcache_free_entries(&entry, 1);
}

} // extern "C"

// Stand-in for swap areas, the swap cache, refault detection and the OOM
// reaper as the address spaces call them: no swap area exists, so no swap
// entry can be valid (a duplicate or release of one fails), and released
// pages go straight back (no swap cache); an activation is not recorded;
// a victim's space is not reaped before its teardown.
#include <ovrin/errno.h>
#include <ovrin/oom.h>
#include <ovrin/swap.h>
#include <ovrin/swapfile.h>

extern "C" {

constinit spinlock_t mmlist_lock = __SPIN_LOCK_UNLOCKED(mmlist_lock);

int swap_duplicate(swp_entry_t)
{
	return -EINVAL;
}

int add_swap_count_continuation(swp_entry_t, gfp_t)
{
	return 0;
}

int free_swap_and_cache(swp_entry_t)
{
	return 0;
}

void free_pages_and_swap_cache(struct page **pages, int nr)
{
	lru_add_drain();
	release_pages(pages, nr);
}

void workingset_activation(struct page *)
{
}

bool __oom_reap_task_mm(struct mm_struct *)
{
	return true;
}

} // extern "C"

// Shared by the swap files (mm/swap): the cluster lists and counts of non-rotational
// areas, the lock that guards a slot's count byte, and the steps of slot
// allocation, freeing and area set-up the other files call.
#pragma once

#include <ovrin/mutex.h>
#include <ovrin/spinlock.h>
#include <ovrin/swapfile.h>

namespace swap_detail {

// --- Cluster words ------------------------------------------------------------

inline unsigned cluster_count(const struct swap_cluster_info *info)
{
	return info->data;
}
inline void cluster_set_count(struct swap_cluster_info *info, unsigned c)
{
	info->data = c & 0xffffff;
}
inline unsigned cluster_next(const struct swap_cluster_info *info)
{
	return info->data;
}
inline void cluster_set_next(struct swap_cluster_info *info, unsigned n)
{
	info->data = n & 0xffffff;
}
inline bool cluster_is_free(const struct swap_cluster_info *info)
{
	return info->flags & CLUSTER_IS_FREE;
}
inline bool cluster_is_null(const struct swap_cluster_info *info)
{
	return info->flags & CLUSTER_NO_NEXT;
}
inline void cluster_set_null(struct swap_cluster_info *info)
{
	info->flags = CLUSTER_NO_NEXT;
	info->data = 0;
}
inline void cluster_set_count_flag(struct swap_cluster_info *info, unsigned c, unsigned f)
{
	info->flags = f & 0xff;
	info->data = c & 0xffffff;
}

inline void cluster_list_init(struct swap_cluster_list *list)
{
	cluster_set_null(&list->head);
	cluster_set_null(&list->tail);
}

inline bool cluster_list_empty(const struct swap_cluster_list *list)
{
	return cluster_is_null(&list->head);
}

inline unsigned cluster_list_first(const struct swap_cluster_list *list)
{
	return cluster_next(&list->head);
}

void cluster_list_add_tail(struct swap_cluster_list *list, struct swap_cluster_info *ci, unsigned idx);
unsigned cluster_list_del_first(struct swap_cluster_list *list, struct swap_cluster_info *ci);

// The lock of a slot's count byte: the (empty) cluster lock on areas with
// clusters, the area lock otherwise.  Returns the cluster, if any.
struct swap_cluster_info *lock_cluster(struct swap_info_struct *si, unsigned long offset);
void unlock_cluster(struct swap_cluster_info *ci);
struct swap_cluster_info *lock_cluster_or_swap_info(struct swap_info_struct *si, unsigned long offset);
void unlock_cluster_or_swap_info(struct swap_info_struct *si, struct swap_cluster_info *ci);

// Slot bookkeeping (alloc.cpp).
void inc_cluster_info_page(struct swap_info_struct *p, struct swap_cluster_info *cluster_info, unsigned long page_nr);
void swap_range_free(struct swap_info_struct *si, unsigned long offset, unsigned int nr_entries);
void add_to_avail_list(struct swap_info_struct *p);
void del_from_avail_list(struct swap_info_struct *p);
void swap_entry_free(struct swap_info_struct *p, swp_entry_t entry);
// The count's continuation step (count.cpp): carry into or borrow
// from the continuation pages; whether a continuation digit still counts.
bool swap_count_continued(struct swap_info_struct *si, unsigned long offset, unsigned char count);
void free_swap_count_continuations(struct swap_info_struct *si);

// The area lists (areas.cpp), and the lock of enabling an area, of the
// end of swapoff and of the /proc/swaps listing.
extern spinlock_t swap_avail_lock;
extern struct mutex swapon_mutex;

} // namespace swap_detail

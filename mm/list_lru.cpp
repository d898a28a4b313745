// Object LRU lists: per-node lists of reclaimable objects with their
// counts, and the walk that hands each object to the cache's isolate
// callback.  One node, no control groups: every item is on node 0.
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/list_lru.h>
#include <ovrin/mmzone.h>
#include <ovrin/slab.h>

namespace {

struct list_lru_node *lru_node(struct list_lru *lru, int nid)
{
	return &lru->node[nid < MAX_NUMNODES ? nid : 0];
}

// The walk restarts from the head after a dropped lock; the budget is
// spent before each call, so that a callback that always asks for a
// retry cannot keep the walk going for ever.
unsigned long walk_one(struct list_lru_node *nlru, list_lru_walk_cb isolate, void *cb_arg, unsigned long *nr_to_walk)
{
	struct list_lru_one *l = &nlru->lru;
	unsigned long isolated = 0;
restart:
	for (struct list_head *item = l->list.next, *next = item->next; item != &l->list;
	     item = next, next = item->next) {
		if (!*nr_to_walk)
			break;
		--*nr_to_walk;
		switch (isolate(item, l, &nlru->lock, cb_arg)) {
		case LRU_REMOVED_RETRY:
			isolated++;
			nlru->nr_items--;
			goto restart;
		case LRU_REMOVED:
			isolated++;
			nlru->nr_items--;
			break;
		case LRU_ROTATE:
			list_move_tail(item, &l->list);
			break;
		case LRU_SKIP:
			break;
		case LRU_RETRY:
			goto restart;
		default:
			BUG();
		}
	}
	return isolated;
}

} // namespace

extern "C" {

int __list_lru_init(struct list_lru *lru, bool, struct lock_class_key *, struct shrinker *)
{
	lru->node = static_cast<struct list_lru_node *>(kcalloc(MAX_NUMNODES, sizeof(*lru->node), GFP_KERNEL));
	if (!lru->node)
		return -ENOMEM;
	for (int i = 0; i < MAX_NUMNODES; i++) {
		spin_lock_init(&lru->node[i].lock);
		INIT_LIST_HEAD(&lru->node[i].lru.list);
	}
	return 0;
}

void list_lru_destroy(struct list_lru *lru)
{
	if (!lru->node)
		return;
	kfree(lru->node);
	lru->node = nullptr;
}

bool list_lru_add(struct list_lru *lru, struct list_head *item)
{
	struct list_lru_node *nlru = lru_node(lru, 0);
	ovrin::spin_lock_guard guard(nlru->lock);
	if (!list_empty(item))
		return false;
	list_add_tail(item, &nlru->lru.list);
	nlru->lru.nr_items++;
	nlru->nr_items++;
	return true;
}

bool list_lru_del(struct list_lru *lru, struct list_head *item)
{
	struct list_lru_node *nlru = lru_node(lru, 0);
	ovrin::spin_lock_guard guard(nlru->lock);
	if (list_empty(item))
		return false;
	list_del_init(item);
	nlru->lru.nr_items--;
	nlru->nr_items--;
	return true;
}

void list_lru_isolate(struct list_lru_one *list, struct list_head *item)
{
	list_del_init(item);
	list->nr_items--;
}

void list_lru_isolate_move(struct list_lru_one *list, struct list_head *item, struct list_head *head)
{
	list_move(item, head);
	list->nr_items--;
}

unsigned long list_lru_count_one(struct list_lru *lru, int nid, struct mem_cgroup *)
{
	return static_cast<unsigned long>(lru_node(lru, nid)->lru.nr_items);
}

unsigned long list_lru_count_node(struct list_lru *lru, int nid)
{
	return static_cast<unsigned long>(lru_node(lru, nid)->nr_items);
}

unsigned long list_lru_walk_one(struct list_lru *lru, int nid, struct mem_cgroup *, list_lru_walk_cb isolate,
				void *cb_arg, unsigned long *nr_to_walk)
{
	struct list_lru_node *nlru = lru_node(lru, nid);
	ovrin::spin_lock_guard guard(nlru->lock);
	return walk_one(nlru, isolate, cb_arg, nr_to_walk);
}

unsigned long list_lru_walk_one_irq(struct list_lru *lru, int nid, struct mem_cgroup *, list_lru_walk_cb isolate,
				    void *cb_arg, unsigned long *nr_to_walk)
{
	struct list_lru_node *nlru = lru_node(lru, nid);
	spin_lock_irq(&nlru->lock);
	unsigned long isolated = walk_one(nlru, isolate, cb_arg, nr_to_walk);
	spin_unlock_irq(&nlru->lock);
	return isolated;
}

unsigned long list_lru_walk_node(struct list_lru *lru, int nid, list_lru_walk_cb isolate, void *cb_arg,
				 unsigned long *nr_to_walk)
{
	return list_lru_walk_one(lru, nid, nullptr, isolate, cb_arg, nr_to_walk);
}

} // extern "C"

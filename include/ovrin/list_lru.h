// Object LRU lists: per-node lists of a cache's reclaimable objects,
// oldest first, with counts, and a walk that lets the cache isolate
// objects one by one.  An object is on a list exactly when its list head
// is not empty.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/spinlock.h>

struct lock_class_key;
struct mem_cgroup;
struct shrinker;

enum lru_status {
	LRU_REMOVED,	   // the callback removed the item
	LRU_REMOVED_RETRY, // removed, and the lock was dropped: restart
	LRU_ROTATE,	   // move the item to the tail
	LRU_SKIP,	   // leave it
	LRU_RETRY,	   // not removed, the lock was dropped: restart
};

struct list_lru_one {
	struct list_head list;
	long nr_items;
};

struct list_lru_node {
	spinlock_t lock;
	struct list_lru_one lru;
	long nr_items;
};

struct list_lru {
	struct list_lru_node *node;
};

typedef enum lru_status (*list_lru_walk_cb)(struct list_head *item, struct list_lru_one *list, spinlock_t *lock,
					    void *cb_arg);

__BEGIN_DECLS
int __list_lru_init(struct list_lru *lru, bool memcg_aware, struct lock_class_key *key, struct shrinker *shrinker);
void list_lru_destroy(struct list_lru *lru);
bool list_lru_add(struct list_lru *lru, struct list_head *item);
bool list_lru_del(struct list_lru *lru, struct list_head *item);
void list_lru_isolate(struct list_lru_one *list, struct list_head *item);
void list_lru_isolate_move(struct list_lru_one *list, struct list_head *item, struct list_head *head);
unsigned long list_lru_count_one(struct list_lru *lru, int nid, struct mem_cgroup *memcg);
unsigned long list_lru_count_node(struct list_lru *lru, int nid);
unsigned long list_lru_walk_one(struct list_lru *lru, int nid, struct mem_cgroup *memcg, list_lru_walk_cb isolate,
				void *cb_arg, unsigned long *nr_to_walk);
unsigned long list_lru_walk_one_irq(struct list_lru *lru, int nid, struct mem_cgroup *memcg, list_lru_walk_cb isolate,
				    void *cb_arg, unsigned long *nr_to_walk);
unsigned long list_lru_walk_node(struct list_lru *lru, int nid, list_lru_walk_cb isolate, void *cb_arg,
				 unsigned long *nr_to_walk);
__END_DECLS

#define list_lru_init(lru) __list_lru_init((lru), false, nullptr, nullptr)

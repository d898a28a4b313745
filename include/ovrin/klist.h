// Reference-counted lists that can be walked while nodes are removed.
//
// Each node holds one reference for being on the list and one per iterator
// standing on it.  Deleting a node marks it dead and drops the list's
// reference; the node stays linked (skipped by iterators) until the last
// iterator moves off it, and only then is it unlinked and handed to put.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/kref.h>
#include <ovrin/list.h>
#include <ovrin/spinlock.h>

struct klist_node;

struct klist {
	spinlock_t k_lock; // guards k_list and the nodes' links
	struct list_head k_list;
	void (*get)(struct klist_node *); // run when a node is added
	void (*put)(struct klist_node *); // run when a node is released
} __aligned(sizeof(void *));

#define KLIST_INIT(_name, _get, _put)                                                                              \
	{                                                                                                          \
		.k_lock = __SPIN_LOCK_UNLOCKED(_name.k_lock), .k_list = LIST_HEAD_INIT(_name.k_list), .get = _get, \
		.put = _put                                                                                        \
	}
#define DEFINE_KLIST(_name, _get, _put) struct klist _name = KLIST_INIT(_name, _get, _put)

struct klist_node {
	void *n_klist; // the owning klist; bit 0 set once the node is dead
	struct list_head n_node;
	struct kref n_ref;
};

struct klist_iter {
	struct klist *i_klist;
	struct klist_node *i_cur; // the node this iterator holds, or NULL
};

__BEGIN_DECLS
void klist_init(struct klist *k, void (*get)(struct klist_node *), void (*put)(struct klist_node *));

// Add n (uninitialised) first or last on k.
void klist_add_head(struct klist_node *n, struct klist *k);
void klist_add_tail(struct klist_node *n, struct klist *k);
// Add n right after or right before pos, on pos's klist.
void klist_add_behind(struct klist_node *n, struct klist_node *pos);
void klist_add_before(struct klist_node *n, struct klist_node *pos);

// Marks n dead and drops the list's reference on it.
void klist_del(struct klist_node *n);
// klist_del, then sleeps until the last iterator has released n.  Process
// context only.
void klist_remove(struct klist_node *n);

// Whether n belongs to a klist (dead nodes still held by iterators do).
int klist_node_attached(struct klist_node *n);

void klist_iter_init(struct klist *k, struct klist_iter *i);
// Starts at n, when n is still referenced; otherwise like klist_iter_init.
void klist_iter_init_node(struct klist *k, struct klist_iter *i, struct klist_node *n);
// Steps to the next or previous live node, or NULL at the end.  Takes the
// klist's lock with IRQs masked.
struct klist_node *klist_next(struct klist_iter *i);
struct klist_node *klist_prev(struct klist_iter *i);
void klist_iter_exit(struct klist_iter *i);
__END_DECLS

// Associative arrays: radix trees over keys the array never stores, read
// 4 bits per level through the user's operations, 32 bits at a time.
// Readers walk them under RCU without locks; every change is prepared as
// an edit (new blocks built aside and the pointer stores to make), which
// the caller applies under its own lock, or cancels.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

// A tagged pointer: a leaf (bit 0 clear), a node (bits 1:0 = 01) or a
// shortcut (11).  Never dereferenced as it is.
struct assoc_array_ptr;

struct assoc_array {
	struct assoc_array_ptr *root;
	unsigned long nr_leaves_on_tree;
};

struct assoc_array_ops {
	// The 32-bit key word holding bit level of a lookup key.
	unsigned long (*get_key_chunk)(const void *index_key, int level);
	// The same for a stored object.
	unsigned long (*get_object_key_chunk)(const void *object, int level);
	bool (*compare_object)(const void *object, const void *index_key);
	// The first bit at which the keys differ (they always do here).
	int (*diff_objects)(const void *object, const void *index_key);
	void (*free_object)(void *object);
};

struct assoc_array_edit;

inline void assoc_array_init(struct assoc_array *array)
{
	array->root = nullptr;
	array->nr_leaves_on_tree = 0;
}

__BEGIN_DECLS
int assoc_array_iterate(const struct assoc_array *array, int (*iterator)(const void *object, void *iterator_data),
			void *iterator_data);
void *assoc_array_find(const struct assoc_array *array, const struct assoc_array_ops *ops, const void *index_key);
void assoc_array_destroy(struct assoc_array *array, const struct assoc_array_ops *ops);
// An edit inserting object, or replacing the one with its key; an error
// pointer (-ENOMEM).
struct assoc_array_edit *assoc_array_insert(struct assoc_array *array, const struct assoc_array_ops *ops,
					    const void *index_key, void *object);
void assoc_array_insert_set_object(struct assoc_array_edit *edit, void *object);
// Whether an insertion edit replaces an object of the same key.
bool assoc_array_edit_replaces(const struct assoc_array_edit *edit);
// An edit removing the object with that key, NULL when there is none, or
// an error pointer.
struct assoc_array_edit *assoc_array_delete(struct assoc_array *array, const struct assoc_array_ops *ops,
					    const void *index_key);
// An edit removing every object, NULL for an empty array.
struct assoc_array_edit *assoc_array_clear(struct assoc_array *array, const struct assoc_array_ops *ops);
void assoc_array_apply_edit(struct assoc_array_edit *edit);
void assoc_array_cancel_edit(struct assoc_array_edit *edit);
// Keeps the objects for which iterator answers true (it takes its own
// reference to each: every old leaf is freed with the old tree); 0, or
// -ENOMEM with the array unchanged.
int assoc_array_gc(struct assoc_array *array, const struct assoc_array_ops *ops,
		   bool (*iterator)(void *object, void *iterator_data), void *iterator_data);
__END_DECLS

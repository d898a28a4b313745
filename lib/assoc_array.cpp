// Associative arrays: the walk over nodes of 16 slots and shortcuts that
// skip levels on which all keys below agree, insertion that splits full
// nodes (through a shortcut when every key clusters), deletion that
// collapses small subtrees into one node, clearing, garbage collection
// into a rebuilt tree, and edits freed after an RCU grace period.
#include <ovrin/assoc_array.h>

#include <ovrin/bitops.h>
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/rcupdate.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

constexpr int FAN_OUT = 16;
constexpr unsigned long FAN_MASK = FAN_OUT - 1;
constexpr int LEVEL_STEP = 4;
constexpr int LEVEL_STEP_MASK = LEVEL_STEP - 1;
constexpr int KEY_CHUNK_SIZE = 32;
constexpr int KEY_CHUNK_MASK = KEY_CHUNK_SIZE - 1;
constexpr int KEY_CHUNK_SHIFT = 5;

struct assoc_array_node {
	struct assoc_array_ptr *back_pointer;
	u8 parent_slot;
	struct assoc_array_ptr *slots[FAN_OUT];
	unsigned long nr_leaves_on_branch;
};

struct assoc_array_shortcut {
	struct assoc_array_ptr *back_pointer;
	int parent_slot;
	int skip_to_level;
	struct assoc_array_ptr *next_node;
	unsigned long index_key[];
};

// ---- tagged pointers -------------------------------------------------------

unsigned long bits(const struct assoc_array_ptr *p)
{
	return reinterpret_cast<unsigned long>(p);
}

bool is_meta(const struct assoc_array_ptr *p)
{
	return bits(p) & 1;
}

bool is_leaf(const struct assoc_array_ptr *p)
{
	return !is_meta(p);
}

// Bit 1 tells a shortcut from a node only in a metadata pointer: in a
// leaf it is the user's (a keyring tags its keyrings with it).
bool is_shortcut(const struct assoc_array_ptr *p)
{
	return (bits(p) & 3) == 3;
}

void *to_leaf(const struct assoc_array_ptr *p)
{
	return reinterpret_cast<void *>(bits(p));
}

struct assoc_array_node *to_node(const struct assoc_array_ptr *p)
{
	return reinterpret_cast<struct assoc_array_node *>(bits(p) - 1);
}

struct assoc_array_shortcut *to_shortcut(const struct assoc_array_ptr *p)
{
	return reinterpret_cast<struct assoc_array_shortcut *>(bits(p) - 3);
}

struct assoc_array_ptr *leaf_ptr(const void *p)
{
	return reinterpret_cast<struct assoc_array_ptr *>(const_cast<void *>(p));
}

struct assoc_array_ptr *node_ptr(struct assoc_array_node *p)
{
	return reinterpret_cast<struct assoc_array_ptr *>(reinterpret_cast<unsigned long>(p) | 1);
}

struct assoc_array_ptr *shortcut_ptr(struct assoc_array_shortcut *p)
{
	return reinterpret_cast<struct assoc_array_ptr *>(reinterpret_cast<unsigned long>(p) | 3);
}

// The back pointer and parent slot of a metadata block.
struct assoc_array_ptr **back_pointer_of(struct assoc_array_ptr *meta)
{
	return is_shortcut(meta) ? &to_shortcut(meta)->back_pointer : &to_node(meta)->back_pointer;
}

int parent_slot_of(struct assoc_array_ptr *meta)
{
	return is_shortcut(meta) ? to_shortcut(meta)->parent_slot : to_node(meta)->parent_slot;
}

// The nearest node above a block, looking through shortcuts.
struct assoc_array_node *parent_node(struct assoc_array_ptr *meta)
{
	struct assoc_array_ptr *p = *back_pointer_of(meta);
	while (p && is_shortcut(p))
		p = to_shortcut(p)->back_pointer;
	return p ? to_node(p) : nullptr;
}

unsigned long leaves_of(struct assoc_array_ptr *p)
{
	while (is_shortcut(p))
		p = to_shortcut(p)->next_node;
	return to_node(p)->nr_leaves_on_branch;
}

void set_parent_slot_of(struct assoc_array_ptr *meta, int slot)
{
	if (is_shortcut(meta))
		to_shortcut(meta)->parent_slot = slot;
	else
		to_node(meta)->parent_slot = u8(slot);
}

// The pointer that leads to a block: the root, a shortcut's next node or
// a slot of the parent node.
struct assoc_array_ptr **pointer_to(struct assoc_array *array, struct assoc_array_ptr *meta)
{
	struct assoc_array_ptr *parent = *back_pointer_of(meta);
	if (!parent)
		return &array->root;
	if (is_shortcut(parent))
		return &to_shortcut(parent)->next_node;
	return &to_node(parent)->slots[parent_slot_of(meta)];
}

unsigned int segment(unsigned long chunk, int level)
{
	return unsigned((chunk >> (level & KEY_CHUNK_MASK)) & FAN_MASK);
}

size_t shortcut_size(int words)
{
	return sizeof(struct assoc_array_shortcut) + sizeof(unsigned long) * size_t(words);
}

// Clears the key bits from level upward.
void mask_key(unsigned long *key, int words, int level)
{
	for (int w = 0; w < words; w++) {
		int start = w * KEY_CHUNK_SIZE;
		if (start >= level)
			key[w] = 0;
		else if (start + KEY_CHUNK_SIZE > level)
			key[w] &= (1UL << (level - start)) - 1;
	}
}

// ---- the walk --------------------------------------------------------------

enum walk_status {
	walk_tree_empty,
	walk_found_terminal_node,
	walk_found_wrong_shortcut,
};

struct walk_result {
	struct {
		struct assoc_array_node *node;
		int level;
		int slot;
	} terminal_node;
	struct {
		struct assoc_array_shortcut *shortcut;
		int level;
		int sc_level;
		unsigned long sc_segments;
		unsigned long dissimilarity;
	} wrong_shortcut;
};

enum walk_status walk(const struct assoc_array *array, const struct assoc_array_ops *ops, const void *index_key,
		      struct walk_result *result)
{
	struct assoc_array_ptr *cursor = READ_ONCE(array->root);
	if (!cursor)
		return walk_tree_empty;
	int level = 0;
	unsigned long chunk = ops->get_key_chunk(index_key, level);

	for (;;) {
		while (is_shortcut(cursor)) {
			struct assoc_array_shortcut *sc = to_shortcut(cursor);
			BUG_ON(sc->skip_to_level < level);
			int sc_level = level;
			while (sc_level < sc->skip_to_level) {
				unsigned long sc_segments = sc->index_key[sc_level >> KEY_CHUNK_SHIFT];
				unsigned long dissimilarity = chunk ^ sc_segments;
				int chunk_end = (sc_level & ~KEY_CHUNK_MASK) + KEY_CHUNK_SIZE;
				int next_level;
				if (chunk_end > sc->skip_to_level) {
					int shift = sc->skip_to_level & KEY_CHUNK_MASK;
					dissimilarity &= (1UL << shift) - 1;
					next_level = sc->skip_to_level;
				} else {
					next_level = chunk_end;
				}
				// Bits below sc_level were matched on the way here.
				if (sc_level & KEY_CHUNK_MASK)
					dissimilarity &= ~((1UL << (sc_level & KEY_CHUNK_MASK)) - 1);
				if (dissimilarity) {
					result->wrong_shortcut.shortcut = sc;
					result->wrong_shortcut.level = level;
					result->wrong_shortcut.sc_level = sc_level;
					result->wrong_shortcut.sc_segments = sc_segments;
					result->wrong_shortcut.dissimilarity = dissimilarity;
					return walk_found_wrong_shortcut;
				}
				sc_level = next_level;
				if ((sc_level & KEY_CHUNK_MASK) == 0)
					chunk = ops->get_key_chunk(index_key, sc_level);
			}
			level = sc->skip_to_level;
			cursor = READ_ONCE(sc->next_node);
		}

		struct assoc_array_node *node = to_node(cursor);
		int slot = int(segment(chunk, level));
		struct assoc_array_ptr *ptr = READ_ONCE(node->slots[slot]);
		if (!ptr || is_leaf(ptr)) {
			result->terminal_node.node = node;
			result->terminal_node.level = level;
			result->terminal_node.slot = slot;
			return walk_found_terminal_node;
		}
		cursor = ptr;
		level += LEVEL_STEP;
		if ((level & KEY_CHUNK_MASK) == 0)
			chunk = ops->get_key_chunk(index_key, level);
	}
}

int subtree_iterate(struct assoc_array_ptr *cursor, int (*iterator)(const void *object, void *iterator_data),
		    void *iterator_data)
{
	while (is_shortcut(cursor))
		cursor = READ_ONCE(to_shortcut(cursor)->next_node);
	struct assoc_array_node *node = to_node(cursor);
	for (int slot = 0; slot < FAN_OUT; slot++) {
		struct assoc_array_ptr *ptr = READ_ONCE(node->slots[slot]);
		if (ptr && is_leaf(ptr)) {
			int ret = iterator(to_leaf(ptr), iterator_data);
			if (ret)
				return ret;
		}
	}
	for (int slot = 0; slot < FAN_OUT; slot++) {
		struct assoc_array_ptr *ptr = READ_ONCE(node->slots[slot]);
		if (ptr && is_meta(ptr)) {
			int ret = subtree_iterate(ptr, iterator, iterator_data);
			if (ret)
				return ret;
		}
	}
	return 0;
}

// Frees every block of a subtree, and its objects when ops are given.
void destroy_subtree(struct assoc_array_ptr *cursor, const struct assoc_array_ops *ops)
{
	if (!cursor)
		return;
	if (is_shortcut(cursor)) {
		struct assoc_array_shortcut *sc = to_shortcut(cursor);
		destroy_subtree(sc->next_node, ops);
		kfree(sc);
		return;
	}
	struct assoc_array_node *node = to_node(cursor);
	for (struct assoc_array_ptr *ptr : node->slots) {
		if (!ptr)
			continue;
		if (is_meta(ptr))
			destroy_subtree(ptr, ops);
		else if (ops)
			ops->free_object(to_leaf(ptr));
	}
	kfree(node);
}

// Every leaf of a subtree but skip, into out (at most max); the count.
unsigned int collect_leaves(struct assoc_array_ptr *cursor, struct assoc_array_ptr *skip, struct assoc_array_ptr **out,
			    unsigned int n, unsigned int max)
{
	while (is_shortcut(cursor))
		cursor = to_shortcut(cursor)->next_node;
	struct assoc_array_node *node = to_node(cursor);
	for (struct assoc_array_ptr *ptr : node->slots) {
		if (!ptr || ptr == skip)
			continue;
		if (is_meta(ptr)) {
			n = collect_leaves(ptr, skip, out, n, max);
		} else {
			BUG_ON(n >= max);
			out[n++] = ptr;
		}
	}
	return n;
}

} // namespace

struct assoc_array_edit {
	struct rcu_head rcu;
	struct assoc_array *array;
	const struct assoc_array_ops *ops;
	const struct assoc_array_ops *ops_for_excised_subtree;
	struct assoc_array_ptr *leaf;
	struct assoc_array_ptr **leaf_p;
	struct assoc_array_ptr *dead_leaf;
	struct assoc_array_ptr *new_meta[3];
	struct assoc_array_ptr *excised_meta[1];
	struct assoc_array_ptr *excised_subtree;
	struct assoc_array_ptr **set_backpointers[FAN_OUT];
	struct assoc_array_ptr *set_backpointers_to;
	struct assoc_array_node *adjust_count_on;
	long adjust_count_by;
	struct {
		struct assoc_array_ptr **ptr;
		struct assoc_array_ptr *to;
	} set[2];
	struct {
		u8 *p;	 // a node's parent slot
		int *ip; // or a shortcut's
		int to;
	} set_parent_slot[1];
	u8 segment_cache[FAN_OUT + 1];
};

namespace {

struct assoc_array_node *new_node()
{
	return static_cast<struct assoc_array_node *>(kzalloc(sizeof(struct assoc_array_node), GFP_KERNEL));
}

struct assoc_array_shortcut *new_shortcut(int words)
{
	return static_cast<struct assoc_array_shortcut *>(kzalloc(shortcut_size(words), GFP_KERNEL));
}

int key_words(int level)
{
	return (level + KEY_CHUNK_SIZE - 1) >> KEY_CHUNK_SHIFT;
}

// A shortcut skipping to skip_to_level whose key is taken from a lookup
// key (or copied from another shortcut when from is given).
struct assoc_array_shortcut *make_shortcut(const struct assoc_array_ops *ops, const void *index_key,
					   const struct assoc_array_shortcut *from, int key_to_level, int skip_to_level)
{
	int words = key_words(key_to_level);
	if (words < key_words(skip_to_level))
		words = key_words(skip_to_level);
	struct assoc_array_shortcut *sc = new_shortcut(words);
	if (!sc)
		return nullptr;
	sc->skip_to_level = skip_to_level;
	for (int w = 0; w < words; w++)
		sc->index_key[w] = from ? from->index_key[w] : ops->get_key_chunk(index_key, w * KEY_CHUNK_SIZE);
	mask_key(sc->index_key, words, skip_to_level);
	return sc;
}

// Replaces the full node of a terminal walk by new_n0 at level, holding
// its metadata in place and one new node new_n1 for the first segment two
// keys share, the new leaf included.  new_n0 is linked to parent/slot.
bool split_node(struct assoc_array_edit *edit, const struct assoc_array_ops *ops, const void *index_key,
		struct assoc_array_node *node, int level, struct assoc_array_ptr *parent, int parent_slot, int meta_at)
{
	struct assoc_array_node *new_n0 = new_node();
	if (!new_n0)
		return false;
	edit->new_meta[meta_at] = node_ptr(new_n0);
	struct assoc_array_node *new_n1 = new_node();
	if (!new_n1)
		return false;
	edit->new_meta[meta_at + 1] = node_ptr(new_n1);

	u8 *seg = edit->segment_cache;
	for (int i = 0; i < FAN_OUT; i++) {
		struct assoc_array_ptr *ptr = node->slots[i];
		seg[i] = is_meta(ptr) ? 0xff : u8(segment(ops->get_object_key_chunk(to_leaf(ptr), level), level));
	}
	seg[FAN_OUT] = u8(segment(ops->get_key_chunk(index_key, level), level));

	int shared = -1;
	for (int s = 0; s < FAN_OUT && shared < 0; s++) {
		int count = 0;
		for (int i = 0; i <= FAN_OUT; i++)
			count += seg[i] == s;
		if (count >= 2)
			shared = s;
	}
	BUG_ON(shared < 0);

	new_n0->back_pointer = parent;
	new_n0->parent_slot = u8(parent_slot);
	new_n0->nr_leaves_on_branch = node->nr_leaves_on_branch;
	new_n1->back_pointer = node_ptr(new_n0);
	new_n1->parent_slot = u8(shared);

	int n1_next = 0;
	int n0_free = 0;
	auto next_free = [&]() {
		while (n0_free < FAN_OUT &&
		       (new_n0->slots[n0_free] || n0_free == shared || is_meta(node->slots[n0_free])))
			n0_free++;
		BUG_ON(n0_free >= FAN_OUT);
		return n0_free;
	};
	// Metadata keeps its slot, its children are pointed at new_n0.
	int nbp = 0;
	for (int i = 0; i < FAN_OUT; i++) {
		struct assoc_array_ptr *ptr = node->slots[i];
		if (is_meta(ptr)) {
			new_n0->slots[i] = ptr;
			edit->set_backpointers[nbp++] = back_pointer_of(ptr);
		}
	}
	edit->set_backpointers_to = node_ptr(new_n0);
	new_n0->slots[shared] = node_ptr(new_n1);
	for (int i = 0; i < FAN_OUT; i++) {
		struct assoc_array_ptr *ptr = node->slots[i];
		if (is_meta(ptr))
			continue;
		if (seg[i] == shared) {
			new_n1->slots[n1_next++] = ptr;
			new_n1->nr_leaves_on_branch++;
		} else {
			new_n0->slots[next_free()] = ptr;
		}
	}
	if (seg[FAN_OUT] == shared) {
		edit->leaf_p = &new_n1->slots[n1_next];
		edit->adjust_count_on = new_n1;
	} else {
		edit->leaf_p = &new_n0->slots[next_free()];
		edit->adjust_count_on = new_n0;
	}
	return true;
}

bool insert_into_terminal_node(struct assoc_array_edit *edit, const struct assoc_array_ops *ops, const void *index_key,
			       struct walk_result *result)
{
	struct assoc_array_node *node = result->terminal_node.node;
	int level = result->terminal_node.level;
	int free_slot = -1;
	for (int i = 0; i < FAN_OUT; i++) {
		struct assoc_array_ptr *ptr = node->slots[i];
		if (!ptr) {
			free_slot = i;
			continue;
		}
		if (is_leaf(ptr) && ops->compare_object(to_leaf(ptr), index_key)) {
			// The same key: the object is replaced, no count changes.
			edit->leaf_p = &node->slots[i];
			edit->dead_leaf = ptr;
			edit->adjust_count_by = 0;
			return true;
		}
	}
	if (free_slot >= 0) {
		edit->leaf_p = &node->slots[free_slot];
		edit->adjust_count_on = node;
		return true;
	}

	struct assoc_array_ptr *old = node_ptr(node);
	edit->set[0].ptr = pointer_to(edit->array, old);
	edit->excised_meta[0] = old;

	// Do all seventeen keys, and only leaves, share this level's segment?
	unsigned int new_seg = segment(ops->get_key_chunk(index_key, level), level);
	bool cluster = true;
	for (struct assoc_array_ptr *ptr : node->slots) {
		if (is_meta(ptr) || segment(ops->get_object_key_chunk(to_leaf(ptr), level), level) != new_seg) {
			cluster = false;
			break;
		}
	}
	if (!cluster) {
		if (!split_node(edit, ops, index_key, node, level, node->back_pointer, node->parent_slot, 0))
			return false;
		edit->set[0].to = edit->new_meta[0];
		return true;
	}

	// They agree further down: a shortcut to where they first differ.
	int diff = 0x7fffffff;
	for (struct assoc_array_ptr *ptr : node->slots) {
		int x = ops->diff_objects(to_leaf(ptr), index_key);
		BUG_ON(x < 0);
		if (x < diff)
			diff = x;
	}
	BUG_ON(diff < level + LEVEL_STEP);
	int skip_to = diff & ~LEVEL_STEP_MASK;
	struct assoc_array_shortcut *sc = make_shortcut(ops, index_key, nullptr, diff, skip_to);
	if (!sc)
		return false;
	edit->new_meta[0] = shortcut_ptr(sc);
	sc->back_pointer = node->back_pointer;
	sc->parent_slot = node->parent_slot;
	if (!split_node(edit, ops, index_key, node, skip_to, shortcut_ptr(sc), 0, 1))
		return false;
	sc->next_node = edit->new_meta[1];
	edit->set[0].to = shortcut_ptr(sc);
	return true;
}

bool insert_mid_shortcut(struct assoc_array_edit *edit, const struct assoc_array_ops *ops, struct walk_result *result)
{
	struct assoc_array_shortcut *sc = result->wrong_shortcut.shortcut;
	int level = result->wrong_shortcut.level;
	int diff = int(__ffs(result->wrong_shortcut.dissimilarity));
	diff &= ~LEVEL_STEP_MASK;
	diff += result->wrong_shortcut.sc_level & ~KEY_CHUNK_MASK;

	struct assoc_array_ptr *old = shortcut_ptr(sc);
	edit->set[0].ptr = pointer_to(edit->array, old);
	edit->excised_meta[0] = old;

	struct assoc_array_node *new_n0 = new_node();
	if (!new_n0)
		return false;
	edit->new_meta[0] = node_ptr(new_n0);
	struct assoc_array_ptr *top = node_ptr(new_n0);
	if (diff > level) {
		// The levels the keys still agree on are skipped first.
		struct assoc_array_shortcut *lead = make_shortcut(ops, nullptr, sc, diff, diff);
		if (!lead)
			return false;
		edit->new_meta[1] = shortcut_ptr(lead);
		lead->back_pointer = sc->back_pointer;
		lead->parent_slot = sc->parent_slot;
		lead->next_node = node_ptr(new_n0);
		new_n0->back_pointer = shortcut_ptr(lead);
		new_n0->parent_slot = 0;
		top = shortcut_ptr(lead);
	} else {
		new_n0->back_pointer = sc->back_pointer;
		new_n0->parent_slot = u8(sc->parent_slot);
	}

	// What the old shortcut led to goes under its key's segment at diff.
	int sc_slot = int(segment(sc->index_key[diff >> KEY_CHUNK_SHIFT], diff));
	struct assoc_array_ptr *next = sc->next_node;
	if (diff + LEVEL_STEP < sc->skip_to_level) {
		int words = key_words(sc->skip_to_level);
		struct assoc_array_shortcut *trail = new_shortcut(words);
		if (!trail)
			return false;
		edit->new_meta[2] = shortcut_ptr(trail);
		memcpy(trail->index_key, sc->index_key, sizeof(unsigned long) * size_t(words));
		trail->skip_to_level = sc->skip_to_level;
		trail->back_pointer = node_ptr(new_n0);
		trail->parent_slot = sc_slot;
		trail->next_node = next;
		new_n0->slots[sc_slot] = shortcut_ptr(trail);
		edit->set_backpointers[0] = back_pointer_of(next);
		edit->set_backpointers_to = shortcut_ptr(trail);
	} else {
		new_n0->slots[sc_slot] = next;
		if (is_shortcut(next))
			edit->set_parent_slot[0].ip = &to_shortcut(next)->parent_slot;
		else
			edit->set_parent_slot[0].p = &to_node(next)->parent_slot;
		edit->set_parent_slot[0].to = sc_slot;
		edit->set_backpointers[0] = back_pointer_of(next);
		edit->set_backpointers_to = node_ptr(new_n0);
	}
	// The subtree's leaves now count in new_n0.
	new_n0->nr_leaves_on_branch = leaves_of(next);

	edit->leaf_p = &new_n0->slots[sc_slot == 0 ? 1 : 0];
	edit->adjust_count_on = new_n0;
	edit->set[0].to = top;
	return true;
}

void rcu_cleanup(struct rcu_head *head)
{
	struct assoc_array_edit *edit = container_of(head, struct assoc_array_edit, rcu);
	if (edit->dead_leaf)
		edit->ops->free_object(to_leaf(edit->dead_leaf));
	for (struct assoc_array_ptr *p : edit->excised_meta) {
		if (p)
			kfree(is_shortcut(p) ? static_cast<void *>(to_shortcut(p)) : static_cast<void *>(to_node(p)));
	}
	if (edit->excised_subtree)
		destroy_subtree(edit->excised_subtree, edit->ops_for_excised_subtree);
	kfree(edit);
}

struct assoc_array_edit *new_edit(struct assoc_array *array, const struct assoc_array_ops *ops)
{
	auto *edit = static_cast<struct assoc_array_edit *>(kzalloc(sizeof(struct assoc_array_edit), GFP_KERNEL));
	if (edit) {
		edit->array = array;
		edit->ops = ops;
	}
	return edit;
}

} // namespace

extern "C" int assoc_array_iterate(const struct assoc_array *array,
				   int (*iterator)(const void *object, void *iterator_data), void *iterator_data)
{
	struct assoc_array_ptr *root = READ_ONCE(array->root);
	return root ? subtree_iterate(root, iterator, iterator_data) : 0;
}

extern "C" void *assoc_array_find(const struct assoc_array *array, const struct assoc_array_ops *ops,
				  const void *index_key)
{
	struct walk_result result;
	if (walk(array, ops, index_key, &result) != walk_found_terminal_node)
		return nullptr;
	struct assoc_array_node *node = result.terminal_node.node;
	for (int slot = 0; slot < FAN_OUT; slot++) {
		struct assoc_array_ptr *ptr = READ_ONCE(node->slots[slot]);
		if (ptr && is_leaf(ptr) && ops->compare_object(to_leaf(ptr), index_key))
			return to_leaf(ptr);
	}
	return nullptr;
}

extern "C" void assoc_array_destroy(struct assoc_array *array, const struct assoc_array_ops *ops)
{
	destroy_subtree(array->root, ops);
	array->root = nullptr;
	array->nr_leaves_on_tree = 0;
}

extern "C" struct assoc_array_edit *assoc_array_insert(struct assoc_array *array, const struct assoc_array_ops *ops,
						       const void *index_key, void *object)
{
	BUG_ON(is_meta(leaf_ptr(object)));
	struct assoc_array_edit *edit = new_edit(array, ops);
	if (!edit)
		return static_cast<struct assoc_array_edit *>(ERR_PTR(-ENOMEM));
	edit->leaf = leaf_ptr(object);
	edit->adjust_count_by = 1;

	struct walk_result result;
	bool ok;
	switch (walk(array, ops, index_key, &result)) {
	case walk_tree_empty: {
		struct assoc_array_node *new_n0 = new_node();
		ok = new_n0 != nullptr;
		if (ok) {
			edit->new_meta[0] = node_ptr(new_n0);
			edit->leaf_p = &new_n0->slots[0];
			edit->adjust_count_on = new_n0;
			edit->set[0].ptr = &array->root;
			edit->set[0].to = node_ptr(new_n0);
		}
		break;
	}
	case walk_found_terminal_node:
		ok = insert_into_terminal_node(edit, ops, index_key, &result);
		break;
	case walk_found_wrong_shortcut:
	default:
		ok = insert_mid_shortcut(edit, ops, &result);
		break;
	}
	if (!ok) {
		assoc_array_cancel_edit(edit);
		return static_cast<struct assoc_array_edit *>(ERR_PTR(-ENOMEM));
	}
	return edit;
}

extern "C" bool assoc_array_edit_replaces(const struct assoc_array_edit *edit)
{
	return edit->dead_leaf != nullptr;
}

extern "C" void assoc_array_insert_set_object(struct assoc_array_edit *edit, void *object)
{
	BUG_ON(!object);
	edit->leaf = leaf_ptr(object);
}

extern "C" struct assoc_array_edit *assoc_array_delete(struct assoc_array *array, const struct assoc_array_ops *ops,
						       const void *index_key)
{
	struct walk_result result;
	if (walk(array, ops, index_key, &result) != walk_found_terminal_node)
		return nullptr;
	struct assoc_array_node *node = result.terminal_node.node;
	int slot;
	struct assoc_array_ptr *leaf = nullptr;
	for (slot = 0; slot < FAN_OUT; slot++) {
		struct assoc_array_ptr *ptr = node->slots[slot];
		if (ptr && is_leaf(ptr) && ops->compare_object(to_leaf(ptr), index_key)) {
			leaf = ptr;
			break;
		}
	}
	if (!leaf)
		return nullptr;
	BUG_ON(array->nr_leaves_on_tree == 0);

	struct assoc_array_edit *edit = new_edit(array, ops);
	if (!edit)
		return static_cast<struct assoc_array_edit *>(ERR_PTR(-ENOMEM));
	edit->dead_leaf = leaf;
	edit->adjust_count_by = -1;

	if (array->nr_leaves_on_tree == 1) {
		// The last object: the whole tree goes.
		edit->set[0].ptr = &array->root;
		edit->set[0].to = nullptr;
		edit->excised_subtree = array->root;
		return edit;
	}

	// Climb while the subtree's remaining leaves still fit one node.
	struct assoc_array_node *top = node;
	if (top->nr_leaves_on_branch <= FAN_OUT + 1) {
		for (;;) {
			struct assoc_array_node *up = parent_node(node_ptr(top));
			if (!up || up->nr_leaves_on_branch > FAN_OUT + 1)
				break;
			top = up;
		}
		bool has_meta = false;
		for (struct assoc_array_ptr *ptr : top->slots)
			has_meta |= ptr && is_meta(ptr);
		if (has_meta || top != node) {
			struct assoc_array_node *new_n0 = new_node();
			if (!new_n0) {
				kfree(edit);
				return static_cast<struct assoc_array_edit *>(ERR_PTR(-ENOMEM));
			}
			edit->new_meta[0] = node_ptr(new_n0);
			unsigned int n = collect_leaves(node_ptr(top), leaf, new_n0->slots, 0, FAN_OUT);
			BUG_ON(n != top->nr_leaves_on_branch - 1);
			new_n0->nr_leaves_on_branch = n;
			new_n0->back_pointer = top->back_pointer;
			new_n0->parent_slot = top->parent_slot;
			edit->set[0].ptr = pointer_to(array, node_ptr(top));
			edit->set[0].to = node_ptr(new_n0);
			edit->excised_subtree = node_ptr(top);
			edit->adjust_count_on = parent_node(node_ptr(top));
			return edit;
		}
	}
	edit->set[0].ptr = &node->slots[slot];
	edit->set[0].to = nullptr;
	edit->adjust_count_on = node;
	return edit;
}

extern "C" struct assoc_array_edit *assoc_array_clear(struct assoc_array *array, const struct assoc_array_ops *ops)
{
	if (!array->root)
		return nullptr;
	struct assoc_array_edit *edit = new_edit(array, ops);
	if (!edit)
		return static_cast<struct assoc_array_edit *>(ERR_PTR(-ENOMEM));
	edit->set[0].ptr = &array->root;
	edit->set[0].to = nullptr;
	edit->excised_subtree = array->root;
	edit->ops_for_excised_subtree = ops;
	return edit;
}

extern "C" void assoc_array_apply_edit(struct assoc_array_edit *edit)
{
	if (edit->leaf_p)
		WRITE_ONCE(*edit->leaf_p, edit->leaf);
	barrier();
	if (edit->set_parent_slot[0].p)
		*edit->set_parent_slot[0].p = u8(edit->set_parent_slot[0].to);
	if (edit->set_parent_slot[0].ip)
		*edit->set_parent_slot[0].ip = edit->set_parent_slot[0].to;
	barrier();
	for (struct assoc_array_ptr **bp : edit->set_backpointers)
		if (bp)
			WRITE_ONCE(*bp, edit->set_backpointers_to);
	barrier();
	for (auto &s : edit->set)
		if (s.ptr)
			WRITE_ONCE(*s.ptr, s.to);

	struct assoc_array *array = edit->array;
	if (!array->root) {
		array->nr_leaves_on_tree = 0;
	} else if (edit->adjust_count_by) {
		for (struct assoc_array_node *n = edit->adjust_count_on; n; n = parent_node(node_ptr(n)))
			n->nr_leaves_on_branch += edit->adjust_count_by;
		array->nr_leaves_on_tree += edit->adjust_count_by;
	}
	// An excised subtree no longer leads back into the tree.
	if (edit->excised_subtree)
		*back_pointer_of(edit->excised_subtree) = nullptr;
	call_rcu(&edit->rcu, rcu_cleanup);
}

extern "C" void assoc_array_cancel_edit(struct assoc_array_edit *edit)
{
	for (struct assoc_array_ptr *p : edit->new_meta) {
		if (p)
			kfree(is_shortcut(p) ? static_cast<void *>(to_shortcut(p)) : static_cast<void *>(to_node(p)));
	}
	kfree(edit);
}

namespace {

struct gc_state {
	const struct assoc_array_ops *ops;
	bool (*keep)(void *object, void *data);
	void *data;
};

// Pulls into the node the leaves of every child subtree that fits its
// free slots (the child's own slot included), lowest slot first.
void gc_compact(struct assoc_array_node *nn)
{
	for (int pass = 0; pass < FAN_OUT; pass++) {
		bool kept = false;
		for (int slot = 0; slot < FAN_OUT; slot++) {
			struct assoc_array_ptr *ptr = nn->slots[slot];
			if (!ptr || is_leaf(ptr))
				continue;
			int nr_free = 0;
			for (struct assoc_array_ptr *p : nn->slots)
				nr_free += !p;
			if (leaves_of(ptr) > unsigned(nr_free + 1)) {
				kept = true;
				continue;
			}
			nn->slots[slot] = nullptr;
			struct assoc_array_ptr *p = ptr;
			while (is_shortcut(p)) {
				struct assoc_array_shortcut *sc = to_shortcut(p);
				p = sc->next_node;
				kfree(sc);
			}
			struct assoc_array_node *child = to_node(p);
			int to = 0;
			for (struct assoc_array_ptr *leaf : child->slots) {
				if (!leaf)
					continue;
				// A subtree that fits here was compacted to leaves.
				BUG_ON(is_meta(leaf));
				while (nn->slots[to])
					to++;
				nn->slots[to] = leaf;
			}
			kfree(child);
		}
		if (!kept || nn->nr_leaves_on_branch > FAN_OUT)
			return;
	}
}

// A copy of the block old keeping the leaves gc wants, compacted on the
// way back up; null when an allocation failed (the partial copy is gone).
struct assoc_array_ptr *gc_copy(struct gc_state *g, struct assoc_array_ptr *old, struct assoc_array_ptr *parent,
				int parent_slot)
{
	if (is_shortcut(old)) {
		struct assoc_array_shortcut *sc = to_shortcut(old);
		int words = key_words(sc->skip_to_level);
		struct assoc_array_shortcut *nsc = new_shortcut(words);
		if (!nsc)
			return nullptr;
		memcpy(nsc->index_key, sc->index_key, sizeof(unsigned long) * size_t(words));
		nsc->skip_to_level = sc->skip_to_level;
		nsc->back_pointer = parent;
		nsc->parent_slot = parent_slot;
		struct assoc_array_ptr *next = gc_copy(g, sc->next_node, shortcut_ptr(nsc), 0);
		if (!next) {
			kfree(nsc);
			return nullptr;
		}
		// A shortcut below takes this one's place (its key starts at 0),
		// and so does a node whose leaves now fit one node.
		if (is_shortcut(next) || leaves_of(next) <= FAN_OUT) {
			*back_pointer_of(next) = parent;
			set_parent_slot_of(next, parent_slot);
			kfree(nsc);
			return next;
		}
		nsc->next_node = next;
		return shortcut_ptr(nsc);
	}

	struct assoc_array_node *node = to_node(old);
	struct assoc_array_node *nn = new_node();
	if (!nn)
		return nullptr;
	nn->back_pointer = parent;
	nn->parent_slot = u8(parent_slot);
	for (int slot = 0; slot < FAN_OUT; slot++) {
		struct assoc_array_ptr *ptr = node->slots[slot];
		if (!ptr)
			continue;
		if (is_leaf(ptr)) {
			if (g->keep(to_leaf(ptr), g->data)) {
				nn->slots[slot] = ptr;
				nn->nr_leaves_on_branch++;
			}
			continue;
		}
		struct assoc_array_ptr *child = gc_copy(g, ptr, node_ptr(nn), slot);
		if (!child) {
			destroy_subtree(node_ptr(nn), g->ops);
			return nullptr;
		}
		nn->slots[slot] = child;
		nn->nr_leaves_on_branch += leaves_of(child);
	}
	gc_compact(nn);

	// A node left with one shortcut gives its place to it.
	int used = 0;
	struct assoc_array_ptr *only = nullptr;
	for (struct assoc_array_ptr *p : nn->slots) {
		if (p) {
			used++;
			only = p;
		}
	}
	if (used == 1 && is_shortcut(only)) {
		*back_pointer_of(only) = parent;
		set_parent_slot_of(only, parent_slot);
		kfree(nn);
		return only;
	}
	return node_ptr(nn);
}

} // namespace

extern "C" int assoc_array_gc(struct assoc_array *array, const struct assoc_array_ops *ops,
			      bool (*iterator)(void *object, void *iterator_data), void *iterator_data)
{
	if (!array->root)
		return 0;
	struct assoc_array_edit *edit = new_edit(array, ops);
	if (!edit)
		return -ENOMEM;
	struct gc_state g = {ops, iterator, iterator_data};
	struct assoc_array_ptr *new_root = gc_copy(&g, array->root, nullptr, 0);
	if (!new_root) {
		kfree(edit);
		return -ENOMEM;
	}
	// Every old leaf goes with the old tree: the kept ones hold the
	// references the iterator took.
	edit->set[0].ptr = &array->root;
	edit->set[0].to = new_root;
	edit->excised_subtree = array->root;
	edit->ops_for_excised_subtree = ops;
	assoc_array_apply_edit(edit);
	array->nr_leaves_on_tree = leaves_of(new_root);
	return 0;
}

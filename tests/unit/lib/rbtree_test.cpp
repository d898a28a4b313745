// Red-black trees: the colour rules, parent links and in-order keys checked
// after every insert and erase of random sequences; walks, replacement and
// the cached leftmost node.
#include "ovtest.h"

#include <ovrin/rbtree_augmented.h>

namespace {

struct item {
	struct rb_node rb;
	u32 key;
	u32 seq; // tie order
};

constexpr unsigned NITEMS = 256;
item items[NITEMS];

u32 rng_state;
u32 rng()
{
	rng_state ^= rng_state << 13;
	rng_state ^= rng_state >> 17;
	rng_state ^= rng_state << 5;
	return rng_state;
}

void insert(struct rb_root_cached *root, item *it)
{
	rb_add_cached(&it->rb, root, [](struct rb_node *a, struct rb_node *b) {
		return rb_entry(a, item, rb)->key < rb_entry(b, item, rb)->key;
	});
}

// Black height of the subtree, or -1 when a rule is broken below n.
int check_subtree(const struct rb_node *n, const struct rb_node *parent, unsigned *count)
{
	if (!n)
		return 1;
	if (rb_parent(n) != parent)
		return -1;
	if (n->__rb_parent_color & 2)
		return -1;
	if (rb_is_red(n) && ((n->rb_left && rb_is_red(n->rb_left)) || (n->rb_right && rb_is_red(n->rb_right))))
		return -1;
	int l = check_subtree(n->rb_left, n, count);
	int r = check_subtree(n->rb_right, n, count);
	if (l < 0 || r < 0 || l != r)
		return -1;
	++*count;
	return l + (rb_is_black(n) ? 1 : 0);
}

// The whole tree obeys the rules, holds n nodes in key order (ties in
// insertion order), and the cached leftmost is the first node.
bool tree_ok(const struct rb_root_cached *root, unsigned n)
{
	const struct rb_node *top = root->rb_root.rb_node;
	if (top && !rb_is_black(top))
		return false;
	unsigned count = 0;
	if (check_subtree(top, nullptr, &count) < 0 || count != n)
		return false;
	if (rb_first(&root->rb_root) != root->rb_leftmost)
		return false;
	unsigned walked = 0;
	const item *prev = nullptr;
	for (struct rb_node *p = rb_first(&root->rb_root); p; p = rb_next(p), walked++) {
		const item *it = rb_entry(p, item, rb);
		if (prev && (prev->key > it->key || (prev->key == it->key && prev->seq > it->seq)))
			return false;
		prev = it;
	}
	// And backwards.
	unsigned back = 0;
	for (struct rb_node *p = rb_last(&root->rb_root); p; p = rb_prev(p))
		back++;
	return walked == n && back == n;
}

} // namespace

OVTEST(rbtree, three_ascending_inserts_balance_to_black_root)
{
	struct rb_root_cached root = RB_ROOT_CACHED;
	for (u32 i = 0; i < 3; i++) {
		items[i].key = i + 1;
		items[i].seq = i;
		insert(&root, &items[i]);
	}
	struct rb_node *top = root.rb_root.rb_node;
	EXPECT_EQ(top, &items[1].rb);
	EXPECT_TRUE(rb_is_black(top));
	EXPECT_EQ(top->rb_left, &items[0].rb);
	EXPECT_EQ(top->rb_right, &items[2].rb);
	EXPECT_TRUE(rb_is_red(&items[0].rb));
	EXPECT_TRUE(rb_is_red(&items[2].rb));
	EXPECT_EQ(rb_first_cached(&root), &items[0].rb);
	EXPECT_EQ(rb_next(&items[2].rb), nullptr);
	EXPECT_EQ(rb_prev(&items[0].rb), nullptr);

	// Post-order: left, right, root.
	struct rb_node *p = rb_first_postorder(&root.rb_root);
	EXPECT_EQ(p, &items[0].rb);
	p = rb_next_postorder(p);
	EXPECT_EQ(p, &items[2].rb);
	p = rb_next_postorder(p);
	EXPECT_EQ(p, &items[1].rb);
	EXPECT_EQ(rb_next_postorder(p), nullptr);
}

OVTEST(rbtree, empty_node_and_empty_tree)
{
	struct rb_root root = RB_ROOT;
	struct rb_node n;
	RB_CLEAR_NODE(&n);
	EXPECT_TRUE(RB_EMPTY_NODE(&n));
	EXPECT_EQ(rb_next(&n), nullptr);
	EXPECT_EQ(rb_prev(&n), nullptr);
	EXPECT_EQ(rb_first(&root), nullptr);
	EXPECT_EQ(rb_last(&root), nullptr);
	EXPECT_EQ(rb_first_postorder(&root), nullptr);
}

OVTEST(rbtree, random_inserts_and_erases_keep_the_rules)
{
	static const struct {
		const char *name;
		u32 seed;
		u32 key_range;
	} cases[] = {
		{"distinct keys", 1, 1u << 30},
		{"many equal keys", 7, 8},
		{"ascending-ish", 99, 1u << 30},
	};
	for (auto &c : cases) {
		t->context = c.name;
		rng_state = c.seed;
		struct rb_root_cached root = RB_ROOT_CACHED;
		bool in[NITEMS] = {};
		unsigned n = 0;
		for (u32 i = 0; i < NITEMS; i++) {
			items[i].key = c.seed == 99 ? i * 4 + rng() % 8 : rng() % c.key_range;
			items[i].seq = i;
			RB_CLEAR_NODE(&items[i].rb);
		}
		bool ok = true;
		for (u32 i = 0; i < NITEMS && ok; i++) {
			insert(&root, &items[i]);
			in[i] = true;
			ok = tree_ok(&root, ++n);
		}
		EXPECT_TRUE(ok);
		// Erase in random order, with some re-insertions.
		for (unsigned step = 0; step < 3 * NITEMS && ok; step++) {
			u32 i = rng() % NITEMS;
			if (in[i]) {
				rb_erase_cached(&items[i].rb, &root);
				in[i] = false;
				n--;
			} else if (step % 3 == 0) {
				items[i].seq = NITEMS + step; // inserted after every equal key
				insert(&root, &items[i]);
				in[i] = true;
				n++;
			}
			ok = tree_ok(&root, n);
		}
		EXPECT_TRUE(ok);
		for (u32 i = 0; i < NITEMS; i++)
			if (in[i])
				rb_erase_cached(&items[i].rb, &root);
		EXPECT_EQ(root.rb_root.rb_node, nullptr);
		EXPECT_EQ(root.rb_leftmost, nullptr);
	}
}

OVTEST(rbtree, postorder_visits_children_before_parents_and_every_node_once)
{
	struct rb_root_cached root = RB_ROOT_CACHED;
	rng_state = 5;
	for (u32 i = 0; i < 100; i++) {
		items[i].key = rng() % 1000;
		items[i].seq = i;
		insert(&root, &items[i]);
	}
	bool seen[100] = {};
	unsigned count = 0;
	bool ok = true;
	item *pos, *n;
	rbtree_postorder_for_each_entry_safe(pos, n, &root.rb_root, rb) {
		unsigned i = unsigned(pos - items);
		if (seen[i])
			ok = false;
		// Children must have been seen already.
		if (pos->rb.rb_left && !seen[rb_entry(pos->rb.rb_left, item, rb) - items])
			ok = false;
		if (pos->rb.rb_right && !seen[rb_entry(pos->rb.rb_right, item, rb) - items])
			ok = false;
		seen[i] = true;
		count++;
	}
	EXPECT_TRUE(ok);
	EXPECT_EQ(count, 100u);
}

OVTEST(rbtree, replace_node_takes_place_colour_and_children)
{
	struct rb_root_cached root = RB_ROOT_CACHED;
	for (u32 i = 0; i < 7; i++) {
		items[i].key = i * 10;
		items[i].seq = i;
		insert(&root, &items[i]);
	}
	for (int rcu = 0; rcu < 2; rcu++) {
		t->context = rcu ? "rcu" : "plain";
		item *victim = &items[rcu ? 1 : 3];
		item *repl = &items[10 + rcu];
		repl->key = victim->key;
		repl->seq = victim->seq;
		unsigned long pc = victim->rb.__rb_parent_color;
		if (rcu)
			rb_replace_node_rcu(&victim->rb, &repl->rb, &root.rb_root);
		else
			rb_replace_node(&victim->rb, &repl->rb, &root.rb_root);
		EXPECT_EQ(repl->rb.__rb_parent_color, pc);
		EXPECT_TRUE(tree_ok(&root, 7));
		bool found = false;
		for (struct rb_node *p = rb_first(&root.rb_root); p; p = rb_next(p))
			found |= p == &repl->rb;
		EXPECT_TRUE(found);
	}
}

// llist: batch pushes, single pops, taking everything, and reversal.
#include "ovtest.h"

#include <ovrin/llist.h>

namespace {

struct litem {
	int v;
	struct llist_node node;
};

struct litem items[6];

// The chain's values as digits (value + 1 each), first node first.
int digits(struct llist_node *chain)
{
	struct litem *pos;
	int seen = 0;
	llist_for_each_entry(pos, chain, node)
		seen = seen * 10 + pos->v + 1;
	return seen;
}

} // namespace

OVTEST(llist, batch_add_reports_whether_list_was_empty)
{
	LLIST_HEAD(head);
	for (int i = 0; i < 6; i++)
		items[i].v = i;
	EXPECT_TRUE(llist_empty(&head));

	// A prepared chain 0 -> 1 -> 2 goes in front as a whole.
	items[0].node.next = &items[1].node;
	items[1].node.next = &items[2].node;
	EXPECT_TRUE(llist_add_batch(&items[0].node, &items[2].node, &head));
	EXPECT_FALSE(llist_add(&items[3].node, &head));
	EXPECT_FALSE(llist_add_batch(&items[4].node, &items[4].node, &head));
	EXPECT_EQ(digits(head.first), 54123);
}

OVTEST(llist, del_first_pops_newest_first)
{
	LLIST_HEAD(head);
	EXPECT_EQ(llist_del_first(&head), (struct llist_node *)nullptr);
	for (int i = 0; i < 3; i++) {
		items[i].v = i;
		llist_add(&items[i].node, &head);
	}
	EXPECT_EQ(llist_del_first(&head), &items[2].node);
	EXPECT_EQ(llist_del_first(&head), &items[1].node);
	EXPECT_TRUE(llist_add(&items[2].node, &head) == false);
	EXPECT_EQ(llist_del_first(&head), &items[2].node);
	EXPECT_EQ(llist_del_first(&head), &items[0].node);
	EXPECT_EQ(llist_del_first(&head), (struct llist_node *)nullptr);
	EXPECT_TRUE(llist_empty(&head));
}

OVTEST(llist, del_all_and_reverse)
{
	LLIST_HEAD(head);
	EXPECT_EQ(llist_del_all(&head), (struct llist_node *)nullptr);
	EXPECT_EQ(llist_reverse_order(nullptr), (struct llist_node *)nullptr);
	for (int i = 0; i < 5; i++) {
		items[i].v = i;
		llist_add(&items[i].node, &head);
	}
	struct llist_node *chain = llist_del_all(&head);
	EXPECT_TRUE(llist_empty(&head));
	EXPECT_EQ(digits(chain), 54321);
	chain = llist_reverse_order(chain);
	EXPECT_EQ(digits(chain), 12345);
	EXPECT_EQ(items[4].node.next, (struct llist_node *)nullptr);

	// One node reverses to itself.
	items[5].v = 5;
	items[5].node.next = nullptr;
	EXPECT_EQ(llist_reverse_order(&items[5].node), &items[5].node);

	// The safe walk allows reusing each node as it goes.
	struct litem *pos, *n;
	llist_for_each_entry_safe(pos, n, chain, node)
		llist_add(&pos->node, &head);
	EXPECT_EQ(digits(head.first), 54321);
}

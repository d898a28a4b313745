// plist: order by priority with first in first out among equals, the
// priority list's one-node-per-priority rule, removal and requeue.
#include "ovtest.h"

#include <ovrin/plist.h>

namespace {

struct pitem {
	int id;
	struct plist_node node;
};

struct pitem items[16];
PLIST_HEAD(head);

// Whether the list holds exactly the ids want[0..n) in order, and the
// priority list links precisely the first node of each priority run.  (With
// a single run, the priority list is the leader alone: an empty circle.)
bool plist_holds(const int *want, size_t n)
{
	struct plist_node *pos;
	size_t i = 0;
	int last_prio = 0;
	bool one_run = n == 0 || plist_first(&head)->prio == plist_last(&head)->prio;
	plist_for_each(pos, &head) {
		if (i >= n || container_of(pos, struct pitem, node)->id != want[i])
			return false;
		bool leads = i == 0 || pos->prio != last_prio;
		if (i > 0 && pos->prio < last_prio)
			return false;
		if (leads ? !one_run && list_empty(&pos->prio_list) : !list_empty(&pos->prio_list))
			return false;
		last_prio = pos->prio;
		i++;
	}
	if (i != n)
		return false;

	// The leaders form a circle of their own, in ascending order.
	if (n) {
		struct plist_node *first = plist_first(&head), *p = first;
		do {
			struct plist_node *next = list_entry(p->prio_list.next, struct plist_node, prio_list);
			if (next != first && next->prio <= p->prio)
				return false;
			p = next;
		} while (p != first);
	}
	return true;
}

#define EXPECT_PLIST(...)                                           \
	do {                                                        \
		static const int want_[] = {__VA_ARGS__};           \
		EXPECT_TRUE(plist_holds(want_, ARRAY_SIZE(want_))); \
	} while (0)

void add(int id, int prio)
{
	items[id].id = id;
	plist_node_init(&items[id].node, prio);
	plist_add(&items[id].node, &head);
}

} // namespace

OVTEST(plist, equal_priorities_keep_insertion_order_and_requeue_rotates)
{
	plist_head_init(&head);
	add(0, 3);
	add(1, 1);
	add(2, 3);
	add(3, 2);
	EXPECT_PLIST(1, 3, 0, 2);
	EXPECT_EQ(plist_first(&head), &items[1].node);
	EXPECT_EQ(plist_last(&head), &items[2].node);

	plist_requeue(&items[0].node, &head);
	EXPECT_PLIST(1, 3, 2, 0);
	plist_requeue(&items[0].node, &head); // last already: stays
	EXPECT_PLIST(1, 3, 2, 0);
	plist_requeue(&items[3].node, &head); // no equal after it: stays
	EXPECT_PLIST(1, 3, 2, 0);
}

OVTEST(plist, requeue_inside_a_run)
{
	plist_head_init(&head);
	add(0, 5);
	add(1, 5);
	add(2, 5);
	add(3, 7);
	plist_requeue(&items[0].node, &head);
	EXPECT_PLIST(1, 2, 0, 3);
	plist_requeue(&items[2].node, &head);
	EXPECT_PLIST(1, 0, 2, 3);
}

OVTEST(plist, insertion_table)
{
	struct row {
		const char *name;
		int prios[8];
		int n;
		int want[8];
	};
	static const row rows[] = {
		{"ascending", {1, 2, 3, 4}, 4, {0, 1, 2, 3}},
		{"descending", {4, 3, 2, 1}, 4, {3, 2, 1, 0}},
		{"all equal", {7, 7, 7, 7, 7}, 5, {0, 1, 2, 3, 4}},
		{"negative and zero", {0, -5, 3, -5, 0}, 5, {1, 3, 0, 4, 2}},
		{"runs", {2, 1, 2, 1, 3, 2, 1, 3}, 8, {1, 3, 6, 0, 2, 5, 4, 7}},
		{"extremes", {0, 2147483647, -2147483647 - 1, 0}, 4, {2, 0, 3, 1}},
	};
	for (const row &r : rows) {
		t->context = r.name;
		plist_head_init(&head);
		for (int i = 0; i < r.n; i++)
			add(i, r.prios[i]);
		EXPECT_TRUE(plist_holds(r.want, r.n));
	}
	t->context = nullptr;
}

OVTEST(plist, delete_hands_run_leadership_on)
{
	plist_head_init(&head);
	add(0, 1);
	add(1, 2);
	add(2, 2);
	add(3, 2);
	add(4, 3);

	plist_del(&items[1].node, &head); // leader of a run: 2 takes over
	EXPECT_TRUE(plist_node_empty(&items[1].node));
	EXPECT_TRUE(list_empty(&items[1].node.prio_list));
	EXPECT_PLIST(0, 2, 3, 4);

	plist_del(&items[3].node, &head); // inside a run
	EXPECT_PLIST(0, 2, 4);
	plist_del(&items[2].node, &head); // last of its run: 4 stays leader
	EXPECT_PLIST(0, 4);
	plist_del(&items[4].node, &head); // last node
	EXPECT_PLIST(0);
	plist_del(&items[0].node, &head);
	EXPECT_TRUE(plist_head_empty(&head));

	// A deleted node can be added again.
	add(1, 2);
	EXPECT_PLIST(1);
}

OVTEST(plist, misuse)
{
	plist_head_init(&head);
	add(0, 1);
	add(1, 2);

	// Adding a linked node is refused with a warning.
	ovtest_capture_start();
	plist_add(&items[0].node, &head);
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING");
	EXPECT_PLIST(0, 1);

	// Requeue needs a non-empty list and a linked node.
	plist_node_init(&items[2].node, 1);
	EXPECT_BUG(plist_requeue(&items[2].node, &head));
	static PLIST_HEAD(empty);
	EXPECT_BUG(plist_requeue(&items[2].node, &empty));
	EXPECT_PLIST(0, 1);
}

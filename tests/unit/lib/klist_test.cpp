// klist: adds in every position, iteration in both directions, and nodes
// deleted under an iterator staying alive until the iterator moves on.
#include "ovtest.h"
#include "../kernel/actors.h"

#include <ovrin/klist.h>

namespace {

struct kitem {
	int v;
	int got, put; // callback runs on this node
	struct klist_node node;
};

struct klist_fixture {
	struct klist list;
	struct kitem items[6];

	static struct kitem *of(struct klist_node *n) { return container_of(n, struct kitem, node); }
	static void get(struct klist_node *n) { of(n)->got++; }
	static void put(struct klist_node *n) { of(n)->put++; }

	// Items 0..count-1 added at the tail, values equal to their index.
	void reset(int count)
	{
		klist_init(&list, get, put);
		for (int i = 0; i < 6; i++)
			items[i] = kitem{i, 0, 0, {}};
		for (int i = 0; i < count; i++)
			klist_add_tail(&items[i].node, &list);
	}

	// Values of the live nodes, walked with a fresh iterator, as digits.
	int walk(bool forwards = true)
	{
		struct klist_iter it;
		int seen = 0;
		klist_iter_init(&list, &it);
		while (struct klist_node *n = forwards ? klist_next(&it) : klist_prev(&it))
			seen = seen * 10 + of(n)->v + 1;
		klist_iter_exit(&it);
		return seen;
	}
};

klist_fixture f;

} // namespace

OVTEST(klist, adds_in_every_position)
{
	f.reset(0);
	ovtest_capture_start();
	klist_add_tail(&f.items[2].node, &f.list);
	klist_add_head(&f.items[0].node, &f.list);
	klist_add_before(&f.items[1].node, &f.items[2].node);
	klist_add_behind(&f.items[4].node, &f.items[2].node);
	klist_add_behind(&f.items[3].node, &f.items[2].node);
	ovtest_capture_stop();
	EXPECT_EQ(f.walk(), 12345);
	EXPECT_EQ(f.walk(false), 54321);
	for (int i = 0; i < 5; i++) {
		t->context = "each node";
		EXPECT_EQ(f.items[i].got, 1);
		EXPECT_EQ(kref_read(&f.items[i].node.n_ref), 1u);
		EXPECT_TRUE(klist_node_attached(&f.items[i].node));
	}
	t->context = nullptr;
	EXPECT_FALSE(ovtest_captured_contains("WARNING"));
}

OVTEST(klist, iterator_holds_a_reference_on_its_node)
{
	f.reset(3);
	struct klist_iter it;
	klist_iter_init(&f.list, &it);
	EXPECT_EQ(klist_next(&it), &f.items[0].node);
	EXPECT_EQ(kref_read(&f.items[0].node.n_ref), 2u);
	EXPECT_EQ(klist_next(&it), &f.items[1].node);
	EXPECT_EQ(kref_read(&f.items[0].node.n_ref), 1u);
	EXPECT_EQ(kref_read(&f.items[1].node.n_ref), 2u);
	klist_iter_exit(&it);
	EXPECT_EQ(kref_read(&f.items[1].node.n_ref), 1u);
	EXPECT_EQ(it.i_cur, (struct klist_node *)nullptr);
}

OVTEST(klist, delete_without_iterators_releases_at_once)
{
	f.reset(3);
	klist_del(&f.items[1].node);
	EXPECT_EQ(f.items[1].put, 1);
	EXPECT_FALSE(klist_node_attached(&f.items[1].node));
	EXPECT_EQ(f.walk(), 13);

	klist_remove(&f.items[0].node); // nothing holds it: no wait
	EXPECT_EQ(f.items[0].put, 1);
	EXPECT_FALSE(klist_node_attached(&f.items[0].node));
	EXPECT_EQ(f.walk(), 3);
}

OVTEST(klist, node_deleted_under_iterator_lives_until_it_moves)
{
	f.reset(4);
	struct klist_iter it;
	klist_iter_init(&f.list, &it);
	klist_next(&it);
	EXPECT_EQ(klist_next(&it), &f.items[1].node);

	klist_del(&f.items[1].node);
	// Dead but still linked and held: other walks skip it.
	EXPECT_EQ(f.items[1].put, 0);
	EXPECT_TRUE(klist_node_attached(&f.items[1].node));
	EXPECT_EQ(kref_read(&f.items[1].node.n_ref), 1u);
	EXPECT_EQ(f.walk(), 134);
	EXPECT_EQ(f.walk(false), 431);

	// Deleting the neighbour too: the step must pass over both.
	klist_del(&f.items[2].node);
	EXPECT_EQ(f.items[2].put, 1);

	EXPECT_EQ(klist_next(&it), &f.items[3].node);
	EXPECT_EQ(f.items[1].put, 1);
	EXPECT_FALSE(klist_node_attached(&f.items[1].node));
	EXPECT_EQ(klist_next(&it), (struct klist_node *)nullptr);
	klist_iter_exit(&it);
	EXPECT_EQ(f.walk(), 14);
	for (int i = 0; i < 4; i++) {
		t->context = "no node released twice";
		EXPECT_LE(f.items[i].put, 1);
	}
	t->context = nullptr;
}

OVTEST(klist, iterator_exit_releases_a_deleted_node)
{
	f.reset(2);
	struct klist_iter it;
	klist_iter_init(&f.list, &it);
	klist_prev(&it);
	EXPECT_EQ(it.i_cur, &f.items[1].node);
	klist_del(&f.items[1].node);
	EXPECT_EQ(f.items[1].put, 0);
	klist_iter_exit(&it);
	EXPECT_EQ(f.items[1].put, 1);
	EXPECT_EQ(f.walk(), 1);
}

OVTEST(klist, iteration_can_start_at_a_node)
{
	f.reset(4);
	struct klist_iter it;
	klist_iter_init_node(&f.list, &it, &f.items[1].node);
	EXPECT_EQ(it.i_cur, &f.items[1].node);
	EXPECT_EQ(kref_read(&f.items[1].node.n_ref), 2u);
	EXPECT_EQ(klist_next(&it), &f.items[2].node);
	klist_iter_exit(&it);

	// A released node can no longer be a starting point: the walk starts
	// from the beginning instead.
	klist_del(&f.items[3].node);
	klist_iter_init_node(&f.list, &it, &f.items[3].node);
	EXPECT_EQ(it.i_cur, (struct klist_node *)nullptr);
	EXPECT_EQ(klist_next(&it), &f.items[0].node);
	klist_iter_exit(&it);
}

// Deleting twice must not drop a second reference: that one belongs to the
// iterator standing on the node.
OVTEST(klist, second_delete_warns_and_keeps_the_node)
{
	f.reset(2);
	struct klist_iter it;
	klist_iter_init(&f.list, &it);
	klist_next(&it);
	klist_del(&f.items[0].node);
	ovtest_capture_start();
	klist_del(&f.items[0].node);
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING");
	EXPECT_LOGGED("klist_del of a deleted node");
	EXPECT_EQ(f.items[0].put, 0);
	EXPECT_EQ(kref_read(&f.items[0].node.n_ref), 1u);
	EXPECT_EQ(klist_next(&it), &f.items[1].node);
	EXPECT_EQ(f.items[0].put, 1);
	klist_iter_exit(&it);

	// Once released, the node belongs to no list: deleting or removing
	// it again is refused, and klist_remove does not wait for a release
	// that will never come.
	ovtest_capture_start();
	klist_del(&f.items[0].node);
	klist_remove(&f.items[0].node);
	ovtest_capture_stop();
	EXPECT_LOGGED("klist_del of a node on no klist");
	EXPECT_EQ(f.items[0].put, 1);
}

namespace {
struct klist_iter held;
} // namespace

// klist_remove of a node an iterator holds sleeps until the iterator lets
// go of it, and returns with the node released.
OVTEST(klist, remove_waits_for_the_holder_to_move_on)
{
	actors::scene s;
	f.reset(3);
	klist_iter_init(&f.list, &held);
	EXPECT_EQ(klist_next(&held), &f.items[0].node);

	s.run(s.B, [] { klist_remove(&f.items[0].node); });
	EXPECT_TRUE(s.B.busy());
	EXPECT_EQ(f.items[0].put, 0);
	EXPECT_TRUE(klist_node_attached(&f.items[0].node));

	// The holder moves on: the node goes and its remover wakes.
	s.run(s.A, [] { klist_next(&held); });
	EXPECT_EQ(f.items[0].put, 1);
	EXPECT_FALSE(klist_node_attached(&f.items[0].node));
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(s.B.sleeps(), 1ul);
	klist_iter_exit(&held);
	EXPECT_EQ(f.walk(), 23);
}

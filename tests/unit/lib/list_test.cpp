// list_head and hlist operations: the links they leave behind, checked in
// both directions.
#include "list_fixture.h"
#include "ovtest.h"

#include <ovrin/list.h>

namespace {

struct list_item items[8];
struct list_item more[4];

} // namespace

OVTEST(list, add_head_and_tail_order)
{
	LIST_HEAD(head);
	EXPECT_TRUE(list_empty(&head));
	for (int i = 0; i < 4; i++)
		items[i].v = i;
	list_add(&items[1].link, &head);
	list_add(&items[0].link, &head);
	list_add_tail(&items[2].link, &head);
	list_add_tail(&items[3].link, &head);
	EXPECT_LIST(&head, 0, 1, 2, 3);
	EXPECT_FALSE(list_empty(&head));
	EXPECT_TRUE(list_is_first(&items[0].link, &head));
	EXPECT_TRUE(list_is_last(&items[3].link, &head));
	EXPECT_FALSE(list_is_singular(&head));
	EXPECT_EQ(list_count_nodes(&head), size_t(4));
}

OVTEST(list, delete_poisons_and_delete_init_reinitialises)
{
	static const int v[] = {0, 1, 2, 3};
	LIST_HEAD(head);
	list_fill(&head, items, v, 4);

	list_del(&items[1].link);
	EXPECT_EQ((void *)items[1].link.next, LIST_POISON1);
	EXPECT_EQ((void *)items[1].link.prev, LIST_POISON2);
	EXPECT_LIST(&head, 0, 2, 3);

	list_del_init(&items[3].link);
	EXPECT_TRUE(list_empty(&items[3].link));
	EXPECT_LIST(&head, 0, 2);

	list_del(&items[0].link);
	list_del(&items[2].link);
	EXPECT_TRUE(list_empty(&head));
	EXPECT_TRUE(list_empty_careful(&head));
}

OVTEST(list, move_within_and_between_lists)
{
	static const int v[] = {0, 1, 2, 3};
	LIST_HEAD(head);
	LIST_HEAD(other);
	list_fill(&head, items, v, 4);

	list_move_tail(&items[0].link, &head); // within: to the end
	EXPECT_LIST(&head, 1, 2, 3, 0);
	list_move(&items[3].link, &head); // within: to the front
	EXPECT_LIST(&head, 3, 1, 2, 0);
	list_move(&items[1].link, &other);
	list_move_tail(&items[2].link, &other);
	EXPECT_LIST(&head, 3, 0);
	EXPECT_LIST(&other, 1, 2);
}

OVTEST(list, replace_and_swap)
{
	static const int v[] = {0, 1, 2, 3};
	LIST_HEAD(head);
	list_fill(&head, items, v, 4);

	more[0].v = 10;
	list_replace(&items[2].link, &more[0].link);
	EXPECT_LIST(&head, 0, 1, 10, 3);

	more[1].v = 11;
	list_replace_init(&items[0].link, &more[1].link);
	EXPECT_TRUE(list_empty(&items[0].link));
	EXPECT_LIST(&head, 11, 1, 10, 3);

	list_swap(&more[1].link, &items[3].link); // ends of the list
	EXPECT_LIST(&head, 3, 1, 10, 11);
	list_swap(&items[1].link, &more[0].link); // neighbours
	EXPECT_LIST(&head, 3, 10, 1, 11);
	list_swap(&more[0].link, &items[1].link); // neighbours, other order
	EXPECT_LIST(&head, 3, 1, 10, 11);

	// Replacing the head of a list moves the whole list to the new head.
	LIST_HEAD(other);
	list_replace_init(&head, &other);
	EXPECT_TRUE(list_empty(&head));
	EXPECT_LIST(&other, 3, 1, 10, 11);
}

OVTEST(list, splice_variants)
{
	struct row {
		const char *name;
		void (*splice)(struct list_head *list, struct list_head *head);
		bool reinit;
		int want[6];
	};
	static const row rows[] = {
		{"splice",
		 [](struct list_head *l, struct list_head *h) { list_splice(l, h); },
		 false,
		 {10, 11, 12, 0, 1, 2}},
		{"splice_tail", list_splice_tail, false, {0, 1, 2, 10, 11, 12}},
		{"splice_init", list_splice_init, true, {10, 11, 12, 0, 1, 2}},
		{"splice_tail_init", list_splice_tail_init, true, {0, 1, 2, 10, 11, 12}},
	};
	static const int a[] = {0, 1, 2}, b[] = {10, 11, 12};
	for (const row &r : rows) {
		t->context = r.name;
		LIST_HEAD(head);
		LIST_HEAD(list);
		list_fill(&head, items, a, 3);
		list_fill(&list, more, b, 3);
		r.splice(&list, &head);
		EXPECT_TRUE(list_holds(&head, r.want, 6));
		if (r.reinit)
			EXPECT_TRUE(list_empty(&list));

		// An empty list splices to nothing.
		LIST_HEAD(empty);
		r.splice(&empty, &head);
		EXPECT_TRUE(list_holds(&head, r.want, 6));
	}
	t->context = nullptr;
}

OVTEST(list, rotate)
{
	static const int v[] = {0, 1, 2, 3};
	LIST_HEAD(head);
	list_fill(&head, items, v, 4);

	list_rotate_left(&head);
	EXPECT_LIST(&head, 1, 2, 3, 0);
	list_rotate_to_front(&items[3].link, &head);
	EXPECT_LIST(&head, 3, 0, 1, 2);

	LIST_HEAD(empty);
	list_rotate_left(&empty);
	EXPECT_TRUE(list_empty(&empty));
}

OVTEST(list, cut_position_and_cut_before)
{
	static const int v[] = {0, 1, 2, 3, 4};
	LIST_HEAD(head);
	LIST_HEAD(cut);

	list_fill(&head, items, v, 5);
	list_cut_position(&cut, &head, &items[1].link);
	EXPECT_LIST(&cut, 0, 1);
	EXPECT_LIST(&head, 2, 3, 4);

	list_cut_position(&cut, &head, &head); // up to the head itself: nothing
	EXPECT_TRUE(list_empty(&cut));
	EXPECT_LIST(&head, 2, 3, 4);

	list_cut_before(&cut, &head, &items[4].link);
	EXPECT_LIST(&cut, 2, 3);
	EXPECT_LIST(&head, 4);

	list_cut_before(&cut, &head, &items[4].link); // before the first: nothing
	EXPECT_TRUE(list_empty(&cut));
	EXPECT_LIST(&head, 4);
}

OVTEST(list, bulk_move_tail)
{
	static const int v[] = {0, 1, 2, 3, 4};
	static const int w[] = {10, 11};
	LIST_HEAD(head);
	LIST_HEAD(other);
	list_fill(&head, items, v, 5);
	list_fill(&other, more, w, 2);

	list_bulk_move_tail(&other, &items[1].link, &items[3].link);
	EXPECT_LIST(&head, 0, 4);
	EXPECT_LIST(&other, 10, 11, 1, 2, 3);
}

OVTEST(list, safe_iteration_allows_deleting_current)
{
	static const int v[] = {0, 1, 2, 3, 4, 5};
	LIST_HEAD(head);
	list_fill(&head, items, v, 6);

	struct list_item *pos, *n;
	int seen = 0;
	list_for_each_entry_safe(pos, n, &head, link) {
		seen = seen * 10 + pos->v;
		if (pos->v % 2)
			list_del(&pos->link);
	}
	EXPECT_EQ(seen, 12345);
	EXPECT_LIST(&head, 0, 2, 4);

	seen = 0;
	list_for_each_entry_safe_reverse(pos, n, &head, link) {
		seen = seen * 10 + pos->v;
		list_del_init(&pos->link);
	}
	EXPECT_EQ(seen, 420);
	EXPECT_TRUE(list_empty(&head));

	list_fill(&head, items, v, 6);
	struct list_head *p, *q;
	int count = 0;
	list_for_each_safe(p, q, &head) {
		list_del(p);
		count++;
	}
	EXPECT_EQ(count, 6);
	EXPECT_TRUE(list_empty(&head));

	// Moving each entry to the end while walking backwards reverses the list.
	list_fill(&head, items, v, 6);
	list_for_each_prev_safe(p, q, &head)
		list_move_tail(p, &head);
	EXPECT_LIST(&head, 5, 4, 3, 2, 1, 0);
}

OVTEST(list, iteration_forms)
{
	static const int v[] = {0, 1, 2, 3, 4};
	LIST_HEAD(head);
	list_fill(&head, items, v, 5);

	struct list_item *pos;
	int seen = 0;
	list_for_each_entry_reverse(pos, &head, link)
		seen = seen * 10 + pos->v;
	EXPECT_EQ(seen, 43210);

	pos = &items[2];
	seen = 0;
	list_for_each_entry_continue(pos, &head, link)
		seen = seen * 10 + pos->v;
	EXPECT_EQ(seen, 34);

	pos = &items[2];
	seen = 0;
	list_for_each_entry_continue_reverse(pos, &head, link)
		seen = seen * 10 + pos->v + 1;
	EXPECT_EQ(seen, 21);

	pos = &items[3];
	seen = 0;
	list_for_each_entry_from(pos, &head, link)
		seen = seen * 10 + pos->v;
	EXPECT_EQ(seen, 34);

	// Continuing from the prepared head of a NULL cursor walks everything.
	struct list_item *none = nullptr;
	pos = list_prepare_entry(none, &head, link);
	seen = 0;
	list_for_each_entry_continue(pos, &head, link)
		seen = seen * 10 + pos->v;
	EXPECT_EQ(seen, 1234);

	EXPECT_EQ(list_first_entry_or_null(&head, struct list_item, link), &items[0]);
	EXPECT_EQ(list_last_entry(&head, struct list_item, link), &items[4]);
	LIST_HEAD(empty);
	EXPECT_EQ(list_first_entry_or_null(&empty, struct list_item, link), (struct list_item *)nullptr);
}

namespace {

struct hitem {
	int v;
	struct hlist_node node;
};

struct hitem hitems[4];

bool bucket_holds(struct hlist_head *h, const int *want, size_t n)
{
	struct hlist_node **pprev = &h->first;
	struct hlist_node *pos = h->first;
	for (size_t i = 0; i < n; i++, pprev = &pos->next, pos = pos->next)
		if (!pos || pos->pprev != pprev || hlist_entry(pos, struct hitem, node)->v != want[i])
			return false;
	return pos == nullptr;
}

#define EXPECT_BUCKET(h, ...)                                           \
	do {                                                            \
		static const int want_[] = {__VA_ARGS__};               \
		EXPECT_TRUE(bucket_holds(h, want_, ARRAY_SIZE(want_))); \
	} while (0)

} // namespace

OVTEST(hlist, add_delete_and_iterate)
{
	HLIST_HEAD(h);
	for (int i = 0; i < 4; i++) {
		hitems[i].v = i;
		INIT_HLIST_NODE(&hitems[i].node);
		EXPECT_TRUE(hlist_unhashed(&hitems[i].node));
	}
	EXPECT_TRUE(hlist_empty(&h));

	hlist_add_head(&hitems[2].node, &h);
	EXPECT_TRUE(hlist_is_singular_node(&hitems[2].node, &h));
	hlist_add_head(&hitems[0].node, &h);
	hlist_add_behind(&hitems[3].node, &hitems[2].node);
	hlist_add_before(&hitems[1].node, &hitems[2].node);
	EXPECT_BUCKET(&h, 0, 1, 2, 3);

	hlist_del(&hitems[0].node); // the first: head's pointer moves on
	EXPECT_EQ((void *)hitems[0].node.next, LIST_POISON1);
	EXPECT_EQ((void *)hitems[0].node.pprev, LIST_POISON2);
	hlist_del_init(&hitems[3].node); // the last
	EXPECT_TRUE(hlist_unhashed(&hitems[3].node));
	hlist_del_init(&hitems[3].node); // unhashed: nothing happens
	EXPECT_BUCKET(&h, 1, 2);

	struct hitem *pos;
	struct hlist_node *n;
	int seen = 0;
	hlist_for_each_entry_safe(pos, n, &h, node) {
		seen = seen * 10 + pos->v;
		hlist_del(&pos->node);
	}
	EXPECT_EQ(seen, 12);
	EXPECT_TRUE(hlist_empty(&h));
}

OVTEST(hlist, move_list_and_fake_nodes)
{
	HLIST_HEAD(a);
	HLIST_HEAD(b);
	for (int i = 0; i < 3; i++) {
		hitems[i].v = i;
		hlist_add_head(&hitems[2 - i].node, &a);
	}
	hlist_move_list(&a, &b);
	EXPECT_TRUE(hlist_empty(&a));
	EXPECT_BUCKET(&b, 0, 1, 2);

	struct hitem *pos;
	int seen = 0;
	hlist_for_each_entry(pos, &b, node)
		seen = seen * 10 + pos->v + 1;
	EXPECT_EQ(seen, 123);

	INIT_HLIST_NODE(&hitems[3].node);
	hlist_add_fake(&hitems[3].node);
	EXPECT_TRUE(hlist_fake(&hitems[3].node));
	EXPECT_FALSE(hlist_unhashed(&hitems[3].node));
	hlist_del_init(&hitems[3].node); // unlinks from itself: harmless
	EXPECT_TRUE(hlist_unhashed(&hitems[3].node));
}

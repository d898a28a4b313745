// List corruption checks: every message, the BUG that follows it, and a
// list left untouched by the operation that was refused.
#include "list_fixture.h"
#include "ovtest.h"

#include <ovrin/list.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

// head <-> a <-> b <-> c, plus a loose entry x.  Static: the BUG resumes the
// test by a long jump, which may lose locals held in registers.
struct corrupt_fixture {
	struct list_head head;
	struct list_item a, b, c, x;

	void reset()
	{
		static const int values[] = {1, 2, 3};
		struct list_item *items[] = {&a, &b, &c};
		INIT_LIST_HEAD(&head);
		for (int i = 0; i < 3; i++) {
			items[i]->v = values[i];
			list_add_tail(&items[i]->link, &head);
		}
		x.v = 9;
		x.link.next = x.link.prev = nullptr;
	}
};

corrupt_fixture f;
char want[256];

struct corruption_case {
	const char *name;
	void (*corrupt)(); // spoils the fixture, or nothing
	void (*op)();	   // the list operation that must stop
	void (*message)(); // fills want with the expected report
};

const corruption_case cases[] = {
	{"add: prev is NULL", [] {}, [] { __list_add_valid(&f.x.link, nullptr, &f.a.link); },
	 [] { snprintf(want, sizeof want, "list_add corruption. prev is NULL.\n"); }},
	{"add: next is NULL", [] {}, [] { __list_add_valid(&f.x.link, &f.a.link, nullptr); },
	 [] { snprintf(want, sizeof want, "list_add corruption. next is NULL.\n"); }},
	{"add: next->prev is not prev", [] { f.b.link.prev = &f.c.link; }, [] { list_add(&f.x.link, &f.a.link); },
	 [] {
		 snprintf(want, sizeof want,
			  "list_add corruption. next->prev should be prev (%px), but was %px. (next=%px).\n", &f.a.link,
			  &f.c.link, &f.b.link);
	 }},
	{"add: prev->next is not next", [] { f.a.link.next = &f.c.link; }, [] { list_add_tail(&f.x.link, &f.b.link); },
	 [] {
		 snprintf(want, sizeof want,
			  "list_add corruption. prev->next should be next (%px), but was %px. (prev=%px).\n", &f.b.link,
			  &f.c.link, &f.a.link);
	 }},
	{"add: entry is already next", [] {}, [] { list_add(&f.a.link, &f.head); },
	 [] {
		 snprintf(want, sizeof want, "list_add double add: new=%px, prev=%px, next=%px.\n", &f.a.link, &f.head,
			  &f.a.link);
	 }},
	{"add: entry is already prev", [] {}, [] { list_add(&f.b.link, &f.b.link); },
	 [] {
		 snprintf(want, sizeof want, "list_add double add: new=%px, prev=%px, next=%px.\n", &f.b.link,
			  &f.b.link, &f.c.link);
	 }},
	{"del: next is NULL", [] { f.b.link.next = nullptr; }, [] { list_del(&f.b.link); },
	 [] { snprintf(want, sizeof want, "list_del corruption, %px->next is NULL\n", &f.b.link); }},
	{"del: prev is NULL", [] { f.b.link.prev = nullptr; }, [] { list_del_init(&f.b.link); },
	 [] { snprintf(want, sizeof want, "list_del corruption, %px->prev is NULL\n", &f.b.link); }},
	{"del: deleted twice", [] { list_del(&f.b.link); }, [] { list_del(&f.b.link); },
	 [] {
		 snprintf(want, sizeof want, "list_del corruption, %px->next is LIST_POISON1 (%px)\n", &f.b.link,
			  (void *)0x100);
	 }},
	{"del: prev poisoned", [] { f.b.link.prev = (struct list_head *)LIST_POISON2; },
	 [] { list_move(&f.b.link, &f.head); },
	 [] {
		 snprintf(want, sizeof want, "list_del corruption, %px->prev is LIST_POISON2 (%px)\n", &f.b.link,
			  (void *)0x122);
	 }},
	{"del: prev->next is not entry", [] { f.a.link.next = &f.c.link; }, [] { list_del(&f.b.link); },
	 [] {
		 snprintf(want, sizeof want, "list_del corruption. prev->next should be %px, but was %px\n", &f.b.link,
			  &f.c.link);
	 }},
	{"del: next->prev is not entry", [] { f.c.link.prev = &f.a.link; }, [] { list_move_tail(&f.b.link, &f.head); },
	 [] {
		 snprintf(want, sizeof want, "list_del corruption. next->prev should be %px, but was %px\n", &f.b.link,
			  &f.a.link);
	 }},
	{"replace: old not linked", [] { list_del(&f.b.link); }, [] { list_replace(&f.b.link, &f.x.link); },
	 [] {
		 snprintf(want, sizeof want, "list_del corruption, %px->next is LIST_POISON1 (%px)\n", &f.b.link,
			  (void *)0x100);
	 }},
	{"splice: into a corrupted list", [] { f.c.link.prev = &f.a.link; },
	 [] {
		 static LIST_HEAD(other);
		 INIT_LIST_HEAD(&other);
		 list_add(&f.x.link, &other);
		 list_splice(&other, &f.b.link);
	 },
	 [] {
		 snprintf(want, sizeof want,
			  "list_add corruption. next->prev should be prev (%px), but was %px. (next=%px).\n", &f.b.link,
			  &f.a.link, &f.c.link);
	 }},
};

} // namespace

OVTEST(list_debug, every_corruption_is_reported_and_stops)
{
	for (const corruption_case &row : cases) {
		t->context = row.name;
		f.reset();
		row.corrupt();
		row.message();
		ovtest_capture_start();
		EXPECT_BUG(row.op());
		ovtest_capture_stop();
		EXPECT_LOGGED(want);
	}
	t->context = nullptr;
}

// A refused operation must not have changed a pointer before the check.
OVTEST(list_debug, refused_add_leaves_list_intact)
{
	f.reset();
	ovtest_capture_start();
	EXPECT_BUG(list_add(&f.a.link, &f.head));
	EXPECT_BUG(list_add_tail(&f.c.link, &f.head));
	ovtest_capture_stop();
	EXPECT_LIST(&f.head, 1, 2, 3);
}

OVTEST(list_debug, refused_delete_leaves_entry_poisoned)
{
	f.reset();
	list_del(&f.b.link);
	EXPECT_EQ((void *)f.b.link.next, LIST_POISON1);
	EXPECT_EQ((void *)f.b.link.prev, LIST_POISON2);
	EXPECT_LIST(&f.head, 1, 3);
	ovtest_capture_start();
	EXPECT_BUG(list_del_init(&f.b.link));
	ovtest_capture_stop();
	EXPECT_EQ((void *)f.b.link.next, LIST_POISON1);
	EXPECT_LIST(&f.head, 1, 3);
}

OVTEST(list_debug, valid_operations_pass_silently)
{
	f.reset();
	ovtest_capture_start();
	EXPECT_TRUE(__list_add_valid(&f.x.link, &f.a.link, &f.b.link));
	EXPECT_TRUE(__list_del_entry_valid(&f.b.link));
	static LIST_HEAD(empty);
	EXPECT_TRUE(__list_add_valid(&f.x.link, &empty, &empty));
	ovtest_capture_stop();
	EXPECT_EQ(strlen(ovtest_captured()), size_t(0));
}

// Helpers for list tests: integer items on a list_head, and a check that a
// list holds exactly the expected values with every back link consistent.
#pragma once

#include "ovtest.h"

#include <ovrin/list.h>

struct list_item {
	int v;
	struct list_head link;
};

// Links items[i] with values[i] at the tail of head.
inline void list_fill(struct list_head *head, struct list_item *items, const int *values, size_t n)
{
	INIT_LIST_HEAD(head);
	for (size_t i = 0; i < n; i++) {
		items[i].v = values[i];
		list_add_tail(&items[i].link, head);
	}
}

// Whether head's list holds exactly want[0..n) in order, forwards, with each
// entry's prev pointing at its predecessor and the circle closed.
inline bool list_holds(const struct list_head *head, const int *want, size_t n)
{
	const struct list_head *prev = head;
	const struct list_head *pos = head->next;
	for (size_t i = 0; i < n; i++, prev = pos, pos = pos->next) {
		if (pos == head || pos->prev != prev)
			return false;
		if (container_of(pos, struct list_item, link)->v != want[i])
			return false;
	}
	return pos == head && head->prev == prev;
}

#define EXPECT_LIST(head, ...)                                           \
	do {                                                             \
		static const int want_[] = {__VA_ARGS__};                \
		EXPECT_TRUE(list_holds(head, want_, ARRAY_SIZE(want_))); \
	} while (0)

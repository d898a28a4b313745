// A hook entry a test links into a hook's list for its own scope, first or
// last, and unlinks again when it ends.
#pragma once

#include <ovrin/qfx_hooks.h>

namespace qfxtest {

struct hook {
	struct security_hook_list entry;

	explicit hook(struct security_hook_list e, bool first = false) : entry(e)
	{
		entry.qfx = "test";
		struct hlist_head *head = entry.head;
		if (first || !head->first) {
			hlist_add_head(&entry.list, head);
			return;
		}
		struct hlist_node *last = head->first;
		while (last->next)
			last = last->next;
		hlist_add_behind(&entry.list, last);
	}
	~hook() { hlist_del(&entry.list); }
	hook(const hook &) = delete;
	hook &operator=(const hook &) = delete;
};

} // namespace qfxtest

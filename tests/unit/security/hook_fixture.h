// A hook entry a test links into a hook's list for its own scope, first or
// last, and unlinks again when it ends; or the only entry of its list for
// the scope (the built-in modules' entries set aside), for hooks whose
// objects only their own module may see.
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

struct sole_hook {
	struct security_hook_list entry;
	struct hlist_node *saved;

	explicit sole_hook(struct security_hook_list e) : entry(e), saved(e.head->first)
	{
		entry.qfx = "test";
		entry.head->first = nullptr;
		hlist_add_head(&entry.list, entry.head);
	}
	~sole_hook()
	{
		hlist_del(&entry.list);
		entry.head->first = saved;
		if (saved)
			saved->pprev = &entry.head->first;
	}
	sole_hook(const sole_hook &) = delete;
	sole_hook &operator=(const sole_hook &) = delete;
};

} // namespace qfxtest

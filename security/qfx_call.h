// How a wrapper walks its hook's list: the general int rule (first
// non-zero answer), the void rule, the "first answer other than the
// default" rule, and the private-inode test most inode and path wrappers
// begin with.  Private to the wrapper files.
#pragma once

#include <ovrin/fs.h>
#include <ovrin/dcache.h>
#include <ovrin/qfx_hooks.h>

namespace qfx {

template <typename F>
inline int call_int(const struct hlist_head &head, int rc, F call)
{
	for (struct hlist_node *n = head.first; n; n = n->next) {
		rc = call(hlist_entry(n, struct security_hook_list, list)->hook);
		if (rc != 0)
			break;
	}
	return rc;
}

template <typename F>
inline void call_void(const struct hlist_head &head, F call)
{
	for (struct hlist_node *n = head.first; n; n = n->next)
		call(hlist_entry(n, struct security_hook_list, list)->hook);
}

// The first answer other than def (no module knows), or def.
template <typename F>
inline int call_int_past(const struct hlist_head &head, int def, F call)
{
	for (struct hlist_node *n = head.first; n; n = n->next) {
		int rc = call(hlist_entry(n, struct security_hook_list, list)->hook);
		if (rc != def)
			return rc;
	}
	return def;
}

// Inodes of the kernel's own use, which no module judges.
inline bool is_private(const struct inode *inode)
{
	return inode && (inode->i_flags & IFLAG_PRIVATE);
}

inline bool dentry_private(const struct dentry *dentry)
{
	return is_private(d_inode(dentry));
}

} // namespace qfx

#define INT_HOOK(name, def, ...)                     \
	qfx::call_int(security_hook_heads.name, def, \
		      [&](const union security_list_options &h) { return h.name(__VA_ARGS__); })
#define INT_HOOK_PAST(name, def, ...)                     \
	qfx::call_int_past(security_hook_heads.name, def, \
			   [&](const union security_list_options &h) { return h.name(__VA_ARGS__); })
#define VOID_HOOK(name, ...) \
	qfx::call_void(security_hook_heads.name, [&](const union security_list_options &h) { h.name(__VA_ARGS__); })

// AppArmor policy namespaces: creation below a parent, names as another
// namespace sees them (hidden when it cannot), lookup by "//" path, and
// removal with everything below.  A namespace is counted through its
// unconfined profile; its lock nests below its parent's.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/rculist.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

#include "apparmorfs.h"
#include "policy_ns.h"

extern "C" {
constinit struct aa_ns *root_ns = nullptr;
const char *const aa_hidden_ns_name = "---";
}

extern "C" bool aa_ns_visible(struct aa_ns *curr, struct aa_ns *view, bool subns)
{
	if (curr == view)
		return true;
	if (!subns)
		return false;
	for (; view; view = view->parent)
		if (view->parent == curr)
			return true;
	return false;
}

extern "C" const char *aa_ns_name(struct aa_ns *curr, struct aa_ns *view, bool subns)
{
	if (curr == view)
		return "";
	if (aa_ns_visible(curr, view, subns))
		return view->base.hname + strlen(curr->base.hname) + 2;
	return aa_hidden_ns_name;
}

namespace {

// The direct sub-namespace named by the n bytes at name.
struct aa_ns *__aa_findn_ns(struct list_head *head, const char *name, size_t n)
{
	struct aa_ns *ns;
	list_for_each_entry_rcu(ns, head, base.list) {
		if (strlen(ns->base.name) == n && strncmp(ns->base.name, name, n) == 0)
			return ns;
	}
	return nullptr;
}

__cold struct aa_profile *alloc_unconfined(struct aa_ns *ns)
{
	struct aa_profile *profile = aa_alloc_profile("unconfined", nullptr, GFP_KERNEL);
	if (!profile)
		return nullptr;
	profile->label.flags |= FLAG_IX_ON_NAME_ERROR | FLAG_IMMUTIBLE | FLAG_NS_COUNT | FLAG_UNCONFINED;
	profile->mode = APPARMOR_UNCONFINED;
	profile->file.dfa = aa_get_dfa(nulldfa);
	profile->policy.dfa = aa_get_dfa(nulldfa);
	// The namespace is counted by this profile, not the other way round.
	profile->ns = ns;
	return profile;
}

__cold struct aa_ns *alloc_ns(const char *prefix, const char *name)
{
	auto *ns = static_cast<struct aa_ns *>(kzalloc(sizeof(struct aa_ns), GFP_KERNEL));
	AA_DEBUG("AppArmor: %s(%p)\n", __func__, ns);
	if (!ns)
		return nullptr;
	if (!aa_policy_init(&ns->base, prefix, name, GFP_KERNEL)) {
		kfree(ns);
		return nullptr;
	}
	INIT_LIST_HEAD(&ns->sub_ns);
	INIT_LIST_HEAD(&ns->rawdata_list);
	mutex_init(&ns->lock);
	init_waitqueue_head(&ns->wait);
	aa_labelset_init(&ns->labels);
	ns->unconfined = alloc_unconfined(ns);
	if (!ns->unconfined) {
		aa_policy_destroy(&ns->base);
		kfree_sensitive(ns);
		return nullptr;
	}
	atomic_set(&ns->uniq_null, 0);
	return ns;
}

__cold struct aa_ns *__aa_create_ns(struct aa_ns *parent, const char *name, struct dentry *dir)
{
	struct aa_ns *ns = alloc_ns(parent->base.hname, name);
	if (!ns)
		return static_cast<struct aa_ns *>(ERR_PTR(-ENOMEM));
	ns->level = parent->level + 1;
	// Its directory, when the parent has one to put it in.  A namespace
	// whose directory cannot be made is freed once its lock is let go:
	// the lock lives in it.
	if (parent->dents[AAFS_NS_NS]) {
		int error;
		{
			ovrin::mutex_guard guard(ns->lock);
			error = __aafs_ns_mkdir(ns, parent->dents[AAFS_NS_NS], ns->base.name, dir);
		}
		if (error) {
			aa_labelset_destroy(&ns->labels);
			aa_free_ns(ns);
			return static_cast<struct aa_ns *>(ERR_PTR(error));
		}
	}
	ns->parent = aa_get_ns(parent);
	list_add_rcu(&ns->base.list, &parent->sub_ns);
	// The list holds the first reference; the caller gets another.
	return aa_get_ns(ns);
}

void destroy_ns(struct aa_ns *ns);

__cold void __ns_list_release(struct list_head *head)
{
	struct aa_ns *ns, *tmp;
	list_for_each_entry_safe(ns, tmp, head, base.list)
		__aa_remove_ns(ns);
}

__cold void destroy_ns(struct aa_ns *ns)
{
	if (!ns)
		return;
	ovrin::mutex_guard guard(ns->lock);
	__aafs_ns_rmdir(ns);
	__aa_profile_list_release(&ns->base.profiles);
	__ns_list_release(&ns->sub_ns);
	if (ns->parent)
		__aa_proxy_redirect(&ns->unconfined->label, &ns->parent->unconfined->label);
	aa_labelset_destroy(&ns->labels);
}

} // namespace

extern "C" struct aa_ns *aa_findn_ns(struct aa_ns *root, const char *name, size_t n)
{
	rcu_read_lock();
	struct aa_ns *ns = aa_get_ns(__aa_findn_ns(&root->sub_ns, name, n));
	rcu_read_unlock();
	return ns;
}

extern "C" struct aa_ns *aa_find_ns(struct aa_ns *root, const char *name)
{
	return aa_findn_ns(root, name, strlen(name));
}

extern "C" struct aa_ns *__aa_lookupn_ns(struct aa_ns *view, const char *hname, size_t n)
{
	struct aa_ns *ns = view;
	const char *split;
	while (n > 0 && (split = strnstr(hname, "//", n))) {
		ns = __aa_findn_ns(&ns->sub_ns, hname, size_t(split - hname));
		if (!ns)
			return nullptr;
		n -= size_t(split + 2 - hname);
		hname = split + 2;
	}
	if (n)
		return __aa_findn_ns(&ns->sub_ns, hname, n);
	return nullptr;
}

extern "C" struct aa_ns *aa_lookupn_ns(struct aa_ns *view, const char *name, size_t n)
{
	rcu_read_lock();
	struct aa_ns *ns = aa_get_ns(__aa_lookupn_ns(view, name, n));
	rcu_read_unlock();
	return ns;
}

extern "C" __cold struct aa_ns *__aa_find_or_create_ns(struct aa_ns *parent, const char *name, struct dentry *dir)
{
	if (__aa_findn_ns(&parent->sub_ns, name, strlen(name)))
		return static_cast<struct aa_ns *>(ERR_PTR(-EEXIST));
	return __aa_create_ns(parent, name, dir);
}

extern "C" __cold struct aa_ns *aa_prepare_ns(struct aa_ns *parent, const char *name)
{
	ovrin::mutex_guard guard(parent->lock);
	struct aa_ns *ns = aa_get_ns(__aa_findn_ns(&parent->sub_ns, name, strlen(name)));
	if (!ns)
		ns = __aa_create_ns(parent, name, nullptr);
	return ns;
}

extern "C" __cold void __aa_remove_ns(struct aa_ns *ns)
{
	list_del_rcu(&ns->base.list);
	destroy_ns(ns);
	aa_put_ns(ns);
}

extern "C" __cold void aa_free_ns(struct aa_ns *ns)
{
	if (!ns)
		return;
	aa_policy_destroy(&ns->base);
	aa_put_ns(ns->parent);
	ns->unconfined->ns = nullptr;
	aa_free_profile(ns->unconfined);
	kfree_sensitive(ns);
}

extern "C" __cold int aa_alloc_root_ns(void)
{
	struct aa_ns *ns = alloc_ns(nullptr, "root");
	if (!ns)
		return -ENOMEM;
	root_ns = ns;
	return 0;
}

extern "C" __cold void aa_free_root_ns(void)
{
	struct aa_ns *ns = root_ns;
	root_ns = nullptr;
	destroy_ns(ns);
	aa_put_ns(ns);
}

// AppArmor label objects: their counts, their proxies, and what the last
// reference frees (a profile's own label frees the profile).
#include <ovrin/rcupdate.h>
#include <ovrin/slab.h>

#include "label.h"
#include "policy.h"
#include "policy_ns.h"

extern "C" __cold struct aa_proxy *aa_alloc_proxy(struct aa_label *label, gfp_t gfp)
{
	auto *proxy = static_cast<struct aa_proxy *>(kzalloc(sizeof(struct aa_proxy), gfp));
	if (!proxy)
		return nullptr;
	kref_init(&proxy->count);
	// The proxy does not count the label it leads to: the label counts its
	// proxy, and a count back would keep a profile nobody installed alive.
	// Destroying the label clears the pointer.
	proxy->label = label;
	return proxy;
}

extern "C" __cold void aa_proxy_kref(struct kref *kref)
{
	struct aa_proxy *proxy = container_of(kref, struct aa_proxy, count);
	aa_put_label(proxy->held);
	kfree(proxy);
}

extern "C" __cold void __aa_proxy_redirect(struct aa_label *orig, struct aa_label *new_label)
{
	struct aa_proxy *proxy = orig->proxy;
	struct aa_label *held = proxy->held;
	proxy->held = aa_get_label(new_label);
	WRITE_ONCE(proxy->label, new_label);
	orig->flags |= FLAG_STALE;
	aa_put_label(held);
}

extern "C" __cold bool aa_label_init(struct aa_label *label, int size, gfp_t)
{
	label->secid = 0;
	label->size = size;
	label->vec[size] = nullptr;
	kref_init(&label->count);
	RB_CLEAR_NODE(&label->node);
	return true;
}

extern "C" __cold void aa_label_destroy(struct aa_label *label)
{
	if (label->proxy) {
		if (label->proxy->label == label)
			label->proxy->label = nullptr;
		aa_put_proxy(label->proxy);
		label->proxy = nullptr;
	}
}

extern "C" __cold void aa_label_kref(struct kref *kref)
{
	struct aa_label *label = container_of(kref, struct aa_label, count);
	if (label->flags & FLAG_NS_COUNT) {
		aa_free_ns(label->vec[0]->ns);
		return;
	}
	if (label->flags & FLAG_PROFILE) {
		aa_free_profile(label->vec[0]);
		return;
	}
	aa_label_destroy(label);
	kfree(label);
}

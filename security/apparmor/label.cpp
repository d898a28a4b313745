// AppArmor labels: their counts and proxies, what the last reference frees
// (a profile's own label frees the profile), each namespace's set of
// labels kept unique by their sorted profile vectors, stale labels
// rebuilt from the newest profiles, and the text form both ways.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include "context.h"
#include "label.h"
#include "perms.h"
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

namespace {

// Points orig's proxy at new_label and marks orig stale.  The proxy counts
// its target unless that is a profile's label holding this very proxy
// (the profile lives on its list).  Returns the label the proxy stopped
// counting, to be put once no set lock is held.
struct aa_label *proxy_redirect(struct aa_label *orig, struct aa_label *new_label)
{
	struct aa_proxy *proxy = orig->proxy;
	struct aa_label *held = proxy->held;
	bool weak = !new_label || (new_label->proxy == proxy && (new_label->flags & FLAG_PROFILE));
	proxy->held = weak ? nullptr : aa_get_label(new_label);
	WRITE_ONCE(proxy->label, new_label);
	orig->flags |= FLAG_STALE;
	return held;
}

} // namespace

extern "C" __cold void __aa_proxy_redirect(struct aa_label *orig, struct aa_label *new_label)
{
	aa_put_label(proxy_redirect(orig, new_label));
}

extern "C" __cold bool aa_label_init(struct aa_label *label, int size, gfp_t gfp)
{
	// Every label is known by a secid while it lives.
	if (aa_alloc_secid(label, gfp) < 0)
		return false;
	label->size = size;
	label->vec[size] = nullptr;
	kref_init(&label->count);
	RB_CLEAR_NODE(&label->node);
	return true;
}

extern "C" __cold void aa_label_destroy(struct aa_label *label)
{
	if (label->secid) {
		aa_free_secid(label->secid);
		label->secid = 0;
	}
	if (label->proxy) {
		if (label->proxy->label == label)
			label->proxy->label = nullptr;
		aa_put_proxy(label->proxy);
		label->proxy = nullptr;
	}
	kfree(label->secctx);
	label->secctx = nullptr;
}

extern "C" __cold void aa_label_kref(struct kref *kref)
{
	struct aa_label *label = container_of(kref, struct aa_label, count);
	if (label->flags & FLAG_NS_COUNT) {
		aa_free_ns(label->vec[0]->ns);
		return;
	}
	if (label->flags & FLAG_IN_TREE) {
		struct aa_labelset *ls = &labels_ns(label)->labels;
		ovrin::spin_lock_irqsave_guard g(ls->lock);
		if (label->flags & FLAG_IN_TREE) {
			rb_erase(&label->node, &ls->root);
			label->flags &= ~FLAG_IN_TREE;
		}
	}
	if (label->flags & FLAG_PROFILE) {
		aa_free_profile(label->vec[0]);
		return;
	}
	aa_label_free(label);
}

// ---- Labels of several profiles ----

namespace {

struct aa_labelset *labels_set(struct aa_label *label)
{
	return &labels_ns(label)->labels;
}

int ns_cmp(struct aa_ns *a, struct aa_ns *b)
{
	if (a == b)
		return 0;
	if (!a || !b)
		return a ? 1 : -1;
	if (a->level != b->level)
		return a->level - b->level;
	return strcmp(a->base.hname, b->base.hname);
}

int vec_cmp(struct aa_profile *const *a, int an, struct aa_profile *const *b, int bn)
{
	for (int i = 0; i < an && i < bn; i++) {
		int r = profile_cmp(a[i], b[i]);
		if (r)
			return r;
	}
	return an - bn;
}

bool all_unconfined(struct aa_profile *const *vec, int n)
{
	for (int i = 0; i < n; i++)
		if (vec[i]->mode != APPARMOR_UNCONFINED)
			return false;
	return true;
}

// label takes over node's proxy; node goes stale.  Set lock held; the
// label to put afterwards is returned.
struct aa_label *__proxy_share(struct aa_label *node, struct aa_label *label)
{
	struct aa_proxy *old = label->proxy;
	label->proxy = aa_get_proxy(node->proxy);
	struct aa_label *drop = proxy_redirect(node, label);
	if (old != label->proxy && old->label == label)
		old->label = nullptr;
	aa_put_proxy(old);
	return drop;
}

// Set lock held; *drop is to be put afterwards.
struct aa_label *__label_insert(struct aa_labelset *ls, struct aa_label *label, bool replace, struct aa_label **drop)
{
	*drop = nullptr;
	struct rb_node **link = &ls->root.rb_node, *parent = nullptr;
	while (*link) {
		struct aa_label *node = rb_entry(*link, struct aa_label, node);
		int r = node == label ? 0 : vec_cmp(node->vec, node->size, label->vec, label->size);
		parent = *link;
		if (r < 0) {
			link = &(*link)->rb_left;
		} else if (r > 0) {
			link = &(*link)->rb_right;
		} else {
			if (node == label)
				return aa_get_label(label);
			if (!replace && !(node->flags & FLAG_STALE)) {
				if (kref_get_unless_zero(&node->count))
					return node;
				return aa_get_label(label);
			}
			*drop = __proxy_share(node, label);
			return aa_get_label(label);
		}
	}
	rb_link_node(&label->node, parent, link);
	rb_insert_color(&label->node, &ls->root);
	label->flags |= FLAG_IN_TREE;
	return aa_get_label(label);
}

// Set lock held.
struct aa_label *__vec_find(struct aa_labelset *ls, struct aa_profile *const *vec, int n)
{
	struct rb_node *node = ls->root.rb_node;
	while (node) {
		struct aa_label *this_label = rb_entry(node, struct aa_label, node);
		int r = vec_cmp(this_label->vec, this_label->size, vec, n);
		if (r < 0)
			node = node->rb_left;
		else if (r > 0)
			node = node->rb_right;
		else
			return kref_get_unless_zero(&this_label->count) ? this_label : nullptr;
	}
	return nullptr;
}

// Set lock held; *drop is to be put afterwards.
bool __label_remove(struct aa_labelset *ls, struct aa_label *label, struct aa_label *new_label, struct aa_label **drop)
{
	*drop = nullptr;
	if (new_label)
		*drop = proxy_redirect(label, new_label);
	else
		label->flags |= FLAG_STALE;
	if (label->flags & FLAG_IN_TREE) {
		rb_erase(&label->node, &ls->root);
		RB_CLEAR_NODE(&label->node);
		label->flags &= ~FLAG_IN_TREE;
		return true;
	}
	return false;
}

bool label_has_stale(struct aa_label *label)
{
	if (label->flags & FLAG_STALE)
		return true;
	for (int i = 0; i < label->size; i++)
		if (label->vec[i]->label.flags & FLAG_STALE)
			return true;
	return false;
}

} // namespace

extern "C" int profile_cmp(struct aa_profile *a, struct aa_profile *b)
{
	if (a == b || a->base.hname == b->base.hname)
		return 0;
	int r = ns_cmp(a->ns, b->ns);
	if (r)
		return r;
	return strcmp(a->base.hname, b->base.hname);
}

namespace {

// Whether every profile of sub is in set, those in unconfined mode
// excused when asked: both vectors are in profile order, so one walk of
// each does, and the same name is the same profile (a replaced profile
// is still itself).
bool label_subset(struct aa_label *set, struct aa_label *sub, bool excuse_unconfined)
{
	int j = 0;
	for (int i = 0; i < sub->size; i++) {
		struct aa_profile *p = sub->vec[i];
		while (j < set->size && profile_cmp(set->vec[j], p) < 0)
			j++;
		if (j < set->size && profile_cmp(set->vec[j], p) == 0)
			continue;
		if (!excuse_unconfined || p->mode != APPARMOR_UNCONFINED)
			return false;
	}
	return true;
}

} // namespace

extern "C" bool aa_label_is_subset(struct aa_label *set, struct aa_label *sub)
{
	return label_subset(set, sub, false);
}

extern "C" bool aa_label_is_unconfined_subset(struct aa_label *set, struct aa_label *sub)
{
	return label_subset(set, sub, true);
}

extern "C" int aa_vec_unique(struct aa_profile **vec, int n, int flags)
{
	int dups = 0, kept = 0;
	for (int i = 0; i < n; i++) {
		struct aa_profile *p = vec[i];
		int j = kept;
		int r = 1;
		while (j > 0 && (r = profile_cmp(vec[j - 1], p)) > 0)
			j--;
		if (j > 0 && r == 0) {
			aa_put_profile(p);
			dups++;
			continue;
		}
		for (int k = kept; k > j; k--)
			vec[k] = vec[k - 1];
		vec[j] = p;
		kept++;
	}
	if (flags & 1)
		vec[kept] = nullptr;
	return dups;
}

extern "C" __cold struct aa_label *aa_label_alloc(int size, struct aa_proxy *proxy, gfp_t gfp)
{
	auto *label = static_cast<struct aa_label *>(
		kzalloc(sizeof(struct aa_label) + size_t(size + 1) * sizeof(struct aa_profile *), gfp));
	AA_DEBUG("AppArmor: %s (%p)\n", __func__, label);
	if (!label)
		return nullptr;
	if (!aa_label_init(label, size, gfp)) {
		kfree(label);
		return nullptr;
	}
	label->proxy = proxy ? aa_get_proxy(proxy) : aa_alloc_proxy(label, gfp);
	if (!label->proxy) {
		aa_label_destroy(label);
		kfree(label);
		return nullptr;
	}
	return label;
}

extern "C" __cold void aa_label_free(struct aa_label *label)
{
	if (!label)
		return;
	for (int i = 0; i < label->size; i++)
		aa_put_profile(label->vec[i]);
	aa_label_destroy(label);
	// A label of several profiles owns the name it cached.
	kfree(label->hname);
	kfree(label);
}

extern "C" __cold void aa_labelset_init(struct aa_labelset *ls)
{
	spin_lock_init(&ls->lock);
	ls->root = RB_ROOT;
}

extern "C" __cold void aa_labelset_destroy(struct aa_labelset *ls)
{
	for (;;) {
		struct aa_label *drop = nullptr;
		{
			ovrin::spin_lock_irqsave_guard g(ls->lock);
			struct rb_node *node = rb_first(&ls->root);
			if (!node)
				break;
			struct aa_label *label = rb_entry(node, struct aa_label, node);
			struct aa_ns *ns = labels_ns(label);
			__label_remove(ls, label, ns && ns->parent ? &ns->parent->unconfined->label : nullptr, &drop);
			if (!drop && !(ns && ns->parent)) {
				// No parent to lead to: the proxy lets go of its target.
				drop = label->proxy->held;
				label->proxy->held = nullptr;
				WRITE_ONCE(label->proxy->label, nullptr);
			}
		}
		aa_put_label(drop);
	}
}

extern "C" struct aa_label *aa_label_find(struct aa_label *label)
{
	struct aa_labelset *ls = labels_set(label);
	ovrin::spin_lock_irqsave_guard g(ls->lock);
	return __vec_find(ls, label->vec, label->size);
}

extern "C" __cold struct aa_label *aa_label_insert(struct aa_labelset *ls, struct aa_label *label)
{
	struct aa_label *drop, *res;
	{
		ovrin::spin_lock_irqsave_guard g(ls->lock);
		if (!(label->flags & FLAG_STALE)) {
			struct aa_label *found = __vec_find(ls, label->vec, label->size);
			if (found)
				return found;
		}
		res = __label_insert(ls, label, false, &drop);
	}
	aa_put_label(drop);
	return res;
}

extern "C" __cold bool aa_label_remove(struct aa_label *label)
{
	struct aa_labelset *ls = labels_set(label);
	struct aa_ns *ns = labels_ns(label);
	struct aa_label *drop;
	bool res;
	{
		ovrin::spin_lock_irqsave_guard g(ls->lock);
		res = __label_remove(ls, label, &ns->unconfined->label, &drop);
	}
	aa_put_label(drop);
	return res;
}

extern "C" __cold bool aa_label_replace(struct aa_label *old, struct aa_label *new_label)
{
	struct aa_label *drop = nullptr, *drop2 = nullptr;
	bool res = false;
	if (old->hname == new_label->hname && labels_ns(old) == labels_ns(new_label)) {
		struct aa_labelset *ls = labels_set(old);
		{
			ovrin::spin_lock_irqsave_guard g(ls->lock);
			if (old->proxy != new_label->proxy)
				drop = __proxy_share(old, new_label);
			else
				drop = proxy_redirect(old, new_label);
			if (old->flags & FLAG_IN_TREE) {
				rb_replace_node(&old->node, &new_label->node, &ls->root);
				old->flags &= ~FLAG_IN_TREE;
				RB_CLEAR_NODE(&old->node);
				new_label->flags |= FLAG_IN_TREE;
				res = true;
			}
		}
		aa_put_label(drop);
		return res;
	}
	{
		struct aa_labelset *ls = labels_set(old);
		ovrin::spin_lock_irqsave_guard g(ls->lock);
		__label_remove(ls, old, new_label, &drop);
	}
	struct aa_label *l;
	{
		struct aa_labelset *ls = labels_set(new_label);
		ovrin::spin_lock_irqsave_guard g(ls->lock);
		l = __label_insert(ls, new_label, true, &drop2);
	}
	res = l == new_label;
	aa_put_label(l);
	aa_put_label(drop);
	aa_put_label(drop2);
	return res;
}

extern "C" __cold struct aa_label *aa_vec_find_or_create_label(struct aa_profile **vec, int len, gfp_t gfp)
{
	if (len == 1)
		return aa_get_label(&vec[0]->label);
	struct aa_labelset *ls = &vec[len - 1]->ns->labels;
	{
		ovrin::spin_lock_irqsave_guard g(ls->lock);
		struct aa_label *found = __vec_find(ls, vec, len);
		if (found)
			return found;
	}
	struct aa_label *label = aa_label_alloc(len, nullptr, gfp);
	if (!label)
		return nullptr;
	for (int i = 0; i < len; i++)
		label->vec[i] = aa_get_profile(vec[i]);
	if (all_unconfined(vec, len))
		label->flags |= FLAG_UNCONFINED;
	struct aa_label *res = aa_label_insert(ls, label);
	aa_put_label(label);
	return res;
}

extern "C" __cold struct aa_label *aa_label_merge(struct aa_label *a, struct aa_label *b, gfp_t gfp)
{
	if (a == b)
		return aa_get_newest_label(a);
	a = aa_get_newest_label(a);
	b = aa_get_newest_label(b);
	struct aa_label *res = nullptr;
	int n = a->size + b->size;
	auto **vec = static_cast<struct aa_profile **>(kcalloc(size_t(n + 1), sizeof(struct aa_profile *), gfp));
	if (vec) {
		int k = 0;
		bool stale = false;
		for (int i = 0; i < a->size; i++, k++) {
			stale |= bool(a->vec[i]->label.flags & FLAG_STALE);
			vec[k] = aa_get_newest_profile(a->vec[i]);
		}
		for (int i = 0; i < b->size; i++, k++) {
			stale |= bool(b->vec[i]->label.flags & FLAG_STALE);
			vec[k] = aa_get_newest_profile(b->vec[i]);
		}
		n -= aa_vec_unique(vec, n, 1);
		if (!stale && n == a->size)
			res = aa_get_label(a);
		else if (!stale && n == b->size)
			res = aa_get_label(b);
		else
			res = aa_vec_find_or_create_label(vec, n, gfp);
		for (int i = 0; i < n; i++)
			aa_put_profile(vec[i]);
		kfree(vec);
	}
	aa_put_label(a);
	aa_put_label(b);
	return res;
}

extern "C" __cold void __aa_labelset_update_subtree(struct aa_ns *ns)
{
	for (;;) {
		struct aa_label *label = nullptr;
		{
			ovrin::spin_lock_irqsave_guard g(ns->labels.lock);
			for (struct rb_node *node = rb_first(&ns->labels.root); node; node = rb_next(node)) {
				struct aa_label *l = rb_entry(node, struct aa_label, node);
				if (!(l->flags & FLAG_PROFILE) && label_has_stale(l) &&
				    kref_get_unless_zero(&l->count)) {
					label = l;
					break;
				}
			}
		}
		if (!label)
			break;
		// The newest versions of its profiles, in a label sharing its
		// proxy; it takes the stale label's place unless a profile was
		// replaced by another identity, when the set may change.
		struct aa_label *res = aa_label_alloc(label->size, label->proxy, GFP_KERNEL);
		if (res) {
			bool changed = false;
			for (int i = 0; i < label->size; i++) {
				res->vec[i] = aa_get_newest_profile(label->vec[i]);
				changed |= res->vec[i]->label.proxy != label->vec[i]->label.proxy;
			}
			if (all_unconfined(res->vec, res->size))
				res->flags |= FLAG_UNCONFINED;
			if (changed) {
				struct aa_label *built = res;
				built->size -= aa_vec_unique(built->vec, built->size, 1);
				res = aa_vec_find_or_create_label(built->vec, built->size, GFP_KERNEL);
				aa_put_label(built);
			} else {
				aa_label_replace(label, res);
			}
		}
		if (!res || (label->flags & FLAG_IN_TREE)) {
			struct aa_label *drop;
			{
				ovrin::spin_lock_irqsave_guard g(ns->labels.lock);
				__label_remove(&ns->labels, label, res ? res : &ns->unconfined->label, &drop);
			}
			aa_put_label(drop);
		}
		aa_put_label(res);
		aa_put_label(label);
	}
	struct aa_ns *child;
	list_for_each_entry(child, &ns->sub_ns, base.list) {
		ovrin::mutex_guard guard(child->lock);
		__aa_labelset_update_subtree(child);
	}
}

// ---- Text ----

namespace {

struct text_out {
	char *str;
	size_t size;
	int total;
	void add(const char *s)
	{
		size_t n = strlen(s);
		if (str && size_t(total) < size) {
			size_t room = size - size_t(total) - 1;
			memcpy(str + total, s, n < room ? n : room);
			str[total + (n < room ? n : room)] = 0;
		}
		total += int(n);
	}
};

} // namespace

extern "C" __cold int aa_label_snxprint(char *str, size_t size, struct aa_ns *ns, struct aa_label *label, int flags)
{
	text_out out{str, size, 0};
	if (str && size)
		str[0] = 0;
	if (flags & FLAG_ABS_ROOT && aa_g_debug) {
		out.add("_");
		ns = root_ns;
	} else if (!ns) {
		ns = labels_ns(label);
	}
	bool subns = flags & FLAG_VIEW_SUBNS;
	int count = 0, modes = -1;
	bool mixed = false;
	struct aa_ns *prev = ns;
	for (int i = 0; i < label->size; i++) {
		struct aa_profile *p = label->vec[i];
		if (!aa_ns_visible(ns, p->ns, subns))
			continue;
		if (count++)
			out.add("//&");
		if (p->ns != ns && p->ns != prev) {
			out.add(":");
			out.add(aa_ns_name(ns, p->ns, subns));
			out.add(":");
			prev = p->ns;
		}
		out.add(p->base.hname);
		if (p->ns && p == p->ns->unconfined)
			continue;
		if (modes == -1)
			modes = int(p->mode);
		else if (modes != int(p->mode))
			mixed = true;
	}
	if (!count)
		out.add(flags & FLAG_HIDDEN_UNCONFINED ? "unconfined" : aa_hidden_ns_name);
	if ((flags & FLAG_SHOW_MODE) && modes != -1) {
		out.add(" (");
		out.add(mixed ? "mixed" : aa_profile_mode_names[modes]);
		out.add(")");
	}
	return out.total;
}

namespace {

__cold int label_asxprint(char **strp, struct aa_ns *ns, struct aa_label *label, int flags, gfp_t gfp)
{
	int size = aa_label_snxprint(nullptr, 0, ns, label, flags);
	*strp = static_cast<char *>(kmalloc(size_t(size) + 1, gfp));
	if (!*strp)
		return -ENOMEM;
	return aa_label_snxprint(*strp, size_t(size) + 1, ns, label, flags);
}

// The mode common to a label's profiles other than unconfined ones,
// "mixed", or null when all are unconfined.
const char *label_mode_name(const struct aa_label *label)
{
	int mode = -1;
	for (int i = 0; i < label->size; i++) {
		const struct aa_profile *p = label->vec[i];
		if (p->ns && p == p->ns->unconfined)
			continue;
		if (mode == -1)
			mode = int(p->mode);
		else if (mode != int(p->mode))
			return "mixed";
	}
	return mode == -1 ? nullptr : aa_profile_mode_names[mode];
}

} // namespace

extern "C" __cold bool aa_update_label_name(struct aa_ns *ns, struct aa_label *label, gfp_t gfp)
{
	if (label->hname || labels_ns(label) != ns)
		return false;
	char *name;
	if (label_asxprint(&name, ns, label, 0, gfp) < 0)
		return false;
	bool set = false;
	{
		struct aa_labelset *ls = labels_set(label);
		ovrin::spin_lock_irqsave_guard g(ls->lock);
		// Only a label still unnamed and findable keeps it.
		if (!label->hname && (label->flags & FLAG_IN_TREE)) {
			label->hname = name;
			set = true;
		}
	}
	if (!set)
		kfree(name);
	return set;
}

extern "C" struct aa_secctx *aa_label_secctx(struct aa_label *label)
{
	if (struct aa_secctx *c = READ_ONCE(label->secctx))
		return c;
	constexpr int flags = FLAG_SHOW_MODE | FLAG_VIEW_SUBNS | FLAG_HIDDEN_UNCONFINED | FLAG_ABS_ROOT;
	int len = aa_label_snxprint(nullptr, 0, root_ns, label, flags);
	auto *c = static_cast<struct aa_secctx *>(kmalloc(sizeof(struct aa_secctx) + size_t(len) + 1, GFP_ATOMIC));
	if (!c)
		return nullptr;
	c->label = label;
	c->len = u32(aa_label_snxprint(c->text, size_t(len) + 1, root_ns, label, flags));
	// Two askers at once: the first to finish keeps its text.
	if (struct aa_secctx *other = cmpxchg(&label->secctx, static_cast<struct aa_secctx *>(nullptr), c)) {
		kfree(c);
		return other;
	}
	return c;
}

extern "C" __cold int aa_label_asxprint(char **strp, struct aa_ns *ns, struct aa_label *label, int flags, gfp_t gfp)
{
	// A label seen from its own namespace prints by its cached name.
	if ((!ns || ns == labels_ns(label)) && !(flags & ~FLAG_SHOW_MODE) && label->size > 1) {
		if (!label->hname)
			aa_update_label_name(labels_ns(label), label, gfp);
		if (const char *hname = READ_ONCE(label->hname)) {
			const char *mode = (flags & FLAG_SHOW_MODE) ? label_mode_name(label) : nullptr;
			size_t n = strlen(hname) + (mode ? strlen(mode) + 3 : 0);
			*strp = static_cast<char *>(kmalloc(n + 1, gfp));
			if (!*strp)
				return -ENOMEM;
			if (mode)
				snprintf(*strp, n + 1, "%s (%s)", hname, mode);
			else
				memcpy(*strp, hname, n + 1);
			return int(n);
		}
	}
	return label_asxprint(strp, ns, label, flags, gfp);
}

extern "C" const char *aa_label_strn_split(const char *str, int n)
{
	const char *pos = nullptr;
	aa_state_t state = aa_dfa_matchn_until(stacksplitdfa, DFA_START, str, n, &pos);
	if (!aa_dfa_accept(stacksplitdfa, state))
		return nullptr;
	return pos - 3;
}

extern "C" __cold struct aa_label *aa_label_strn_parse(struct aa_label *base, const char *str, size_t n, gfp_t gfp,
						       bool create, bool force_stack)
{
	const char *end = str + n;
	str = skipn_spaces(str, n);
	if (!str)
		return static_cast<struct aa_label *>(ERR_PTR(-EINVAL));
	if (aa_g_debug && *str == '_' && base != &root_ns->unconfined->label)
		return static_cast<struct aa_label *>(ERR_PTR(-EINVAL));
	int len = 1;
	for (const char *s = str; (s = aa_label_strn_split(s, int(end - s))); s += 3)
		len++;
	int i = 0;
	bool stack = force_stack || *str == '&';
	if (*str == '&')
		str++;
	if (stack)
		len += base->size;
	ovrin::aa_profile_vec profiles(len, gfp);
	struct aa_profile **vec = profiles.get();
	if (!vec)
		return static_cast<struct aa_label *>(ERR_PTR(-ENOMEM));
	if (stack)
		for (; i < base->size; i++)
			vec[i] = aa_get_profile(base->vec[i]);
	struct aa_label *currbase = base;
	struct aa_label *label = nullptr;
	for (; i < len && str < end; i++) {
		const char *split = aa_label_strn_split(str, int(end - str));
		size_t clen = size_t((split ? split : end) - str);
		const char *c = skipn_spaces(str, clen);
		struct aa_label *lbase = c && *c == ':' ? base : currbase;
		vec[i] = aa_fqlookupn_profile(lbase, str, clen);
		if (!vec[i]) {
			label = static_cast<struct aa_label *>(ERR_PTR(-ENOENT));
			goto out;
		}
		if (vec[i]->ns != labels_ns(currbase))
			currbase = &vec[i]->label;
		str = split ? split + 3 : end;
	}
	len = i;
	if (len == 1) {
		label = aa_get_label(&vec[0]->label);
	} else {
		len -= aa_vec_unique(vec, len, 0);
		if (len == 1) {
			label = aa_get_label(&vec[0]->label);
		} else if (create) {
			label = aa_vec_find_or_create_label(vec, len, gfp);
		} else {
			struct aa_labelset *ls = &vec[len - 1]->ns->labels;
			ovrin::spin_lock_irqsave_guard g(ls->lock);
			label = __vec_find(ls, vec, len);
		}
		if (!label)
			label = static_cast<struct aa_label *>(ERR_PTR(-ENOENT));
	}
out:
	for (int k = 0; k < i && k < len; k++)
		aa_put_profile(vec[k]);
	return label;
}

extern "C" __cold struct aa_label *aa_label_parse(struct aa_label *base, const char *str, gfp_t gfp, bool create,
						  bool force_stack)
{
	return aa_label_strn_parse(base, str, strlen(str), gfp, create, force_stack);
}

// ---- Matching against a profile's rules ----

namespace {

// One component: its full name, behind ":ns:" when it lies in another
// namespace than the profile's.
aa_state_t match_component(struct aa_profile *profile, struct aa_profile *tp, aa_state_t state)
{
	const struct aa_dfa *dfa = profile->policy.dfa;
	if (profile->ns != tp->ns) {
		state = aa_dfa_next(dfa, state, ':');
		state = aa_dfa_match(dfa, state, aa_ns_name(profile->ns, tp->ns, true));
		state = aa_dfa_next(dfa, state, ':');
	}
	return aa_dfa_match(dfa, state, tp->base.hname);
}

} // namespace

extern "C" int aa_label_match(struct aa_profile *profile, struct aa_label *label, aa_state_t state, bool subns,
			      u32 request, struct aa_perms *perms)
{
	const struct aa_dfa *dfa = profile->policy.dfa;
	// The label as a whole, its components joined by "//&".
	aa_state_t s = state;
	int visible = 0;
	for (int i = 0; i < label->size; i++) {
		struct aa_profile *tp = label->vec[i];
		if (!aa_ns_visible(profile->ns, tp->ns, subns))
			continue;
		if (visible++)
			s = aa_dfa_match(dfa, s, "//&");
		s = match_component(profile, tp, s);
	}
	*perms = {};
	if (!visible) {
		*perms = aa_all_perms;
		return 0;
	}
	if (!s)
		return 0;
	aa_compute_perms(dfa, s, perms);
	aa_apply_modes_to_perms(profile, perms);
	if ((perms->allow & request) == request)
		return 0;
	// Else each component on its own, the sets combined.
	*perms = aa_all_perms;
	for (int i = 0; i < label->size; i++) {
		struct aa_profile *tp = label->vec[i];
		if (!aa_ns_visible(profile->ns, tp->ns, subns))
			continue;
		s = match_component(profile, tp, state);
		if (!s) {
			*perms = {};
			return -EACCES;
		}
		struct aa_perms tmp;
		aa_compute_perms(dfa, s, &tmp);
		aa_apply_modes_to_perms(profile, &tmp);
		aa_perms_accum(perms, &tmp);
	}
	return (perms->allow & request) == request ? 0 : -EACCES;
}

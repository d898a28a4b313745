// AppArmor profiles: one block holding the profile and its own one-entry
// label, everything a profile owns (wiped as it is freed), the tree of
// profiles in a namespace, who may change policy, and the atomic load,
// replacement and removal of profiles.
#include <ovrin/compiler.h>
#include <ovrin/jhash.h>
#include <ovrin/mm.h>
#include <ovrin/audit.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/printk.h>
#include <ovrin/rculist.h>
#include <ovrin/wait.h>
#include <ovrin/mutex.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include "apparmorfs.h"
#include "match.h"
#include "policy.h"
#include "policy_ns.h"
#include "policy_unpack.h"

namespace {

__cold void free_str_sensitive(const char *s)
{
	kfree_sensitive(s);
}

__cold void free_data_table(struct aa_data_table *table)
{
	if (!table)
		return;
	for (u32 i = 0; i < table->nbuckets; i++) {
		struct aa_data *d = table->buckets[i];
		while (d) {
			struct aa_data *next = d->next;
			kvfree_sensitive(d->data, d->size);
			kfree_sensitive(d->key);
			kfree_sensitive(d);
			d = next;
		}
	}
	kfree(table->buckets);
	kfree_sensitive(table);
}

} // namespace

extern "C" struct aa_data *aa_data_lookup(const struct aa_data_table *table, const char *key)
{
	if (!table)
		return nullptr;
	u32 h = jhash(key, u32(strlen(key)), table->seed) % table->nbuckets;
	for (struct aa_data *d = table->buckets[h]; d; d = d->next)
		if (strcmp(d->key, key) == 0)
			return d;
	return nullptr;
}

extern "C" __cold struct aa_profile *aa_alloc_profile(const char *hname, struct aa_proxy *proxy, gfp_t gfp)
{
	auto *profile = static_cast<struct aa_profile *>(
		kzalloc(sizeof(struct aa_profile) + 2 * sizeof(struct aa_profile *), gfp));
	if (!profile)
		return nullptr;
	if (!aa_policy_init(&profile->base, nullptr, hname, gfp))
		goto fail;
	if (!aa_label_init(&profile->label, 1, gfp))
		goto fail;
	if (proxy) {
		profile->label.proxy = aa_get_proxy(proxy);
	} else {
		profile->label.proxy = aa_alloc_proxy(&profile->label, gfp);
		if (!profile->label.proxy)
			goto fail;
	}
	profile->label.vec[0] = profile;
	profile->label.flags |= FLAG_PROFILE;
	profile->label.hname = profile->base.hname;
	return profile;
fail:
	aa_free_profile(profile);
	return nullptr;
}

extern "C" __cold void aa_free_profile(struct aa_profile *profile)
{
	if (!profile)
		return;
	AA_DEBUG("AppArmor: %s(%p)\n", __func__, profile);
	aa_put_profile(profile->parent);
	aa_put_ns(profile->ns);
	aa_policy_destroy(&profile->base);
	free_str_sensitive(profile->rename);
	free_str_sensitive(profile->attach);
	free_str_sensitive(profile->disconnected);
	aa_put_dfa(profile->file.dfa);
	for (int i = 0; i < profile->file.trans.size; i++)
		kfree_sensitive(profile->file.trans.table[i]);
	kfree_sensitive(profile->file.trans.table);
	aa_put_dfa(profile->policy.dfa);
	for (int i = 0; i < profile->xattr_count; i++)
		kfree_sensitive(profile->xattrs[i]);
	kfree_sensitive(profile->xattrs);
	for (int i = 0; i < profile->secmark_count; i++)
		kfree_sensitive(profile->secmark[i].label);
	kfree_sensitive(profile->secmark);
	kfree_sensitive(profile->dirname);
	aa_put_dfa(profile->xmatch);
	free_data_table(profile->data);
	kfree_sensitive(profile->hash);
	aa_put_loaddata(profile->rawdata);
	aa_label_destroy(&profile->label);
	kfree_sensitive(profile);
}

extern "C" {
constinit bool aa_g_lock_policy = false;
constinit int unprivileged_userns_apparmor_policy = 1;
}

namespace {

struct aa_profile *__strn_find_child(struct list_head *head, const char *name, size_t n)
{
	struct aa_profile *p;
	list_for_each_entry_rcu(p, head, base.list) {
		if (strncmp(p->base.name, name, n) == 0 && p->base.name[n] == 0)
			return p;
	}
	return nullptr;
}

// A counted reference, unless the profile is already dying.
struct aa_profile *get_profile_not0(struct aa_profile *p)
{
	return p && kref_get_unless_zero(&p->label.count) ? p : nullptr;
}

} // namespace

extern "C" struct aa_profile *__find_child(struct list_head *head, const char *name)
{
	return __strn_find_child(head, name, strlen(name));
}

extern "C" struct aa_profile *aa_find_child(struct aa_profile *parent, const char *name)
{
	struct aa_profile *p;
	rcu_read_lock();
	do {
		p = __find_child(&parent->base.profiles, name);
	} while (p && !get_profile_not0(p));
	rcu_read_unlock();
	return p;
}

extern "C" struct aa_profile *__lookupn_profile(struct aa_policy *base, const char *hname, size_t n)
{
	struct aa_profile *profile = nullptr;
	const char *split;
	while ((split = strnstr(hname, "//", n))) {
		profile = __strn_find_child(&base->profiles, hname, size_t(split - hname));
		if (!profile)
			return nullptr;
		base = &profile->base;
		n -= size_t(split + 2 - hname);
		hname = split + 2;
	}
	if (n)
		return __strn_find_child(&base->profiles, hname, n);
	return nullptr;
}

extern "C" struct aa_profile *__lookup_profile(struct aa_policy *base, const char *hname)
{
	return __lookupn_profile(base, hname, strlen(hname));
}

extern "C" struct aa_profile *aa_lookupn_profile(struct aa_ns *ns, const char *hname, size_t n)
{
	struct aa_profile *profile;
	rcu_read_lock();
	do {
		profile = __lookupn_profile(&ns->base, hname, n);
	} while (profile && !get_profile_not0(profile));
	rcu_read_unlock();
	if (!profile && n == 10 && strncmp(hname, "unconfined", 10) == 0)
		profile = aa_get_newest_profile(ns->unconfined);
	return profile;
}

extern "C" struct aa_profile *aa_lookup_profile(struct aa_ns *ns, const char *hname)
{
	return aa_lookupn_profile(ns, hname, strlen(hname));
}

extern "C" struct aa_profile *aa_fqlookupn_profile(struct aa_label *base, const char *fqname, size_t n)
{
	const char *ns_name;
	size_t ns_len;
	const char *name = aa_splitn_fqname(fqname, n, &ns_name, &ns_len);
	struct aa_ns *ns = ns_name ? aa_lookupn_ns(labels_ns(base), ns_name, ns_len) : aa_get_ns(labels_ns(base));
	if (!ns)
		return nullptr;
	struct aa_profile *profile;
	if (name)
		profile = aa_lookupn_profile(ns, name, n - size_t(name - fqname));
	else
		profile = aa_get_newest_profile(ns->unconfined);
	aa_put_ns(ns);
	return profile;
}

namespace {

// Takes old's place in the tree: children, parent, label, list slot.
__cold void __replace_profile(struct aa_profile *old, struct aa_profile *new_profile)
{
	if (!list_empty(&old->base.profiles)) {
		LIST_HEAD(children);
		list_splice_init(&old->base.profiles, &children);
		synchronize_rcu();
		struct aa_profile *child, *tmp;
		list_for_each_entry_safe(child, tmp, &children, base.list) {
			struct aa_profile *p = __find_child(&new_profile->base.profiles, child->base.name);
			if (p) {
				__replace_profile(child, p);
				continue;
			}
			// The child moves to the new parent with its own children.
			list_del_init(&child->base.list);
			aa_put_profile(child->parent);
			child->parent = aa_get_profile(new_profile);
			list_add_rcu(&child->base.list, &new_profile->base.profiles);
		}
	}
	if (!new_profile->parent)
		new_profile->parent = aa_get_profile(old->parent);
	// Holders of the old label reach the new one through the old proxy.
	aa_label_replace(&old->label, &new_profile->label);
	if (list_empty(&new_profile->base.list)) {
		list_replace_rcu(&old->base.list, &new_profile->base.list);
		aa_get_profile(new_profile);
	} else {
		list_del_rcu(&old->base.list);
	}
	aa_put_profile(old);
}

__cold void __remove_profile(struct aa_profile *profile)
{
	__aafs_profile_rmdir(profile);
	__aa_profile_list_release(&profile->base.profiles);
	// Holders of a removed profile fall back to the namespace's unconfined.
	if (profile->ns)
		aa_label_remove(&profile->label);
	list_del_rcu(&profile->base.list);
	aa_put_profile(profile);
}

__cold void audit_policy_cb(struct audit_buffer *ab, void *va)
{
	auto *sa = static_cast<struct common_audit_data *>(va);
	struct apparmor_audit_data *ad = aad(sa);
	if (ad->iface.ns) {
		audit_log_format(ab, " ns=");
		audit_log_untrustedstring(ab, ad->iface.ns);
	}
}

__cold int audit_policy(struct aa_label *label, const char *op, const char *ns_name, const char *name, const char *info,
			int error)
{
	struct apparmor_audit_data ad = {};
	struct common_audit_data sa = {.type = QFX_AUDIT_DATA_NONE, .u = {}, .apparmor_audit_data = &ad};
	ad.op = op;
	ad.iface.ns = ns_name;
	ad.name = name;
	ad.info = info;
	ad.error = error;
	ad.label = label;
	aa_audit_msg(AUDIT_APPARMOR_STATUS, &sa, audit_policy_cb);
	return error;
}

// The existing profile of that name, counted; an error when it may not
// be replaced.
__cold int __lookup_replace(struct aa_ns *ns, const char *hname, bool noreplace, struct aa_profile **p,
			    const char **info)
{
	*p = aa_get_profile(__lookup_profile(&ns->base, hname));
	if (*p) {
		int error = 0;
		if ((*p)->label.flags & FLAG_IMMUTIBLE)
			error = -EPERM;
		else if (noreplace)
			error = -EEXIST;
		if (error) {
			*info = "profile can not be replaced";
			return error;
		}
	}
	return 0;
}

// Among the other profiles of this load, the one named by hname's
// first n bytes.
struct aa_profile *__list_lookup_parent(struct list_head *lh, const char *hname, size_t n)
{
	struct aa_load_ent *ent;
	list_for_each_entry(ent, lh, list) {
		const char *other = ent->new_->base.hname;
		if (strlen(other) == n && strncmp(other, hname, n) == 0)
			return ent->new_;
	}
	return nullptr;
}

// Whether an entry before ent names ent's profile too, or takes the
// profile ent replaces or renames: a stream installs or replaces each
// profile once (two entries would install two profiles of one name, or
// replace one profile twice).
bool named_twice(struct list_head *lh, struct aa_load_ent *ent)
{
	struct aa_load_ent *prev;
	list_for_each_entry(prev, lh, list) {
		if (prev == ent)
			break;
		if (strcmp(prev->new_->base.hname, ent->new_->base.hname) == 0)
			return true;
		struct aa_profile *const taken[] = {prev->old, prev->rename};
		for (struct aa_profile *p : taken)
			if (p && (p == ent->old || p == ent->rename))
				return true;
	}
	return false;
}

const char *strrstr(const char *s, const char *sub)
{
	const char *last = nullptr;
	for (const char *p = s; (p = strstr(p, sub)); p++)
		last = p;
	return last;
}

} // namespace

extern "C" __cold struct aa_profile *aa_new_null_profile(struct aa_profile *parent, bool hat, const char *base,
							 gfp_t gfp)
{
	char *name = nullptr;
	if (base) {
		name = static_cast<char *>(kmalloc(strlen(parent->base.hname) + strlen(base) + 8, gfp));
		if (name)
			sprintf(name, "%s//null-%s", parent->base.hname, base);
	}
	if (!name) {
		name = static_cast<char *>(kmalloc(strlen(parent->base.hname) + 17, gfp));
		if (!name)
			return nullptr;
		sprintf(name, "%s//null-%x", parent->base.hname, unsigned(atomic_inc_return(&parent->ns->uniq_null)));
	}
	const char *split = strrstr(name, "//");
	struct aa_profile *profile = aa_find_child(parent, split ? split + 2 : name);
	if (profile) {
		kfree(name);
		return profile;
	}
	profile = aa_alloc_profile(name, nullptr, gfp);
	kfree(name);
	if (!profile)
		return nullptr;
	profile->mode = APPARMOR_COMPLAIN;
	profile->label.flags |= FLAG_NULL | (hat ? FLAG_HAT : 0);
	profile->path_flags = parent->path_flags;
	profile->parent = aa_get_profile(parent);
	profile->ns = aa_get_ns(parent->ns);
	profile->file.dfa = aa_get_dfa(nulldfa);
	profile->policy.dfa = aa_get_dfa(nulldfa);
	ovrin::mutex_guard guard(profile->ns->lock);
	// Another task may have made it meanwhile.
	if (struct aa_profile *other = get_profile_not0(__find_child(&parent->base.profiles, profile->base.name))) {
		aa_put_profile(profile);
		return other;
	}
	list_add_rcu(&profile->base.list, &parent->base.profiles);
	aa_get_profile(profile);
	aa_put_label(aa_label_insert(&profile->ns->labels, &profile->label));
	return profile;
}

extern "C" __cold void __aa_profile_list_release(struct list_head *head)
{
	struct aa_profile *profile, *tmp;
	list_for_each_entry_safe(profile, tmp, head, base.list)
		__remove_profile(profile);
}

extern "C" __cold bool policy_view_capable(struct aa_ns *ns)
{
	struct user_namespace *user_ns = current_user_ns();
	struct aa_ns *view_ns = aa_get_current_ns();
	bool root_in_user_ns = uid_eq(current_euid(), make_kuid(user_ns, 0)) || in_egroup_p(make_kgid(user_ns, 0));
	bool response = false;
	if (!ns)
		ns = view_ns;
	if (root_in_user_ns && aa_ns_visible(view_ns, ns, true) &&
	    (user_ns == &init_user_ns ||
	     (unprivileged_userns_apparmor_policy != 0 && user_ns->level == view_ns->level)))
		response = true;
	aa_put_ns(view_ns);
	return response;
}

extern "C" __cold bool policy_admin_capable(struct aa_ns *ns)
{
	bool capable = ns_capable(current_user_ns(), CAP_MAC_ADMIN);
	AA_DEBUG("AppArmor: cap_mac_admin? %d\n", capable);
	AA_DEBUG("AppArmor: policy locked? %d\n", aa_g_lock_policy);
	return policy_view_capable(ns) && capable && !aa_g_lock_policy;
}

extern "C" __cold int aa_may_manage_policy(struct aa_label *label, struct aa_ns *ns, u32 mask)
{
	const char *op = mask & AA_MAY_REMOVE_POLICY	? "profile_remove"
			 : mask & AA_MAY_REPLACE_POLICY ? "profile_replace"
							: "profile_load";
	if (aa_g_lock_policy)
		return audit_policy(label, op, nullptr, nullptr, "policy_locked", -EACCES);
	if (!policy_admin_capable(ns))
		return audit_policy(label, op, nullptr, nullptr, "not policy admin", -EACCES);
	return 0;
}

extern "C" __cold ssize_t aa_replace_profiles(struct aa_ns *policy_ns, struct aa_label *label, u32 mask,
					      struct aa_loaddata *udata)
{
	const char *ns_name = nullptr, *info = nullptr;
	struct aa_ns *ns = nullptr;
	struct aa_load_ent *ent, *tmp;
	struct aa_loaddata *rawdata_ent;
	const char *op = mask & AA_MAY_REPLACE_POLICY ? "profile_replace" : "profile_load";
	bool noreplace = !(mask & AA_MAY_REPLACE_POLICY);
	ssize_t error;
	bool changed = false;
	LIST_HEAD(lh);

	udata = aa_get_loaddata(udata);
	error = aa_unpack(udata, &lh, &ns_name);
	if (error)
		goto out;

	// Every profile goes to one namespace.
	{
		bool none = false;
		list_for_each_entry(ent, &lh, list) {
			if (ns_name) {
				if (ent->ns_name && strcmp(ent->ns_name, ns_name) != 0) {
					info = "policy load has mixed namespaces";
					error = -EACCES;
					goto fail;
				}
			} else if (ent->ns_name) {
				if (none) {
					info = "policy load has mixed namespaces";
					error = -EACCES;
					goto fail;
				}
				ns_name = ent->ns_name;
				ent->ns_name = nullptr;
			} else {
				none = true;
			}
		}
	}
	if (ns_name) {
		ns = aa_prepare_ns(policy_ns ? policy_ns : labels_ns(label), ns_name);
		if (IS_ERR(ns)) {
			op = "profile_load";
			info = "failed to prepare namespace";
			error = PTR_ERR(ns);
			ns = nullptr;
			ent = nullptr;
			goto fail;
		}
	} else {
		ns = aa_get_ns(policy_ns ? policy_ns : labels_ns(label));
	}

	mutex_lock(&ns->lock);
	// A stream loaded before shares its record.
	list_for_each_entry(rawdata_ent, &ns->rawdata_list, list) {
		if (aa_rawdata_eq(rawdata_ent, udata)) {
			struct aa_loaddata *shared = __aa_get_loaddata(rawdata_ent);
			if (shared) {
				aa_put_loaddata(udata);
				udata = shared;
				break;
			}
		}
	}
	list_for_each_entry(ent, &lh, list) {
		struct aa_profile *np = ent->new_;
		np->rawdata = aa_get_loaddata(udata);
		error = __lookup_replace(ns, np->base.hname, noreplace, &ent->old, &info);
		if (error)
			goto fail_lock;
		if (np->rename) {
			error = __lookup_replace(ns, np->rename, noreplace, &ent->rename, &info);
			if (error)
				goto fail_lock;
		}
		if (named_twice(&lh, ent)) {
			info = "profile named twice in policy load";
			error = -EEXIST;
			goto fail_lock;
		}
		np->ns = aa_get_ns(ns);
		if (ent->old || ent->rename)
			continue;
		const char *split = strrstr(np->base.hname, "//");
		if (split) {
			size_t n = size_t(split - np->base.hname);
			struct aa_profile *parent = __lookupn_profile(&ns->base, np->base.hname, n);
			if (!parent)
				parent = __list_lookup_parent(&lh, np->base.hname, n);
			if (!parent) {
				info = "parent does not exist";
				error = -ENOENT;
				goto fail_lock;
			}
			np->parent = aa_get_profile(parent);
		}
	}
	// The record joins the namespace's raw data once, with its directory.
	if (!udata->ns) {
		error = __aa_fs_create_rawdata(ns, udata);
		if (error) {
			info = "failed to create raw_data dir and files";
			ent = nullptr;
			goto fail_lock;
		}
		udata->ns = aa_get_ns(ns);
		list_add(&udata->list, &ns->rawdata_list);
	}

	// Nothing below fails.
	ns->revision++;
	wake_up_interruptible(&ns->wait);
	__aa_loaddata_update(udata, ns->revision);
	list_for_each_entry_safe(ent, tmp, &lh, list) {
		struct aa_profile *np = ent->new_;
		list_del_init(&ent->list);
		op = !ent->old && !ent->rename ? "profile_load" : "profile_replace";
		if (ent->old && ent->old->rawdata == np->rawdata) {
			audit_policy(label, op, ns_name, np->base.hname, "same as current profile, skipping", 0);
			aa_load_ent_free(ent);
			continue;
		}
		audit_policy(label, op, ns_name, np->base.hname, nullptr, 0);
		if (ent->old) {
			// The new profile goes by the old one's name strings.
			aa_put_str(np->base.hname);
			np->base.hname = aa_get_str(ent->old->base.hname);
			np->base.name = ent->old->base.name;
			np->label.hname = np->base.hname;
			__aafs_profile_migrate_dents(ent->old, np);
			__replace_profile(ent->old, np);
		} else if (ent->rename) {
			// A renamed profile keeps its own name.
			__aafs_profile_migrate_dents(ent->rename, np);
			__replace_profile(ent->rename, np);
		} else {
			struct list_head *head;
			if (np->parent) {
				struct aa_profile *parent = aa_get_newest_profile(np->parent);
				aa_put_profile(np->parent);
				np->parent = parent;
				head = &parent->base.profiles;
			} else {
				head = &ns->base.profiles;
			}
			list_add_rcu(&np->base.list, head);
			aa_get_profile(np);
			aa_put_label(aa_label_insert(&ns->labels, &np->label));
			// Without its directory the profile still works.
			__aafs_profile_mkdir(np, nullptr);
		}
		changed = true;
		aa_load_ent_free(ent);
	}
	__aa_labelset_update_subtree(ns);
	mutex_unlock(&ns->lock);
	// Audit rules naming a replaced profile follow it to its new version,
	// and those naming a profile that was missing take it.
	if (changed)
		audit_update_qfx_rules();
	error = ssize_t(udata->size);
	goto out;

fail_lock:
	mutex_unlock(&ns->lock);
fail : {
	// The entry at fault is reported once; the others say whether
	// they were checked before it.
	struct aa_load_ent *failed = ent;
	bool seen = false;
	if (failed && &failed->list != &lh) {
		op = !failed->old ? "profile_load" : "profile_replace";
		audit_policy(label, op, ns_name, failed->new_->base.hname, info, int(error));
	} else {
		failed = nullptr;
		if (info)
			audit_policy(label, op, ns_name, nullptr, info, int(error));
	}
	list_for_each_entry_safe(ent, tmp, &lh, list) {
		if (ent == failed) {
			seen = true;
		} else {
			audit_policy(label, !ent->old ? "profile_load" : "profile_replace", ns_name,
				     ent->new_->base.hname,
				     seen ? "unchecked profile in failed atomic policy load"
					  : "valid profile in failed atomic policy load",
				     int(error));
		}
		list_del_init(&ent->list);
		aa_load_ent_free(ent);
	}
}
out:
	aa_put_ns(ns);
	aa_put_loaddata(udata);
	kfree(ns_name);
	return error;
}

extern "C" __cold ssize_t aa_remove_profiles(struct aa_ns *policy_ns, struct aa_label *subj, char *fqname, size_t size)
{
	struct aa_ns *ns = nullptr;
	struct aa_profile *profile = nullptr;
	const char *name = fqname, *info = nullptr;
	const char *ns_name = nullptr;
	ssize_t error = 0;
	struct aa_ns *base = policy_ns ? policy_ns : labels_ns(subj);

	if (*fqname == 0) {
		info = "no profile specified";
		error = -ENOENT;
		goto fail;
	}
	if (fqname[0] == ':') {
		size_t ns_len;
		name = aa_splitn_fqname(fqname, strlen(fqname), &ns_name, &ns_len);
		ns = ns_name ? aa_lookupn_ns(base, ns_name, ns_len) : nullptr;
		if (!ns) {
			info = "namespace does not exist";
			error = -ENOENT;
			goto fail;
		}
	} else {
		ns = aa_get_ns(base);
	}

	if (!name) {
		// The whole namespace, with everything below it.
		struct aa_ns *parent = ns->parent;
		if (!parent) {
			info = "no profile specified";
			error = -ENOENT;
			goto fail;
		}
		mutex_lock(&parent->lock);
		ns->revision++;
		wake_up_interruptible(&ns->wait);
		__aa_remove_ns(ns);
		mutex_unlock(&parent->lock);
	} else {
		mutex_lock(&ns->lock);
		profile = aa_get_profile(__lookup_profile(&ns->base, name));
		if (!profile) {
			mutex_unlock(&ns->lock);
			info = "profile does not exist";
			error = -ENOENT;
			goto fail;
		}
		name = profile->base.hname;
		ns->revision++;
		wake_up_interruptible(&ns->wait);
		__remove_profile(profile);
		__aa_labelset_update_subtree(ns);
		mutex_unlock(&ns->lock);
	}
	audit_policy(subj, "profile_remove", ns->base.hname, name, info, 0);
	// Audit rules naming what went are compiled anew: they stay, and
	// match nothing until their label is there again.
	audit_update_qfx_rules();
	aa_put_ns(ns);
	aa_put_profile(profile);
	return ssize_t(size);
fail:
	audit_policy(subj, "profile_remove", ns ? ns->base.hname : nullptr, name, info, int(error));
	aa_put_ns(ns);
	return error;
}

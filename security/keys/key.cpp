// Key objects: serial numbers, owners' quotas, the type registry, and the
// life of a key from allocation through instantiation, update,
// revocation and expiry to its last reference (the collector frees it).
#include "internal.h"

#include <ovrin/bitops.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/printk.h>
#include <ovrin/random.h>
#include <ovrin/security.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/user_key.h>
#include <ovrin/wait_bit.h>

extern "C" {

constinit struct rb_root key_serial_tree = {nullptr};
constinit spinlock_t key_serial_lock = {};
constinit struct rb_root key_user_tree = {nullptr};
constinit spinlock_t key_user_lock = {};
constinit struct list_head key_types_list = {nullptr, nullptr};
constinit struct rw_semaphore key_types_sem = {};
constinit struct mutex key_construction_mutex = {};
constinit struct kmem_cache *key_jar = nullptr;
constinit key_serial_source_fn *key_serial_source = nullptr;

// Quota limits (the sysctls change them): ordinary users, and uid 0.
constinit unsigned key_quota_maxkeys = 0;
constinit unsigned key_quota_maxbytes = 0;
constinit unsigned key_quota_root_maxkeys = 0;
constinit unsigned key_quota_root_maxbytes = 0;

// The boot user's record: it owns the boot keyrings before any lookup.
constinit struct key_user root_key_user = {};

} // extern "C"

BSS_INIT_WORD(key_quota_maxkeys, reinterpret_cast<unsigned long *>(&key_quota_maxkeys), 200);
BSS_INIT_WORD(key_quota_maxbytes, reinterpret_cast<unsigned long *>(&key_quota_maxbytes), 20000);
BSS_INIT_WORD(key_quota_root_maxkeys, reinterpret_cast<unsigned long *>(&key_quota_root_maxkeys), 1000000);
BSS_INIT_WORD(key_quota_root_maxbytes, reinterpret_cast<unsigned long *>(&key_quota_root_maxbytes), 25000000);
BSS_INIT_LIST_HEAD(key_types_list, &key_types_list);
BSS_INIT_LIST_HEAD(key_types_sem_wait, &key_types_sem.wait_list);
BSS_INIT_LIST_HEAD(key_construction_wait, &key_construction_mutex.wait_list);
BSS_INIT_LIST_HEAD(root_key_user_cons, &root_key_user.cons_lock.wait_list);
BSS_INIT_WORD(root_key_user_usage, reinterpret_cast<unsigned long *>(&root_key_user.usage), 3);
BSS_INIT_WORD(root_key_user_nkeys, reinterpret_cast<unsigned long *>(&root_key_user.nkeys), 2);
BSS_INIT_WORD(root_key_user_nikeys, reinterpret_cast<unsigned long *>(&root_key_user.nikeys), 2);

namespace {

__cold void key_alloc_serial(struct key *key)
{
	u32 draw;
	do {
		draw = key_serial_source ? key_serial_source() : get_random_u32();
		key->serial = key_serial_t(draw) >> 1;
	} while (key->serial < 3);

	spin_lock(&key_serial_lock);
attempt_insertion:
	struct rb_node *parent = nullptr;
	struct rb_node **p = &key_serial_tree.rb_node;
	struct key *xkey;
	while (*p) {
		parent = *p;
		xkey = rb_entry(parent, struct key, serial_node);
		if (key->serial < xkey->serial)
			p = &(*p)->rb_left;
		else if (key->serial > xkey->serial)
			p = &(*p)->rb_right;
		else
			goto serial_exists;
	}
	rb_link_node(&key->serial_node, parent, p);
	rb_insert_color(&key->serial_node, &key_serial_tree);
	spin_unlock(&key_serial_lock);
	return;

serial_exists:
	// Step past the taken number; the walk goes on in order from the
	// node met, and starts over when it leaves a gap or wraps.
	for (;;) {
		key->serial = key_serial_t(u32(key->serial) + 1);
		if (key->serial < 3) {
			key->serial = 3;
			goto attempt_insertion;
		}
		parent = rb_next(parent);
		if (!parent)
			goto attempt_insertion;
		xkey = rb_entry(parent, struct key, serial_node);
		if (key->serial < xkey->serial)
			goto attempt_insertion;
	}
}

// The limits that apply to a user's keys.
void quota_limits(kuid_t uid, unsigned *maxkeys, unsigned *maxbytes)
{
	bool root = uid_eq(uid, GLOBAL_ROOT_UID);
	*maxkeys = root ? key_quota_root_maxkeys : key_quota_maxkeys;
	*maxbytes = root ? key_quota_root_maxbytes : key_quota_maxbytes;
}

void quota_refund(struct key_user *user, unsigned quotalen)
{
	spin_lock(&user->lock);
	user->qnkeys--;
	user->qnbytes -= int(quotalen);
	spin_unlock(&user->lock);
}

void key_wake_construct(bool awaken, struct key *key)
{
	if (awaken)
		wake_up_bit(&key->flags, KEY_FLAG_USER_CONSTRUCT);
}

// Positive instantiation, under the construction mutex; the caller wakes
// the waiters once it is released.
int __key_instantiate_and_link(struct key *key, struct key_preparsed_payload *prep, struct key *keyring,
			       struct key *authkey, struct assoc_array_edit **edit, bool *awaken)
{
	int ret = -EBUSY;
	*awaken = false;
	mutex_lock(&key_construction_mutex);
	if (key->state == KEY_IS_UNINSTANTIATED) {
		ret = key->type->instantiate(key, prep);
		if (ret == 0) {
			atomic_inc(&key->user->nikeys);
			barrier();
			WRITE_ONCE(key->state, short(KEY_IS_POSITIVE));
			*awaken = test_and_clear_bit(KEY_FLAG_USER_CONSTRUCT, &key->flags);
			if (keyring) {
				if (test_bit(KEY_FLAG_KEEP, &keyring->flags))
					set_bit(KEY_FLAG_KEEP, &key->flags);
				__key_link(keyring, key, edit);
			}
			if (authkey)
				key_invalidate(authkey);
			if (prep->expiry != TIME64_MAX)
				key_set_expiry(key, prep->expiry);
		}
	}
	mutex_unlock(&key_construction_mutex);
	return ret;
}

void prep_init(struct key_preparsed_payload *prep, const struct key_type *type, const void *data, size_t datalen)
{
	memset(prep, 0, sizeof(*prep));
	prep->data = data;
	prep->datalen = datalen;
	prep->quotalen = type->def_datalen;
	prep->expiry = TIME64_MAX;
}

} // namespace

extern "C" {

struct key_user *key_user_lookup(kuid_t uid)
{
	struct key_user *candidate = nullptr, *user;
	for (;;) {
		spin_lock(&key_user_lock);
		struct rb_node *parent = nullptr;
		struct rb_node **p = &key_user_tree.rb_node;
		while (*p) {
			parent = *p;
			user = rb_entry(parent, struct key_user, node);
			if (uid.val < user->uid.val)
				p = &(*p)->rb_left;
			else if (uid.val > user->uid.val)
				p = &(*p)->rb_right;
			else {
				refcount_inc(&user->usage);
				spin_unlock(&key_user_lock);
				kfree(candidate);
				return user;
			}
		}
		if (candidate) {
			refcount_set(&candidate->usage, 1);
			atomic_set(&candidate->nkeys, 0);
			atomic_set(&candidate->nikeys, 0);
			candidate->uid = uid;
			candidate->qnkeys = 0;
			candidate->qnbytes = 0;
			spin_lock_init(&candidate->lock);
			mutex_init(&candidate->cons_lock);
			rb_link_node(&candidate->node, parent, p);
			rb_insert_color(&candidate->node, &key_user_tree);
			spin_unlock(&key_user_lock);
			return candidate;
		}
		spin_unlock(&key_user_lock);
		candidate = static_cast<struct key_user *>(kmalloc(sizeof(*candidate), GFP_KERNEL));
		if (!candidate)
			return nullptr;
	}
}

void key_user_put(struct key_user *user)
{
	if (refcount_dec_and_lock(&user->usage, &key_user_lock)) {
		rb_erase(&user->node, &key_user_tree);
		spin_unlock(&key_user_lock);
		kfree(user);
	}
}

struct key *key_alloc(struct key_type *type, const char *desc, kuid_t uid, kgid_t gid, const struct cred *cred,
		      key_perm_t perm, unsigned long flags, struct key_restriction *restrict_link)
{
	if (!desc || !*desc)
		return static_cast<struct key *>(ERR_PTR(-EINVAL));
	if (type->vet_description) {
		int ret = type->vet_description(desc);
		if (ret < 0)
			return static_cast<struct key *>(ERR_PTR(ret));
	}

	size_t desclen = strlen(desc);
	unsigned quotalen = unsigned(desclen + 1 + type->def_datalen);

	struct key_user *user = key_user_lookup(uid);
	if (!user)
		return static_cast<struct key *>(ERR_PTR(-ENOMEM));

	if (!(flags & KEY_ALLOC_NOT_IN_QUOTA)) {
		unsigned maxkeys, maxbytes;
		quota_limits(uid, &maxkeys, &maxbytes);
		spin_lock(&user->lock);
		if (!(flags & KEY_ALLOC_QUOTA_OVERRUN)) {
			unsigned nkeys = unsigned(user->qnkeys), nbytes = unsigned(user->qnbytes);
			if (nkeys + 1 > maxkeys || nbytes + quotalen > maxbytes || nbytes + quotalen < nbytes) {
				spin_unlock(&user->lock);
				key_user_put(user);
				return static_cast<struct key *>(ERR_PTR(-EDQUOT));
			}
		}
		user->qnkeys++;
		user->qnbytes += int(quotalen);
		spin_unlock(&user->lock);
	}

	int ret = -ENOMEM;
	auto *key = static_cast<struct key *>(kmem_cache_zalloc(key_jar, GFP_KERNEL));
	if (!key)
		goto no_memory;
	key->index_key.desc_len = u16(desclen);
	key->index_key.description = static_cast<char *>(kmemdup(desc, desclen + 1, GFP_KERNEL));
	if (!key->index_key.description)
		goto no_memory_key;
	key->index_key.type = type;
	key_set_index_key(&key->index_key);

	refcount_set(&key->usage, 1);
	init_rwsem(&key->sem);
	key->user = user;
	key->quotalen = u16(quotalen);
	key->datalen = u16(type->def_datalen);
	key->uid = uid;
	key->gid = gid;
	key->perm = perm;
	key->expiry = TIME64_MAX;
	key->restrict_link = restrict_link;
	key->last_used_at = ktime_get_real_seconds();

	if (!(flags & KEY_ALLOC_NOT_IN_QUOTA))
		key->flags |= 1UL << KEY_FLAG_IN_QUOTA;
	if (flags & KEY_ALLOC_BUILT_IN)
		key->flags |= 1UL << KEY_FLAG_BUILTIN;
	if (flags & KEY_ALLOC_UID_KEYRING)
		key->flags |= 1UL << KEY_FLAG_UID_KEYRING;
	if (flags & KEY_ALLOC_SET_KEEP)
		key->flags |= 1UL << KEY_FLAG_KEEP;

	ret = security_key_alloc(key, cred, flags);
	if (ret < 0)
		goto security_error;

	refcount_inc(&key->domain_tag->usage);
	atomic_inc(&user->nkeys);
	key_alloc_serial(key);
	return key;

security_error:
	kfree(key->description);
no_memory_key:
	kmem_cache_free(key_jar, key);
no_memory:
	if (!(flags & KEY_ALLOC_NOT_IN_QUOTA))
		quota_refund(user, quotalen);
	key_user_put(user);
	return static_cast<struct key *>(ERR_PTR(ret));
}

int key_payload_reserve(struct key *key, size_t datalen)
{
	int delta = int(datalen) - int(key->datalen);
	if (delta != 0 && test_bit(KEY_FLAG_IN_QUOTA, &key->flags)) {
		unsigned maxbytes =
			uid_eq(key->user->uid, GLOBAL_ROOT_UID) ? key_quota_root_maxbytes : key_quota_maxbytes;
		spin_lock(&key->user->lock);
		unsigned nbytes = unsigned(key->user->qnbytes);
		if (delta > 0 && (nbytes + unsigned(delta) > maxbytes || nbytes + unsigned(delta) < nbytes)) {
			spin_unlock(&key->user->lock);
			return -EDQUOT;
		}
		key->user->qnbytes += delta;
		key->quotalen = u16(key->quotalen + delta);
		spin_unlock(&key->user->lock);
	}
	key->datalen = u16(datalen);
	return 0;
}

int generic_key_instantiate(struct key *key, struct key_preparsed_payload *prep)
{
	int ret = key_payload_reserve(key, prep->quotalen);
	if (ret == 0) {
		barrier();
		WRITE_ONCE(key->payload.rcu_data0, prep->payload.data[0]);
		key->payload.data[1] = prep->payload.data[1];
		key->payload.data[2] = prep->payload.data[2];
		key->payload.data[3] = prep->payload.data[3];
		memset(&prep->payload, 0, sizeof(prep->payload));
	}
	return ret;
}

int key_instantiate_and_link(struct key *key, const void *data, size_t datalen, struct key *keyring,
			     struct key *authkey)
{
	struct key_preparsed_payload prep;
	struct assoc_array_edit *edit = nullptr;
	bool awaken = false;
	int ret;

	prep_init(&prep, key->type, data, datalen);
	if (key->type->preparse) {
		ret = key->type->preparse(&prep);
		if (ret < 0)
			goto error;
	}
	if (keyring) {
		ret = __key_link_lock(keyring, &key->index_key);
		if (ret < 0)
			goto error;
		ret = __key_link_begin(keyring, &key->index_key, &edit);
		if (ret < 0)
			goto error_link_end;
		if (keyring->restrict_link && keyring->restrict_link->check) {
			struct key_restriction *keyres = keyring->restrict_link;
			ret = keyres->check(keyring, key->type, &prep.payload, keyres->key);
			if (ret < 0)
				goto error_link_end;
		}
	}
	ret = __key_instantiate_and_link(key, &prep, keyring, authkey, &edit, &awaken);
error_link_end:
	if (keyring)
		__key_link_end(keyring, &key->index_key, edit);
	key_wake_construct(awaken, key);
error:
	if (key->type->preparse)
		key->type->free_preparse(&prep);
	return ret;
}

int key_reject_and_link(struct key *key, unsigned timeout, unsigned error, struct key *keyring, struct key *authkey)
{
	struct assoc_array_edit *edit = nullptr;
	int ret = 0, link_ret = 0;
	bool awaken = false;

	if (keyring) {
		if (keyring->restrict_link)
			return -EPERM;
		link_ret = __key_link_lock(keyring, &key->index_key);
		if (link_ret == 0) {
			link_ret = __key_link_begin(keyring, &key->index_key, &edit);
			if (link_ret < 0)
				__key_link_end(keyring, &key->index_key, edit);
		}
	}

	mutex_lock(&key_construction_mutex);
	if (key->state == KEY_IS_UNINSTANTIATED) {
		atomic_inc(&key->user->nikeys);
		barrier();
		WRITE_ONCE(key->state, short(-int(error)));
		key_set_expiry(key, ktime_get_real_seconds() + timeout);
		awaken = test_and_clear_bit(KEY_FLAG_USER_CONSTRUCT, &key->flags);
		if (keyring && link_ret == 0)
			__key_link(keyring, key, &edit);
		if (authkey)
			key_invalidate(authkey);
	} else {
		ret = -EBUSY;
	}
	mutex_unlock(&key_construction_mutex);

	if (keyring && link_ret == 0)
		__key_link_end(keyring, &key->index_key, edit);
	key_wake_construct(awaken, key);
	return ret == 0 ? link_ret : ret;
}

key_ref_t key_create_or_update(key_ref_t keyring_ref, const char *type, const char *description, const void *payload,
			       size_t plen, key_perm_t perm, unsigned long flags)
{
	struct keyring_index_key index_key = {};
	struct key_preparsed_payload prep;
	struct assoc_array_edit *edit = nullptr;
	const struct cred *cred = current_cred();
	struct key_restriction *restrict_link = nullptr;
	struct key *keyring, *key;
	key_ref_t key_ref;
	bool awaken = false;
	int ret;

	index_key.type = key_type_lookup(type);
	if (IS_ERR(index_key.type))
		return make_key_ref(static_cast<struct key *>(ERR_PTR(-ENODEV)), false);

	key_ref = make_key_ref(static_cast<struct key *>(ERR_PTR(-EINVAL)), false);
	if (!index_key.type->instantiate || (!description && !index_key.type->preparse))
		goto error_put_type;

	keyring = key_ref_to_ptr(keyring_ref);
	if (!(flags & KEY_ALLOC_BYPASS_RESTRICTION))
		restrict_link = keyring->restrict_link;

	key_ref = make_key_ref(static_cast<struct key *>(ERR_PTR(-ENOTDIR)), false);
	if (keyring->type != &key_type_keyring)
		goto error_put_type;

	prep_init(&prep, index_key.type, payload, plen);
	if (index_key.type->preparse) {
		ret = index_key.type->preparse(&prep);
		if (ret < 0) {
			key_ref = make_key_ref(static_cast<struct key *>(ERR_PTR(ret)), false);
			goto error_free_prep;
		}
		if (!description)
			description = prep.description;
		key_ref = make_key_ref(static_cast<struct key *>(ERR_PTR(-EINVAL)), false);
		if (!description)
			goto error_free_prep;
	}
	index_key.description = description;
	index_key.desc_len = u16(strlen(description));
	key_set_index_key(&index_key);

	ret = __key_link_lock(keyring, &index_key);
	if (ret < 0) {
		key_ref = make_key_ref(static_cast<struct key *>(ERR_PTR(ret)), false);
		goto error_free_prep;
	}
	ret = __key_link_begin(keyring, &index_key, &edit);
	if (ret < 0) {
		key_ref = make_key_ref(static_cast<struct key *>(ERR_PTR(ret)), false);
		goto error_link_end;
	}
	if (restrict_link && restrict_link->check) {
		ret = restrict_link->check(keyring, index_key.type, &prep.payload, restrict_link->key);
		if (ret < 0) {
			key_ref = make_key_ref(static_cast<struct key *>(ERR_PTR(ret)), false);
			goto error_link_end;
		}
	}
	ret = key_permission(keyring_ref, KEY_NEED_WRITE);
	if (ret < 0) {
		key_ref = make_key_ref(static_cast<struct key *>(ERR_PTR(ret)), false);
		goto error_link_end;
	}

	if (index_key.type->update) {
		key_ref = find_key_to_update(keyring_ref, &index_key);
		if (key_ref) {
			__key_link_end(keyring, &index_key, edit);
			edit = nullptr;
			key = key_ref_to_ptr(key_ref);
			if (test_bit(KEY_FLAG_USER_CONSTRUCT, &key->flags)) {
				ret = wait_on_bit(&key->flags, KEY_FLAG_USER_CONSTRUCT, TASK_INTERRUPTIBLE);
				if (ret) {
					key_put(key);
					key_ref = make_key_ref(static_cast<struct key *>(ERR_PTR(-ERESTARTSYS)), false);
					goto error_free_prep;
				}
			}
			ret = key_permission(key_ref, KEY_NEED_WRITE);
			if (ret == 0) {
				down_write(&key->sem);
				ret = key->type->update(key, &prep);
				if (ret == 0) {
					barrier();
					WRITE_ONCE(key->state, short(KEY_IS_POSITIVE));
				}
				up_write(&key->sem);
			}
			if (ret < 0) {
				key_put(key);
				key_ref = make_key_ref(static_cast<struct key *>(ERR_PTR(ret)), false);
			}
			goto error_free_prep;
		}
	}

	if (perm == KEY_PERM_UNDEF) {
		perm = KEY_POS_VIEW | KEY_POS_SEARCH | KEY_POS_LINK | KEY_POS_SETATTR | KEY_USR_VIEW;
		if (index_key.type->read)
			perm |= KEY_POS_READ;
		if (index_key.type == &key_type_keyring || index_key.type->update)
			perm |= KEY_POS_WRITE;
	}

	key = key_alloc(index_key.type, index_key.description, cred->fsuid, cred->fsgid, cred, perm, flags, nullptr);
	if (IS_ERR(key)) {
		key_ref = make_key_ref(key, false);
		goto error_link_end;
	}
	ret = __key_instantiate_and_link(key, &prep, keyring, nullptr, &edit, &awaken);
	if (ret < 0) {
		key_put(key);
		key_ref = make_key_ref(static_cast<struct key *>(ERR_PTR(ret)), false);
		goto error_link_end;
	}
	key_ref = make_key_ref(key, is_key_possessed(keyring_ref));

error_link_end:
	__key_link_end(keyring, &index_key, edit);
error_free_prep:
	if (index_key.type->preparse)
		index_key.type->free_preparse(&prep);
error_put_type:
	key_type_put(index_key.type);
	return key_ref;
}

int key_update(key_ref_t key_ref, const void *payload, size_t plen)
{
	struct key *key = key_ref_to_ptr(key_ref);
	int ret = key_permission(key_ref, KEY_NEED_WRITE);
	if (ret < 0)
		return ret;
	if (!key->type->update)
		return -EOPNOTSUPP;

	struct key_preparsed_payload prep;
	prep_init(&prep, key->type, payload, plen);
	if (key->type->preparse) {
		ret = key->type->preparse(&prep);
		if (ret < 0)
			goto error;
	}
	down_write(&key->sem);
	ret = key->type->update(key, &prep);
	if (ret == 0) {
		barrier();
		WRITE_ONCE(key->state, short(KEY_IS_POSITIVE));
	}
	up_write(&key->sem);
error:
	if (key->type->preparse)
		key->type->free_preparse(&prep);
	return ret;
}

void key_revoke(struct key *key)
{
	down_write(&key->sem);
	if (!test_and_set_bit(KEY_FLAG_REVOKED, &key->flags)) {
		if (key->type->revoke)
			key->type->revoke(key);
		time64_t now = ktime_get_real_seconds();
		if (key->revoked_at == 0 || key->revoked_at > now) {
			key->revoked_at = now;
			key_schedule_gc(key->revoked_at + key_gc_delay);
		}
	}
	up_write(&key->sem);
}

void key_invalidate(struct key *key)
{
	if (test_bit(KEY_FLAG_INVALIDATED, &key->flags))
		return;
	down_write(&key->sem);
	if (!test_and_set_bit(KEY_FLAG_INVALIDATED, &key->flags))
		key_schedule_gc_links();
	up_write(&key->sem);
}

void key_set_timeout(struct key *key, unsigned timeout)
{
	time64_t expiry = TIME64_MAX;
	down_write(&key->sem);
	if (timeout > 0)
		expiry = ktime_get_real_seconds() + timeout;
	key_set_expiry(key, expiry);
	up_write(&key->sem);
}

int register_key_type(struct key_type *ktype)
{
	int ret = 0;
	down_write(&key_types_sem);
	struct key_type *p;
	list_for_each_entry(p, &key_types_list, link) {
		if (strcmp(p->name, ktype->name) == 0) {
			ret = -EEXIST;
			goto out;
		}
	}
	list_add(&ktype->link, &key_types_list);
	pr_notice("Key type %s registered\n", ktype->name);
out:
	up_write(&key_types_sem);
	return ret;
}

void unregister_key_type(struct key_type *ktype)
{
	down_write(&key_types_sem);
	list_del_init(&ktype->link);
	downgrade_write(&key_types_sem);
	key_gc_keytype(ktype);
	pr_notice("Key type %s unregistered\n", ktype->name);
	up_read(&key_types_sem);
}

struct key_type *key_type_lookup(const char *type)
{
	down_read(&key_types_sem);
	struct key_type *ktype;
	list_for_each_entry(ktype, &key_types_list, link) {
		if (strcmp(ktype->name, type) == 0)
			return ktype;
	}
	up_read(&key_types_sem);
	return static_cast<struct key_type *>(ERR_PTR(-ENOKEY));
}

void key_type_put(struct key_type *ktype)
{
	(void)ktype;
	up_read(&key_types_sem);
}

struct key *key_lookup(key_serial_t id)
{
	struct key *key = nullptr;
	spin_lock(&key_serial_lock);
	struct rb_node *n = key_serial_tree.rb_node;
	while (n) {
		struct key *k = rb_entry(n, struct key, serial_node);
		if (id < k->serial)
			n = n->rb_left;
		else if (id > k->serial)
			n = n->rb_right;
		else {
			key = k;
			break;
		}
	}
	// A key whose last reference went waits for the collector: it is gone.
	if (!key || !refcount_inc_not_zero(&key->usage))
		key = static_cast<struct key *>(ERR_PTR(-ENOKEY));
	spin_unlock(&key_serial_lock);
	return key;
}

void key_put(struct key *key)
{
	if (key && refcount_dec_and_test(&key->usage))
		schedule_work(&key_gc_work);
}

void key_free_unreferenced(struct key *key)
{
	short state = key->state;
	if (state == KEY_IS_POSITIVE && key->type->destroy)
		key->type->destroy(key);
	security_key_free(key);
	if (test_bit(KEY_FLAG_IN_QUOTA, &key->flags))
		quota_refund(key->user, key->quotalen);
	atomic_dec(&key->user->nkeys);
	if (state != KEY_IS_UNINSTANTIATED)
		atomic_dec(&key->user->nikeys);
	key_user_put(key->user);
	key_put_tag(key->domain_tag);
	kfree(key->description);
	memzero_explicit(key, sizeof(*key));
	kmem_cache_free(key_jar, key);
}

__cold void key_init(void)
{
	key_gc_init();
	key_sysctl_fill();
	key_jar = kmem_cache_create("key_jar", sizeof(struct key), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	key_type_keyring = key_type_keyring_template;
	key_type_user = key_type_user_template;
	key_type_logon = key_type_logon_template;
	key_type_request_key_auth = key_type_request_key_auth_template;
	list_add_tail(&key_type_keyring.link, &key_types_list);
	list_add_tail(&key_type_dead.link, &key_types_list);
	list_add_tail(&key_type_user.link, &key_types_list);
	list_add_tail(&key_type_logon.link, &key_types_list);
	list_add_tail(&key_type_request_key_auth.link, &key_types_list);
	spin_lock_init(&root_key_user.lock);
	rb_link_node(&root_key_user.node, nullptr, &key_user_tree.rb_node);
	rb_insert_color(&root_key_user.node, &key_user_tree);
}

} // extern "C"

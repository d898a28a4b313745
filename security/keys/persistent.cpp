// Persistent keyrings: one per user and user namespace, kept in the
// namespace's register, that outlives the user's sessions and expires
// some days after it was last asked for.
#include "internal.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/user_namespace.h>

namespace {

constexpr key_perm_t persistent_perm = (KEY_POS_ALL & ~KEY_POS_SETATTR) | KEY_USR_VIEW | KEY_USR_READ;

int key_create_persistent_register(struct user_namespace *ns)
{
	struct key *reg = keyring_alloc(".persistent_register", GLOBAL_ROOT_UID, GLOBAL_ROOT_GID, current_cred(),
					persistent_perm, KEY_ALLOC_NOT_IN_QUOTA, nullptr, nullptr);
	if (IS_ERR(reg))
		return int(PTR_ERR(reg));
	ns->persistent_keyring_register = reg;
	return 0;
}

key_ref_t key_create_persistent(struct user_namespace *ns, kuid_t uid, struct keyring_index_key *index_key)
{
	if (!ns->persistent_keyring_register) {
		long err = key_create_persistent_register(ns);
		if (err < 0)
			return make_key_ref(static_cast<struct key *>(ERR_PTR(err)), false);
	} else {
		key_ref_t reg_ref = make_key_ref(ns->persistent_keyring_register, true);
		key_ref_t persistent_ref = find_key_to_update(reg_ref, index_key);
		if (persistent_ref)
			return persistent_ref;
	}
	struct key *persistent =
		keyring_alloc(index_key->description, uid, INVALID_GID, current_cred(), persistent_perm,
			      KEY_ALLOC_NOT_IN_QUOTA, nullptr, ns->persistent_keyring_register);
	if (IS_ERR(persistent))
		return make_key_ref(persistent, false);
	return make_key_ref(persistent, true);
}

long key_get_persistent(struct user_namespace *ns, kuid_t uid, key_ref_t dest_ref)
{
	char buf[32];
	struct keyring_index_key index_key = {};
	index_key.type = &key_type_keyring;
	index_key.description = buf;
	index_key.desc_len = u16(snprintf(buf, sizeof buf, "_persistent.%u", from_kuid(ns, uid)));
	key_set_index_key(&index_key);

	key_ref_t persistent_ref = nullptr;
	if (ns->persistent_keyring_register) {
		key_ref_t reg_ref = make_key_ref(ns->persistent_keyring_register, true);
		down_read(&key_user_keyring_sem);
		persistent_ref = find_key_to_update(reg_ref, &index_key);
		up_read(&key_user_keyring_sem);
	}
	if (!persistent_ref) {
		down_write(&key_user_keyring_sem);
		persistent_ref = key_create_persistent(ns, uid, &index_key);
		up_write(&key_user_keyring_sem);
		if (IS_ERR(persistent_ref))
			return PTR_ERR(persistent_ref);
	}
	persistent_ref = make_key_ref(key_ref_to_ptr(persistent_ref), true);

	long ret = key_permission(persistent_ref, KEY_NEED_LINK);
	if (ret == 0) {
		struct key *persistent = key_ref_to_ptr(persistent_ref);
		ret = key_link(key_ref_to_ptr(dest_ref), persistent);
		if (ret == 0) {
			key_set_timeout(persistent, persistent_keyring_expiry);
			ret = persistent->serial;
		}
	}
	key_ref_put(persistent_ref);
	return ret;
}

} // namespace

extern "C" long keyctl_get_persistent(uid_t _uid, key_serial_t destid)
{
	struct user_namespace *ns = current_user_ns();
	kuid_t uid;
	if (_uid == uid_t(-1)) {
		uid = current_uid();
	} else {
		uid = make_kuid(ns, _uid);
		if (!uid_valid(uid))
			return -EINVAL;
		// Another user's keyring needs the right to become them.
		if (!uid_eq(uid, current_uid()) && !uid_eq(uid, current_euid()) && !ns_capable(ns, CAP_SETUID))
			return -EPERM;
	}
	key_ref_t dest_ref = lookup_user_key(destid, KEY_LOOKUP_CREATE, KEY_NEED_WRITE);
	if (IS_ERR(dest_ref))
		return PTR_ERR(dest_ref);
	long ret;
	if (key_ref_to_ptr(dest_ref)->type != &key_type_keyring)
		ret = -ENOTDIR;
	else
		ret = key_get_persistent(ns, uid, dest_ref);
	key_ref_put(dest_ref);
	return ret;
}

// The key system calls: add_key, request_key and keyctl with its
// commands.  Every call copies and checks its user input before it
// changes anything; payload buffers are wiped before they are freed.  The
// commands that complete a key under construction are in
// keyctl_instantiate.cpp.
#include "internal.h"

#include <ovrin/bitops.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/sched.h>
#include <ovrin/seq_file.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>
#include <ovrin/uio.h>
#include <ovrin/user_namespace.h>
#include <uapi/ovrin/keyctl.h>

namespace {

// Acts on the key unless it is marked to be kept (-EPERM), then drops the
// reference.
long unless_kept(key_ref_t key_ref, void (*act)(struct key *))
{
	struct key *key = key_ref_to_ptr(key_ref);
	long ret = 0;
	if (test_bit(KEY_FLAG_KEEP, &key->flags))
		ret = -EPERM;
	else
		act(key);
	key_ref_put(key_ref);
	return ret;
}

// The key as the caller may use it; failing that, an administrator's
// override where the key lets root (the flag) act on it; otherwise the
// first look-up's error.
key_ref_t lookup_or_root_override(key_serial_t id, unsigned long lflags, enum key_need_perm need, int root_flag)
{
	key_ref_t ref = lookup_user_key(id, lflags, need);
	if (!IS_ERR(ref) || !capable(CAP_SYS_ADMIN))
		return ref;
	key_ref_t sys = lookup_user_key(id, 0, KEY_SYSADMIN_OVERRIDE);
	if (IS_ERR(sys))
		return ref;
	if (!test_bit(root_flag, &key_ref_to_ptr(sys)->flags)) {
		key_ref_put(sys);
		return ref;
	}
	return sys;
}

constexpr size_t key_update_max = 4096;
constexpr long key_string_max = 4096;

constexpr unsigned char keyrings_capabilities[2] = {
	KEYCTL_CAPS0_CAPABILITIES | KEYCTL_CAPS0_PERSISTENT_KEYRINGS | KEYCTL_CAPS0_DIFFIE_HELLMAN |
		KEYCTL_CAPS0_PUBLIC_KEY | KEYCTL_CAPS0_INVALIDATE | KEYCTL_CAPS0_RESTRICT_KEYRING | KEYCTL_CAPS0_MOVE,
	KEYCTL_CAPS1_NS_KEYRING_NAME | KEYCTL_CAPS1_NS_KEY_TAG,
};
static_assert(keyrings_capabilities[0] == 0xef && keyrings_capabilities[1] == 0x03);

// A type name from user space: 1 to 31 bytes, not one of the internal
// types (a leading dot).
long key_get_type_from_user(char *type, user_ptr<const char> _type, unsigned len)
{
	long ret = strncpy_from_user(type, _type, len);
	if (ret < 0)
		return ret;
	if (ret == 0 || ret >= long(len))
		return -EINVAL;
	if (type[0] == '.')
		return -EPERM;
	type[len - 1] = '\0';
	return 0;
}

// A description, name or callout string: at most 4095 bytes.
char *string_from_user(user_ptr<const char> s)
{
	return strndup_user(s, key_string_max);
}

// A payload of plen bytes (none for 0); freed wiped by payload_free.
void *payload_from_user(user_ptr<const void> _payload, size_t plen, long *err)
{
	*err = 0;
	if (!plen)
		return nullptr;
	void *payload = kvmalloc(plen, GFP_KERNEL);
	if (!payload) {
		*err = -ENOMEM;
		return nullptr;
	}
	if (copy_from_user(payload, _payload, plen)) {
		kvfree_sensitive(payload, plen);
		*err = -EFAULT;
		return nullptr;
	}
	return payload;
}

} // namespace

void payload_free(void *payload, size_t plen)
{
	if (payload)
		kvfree_sensitive(payload, plen);
}

namespace {

// The look-up again with the authorisation of an upcall for the id, when
// the first was refused.
key_ref_t lookup_with_authkey(key_serial_t id, unsigned long lflags, enum key_need_perm need, bool *no_auth)
{
	key_ref_t key_ref = lookup_user_key(id, lflags, need);
	if (!IS_ERR(key_ref) || PTR_ERR(key_ref) != -EACCES)
		return key_ref;
	struct key *instkey = key_get_instantiation_authkey(id);
	if (IS_ERR(instkey)) {
		*no_auth = true;
		return make_key_ref(instkey, false);
	}
	key_put(instkey);
	return lookup_user_key(id, lflags | KEY_LOOKUP_PARTIAL, KEY_AUTHTOKEN_OVERRIDE);
}

long key_read_locked(struct key *key, char *buffer, size_t buflen)
{
	down_read(&key->sem);
	long ret = key_validate(key);
	if (ret == 0)
		ret = key->type->read(key, buffer, buflen);
	up_read(&key->sem);
	return ret;
}

} // namespace

extern "C" {

__cold long keyctl_get_keyring_ID(key_serial_t id, int create)
{
	key_ref_t key_ref = lookup_user_key(id, create ? KEY_LOOKUP_CREATE : 0, KEY_NEED_SEARCH);
	if (IS_ERR(key_ref))
		return PTR_ERR(key_ref);
	long ret = key_ref_to_ptr(key_ref)->serial;
	key_ref_put(key_ref);
	return ret;
}

long keyctl_join_session_keyring(user_ptr<const char> _name)
{
	char *name = nullptr;
	if (_name) {
		name = string_from_user(_name);
		if (IS_ERR(name))
			return PTR_ERR(name);
		if (name[0] == '.') {
			kfree(name);
			return -EPERM;
		}
	}
	long ret = join_session_keyring(name);
	kfree(name);
	return ret;
}

__cold long keyctl_update_key(key_serial_t id, user_ptr<const void> _payload, size_t plen)
{
	if (plen > key_update_max)
		return -EINVAL;
	long ret;
	void *payload = payload_from_user(_payload, plen, &ret);
	if (ret)
		return ret;
	key_ref_t key_ref = lookup_user_key(id, 0, KEY_NEED_WRITE);
	if (IS_ERR(key_ref)) {
		ret = PTR_ERR(key_ref);
	} else {
		ret = key_update(key_ref, payload, plen);
		key_ref_put(key_ref);
	}
	payload_free(payload, plen);
	return ret;
}

long keyctl_revoke_key(key_serial_t id)
{
	key_ref_t key_ref = lookup_user_key(id, 0, KEY_NEED_WRITE);
	if (IS_ERR(key_ref) && PTR_ERR(key_ref) == -EACCES)
		key_ref = lookup_user_key(id, 0, KEY_NEED_SETATTR);
	if (IS_ERR(key_ref))
		return PTR_ERR(key_ref);
	return unless_kept(key_ref, key_revoke);
}

__cold long keyctl_invalidate_key(key_serial_t id)
{
	key_ref_t key_ref = lookup_or_root_override(id, 0, KEY_NEED_SEARCH, KEY_FLAG_ROOT_CAN_INVAL);
	if (IS_ERR(key_ref))
		return PTR_ERR(key_ref);
	return unless_kept(key_ref, key_invalidate);
}

__cold long keyctl_keyring_clear(key_serial_t ringid)
{
	key_ref_t keyring_ref =
		lookup_or_root_override(ringid, KEY_LOOKUP_CREATE, KEY_NEED_WRITE, KEY_FLAG_ROOT_CAN_CLEAR);
	if (IS_ERR(keyring_ref))
		return PTR_ERR(keyring_ref);
	struct key *keyring = key_ref_to_ptr(keyring_ref);
	long ret = test_bit(KEY_FLAG_KEEP, &keyring->flags) ? -EPERM : keyring_clear(keyring);
	key_ref_put(keyring_ref);
	return ret;
}

__cold long keyctl_keyring_link(key_serial_t id, key_serial_t ringid)
{
	key_ref_t keyring_ref = lookup_user_key(ringid, KEY_LOOKUP_CREATE, KEY_NEED_WRITE);
	if (IS_ERR(keyring_ref))
		return PTR_ERR(keyring_ref);
	key_ref_t key_ref = lookup_user_key(id, KEY_LOOKUP_CREATE, KEY_NEED_LINK);
	long ret;
	if (IS_ERR(key_ref)) {
		ret = PTR_ERR(key_ref);
	} else {
		ret = key_link(key_ref_to_ptr(keyring_ref), key_ref_to_ptr(key_ref));
		key_ref_put(key_ref);
	}
	key_ref_put(keyring_ref);
	return ret;
}

long keyctl_keyring_unlink(key_serial_t id, key_serial_t ringid)
{
	key_ref_t keyring_ref = lookup_user_key(ringid, 0, KEY_NEED_WRITE);
	if (IS_ERR(keyring_ref))
		return PTR_ERR(keyring_ref);
	key_ref_t key_ref = lookup_user_key(id, KEY_LOOKUP_PARTIAL, KEY_NEED_UNLINK);
	long ret;
	if (IS_ERR(key_ref)) {
		ret = PTR_ERR(key_ref);
	} else {
		struct key *keyring = key_ref_to_ptr(keyring_ref), *key = key_ref_to_ptr(key_ref);
		if (test_bit(KEY_FLAG_KEEP, &keyring->flags) && test_bit(KEY_FLAG_KEEP, &key->flags))
			ret = -EPERM;
		else
			ret = key_unlink(keyring, key);
		key_ref_put(key_ref);
	}
	key_ref_put(keyring_ref);
	return ret;
}

__cold long keyctl_keyring_move(key_serial_t id, key_serial_t from_ringid, key_serial_t to_ringid, unsigned int flags)
{
	if (flags & ~KEYCTL_MOVE_EXCL)
		return -EINVAL;
	key_ref_t key_ref = lookup_user_key(id, KEY_LOOKUP_CREATE, KEY_NEED_LINK);
	if (IS_ERR(key_ref))
		return PTR_ERR(key_ref);
	long ret;
	key_ref_t from_ref = lookup_user_key(from_ringid, 0, KEY_NEED_WRITE);
	if (IS_ERR(from_ref)) {
		ret = PTR_ERR(from_ref);
	} else {
		key_ref_t to_ref = lookup_user_key(to_ringid, KEY_LOOKUP_CREATE, KEY_NEED_WRITE);
		if (IS_ERR(to_ref)) {
			ret = PTR_ERR(to_ref);
		} else {
			ret = key_move(key_ref_to_ptr(key_ref), key_ref_to_ptr(from_ref), key_ref_to_ptr(to_ref),
				       flags);
			key_ref_put(to_ref);
		}
		key_ref_put(from_ref);
	}
	key_ref_put(key_ref);
	return ret;
}

long keyctl_describe_key(key_serial_t keyid, user_ptr<char> buffer, size_t buflen)
{
	bool no_auth = false;
	key_ref_t key_ref = lookup_with_authkey(keyid, KEY_LOOKUP_PARTIAL, KEY_NEED_VIEW, &no_auth);
	if (IS_ERR(key_ref))
		return no_auth ? -EACCES : PTR_ERR(key_ref);
	struct key *key = key_ref_to_ptr(key_ref);
	struct user_namespace *ns = current_user_ns();
	char *infobuf = kasprintf(GFP_KERNEL, "%s;%d;%d;%08x;", key->type->name, from_kuid_munged(ns, key->uid),
				  from_kgid_munged(ns, key->gid), key->perm);
	long ret = -ENOMEM;
	if (infobuf) {
		size_t infolen = strlen(infobuf);
		size_t desclen = strlen(key->description);
		ret = long(infolen + desclen + 1);
		if (buffer && buflen >= size_t(ret)) {
			if (copy_to_user(buffer, infobuf, infolen) ||
			    copy_to_user(buffer + infolen, key->description, desclen + 1))
				ret = -EFAULT;
		}
		kfree(infobuf);
	}
	key_ref_put(key_ref);
	return ret;
}

__cold long keyctl_keyring_search(key_serial_t ringid, user_ptr<const char> _type, user_ptr<const char> _description,
				  key_serial_t destringid)
{
	char type[32];
	long ret = key_get_type_from_user(type, _type, sizeof type);
	if (ret < 0)
		return ret;
	char *description = string_from_user(_description);
	if (IS_ERR(description))
		return PTR_ERR(description);

	key_ref_t keyring_ref = lookup_user_key(ringid, 0, KEY_NEED_SEARCH);
	key_ref_t dest_ref = nullptr;
	struct key_type *ktype = nullptr;
	key_ref_t key_ref;
	if (IS_ERR(keyring_ref)) {
		ret = PTR_ERR(keyring_ref);
		keyring_ref = nullptr;
		goto out;
	}
	if (destringid) {
		dest_ref = lookup_user_key(destringid, KEY_LOOKUP_CREATE, KEY_NEED_WRITE);
		if (IS_ERR(dest_ref)) {
			ret = PTR_ERR(dest_ref);
			dest_ref = nullptr;
			goto out;
		}
	}
	ktype = key_type_lookup(type);
	if (IS_ERR(ktype)) {
		ret = PTR_ERR(ktype);
		ktype = nullptr;
		goto out;
	}
	key_ref = keyring_search(keyring_ref, ktype, description, true);
	if (IS_ERR(key_ref)) {
		ret = PTR_ERR(key_ref);
		if (ret == -EAGAIN)
			ret = -ENOKEY;
		goto out;
	}
	ret = 0;
	if (dest_ref) {
		ret = key_permission(key_ref, KEY_NEED_LINK);
		if (ret == 0)
			ret = key_link(key_ref_to_ptr(dest_ref), key_ref_to_ptr(key_ref));
	}
	if (ret == 0)
		ret = key_ref_to_ptr(key_ref)->serial;
	key_ref_put(key_ref);
out:
	if (ktype)
		key_type_put(ktype);
	if (dest_ref)
		key_ref_put(dest_ref);
	if (keyring_ref)
		key_ref_put(keyring_ref);
	kfree(description);
	return ret;
}

long keyctl_read_key(key_serial_t keyid, user_ptr<char> buffer, size_t buflen)
{
	key_ref_t key_ref = lookup_user_key(keyid, 0, KEY_DEFER_PERM_CHECK);
	if (IS_ERR(key_ref))
		return -ENOKEY;
	struct key *key = key_ref_to_ptr(key_ref);
	long ret = key_read_state(key);
	if (ret < 0)
		goto out;
	// A key the caller possesses is readable without the read right.
	ret = key_permission(key_ref, KEY_NEED_READ);
	if (ret != 0 && !(ret == -EACCES && is_key_possessed(key_ref)))
		goto out;
	ret = -EOPNOTSUPP;
	if (!key->type->read)
		goto out;
	if (!buffer || !buflen) {
		ret = key_read_locked(key, nullptr, 0);
		goto out;
	}
	{
		// Small reads use a buffer on the stack (wiped all the same).
		char small[64];
		size_t key_data_len = buflen <= 4096 ? buflen : 0;
		char *key_data = nullptr;
		if (key_data_len && key_data_len <= sizeof small) {
			ret = key_read_locked(key, small, key_data_len);
			if (ret > 0 && size_t(ret) <= key_data_len && copy_to_user(buffer, small, size_t(ret)))
				ret = -EFAULT;
			memzero_explicit(small, key_data_len);
			goto out;
		}
		for (;;) {
			if (key_data_len) {
				key_data = static_cast<char *>(kvmalloc(key_data_len, GFP_KERNEL));
				if (!key_data) {
					ret = -ENOMEM;
					break;
				}
			}
			ret = key_read_locked(key, key_data, key_data_len);
			// Not enough room in the kernel buffer for what fits in
			// the caller's: again, at the size the key told.
			if (ret > 0 && size_t(ret) <= buflen && size_t(ret) > key_data_len) {
				kvfree_sensitive(key_data, key_data_len);
				key_data = nullptr;
				key_data_len = size_t(ret);
				continue;
			}
			if (ret > 0 && size_t(ret) <= buflen && copy_to_user(buffer, key_data, size_t(ret)))
				ret = -EFAULT;
			break;
		}
		if (key_data)
			kvfree_sensitive(key_data, key_data_len);
	}
out:
	key_put(key);
	return ret;
}

__cold long keyctl_chown_key(key_serial_t id, uid_t user, gid_t group)
{
	struct user_namespace *ns = current_user_ns();
	kuid_t uid = make_kuid(ns, user);
	kgid_t gid = make_kgid(ns, group);
	if (user != uid_t(-1) && !uid_valid(uid))
		return -EINVAL;
	if (group != gid_t(-1) && !gid_valid(gid))
		return -EINVAL;
	if (user == uid_t(-1) && group == gid_t(-1))
		return 0;

	key_ref_t key_ref = lookup_user_key(id, KEY_LOOKUP_CREATE | KEY_LOOKUP_PARTIAL, KEY_NEED_SETATTR);
	if (IS_ERR(key_ref))
		return PTR_ERR(key_ref);
	struct key *key = key_ref_to_ptr(key_ref);
	struct key_user *zapowner = nullptr;
	long ret = -EACCES;
	down_write(&key->sem);
	{
		bool sysadmin = capable(CAP_SYS_ADMIN);
		if (!sysadmin) {
			if (user != uid_t(-1) && !uid_eq(key->uid, uid))
				goto error_put;
			if (group != gid_t(-1) && !gid_eq(gid, key->gid) && !in_group_p(gid))
				goto error_put;
		}
		if (user != uid_t(-1) && !uid_eq(uid, key->uid)) {
			ret = -ENOMEM;
			struct key_user *newowner = key_user_lookup(uid);
			if (!newowner)
				goto error_put;
			if (test_bit(KEY_FLAG_IN_QUOTA, &key->flags)) {
				bool root = uid_eq(uid, GLOBAL_ROOT_UID);
				unsigned maxkeys = root ? key_quota_root_maxkeys : key_quota_maxkeys;
				unsigned maxbytes = root ? key_quota_root_maxbytes : key_quota_maxbytes;
				spin_lock(&newowner->lock);
				if (unsigned(newowner->qnkeys) + 1 > maxkeys ||
				    unsigned(newowner->qnbytes) + key->quotalen > maxbytes ||
				    unsigned(newowner->qnbytes) + key->quotalen < unsigned(newowner->qnbytes)) {
					spin_unlock(&newowner->lock);
					key_user_put(newowner);
					ret = -EDQUOT;
					goto error_put;
				}
				newowner->qnkeys++;
				newowner->qnbytes += key->quotalen;
				spin_unlock(&newowner->lock);
				spin_lock(&key->user->lock);
				key->user->qnkeys--;
				key->user->qnbytes -= key->quotalen;
				spin_unlock(&key->user->lock);
			}
			atomic_dec(&key->user->nkeys);
			atomic_inc(&newowner->nkeys);
			if (key->state != KEY_IS_UNINSTANTIATED) {
				atomic_dec(&key->user->nikeys);
				atomic_inc(&newowner->nikeys);
			}
			zapowner = key->user;
			key->user = newowner;
			key->uid = uid;
		}
		if (group != gid_t(-1))
			key->gid = gid;
		ret = 0;
	}
error_put:
	up_write(&key->sem);
	key_put(key);
	if (zapowner)
		key_user_put(zapowner);
	return ret;
}

__cold long keyctl_setperm_key(key_serial_t id, key_perm_t perm)
{
	if (perm & ~(KEY_POS_ALL | KEY_USR_ALL | KEY_GRP_ALL | KEY_OTH_ALL))
		return -EINVAL;
	key_ref_t key_ref = lookup_user_key(id, KEY_LOOKUP_CREATE | KEY_LOOKUP_PARTIAL, KEY_NEED_SETATTR);
	if (IS_ERR(key_ref))
		return PTR_ERR(key_ref);
	struct key *key = key_ref_to_ptr(key_ref);
	long ret = -EACCES;
	down_write(&key->sem);
	if (capable(CAP_SYS_ADMIN) || uid_eq(key->uid, current_fsuid())) {
		key->perm = perm;
		ret = 0;
	}
	up_write(&key->sem);
	key_put(key);
	return ret;
}

__cold long keyctl_set_reqkey_keyring(int reqkey_defl)
{
	int old_setting = current_cred()->jit_keyring;
	if (reqkey_defl == KEY_REQKEY_DEFL_NO_CHANGE)
		return old_setting;
	if (reqkey_defl < KEY_REQKEY_DEFL_DEFAULT || reqkey_defl > KEY_REQKEY_DEFL_REQUESTOR_KEYRING ||
	    reqkey_defl == KEY_REQKEY_DEFL_GROUP_KEYRING)
		return -EINVAL;
	struct cred *nw = prepare_creds();
	if (!nw)
		return -ENOMEM;
	long ret = 0;
	if (reqkey_defl == KEY_REQKEY_DEFL_THREAD_KEYRING)
		ret = install_thread_keyring_to_cred(nw);
	else if (reqkey_defl == KEY_REQKEY_DEFL_PROCESS_KEYRING)
		ret = install_process_keyring_to_cred(nw);
	if (ret < 0) {
		abort_creds(nw);
		return ret;
	}
	nw->jit_keyring = (unsigned char)reqkey_defl;
	commit_creds(nw);
	return old_setting;
}

__cold long keyctl_set_timeout(key_serial_t id, unsigned timeout)
{
	bool no_auth = false;
	key_ref_t key_ref = lookup_with_authkey(id, KEY_LOOKUP_CREATE | KEY_LOOKUP_PARTIAL, KEY_NEED_SETATTR, &no_auth);
	if (IS_ERR(key_ref))
		return no_auth ? -EACCES : PTR_ERR(key_ref);
	struct key *key = key_ref_to_ptr(key_ref);
	long ret = 0;
	if (test_bit(KEY_FLAG_KEEP, &key->flags))
		ret = -EPERM;
	else
		key_set_timeout(key, timeout);
	key_put(key);
	return ret;
}

__cold long keyctl_get_security(key_serial_t keyid, user_ptr<char> buffer, size_t buflen)
{
	key_ref_t key_ref = lookup_user_key(keyid, KEY_LOOKUP_PARTIAL, KEY_NEED_VIEW);
	if (IS_ERR(key_ref)) {
		if (PTR_ERR(key_ref) != -EACCES)
			return PTR_ERR(key_ref);
		struct key *instkey = key_get_instantiation_authkey(keyid);
		if (IS_ERR(instkey))
			return PTR_ERR(instkey);
		key_put(instkey);
		key_ref = lookup_user_key(keyid, KEY_LOOKUP_PARTIAL, KEY_AUTHTOKEN_OVERRIDE);
		if (IS_ERR(key_ref))
			return PTR_ERR(key_ref);
	}
	struct key *key = key_ref_to_ptr(key_ref);
	char *context;
	long ret = security_key_getsecurity(key, &context);
	if (ret == 0) {
		ret = 1;
		if (buffer && buflen > 0 && copy_to_user(buffer, "", 1) != 0)
			ret = -EFAULT;
	} else if (ret > 0) {
		if (buffer && buflen > 0 && copy_to_user(buffer, context, ovrin::min<size_t>(buflen, size_t(ret))) != 0)
			ret = -EFAULT;
	}
	kfree(context);
	key_ref_put(key_ref);
	return ret;
}

long keyctl_restrict_keyring(key_serial_t id, user_ptr<const char> _type, user_ptr<const char> _restriction)
{
	key_ref_t key_ref = lookup_user_key(id, 0, KEY_NEED_SETATTR);
	if (IS_ERR(key_ref))
		return PTR_ERR(key_ref);
	long ret = -EINVAL;
	char type[32];
	char *restriction = nullptr;
	if (!_restriction != !_type)
		goto error;
	if (_type) {
		ret = key_get_type_from_user(type, _type, sizeof type);
		if (ret < 0)
			goto error;
		restriction = string_from_user(_restriction);
		if (IS_ERR(restriction)) {
			ret = PTR_ERR(restriction);
			goto error;
		}
	}
	ret = keyring_restrict(key_ref, _type ? type : nullptr, restriction);
	kfree(restriction);
error:
	key_ref_put(key_ref);
	return ret;
}

__cold long keyctl_capabilities(user_ptr<unsigned char> _buffer, size_t buflen)
{
	size_t size = ovrin::min<size_t>(buflen, sizeof keyrings_capabilities);
	if (size > 0 && copy_to_user(_buffer, keyrings_capabilities, size) != 0)
		return -EFAULT;
	if (size < buflen && clear_user(_buffer + size, buflen - size) != 0)
		return -EFAULT;
	return sizeof keyrings_capabilities;
}

long sys_add_key(user_ptr<const char> _type, user_ptr<const char> _description, user_ptr<const void> _payload,
		 size_t plen, key_serial_t ringid)
{
	if (plen > key_payload_max)
		return -EINVAL;
	char type[32];
	long ret = key_get_type_from_user(type, _type, sizeof type);
	if (ret < 0)
		return ret;
	char *description = nullptr;
	if (_description) {
		description = string_from_user(_description);
		if (IS_ERR(description))
			return PTR_ERR(description);
		if (!*description) {
			kfree(description);
			description = nullptr;
		} else if (description[0] == '.' && strncmp(type, "keyring", 7) == 0) {
			kfree(description);
			return -EPERM;
		}
	}
	void *payload = payload_from_user(_payload, plen, &ret);
	if (ret == 0) {
		key_ref_t keyring_ref = lookup_user_key(ringid, KEY_LOOKUP_CREATE, KEY_NEED_WRITE);
		if (IS_ERR(keyring_ref)) {
			ret = PTR_ERR(keyring_ref);
		} else {
			key_ref_t key_ref = key_create_or_update(keyring_ref, type, description, payload, plen,
								 KEY_PERM_UNDEF, KEY_ALLOC_IN_QUOTA);
			if (!IS_ERR(key_ref)) {
				ret = key_ref_to_ptr(key_ref)->serial;
				key_ref_put(key_ref);
			} else {
				ret = PTR_ERR(key_ref);
			}
			key_ref_put(keyring_ref);
		}
	}
	payload_free(payload, plen);
	kfree(description);
	return ret;
}

long sys_request_key(user_ptr<const char> _type, user_ptr<const char> _description, user_ptr<const char> _callout_info,
		     key_serial_t destringid)
{
	char type[32];
	long ret = key_get_type_from_user(type, _type, sizeof type);
	if (ret < 0)
		return ret;
	char *description = string_from_user(_description);
	if (IS_ERR(description))
		return PTR_ERR(description);
	char *callout_info = nullptr;
	size_t callout_len = 0;
	struct key *dest = nullptr;
	struct key_type *ktype = nullptr;
	struct key *key;
	if (_callout_info) {
		callout_info = string_from_user(_callout_info);
		if (IS_ERR(callout_info)) {
			ret = PTR_ERR(callout_info);
			callout_info = nullptr;
			goto out;
		}
		callout_len = strlen(callout_info);
	}
	if (destringid) {
		key_ref_t dest_ref = lookup_user_key(destringid, KEY_LOOKUP_CREATE, KEY_NEED_WRITE);
		if (IS_ERR(dest_ref)) {
			ret = PTR_ERR(dest_ref);
			goto out;
		}
		dest = key_ref_to_ptr(dest_ref);
	}
	ktype = key_type_lookup(type);
	if (IS_ERR(ktype)) {
		ret = PTR_ERR(ktype);
		ktype = nullptr;
		goto out;
	}
	key = request_key_and_link(ktype, description, nullptr, callout_info, callout_len, nullptr, dest,
				   KEY_ALLOC_IN_QUOTA);
	if (IS_ERR(key)) {
		ret = PTR_ERR(key);
		goto out;
	}
	ret = wait_for_key_construction(key, true);
	if (ret == 0)
		ret = key->serial;
	key_put(key);
out:
	if (ktype)
		key_type_put(ktype);
	key_put(dest);
	kfree(callout_info);
	kfree(description);
	return ret;
}

long sys_keyctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4, unsigned long arg5)
{
	auto id = [](unsigned long v) { return key_serial_t(v); };
	auto uptr = [](unsigned long v) { return user_ptr<char>(v); };
	switch (option) {
	case KEYCTL_GET_KEYRING_ID:
		return keyctl_get_keyring_ID(id(arg2), int(arg3));
	case KEYCTL_JOIN_SESSION_KEYRING:
		return keyctl_join_session_keyring(uptr(arg2));
	case KEYCTL_UPDATE:
		return keyctl_update_key(id(arg2), user_ptr<const void>(arg3), size_t(arg4));
	case KEYCTL_REVOKE:
		return keyctl_revoke_key(id(arg2));
	case KEYCTL_CHOWN:
		return keyctl_chown_key(id(arg2), uid_t(arg3), gid_t(arg4));
	case KEYCTL_SETPERM:
		return keyctl_setperm_key(id(arg2), key_perm_t(arg3));
	case KEYCTL_DESCRIBE:
		return keyctl_describe_key(id(arg2), uptr(arg3), size_t(arg4));
	case KEYCTL_CLEAR:
		return keyctl_keyring_clear(id(arg2));
	case KEYCTL_LINK:
		return keyctl_keyring_link(id(arg2), id(arg3));
	case KEYCTL_UNLINK:
		return keyctl_keyring_unlink(id(arg2), id(arg3));
	case KEYCTL_SEARCH:
		return keyctl_keyring_search(id(arg2), uptr(arg3), uptr(arg4), id(arg5));
	case KEYCTL_READ:
		return keyctl_read_key(id(arg2), uptr(arg3), size_t(arg4));
	case KEYCTL_INSTANTIATE:
		return keyctl_instantiate_key(id(arg2), user_ptr<const void>(arg3), size_t(arg4), id(arg5));
	case KEYCTL_NEGATE:
		return keyctl_negate_key(id(arg2), unsigned(arg3), id(arg4));
	case KEYCTL_SET_REQKEY_KEYRING:
		return keyctl_set_reqkey_keyring(int(arg2));
	case KEYCTL_SET_TIMEOUT:
		return keyctl_set_timeout(id(arg2), unsigned(arg3));
	case KEYCTL_ASSUME_AUTHORITY:
		return keyctl_assume_authority(id(arg2));
	case KEYCTL_GET_SECURITY:
		return keyctl_get_security(id(arg2), uptr(arg3), size_t(arg4));
	case KEYCTL_SESSION_TO_PARENT:
		return keyctl_session_to_parent();
	case KEYCTL_REJECT:
		return keyctl_reject_key(id(arg2), unsigned(arg3), unsigned(arg4), id(arg5));
	case KEYCTL_INSTANTIATE_IOV:
		return keyctl_instantiate_key_iov(id(arg2), user_ptr<const struct iovec>(arg3), unsigned(arg4),
						  id(arg5));
	case KEYCTL_INVALIDATE:
		return keyctl_invalidate_key(id(arg2));
	case KEYCTL_GET_PERSISTENT:
		return keyctl_get_persistent(uid_t(arg2), id(arg3));
	case KEYCTL_DH_COMPUTE:
		return keyctl_dh_compute(user_ptr<void>(arg2), uptr(arg3), size_t(arg4), user_ptr<void>(arg5));
	case KEYCTL_PKEY_QUERY:
		if (arg3 != 0)
			return -EINVAL;
		return keyctl_pkey_query(id(arg2), uptr(arg4), user_ptr<void>(arg5));
	case KEYCTL_PKEY_ENCRYPT:
	case KEYCTL_PKEY_DECRYPT:
	case KEYCTL_PKEY_SIGN:
		return keyctl_pkey_e_d_s(option, user_ptr<const void>(arg2), uptr(arg3), user_ptr<const void>(arg4),
					 user_ptr<void>(arg5));
	case KEYCTL_PKEY_VERIFY:
		return keyctl_pkey_verify(user_ptr<const void>(arg2), uptr(arg3), user_ptr<const void>(arg4),
					  user_ptr<const void>(arg5));
	case KEYCTL_RESTRICT_KEYRING:
		return keyctl_restrict_keyring(id(arg2), uptr(arg3), uptr(arg4));
	case KEYCTL_MOVE:
		return keyctl_keyring_move(id(arg2), id(arg3), id(arg4), unsigned(arg5));
	case KEYCTL_CAPABILITIES:
		return keyctl_capabilities(user_ptr<unsigned char>(arg2), size_t(arg3));
	default:
		return -EOPNOTSUPP;
	}
}

} // extern "C"

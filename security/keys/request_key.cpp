// Key requests: a look-up in the caller's process keyrings and, when
// nothing is found and the caller gave callout information, construction
// by user space: a placeholder key under construction, an authorisation
// key for it, and "/sbin/request-key" started with a session keyring
// holding that authorisation, which instantiates or rejects the key while
// the requester waits.
#include "internal.h"

#include <ovrin/bitops.h>
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/sched.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/umh.h>
#include <ovrin/user_namespace.h>
#include <ovrin/wait_bit.h>
#include <uapi/ovrin/keyctl.h>

namespace {

// A failed construction leaves its placeholder negative this long, so
// repeats fail fast instead of starting new upcalls.
constexpr unsigned key_negative_timeout = 60;

struct key *err_key(long err)
{
	return static_cast<struct key *>(ERR_PTR(err));
}

int umh_keys_init(struct subprocess_info *info, struct cred *cred)
{
	return install_session_keyring_to_cred(cred, static_cast<struct key *>(info->data));
}

void umh_keys_cleanup(struct subprocess_info *info)
{
	key_put(static_cast<struct key *>(info->data));
}

int call_usermodehelper_keys(const char *path, char **argv, char **envp, struct key *session_keyring)
{
	struct subprocess_info *info = call_usermodehelper_setup(path, argv, envp, GFP_KERNEL, umh_keys_init,
								 umh_keys_cleanup, session_keyring);
	if (!info)
		return -ENOMEM;
	key_get(session_keyring);
	return call_usermodehelper_exec(info, UMH_WAIT_PROC);
}

// Runs the program with its session keyring; 0 when it left the key
// instantiated or rejected, -ENOKEY when not.
int run_request_key(const struct cred *cred, struct request_key_auth *rka, struct key *user_session,
		    struct key *keyring)
{
	struct key *key = rka->target_key;
	char uid_str[12], gid_str[12], key_str[12], keyring_str[3][12];
	snprintf(uid_str, sizeof uid_str, "%d", from_kuid(&init_user_ns, cred->fsuid));
	snprintf(gid_str, sizeof gid_str, "%d", from_kgid(&init_user_ns, cred->fsgid));
	snprintf(key_str, sizeof key_str, "%d", key->serial);
	snprintf(keyring_str[0], 12, "%d", key_serial(cred->thread_keyring));
	snprintf(keyring_str[1], 12, "%d", key_serial(cred->process_keyring));
	struct key *session = cred->session_keyring ? cred->session_keyring : user_session;
	snprintf(keyring_str[2], 12, "%d", key_serial(session));

	char path[] = "/sbin/request-key";
	char home[] = "HOME=/";
	char pathenv[] = "PATH=/sbin:/bin:/usr/sbin:/usr/bin";
	char *envp[] = {home, pathenv, nullptr};
	char *argv[] = {path,		rka->op,	key_str,	uid_str, gid_str,
			keyring_str[0], keyring_str[1], keyring_str[2], nullptr};
	int ret = call_usermodehelper_keys(path, argv, envp, keyring);
	if (ret < 0)
		return ret;
	// Whatever the program's status, what counts is the key.
	if (test_bit(KEY_FLAG_USER_CONSTRUCT, &key->flags) || key_validate(key) < 0)
		return -ENOKEY;
	return 0;
}

int call_sbin_request_key(struct key *authkey, void *)
{
	const struct cred *cred = current_cred();
	auto *rka = static_cast<struct request_key_auth *>(dereference_key_locked(authkey));
	struct key *user_session;
	int ret = look_up_user_keyrings(nullptr, &user_session);
	if (ret == 0) {
		char desc[20];
		snprintf(desc, sizeof desc, "_req.%u", rka->target_key->serial);
		struct key *keyring =
			keyring_alloc(desc, cred->fsuid, cred->fsgid, cred, KEY_POS_ALL | KEY_USR_VIEW | KEY_USR_READ,
				      KEY_ALLOC_QUOTA_OVERRUN, nullptr, nullptr);
		if (IS_ERR(keyring)) {
			ret = int(PTR_ERR(keyring));
		} else {
			ret = key_link(keyring, authkey);
			if (ret == 0)
				ret = run_request_key(cred, rka, user_session, keyring);
			key_put(keyring);
		}
		key_put(user_session);
	}
	complete_request_key(authkey, ret);
	return ret;
}

int construct_key(struct key *key, const void *callout_info, size_t callout_len, void *aux, struct key *dest_keyring)
{
	struct key *authkey = request_key_auth_new(key, "create", callout_info, callout_len, dest_keyring);
	if (IS_ERR(authkey))
		return int(PTR_ERR(authkey));
	request_key_actor_t actor = key->type->request_key ? key->type->request_key : call_sbin_request_key;
	int ret = actor(authkey, aux);
	WARN_ON(ret < 0 && !test_bit(KEY_FLAG_INVALIDATED, &authkey->flags));
	key_put(authkey);
	return ret;
}

// Picks the destination when the caller gave none, by its default.
int construct_get_dest_keyring(struct key **_dest_keyring)
{
	struct key *dest_keyring = *_dest_keyring;
	const struct cred *cred = current_cred();
	bool do_perm_check = true;
	int ret;

	if (dest_keyring) {
		key_get(dest_keyring);
	} else {
		switch (cred->jit_keyring) {
		case KEY_REQKEY_DEFL_DEFAULT:
		case KEY_REQKEY_DEFL_REQUESTOR_KEYRING:
			if (cred->request_key_auth) {
				struct key *authkey = cred->request_key_auth;
				down_read(&authkey->sem);
				auto *rka = static_cast<struct request_key_auth *>(dereference_key_locked(authkey));
				if (!test_bit(KEY_FLAG_REVOKED, &authkey->flags) && rka)
					dest_keyring = key_get(rka->dest_keyring);
				up_read(&authkey->sem);
				if (dest_keyring) {
					do_perm_check = false;
					break;
				}
			}
			[[fallthrough]];
		case KEY_REQKEY_DEFL_THREAD_KEYRING:
			dest_keyring = key_get(cred->thread_keyring);
			if (dest_keyring)
				break;
			[[fallthrough]];
		case KEY_REQKEY_DEFL_PROCESS_KEYRING:
			dest_keyring = key_get(cred->process_keyring);
			if (dest_keyring)
				break;
			[[fallthrough]];
		case KEY_REQKEY_DEFL_SESSION_KEYRING:
			dest_keyring = key_get(cred->session_keyring);
			if (dest_keyring)
				break;
			[[fallthrough]];
		case KEY_REQKEY_DEFL_USER_SESSION_KEYRING:
			ret = look_up_user_keyrings(nullptr, &dest_keyring);
			if (ret < 0)
				return ret;
			break;
		case KEY_REQKEY_DEFL_USER_KEYRING:
			ret = look_up_user_keyrings(&dest_keyring, nullptr);
			if (ret < 0)
				return ret;
			break;
		default:
			BUG();
		}
		if (do_perm_check) {
			ret = key_permission(make_key_ref(dest_keyring, true), KEY_NEED_WRITE);
			if (ret) {
				key_put(dest_keyring);
				return ret;
			}
		}
	}
	*_dest_keyring = dest_keyring;
	return 0;
}

// Makes the placeholder, or finds a key that appeared meanwhile (1, in
// *_key).
int construct_alloc_key(struct keyring_search_context *ctx, struct key *dest_keyring, unsigned long flags,
			struct key_user *user, struct key **_key)
{
	struct assoc_array_edit *edit = nullptr;
	key_perm_t perm = KEY_POS_VIEW | KEY_POS_SEARCH | KEY_POS_LINK | KEY_POS_SETATTR | KEY_USR_VIEW;
	if (ctx->index_key.type->read)
		perm |= KEY_POS_READ;
	if (ctx->index_key.type == &key_type_keyring || ctx->index_key.type->update)
		perm |= KEY_POS_WRITE;

	mutex_lock(&user->cons_lock);
	struct key *key = key_alloc(ctx->index_key.type, ctx->index_key.description, ctx->cred->fsuid, ctx->cred->fsgid,
				    ctx->cred, perm, flags, nullptr);
	if (IS_ERR(key)) {
		mutex_unlock(&user->cons_lock);
		*_key = nullptr;
		return int(PTR_ERR(key));
	}
	set_bit(KEY_FLAG_USER_CONSTRUCT, &key->flags);
	int ret;
	if (dest_keyring) {
		ret = __key_link_lock(dest_keyring, &key->index_key);
		if (ret < 0) {
			mutex_unlock(&user->cons_lock);
			key_put(key);
			*_key = nullptr;
			return ret;
		}
	}

	// A second look under the construction lock: two requesters of one
	// key end with one placeholder.
	mutex_lock(&key_construction_mutex);
	rcu_read_lock();
	key_ref_t key_ref = search_process_keyrings_rcu(ctx);
	rcu_read_unlock();
	if (!IS_ERR(key_ref)) {
		mutex_unlock(&key_construction_mutex);
		key_put(key);
		key = key_ref_to_ptr(key_ref);
		ret = 1;
		if (dest_keyring) {
			ret = __key_link_begin(dest_keyring, &key->index_key, &edit);
			if (ret == 0)
				ret = __key_link_check_live_key(dest_keyring, key);
			if (ret == 0)
				__key_link(dest_keyring, key, &edit);
			__key_link_end(dest_keyring, &key->index_key, edit);
			if (ret == 0)
				ret = 1;
		}
		mutex_unlock(&user->cons_lock);
		if (ret < 0) {
			key_put(key);
			*_key = nullptr;
			return ret;
		}
		*_key = key;
		return 1;
	}
	if (dest_keyring) {
		ret = __key_link_begin(dest_keyring, &key->index_key, &edit);
		if (ret < 0) {
			mutex_unlock(&key_construction_mutex);
			__key_link_end(dest_keyring, &key->index_key, edit);
			mutex_unlock(&user->cons_lock);
			key_put(key);
			*_key = nullptr;
			return ret;
		}
		__key_link(dest_keyring, key, &edit);
	}
	mutex_unlock(&key_construction_mutex);
	if (dest_keyring)
		__key_link_end(dest_keyring, &key->index_key, edit);
	mutex_unlock(&user->cons_lock);
	*_key = key;
	return 0;
}

struct key *construct_key_and_link(struct keyring_search_context *ctx, const char *callout_info, size_t callout_len,
				   void *aux, struct key *dest_keyring, unsigned long flags)
{
	if (ctx->index_key.type == &key_type_keyring)
		return err_key(-EPERM);
	int ret = construct_get_dest_keyring(&dest_keyring);
	if (ret)
		return err_key(ret);
	struct key_user *user = key_user_lookup(current_fsuid());
	if (!user) {
		key_put(dest_keyring);
		return err_key(-ENOMEM);
	}
	struct key *key;
	ret = construct_alloc_key(ctx, dest_keyring, flags, user, &key);
	key_user_put(user);
	if (ret == 0) {
		ret = construct_key(key, callout_info, callout_len, aux, dest_keyring);
		if (ret < 0) {
			key_reject_and_link(key, key_negative_timeout, ENOKEY, nullptr, nullptr);
			key_put(key);
			key_put(dest_keyring);
			return err_key(ret);
		}
	} else if (ret < 0) {
		key_put(dest_keyring);
		return err_key(ret);
	}
	key_put(dest_keyring);
	return key;
}

void search_context_init(struct keyring_search_context *ctx, struct key_type *type, const char *description,
			 struct key_tag *domain_tag, unsigned flags)
{
	ctx->index_key.type = type;
	ctx->index_key.domain_tag = domain_tag;
	ctx->index_key.description = description;
	ctx->index_key.desc_len = u16(strlen(description));
	ctx->cred = current_cred();
	ctx->match_data.cmp = key_default_cmp;
	ctx->match_data.raw_data = description;
	ctx->match_data.lookup_type = KEYRING_SEARCH_LOOKUP_DIRECT;
	ctx->flags = flags;
}

} // namespace

extern "C" {

void complete_request_key(struct key *authkey, int error)
{
	auto *rka = static_cast<struct request_key_auth *>(dereference_key_locked(authkey));
	if (error < 0)
		key_reject_and_link(rka->target_key, key_negative_timeout, ENOKEY, nullptr, authkey);
	else
		key_revoke(authkey);
}

int wait_for_key_construction(struct key *key, bool intr)
{
	int ret = wait_on_bit(&key->flags, KEY_FLAG_USER_CONSTRUCT, intr ? TASK_INTERRUPTIBLE : TASK_UNINTERRUPTIBLE);
	if (ret)
		return -ERESTARTSYS;
	short state = key_read_state(key);
	if (state < 0)
		return state;
	return key_validate(key);
}

struct key *request_key_and_link(struct key_type *type, const char *description, struct key_tag *domain_tag,
				 const void *callout_info, size_t callout_len, void *aux, struct key *dest_keyring,
				 unsigned long flags)
{
	struct keyring_search_context ctx = {};
	search_context_init(&ctx, type, description, domain_tag,
			    KEYRING_SEARCH_DO_STATE_CHECK | KEYRING_SEARCH_SKIP_EXPIRED | KEYRING_SEARCH_RECURSE);
	if (type->match_preparse) {
		int ret = type->match_preparse(&ctx.match_data);
		if (ret < 0)
			return err_key(ret);
	}

	rcu_read_lock();
	key_ref_t key_ref = search_process_keyrings_rcu(&ctx);
	rcu_read_unlock();

	struct key *key;
	if (!IS_ERR(key_ref)) {
		key = key_ref_to_ptr(key_ref);
		if (dest_keyring) {
			int ret = key_task_permission(key_ref, ctx.cred, KEY_NEED_LINK);
			if (!ret)
				ret = key_link(dest_keyring, key);
			if (ret < 0) {
				key_put(key);
				key = err_key(ret);
			}
		}
	} else if (PTR_ERR(key_ref) != -EAGAIN) {
		key = key_ref_to_ptr(key_ref);
	} else if (!callout_info) {
		key = err_key(-ENOKEY);
	} else {
		key = construct_key_and_link(&ctx, static_cast<const char *>(callout_info), callout_len, aux,
					     dest_keyring, flags);
	}
	if (type->match_free)
		type->match_free(&ctx.match_data);
	return key;
}

struct key *request_key_with_auxdata(struct key_type *type, const char *description, struct key_tag *domain_tag,
				     const void *callout_info, size_t callout_len, void *aux)
{
	struct key *key = request_key_and_link(type, description, domain_tag, callout_info, callout_len, aux, nullptr,
					       KEY_ALLOC_IN_QUOTA);
	if (!IS_ERR(key)) {
		int ret = wait_for_key_construction(key, false);
		if (ret < 0) {
			key_put(key);
			return err_key(ret);
		}
	}
	return key;
}

struct key *request_key_tag(struct key_type *type, const char *description, struct key_tag *domain_tag,
			    const char *callout_info)
{
	size_t callout_len = callout_info ? strlen(callout_info) : 0;
	return request_key_with_auxdata(type, description, domain_tag, callout_info, callout_len, nullptr);
}

struct key *request_key_rcu(struct key_type *type, const char *description, struct key_tag *domain_tag)
{
	struct keyring_search_context ctx = {};
	search_context_init(&ctx, type, description, domain_tag,
			    KEYRING_SEARCH_DO_STATE_CHECK | KEYRING_SEARCH_SKIP_EXPIRED);
	key_ref_t key_ref = search_process_keyrings_rcu(&ctx);
	if (IS_ERR(key_ref)) {
		long err = PTR_ERR(key_ref);
		return err_key(err == -EAGAIN ? -ENOKEY : err);
	}
	return key_ref_to_ptr(key_ref);
}

} // extern "C"

// Authorisation keys: what lets a request-key program instantiate the one
// key it was started for, holding the requester's credentials, the
// destination keyring and the callout information.
#include "internal.h"

#include <ovrin/bitops.h>
#include <ovrin/err.h>
#include <ovrin/math.h>
#include <ovrin/errno.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/seq_file.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/task.h>

namespace {

int request_key_auth_preparse(struct key_preparsed_payload *)
{
	return 0;
}

void request_key_auth_free_preparse(struct key_preparsed_payload *)
{
}

int request_key_auth_instantiate(struct key *key, struct key_preparsed_payload *prep)
{
	WRITE_ONCE(key->payload.rcu_data0, const_cast<void *>(prep->data));
	return 0;
}

void free_request_key_auth(struct request_key_auth *rka)
{
	if (!rka)
		return;
	key_put(rka->target_key);
	key_put(rka->dest_keyring);
	if (rka->cred)
		put_cred(rka->cred);
	kfree_sensitive(rka->callout_info);
	kfree(rka);
}

void request_key_auth_rcu_disposal(struct rcu_head *rcu)
{
	free_request_key_auth(container_of(rcu, struct request_key_auth, rcu));
}

void request_key_auth_revoke(struct key *key)
{
	auto *rka = static_cast<struct request_key_auth *>(dereference_key_locked(key));
	WRITE_ONCE(key->payload.rcu_data0, nullptr);
	if (rka)
		call_rcu(&rka->rcu, request_key_auth_rcu_disposal);
}

void request_key_auth_destroy(struct key *key)
{
	auto *rka = static_cast<struct request_key_auth *>(key->payload.rcu_data0);
	key->payload.rcu_data0 = nullptr;
	if (rka)
		call_rcu(&rka->rcu, request_key_auth_rcu_disposal);
}

void request_key_auth_describe(const struct key *key, struct seq_file *m)
{
	auto *rka = static_cast<struct request_key_auth *>(dereference_key_rcu(key));
	if (!rka)
		return;
	seq_puts(m, "key:");
	seq_puts(m, key->description);
	if (key_is_positive(key))
		seq_printf(m, " pid:%d ci:%zu", rka->pid, rka->callout_len);
}

long request_key_auth_read(const struct key *key, char *buffer, size_t buflen)
{
	auto *rka = static_cast<struct request_key_auth *>(dereference_key_locked(key));
	if (!rka)
		return -EKEYREVOKED;
	size_t datalen = rka->callout_len;
	if (buffer && buflen > 0)
		memcpy(buffer, rka->callout_info, ovrin::min<size_t>(buflen, datalen));
	return long(datalen);
}

} // namespace

extern "C" {

const struct key_type key_type_request_key_auth_template = {
	.name = ".request_key_auth",
	.def_datalen = sizeof(struct request_key_auth),
	.preparse = request_key_auth_preparse,
	.free_preparse = request_key_auth_free_preparse,
	.instantiate = request_key_auth_instantiate,
	.revoke = request_key_auth_revoke,
	.destroy = request_key_auth_destroy,
	.describe = request_key_auth_describe,
	.read = request_key_auth_read,
};

constinit struct key_type key_type_request_key_auth = {};

struct key *request_key_auth_new(struct key *target, const char *op, const void *callout_info, size_t callout_len,
				 struct key *dest_keyring)
{
	const struct cred *cred = current_cred();
	auto *rka = static_cast<struct request_key_auth *>(kzalloc(sizeof(struct request_key_auth), GFP_KERNEL));
	if (!rka)
		return static_cast<struct key *>(ERR_PTR(-ENOMEM));
	rka->callout_info = kmemdup(callout_info, callout_len ? callout_len : 1, GFP_KERNEL);
	if (!rka->callout_info) {
		kfree(rka);
		return static_cast<struct key *>(ERR_PTR(-ENOMEM));
	}
	rka->callout_len = callout_len;
	strscpy(rka->op, op, sizeof rka->op);

	// A program serving a request that asks for another key acts for the
	// first requester.
	if (cred->request_key_auth) {
		struct key *auth = cred->request_key_auth;
		down_read(&auth->sem);
		if (test_bit(KEY_FLAG_REVOKED, &auth->flags)) {
			up_read(&auth->sem);
			free_request_key_auth(rka);
			return static_cast<struct key *>(ERR_PTR(-EKEYREVOKED));
		}
		auto *irka = static_cast<struct request_key_auth *>(dereference_key_locked(auth));
		rka->cred = get_cred(irka->cred);
		rka->pid = irka->pid;
		up_read(&auth->sem);
	} else {
		rka->cred = get_cred(current_cred());
		rka->pid = task_tgid_vnr(current);
	}
	rka->target_key = key_get(target);
	rka->dest_keyring = key_get(dest_keyring);

	char desc[20];
	snprintf(desc, sizeof desc, "%x", target->serial);
	struct key *authkey = key_alloc(&key_type_request_key_auth, desc, cred->fsuid, cred->fsgid, cred,
					KEY_POS_VIEW | KEY_POS_READ | KEY_POS_SEARCH | KEY_POS_LINK | KEY_USR_VIEW,
					KEY_ALLOC_NOT_IN_QUOTA, nullptr);
	if (IS_ERR(authkey)) {
		free_request_key_auth(rka);
		return authkey;
	}
	int ret = key_instantiate_and_link(authkey, rka, 0, nullptr, nullptr);
	if (ret < 0) {
		key_put(authkey);
		free_request_key_auth(rka);
		return static_cast<struct key *>(ERR_PTR(ret));
	}
	return authkey;
}

struct key *key_get_instantiation_authkey(key_serial_t target_id)
{
	char description[16];
	snprintf(description, sizeof description, "%x", target_id);
	struct keyring_search_context ctx = {};
	ctx.index_key.type = &key_type_request_key_auth;
	ctx.index_key.description = description;
	ctx.index_key.desc_len = u16(strlen(description));
	ctx.cred = current_cred();
	ctx.match_data.cmp = key_default_cmp;
	ctx.match_data.raw_data = description;
	ctx.match_data.lookup_type = KEYRING_SEARCH_LOOKUP_DIRECT;
	ctx.flags = KEYRING_SEARCH_DO_STATE_CHECK | KEYRING_SEARCH_RECURSE;

	rcu_read_lock();
	key_ref_t authkey_ref = search_process_keyrings_rcu(&ctx);
	rcu_read_unlock();
	if (IS_ERR(authkey_ref)) {
		long err = PTR_ERR(authkey_ref);
		return static_cast<struct key *>(ERR_PTR(err == -EAGAIN ? -ENOKEY : err));
	}
	struct key *authkey = key_ref_to_ptr(authkey_ref);
	if (test_bit(KEY_FLAG_REVOKED, &authkey->flags)) {
		key_put(authkey);
		return static_cast<struct key *>(ERR_PTR(-EKEYREVOKED));
	}
	return authkey;
}

} // extern "C"

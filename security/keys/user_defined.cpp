// The general-purpose key types: "user" keys hold up to 32767 bytes that
// their owner may read back, "logon" keys the same bytes that never leave
// the kernel, described "service:name".  Payload records are swapped for
// lock-free readers and wiped before they are freed.
#include "internal.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/seq_file.h>
#include <ovrin/string.h>
#include <ovrin/user_key.h>

namespace {

void user_payload_free_rcu(struct rcu_head *head)
{
	struct user_key_payload *payload = container_of(head, struct user_key_payload, rcu);
	kfree_sensitive(payload);
}

int logon_vet_description(const char *desc)
{
	const char *p = strchr(desc, ':');
	return p && p != desc ? 0 : -EINVAL;
}

} // namespace

extern "C" {

int user_preparse(struct key_preparsed_payload *prep)
{
	size_t datalen = prep->datalen;
	if (datalen == 0 || datalen > 32767 || !prep->data)
		return -EINVAL;
	auto *upayload =
		static_cast<struct user_key_payload *>(kmalloc(sizeof(struct user_key_payload) + datalen, GFP_KERNEL));
	if (!upayload)
		return -ENOMEM;
	prep->quotalen = datalen;
	prep->payload.data[0] = upayload;
	upayload->datalen = u16(datalen);
	memcpy(upayload->data, prep->data, datalen);
	return 0;
}

void user_free_preparse(struct key_preparsed_payload *prep)
{
	kfree_sensitive(prep->payload.data[0]);
}

int user_update(struct key *key, struct key_preparsed_payload *prep)
{
	struct user_key_payload *zap = nullptr;
	int ret = key_payload_reserve(key, prep->datalen);
	if (ret < 0)
		return ret;
	key->expiry = prep->expiry;
	if (key_is_positive(key))
		zap = static_cast<struct user_key_payload *>(dereference_key_locked(key));
	barrier();
	WRITE_ONCE(key->payload.rcu_data0, prep->payload.data[0]);
	prep->payload.data[0] = nullptr;
	if (zap)
		call_rcu(&zap->rcu, user_payload_free_rcu);
	return 0;
}

void user_revoke(struct key *key)
{
	auto *upayload = static_cast<struct user_key_payload *>(dereference_key_locked(key));
	key_payload_reserve(key, 0);
	if (upayload) {
		WRITE_ONCE(key->payload.rcu_data0, nullptr);
		call_rcu(&upayload->rcu, user_payload_free_rcu);
	}
}

void user_destroy(struct key *key)
{
	kfree_sensitive(key->payload.data[0]);
}

void user_describe(const struct key *key, struct seq_file *m)
{
	seq_puts(m, key->description);
	if (key_is_positive(key))
		seq_printf(m, ": %u", key->datalen);
}

long user_read(const struct key *key, char *buffer, size_t buflen)
{
	auto *upayload = static_cast<const struct user_key_payload *>(dereference_key_locked(key));
	long ret = upayload->datalen;
	if (buffer && buflen > 0) {
		if (buflen > upayload->datalen)
			buflen = upayload->datalen;
		memcpy(buffer, upayload->data, buflen);
	}
	return ret;
}

const struct key_type key_type_user_template = {
	.name = "user",
	.preparse = user_preparse,
	.free_preparse = user_free_preparse,
	.instantiate = generic_key_instantiate,
	.update = user_update,
	.revoke = user_revoke,
	.destroy = user_destroy,
	.describe = user_describe,
	.read = user_read,
};

const struct key_type key_type_logon_template = {
	.name = "logon",
	.vet_description = logon_vet_description,
	.preparse = user_preparse,
	.free_preparse = user_free_preparse,
	.instantiate = generic_key_instantiate,
	.update = user_update,
	.revoke = user_revoke,
	.destroy = user_destroy,
	.describe = user_describe,
};

constinit struct key_type key_type_user = {};
constinit struct key_type key_type_logon = {};

} // extern "C"

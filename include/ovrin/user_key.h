// The "user" and "logon" key types, whose operations other key types
// reuse: the payload is one record of the caller's bytes.
#pragma once

#include <ovrin/key.h>

struct user_key_payload {
	struct rcu_head rcu;
	unsigned short datalen;
	char data[] __aligned(__alignof__(u64));
};

__BEGIN_DECLS
extern struct key_type key_type_user;
extern struct key_type key_type_logon;

int user_preparse(struct key_preparsed_payload *prep);
void user_free_preparse(struct key_preparsed_payload *prep);
int user_update(struct key *key, struct key_preparsed_payload *prep);
void user_revoke(struct key *key);
void user_destroy(struct key *key);
void user_describe(const struct key *key, struct seq_file *m);
long user_read(const struct key *key, char *buffer, size_t buflen);
__END_DECLS

inline struct user_key_payload *user_key_payload_locked(const struct key *key)
{
	return static_cast<struct user_key_payload *>(dereference_key_locked(key));
}

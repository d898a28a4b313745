// Signature verification against the system keyrings, and the blacklist
// of certificate and binary hashes.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/crypto/public_key.h>
#include <ovrin/types.h>

struct seq_file;
struct key_preparsed_payload;

struct pkcs7_message;

// trusted_keys values: the secondary keyring, and a platform keyring this
// system does not have.
#define VERIFY_USE_SECONDARY_KEYRING ((struct key *)1UL)
#define VERIFY_USE_PLATFORM_KEYRING ((struct key *)2UL)

__BEGIN_DECLS
extern struct key *builtin_trusted_keys;
extern struct key *secondary_trusted_keys;
extern struct key *blacklist_keyring;
extern struct key_type key_type_blacklist;

int verify_pkcs7_signature(const void *data, size_t len, const void *raw_pkcs7, size_t pkcs7_len,
			   struct key *trusted_keys, enum key_being_used_for usage,
			   int (*view_content)(void *ctx, const void *data, size_t len, size_t asn1hdrlen), void *ctx);
int verify_pkcs7_message_sig(const void *data, size_t len, struct pkcs7_message *pkcs7, struct key *trusted_keys,
			     enum key_being_used_for usage,
			     int (*view_content)(void *ctx, const void *data, size_t len, size_t asn1hdrlen),
			     void *ctx);
int load_certificate_list(const u8 cert_list[], unsigned long list_size, const struct key *keyring);
int system_trusted_keyring_init(void);
int load_system_certificate_list(void);

int blacklist_init(void);
int blacklist_vet_description(const char *desc);
int blacklist_preparse(struct key_preparsed_payload *prep);
void blacklist_free_preparse(struct key_preparsed_payload *prep);
void blacklist_describe(const struct key *key, struct seq_file *m);
int mark_hash_blacklisted(const char *hash);
// -EPERM when the binary's hash is blacklisted, else 0.
int is_binary_blacklisted(const u8 *hash, size_t hash_len);
// -EKEYREJECTED when the hash of the given type ("tbs", "bin") is
// blacklisted, else 0.
int is_hash_blacklisted(const u8 *hash, size_t hash_len, const char *type);
__END_DECLS

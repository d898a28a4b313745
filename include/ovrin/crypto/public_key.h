// Asymmetric keys: the key type's payload and identifiers, its parsers and
// subtypes, the public-key material and signatures the subtype checks,
// and the public-key operations on a key.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/err.h>
#include <ovrin/key.h>
#include <ovrin/list.h>
#include <ovrin/oid_registry.h>
#include <ovrin/types.h>
#include <uapi/ovrin/keyctl.h>

struct seq_file;
struct module;

// What the four payload words of an asymmetric key hold.
enum asymmetric_payload_bits {
	asym_crypto,  // the subtype's key material (a public_key)
	asym_subtype, // the asymmetric_key_subtype operating the key
	asym_key_ids, // an asymmetric_key_ids
	asym_auth,    // the subtype's authentication data (a public_key_signature)
};

struct asymmetric_key_id {
	unsigned short len;
	unsigned char data[];
};

struct asymmetric_key_ids {
	void *id[2];
};

struct kernel_pkey_query;
struct kernel_pkey_params;
struct public_key_signature;

struct asymmetric_key_subtype {
	struct module *owner;
	const char *name;
	unsigned short name_len;
	void (*describe)(const struct key *key, struct seq_file *m);
	void (*destroy)(void *payload_crypto, void *payload_auth);
	int (*query)(const struct kernel_pkey_params *params, struct kernel_pkey_query *info);
	int (*eds_op)(struct kernel_pkey_params *params, const void *in, void *out);
	int (*verify_signature)(const struct key *key, const struct public_key_signature *sig);
};

struct asymmetric_key_parser {
	struct list_head link;
	struct module *owner;
	const char *name;
	// 0, -EBADMSG when the data is not of this format, or another error.
	int (*parse)(struct key_preparsed_payload *prep);
};

struct public_key {
	void *key;
	u32 keylen;
	enum OID algo;
	void *params;
	u32 paramlen;
	bool key_is_private;
	const char *id_type;
	const char *pkey_algo;
};

struct public_key_signature {
	struct asymmetric_key_id *auth_ids[2];
	u8 *s;
	u32 s_size;
	u8 *digest;
	u32 digest_size;
	const char *pkey_algo;
	const char *hash_algo;
	const char *encoding;
	const void *data;
	unsigned int data_size;
};

enum kernel_pkey_operation {
	kernel_pkey_encrypt,
	kernel_pkey_decrypt,
	kernel_pkey_sign,
	kernel_pkey_verify,
};

struct kernel_pkey_params {
	struct key *key;
	const char *encoding;
	const char *hash_algo;
	char *info;
	u32 in_len;
	union {
		u32 out_len;
		u32 in2_len;
	};
	u8 op; // enum kernel_pkey_operation
};

struct kernel_pkey_query {
	u32 supported_ops;
	u32 key_size;
	u16 max_data_size;
	u16 max_sig_size;
	u16 max_enc_size;
	u16 max_dec_size;
};

enum key_being_used_for {
	VERIFYING_MODULE_SIGNATURE,
	VERIFYING_FIRMWARE_SIGNATURE,
	VERIFYING_KEXEC_PE_SIGNATURE,
	VERIFYING_KEY_SIGNATURE,
	VERIFYING_KEY_SELF_SIGNATURE,
	VERIFYING_UNSPECIFIED_SIGNATURE,
	NR__KEY_BEING_USED_FOR
};

__BEGIN_DECLS
extern const char *const key_being_used_for[NR__KEY_BEING_USED_FOR];
extern struct key_type key_type_asymmetric;
extern const struct asymmetric_key_subtype public_key_subtype;

int register_asymmetric_key_parser(struct asymmetric_key_parser *parser);
void unregister_asymmetric_key_parser(struct asymmetric_key_parser *parser);

struct asymmetric_key_id *asymmetric_key_generate_id(const void *val_1, size_t len_1, const void *val_2, size_t len_2);
bool asymmetric_key_id_same(const struct asymmetric_key_id *kid1, const struct asymmetric_key_id *kid2);
bool asymmetric_key_id_partial(const struct asymmetric_key_id *kid1, const struct asymmetric_key_id *kid2);
int __asymmetric_key_hex_to_key_id(const char *id, struct asymmetric_key_id *match_id, size_t hexlen);
struct asymmetric_key_id *asymmetric_key_hex_to_key_id(const char *id);
struct key *find_asymmetric_key(struct key *keyring, const struct asymmetric_key_id *id_0,
				const struct asymmetric_key_id *id_1, bool partial);

// The key type's operations.
int asymmetric_key_preparse(struct key_preparsed_payload *prep);
void asymmetric_key_free_preparse(struct key_preparsed_payload *prep);
int asymmetric_key_match_preparse(struct key_match_data *match_data);
void asymmetric_key_match_free(struct key_match_data *match_data);
void asymmetric_key_destroy(struct key *key);
void asymmetric_key_describe(const struct key *key, struct seq_file *m);
bool asymmetric_key_cmp(const struct key *key, const struct key_match_data *match_data);
bool asymmetric_key_cmp_partial(const struct key *key, const struct key_match_data *match_data);
int asymmetric_key_init(void);
void asymmetric_key_cleanup(void);

// Operations on a key.
int query_asymmetric_key(const struct kernel_pkey_params *params, struct kernel_pkey_query *info);
int asymmetric_key_eds_op(struct kernel_pkey_params *params, const void *in, void *out);
int encrypt_blob(struct kernel_pkey_params *params, const void *data, void *enc);
int decrypt_blob(struct kernel_pkey_params *params, const void *enc, void *data);
int create_signature(struct kernel_pkey_params *params, const void *data, void *enc);
int asymmetric_key_verify_signature(struct kernel_pkey_params *params, const void *in, const void *in2);
int verify_signature(const struct key *key, const struct public_key_signature *sig);

// The public-key subtype.
int public_key_verify_signature(const struct public_key *pkey, const struct public_key_signature *sig);
int public_key_verify_signature_2(const struct key *key, const struct public_key_signature *sig);
void public_key_describe(const struct key *asymmetric_key, struct seq_file *m);
void public_key_destroy(void *payload0, void *payload3);
int software_key_query(const struct kernel_pkey_params *params, struct kernel_pkey_query *info);
int software_key_eds_op(struct kernel_pkey_params *params, const void *in, void *out);
int software_key_determine_akcipher(const char *encoding, const char *hash_algo, const struct public_key *pkey,
				    char alg_name[128]);
void public_key_free(struct public_key *key);

// Keyring link restrictions.
int restrict_link_by_signature(struct key *dest_keyring, const struct key_type *type, const union key_payload *payload,
			       struct key *trust_keyring);
int restrict_link_by_key_or_keyring(struct key *dest_keyring, const struct key_type *type,
				    const union key_payload *payload, struct key *trusted);
int restrict_link_by_key_or_keyring_chain(struct key *dest_keyring, const struct key_type *type,
					  const union key_payload *payload, struct key *trusted);
struct key_restriction *asymmetric_lookup_restriction(const char *restriction);
struct key_restriction *asymmetric_restriction_alloc(key_restrict_link_func_t check, struct key *key);
int ca_keys_setup(char *str);
// The system keyrings' checks.
int restrict_link_by_builtin_trusted(struct key *dest_keyring, const struct key_type *type,
				     const union key_payload *payload, struct key *restriction_key);
int restrict_link_by_builtin_and_secondary_trusted(struct key *dest_keyring, const struct key_type *type,
						   const union key_payload *payload, struct key *restrict_key);
void public_key_signature_free(struct public_key_signature *sig);
__END_DECLS

inline const struct asymmetric_key_subtype *asymmetric_key_subtype(const struct key *key)
{
	return static_cast<const struct asymmetric_key_subtype *>(key->payload.data[asym_subtype]);
}

inline const struct asymmetric_key_ids *asymmetric_key_ids(const struct key *key)
{
	return static_cast<const struct asymmetric_key_ids *>(key->payload.data[asym_key_ids]);
}

// The "asymmetric" key type: its parsers (tried in registration order),
// binary key identifiers and the "id:"/"ex:" search criteria, finding a
// key by identifier, and the operations a key's subtype carries out.
#include <ovrin/bug.h>
#include <ovrin/crypto/public_key.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/hex.h>
#include <ovrin/init.h>
#include <ovrin/module.h>
#include <ovrin/printk.h>
#include <ovrin/rwsem.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

const char *const key_being_used_for[NR__KEY_BEING_USED_FOR] = {
	"mod sig", "firmware sig", "kexec PE sig", "key sig", "key self sig", "unspec sig",
};
EXPORT_SYMBOL_GPL(key_being_used_for);

struct key_type key_type_asymmetric;
EXPORT_SYMBOL_GPL(key_type_asymmetric);

namespace {

struct list_head asymmetric_key_parsers;
BSS_INIT_LIST_HEAD(asymmetric_key_parsers, &asymmetric_key_parsers);
struct rw_semaphore asymmetric_key_parsers_sem;
BSS_INIT_LIST_HEAD(asymmetric_key_parsers_sem, &asymmetric_key_parsers_sem.wait_list);

// Frees what a preparse or a key holds beyond the subtype's own data.
void release_payload(const struct asymmetric_key_subtype *subtype, void *crypto, void *auth,
		     struct asymmetric_key_ids *kids)
{
	if (subtype) {
		subtype->destroy(crypto, auth);
		module_put(subtype->owner);
	}
	if (kids) {
		kfree(kids->id[0]);
		kfree(kids->id[1]);
		kfree(kids);
	}
}

// The key's subtype and material, checked before an operation.
int check_key(const struct key *key, const struct asymmetric_key_subtype **subtype)
{
	if (!key || key->type != &key_type_asymmetric)
		return -EINVAL;
	*subtype = asymmetric_key_subtype(key);
	if (!*subtype || !key->payload.data[asym_crypto])
		return -EINVAL;
	return 0;
}

} // namespace

extern "C" {

int register_asymmetric_key_parser(struct asymmetric_key_parser *parser)
{
	struct asymmetric_key_parser *cursor;
	ovrin::write_guard guard(asymmetric_key_parsers_sem);
	list_for_each_entry(cursor, &asymmetric_key_parsers, link) {
		if (strcmp(cursor->name, parser->name) == 0) {
			pr_err("Asymmetric key parser '%s' already registered\n", parser->name);
			return -EEXIST;
		}
	}
	list_add_tail(&parser->link, &asymmetric_key_parsers);
	pr_notice("Asymmetric key parser '%s' registered\n", parser->name);
	return 0;
}
EXPORT_SYMBOL_GPL(register_asymmetric_key_parser);

void unregister_asymmetric_key_parser(struct asymmetric_key_parser *parser)
{
	{
		ovrin::write_guard guard(asymmetric_key_parsers_sem);
		list_del(&parser->link);
	}
	pr_notice("Asymmetric key parser '%s' unregistered\n", parser->name);
}
EXPORT_SYMBOL_GPL(unregister_asymmetric_key_parser);

struct asymmetric_key_id *asymmetric_key_generate_id(const void *val_1, size_t len_1, const void *val_2, size_t len_2)
{
	if (len_1 + len_2 > 0xffff)
		return static_cast<struct asymmetric_key_id *>(ERR_PTR(-EINVAL));
	auto *kid = static_cast<struct asymmetric_key_id *>(
		kmalloc(sizeof(struct asymmetric_key_id) + len_1 + len_2, GFP_KERNEL));
	if (!kid)
		return static_cast<struct asymmetric_key_id *>(ERR_PTR(-ENOMEM));
	kid->len = static_cast<unsigned short>(len_1 + len_2);
	memcpy(kid->data, val_1, len_1);
	memcpy(kid->data + len_1, val_2, len_2);
	return kid;
}
EXPORT_SYMBOL_GPL(asymmetric_key_generate_id);

bool asymmetric_key_id_same(const struct asymmetric_key_id *kid1, const struct asymmetric_key_id *kid2)
{
	if (!kid1 || !kid2)
		return false;
	if (kid1->len != kid2->len)
		return false;
	return memcmp(kid1->data, kid2->data, kid1->len) == 0;
}
EXPORT_SYMBOL_GPL(asymmetric_key_id_same);

bool asymmetric_key_id_partial(const struct asymmetric_key_id *kid1, const struct asymmetric_key_id *kid2)
{
	if (!kid1 || !kid2)
		return false;
	if (kid1->len < kid2->len)
		return false;
	return memcmp(kid1->data + (kid1->len - kid2->len), kid2->data, kid2->len) == 0;
}
EXPORT_SYMBOL_GPL(asymmetric_key_id_partial);

int __asymmetric_key_hex_to_key_id(const char *id, struct asymmetric_key_id *match_id, size_t hexlen)
{
	match_id->len = static_cast<unsigned short>(hexlen);
	return hex2bin(match_id->data, id, hexlen);
}

struct asymmetric_key_id *asymmetric_key_hex_to_key_id(const char *id)
{
	size_t asciihexlen = strlen(id);
	if (asciihexlen == 0 || (asciihexlen & 1) || asciihexlen / 2 > 0xffff)
		return static_cast<struct asymmetric_key_id *>(ERR_PTR(-EINVAL));
	auto *match_id = static_cast<struct asymmetric_key_id *>(
		kmalloc(sizeof(struct asymmetric_key_id) + asciihexlen / 2, GFP_KERNEL));
	if (!match_id)
		return static_cast<struct asymmetric_key_id *>(ERR_PTR(-ENOMEM));
	int ret = __asymmetric_key_hex_to_key_id(id, match_id, asciihexlen / 2);
	if (ret < 0) {
		kfree(match_id);
		return static_cast<struct asymmetric_key_id *>(ERR_PTR(-EINVAL));
	}
	return match_id;
}

struct key *find_asymmetric_key(struct key *keyring, const struct asymmetric_key_id *id_0,
				const struct asymmetric_key_id *id_1, bool partial)
{
	BUG_ON(!id_0 && !id_1);
	const struct asymmetric_key_id *lookup = id_0 ? id_0 : id_1;

	char *req = static_cast<char *>(kmalloc(2 * lookup->len + 4, GFP_KERNEL));
	if (!req)
		return static_cast<struct key *>(ERR_PTR(-ENOMEM));
	memcpy(req, partial ? "id:" : "ex:", 3);
	char *p = bin2hex(req + 3, lookup->data, lookup->len);
	*p = '\0';
	pr_debug("Look up: \"%s\"\n", req);

	key_ref_t ref = keyring_search(make_key_ref(keyring, true), &key_type_asymmetric, req, true);
	if (IS_ERR(ref))
		pr_debug("Request for key '%s' err %ld\n", req, PTR_ERR(ref));
	kfree(req);
	if (IS_ERR(ref)) {
		switch (PTR_ERR(ref)) {
		case -EACCES:
		case -ENOTDIR:
		case -EAGAIN:
			return static_cast<struct key *>(ERR_PTR(-ENOKEY));
		default:
			return static_cast<struct key *>(ERR_PTR(PTR_ERR(ref)));
		}
	}
	struct key *key = key_ref_to_ptr(ref);
	if (id_0 && id_1) {
		const struct asymmetric_key_ids *kids = asymmetric_key_ids(key);
		if (!kids || !kids->id[1]) {
			pr_debug("First ID matches, but second is missing\n");
			key_put(key);
			return static_cast<struct key *>(ERR_PTR(-EKEYREJECTED));
		}
		if (!asymmetric_key_id_same(id_1, static_cast<const struct asymmetric_key_id *>(kids->id[1]))) {
			pr_debug("First ID matches, but second does not\n");
			key_put(key);
			return static_cast<struct key *>(ERR_PTR(-EKEYREJECTED));
		}
	}
	return key;
}
EXPORT_SYMBOL_GPL(find_asymmetric_key);

bool asymmetric_key_cmp(const struct key *key, const struct key_match_data *match_data)
{
	const struct asymmetric_key_ids *kids = asymmetric_key_ids(key);
	auto *match_id = static_cast<const struct asymmetric_key_id *>(match_data->preparsed);
	if (!kids || !match_id)
		return false;
	for (void *id : kids->id)
		if (asymmetric_key_id_same(static_cast<const struct asymmetric_key_id *>(id), match_id))
			return true;
	return false;
}

bool asymmetric_key_cmp_partial(const struct key *key, const struct key_match_data *match_data)
{
	const struct asymmetric_key_ids *kids = asymmetric_key_ids(key);
	auto *match_id = static_cast<const struct asymmetric_key_id *>(match_data->preparsed);
	if (!kids || !match_id)
		return false;
	for (void *id : kids->id)
		if (asymmetric_key_id_partial(static_cast<const struct asymmetric_key_id *>(id), match_id))
			return true;
	return false;
}

int asymmetric_key_match_preparse(struct key_match_data *match_data)
{
	const char *spec = static_cast<const char *>(match_data->raw_data);
	bool (*cmp)(const struct key *, const struct key_match_data *);

	if (!spec || !*spec)
		return -EINVAL;
	if (strncmp(spec, "id:", 3) == 0)
		cmp = asymmetric_key_cmp_partial;
	else if (strncmp(spec, "ex:", 3) == 0)
		cmp = asymmetric_key_cmp;
	else
		return 0; // the default match: the description
	struct asymmetric_key_id *match_id = asymmetric_key_hex_to_key_id(spec + 3);
	if (IS_ERR(match_id))
		return PTR_ERR(match_id);
	match_data->preparsed = match_id;
	match_data->cmp = cmp;
	match_data->lookup_type = KEYRING_SEARCH_LOOKUP_ITERATE;
	return 0;
}

void asymmetric_key_match_free(struct key_match_data *match_data)
{
	kfree(match_data->preparsed);
}

void asymmetric_key_describe(const struct key *key, struct seq_file *m)
{
	const struct asymmetric_key_subtype *subtype = asymmetric_key_subtype(key);
	const struct asymmetric_key_ids *kids = asymmetric_key_ids(key);

	seq_puts(m, key->description);
	if (!subtype)
		return;
	seq_puts(m, ": ");
	subtype->describe(key, m);
	if (kids && kids->id[1]) {
		auto *kid = static_cast<const struct asymmetric_key_id *>(kids->id[1]);
		unsigned int n = kid->len > 4 ? 4 : kid->len;
		const unsigned char *p = kid->data + kid->len - n;
		seq_putc(m, ' ');
		for (unsigned int i = 0; i < n; i++)
			seq_printf(m, "%02x", p[i]);
	}
	seq_puts(m, " [");
	// No key usage flags are kept.
	seq_putc(m, ']');
}

int asymmetric_key_preparse(struct key_preparsed_payload *prep)
{
	struct asymmetric_key_parser *parser;
	int ret = -EBADMSG;

	if (prep->datalen == 0)
		return -EINVAL;
	ovrin::read_guard guard(asymmetric_key_parsers_sem);
	list_for_each_entry(parser, &asymmetric_key_parsers, link) {
		pr_debug("Trying parser '%s'\n", parser->name);
		ret = parser->parse(prep);
		if (ret != -EBADMSG) {
			pr_debug("Parser recognised the format (ret %d)\n", ret);
			break;
		}
	}
	return ret;
}

void asymmetric_key_free_preparse(struct key_preparsed_payload *prep)
{
	release_payload(static_cast<const struct asymmetric_key_subtype *>(prep->payload.data[asym_subtype]),
			prep->payload.data[asym_crypto], prep->payload.data[asym_auth],
			static_cast<struct asymmetric_key_ids *>(prep->payload.data[asym_key_ids]));
	kfree(prep->description);
}

void asymmetric_key_destroy(struct key *key)
{
	auto *subtype = static_cast<const struct asymmetric_key_subtype *>(key->payload.data[asym_subtype]);
	auto *kids = static_cast<struct asymmetric_key_ids *>(key->payload.data[asym_key_ids]);
	void *data = key->payload.data[asym_crypto];
	void *auth = key->payload.data[asym_auth];

	key->payload.data[asym_crypto] = nullptr;
	key->payload.data[asym_subtype] = nullptr;
	key->payload.data[asym_key_ids] = nullptr;
	key->payload.data[asym_auth] = nullptr;
	release_payload(subtype, data, auth, kids);
}

int query_asymmetric_key(const struct kernel_pkey_params *params, struct kernel_pkey_query *info)
{
	const struct asymmetric_key_subtype *subtype;
	int ret = check_key(params->key, &subtype);
	if (ret)
		return ret;
	if (!subtype->query)
		return -ENOTSUPP;
	return subtype->query(params, info);
}
EXPORT_SYMBOL_GPL(query_asymmetric_key);

int asymmetric_key_eds_op(struct kernel_pkey_params *params, const void *in, void *out)
{
	const struct asymmetric_key_subtype *subtype;
	int ret = check_key(params->key, &subtype);
	if (ret)
		return ret;
	if (!subtype->eds_op)
		return -ENOTSUPP;
	return subtype->eds_op(params, in, out);
}

int encrypt_blob(struct kernel_pkey_params *params, const void *data, void *enc)
{
	params->op = kernel_pkey_encrypt;
	return asymmetric_key_eds_op(params, data, enc);
}
EXPORT_SYMBOL_GPL(encrypt_blob);

int decrypt_blob(struct kernel_pkey_params *params, const void *enc, void *data)
{
	params->op = kernel_pkey_decrypt;
	return asymmetric_key_eds_op(params, enc, data);
}
EXPORT_SYMBOL_GPL(decrypt_blob);

int create_signature(struct kernel_pkey_params *params, const void *data, void *enc)
{
	params->op = kernel_pkey_sign;
	return asymmetric_key_eds_op(params, data, enc);
}
EXPORT_SYMBOL_GPL(create_signature);

int verify_signature(const struct key *key, const struct public_key_signature *sig)
{
	const struct asymmetric_key_subtype *subtype;
	int ret = check_key(key, &subtype);
	if (ret)
		return ret;
	if (!subtype->verify_signature)
		return -ENOTSUPP;
	return subtype->verify_signature(key, sig);
}
EXPORT_SYMBOL_GPL(verify_signature);

int asymmetric_key_verify_signature(struct kernel_pkey_params *params, const void *in, const void *in2)
{
	struct public_key_signature sig = {};
	sig.digest = static_cast<u8 *>(const_cast<void *>(in));
	sig.digest_size = params->in_len;
	sig.s = static_cast<u8 *>(const_cast<void *>(in2));
	sig.s_size = params->in2_len;
	sig.hash_algo = params->hash_algo;
	sig.encoding = params->encoding;
	return verify_signature(params->key, &sig);
}

int asymmetric_key_init(void)
{
	key_type_asymmetric.name = "asymmetric";
	key_type_asymmetric.preparse = asymmetric_key_preparse;
	key_type_asymmetric.free_preparse = asymmetric_key_free_preparse;
	key_type_asymmetric.instantiate = generic_key_instantiate;
	key_type_asymmetric.match_preparse = asymmetric_key_match_preparse;
	key_type_asymmetric.match_free = asymmetric_key_match_free;
	key_type_asymmetric.destroy = asymmetric_key_destroy;
	key_type_asymmetric.describe = asymmetric_key_describe;
	key_type_asymmetric.lookup_restriction = asymmetric_lookup_restriction;
	key_type_asymmetric.asym_query = query_asymmetric_key;
	key_type_asymmetric.asym_eds_op = asymmetric_key_eds_op;
	key_type_asymmetric.asym_verify_signature = asymmetric_key_verify_signature;
	return register_key_type(&key_type_asymmetric);
}

void asymmetric_key_cleanup(void)
{
	unregister_key_type(&key_type_asymmetric);
}

} // extern "C"

device_initcall(asymmetric_key_init);

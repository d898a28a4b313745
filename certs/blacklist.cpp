// The ".blacklist" keyring and its "blacklist" keys: digests of
// certificates ("tbs:<hex>") and binaries ("bin:<hex>") that must never be
// trusted.  The compiled-in list is empty here.
#include <ovrin/cred.h>
#include <ovrin/ctype.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/hex.h>
#include <ovrin/init.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/verification.h>

struct key *blacklist_keyring;
struct key_type key_type_blacklist;

namespace {

// The compiled-in descriptions, ended by an empty entry.
const char *const blacklist_hashes[] = {nullptr};

} // namespace

extern "C" {

int blacklist_vet_description(const char *desc)
{
	const char *p = strchr(desc, ':');
	if (!p || p == desc)
		return -EINVAL;
	size_t n = 0;
	for (p++; *p; p++, n++)
		if (!isxdigit(*p))
			return -EINVAL;
	return n == 0 || (n & 1) ? -EINVAL : 0;
}

int blacklist_preparse(struct key_preparsed_payload *prep)
{
	return prep->datalen > 0 ? -EINVAL : 0;
}

void blacklist_free_preparse(struct key_preparsed_payload *)
{
}

void blacklist_describe(const struct key *key, struct seq_file *m)
{
	seq_puts(m, key->description);
}

int mark_hash_blacklisted(const char *hash)
{
	key_ref_t key = key_create_or_update(make_key_ref(blacklist_keyring, true), "blacklist", hash, nullptr, 0,
					     0x1f010000, KEY_ALLOC_NOT_IN_QUOTA | KEY_ALLOC_BUILT_IN);
	if (IS_ERR(key)) {
		pr_err("blacklist: Problem blacklisting hash (%ld)\n", PTR_ERR(key));
		return PTR_ERR(key);
	}
	key_ref_put(key);
	return 0;
}

int is_hash_blacklisted(const u8 *hash, size_t hash_len, const char *type)
{
	if (!blacklist_keyring)
		return 0; // before start-up made it: nothing is blacklisted
	size_t tl = strlen(type);
	char *buffer = static_cast<char *>(kmalloc(tl + 1 + hash_len * 2 + 1, GFP_KERNEL));
	if (!buffer)
		return -ENOMEM;
	memcpy(buffer, type, tl);
	buffer[tl] = ':';
	*bin2hex(buffer + tl + 1, hash, hash_len) = 0;
	key_ref_t kref = keyring_search(make_key_ref(blacklist_keyring, true), &key_type_blacklist, buffer, false);
	kfree(buffer);
	if (IS_ERR(kref))
		return 0;
	key_ref_put(kref);
	return -EKEYREJECTED;
}
EXPORT_SYMBOL_GPL(is_hash_blacklisted);

int is_binary_blacklisted(const u8 *hash, size_t hash_len)
{
	return is_hash_blacklisted(hash, hash_len, "bin") == -EKEYREJECTED ? -EPERM : 0;
}
EXPORT_SYMBOL_GPL(is_binary_blacklisted);

int blacklist_init(void)
{
	key_type_blacklist.name = "blacklist";
	key_type_blacklist.vet_description = blacklist_vet_description;
	key_type_blacklist.preparse = blacklist_preparse;
	key_type_blacklist.free_preparse = blacklist_free_preparse;
	key_type_blacklist.instantiate = generic_key_instantiate;
	key_type_blacklist.describe = blacklist_describe;
	if (register_key_type(&key_type_blacklist) < 0)
		panic("Can't allocate system blacklist key type\n");
	blacklist_keyring = keyring_alloc(".blacklist", GLOBAL_ROOT_UID, GLOBAL_ROOT_GID, current_cred(), 0x1f0b0000,
					  KEY_ALLOC_NOT_IN_QUOTA | KEY_ALLOC_SET_KEEP, nullptr, nullptr);
	if (IS_ERR(blacklist_keyring))
		panic("Can't allocate system blacklist keyring\n");
	for (const char *const *bl = blacklist_hashes; *bl; bl++)
		if (mark_hash_blacklisted(*bl) < 0)
			pr_err("blacklist: - blacklisting failed\n");
	return 0;
}

} // extern "C"

device_initcall(blacklist_init);

// Keyrings: keys whose payload is a set of links to other keys, kept in an
// associative array by the linked keys' index keys (type, domain tag and
// description hashed so that keyrings gather under slot 0 of the root).
// Searches run under RCU; links, unlinks, moves and clears hold the
// keyring's semaphore, and keyring-into-keyring links also the link lock
// so that no two opposite links race into a cycle.
#include "internal.h"

#include <ovrin/bitops.h>
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/net_namespace.h>
#include <ovrin/nsproxy.h>
#include <ovrin/sched.h>
#include <ovrin/seq_file.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>

namespace {

// Links to keyrings carry bit 1 in the array (bit 0 is the array's own).
constexpr unsigned long KEYRING_PTR_SUBTYPE = 0x2UL;

bool keyring_ptr_is_keyring(const void *x)
{
	return (unsigned long)x & KEYRING_PTR_SUBTYPE;
}

struct key *keyring_ptr_to_key(const void *x)
{
	return reinterpret_cast<struct key *>((unsigned long)x & ~3UL);
}

void *keyring_key_to_ptr(struct key *key)
{
	if (key->type == &key_type_keyring)
		return reinterpret_cast<void *>((unsigned long)key | KEYRING_PTR_SUBTYPE);
	return key;
}

u64 mult_64x32_and_fold(u64 x, u32 y)
{
	u64 hi = (u64)(u32)(x >> 32) * y;
	u64 lo = (u64)(u32)x * y;
	return lo + ((u64)(u32)hi << 32) + (hi >> 32);
}

void hash_key_type_and_desc(struct keyring_index_key *index_key)
{
	constexpr u32 seed = 9207;
	constexpr unsigned fan_mask = 0xf;
	const char *description = index_key->description;
	unsigned n = index_key->desc_len;

	u64 acc = mult_64x32_and_fold((unsigned long)index_key->type, n + 13);
	acc = mult_64x32_and_fold(acc, seed);
	acc = mult_64x32_and_fold(acc, (unsigned long)index_key->domain_tag);
	acc = mult_64x32_and_fold(acc, seed);
	do {
		u32 piece = 0;
		unsigned m = n > 4 ? 4 : n;
		for (unsigned i = 0; i < m; i++)
			piece |= u32(u8(description[i])) << (8 * i);
		description += m;
		n -= m;
		acc = mult_64x32_and_fold(acc, piece);
		acc = mult_64x32_and_fold(acc, seed);
	} while (n > 0);

	u32 hash = u32(acc) ^ u32(acc >> 32);
	// Keyrings have 0 in the low nibble and nothing else does, so that
	// every keyring sits under the root's slot 0.
	if (index_key->type != &key_type_keyring && (hash & fan_mask) == 0)
		hash |= (hash >> 28) | 1;
	else if (index_key->type == &key_type_keyring && (hash & fan_mask) != 0)
		hash = (hash + (hash << 4)) & ~fan_mask;
	index_key->hash = hash;
}

unsigned long keyring_get_key_chunk(const void *data, int level)
{
	const auto *index_key = static_cast<const struct keyring_index_key *>(data);
	int chunk = level / 32;
	switch (chunk) {
	case 0:
		return index_key->hash;
	case 1:
		return index_key->x;
	case 2:
		return (unsigned long)index_key->type;
	case 3:
		return (unsigned long)index_key->domain_tag;
	default:
		if (index_key->desc_len <= 2)
			return 0;
		int offset = 2 + (chunk - 4) * 4;
		int desc_len = index_key->desc_len;
		if (offset >= desc_len)
			return 0;
		unsigned long c = 0;
		int n = desc_len - offset;
		if (n > 4)
			n = 4;
		for (int i = 0; i < n; i++)
			c = (c << 8) | u8(index_key->description[offset + i]);
		// The first byte is the most significant of a full chunk.
		return c << (8 * (4 - n));
	}
}

unsigned long keyring_get_object_key_chunk(const void *object, int level)
{
	return keyring_get_key_chunk(&keyring_ptr_to_key(object)->index_key, level);
}

bool keyring_compare_object(const void *object, const void *data)
{
	const auto *index_key = static_cast<const struct keyring_index_key *>(data);
	const struct key *key = keyring_ptr_to_key(object);
	return key->index_key.type == index_key->type && key->index_key.domain_tag == index_key->domain_tag &&
	       key->index_key.desc_len == index_key->desc_len &&
	       memcmp(key->index_key.description, index_key->description, index_key->desc_len) == 0;
}

int keyring_diff_objects(const void *object, const void *data)
{
	const struct keyring_index_key *a = &keyring_ptr_to_key(object)->index_key;
	const auto *b = static_cast<const struct keyring_index_key *>(data);
	const unsigned long words_a[4] = {a->hash, a->x, (unsigned long)a->type, (unsigned long)a->domain_tag};
	const unsigned long words_b[4] = {b->hash, b->x, (unsigned long)b->type, (unsigned long)b->domain_tag};
	for (int i = 0; i < 4; i++) {
		unsigned long d = words_a[i] ^ words_b[i];
		if (d)
			return i * 4 * 8 + int(__ffs(d));
	}
	for (int i = 2; i < a->desc_len; i++) {
		u8 d = u8(a->description[i] ^ b->description[i]);
		if (d)
			return (16 + i) * 8 + int(__ffs(d));
	}
	return -1;
}

void keyring_free_object(void *object)
{
	key_put(keyring_ptr_to_key(object));
}

constexpr struct assoc_array_ops keyring_assoc_array_ops = {
	.get_key_chunk = keyring_get_key_chunk,
	.get_object_key_chunk = keyring_get_object_key_chunk,
	.compare_object = keyring_compare_object,
	.diff_objects = keyring_diff_objects,
	.free_object = keyring_free_object,
};

int keyring_preparse(struct key_preparsed_payload *prep)
{
	return prep->datalen != 0 ? -EINVAL : 0;
}

void keyring_free_preparse(struct key_preparsed_payload *)
{
}

// Guards every user namespace's list of named keyrings.
constinit DEFINE_SPINLOCK(keyring_name_lock);

int keyring_instantiate(struct key *keyring, struct key_preparsed_payload *)
{
	assoc_array_init(&keyring->keys);
	INIT_LIST_HEAD(&keyring->name_link);
	// Keyrings with a name a user may give (not empty, no leading dot)
	// can be found by it in their maker's user namespace.
	const char *desc = keyring->description;
	if (desc && desc[0] && desc[0] != '.') {
		struct user_namespace *ns = current_cred()->user_ns;
		ovrin::spin_lock_guard lock(keyring_name_lock);
		if (!ns->keyring_name_list.next)
			INIT_LIST_HEAD(&ns->keyring_name_list);
		list_add_tail(&keyring->name_link, &ns->keyring_name_list);
	}
	return 0;
}

void keyring_revoke(struct key *keyring)
{
	struct assoc_array_edit *edit = assoc_array_clear(&keyring->keys, &keyring_assoc_array_ops);
	if (!IS_ERR(edit)) {
		if (edit)
			assoc_array_apply_edit(edit);
		key_payload_reserve(keyring, 0);
	}
}

void keyring_destroy(struct key *keyring)
{
	if (keyring->name_link.next && !list_empty(&keyring->name_link)) {
		ovrin::spin_lock_guard lock(keyring_name_lock);
		list_del_init(&keyring->name_link);
	}
	if (keyring->restrict_link) {
		struct key_restriction *keyres = keyring->restrict_link;
		key_put(keyres->key);
		kfree(keyres);
	}
	assoc_array_destroy(&keyring->keys, &keyring_assoc_array_ops);
}

void keyring_describe(const struct key *keyring, struct seq_file *m)
{
	if (keyring->description)
		seq_puts(m, keyring->description);
	else
		seq_puts(m, "[anon]");
	if (key_is_positive(keyring)) {
		if (keyring->keys.nr_leaves_on_tree != 0)
			seq_printf(m, ": %lu", keyring->keys.nr_leaves_on_tree);
		else
			seq_puts(m, ": empty");
	}
}

struct keyring_read_iterator_context {
	size_t buflen;
	size_t count;
	key_serial_t *buffer;
};

int keyring_read_iterator(const void *object, void *data)
{
	auto *ctx = static_cast<struct keyring_read_iterator_context *>(data);
	if (ctx->count >= ctx->buflen)
		return 1;
	*ctx->buffer++ = keyring_ptr_to_key(object)->serial;
	ctx->count += sizeof(key_serial_t);
	return 0;
}

long keyring_read(const struct key *keyring, char *buffer, size_t buflen)
{
	if (buflen & (sizeof(key_serial_t) - 1))
		return -EINVAL;
	if (buffer && buflen) {
		struct keyring_read_iterator_context ctx = {buflen, 0, reinterpret_cast<key_serial_t *>(buffer)};
		int ret = assoc_array_iterate(&keyring->keys, keyring_read_iterator, &ctx);
		if (ret < 0)
			return ret;
	}
	return long(keyring->keys.nr_leaves_on_tree * sizeof(key_serial_t));
}

// The per-key step of a search.
int keyring_search_iterator(const void *object, void *iterator_data)
{
	auto *ctx = static_cast<struct keyring_search_context *>(iterator_data);
	const struct key *key = keyring_ptr_to_key(object);
	unsigned long kflags = READ_ONCE(key->flags);
	short state = key_read_state(key);

	if (key->type != ctx->index_key.type)
		return 0;
	if (ctx->flags & KEYRING_SEARCH_DO_STATE_CHECK) {
		time64_t expiry = READ_ONCE(key->expiry);
		if (kflags & ((1UL << KEY_FLAG_INVALIDATED) | (1UL << KEY_FLAG_REVOKED))) {
			ctx->result = make_key_ref(static_cast<struct key *>(ERR_PTR(-EKEYREVOKED)), false);
			return ctx->skipped_ret;
		}
		if (expiry && ctx->now >= expiry) {
			if (!(ctx->flags & KEYRING_SEARCH_SKIP_EXPIRED))
				ctx->result = make_key_ref(static_cast<struct key *>(ERR_PTR(-EKEYEXPIRED)), false);
			return ctx->skipped_ret;
		}
	}
	if (!ctx->match_data.cmp(key, &ctx->match_data))
		return 0;
	if (!(ctx->flags & KEYRING_SEARCH_NO_CHECK_PERM) &&
	    key_task_permission(make_key_ref(key, ctx->possessed), ctx->cred, KEY_NEED_SEARCH) < 0) {
		ctx->result = make_key_ref(static_cast<struct key *>(ERR_PTR(-EACCES)), false);
		return ctx->skipped_ret;
	}
	if ((ctx->flags & KEYRING_SEARCH_DO_STATE_CHECK) && state < 0) {
		ctx->result = make_key_ref(static_cast<struct key *>(ERR_PTR(state)), false);
		return ctx->skipped_ret;
	}
	ctx->result = make_key_ref(key, ctx->possessed);
	return 1;
}

// A walk down nested keyrings: the keyrings above the current one.
struct nested_search {
	struct keyring_search_context *ctx;
	// The keyring being searched is on it while its nested ones are
	// visited.
	struct key *stack[KEYRING_SEARCH_MAX_DEPTH + 1];
	int sp;
	// The search is over: found, or too deep with detection on.
	bool found;
	bool too_deep;
	// The keyring the match was linked in.
	struct key *holder;
};

bool search_one_keyring(struct key *keyring, struct nested_search *s);

int nested_keyring_visit(const void *object, void *data)
{
	auto *s = static_cast<struct nested_search *>(data);
	if (!keyring_ptr_is_keyring(object))
		return 0;
	struct keyring_search_context *ctx = s->ctx;
	struct key *nested = keyring_ptr_to_key(object);
	if (s->sp > KEYRING_SEARCH_MAX_DEPTH) {
		if (ctx->flags & KEYRING_SEARCH_DETECT_TOO_DEEP) {
			ctx->result = make_key_ref(static_cast<struct key *>(ERR_PTR(-ELOOP)), false);
			s->too_deep = true;
		}
		// Give up on the keyring holding it.
		return 1;
	}
	if (!(ctx->flags & KEYRING_SEARCH_NO_CHECK_PERM) &&
	    key_task_permission(make_key_ref(nested, ctx->possessed), ctx->cred, KEY_NEED_SEARCH) < 0)
		return 0;
	return search_one_keyring(nested, s) ? 1 : 0;
}

// Searches keyring's own links, then its nested keyrings depth-first;
// true once the search is over.
bool search_one_keyring(struct key *keyring, struct nested_search *s)
{
	struct keyring_search_context *ctx = s->ctx;
	unsigned long kflags = READ_ONCE(keyring->flags);
	if (kflags & ((1UL << KEY_FLAG_INVALIDATED) | (1UL << KEY_FLAG_REVOKED)))
		return false;

	if (ctx->match_data.lookup_type == KEYRING_SEARCH_LOOKUP_ITERATE) {
		if (assoc_array_iterate(&keyring->keys, ctx->iterator, ctx) == 1)
			goto found;
	} else {
		const void *object = assoc_array_find(&keyring->keys, &keyring_assoc_array_ops, &ctx->index_key);
		if (object && ctx->iterator(object, ctx) == 1)
			goto found;
	}
	if (!(ctx->flags & KEYRING_SEARCH_RECURSE))
		return false;

	s->stack[s->sp++] = keyring;
	assoc_array_iterate(&keyring->keys, nested_keyring_visit, s);
	s->sp--;
	return s->found || s->too_deep;

found:
	s->found = true;
	s->holder = keyring;
	if (!(ctx->flags & KEYRING_SEARCH_NO_UPDATE_TIME)) {
		key_ref_to_ptr(ctx->result)->last_used_at = ctx->now;
		keyring->last_used_at = ctx->now;
		for (int i = 0; i < s->sp; i++)
			s->stack[i]->last_used_at = ctx->now;
	}
	return true;
}

bool search_nested_keyrings(struct key *keyring, struct keyring_search_context *ctx)
{
	// The stack is written before it is read: only the rest starts
	// cleared.
	struct nested_search s;
	s.ctx = ctx;
	s.sp = 0;
	s.found = false;
	s.too_deep = false;
	s.holder = nullptr;
	// An index key copied from a key has its hash already.
	if (ctx->index_key.description && !ctx->index_key.hash)
		key_set_index_key(&ctx->index_key);

	if (ctx->match_data.lookup_type == KEYRING_SEARCH_LOOKUP_ITERATE ||
	    keyring_compare_object(keyring, &ctx->index_key)) {
		ctx->skipped_ret = 2;
		switch (ctx->iterator(keyring_key_to_ptr(keyring), ctx)) {
		case 1:
			return true;
		case 2:
			return false;
		default:
			break;
		}
	}
	ctx->skipped_ret = 0;
	return search_one_keyring(keyring, &s) && s.found;
}

// Cycle detection's iterator: meeting the keyring being linked into is a
// cycle.
int keyring_detect_cycle_iterator(const void *object, void *iterator_data)
{
	auto *ctx = static_cast<struct keyring_search_context *>(iterator_data);
	const struct key *key = keyring_ptr_to_key(object);
	if (key != ctx->match_data.raw_data)
		return 0;
	ctx->result = make_key_ref(static_cast<struct key *>(ERR_PTR(-EDEADLK)), false);
	return 1;
}

int keyring_detect_cycle(struct key *a, struct key *b)
{
	struct keyring_search_context ctx = {};
	ctx.index_key = a->index_key;
	ctx.match_data.raw_data = a;
	ctx.match_data.lookup_type = KEYRING_SEARCH_LOOKUP_DIRECT;
	ctx.iterator = keyring_detect_cycle_iterator;
	ctx.flags = KEYRING_SEARCH_NO_STATE_CHECK | KEYRING_SEARCH_NO_UPDATE_TIME | KEYRING_SEARCH_NO_CHECK_PERM |
		    KEYRING_SEARCH_DETECT_TOO_DEEP | KEYRING_SEARCH_RECURSE;
	rcu_read_lock();
	search_nested_keyrings(b, &ctx);
	rcu_read_unlock();
	return IS_ERR(ctx.result) ? int(PTR_ERR(ctx.result)) : 0;
}

bool keyring_gc_select_iterator(void *object, void *iterator_data)
{
	struct key *key = keyring_ptr_to_key(object);
	time64_t *limit = static_cast<time64_t *>(iterator_data);
	if (key_is_dead(key, *limit))
		return false;
	key_get(key);
	return true;
}

int keyring_gc_check_iterator(const void *object, void *iterator_data)
{
	const struct key *key = keyring_ptr_to_key(object);
	time64_t *limit = static_cast<time64_t *>(iterator_data);
	return key_is_dead(key, *limit) ? 1 : 0;
}

} // namespace

constinit struct mutex keyring_serialise_link_lock = {};
BSS_INIT_LIST_HEAD(keyring_serialise_link_lock, &keyring_serialise_link_lock.wait_list);
constinit struct rw_semaphore keyring_serialise_restrict_sem = {};
BSS_INIT_LIST_HEAD(keyring_serialise_restrict_sem, &keyring_serialise_restrict_sem.wait_list);

extern "C" {

constinit struct key_tag default_domain_tag = {};
BSS_INIT_WORD(default_domain_tag_usage, reinterpret_cast<unsigned long *>(&default_domain_tag.usage), 1);

// Copied into place at start-up: a writable type costs no initialised
// data that way.
const struct key_type key_type_keyring_template = {
	.name = "keyring",
	.preparse = keyring_preparse,
	.free_preparse = keyring_free_preparse,
	.instantiate = keyring_instantiate,
	.revoke = keyring_revoke,
	.destroy = keyring_destroy,
	.describe = keyring_describe,
	.read = keyring_read,
};

constinit struct key_type key_type_keyring = {};

void key_set_index_key(struct keyring_index_key *index_key)
{
	size_t n = index_key->desc_len < 2 ? index_key->desc_len : 2;
	index_key->desc[0] = index_key->desc[1] = 0;
	memcpy(index_key->desc, index_key->description, n);
	if (!index_key->domain_tag) {
		if (index_key->type->flags & KEY_TYPE_NET_DOMAIN)
			index_key->domain_tag = current->nsproxy->net_ns->key_domain;
		else
			index_key->domain_tag = &default_domain_tag;
	}
	hash_key_type_and_desc(index_key);
}

bool key_put_tag(struct key_tag *tag)
{
	if (refcount_dec_and_test(&tag->usage)) {
		kfree_rcu(tag, rcu);
		return true;
	}
	return false;
}

void key_remove_domain(struct key_tag *domain_tag)
{
	domain_tag->removed = true;
	if (!key_put_tag(domain_tag))
		key_schedule_gc_links();
}

struct key *keyring_alloc(const char *description, kuid_t uid, kgid_t gid, const struct cred *cred, key_perm_t perm,
			  unsigned long flags, struct key_restriction *restrict_link, struct key *dest)
{
	struct key *keyring = key_alloc(&key_type_keyring, description, uid, gid, cred, perm, flags, restrict_link);
	if (!IS_ERR(keyring)) {
		int ret = key_instantiate_and_link(keyring, nullptr, 0, dest, nullptr);
		if (ret < 0) {
			key_put(keyring);
			keyring = static_cast<struct key *>(ERR_PTR(ret));
		}
	}
	return keyring;
}

int restrict_link_reject(struct key *, const struct key_type *, const union key_payload *, struct key *)
{
	return -EPERM;
}

bool key_default_cmp(const struct key *key, const struct key_match_data *match_data)
{
	return strcmp(key->description, static_cast<const char *>(match_data->raw_data)) == 0;
}

key_ref_t keyring_search_rcu(key_ref_t keyring_ref, struct keyring_search_context *ctx)
{
	struct key *keyring = key_ref_to_ptr(keyring_ref);
	ctx->iterator = keyring_search_iterator;
	ctx->possessed = is_key_possessed(keyring_ref);
	ctx->result = make_key_ref(static_cast<struct key *>(ERR_PTR(-EAGAIN)), false);

	if (keyring->type != &key_type_keyring)
		return make_key_ref(static_cast<struct key *>(ERR_PTR(-ENOTDIR)), false);
	if (!(ctx->flags & KEYRING_SEARCH_NO_CHECK_PERM)) {
		int err = key_task_permission(keyring_ref, ctx->cred, KEY_NEED_SEARCH);
		if (err < 0)
			return make_key_ref(static_cast<struct key *>(ERR_PTR(err)), false);
	}
	ctx->now = ktime_get_real_seconds();
	if (search_nested_keyrings(keyring, ctx))
		__key_get(key_ref_to_ptr(ctx->result));
	return ctx->result;
}

key_ref_t keyring_search(key_ref_t keyring, struct key_type *type, const char *description, bool recurse)
{
	struct keyring_search_context ctx = {};
	ctx.index_key.type = type;
	ctx.index_key.description = description;
	ctx.index_key.desc_len = u16(strlen(description));
	ctx.cred = current_cred();
	ctx.match_data.cmp = key_default_cmp;
	ctx.match_data.raw_data = description;
	ctx.match_data.lookup_type = KEYRING_SEARCH_LOOKUP_DIRECT;
	ctx.flags = KEYRING_SEARCH_DO_STATE_CHECK;
	if (recurse)
		ctx.flags |= KEYRING_SEARCH_RECURSE;
	if (type->match_preparse) {
		int ret = type->match_preparse(&ctx.match_data);
		if (ret < 0)
			return make_key_ref(static_cast<struct key *>(ERR_PTR(ret)), false);
	}
	rcu_read_lock();
	key_ref_t key = keyring_search_rcu(keyring, &ctx);
	rcu_read_unlock();
	if (type->match_free)
		type->match_free(&ctx.match_data);
	return key;
}

key_ref_t find_key_to_update(key_ref_t keyring_ref, const struct keyring_index_key *index_key)
{
	struct key *keyring = key_ref_to_ptr(keyring_ref);
	const void *object = assoc_array_find(&keyring->keys, &keyring_assoc_array_ops, index_key);
	if (!object)
		return nullptr;
	struct key *key = keyring_ptr_to_key(object);
	if (key->flags & ((1UL << KEY_FLAG_INVALIDATED) | (1UL << KEY_FLAG_REVOKED)))
		return nullptr;
	__key_get(key);
	return make_key_ref(key, is_key_possessed(keyring_ref));
}

int __key_link_lock(struct key *keyring, const struct keyring_index_key *index_key)
{
	if (keyring->type != &key_type_keyring)
		return -ENOTDIR;
	down_write(&keyring->sem);
	if (index_key->type == &key_type_keyring)
		mutex_lock(&keyring_serialise_link_lock);
	return 0;
}

int __key_link_begin(struct key *keyring, const struct keyring_index_key *index_key, struct assoc_array_edit **edit_p)
{
	BUG_ON(index_key->desc_len == 0);
	BUG_ON(*edit_p != nullptr);
	if (test_bit(KEY_FLAG_REVOKED, &keyring->flags))
		return -EKEYREVOKED;

	struct assoc_array_edit *edit =
		assoc_array_insert(&keyring->keys, &keyring_assoc_array_ops, index_key, nullptr);
	if (IS_ERR(edit))
		return int(PTR_ERR(edit));
	// A link that replaces one of the same index key costs nothing more.
	if (!assoc_array_edit_replaces(edit)) {
		int ret = key_payload_reserve(keyring, keyring->datalen + sizeof(key_serial_t));
		if (ret < 0) {
			assoc_array_cancel_edit(edit);
			return ret;
		}
	}
	*edit_p = edit;
	return 0;
}

int __key_link_check_restriction(struct key *keyring, struct key *key)
{
	if (!keyring->restrict_link || !keyring->restrict_link->check)
		return 0;
	return keyring->restrict_link->check(keyring, key->type, &key->payload, keyring->restrict_link->key);
}

int __key_link_check_live_key(struct key *keyring, struct key *key)
{
	if (key->type == &key_type_keyring)
		return keyring_detect_cycle(keyring, key);
	return 0;
}

void __key_link(struct key *keyring, struct key *key, struct assoc_array_edit **edit)
{
	__key_get(key);
	assoc_array_insert_set_object(*edit, keyring_key_to_ptr(key));
	assoc_array_apply_edit(*edit);
	*edit = nullptr;
}

void __key_link_end(struct key *keyring, const struct keyring_index_key *index_key, struct assoc_array_edit *edit)
{
	BUG_ON(index_key->type == nullptr);
	if (edit) {
		if (!assoc_array_edit_replaces(edit))
			key_payload_reserve(keyring, keyring->datalen - sizeof(key_serial_t));
		assoc_array_cancel_edit(edit);
	}
	up_write(&keyring->sem);
	if (index_key->type == &key_type_keyring)
		mutex_unlock(&keyring_serialise_link_lock);
}

int key_link(struct key *keyring, struct key *key)
{
	struct assoc_array_edit *edit = nullptr;
	int ret = __key_link_lock(keyring, &key->index_key);
	if (ret < 0)
		return ret;
	ret = __key_link_begin(keyring, &key->index_key, &edit);
	if (ret < 0)
		goto out;
	ret = __key_link_check_restriction(keyring, key);
	if (ret == 0)
		ret = __key_link_check_live_key(keyring, key);
	if (ret == 0)
		__key_link(keyring, key, &edit);
out:
	__key_link_end(keyring, &key->index_key, edit);
	return ret;
}

int key_unlink(struct key *keyring, struct key *key)
{
	if (keyring->type != &key_type_keyring)
		return -ENOTDIR;
	down_write(&keyring->sem);
	int ret = 0;
	struct assoc_array_edit *edit = assoc_array_delete(&keyring->keys, &keyring_assoc_array_ops, &key->index_key);
	if (IS_ERR(edit)) {
		ret = int(PTR_ERR(edit));
	} else if (!edit) {
		ret = -ENOENT;
	} else {
		assoc_array_apply_edit(edit);
		key_payload_reserve(keyring, keyring->datalen - sizeof(key_serial_t));
	}
	up_write(&keyring->sem);
	return ret;
}

__cold int key_move(struct key *key, struct key *from_keyring, struct key *to_keyring, unsigned int flags)
{
	if (from_keyring == to_keyring)
		return 0;
	if (from_keyring->type != &key_type_keyring || to_keyring->type != &key_type_keyring)
		return -ENOTDIR;

	struct key *first = from_keyring < to_keyring ? from_keyring : to_keyring;
	struct key *second = first == from_keyring ? to_keyring : from_keyring;
	down_write(&first->sem);
	down_write(&second->sem);
	bool serialise = key->type == &key_type_keyring;
	if (serialise)
		mutex_lock(&keyring_serialise_link_lock);

	int ret;
	struct assoc_array_edit *from_edit = nullptr, *to_edit = nullptr;
	bool reserved = false;
	from_edit = assoc_array_delete(&from_keyring->keys, &keyring_assoc_array_ops, &key->index_key);
	if (IS_ERR(from_edit)) {
		ret = int(PTR_ERR(from_edit));
		from_edit = nullptr;
		goto out;
	}
	ret = -ENOENT;
	if (!from_edit)
		goto out;
	to_edit = assoc_array_insert(&to_keyring->keys, &keyring_assoc_array_ops, &key->index_key, nullptr);
	if (IS_ERR(to_edit)) {
		ret = int(PTR_ERR(to_edit));
		to_edit = nullptr;
		goto out;
	}
	ret = -EEXIST;
	if (assoc_array_edit_replaces(to_edit) && (flags & 0x1))
		goto out;
	if (!assoc_array_edit_replaces(to_edit)) {
		if (test_bit(KEY_FLAG_REVOKED, &to_keyring->flags)) {
			ret = -EKEYREVOKED;
			goto out;
		}
		ret = key_payload_reserve(to_keyring, to_keyring->datalen + sizeof(key_serial_t));
		if (ret < 0)
			goto out;
		reserved = true;
	}
	ret = __key_link_check_restriction(to_keyring, key);
	if (ret == 0)
		ret = __key_link_check_live_key(to_keyring, key);
	if (ret < 0)
		goto out;

	assoc_array_apply_edit(from_edit);
	from_edit = nullptr;
	key_payload_reserve(from_keyring, from_keyring->datalen - sizeof(key_serial_t));
	__key_link(to_keyring, key, &to_edit);
	reserved = false;
out:
	if (reserved)
		key_payload_reserve(to_keyring, to_keyring->datalen - sizeof(key_serial_t));
	if (to_edit)
		assoc_array_cancel_edit(to_edit);
	if (from_edit)
		assoc_array_cancel_edit(from_edit);
	if (serialise)
		mutex_unlock(&keyring_serialise_link_lock);
	up_write(&second->sem);
	up_write(&first->sem);
	return ret;
}

int keyring_clear(struct key *keyring)
{
	if (keyring->type != &key_type_keyring)
		return -ENOTDIR;
	down_write(&keyring->sem);
	int ret = 0;
	struct assoc_array_edit *edit = assoc_array_clear(&keyring->keys, &keyring_assoc_array_ops);
	if (IS_ERR(edit)) {
		ret = int(PTR_ERR(edit));
	} else {
		if (edit)
			assoc_array_apply_edit(edit);
		key_payload_reserve(keyring, 0);
	}
	up_write(&keyring->sem);
	return ret;
}

bool key_is_dead(const struct key *key, time64_t limit)
{
	time64_t expiry = key->expiry;
	if (expiry != TIME64_MAX) {
		if (!(key->type->flags & KEY_TYPE_INSTANT_REAP))
			limit -= key_gc_delay;
		if (expiry <= limit)
			return true;
	}
	return (key->flags & ((1UL << KEY_FLAG_DEAD) | (1UL << KEY_FLAG_INVALIDATED))) || key->domain_tag->removed;
}

void keyring_gc(struct key *keyring, time64_t limit)
{
	if (keyring->flags & ((1UL << KEY_FLAG_INVALIDATED) | (1UL << KEY_FLAG_REVOKED)))
		return;
	rcu_read_lock();
	int dead = assoc_array_iterate(&keyring->keys, keyring_gc_check_iterator, &limit);
	rcu_read_unlock();
	if (!dead)
		return;
	down_write(&keyring->sem);
	assoc_array_gc(&keyring->keys, &keyring_assoc_array_ops, keyring_gc_select_iterator, &limit);
	key_payload_reserve(keyring, keyring->keys.nr_leaves_on_tree * sizeof(key_serial_t));
	up_write(&keyring->sem);
}

void keyring_restriction_gc(struct key *keyring, struct key_type *dead_type)
{
	struct key_restriction *keyres = keyring->restrict_link;
	if (!keyres || keyres->keytype != dead_type)
		return;
	down_write(&keyring->sem);
	keyres->check = restrict_link_reject;
	struct key *key = keyres->key;
	keyres->key = nullptr;
	keyres->keytype = nullptr;
	up_write(&keyring->sem);
	key_put(key);
}

__cold struct key *find_keyring_by_name(const char *name, bool uid_keyring)
{
	if (!name)
		return static_cast<struct key *>(ERR_PTR(-EINVAL));
	const struct cred *cred = current_cred();
	struct user_namespace *ns = cred->user_ns;
	ovrin::spin_lock_guard lock(keyring_name_lock);
	if (!ns->keyring_name_list.next)
		return static_cast<struct key *>(ERR_PTR(-ENOKEY));
	struct key *keyring;
	list_for_each_entry(keyring, &ns->keyring_name_list, name_link) {
		if (!kuid_has_mapping(ns, keyring->user->uid))
			continue;
		if (test_bit(KEY_FLAG_REVOKED, &keyring->flags))
			continue;
		if (strcmp(keyring->description, name) != 0)
			continue;
		if (uid_keyring) {
			if (!test_bit(KEY_FLAG_UID_KEYRING, &keyring->flags))
				continue;
		} else if (key_permission(make_key_ref(keyring, false), KEY_NEED_SEARCH) < 0) {
			continue;
		}
		// A keyring on its way out is passed over.
		if (!refcount_inc_not_zero(&keyring->usage))
			continue;
		keyring->last_used_at = ktime_get_real_seconds();
		return keyring;
	}
	return static_cast<struct key *>(ERR_PTR(-ENOKEY));
}

void key_free_user_ns(struct user_namespace *ns)
{
	{
		ovrin::spin_lock_guard lock(keyring_name_lock);
		if (ns->keyring_name_list.next) {
			while (!list_empty(&ns->keyring_name_list))
				list_del_init(ns->keyring_name_list.next);
		}
	}
	key_put(ns->user_keyring_register);
	key_put(ns->persistent_keyring_register);
	ns->user_keyring_register = nullptr;
	ns->persistent_keyring_register = nullptr;
}

// Whether following restriction keys from keyring leads back to it.
static bool keyring_restriction_cycle(struct key *dest_keyring, struct key_restriction *keyres)
{
	for (struct key *key = keyres->key; key && key_is_keyring(key);) {
		if (key == dest_keyring)
			return true;
		if (!key->restrict_link)
			break;
		key = key->restrict_link->key;
	}
	return false;
}

int keyring_restrict(key_ref_t keyring_ref, const char *type, const char *restriction)
{
	struct key *keyring = key_ref_to_ptr(keyring_ref);
	if (keyring->type != &key_type_keyring)
		return -ENOTDIR;
	struct key_restriction *restrict_link;
	struct key_type *restrict_type = nullptr;
	if (!type) {
		restrict_link = static_cast<struct key_restriction *>(kzalloc(sizeof *restrict_link, GFP_KERNEL));
		if (!restrict_link)
			return -ENOMEM;
		restrict_link->check = restrict_link_reject;
	} else {
		restrict_type = key_type_lookup(type);
		if (IS_ERR(restrict_type))
			return int(PTR_ERR(restrict_type));
		if (!restrict_type->lookup_restriction) {
			key_type_put(restrict_type);
			return -ENOENT;
		}
		restrict_link = restrict_type->lookup_restriction(restriction);
		if (IS_ERR(restrict_link)) {
			key_type_put(restrict_type);
			return int(PTR_ERR(restrict_link));
		}
	}
	int ret = 0;
	down_write(&keyring->sem);
	down_write(&keyring_serialise_restrict_sem);
	if (keyring->restrict_link)
		ret = -EEXIST;
	else if (keyring_restriction_cycle(keyring, restrict_link))
		ret = -EDEADLK;
	else
		keyring->restrict_link = restrict_link;
	up_write(&keyring_serialise_restrict_sem);
	up_write(&keyring->sem);
	if (ret < 0) {
		key_put(restrict_link->key);
		kfree(restrict_link);
	}
	if (restrict_type)
		key_type_put(restrict_type);
	return ret;
}

} // extern "C"

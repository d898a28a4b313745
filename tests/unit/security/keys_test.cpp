// Keys and keyrings: owners' quotas, serial numbers, instantiation once,
// the permissions a new key gets, look-ups of keys whose last reference
// went, keyring links (replacement, cycles, nesting depth), reading a
// keyring, search outcomes, permission classes, and the collector's
// expiry rule and timer.
#include "ovtest.h"
#include "cred_fixture.h"
#include "../kernel/deferred.h"
#include "../../../security/keys/internal.h"

#include <ovrin/bitops.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/jiffies.h>
#include <ovrin/sprintf.h>
#include <ovrin/rcupdate.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>
#include <ovrin/timekeeping.h>
#include <ovrin/user_key.h>
#include <uapi/ovrin/keyctl.h>

using qfxtest::as_cred;

namespace {

// A test type: the payload is a copy of the caller's bytes.
int blob_instantiate(struct key *key, struct key_preparsed_payload *prep)
{
	int ret = key_payload_reserve(key, prep->datalen);
	if (ret < 0)
		return ret;
	key->payload.data[0] = kmemdup(prep->data, prep->datalen ? prep->datalen : 1, GFP_KERNEL);
	return key->payload.data[0] ? 0 : -ENOMEM;
}

int blob_update(struct key *key, struct key_preparsed_payload *prep)
{
	kfree(key->payload.data[0]);
	return blob_instantiate(key, prep);
}

void blob_destroy(struct key *key)
{
	kfree(key->payload.data[0]);
}

long blob_read(const struct key *key, char *buffer, size_t buflen)
{
	return key->datalen;
}

constinit struct key_type blob_type = {
	.name = "ovtest_blob",
	.instantiate = blob_instantiate,
	.update = blob_update,
	.destroy = blob_destroy,
	.read = blob_read,
};

// Neither read nor update; keys expire at once when they expire.
constinit struct key_type bare_type = {
	.name = "ovtest_bare",
	.flags = KEY_TYPE_INSTANT_REAP,
	.instantiate = blob_instantiate,
	.destroy = blob_destroy,
};

// A big fixed charge per key, to reach the byte quota in a few keys.
constinit struct key_type heavy_type = {
	.name = "ovtest_heavy",
	.def_datalen = 9000,
	.instantiate = blob_instantiate,
	.destroy = blob_destroy,
};

void register_types()
{
	static bool done;
	if (done)
		return;
	done = true;
	register_key_type(&blob_type);
	register_key_type(&bare_type);
	register_key_type(&heavy_type);
}

// Runs the collector until it has nothing more to do.
void settle_gc()
{
	for (int i = 0; i < 8; i++)
		flush_work(&key_gc_work);
}

struct key *make_key(struct key_type *type, const char *desc, kuid_t uid, unsigned long flags = 0,
		     key_perm_t perm = 0x3f3f0000)
{
	return key_alloc(type, desc, uid, kgid_t{uid.val}, current_cred(), perm, flags, nullptr);
}

struct key *make_keyring(const char *desc, struct key *dest = nullptr)
{
	const struct cred *cred = current_cred();
	return keyring_alloc(desc, cred->fsuid, cred->fsgid, cred, 0x3f3f0000, KEY_ALLOC_NOT_IN_QUOTA, nullptr, dest);
}

struct key *make_positive(const char *desc, struct key *dest, struct key_type *type = &blob_type)
{
	struct key *key = make_key(type, desc, current_cred()->fsuid, KEY_ALLOC_NOT_IN_QUOTA);
	if (IS_ERR(key))
		return key;
	int ret = key_instantiate_and_link(key, "v", 1, dest, nullptr);
	if (ret < 0) {
		key_put(key);
		return static_cast<struct key *>(ERR_PTR(ret));
	}
	return key;
}

// The quota counters of a user, read through a reference of our own.
struct quota {
	int nkeys, nbytes;
};

quota quota_of(kuid_t uid)
{
	struct key_user *user = key_user_lookup(uid);
	quota q = {user->qnkeys, user->qnbytes};
	key_user_put(user);
	return q;
}

struct key *held[210];

void put_all(int n)
{
	for (int i = 0; i < n; i++) {
		key_put(held[i]);
		held[i] = nullptr;
	}
	settle_gc();
}

} // namespace

// The key limit of an ordinary user, quota-overrun and not-in-quota
// beside it, and uid 0's own limits; every refusal leaves the counters as
// they were and freed keys give their charge back.
OVTEST(keys, quota_limits_keys_of_ordinary_users_and_root)
{
	register_types();
	const kuid_t user = {5001};
	char desc[16];
	for (int i = 0; i < 200; i++) {
		snprintf(desc, sizeof(desc), "k%d", i);
		held[i] = make_key(&blob_type, desc, user);
		ASSERT_TRUE(!IS_ERR(held[i]));
	}
	quota full = quota_of(user);
	EXPECT_EQ(full.nkeys, 200);

	struct key *k = make_key(&blob_type, "over", user);
	EXPECT_EQ(PTR_ERR(k), -EDQUOT);
	EXPECT_EQ(quota_of(user).nkeys, 200);
	EXPECT_EQ(quota_of(user).nbytes, full.nbytes);

	// An empty description is refused before anything is charged.
	EXPECT_EQ(PTR_ERR(make_key(&blob_type, "", user, KEY_ALLOC_QUOTA_OVERRUN)), -EINVAL);
	EXPECT_EQ(quota_of(user).nkeys, 200);

	held[200] = make_key(&blob_type, "overrun", user, KEY_ALLOC_QUOTA_OVERRUN);
	ASSERT_TRUE(!IS_ERR(held[200]));
	EXPECT_EQ(quota_of(user).nkeys, 201);
	EXPECT_TRUE(test_bit(KEY_FLAG_IN_QUOTA, &held[200]->flags));

	held[201] = make_key(&blob_type, "free", user, KEY_ALLOC_NOT_IN_QUOTA);
	ASSERT_TRUE(!IS_ERR(held[201]));
	EXPECT_EQ(quota_of(user).nkeys, 201);
	EXPECT_FALSE(test_bit(KEY_FLAG_IN_QUOTA, &held[201]->flags));

	put_all(202);
	EXPECT_EQ(quota_of(user).nkeys, 0);
	EXPECT_EQ(quota_of(user).nbytes, 0);

	// uid 0 is held to its own, larger limits.
	for (int i = 0; i < 201; i++) {
		snprintf(desc, sizeof(desc), "r%d", i);
		held[i] = make_key(&blob_type, desc, GLOBAL_ROOT_UID);
		ASSERT_TRUE(!IS_ERR(held[i]));
	}
	put_all(201);
}

// The byte limit: quotalen is the description, its NUL and the type's
// default length; growing a payload past the limit is refused unchanged.
OVTEST(keys, quota_limits_bytes)
{
	register_types();
	const kuid_t user = {5002};
	held[0] = make_key(&heavy_type, "a", user);
	ASSERT_TRUE(!IS_ERR(held[0]));
	EXPECT_EQ(held[0]->quotalen, 9002);
	held[1] = make_key(&heavy_type, "b", user);
	ASSERT_TRUE(!IS_ERR(held[1]));
	EXPECT_EQ(quota_of(user).nbytes, 18004);
	EXPECT_EQ(PTR_ERR(make_key(&heavy_type, "c", user)), -EDQUOT);

	// 1996 bytes are left: a reservation of exactly that goes, one more not.
	EXPECT_EQ(key_payload_reserve(held[1], 9000 + 1997), -EDQUOT);
	EXPECT_EQ(held[1]->datalen, 9000);
	EXPECT_EQ(key_payload_reserve(held[1], 9000 + 1996), 0);
	EXPECT_EQ(quota_of(user).nbytes, 20000);
	EXPECT_EQ(key_payload_reserve(held[1], 10), 0);
	EXPECT_EQ(quota_of(user).nbytes, 9002 + 12);
	put_all(2);
	EXPECT_EQ(quota_of(user).nbytes, 0);
}

namespace {

const u32 *draws;

u32 scripted_draw()
{
	return *draws++;
}

} // namespace

// A drawn serial below 3 is drawn again; a taken one steps up to the next
// free number, past a run of taken ones.
OVTEST(keys, serials_step_past_taken_numbers)
{
	register_types();
	const kuid_t user = {5003};
	static const u32 script[] = {
		0x3ffff000 * 2,	    // 0x3ffff000
		0x3ffff000 * 2 + 1, // the same: 0x3ffff001
		4,
		0x3ffff000 * 2, // below 3, redrawn; taken twice: 0x3ffff002
		0x3ffff002 * 2, // taken: 0x3ffff003
	};
	static const key_serial_t want[] = {0x3ffff000, 0x3ffff001, 0x3ffff002, 0x3ffff003};
	draws = script;
	key_serial_source = scripted_draw;
	for (int i = 0; i < 4; i++) {
		held[i] = make_key(&blob_type, "s", user);
		ASSERT_TRUE(!IS_ERR(held[i]));
		EXPECT_EQ(held[i]->serial, want[i]);
	}
	key_serial_source = nullptr;
	EXPECT_TRUE(draws == script + 5);
	put_all(4);
}

// A key is instantiated or rejected once; the second attempt of either
// kind is refused and leaves the first outcome.
OVTEST(keys, instantiation_happens_once)
{
	register_types();
	const kuid_t uid = current_cred()->fsuid;
	struct key *pos = make_key(&blob_type, "pos", uid);
	struct key *neg = make_key(&blob_type, "neg", uid);
	ASSERT_TRUE(!IS_ERR(pos));
	ASSERT_TRUE(!IS_ERR(neg));
	EXPECT_EQ(key_instantiate_and_link(pos, "abc", 3, nullptr, nullptr), 0);
	EXPECT_EQ(key_reject_and_link(neg, 60, ENOKEY, nullptr, nullptr), 0);
	EXPECT_EQ(neg->state, -ENOKEY);
	EXPECT_EQ(key_instantiate_and_link(pos, "xy", 2, nullptr, nullptr), -EBUSY);
	EXPECT_EQ(key_reject_and_link(pos, 60, EKEYREJECTED, nullptr, nullptr), -EBUSY);
	EXPECT_EQ(key_instantiate_and_link(neg, "xy", 2, nullptr, nullptr), -EBUSY);
	EXPECT_EQ(key_reject_and_link(neg, 60, EKEYREJECTED, nullptr, nullptr), -EBUSY);
	EXPECT_EQ(pos->state, KEY_IS_POSITIVE);
	EXPECT_EQ(pos->datalen, 3);
	EXPECT_EQ(memcmp(pos->payload.data[0], "abc", 3), 0);
	EXPECT_EQ(neg->state, -ENOKEY);
	EXPECT_NE(neg->expiry, TIME64_MAX);
	key_put(pos);
	key_put(neg);
	settle_gc();
}

// The permissions a key gets when the caller leaves them to the service,
// by what its type offers; an update finds the same key again.
OVTEST(keys, default_permissions_follow_the_type)
{
	register_types();
	struct key *ring = make_keyring("defaults");
	ASSERT_TRUE(!IS_ERR(ring));
	static const struct {
		const char *type;
		key_perm_t perm;
	} cases[] = {
		{"ovtest_blob", 0x3f010000},
		{"ovtest_bare", 0x39010000},
		{"keyring", 0x3f010000},
	};
	for (const auto &c : cases) {
		key_ref_t ref = key_create_or_update(make_key_ref(ring, true), c.type, "d",
						     strcmp(c.type, "keyring") ? "x" : nullptr,
						     strcmp(c.type, "keyring") ? 1 : 0, KEY_PERM_UNDEF, 0);
		ASSERT_TRUE(!IS_ERR(ref));
		EXPECT_EQ(key_ref_to_ptr(ref)->perm, c.perm);
		EXPECT_TRUE(is_key_possessed(ref));
		key_put(key_ref_to_ptr(ref));
	}
	// The type with update finds its key and changes it in place.
	key_ref_t again =
		key_create_or_update(make_key_ref(ring, true), "ovtest_blob", "d", "yz", 2, KEY_PERM_UNDEF, 0);
	ASSERT_TRUE(!IS_ERR(again));
	EXPECT_EQ(key_ref_to_ptr(again)->datalen, 2);
	EXPECT_EQ(ring->keys.nr_leaves_on_tree, 3UL);
	key_put(key_ref_to_ptr(again));
	EXPECT_EQ(PTR_ERR(key_create_or_update(make_key_ref(ring, true), "no_such_type", "d", "x", 1, 0, 0)), -ENODEV);
	key_put(ring);
	settle_gc();
}

// A key whose last reference went is gone for look-ups at once, though
// the collector has not taken it out of the tree yet.
OVTEST(keys, lookup_after_the_last_put_finds_nothing)
{
	register_types();
	struct key *key = make_key(&blob_type, "gone", current_cred()->fsuid);
	ASSERT_TRUE(!IS_ERR(key));
	key_serial_t serial = key->serial;
	struct key *found = key_lookup(serial);
	ASSERT_TRUE(found == key);
	key_put(found);
	key_put(key);
	EXPECT_EQ(PTR_ERR(key_lookup(serial)), -ENOKEY);
	settle_gc();
	EXPECT_EQ(PTR_ERR(key_lookup(serial)), -ENOKEY);
	EXPECT_EQ(register_key_type(&blob_type), -EEXIST);
}

// Keyrings hash with a low nibble of 0, other keys never do.
OVTEST(keyrings, keyrings_cluster_by_hash)
{
	register_types();
	static const char *const descs[] = {"a", "ab", "abc", "abcd", "abcdefgh", "_ses", "_uid.1000"};
	for (const char *d : descs) {
		struct keyring_index_key k = {};
		k.description = d;
		k.desc_len = u16(strlen(d));
		k.type = &key_type_keyring;
		key_set_index_key(&k);
		EXPECT_EQ(k.hash & 0xf, 0UL);
		k.type = &blob_type;
		k.hash = 0;
		key_set_index_key(&k);
		EXPECT_NE(k.hash & 0xf, 0UL);
	}
}

// A link with the index key of an existing one replaces it: no more bytes
// charged, and the old key loses the keyring's reference.
OVTEST(keyrings, an_equal_link_replaces_the_old_one)
{
	register_types();
	struct key *ring = make_keyring("replace");
	ASSERT_TRUE(!IS_ERR(ring));
	struct key *first = make_positive("same", ring);
	ASSERT_TRUE(!IS_ERR(first));
	EXPECT_EQ(ring->datalen, 4);
	EXPECT_EQ(refcount_read(&first->usage), 2U);
	struct key *second = make_positive("same", nullptr);
	ASSERT_TRUE(!IS_ERR(second));
	EXPECT_EQ(key_link(ring, second), 0);
	rcu_test::grace_period();
	EXPECT_EQ(ring->datalen, 4);
	EXPECT_EQ(ring->keys.nr_leaves_on_tree, 1UL);
	EXPECT_EQ(refcount_read(&first->usage), 1U);
	EXPECT_EQ(refcount_read(&second->usage), 2U);
	// Descriptions that agree in their first bytes are two links.
	struct key *longer = make_positive("same-and-more", ring);
	struct key *other = make_positive("same-and-mor3", ring);
	EXPECT_EQ(ring->keys.nr_leaves_on_tree, 3UL);
	// Unlinking goes by index key: first's stands for the link to second.
	EXPECT_EQ(key_unlink(ring, first), 0);
	EXPECT_EQ(key_unlink(ring, second), -ENOENT);
	EXPECT_EQ(key_unlink(ring, other), 0);
	EXPECT_EQ(key_unlink(ring, other), -ENOENT);
	EXPECT_EQ(ring->datalen, 4);
	key_put(first);
	key_put(second);
	key_put(longer);
	key_put(other);
	key_put(ring);
	settle_gc();
}

namespace {

// A chain of keyrings, each linked into the one before.
struct chain {
	struct key *ring[8] = {};
	int n;
	explicit chain(int n) : n(n)
	{
		for (int i = 0; i < n; i++)
			ring[i] = make_keyring("chain", i ? ring[i - 1] : nullptr);
	}
	~chain()
	{
		for (int i = n - 1; i >= 0; i--)
			key_put(ring[i]);
		settle_gc();
	}
};

} // namespace

// Linking a keyring into one reachable from it is a cycle; a keyring
// nested more than 6 deep cannot be linked anywhere.
OVTEST(keyrings, cycles_and_too_deep_nesting_are_refused)
{
	register_types();
	chain c(8);
	for (int i = 0; i < 8; i++)
		ASSERT_TRUE(!IS_ERR(c.ring[i]));
	EXPECT_EQ(key_link(c.ring[0], c.ring[0]), -EDEADLK);
	EXPECT_EQ(key_link(c.ring[3], c.ring[1]), -EDEADLK);
	EXPECT_EQ(key_link(c.ring[1], c.ring[0]), -EDEADLK);
	struct key *top = make_keyring("top");
	// c.ring[0] holds keyrings 7 levels below it.
	EXPECT_EQ(key_link(top, c.ring[0]), -ELOOP);
	EXPECT_EQ(key_link(top, c.ring[1]), 0);
	EXPECT_EQ(top->keys.nr_leaves_on_tree, 1UL);
	key_put(top);
}

// A key 6 keyrings below the searched one is found, one 7 below is not;
// a match met only revoked gives -EKEYREVOKED, none at all -EAGAIN.
OVTEST(keyrings, search_depth_and_outcomes)
{
	register_types();
	chain c(8);
	struct key *at6 = make_positive("six", c.ring[6]);
	struct key *at7 = make_positive("seven", c.ring[7]);
	ASSERT_TRUE(!IS_ERR(at6));
	ASSERT_TRUE(!IS_ERR(at7));
	key_ref_t top = make_key_ref(c.ring[0], true);
	key_ref_t found = keyring_search(top, &blob_type, "six", true);
	ASSERT_TRUE(!IS_ERR(found));
	EXPECT_TRUE(key_ref_to_ptr(found) == at6);
	EXPECT_TRUE(is_key_possessed(found));
	key_put(key_ref_to_ptr(found));
	EXPECT_EQ(PTR_ERR(keyring_search(top, &blob_type, "seven", true)), -EAGAIN);
	// From one keyring lower it is 6 below, and found.
	found = keyring_search(make_key_ref(c.ring[1], true), &blob_type, "seven", true);
	ASSERT_TRUE(!IS_ERR(found));
	EXPECT_TRUE(key_ref_to_ptr(found) == at7);
	key_put(key_ref_to_ptr(found));
	EXPECT_EQ(PTR_ERR(keyring_search(top, &blob_type, "six", false)), -EAGAIN);
	key_revoke(at6);
	EXPECT_EQ(PTR_ERR(keyring_search(top, &blob_type, "six", true)), -EKEYREVOKED);
	EXPECT_EQ(PTR_ERR(keyring_search(make_key_ref(at6, true), &blob_type, "six", true)), -ENOTDIR);
	key_put(at6);
	key_put(at7);
}

// Reading a keyring: lengths that are not whole serials are refused, the
// size needed is always the answer, and no more serials than fit are
// stored.
OVTEST(keyrings, read_stores_what_fits)
{
	register_types();
	struct key *ring = make_keyring("read");
	struct key *k[5];
	static const char *const names[] = {"r0", "r1", "r2", "r3", "r4"};
	for (int i = 0; i < 5; i++) {
		k[i] = make_positive(names[i], ring);
		ASSERT_TRUE(!IS_ERR(k[i]));
	}
	key_serial_t buf[4] = {-1, -1, -1, -1};
	EXPECT_EQ(key_type_keyring.read(ring, reinterpret_cast<char *>(buf), 6), -EINVAL);
	EXPECT_EQ(key_type_keyring.read(ring, nullptr, 0), 20);
	EXPECT_EQ(key_type_keyring.read(ring, reinterpret_cast<char *>(buf), 8), 20);
	int known = 0;
	for (int j = 0; j < 2; j++)
		for (int i = 0; i < 5; i++)
			known += buf[j] == k[i]->serial;
	EXPECT_EQ(known, 2);
	EXPECT_EQ(buf[2], -1);
	for (auto *key : k)
		key_put(key);
	key_put(ring);
	settle_gc();
}

// The class byte: the owner's, the group's when the key has a group and
// any group bit, else the other byte; possession adds the top byte.
OVTEST(keys, permission_classes)
{
	register_types();
	static const struct {
		key_perm_t perm;
		u32 key_uid, key_gid;
		bool possessed;
		enum key_need_perm need;
		int want;
	} cases[] = {
		// A non-possessing owner of 0x3f010000 may only view.
		{0x3f010000, 1000, 1000, false, KEY_NEED_VIEW, 0},
		{0x3f010000, 1000, 1000, false, KEY_NEED_READ, -EACCES},
		{0x3f010000, 1000, 1000, true, KEY_NEED_READ, 0},
		// Owner bits decide for the owner even when other allows.
		{0x0000003f, 1000, 1000, false, KEY_NEED_SEARCH, -EACCES},
		// Group byte 0: the caller in the group falls to other.
		{0x00000008, 7, 1000, false, KEY_NEED_SEARCH, 0},
		// Group bits set but not this one: the group byte decides.
		{0x00000108, 7, 1000, false, KEY_NEED_SEARCH, -EACCES},
		// Not in the group: other.
		{0x00000808, 7, 8, false, KEY_NEED_SEARCH, 0},
		{0x00000800, 7, 8, false, KEY_NEED_SEARCH, -EACCES},
		// No group at all: other, whatever the group bits.
		{0x00003f00, 7, 0xffffffff, false, KEY_NEED_VIEW, -EACCES},
		// Unlinking has no bit of its own.
		{0, 7, 8, false, KEY_NEED_UNLINK, 0},
	};
	as_cred who(qfxtest::user1000);
	for (const auto &c : cases) {
		struct key *key = make_key(&blob_type, "perm", kuid_t{c.key_uid}, KEY_ALLOC_NOT_IN_QUOTA, c.perm);
		ASSERT_TRUE(!IS_ERR(key));
		key->gid = kgid_t{c.key_gid};
		EXPECT_EQ(key_task_permission(make_key_ref(key, c.possessed), current_cred(), c.need), c.want);
		key_put(key);
	}
	settle_gc();
}

// The collector's rule: a key expiring at T loses its links at T + the
// delay (at T for an instant-reap type); one timer serves equal expiries,
// and an expiry months out arms the furthest timer, not a near one.
OVTEST(keys, collector_expiry_and_timer)
{
	register_types();
	struct key *ring = make_keyring("expiry");
	struct key *slow = make_positive("slow", ring);
	struct key *fast = make_positive("fast", ring, &bare_type);
	ASSERT_TRUE(!IS_ERR(slow));
	ASSERT_TRUE(!IS_ERR(fast));
	time64_t at = ktime_get_real_seconds() + 1000;
	slow->expiry = at;
	fast->expiry = at;
	EXPECT_FALSE(key_is_dead(slow, at + 299));
	EXPECT_TRUE(key_is_dead(slow, at + 300));
	EXPECT_FALSE(key_is_dead(fast, at - 1));
	EXPECT_TRUE(key_is_dead(fast, at));
	keyring_gc(ring, at - 1);
	EXPECT_EQ(ring->keys.nr_leaves_on_tree, 2UL);
	keyring_gc(ring, at);
	EXPECT_EQ(ring->keys.nr_leaves_on_tree, 1UL);
	keyring_gc(ring, at + 300);
	EXPECT_EQ(ring->keys.nr_leaves_on_tree, 0UL);
	EXPECT_EQ(ring->datalen, 0);

	del_timer_sync(&key_gc_timer);
	key_gc_next_run = TIME64_MAX;
	time64_t now = ktime_get_real_seconds();
	key_set_expiry(slow, now + 100);
	EXPECT_TRUE(timer_pending(&key_gc_timer));
	EXPECT_EQ(key_gc_next_run, now + 400);
	unsigned long armed = key_gc_timer.expires;
	key_set_expiry(fast, now + 400);
	EXPECT_EQ(key_gc_next_run, now + 400);
	EXPECT_EQ(key_gc_timer.expires, armed);

	del_timer_sync(&key_gc_timer);
	key_gc_next_run = TIME64_MAX;
	unsigned long before = jiffies;
	key_set_expiry(slow, now + 200LL * 24 * 3600);
	EXPECT_GE(key_gc_timer.expires - before, MAX_JIFFY_OFFSET - 1);
	del_timer_sync(&key_gc_timer);
	key_gc_next_run = TIME64_MAX;
	slow->expiry = fast->expiry = TIME64_MAX;
	key_put(slow);
	key_put(fast);
	key_put(ring);
	settle_gc();
}

// The "user" and "logon" types: payload lengths, logon descriptions,
// reading back, and an update that replaces the bytes and clears a
// timeout.
OVTEST(keys, user_and_logon_payloads)
{
	struct key *ring = make_keyring("user-keys");
	ASSERT_TRUE(!IS_ERR(ring));
	static char big[32768];
	static const struct {
		const char *type, *desc;
		size_t plen;
		int want;
	} cases[] = {
		{"user", "u", 0, -EINVAL},	  {"user", "u", 32768, -EINVAL},   {"user", "u", 32767, 0},
		{"logon", "nocolon", 4, -EINVAL}, {"logon", ":first", 4, -EINVAL}, {"logon", "svc:name", 4, 0},
	};
	for (const auto &c : cases) {
		key_ref_t ref =
			key_create_or_update(make_key_ref(ring, true), c.type, c.desc, big, c.plen, KEY_PERM_UNDEF, 0);
		EXPECT_EQ(IS_ERR(ref) ? int(PTR_ERR(ref)) : 0, c.want);
		if (!IS_ERR(ref)) {
			EXPECT_EQ(key_ref_to_ptr(ref)->datalen, c.plen);
			key_put(key_ref_to_ptr(ref));
		}
	}
	EXPECT_EQ(ring->keys.nr_leaves_on_tree, 2UL);
	EXPECT_TRUE(key_type_logon.read == nullptr);

	key_ref_t ref = key_create_or_update(make_key_ref(ring, true), "user", "k", "secret", 6, KEY_PERM_UNDEF, 0);
	ASSERT_TRUE(!IS_ERR(ref));
	struct key *key = key_ref_to_ptr(ref);
	char out[8] = {};
	EXPECT_EQ(key_type_user.read(key, out, 3), 6);
	EXPECT_EQ(memcmp(out, "sec\0", 4), 0);
	key_set_timeout(key, 100);
	EXPECT_NE(key->expiry, TIME64_MAX);
	EXPECT_EQ(key_update(ref, "other!!", 7), 0);
	EXPECT_EQ(key->expiry, TIME64_MAX);
	EXPECT_EQ(key_type_user.read(key, out, sizeof(out)), 7);
	EXPECT_EQ(memcmp(out, "other!!", 7), 0);
	EXPECT_EQ(key_update(ref, "", 0), -EINVAL);
	EXPECT_EQ(key->datalen, 7);
	key_revoke(key);
	EXPECT_EQ(key->datalen, 0);
	EXPECT_TRUE(key->payload.data[0] == nullptr);
	rcu_test::grace_period();
	key_put(key);
	key_put(ring);
	settle_gc();
}

namespace {

int write_key_sysctl(const char *name, const char *text)
{
	for (struct ctl_table *e = key_sysctls; e->procname; e++) {
		if (strcmp(e->procname, name) != 0)
			continue;
		char buf[32] = {};
		size_t len = strlen(text);
		memcpy(buf, text, len);
		loff_t pos = 0;
		return e->proc_handler(e, 1, buf, &len, &pos);
	}
	return -ENOENT;
}

} // namespace

// The key sysctls' lower bounds: no quota may be 0, the delays may.
OVTEST(keys, sysctl_bounds)
{
	static const struct {
		const char *name, *text;
		unsigned *var;
		int want;
		unsigned after;
	} cases[] = {
		{"maxkeys", "0", &key_quota_maxkeys, -EINVAL, 200},
		{"maxkeys", "1", &key_quota_maxkeys, 0, 1},
		{"root_maxbytes", "0", &key_quota_root_maxbytes, -EINVAL, 25000000},
		{"gc_delay", "-1", &key_gc_delay, -EINVAL, 300},
		{"gc_delay", "0", &key_gc_delay, 0, 0},
		{"persistent_keyring_expiry", "0", &persistent_keyring_expiry, 0, 0},
	};
	EXPECT_EQ(key_quota_maxkeys, 200U);
	EXPECT_EQ(persistent_keyring_expiry, 259200U);
	for (const auto &c : cases) {
		unsigned saved = *c.var;
		EXPECT_EQ(write_key_sysctl(c.name, c.text), c.want);
		EXPECT_EQ(*c.var, c.after);
		*c.var = saved;
	}
}

namespace {

struct key *thread_keyring()
{
	return current_cred()->thread_keyring;
}

// User 1000 without process keyrings of any kind.
void bare_user(struct cred *c)
{
	qfxtest::user1000(c);
	key_put(c->thread_keyring);
	key_put(c->process_keyring);
	key_put(c->session_keyring);
	c->thread_keyring = c->process_keyring = c->session_keyring = nullptr;
}

} // namespace

// The special ids: a missing thread keyring is -ENOKEY until asked to be
// made; a task without a session keyring gets its user-session keyring
// as one, or a fresh "_ses" keyring when asked to make one.
OVTEST(keys, special_ids_find_or_make_process_keyrings)
{
	register_types();
	as_cred who(bare_user);
	key_ref_t ref = lookup_user_key(KEY_SPEC_THREAD_KEYRING, 0, KEY_NEED_VIEW);
	EXPECT_EQ(PTR_ERR(ref), -ENOKEY);
	ref = lookup_user_key(KEY_SPEC_THREAD_KEYRING, KEY_LOOKUP_CREATE, KEY_NEED_VIEW);
	ASSERT_TRUE(!IS_ERR(ref));
	EXPECT_TRUE(is_key_possessed(ref));
	EXPECT_EQ(key_ref_to_ptr(ref), thread_keyring());
	EXPECT_STREQ(key_ref_to_ptr(ref)->description, "_tid");
	EXPECT_EQ(key_ref_to_ptr(ref)->perm, 0x3f010000u);
	key_ref_put(ref);

	ref = lookup_user_key(KEY_SPEC_SESSION_KEYRING, 0, KEY_NEED_VIEW);
	ASSERT_TRUE(!IS_ERR(ref));
	EXPECT_EQ(strncmp(key_ref_to_ptr(ref)->description, "_uid_ses.", 9), 0);
	EXPECT_TRUE(test_bit(KEY_FLAG_UID_KEYRING, &key_ref_to_ptr(ref)->flags));
	EXPECT_EQ(key_ref_to_ptr(ref), current_cred()->session_keyring);
	key_ref_put(ref);
	ref = lookup_user_key(KEY_SPEC_SESSION_KEYRING, KEY_LOOKUP_CREATE, KEY_NEED_VIEW);
	ASSERT_TRUE(!IS_ERR(ref));
	EXPECT_STREQ(key_ref_to_ptr(ref)->description, "_ses");
	key_ref_put(ref);

	static const struct {
		key_serial_t id;
		long want;
	} errors[] = {{KEY_SPEC_GROUP_KEYRING, -EINVAL},
		      {0, -EINVAL},
		      {-9, -EINVAL},
		      {KEY_SPEC_REQKEY_AUTH_KEY, -ENOKEY},
		      {KEY_SPEC_REQUESTOR_KEYRING, -ENOKEY},
		      {KEY_SPEC_PROCESS_KEYRING, -ENOKEY}};
	for (const auto &e : errors)
		EXPECT_EQ(PTR_ERR(lookup_user_key(e.id, 0, KEY_NEED_VIEW)), e.want);
	settle_gc();
}

// Searching the process keyrings: a negative key beats a key the caller
// may not search, in whichever keyring each lies; nothing at all is
// -EAGAIN; a key reached through them is possessed.
OVTEST(keys, process_keyring_search_outcomes)
{
	register_types();
	static const struct {
		const char *row;
		bool negative_in_thread;
	} rows[] = {{"negative key first", true}, {"refused key first", false}};
	for (const auto &r : rows) {
		t->context = r.row;
		as_cred who(bare_user);
		struct keyring_search_context ctx = {};
		ctx.index_key.type = &blob_type;
		ctx.index_key.description = "x";
		ctx.index_key.desc_len = 1;
		ctx.cred = current_cred();
		ctx.match_data.cmp = key_default_cmp;
		ctx.match_data.raw_data = "x";
		ctx.flags = KEYRING_SEARCH_DO_STATE_CHECK | KEYRING_SEARCH_RECURSE;
		rcu_read_lock();
		key_ref_t none = search_process_keyrings_rcu(&ctx);
		rcu_read_unlock();
		EXPECT_EQ(PTR_ERR(none), -EAGAIN);

		ASSERT_TRUE(!IS_ERR(lookup_user_key(KEY_SPEC_THREAD_KEYRING, KEY_LOOKUP_CREATE, KEY_NEED_VIEW)));
		key_ref_t pref = lookup_user_key(KEY_SPEC_PROCESS_KEYRING, KEY_LOOKUP_CREATE, KEY_NEED_VIEW);
		ASSERT_TRUE(!IS_ERR(pref));
		key_ref_put(pref);
		struct key *tk = current_cred()->thread_keyring, *pk = current_cred()->process_keyring;
		ctx.cred = current_cred();
		struct key *neg = make_key(&blob_type, "x", kuid_t{1000}, KEY_ALLOC_NOT_IN_QUOTA);
		struct key *refused =
			make_key(&blob_type, "x", kuid_t{1000}, KEY_ALLOC_NOT_IN_QUOTA, KEY_POS_VIEW | KEY_USR_VIEW);
		ASSERT_TRUE(!IS_ERR(neg) && !IS_ERR(refused));
		EXPECT_EQ(key_reject_and_link(neg, 60, ENOKEY, r.negative_in_thread ? tk : pk, nullptr), 0);
		EXPECT_EQ(key_instantiate_and_link(refused, "v", 1, r.negative_in_thread ? pk : tk, nullptr), 0);
		rcu_read_lock();
		key_ref_t got = search_process_keyrings_rcu(&ctx);
		rcu_read_unlock();
		EXPECT_EQ(PTR_ERR(got), -ENOKEY);

		// A key found by serial through the process keyrings is
		// possessed, unless the caller may not search it there.
		key_ref_t byid = lookup_user_key(neg->serial, KEY_LOOKUP_PARTIAL, KEY_NEED_VIEW);
		ASSERT_TRUE(!IS_ERR(byid));
		EXPECT_TRUE(is_key_possessed(byid));
		key_ref_put(byid);
		byid = lookup_user_key(refused->serial, KEY_LOOKUP_PARTIAL, KEY_NEED_VIEW);
		ASSERT_TRUE(!IS_ERR(byid));
		EXPECT_FALSE(is_key_possessed(byid));
		key_ref_put(byid);
		key_put(neg);
		key_put(refused);
	}
	t->context = nullptr;
	settle_gc();
}

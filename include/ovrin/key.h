// The key retention service: keys (small pieces of security data kept on
// behalf of users and kernel services), their types and owners' quotas,
// and keyrings, the keys whose payload is a set of links to other keys.
#pragma once

#include <ovrin/assoc_array.h>
#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/cred.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/rbtree.h>
#include <ovrin/rcupdate.h>
#include <ovrin/refcount.h>
#include <ovrin/rwsem.h>
#include <ovrin/security.h>
#include <ovrin/spinlock.h>
#include <ovrin/time64.h>
#include <ovrin/types.h>

typedef s32 key_serial_t;
typedef u32 key_perm_t;

struct key;
struct key_type;
struct seq_file;
struct user_namespace;

// Flags of lookup_user_key: make a missing process keyring; accept a key
// not yet instantiated.
#define KEY_LOOKUP_CREATE 0x01
#define KEY_LOOKUP_PARTIAL 0x02

// key_ref_t (<ovrin/security.h>) is a key pointer whose bit 0 says the
// caller reached it through one of its own process keyrings (possession).

inline key_ref_t make_key_ref(const struct key *key, bool possession)
{
	return (key_ref_t)((unsigned long)key | (possession ? 1UL : 0UL));
}

inline struct key *key_ref_to_ptr(const key_ref_t key_ref)
{
	return (struct key *)((unsigned long)key_ref & ~1UL);
}

inline bool is_key_possessed(const key_ref_t key_ref)
{
	return ((unsigned long)key_ref & 1UL) != 0;
}

// Permission bits: one byte per class, possessor in the top byte, then
// user (owner), group and other.
#define KEY_POS_VIEW 0x01000000U
#define KEY_POS_READ 0x02000000U
#define KEY_POS_WRITE 0x04000000U
#define KEY_POS_SEARCH 0x08000000U
#define KEY_POS_LINK 0x10000000U
#define KEY_POS_SETATTR 0x20000000U
#define KEY_POS_ALL 0x3f000000U
#define KEY_USR_VIEW 0x00010000U
#define KEY_USR_READ 0x00020000U
#define KEY_USR_WRITE 0x00040000U
#define KEY_USR_SEARCH 0x00080000U
#define KEY_USR_LINK 0x00100000U
#define KEY_USR_SETATTR 0x00200000U
#define KEY_USR_ALL 0x003f0000U
#define KEY_GRP_VIEW 0x00000100U
#define KEY_GRP_ALL 0x00003f00U
#define KEY_OTH_VIEW 0x00000001U
#define KEY_OTH_ALL 0x0000003fU
// A caller lets the service choose the permissions.
#define KEY_PERM_UNDEF 0xffffffffU

enum key_need_perm {
	KEY_NEED_UNSPECIFIED,
	KEY_NEED_VIEW,
	KEY_NEED_READ,
	KEY_NEED_WRITE,
	KEY_NEED_SEARCH,
	KEY_NEED_LINK,
	KEY_NEED_SETATTR,
	KEY_NEED_UNLINK,
	KEY_SYSADMIN_OVERRIDE,
	KEY_AUTHTOKEN_OVERRIDE,
	KEY_DEFER_PERM_CHECK,
};

enum key_state {
	KEY_IS_UNINSTANTIATED,
	KEY_IS_POSITIVE,
};

// Key flag bits.
#define KEY_FLAG_DEAD 0
#define KEY_FLAG_REVOKED 1
#define KEY_FLAG_IN_QUOTA 2
#define KEY_FLAG_USER_CONSTRUCT 3
#define KEY_FLAG_ROOT_CAN_CLEAR 4
#define KEY_FLAG_INVALIDATED 5
#define KEY_FLAG_BUILTIN 6
#define KEY_FLAG_ROOT_CAN_INVAL 7
#define KEY_FLAG_KEEP 8
#define KEY_FLAG_UID_KEYRING 9

// Allocation flags of key_alloc, keyring_alloc and key_create_or_update.
#define KEY_ALLOC_IN_QUOTA 0x0000
#define KEY_ALLOC_QUOTA_OVERRUN 0x0001
#define KEY_ALLOC_NOT_IN_QUOTA 0x0002
#define KEY_ALLOC_BUILT_IN 0x0004
#define KEY_ALLOC_BYPASS_RESTRICTION 0x0008
#define KEY_ALLOC_UID_KEYRING 0x0010
#define KEY_ALLOC_SET_KEEP 0x0020

// Flags of key types.
#define KEY_TYPE_NET_DOMAIN 0x00000001U
#define KEY_TYPE_INSTANT_REAP 0x00000002U

// A domain tag: keys of network-domain types are kept apart per network
// namespace by it.
struct key_tag {
	struct rcu_head rcu;
	refcount_t usage;
	// The domain's owner went: keys tagged with it are dead.
	bool removed;
};

// What a keyring is indexed by: equal index keys mean one link.
struct keyring_index_key {
	unsigned long hash;
	union {
		struct {
			u16 desc_len;
			char desc[2];
		};
		unsigned long x;
	};
	struct key_type *type;
	struct key_tag *domain_tag;
	const char *description;
};

union key_payload {
	void *rcu_data0;
	void *data[4];
};

typedef int (*key_restrict_link_func_t)(struct key *dest_keyring, const struct key_type *type,
					const union key_payload *payload, struct key *restriction_key);

struct key_restriction {
	key_restrict_link_func_t check;
	struct key *key;
	struct key_type *keytype;
};

// One per user id that owns or owned keys: the quota counters.
struct key_user {
	struct rb_node node;
	struct mutex cons_lock;
	spinlock_t lock;
	refcount_t usage;
	atomic_t nkeys;
	atomic_t nikeys;
	kuid_t uid;
	int qnkeys;
	int qnbytes;
};

struct key {
	refcount_t usage;
	key_serial_t serial;
	union {
		struct list_head graveyard_link;
		struct rb_node serial_node;
	};
	struct rw_semaphore sem;
	struct key_user *user;
	void *security;
	union {
		time64_t expiry;
		time64_t revoked_at;
	};
	time64_t last_used_at;
	kuid_t uid;
	kgid_t gid;
	key_perm_t perm;
	unsigned short quotalen;
	unsigned short datalen;
	short state;
	unsigned long flags;
	union {
		struct keyring_index_key index_key;
		struct {
			unsigned long hash;
			unsigned long len_desc;
			struct key_type *type;
			struct key_tag *domain_tag;
			char *description;
		};
	};
	union {
		union key_payload payload;
		struct {
			struct list_head name_link;
			struct assoc_array keys;
		};
	};
	struct key_restriction *restrict_link;
};

// What a type's preparse fills before a key is instantiated or updated.
struct key_preparsed_payload {
	const char *orig_description;
	char *description;
	union key_payload payload;
	const void *data;
	size_t datalen;
	size_t quotalen;
	time64_t expiry;
};

struct key_match_data {
	bool (*cmp)(const struct key *key, const struct key_match_data *match_data);
	const void *raw_data;
	void *preparsed;
	unsigned lookup_type;
};

#define KEYRING_SEARCH_LOOKUP_DIRECT 0x0000
#define KEYRING_SEARCH_LOOKUP_ITERATE 0x0001

typedef int (*request_key_actor_t)(struct key *auth_key, void *aux);

struct kernel_pkey_params;
struct kernel_pkey_query;

struct key_type {
	const char *name;
	size_t def_datalen;
	unsigned int flags;
	int (*vet_description)(const char *description);
	int (*preparse)(struct key_preparsed_payload *prep);
	void (*free_preparse)(struct key_preparsed_payload *prep);
	int (*instantiate)(struct key *key, struct key_preparsed_payload *prep);
	int (*update)(struct key *key, struct key_preparsed_payload *prep);
	int (*match_preparse)(struct key_match_data *match_data);
	void (*match_free)(struct key_match_data *match_data);
	void (*revoke)(struct key *key);
	void (*destroy)(struct key *key);
	void (*describe)(const struct key *key, struct seq_file *p);
	long (*read)(const struct key *key, char *buffer, size_t buflen);
	request_key_actor_t request_key;
	struct key_restriction *(*lookup_restriction)(const char *params);
	// Asymmetric keys' operations (crypto/public_key.h).
	int (*asym_query)(const struct kernel_pkey_params *params, struct kernel_pkey_query *info);
	int (*asym_eds_op)(struct kernel_pkey_params *params, const void *in, void *out);
	int (*asym_verify_signature)(struct kernel_pkey_params *params, const void *in, const void *in2);
	struct list_head link;
};

inline short key_read_state(const struct key *key)
{
	// Paired with the store after the payload at instantiation (one
	// processor: the compiler is the only reorderer).
	short state = READ_ONCE(key->state);
	barrier();
	return state;
}

inline bool key_is_positive(const struct key *key)
{
	return key_read_state(key) == KEY_IS_POSITIVE;
}

inline bool key_is_negative(const struct key *key)
{
	return key_read_state(key) < 0;
}

inline struct key *__key_get(struct key *key)
{
	refcount_inc(&key->usage);
	return key;
}

inline struct key *key_get(struct key *key)
{
	return key ? __key_get(key) : key;
}

inline key_serial_t key_serial(const struct key *key)
{
	return key ? key->serial : 0;
}

#define dereference_key_locked(KEY) ((KEY)->payload.rcu_data0)
#define dereference_key_rcu(KEY) (READ_ONCE((KEY)->payload.rcu_data0))

__BEGIN_DECLS
extern struct key_type key_type_keyring;
extern unsigned key_quota_maxkeys;
extern unsigned key_quota_maxbytes;
extern unsigned key_quota_root_maxkeys;
extern unsigned key_quota_root_maxbytes;

struct key *key_alloc(struct key_type *type, const char *desc, kuid_t uid, kgid_t gid, const struct cred *cred,
		      key_perm_t perm, unsigned long flags, struct key_restriction *restrict_link);
int key_payload_reserve(struct key *key, size_t datalen);
int generic_key_instantiate(struct key *key, struct key_preparsed_payload *prep);
int key_instantiate_and_link(struct key *key, const void *data, size_t datalen, struct key *keyring,
			     struct key *authkey);
int key_reject_and_link(struct key *key, unsigned timeout, unsigned error, struct key *keyring, struct key *authkey);
key_ref_t key_create_or_update(key_ref_t keyring_ref, const char *type, const char *description, const void *payload,
			       size_t plen, key_perm_t perm, unsigned long flags);
int key_update(key_ref_t key_ref, const void *payload, size_t plen);
void key_revoke(struct key *key);
void key_invalidate(struct key *key);
void key_set_timeout(struct key *key, unsigned timeout);
int register_key_type(struct key_type *ktype);
void unregister_key_type(struct key_type *ktype);
void key_put(struct key *key);

struct key *keyring_alloc(const char *description, kuid_t uid, kgid_t gid, const struct cred *cred, key_perm_t perm,
			  unsigned long flags, struct key_restriction *restrict_link, struct key *dest);
key_ref_t keyring_search(key_ref_t keyring, struct key_type *type, const char *description, bool recurse);
int key_link(struct key *keyring, struct key *key);
int key_unlink(struct key *keyring, struct key *key);
int key_move(struct key *key, struct key *from_keyring, struct key *to_keyring, unsigned int flags);
int keyring_clear(struct key *keyring);
int restrict_link_reject(struct key *keyring, const struct key_type *type, const union key_payload *payload,
			 struct key *restriction_key);

// The owner of the domain goes: its keys die, and the owner's usage of
// the tag is given up.
void key_remove_domain(struct key_tag *domain_tag);
// Drops a reference to a tag; true when that freed it.
bool key_put_tag(struct key_tag *tag);

int key_task_permission(const key_ref_t key_ref, const struct cred *cred, enum key_need_perm need_perm);
int key_validate(const struct key *key);
struct key *key_lookup(key_serial_t id);
int keyring_restrict(key_ref_t keyring_ref, const char *type, const char *restriction);
// A user namespace goes: its named keyrings and registers are let go.
void key_free_user_ns(struct user_namespace *ns);

// Process keyrings, as the credential code keeps them.
key_ref_t lookup_user_key(key_serial_t id, unsigned long lflags, enum key_need_perm need_perm);
int install_thread_keyring_to_cred(struct cred *nw);
void key_fsuid_changed(struct cred *nw);
void key_fsgid_changed(struct cred *nw);

// Key requests: found in the caller's keyrings or made by user space.
struct key *request_key_and_link(struct key_type *type, const char *description, struct key_tag *domain_tag,
				 const void *callout_info, size_t callout_len, void *aux, struct key *dest_keyring,
				 unsigned long flags);
struct key *request_key_tag(struct key_type *type, const char *description, struct key_tag *domain_tag,
			    const char *callout_info);
struct key *request_key_with_auxdata(struct key_type *type, const char *description, struct key_tag *domain_tag,
				     const void *callout_info, size_t callout_len, void *aux);
struct key *request_key_rcu(struct key_type *type, const char *description, struct key_tag *domain_tag);
int wait_for_key_construction(struct key *key, bool intr);
void complete_request_key(struct key *authkey, int error);
__END_DECLS

inline void key_ref_put(key_ref_t key_ref)
{
	key_put(key_ref_to_ptr(key_ref));
}

// The same check with the current task's credentials.
inline int key_permission(const key_ref_t key_ref, enum key_need_perm need_perm)
{
	return key_task_permission(key_ref, current_cred(), need_perm);
}

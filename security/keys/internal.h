// The key service's internals shared between its files: the registries,
// keyring searches, the link steps and the collector.
#pragma once

#include <ovrin/key.h>
#include <ovrin/slab.h>
#include <ovrin/user_ptr.h>
#include <ovrin/timer.h>
#include <ovrin/workqueue.h>

struct assoc_array_edit;
struct ctl_table;
struct iovec;
struct callback_head;

// Search flags of a keyring search context.
#define KEYRING_SEARCH_NO_STATE_CHECK 0x0001
#define KEYRING_SEARCH_DO_STATE_CHECK 0x0002
#define KEYRING_SEARCH_NO_UPDATE_TIME 0x0004
#define KEYRING_SEARCH_NO_CHECK_PERM 0x0008
#define KEYRING_SEARCH_DETECT_TOO_DEEP 0x0010
#define KEYRING_SEARCH_SKIP_EXPIRED 0x0020
#define KEYRING_SEARCH_RECURSE 0x0040

// How many keyrings deep a search goes below the one it starts in.
#define KEYRING_SEARCH_MAX_DEPTH 6

struct keyring_search_context {
	struct keyring_index_key index_key;
	const struct cred *cred;
	struct key_match_data match_data;
	unsigned flags;
	int (*iterator)(const void *object, void *iterator_data);
	int skipped_ret;
	bool possessed;
	key_ref_t result;
	time64_t now;
};

// The payload of an authorisation key: what the request-key program
// acts on, and for whom.
struct request_key_auth {
	struct rcu_head rcu;
	struct key *target_key;
	struct key *dest_keyring;
	const struct cred *cred;
	void *callout_info;
	size_t callout_len;
	pid_t pid;
	char op[8];
};

// Bits of key_gc_flags.
#define KEY_GC_KEY_EXPIRED 0
#define KEY_GC_REAP_KEYTYPE 1
#define KEY_GC_REAPING_KEYTYPE 2

__BEGIN_DECLS
extern struct rb_root key_serial_tree;
extern spinlock_t key_serial_lock;
extern struct rb_root key_user_tree;
extern spinlock_t key_user_lock;
extern struct list_head key_types_list;
extern struct rw_semaphore key_types_sem;
extern struct mutex key_construction_mutex;
extern struct kmem_cache *key_jar;
extern struct key_user root_key_user;
extern struct key_type key_type_dead;
// The built-in types as start-up puts them in place.
extern const struct key_type key_type_keyring_template;
extern const struct key_type key_type_user_template;
extern const struct key_type key_type_logon_template;
extern struct key_tag default_domain_tag;
extern unsigned key_gc_delay;
extern unsigned persistent_keyring_expiry;
// /proc/sys/kernel/keys, filled in when it is registered.
extern struct ctl_table key_sysctls[7];
void key_sysctl_fill(void);
extern unsigned long key_gc_flags;
extern struct work_struct key_gc_work;
extern time64_t key_gc_next_run;
extern struct timer_list key_gc_timer;
// When set, the serial draws come from here instead of the random pool.
typedef u32 key_serial_source_fn(void);
extern key_serial_source_fn *key_serial_source;

struct key_user *key_user_lookup(kuid_t uid);
void key_user_put(struct key_user *user);
struct key_type *key_type_lookup(const char *type);
void key_type_put(struct key_type *ktype);
// Frees an unreferenced key that has left the serial tree.
void key_free_unreferenced(struct key *key);

void key_set_index_key(struct keyring_index_key *index_key);
bool key_default_cmp(const struct key *key, const struct key_match_data *match_data);
key_ref_t keyring_search_rcu(key_ref_t keyring_ref, struct keyring_search_context *ctx);
key_ref_t find_key_to_update(key_ref_t keyring_ref, const struct keyring_index_key *index_key);
int __key_link_lock(struct key *keyring, const struct keyring_index_key *index_key);
int __key_link_begin(struct key *keyring, const struct keyring_index_key *index_key, struct assoc_array_edit **edit);
int __key_link_check_restriction(struct key *keyring, struct key *key);
int __key_link_check_live_key(struct key *keyring, struct key *key);
void __key_link(struct key *keyring, struct key *key, struct assoc_array_edit **edit);
void __key_link_end(struct key *keyring, const struct keyring_index_key *index_key, struct assoc_array_edit *edit);
bool key_is_dead(const struct key *key, time64_t limit);
void keyring_gc(struct key *keyring, time64_t limit);
void keyring_restriction_gc(struct key *keyring, struct key_type *dead_type);

void key_schedule_gc(time64_t gc_at);
void key_schedule_gc_links(void);
void key_set_expiry(struct key *key, time64_t expiry);
void key_gc_keytype(struct key_type *ktype);
void key_garbage_collector(struct work_struct *work);
void key_gc_init(void);

extern struct rw_semaphore key_user_keyring_sem;
extern struct mutex key_session_mutex;
extern struct key_type key_type_request_key_auth;
extern const struct key_type key_type_request_key_auth_template;
struct key *find_keyring_by_name(const char *name, bool uid_keyring);
int look_up_user_keyrings(struct key **user_keyring, struct key **user_session_keyring);
struct key *get_user_session_keyring_rcu(const struct cred *cred);
int install_process_keyring_to_cred(struct cred *nw);
int install_session_keyring_to_cred(struct cred *cred, struct key *keyring);
key_ref_t search_cred_keyrings_rcu(struct keyring_search_context *ctx);
key_ref_t search_process_keyrings_rcu(struct keyring_search_context *ctx);
long join_session_keyring(const char *name);
void key_change_session_keyring(struct callback_head *twork);
struct key *request_key_auth_new(struct key *target, const char *op, const void *callout_info, size_t callout_len,
				 struct key *dest_keyring);
struct key *key_get_instantiation_authkey(key_serial_t target_id);

// The keyctl commands, as the call dispatches them.
long keyctl_get_keyring_ID(key_serial_t id, int create);
long keyctl_join_session_keyring(user_ptr<const char> _name);
long keyctl_update_key(key_serial_t id, user_ptr<const void> _payload, size_t plen);
long keyctl_revoke_key(key_serial_t id);
long keyctl_invalidate_key(key_serial_t id);
long keyctl_keyring_clear(key_serial_t ringid);
long keyctl_keyring_link(key_serial_t id, key_serial_t ringid);
long keyctl_keyring_unlink(key_serial_t id, key_serial_t ringid);
long keyctl_keyring_move(key_serial_t id, key_serial_t from_ringid, key_serial_t to_ringid, unsigned int flags);
long keyctl_describe_key(key_serial_t keyid, user_ptr<char> buffer, size_t buflen);
long keyctl_keyring_search(key_serial_t ringid, user_ptr<const char> _type, user_ptr<const char> _description,
			   key_serial_t destringid);
long keyctl_read_key(key_serial_t keyid, user_ptr<char> buffer, size_t buflen);
long keyctl_chown_key(key_serial_t id, uid_t user, gid_t group);
long keyctl_setperm_key(key_serial_t id, key_perm_t perm);
long keyctl_instantiate_key(key_serial_t id, user_ptr<const void> _payload, size_t plen, key_serial_t ringid);
long keyctl_instantiate_key_iov(key_serial_t id, user_ptr<const struct iovec> _payload_iov, unsigned ioc,
				key_serial_t ringid);
long keyctl_reject_key(key_serial_t id, unsigned timeout, unsigned error, key_serial_t ringid);
long keyctl_negate_key(key_serial_t id, unsigned timeout, key_serial_t ringid);
long keyctl_set_reqkey_keyring(int reqkey_defl);
long keyctl_set_timeout(key_serial_t id, unsigned timeout);
long keyctl_assume_authority(key_serial_t id);
long keyctl_get_security(key_serial_t keyid, user_ptr<char> buffer, size_t buflen);
long keyctl_session_to_parent(void);
long keyctl_restrict_keyring(key_serial_t id, user_ptr<const char> _type, user_ptr<const char> _restriction);
long keyctl_capabilities(user_ptr<unsigned char> _buffer, size_t buflen);
long keyctl_get_persistent(uid_t uid, key_serial_t destid);
// The Diffie-Hellman and public-key commands.
long keyctl_dh_compute(user_ptr<void> params, user_ptr<char> buffer, size_t buflen, user_ptr<void> kdf);
struct keyctl_dh_params;
struct keyctl_kdf_params;
// kdf is the kernel's copy of the KDF parameters, or null.
long __keyctl_dh_compute(user_ptr<struct keyctl_dh_params> params, user_ptr<char> buffer, size_t buflen,
			 struct keyctl_kdf_params *kdf);
long keyctl_pkey_query(key_serial_t id, user_ptr<const char> info, user_ptr<void> result);
long keyctl_pkey_e_d_s(int op, user_ptr<const void> params, user_ptr<const char> info, user_ptr<const void> in,
		       user_ptr<void> out);
long keyctl_pkey_verify(user_ptr<const void> params, user_ptr<const char> info, user_ptr<const void> in,
			user_ptr<const void> in2);
__END_DECLS

inline bool key_is_keyring(const struct key *key)
{
	return key->type == &key_type_keyring;
}

// The largest payload add_key and the instantiation commands take.
constexpr size_t key_payload_max = 1024 * 1024 - 1;
// Frees a payload from keyctl's copy of user input, wiped first.
void payload_free(void *payload, size_t plen);

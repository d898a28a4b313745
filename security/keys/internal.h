// The key service's internals shared between its files: the registries,
// keyring searches, the link steps and the collector.
#pragma once

#include <ovrin/key.h>
#include <ovrin/slab.h>
#include <ovrin/timer.h>
#include <ovrin/workqueue.h>

struct assoc_array_edit;
struct ctl_table;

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
struct key *key_lookup(key_serial_t id);
// Frees an unreferenced key that has left the serial tree.
void key_free_unreferenced(struct key *key);

void key_set_index_key(struct keyring_index_key *index_key);
bool key_default_cmp(const struct key *key, const struct key_match_data *match_data);
key_ref_t keyring_search_rcu(key_ref_t keyring_ref, struct keyring_search_context *ctx);
key_ref_t find_key_to_update(key_ref_t keyring_ref, const struct keyring_index_key *index_key);
int __key_link_lock(struct key *keyring, const struct keyring_index_key *index_key);
int __key_link_begin(struct key *keyring, const struct keyring_index_key *index_key,
		     struct assoc_array_edit **edit);
int __key_link_check_restriction(struct key *keyring, struct key *key);
int __key_link_check_live_key(struct key *keyring, struct key *key);
void __key_link(struct key *keyring, struct key *key, struct assoc_array_edit **edit);
void __key_link_end(struct key *keyring, const struct keyring_index_key *index_key,
		    struct assoc_array_edit *edit);
bool key_is_dead(const struct key *key, time64_t limit);
void keyring_gc(struct key *keyring, time64_t limit);
void keyring_restriction_gc(struct key *keyring, struct key_type *dead_type);

void key_schedule_gc(time64_t gc_at);
void key_schedule_gc_links(void);
void key_set_expiry(struct key *key, time64_t expiry);
void key_gc_keytype(struct key_type *ktype);
void key_garbage_collector(struct work_struct *work);
void key_gc_init(void);
__END_DECLS

static inline bool key_is_keyring(const struct key *key)
{
	return key->type == &key_type_keyring;
}

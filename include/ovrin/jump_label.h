// Jump labels (static keys): booleans tested at code sites that become a
// no-operation or a branch, rewritten when their key changes.  Until the
// core that keeps the sites is built, a key is its enable count and a
// site tests it (stubs/static_keys.cpp); the names and the key's layout are
// the real ones.  Below: the record of one site and the processor layer's
// rewrite of it.
//
//   DEFINE_STATIC_KEY_FALSE(foo);
//   if (static_branch_unlikely(&foo)) ...
//   static_branch_enable(&foo);
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct jump_entry;
struct static_key_mod;

// enabled: the enable count.  The second word: the key's initial value in
// bit 0 (the site list of the real core).
struct static_key {
	atomic_t enabled;
	union {
		unsigned long type;
		struct jump_entry *entries;
		struct static_key_mod *next;
	};
};
static_assert(sizeof(struct static_key) == 8, "a static key is two words");

struct static_key_true {
	struct static_key key;
};

struct static_key_false {
	struct static_key key;
};

#define JUMP_TYPE_FALSE 0UL
#define JUMP_TYPE_TRUE 1UL
#define JUMP_TYPE_LINKED 2UL
#define JUMP_TYPE_MASK 3UL

#define STATIC_KEY_INIT_TRUE {.enabled = {1}, .type = JUMP_TYPE_TRUE}
#define STATIC_KEY_INIT_FALSE {.enabled = {0}, .type = JUMP_TYPE_FALSE}
#define STATIC_KEY_TRUE_INIT {STATIC_KEY_INIT_TRUE}
#define STATIC_KEY_FALSE_INIT {STATIC_KEY_INIT_FALSE}

#define DEFINE_STATIC_KEY_TRUE(name) struct static_key_true name = STATIC_KEY_TRUE_INIT
#define DEFINE_STATIC_KEY_FALSE(name) struct static_key_false name = STATIC_KEY_FALSE_INIT
#define DECLARE_STATIC_KEY_TRUE(name) extern struct static_key_true name
#define DECLARE_STATIC_KEY_FALSE(name) extern struct static_key_false name

// One site: the instruction to rewrite, where its branch goes, its key.
struct jump_entry {
	u32 code;
	u32 target;
	u32 key;
};

enum jump_label_type {
	JUMP_LABEL_NOP = 0,
	JUMP_LABEL_JMP,
};

__BEGIN_DECLS
// The enable count.
int static_key_count(struct static_key *key);
void static_key_slow_inc(struct static_key *key);
void static_key_slow_dec(struct static_key *key);
// Count exactly 1 from 0 (enable) or 0 from 1 (disable); another count
// warns once and changes nothing.
void static_key_enable(struct static_key *key);
void static_key_disable(struct static_key *key);

void arch_jump_label_transform(struct jump_entry *entry, enum jump_label_type type);
void arch_jump_label_transform_static(struct jump_entry *entry, enum jump_label_type type);
__END_DECLS

// A site: one test of the count.
static __always_inline bool static_branch_likely(struct static_key_true *k)
{
	return likely(atomic_read(&k->key.enabled) > 0);
}
static __always_inline bool static_branch_likely(struct static_key_false *k)
{
	return likely(atomic_read(&k->key.enabled) > 0);
}
static __always_inline bool static_branch_unlikely(struct static_key_true *k)
{
	return unlikely(atomic_read(&k->key.enabled) > 0);
}
static __always_inline bool static_branch_unlikely(struct static_key_false *k)
{
	return unlikely(atomic_read(&k->key.enabled) > 0);
}

static inline bool static_key_enabled(struct static_key *key)
{
	return static_key_count(key) > 0;
}
static inline bool static_key_enabled(struct static_key_true *k)
{
	return static_key_enabled(&k->key);
}
static inline bool static_key_enabled(struct static_key_false *k)
{
	return static_key_enabled(&k->key);
}

#define static_branch_inc(x) static_key_slow_inc(&(x)->key)
#define static_branch_dec(x) static_key_slow_dec(&(x)->key)
#define static_branch_enable(x) static_key_enable(&(x)->key)
#define static_branch_disable(x) static_key_disable(&(x)->key)

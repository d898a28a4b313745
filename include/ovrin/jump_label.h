// Static keys: booleans whose test is one instruction in the code that
// tests them, a no-operation or a branch, rewritten when the key changes.
// Each test site is recorded in the "__jump_table" (code, branch target,
// key) of the image or of the module that holds it; enabling or disabling
// a key rewrites every site of it there and in every loaded module.
//
//   DEFINE_STATIC_KEY_FALSE(foo);
//   if (static_branch_unlikely(&foo)) ...   // one no-operation while off
//   static_branch_enable(&foo);             // the sites become branches
//
// An enable count backs the key: static_key_slow_inc/_dec (or
// static_branch_inc/_dec) nest, and the sites change on the first enable
// and the last disable only.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct module;
struct jump_entry;
struct static_key_mod;

// enabled: 0 off, > 0 the enable count, -1 while the first enable patches.
// The second word: the key's first site (bit 0 = initially true), or with
// bit 1 set its list of per-module site records.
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

#define STATIC_KEY_INIT_TRUE                           \
	{                                              \
		.enabled = {1}, .type = JUMP_TYPE_TRUE \
	}
#define STATIC_KEY_INIT_FALSE                           \
	{                                               \
		.enabled = {0}, .type = JUMP_TYPE_FALSE \
	}
#define STATIC_KEY_TRUE_INIT         \
	{                            \
		STATIC_KEY_INIT_TRUE \
	}
#define STATIC_KEY_FALSE_INIT         \
	{                             \
		STATIC_KEY_INIT_FALSE \
	}

#define DEFINE_STATIC_KEY_TRUE(name) struct static_key_true name = STATIC_KEY_TRUE_INIT
#define DEFINE_STATIC_KEY_FALSE(name) struct static_key_false name = STATIC_KEY_FALSE_INIT
#define DECLARE_STATIC_KEY_TRUE(name) extern struct static_key_true name
#define DECLARE_STATIC_KEY_FALSE(name) extern struct static_key_false name

// One site: the instruction to rewrite, where its branch goes, its key
// (bit 0: the site's branch sense; bit 1: in start-up or module init code,
// not to be patched once that code is gone).
struct jump_entry {
	u32 code;
	u32 target;
	u32 key;
};
static_assert(sizeof(struct jump_entry) == 12, "jump_entry is shared with module files");

enum jump_label_type {
	JUMP_LABEL_NOP = 0,
	JUMP_LABEL_JMP,
};

// A site: a no-operation (or a branch) that goes to l_yes when the site is
// a branch.  The table entry's key word is the key's address plus the
// branch sense.  "?" keeps the entry with an inline function's copy.
static __always_inline bool arch_static_branch(struct static_key *key, bool branch)
{
	asm goto("1:\n\t"
		 "nop\n\t"
		 ".pushsection __jump_table, \"aw?\"\n\t"
		 ".balign 4\n\t"
		 ".word 1b, %l[l_yes], %c0\n\t"
		 ".popsection\n\t"
		 :
		 : "i"(&(reinterpret_cast<char *>(key))[branch])
		 :
		 : l_yes);
	return false;
l_yes:
	return true;
}

static __always_inline bool arch_static_branch_jump(struct static_key *key, bool branch)
{
	asm goto("1:\n\t"
		 "b %l[l_yes]\n\t"
		 ".pushsection __jump_table, \"aw?\"\n\t"
		 ".balign 4\n\t"
		 ".word 1b, %l[l_yes], %c0\n\t"
		 ".popsection\n\t"
		 :
		 : "i"(&(reinterpret_cast<char *>(key))[branch])
		 :
		 : l_yes);
	return false;
l_yes:
	return true;
}

// The site is laid out for the key's initial value: the likely path falls
// through.
static __always_inline bool static_branch_likely(struct static_key_true *k)
{
	return !arch_static_branch(&k->key, true);
}
static __always_inline bool static_branch_likely(struct static_key_false *k)
{
	return !arch_static_branch_jump(&k->key, true);
}
static __always_inline bool static_branch_unlikely(struct static_key_true *k)
{
	return arch_static_branch_jump(&k->key, false);
}
static __always_inline bool static_branch_unlikely(struct static_key_false *k)
{
	return arch_static_branch(&k->key, false);
}

__BEGIN_DECLS
extern bool static_key_initialized;
extern struct jump_entry __start___jump_table[], __stop___jump_table[];

// The enable count, with the patching state (-1) reported as 1.
int static_key_count(struct static_key *key);
void static_key_slow_inc(struct static_key *key);
void static_key_slow_dec(struct static_key *key);
void static_key_slow_inc_cpuslocked(struct static_key *key);
void static_key_slow_dec_cpuslocked(struct static_key *key);
// Count exactly 1 from 0 (enable) or 0 from 1 (disable); another count
// warns once and changes nothing.
void static_key_enable(struct static_key *key);
void static_key_disable(struct static_key *key);
void static_key_enable_cpuslocked(struct static_key *key);
void static_key_disable_cpuslocked(struct static_key *key);

void jump_label_lock(void);
void jump_label_unlock(void);
// Sorts the image's table and sets its sites for the keys' initial values.
void jump_label_init(void);
// Follows modules coming and going (an early initcall).
int jump_label_init_module(void);
// Whether any site's instruction overlaps [start, end] (end inclusive).
bool jump_label_text_reserved(void *start, void *end);

void arch_jump_label_transform(struct jump_entry *entry, enum jump_label_type type);
void arch_jump_label_transform_static(struct jump_entry *entry, enum jump_label_type type);
__END_DECLS

inline bool static_key_enabled(struct static_key *key)
{
	return static_key_count(key) > 0;
}
inline bool static_key_enabled(struct static_key_true *k)
{
	return static_key_enabled(&k->key);
}
inline bool static_key_enabled(struct static_key_false *k)
{
	return static_key_enabled(&k->key);
}

#define static_branch_inc(x) static_key_slow_inc(&(x)->key)
#define static_branch_dec(x) static_key_slow_dec(&(x)->key)
#define static_branch_enable(x) static_key_enable(&(x)->key)
#define static_branch_disable(x) static_key_disable(&(x)->key)
#define static_branch_enable_cpuslocked(x) static_key_enable_cpuslocked(&(x)->key)
#define static_branch_disable_cpuslocked(x) static_key_disable_cpuslocked(&(x)->key)

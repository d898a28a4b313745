// AppArmor's automata: the table set user space compiles rules into, the
// checks a set passes before use, and the matchers that walk it.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/kref.h>
#include <ovrin/types.h>

// Header flags of a table set.
#define YYTH_MAGIC 0x1B5E783D
#define YYTH_FLAG_DIFF_ENCODE 1
#define YYTH_FLAG_OOB_TRANS 2
#define YYTH_FLAGS (YYTH_FLAG_DIFF_ENCODE | YYTH_FLAG_OOB_TRANS)

// Table ids as the set carries them, minus one.
#define YYTD_ID_ACCEPT 0
#define YYTD_ID_BASE 1
#define YYTD_ID_CHK 2
#define YYTD_ID_DEF 3
#define YYTD_ID_EC 4
#define YYTD_ID_META 5
#define YYTD_ID_ACCEPT2 6
#define YYTD_ID_NXT 7
#define YYTD_ID_TSIZE 8
#define YYTD_ID_MAX 8

// Element widths.
#define YYTD_DATA8 1
#define YYTD_DATA16 2
#define YYTD_DATA32 4

// The caller's flags: allowed widths of accept (bits 0-5) and accept2
// (bits 6-11), and whether every state is verified.
#define ACCEPT1_FLAGS(x) ((x)&0x3f)
#define ACCEPT2_FLAGS(x) (((x)&0x3f) << 6)
#define TO_ACCEPT1_FLAG(x) ACCEPT1_FLAGS(x)
#define TO_ACCEPT2_FLAG(x) ACCEPT2_FLAGS(x)
#define DFA_FLAG_VERIFY_STATES 0x1000

// Base entries: the first transition slot, and flag bits.
#define MATCH_FLAG_DIFF_ENCODE 0x80000000u
#define MARK_DIFF_ENCODE 0x40000000u
#define MATCH_FLAG_OOB_TRANSITION 0x20000000u
#define MATCH_FLAGS_MASK 0xff000000u
#define MATCH_FLAGS_VALID (MATCH_FLAG_DIFF_ENCODE | MATCH_FLAG_OOB_TRANSITION)
#define MATCH_FLAGS_INVALID (MATCH_FLAGS_MASK & ~MATCH_FLAGS_VALID)
#define BASE_INDEX_MASK 0x00ffffffu

#define DFA_NOMATCH 0
#define DFA_START 1

// Size of the history aa_dfa_leftmatch keeps, and its index mask.
#define WB_HISTORY_SIZE 24
#define WB_HISTORY_MASK 23

typedef u32 aa_state_t;

struct table_header {
	u16 td_id;
	u16 td_flags;
	u32 td_hilen;
	u32 td_lolen;
	char td_data[];
};

struct aa_dfa {
	struct kref count;
	u16 flags;
	u32 max_oob;
	struct table_header *tables[YYTD_ID_TSIZE];
};

__BEGIN_DECLS
// The two built-in automata: one that accepts nothing, and one that finds
// the "//&" separators of a stacked label.
extern struct aa_dfa *nulldfa;
extern struct aa_dfa *stacksplitdfa;

// A new automaton with one reference, or ERR_PTR(-ENOMEM / -EPROTO).
struct aa_dfa *aa_dfa_unpack(const void *blob, size_t size, int flags);
void aa_put_dfa(struct aa_dfa *dfa);
aa_state_t aa_dfa_match_len(const struct aa_dfa *dfa, aa_state_t start, const char *str, int len);
aa_state_t aa_dfa_match(const struct aa_dfa *dfa, aa_state_t start, const char *str);
aa_state_t aa_dfa_next(const struct aa_dfa *dfa, aa_state_t state, const char c);
aa_state_t aa_dfa_outofband_transition(const struct aa_dfa *dfa, aa_state_t state);
aa_state_t aa_dfa_match_until(const struct aa_dfa *dfa, aa_state_t start, const char *str, const char **retpos);
aa_state_t aa_dfa_matchn_until(const struct aa_dfa *dfa, aa_state_t start, const char *str, int n, const char **retpos);
aa_state_t aa_dfa_leftmatch(const struct aa_dfa *dfa, aa_state_t start, const char *str, unsigned int *count);
int aa_setup_dfa_engine(void);
void aa_teardown_dfa_engine(void);
__END_DECLS

inline struct aa_dfa *aa_get_dfa(struct aa_dfa *dfa)
{
	if (dfa)
		kref_get(&dfa->count);
	return dfa;
}

inline u32 aa_dfa_state_count(const struct aa_dfa *dfa)
{
	return dfa->tables[YYTD_ID_BASE]->td_lolen;
}

// An entry of a table of any width.
inline u32 aa_dfa_table_entry(const struct table_header *t, aa_state_t i)
{
	switch (t->td_flags) {
	case YYTD_DATA8:
		return reinterpret_cast<const u8 *>(t->td_data)[i];
	case YYTD_DATA16:
		return reinterpret_cast<const u16 *>(t->td_data)[i];
	default:
		return reinterpret_cast<const u32 *>(t->td_data)[i];
	}
}

// The permission words of a state (0 when the set has no such table).
inline u32 aa_dfa_accept(const struct aa_dfa *dfa, aa_state_t state)
{
	const struct table_header *t = dfa->tables[YYTD_ID_ACCEPT];
	return t ? aa_dfa_table_entry(t, state) : 0;
}

inline u32 aa_dfa_accept2(const struct aa_dfa *dfa, aa_state_t state)
{
	const struct table_header *t = dfa->tables[YYTD_ID_ACCEPT2];
	return t ? aa_dfa_table_entry(t, state) : 0;
}

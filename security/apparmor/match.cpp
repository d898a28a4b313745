// AppArmor's automata: reading a big-endian table set into host-order
// tables, proving every index in it stays inside its tables, and the
// matchers every rule check ends in.  Matching never allocates and never
// fails: state 0 is "no match".
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/mm.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/unaligned.h>

#include "match.h"

extern "C" {
constinit struct aa_dfa *nulldfa = nullptr;
constinit struct aa_dfa *stacksplitdfa = nullptr;
}

namespace {

constexpr size_t table_set_header_min = 16;
constexpr size_t table_header_size = 12;

constexpr size_t table_size(u32 count, u16 width)
{
	return (table_header_size + size_t(count) * width + 7) & ~size_t(7);
}

// One table from the set at blob (len bytes left), converted to host order,
// or null when it is malformed or cannot be allocated.
__cold struct table_header *unpack_table(const u8 *blob, size_t len, size_t *used)
{
	if (len < table_header_size)
		return nullptr;
	u16 id = get_unaligned_be16(blob);
	u16 width = get_unaligned_be16(blob + 2);
	u32 count = get_unaligned_be32(blob + 8);
	if (u16(id - 1) > YYTD_ID_MAX)
		return nullptr;
	if (width != YYTD_DATA8 && width != YYTD_DATA16 && width != YYTD_DATA32)
		return nullptr;
	if (count == 0 || count > (len - table_header_size) / width)
		return nullptr;
	size_t tsize = table_size(count, width);
	if (tsize > len)
		return nullptr;
	auto *t = static_cast<struct table_header *>(
		kvzalloc(sizeof(struct table_header) + size_t(count) * width, GFP_KERNEL));
	if (!t)
		return nullptr;
	t->td_id = u16(id - 1);
	t->td_flags = width;
	t->td_lolen = count;
	const u8 *src = blob + table_header_size;
	for (u32 i = 0; i < count; i++) {
		if (width == YYTD_DATA8)
			reinterpret_cast<u8 *>(t->td_data)[i] = src[i];
		else if (width == YYTD_DATA16)
			reinterpret_cast<u16 *>(t->td_data)[i] = get_unaligned_be16(src + 2 * i);
		else
			reinterpret_cast<u32 *>(t->td_data)[i] = get_unaligned_be32(src + 4 * i);
	}
	*used = tsize;
	return t;
}

__cold void dfa_free(struct aa_dfa *dfa)
{
	for (auto *&t : dfa->tables) {
		kvfree(t);
		t = nullptr;
	}
	kfree(dfa);
}

__cold void dfa_free_kref(struct kref *kref)
{
	dfa_free(container_of(kref, struct aa_dfa, count));
}

inline u32 *base_of(const struct aa_dfa *dfa)
{
	return reinterpret_cast<u32 *>(dfa->tables[YYTD_ID_BASE]->td_data);
}

inline const u16 *u16_of(const struct aa_dfa *dfa, int id)
{
	return reinterpret_cast<const u16 *>(dfa->tables[id]->td_data);
}

// Whether the widths and sizes of the tables fit each other.
__cold bool tables_consistent(const struct aa_dfa *dfa, int flags)
{
	struct table_header *const *t = dfa->tables;
	if (!t[YYTD_ID_DEF] || !t[YYTD_ID_BASE] || !t[YYTD_ID_NXT] || !t[YYTD_ID_CHK])
		return false;
	u32 states = t[YYTD_ID_BASE]->td_lolen;
	if (ACCEPT1_FLAGS(flags) && (!t[YYTD_ID_ACCEPT] || t[YYTD_ID_ACCEPT]->td_lolen != states))
		return false;
	if (ACCEPT1_FLAGS(flags >> 6) && (!t[YYTD_ID_ACCEPT2] || t[YYTD_ID_ACCEPT2]->td_lolen != states))
		return false;
	if (t[YYTD_ID_DEF]->td_lolen != states)
		return false;
	if (t[YYTD_ID_NXT]->td_lolen != t[YYTD_ID_CHK]->td_lolen)
		return false;
	if (t[YYTD_ID_EC] && t[YYTD_ID_EC]->td_lolen != 256)
		return false;
	return true;
}

// Proves that no match can index outside the tables: every state's slots,
// every target and owner, every default, and every chain of diff-encoded
// parents (which must end, so a cycle of parents is refused).
__cold bool verify_states(struct aa_dfa *dfa)
{
	u32 states = aa_dfa_state_count(dfa);
	u32 trans = dfa->tables[YYTD_ID_NXT]->td_lolen;
	u32 *base = base_of(dfa);
	const u16 *def = u16_of(dfa, YYTD_ID_DEF);
	const u16 *next = u16_of(dfa, YYTD_ID_NXT);
	const u16 *check = u16_of(dfa, YYTD_ID_CHK);

	for (u32 i = 0; i < states; i++) {
		u32 b = base[i];
		// Every default is a state, diff-encoded parents included: a
		// match walks to it.
		if (def[i] >= states)
			return false;
		if (b & MATCH_FLAGS_INVALID) {
			pr_err("AppArmor DFA state with invalid match flags");
			return false;
		}
		if ((b & MATCH_FLAG_DIFF_ENCODE) && !(dfa->flags & YYTH_FLAG_DIFF_ENCODE)) {
			pr_err("AppArmor DFA diff encoded transition state without header flag");
			return false;
		}
		if (b & MATCH_FLAG_OOB_TRANSITION) {
			if ((b & BASE_INDEX_MASK) < dfa->max_oob) {
				pr_err("AppArmor DFA out of bad transition out of range");
				return false;
			}
			if (!(dfa->flags & YYTH_FLAG_OOB_TRANS)) {
				pr_err("AppArmor DFA out of bad transition state without header flag");
				return false;
			}
		}
		if ((b & BASE_INDEX_MASK) + 255 >= trans) {
			pr_err("AppArmor DFA next/check upper bounds error\n");
			return false;
		}
	}
	for (u32 i = 0; i < trans; i++) {
		if (next[i] >= states || check[i] >= states)
			return false;
	}
	// Each chain is walked once up to the first state already proven (or a
	// state with no parent); the states on it are then marked.  A walk
	// longer than the state count has revisited a state: a cycle.
	for (u32 i = 0; i < states; i++) {
		u32 j = i, steps = 0;
		while ((base[j] & MATCH_FLAG_DIFF_ENCODE) && !(base[j] & MARK_DIFF_ENCODE)) {
			u32 k = def[j];
			if (k == j || ++steps > states)
				return false;
			j = k;
		}
		for (j = i; (base[j] & MATCH_FLAG_DIFF_ENCODE) && !(base[j] & MARK_DIFF_ENCODE); j = def[j])
			base[j] |= MARK_DIFF_ENCODE;
	}
	return true;
}

// The tables a match reads, fetched once per match.
struct walker {
	const u32 *base;
	const u16 *def;
	const u16 *next;
	const u16 *check;
	const u8 *ec;
	u32 states;

	explicit walker(const struct aa_dfa *dfa)
	    : base(base_of(dfa)), def(u16_of(dfa, YYTD_ID_DEF)), next(u16_of(dfa, YYTD_ID_NXT)),
	      check(u16_of(dfa, YYTD_ID_CHK)),
	      ec(dfa->tables[YYTD_ID_EC] ? reinterpret_cast<const u8 *>(dfa->tables[YYTD_ID_EC]->td_data) : nullptr),
	      states(aa_dfa_state_count(dfa))
	{
	}

	u32 cls(char c) const
	{
		u8 b = u8(c);
		return ec ? ec[b] : b;
	}

	// The string walk, with the class look-up decided once.
	template <bool with_ec>
	aa_state_t walk(aa_state_t state, const char *str) const
	{
		for (u8 c; (c = u8(*str)) != 0; str++)
			state = step(state, with_ec ? ec[c] : c);
		return state;
	}

	template <bool with_ec>
	aa_state_t walk_len(aa_state_t state, const char *str, int len) const
	{
		for (; len > 0; len--) {
			u8 c = u8(*str++);
			state = step(state, with_ec ? ec[c] : c);
		}
		return state;
	}

	// The rule of one transition from state on class cls: the slot owned
	// by the state, else its default; a diff-encoded state's default is a
	// parent whose transitions it shares, so the byte is tried there in
	// turn.  A chain of parents never passes more states than there are
	// (verified sets have no cycles; the bound keeps even an unverified
	// one from looping).
	__always_inline aa_state_t step(aa_state_t state, u32 c) const
	{
		u32 b = base[state];
		u32 pos = (b & BASE_INDEX_MASK) + c;
		if (likely(check[pos] == state))
			return next[pos];
		if (!(b & MATCH_FLAG_DIFF_ENCODE))
			return def[state];
		return parents(state, c);
	}

	noinline aa_state_t parents(aa_state_t state, u32 c) const
	{
		for (u32 budget = states; --budget;) {
			state = def[state];
			u32 b = base[state];
			u32 pos = (b & BASE_INDEX_MASK) + c;
			if (check[pos] == state)
				return next[pos];
			if (!(b & MATCH_FLAG_DIFF_ENCODE))
				return def[state];
		}
		return DFA_NOMATCH;
	}
};

inline bool accepting(const struct aa_dfa *dfa, aa_state_t state)
{
	return aa_dfa_accept(dfa, state) != 0;
}

// The two built-in table sets, laid out at compile time: no equivalence
// classes, header flags 0, the header's free text "notflex".
template <size_t N>
struct builtin_set {
	u8 b[N] = {};
	size_t pos = 0;

	constexpr void be16(u32 v)
	{
		b[pos++] = u8(v >> 8);
		b[pos++] = u8(v);
	}
	constexpr void be32(u32 v)
	{
		be16(v >> 16);
		be16(v & 0xffff);
	}
	constexpr void header()
	{
		be32(YYTH_MAGIC);
		be32(24);
		be32(u32(N));
		be16(0);
		const char text[] = "notflex";
		for (char c : text)
			b[pos++] = u8(c);
		pos = 24;
	}
	template <typename F>
	constexpr void table(u16 id, u16 width, u32 count, F value)
	{
		size_t start = pos;
		be16(id);
		be16(width);
		be32(0);
		be32(count);
		for (u32 i = 0; i < count; i++) {
			if (width == 2)
				be16(value(i));
			else
				be32(value(i));
		}
		pos = start + table_size(count, width);
	}
};

constexpr u32 zero(u32)
{
	return 0;
}

constexpr auto null_set = [] {
	builtin_set<1168> s;
	s.header();
	s.table(YYTD_ID_ACCEPT + 1, 4, 2, zero);
	s.table(YYTD_ID_ACCEPT2 + 1, 4, 2, zero);
	s.table(YYTD_ID_BASE + 1, 4, 2, zero);
	s.table(YYTD_ID_DEF + 1, 2, 2, zero);
	s.table(YYTD_ID_NXT + 1, 2, 256, zero);
	s.table(YYTD_ID_CHK + 1, 2, 256, zero);
	return s;
}();
static_assert(null_set.pos == sizeof(null_set.b));

// '/' leads 1 to 1, 2 to 3, 3 to 4, 4 to 1 and 5 to 3; '&' leads 4 to 5;
// NUL ends the match; every other byte leads to 2.  State 5 (just past the
// first "//&" after something other than '/') accepts.
constexpr auto stacksplit_set = [] {
	builtin_set<1240> s;
	s.header();
	s.table(YYTD_ID_ACCEPT + 1, 4, 6, [](u32 i) { return u32(i == 5); });
	s.table(YYTD_ID_ACCEPT2 + 1, 4, 6, zero);
	s.table(YYTD_ID_BASE + 1, 4, 6, [](u32 i) { return i; });
	s.table(YYTD_ID_DEF + 1, 2, 6, [](u32 i) { return i ? 2u : 0u; });
	s.table(YYTD_ID_NXT + 1, 2, 261, [](u32 i) -> u32 {
		switch (i) {
		case 42:
			return 5;
		case 48:
			return 1;
		case 49:
			return 3;
		case 50:
			return 4;
		case 51:
			return 1;
		case 52:
			return 3;
		default:
			return 0;
		}
	});
	s.table(YYTD_ID_CHK + 1, 2, 261, [](u32 i) -> u32 {
		if (i >= 1 && i <= 5)
			return i;
		switch (i) {
		case 42:
			return 4;
		case 48:
			return 1;
		case 49:
			return 2;
		case 50:
			return 3;
		case 51:
			return 4;
		case 52:
			return 5;
		default:
			return 0;
		}
	});
	return s;
}();
static_assert(stacksplit_set.pos == sizeof(stacksplit_set.b));

} // namespace

extern "C" __cold struct aa_dfa *aa_dfa_unpack(const void *blob, size_t size, int flags)
{
	auto *dfa = static_cast<struct aa_dfa *>(kzalloc(sizeof(struct aa_dfa), GFP_KERNEL));
	if (!dfa)
		return static_cast<struct aa_dfa *>(ERR_PTR(-ENOMEM));
	kref_init(&dfa->count);

	const u8 *data = static_cast<const u8 *>(blob);
	if (size < table_set_header_min || get_unaligned_be32(data) != YYTH_MAGIC)
		goto fail;
	{
		u32 hsize = get_unaligned_be32(data + 4);
		u16 hflags = get_unaligned_be16(data + 12);
		if (hsize > size || hsize < table_set_header_min - 2 || (hflags & ~YYTH_FLAGS))
			goto fail;
		dfa->flags = hflags;
		dfa->max_oob = 1;
		data += hsize;
		size -= hsize;
	}
	while (size) {
		size_t used = 0;
		struct table_header *t = unpack_table(data, size, &used);
		if (!t)
			goto fail;
		bool fits;
		switch (t->td_id) {
		case YYTD_ID_ACCEPT:
			fits = (t->td_flags & ACCEPT1_FLAGS(flags)) != 0;
			break;
		case YYTD_ID_ACCEPT2:
			fits = (t->td_flags & ACCEPT1_FLAGS(flags >> 6)) != 0;
			break;
		case YYTD_ID_BASE:
			fits = t->td_flags == YYTD_DATA32;
			break;
		case YYTD_ID_DEF:
		case YYTD_ID_NXT:
		case YYTD_ID_CHK:
			fits = t->td_flags == YYTD_DATA16;
			break;
		case YYTD_ID_EC:
			fits = t->td_flags == YYTD_DATA8;
			break;
		default:
			fits = false;
			break;
		}
		if (!fits || dfa->tables[t->td_id]) {
			kvfree(t);
			goto fail;
		}
		dfa->tables[t->td_id] = t;
		data += used;
		size -= used;
	}
	if (!tables_consistent(dfa, flags))
		goto fail;
	if ((flags & DFA_FLAG_VERIFY_STATES) && !verify_states(dfa))
		goto fail;
	return dfa;

fail:
	dfa_free(dfa);
	return static_cast<struct aa_dfa *>(ERR_PTR(-EPROTO));
}

extern "C" void aa_put_dfa(struct aa_dfa *dfa)
{
	if (dfa)
		kref_put(&dfa->count, dfa_free_kref);
}

extern "C" aa_state_t aa_dfa_match_len(const struct aa_dfa *dfa, aa_state_t start, const char *str, int len)
{
	if (start == DFA_NOMATCH)
		return DFA_NOMATCH;
	walker w(dfa);
	return w.ec ? w.walk_len<true>(start, str, len) : w.walk_len<false>(start, str, len);
}

extern "C" aa_state_t aa_dfa_match(const struct aa_dfa *dfa, aa_state_t start, const char *str)
{
	if (start == DFA_NOMATCH)
		return DFA_NOMATCH;
	walker w(dfa);
	return w.ec ? w.walk<true>(start, str) : w.walk<false>(start, str);
}

extern "C" aa_state_t aa_dfa_next(const struct aa_dfa *dfa, aa_state_t state, const char c)
{
	walker w(dfa);
	return w.step(state, w.cls(c));
}

// The out-of-band slot sits just below a state's first slot.  Parents on
// the chain need not have one (their first slot may be 0): a parent
// without the slot passes on to its own default.
extern "C" aa_state_t aa_dfa_outofband_transition(const struct aa_dfa *dfa, aa_state_t state)
{
	const u32 *base = base_of(dfa);
	const u16 *def = u16_of(dfa, YYTD_ID_DEF);
	const u16 *next = u16_of(dfa, YYTD_ID_NXT);
	const u16 *check = u16_of(dfa, YYTD_ID_CHK);
	u32 budget = aa_dfa_state_count(dfa);

	if (!(base[state] & MATCH_FLAG_OOB_TRANSITION))
		return DFA_NOMATCH;
	for (;;) {
		u32 b = base[state];
		u32 index = b & BASE_INDEX_MASK;
		if (index >= dfa->max_oob && check[index - dfa->max_oob] == state)
			return next[index - dfa->max_oob];
		if (!(b & MATCH_FLAG_DIFF_ENCODE))
			return def[state];
		if (--budget == 0)
			return DFA_NOMATCH;
		state = def[state];
	}
}

extern "C" aa_state_t aa_dfa_match_until(const struct aa_dfa *dfa, aa_state_t start, const char *str,
					 const char **retpos)
{
	if (start == DFA_NOMATCH)
		return DFA_NOMATCH;
	walker w(dfa);
	aa_state_t state = start;
	while (*str) {
		state = w.step(state, w.cls(*str++));
		if (accepting(dfa, state))
			break;
	}
	*retpos = str;
	return state;
}

extern "C" aa_state_t aa_dfa_matchn_until(const struct aa_dfa *dfa, aa_state_t start, const char *str, int n,
					  const char **retpos)
{
	*retpos = nullptr;
	if (start == DFA_NOMATCH)
		return DFA_NOMATCH;
	walker w(dfa);
	aa_state_t state = start;
	for (; n > 0; n--) {
		state = w.step(state, w.cls(*str++));
		if (accepting(dfa, state))
			break;
	}
	*retpos = str;
	return state;
}

// Counts the bytes matched before the walk enters a loop of the automaton
// (a step that does not lead to a higher-numbered state): the literal
// prefix of an attachment, by which the most specific one is chosen.  The
// history is a ring of the last states indexed under its mask.
extern "C" aa_state_t aa_dfa_leftmatch(const struct aa_dfa *dfa, aa_state_t start, const char *str, unsigned int *count)
{
	aa_state_t history[WB_HISTORY_SIZE] = {};
	unsigned int pos = 0, len = 0;
	*count = 0;
	if (start == DFA_NOMATCH)
		return DFA_NOMATCH;
	walker w(dfa);
	aa_state_t state = start;
	while (*str) {
		history[pos] = state;
		aa_state_t old = state;
		state = w.step(state, w.cls(*str++));
		if (old < state) {
			pos = (pos + 1) & WB_HISTORY_MASK;
			len = (len + 1) & WB_HISTORY_MASK;
			(*count)++;
			continue;
		}
		unsigned int adjust = len + 1;
		unsigned int p = pos;
		for (unsigned int i = 0; i <= len; i++) {
			if (history[p] == state) {
				adjust = i;
				break;
			}
			p = p ? p - 1 : WB_HISTORY_SIZE - 1;
		}
		state = aa_dfa_match(dfa, state, str);
		// A first step back has nothing to take off: never wrap.
		*count = adjust < *count ? *count - adjust : 0;
		break;
	}
	if (state == DFA_NOMATCH)
		*count = 0;
	return state;
}

extern "C" __cold int aa_setup_dfa_engine(void)
{
	int flags = TO_ACCEPT1_FLAG(YYTD_DATA32) | TO_ACCEPT2_FLAG(YYTD_DATA32);
	struct aa_dfa *null = aa_dfa_unpack(null_set.b, sizeof(null_set.b), flags);
	if (IS_ERR(null))
		return int(PTR_ERR(null));
	struct aa_dfa *split = aa_dfa_unpack(stacksplit_set.b, sizeof(stacksplit_set.b), flags);
	if (IS_ERR(split)) {
		aa_put_dfa(null);
		return int(PTR_ERR(split));
	}
	nulldfa = null;
	stacksplitdfa = split;
	return 0;
}

extern "C" __cold void aa_teardown_dfa_engine(void)
{
	aa_put_dfa(stacksplitdfa);
	aa_put_dfa(nulldfa);
	stacksplitdfa = nullptr;
	nulldfa = nullptr;
}

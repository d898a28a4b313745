// Event filters' predicates: the tests a compiled filter runs on every
// record at commit (a field against a number, a string against a
// pattern), the matchers behind the patterns, and the loop that runs a
// filter's branch program.
#include <ovrin/export.h>
#include <ovrin/glob.h>
#include <ovrin/sched.h>
#include <ovrin/smp.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>
#include <ovrin/trace_events.h>
#include <ovrin/uaccess.h>

#include "trace_events_filter_internal.h"

namespace {

// --- Matchers -----------------------------------------------------------

int regex_match_full(const char *str, struct regex *r, int len)
{
	if (!len)
		return strcmp(str, r->pattern) == 0;
	return strncmp(str, r->pattern, size_t(len)) == 0;
}

int regex_match_front(const char *str, struct regex *r, int len)
{
	if (len && len < r->len)
		return 0;
	return strncmp(str, r->pattern, size_t(r->len)) == 0;
}

int regex_match_middle(const char *str, struct regex *r, int len)
{
	if (!len)
		return strstr(str, r->pattern) != nullptr;
	return strnstr(str, r->pattern, size_t(len)) != nullptr;
}

int regex_match_end(const char *str, struct regex *r, int len)
{
	int strlen_ = len - 1;
	if (strlen_ >= r->len && !memcmp(str + strlen_ - r->len, r->pattern, size_t(r->len)))
		return 1;
	return 0;
}

int regex_match_glob(const char *str, struct regex *r, int)
{
	return glob_match(r->pattern, str);
}

// --- Predicates -----------------------------------------------------------

template <typename T>
int cmp_pred(struct filter_pred *pred, void *event)
{
	T a = *reinterpret_cast<T *>(static_cast<char *>(event) + pred->offset);
	T v = T(pred->val);
	switch (pred->op) {
	case OP_LT:
		return a < v;
	case OP_LE:
		return a <= v;
	case OP_GT:
		return a > v;
	case OP_GE:
		return a >= v;
	case OP_BAND:
		return !!(a & v);
	default:
		return 0;
	}
}

template <typename T>
int eq_pred(struct filter_pred *pred, void *event)
{
	T a = *reinterpret_cast<T *>(static_cast<char *>(event) + pred->offset);
	return (a == T(pred->val)) ^ pred->not_;
}

} // namespace

extern "C" {

int filter_pred_string(struct filter_pred *pred, void *event)
{
	char *addr = static_cast<char *>(event) + pred->offset;
	return pred->regex.match(addr, &pred->regex, pred->regex.field_len) ^ pred->not_;
}

int filter_pred_strloc(struct filter_pred *pred, void *event)
{
	u32 loc = *reinterpret_cast<u32 *>(static_cast<char *>(event) + pred->offset);
	int len = int(loc >> 16);
	char *addr = static_cast<char *>(event) + (loc & 0xffff);
	return pred->regex.match(addr, &pred->regex, len) ^ pred->not_;
}

int filter_pred_pchar(struct filter_pred *pred, void *event)
{
	const char *str = *reinterpret_cast<const char **>(static_cast<char *>(event) + pred->offset);
	char buf[MAX_FILTER_STR_VAL];
	if (!str || strncpy_from_kernel_nofault(buf, str, sizeof buf) <= 0)
		return 0;
	buf[sizeof buf - 1] = '\0';
	return pred->regex.match(buf, &pred->regex, int(strlen(buf)) + 1) ^ pred->not_;
}

// The same for a pointer the event took from user space.
int filter_pred_pchar_user(struct filter_pred *pred, void *event)
{
	const char *str = *reinterpret_cast<const char **>(static_cast<char *>(event) + pred->offset);
	char buf[MAX_FILTER_STR_VAL];
	if (!str ||
	    strncpy_from_user_nofault(buf, user_ptr<const void>(reinterpret_cast<unsigned long>(str)), sizeof buf) <= 0)
		return 0;
	buf[sizeof buf - 1] = '\0';
	return pred->regex.match(buf, &pred->regex, int(strlen(buf)) + 1) ^ pred->not_;
}

int filter_pred_comm(struct filter_pred *pred, void *)
{
	return pred->regex.match(current->comm, &pred->regex, 16) ^ pred->not_;
}

// The function event's patterns choose functions, not records.
int filter_pred_none(struct filter_pred *, void *)
{
	return 0;
}

int filter_pred_cpu(struct filter_pred *pred, void *)
{
	int cpu = int(smp_processor_id()), cmp = int(pred->val);
	switch (pred->op) {
	case OP_EQ:
		return cpu == cmp;
	case OP_NE:
		return cpu != cmp;
	case OP_LT:
		return cpu < cmp;
	case OP_LE:
		return cpu <= cmp;
	case OP_GT:
		return cpu > cmp;
	case OP_GE:
		return cpu >= cmp;
	default:
		return 0;
	}
}

filter_pred_fn_t select_cmp(int size, bool is_signed)
{
	switch (size) {
	case 8:
		return is_signed ? cmp_pred<s64> : cmp_pred<u64>;
	case 4:
		return is_signed ? cmp_pred<s32> : cmp_pred<u32>;
	case 2:
		return is_signed ? cmp_pred<s16> : cmp_pred<u16>;
	case 1:
		return is_signed ? cmp_pred<s8> : cmp_pred<u8>;
	default:
		return nullptr;
	}
}

filter_pred_fn_t select_eq(int size)
{
	switch (size) {
	case 8:
		return eq_pred<u64>;
	case 4:
		return eq_pred<u32>;
	case 2:
		return eq_pred<u16>;
	case 1:
		return eq_pred<u8>;
	default:
		return nullptr;
	}
}

void filter_build_regex(struct filter_pred *pred)
{
	struct regex *r = &pred->regex;
	char *search = r->pattern;
	int type = MATCH_FULL;
	if (pred->op == OP_GLOB) {
		int not_ = 0;
		type = filter_parse_regex(r->pattern, r->len, &search, &not_);
		r->len = int(strlen(search));
		memmove(r->pattern, search, size_t(r->len) + 1);
		pred->not_ ^= not_;
	}
	switch (type) {
	case MATCH_FRONT_ONLY:
		r->match = regex_match_front;
		break;
	case MATCH_MIDDLE_ONLY:
		r->match = regex_match_middle;
		break;
	case MATCH_END_ONLY:
		r->match = regex_match_end;
		break;
	case MATCH_GLOB:
		r->match = regex_match_glob;
		break;
	default:
		r->match = regex_match_full;
		break;
	}
}

int filter_parse_regex(char *buff, int len, char **search, int *not_)
{
	int type = MATCH_FULL;
	*not_ = 0;
	if (buff[0] == '!') {
		*not_ = 1;
		buff++;
		len--;
	}
	*search = buff;
	if (len > 0 && buff[0] >= '0' && buff[0] <= '9')
		return MATCH_INDEX;
	for (int i = 0; i < len; i++) {
		if (buff[i] == '*') {
			if (!i) {
				type = MATCH_END_ONLY;
			} else if (i == len - 1) {
				type = type == MATCH_END_ONLY ? MATCH_MIDDLE_ONLY : MATCH_FRONT_ONLY;
				buff[i] = 0;
				break;
			} else {
				return MATCH_GLOB;
			}
		} else if (buff[i] == '[' || buff[i] == '?' || buff[i] == '\\') {
			return MATCH_GLOB;
		}
	}
	if (buff[0] == '*')
		*search = buff + 1;
	return type;
}

int filter_match_preds(struct event_filter *filter, void *rec)
{
	if (!filter)
		return 1;
	struct prog_entry *prog = READ_ONCE(filter->prog);
	if (!prog)
		return 1;
	int i;
	for (i = 0; prog[i].pred; i++) {
		struct filter_pred *pred = prog[i].pred;
		if (pred->fn(pred, rec) == prog[i].when_to_branch)
			i = prog[i].target;
	}
	return prog[i].target;
}

} // extern "C"

EXPORT_SYMBOL(filter_match_preds);

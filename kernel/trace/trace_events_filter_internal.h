// What the event filters' parser, predicates and files share: a
// compiled filter is a flat branch program of predicates, each a field's
// offset, a value or a pattern and the function that tests a record.
#pragma once

#include <ovrin/trace_events.h>

struct filter_pred;
typedef int (*filter_pred_fn_t)(struct filter_pred *pred, void *event);
typedef int (*regex_match_func)(const char *str, struct regex *r, int len);

struct regex {
	char pattern[MAX_FILTER_STR_VAL];
	int len;
	int field_len;
	regex_match_func match;
};

struct filter_pred {
	filter_pred_fn_t fn;
	u64 val;
	struct regex regex;
	unsigned short *ops;
	struct ftrace_event_field *field;
	int offset;
	int not_;
	int op;
};

struct prog_entry {
	int target;
	int when_to_branch;
	struct filter_pred *pred;
};

struct event_filter {
	struct prog_entry *prog;
	char *filter_string;
};

enum { MATCH_FULL, MATCH_FRONT_ONLY, MATCH_MIDDLE_ONLY, MATCH_END_ONLY, MATCH_GLOB, MATCH_INDEX };
enum { OP_GLOB, OP_NE, OP_EQ, OP_LE, OP_LT, OP_GE, OP_GT, OP_BAND, OP_MAX };

enum {
	FILT_ERR_NONE,
	FILT_ERR_INVALID_OP,
	FILT_ERR_TOO_MANY_OPEN,
	FILT_ERR_TOO_MANY_CLOSE,
	FILT_ERR_MISSING_QUOTE,
	FILT_ERR_OPERAND_TOO_LONG,
	FILT_ERR_EXPECT_STRING,
	FILT_ERR_EXPECT_DIGIT,
	FILT_ERR_ILLEGAL_FIELD_OP,
	FILT_ERR_FIELD_NOT_FOUND,
	FILT_ERR_ILLEGAL_INTVAL,
	FILT_ERR_BAD_SUBSYS_FILTER,
	FILT_ERR_TOO_MANY_PREDS,
	FILT_ERR_INVALID_FILTER,
	FILT_ERR_IP_FIELD_ONLY,
	FILT_ERR_INVALID_VALUE,
	FILT_ERR_ERRNO,
	FILT_ERR_NO_FILTER,
};

struct filter_parse_error {
	int lasterr;
	int lasterr_pos;
};

inline void parse_error(struct filter_parse_error *pe, int err, int pos)
{
	pe->lasterr = err;
	pe->lasterr_pos = pos;
}

inline bool is_space(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

__BEGIN_DECLS
int filter_pred_string(struct filter_pred *pred, void *event);
int filter_pred_strloc(struct filter_pred *pred, void *event);
int filter_pred_pchar(struct filter_pred *pred, void *event);
int filter_pred_pchar_user(struct filter_pred *pred, void *event);
int filter_pred_comm(struct filter_pred *pred, void *event);
int filter_pred_none(struct filter_pred *pred, void *event);
int filter_pred_cpu(struct filter_pred *pred, void *event);
filter_pred_fn_t select_cmp(int size, bool is_signed);
filter_pred_fn_t select_eq(int size);
void filter_build_regex(struct filter_pred *pred);

int process_preds(struct trace_event_call *call, const char *filter_string, struct event_filter *filter,
		  struct filter_parse_error *pe);
__END_DECLS

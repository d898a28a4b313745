// Event filters: a boolean expression over a record's fields, written into
// an event's or a subsystem's "filter" file, compiled once into a flat
// branch program of predicates and run on every record at commit.  Parse
// errors are kept with the text, a caret under the place of the error.
#include <ovrin/bitops.h>
#include <ovrin/err.h>
#include <ovrin/ftrace.h>
#include <ovrin/perf_event.h>
#include <ovrin/errno.h>
#include <ovrin/glob.h>
#include <ovrin/kstrtox.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/smp.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>
#include <ovrin/trace_events.h>
#include <ovrin/trace_seq.h>
#include <ovrin/uaccess.h>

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

namespace {

enum { MATCH_FULL, MATCH_FRONT_ONLY, MATCH_MIDDLE_ONLY, MATCH_END_ONLY, MATCH_GLOB, MATCH_INDEX };
enum { OP_GLOB, OP_NE, OP_EQ, OP_LE, OP_LT, OP_GE, OP_GT, OP_BAND, OP_MAX };
constexpr const char *ops[] = {"~", "!=", "==", "<=", "<", ">=", ">", "&"};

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

constexpr const char *err_text[] = {
	"No error",
	"Invalid operator",
	"Too many '('",
	"Too few '('",
	"Missing matching quote",
	"Operand too long",
	"Expecting string field",
	"Expecting numeric field",
	"Illegal operation for field type",
	"Field not found",
	"Illegal integer value",
	"Couldn't find or set field in one of a subsystem's events",
	"Too many terms in predicate expression",
	"Meaningless filter expression",
	"Only 'ip' field is supported for function trace",
	"Invalid value (did you forget quotes)?",
	"Error",
	"No filter found",
};

struct filter_parse_error {
	int lasterr;
	int lasterr_pos;
};

void parse_error(struct filter_parse_error *pe, int err, int pos)
{
	pe->lasterr = err;
	pe->lasterr_pos = pos;
}

enum { INVERT = 1, PROCESS_AND = 2, PROCESS_OR = 4 };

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

template <typename T> int cmp_pred(struct filter_pred *pred, void *event)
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

template <typename T> int eq_pred(struct filter_pred *pred, void *event)
{
	T a = *reinterpret_cast<T *>(static_cast<char *>(event) + pred->offset);
	return (a == T(pred->val)) ^ pred->not_;
}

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
	if (!str || strncpy_from_user_nofault(buf, user_ptr<const void>(reinterpret_cast<unsigned long>(str)),
					      sizeof buf) <= 0)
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

bool is_string_field(struct ftrace_event_field *field)
{
	return field->filter_type == FILTER_DYN_STRING || field->filter_type == FILTER_STATIC_STRING ||
	       field->filter_type == FILTER_PTR_STRING || field->filter_type == FILTER_COMM;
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

bool is_name_char(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_space(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Parses one predicate at str; the number of characters used, or a
// negative error with the place noted in pe.
int parse_pred(const char *str, struct trace_event_call *call, int pos, struct filter_parse_error *pe,
	       struct filter_pred **pred_ptr)
{
	int i = 0;
	while (is_space(str[i]))
		i++;
	int s = i;
	while (is_name_char(str[i]))
		i++;
	int len = i - s;
	if (!len)
		return -1;
	char name[64];
	if (len >= int(sizeof name)) {
		parse_error(pe, FILT_ERR_FIELD_NOT_FOUND, pos + i);
		return -EINVAL;
	}
	memcpy(name, str + s, size_t(len));
	name[len] = '\0';
	struct ftrace_event_field *field = trace_find_event_field(call, name);
	if (!field) {
		parse_error(pe, FILT_ERR_FIELD_NOT_FOUND, pos + i);
		return -EINVAL;
	}
	// "name.ustring": the string the pointer field names is in user space.
	bool ustring = !strncmp(str + i, ".ustring", 8);
	if (ustring)
		i += 8;
	while (is_space(str[i]))
		i++;
	int op;
	for (op = 0; op < OP_MAX; op++)
		if (!strncmp(str + i, ops[op], strlen(ops[op])))
			break;
	if (op == OP_MAX) {
		parse_error(pe, FILT_ERR_INVALID_OP, pos + i);
		return -EINVAL;
	}
	i += int(strlen(ops[op]));
	while (is_space(str[i]))
		i++;
	s = i;
	auto *pred = static_cast<struct filter_pred *>(kzalloc(sizeof(struct filter_pred), GFP_KERNEL));
	if (!pred)
		return -ENOMEM;
	pred->field = field;
	pred->offset = field->offset;
	pred->op = op;
	if (ftrace_event_is_function(call)) {
		if (strcmp(field->name, "ip")) {
			parse_error(pe, FILT_ERR_IP_FIELD_ONLY, pos + i);
			goto err_free;
		}
		pred->fn = filter_pred_none;
		char q = str[i];
		if (q == '\'' || q == '"') {
			s = ++i;
			while (str[i] && str[i] != q)
				i++;
		} else {
			while (str[i] && !strchr(")&|", str[i]))
				i++;
		}
		len = i - s;
		if (len >= MAX_FILTER_STR_VAL) {
			parse_error(pe, FILT_ERR_OPERAND_TOO_LONG, pos + i);
			goto err_free;
		}
		memcpy(pred->regex.pattern, str + s, size_t(len));
		pred->regex.pattern[len] = '\0';
		pred->regex.len = len;
		if (str[i] == q)
			i++;
		*pred_ptr = pred;
		return i;
	}
	if (str[i] == '\'' || str[i] == '"') {
		char q = str[i];
		if (op != OP_GLOB && op != OP_EQ && op != OP_NE) {
			parse_error(pe, FILT_ERR_ILLEGAL_FIELD_OP, pos + i);
			goto err_free;
		}
		if (!is_string_field(field)) {
			parse_error(pe, FILT_ERR_EXPECT_DIGIT, pos + i);
			goto err_free;
		}
		if (op == OP_NE)
			pred->not_ = 1;
		i++;
		s = i;
		while (str[i] && str[i] != q)
			i++;
		if (!str[i]) {
			parse_error(pe, FILT_ERR_MISSING_QUOTE, pos + i);
			goto err_free;
		}
		len = i - s;
		if (len >= MAX_FILTER_STR_VAL) {
			parse_error(pe, FILT_ERR_OPERAND_TOO_LONG, pos + i);
			goto err_free;
		}
		memcpy(pred->regex.pattern, str + s, size_t(len));
		pred->regex.pattern[len] = '\0';
		pred->regex.len = len;
		filter_build_regex(pred);
		if (field->filter_type == FILTER_COMM) {
			pred->fn = filter_pred_comm;
		} else if (field->filter_type == FILTER_STATIC_STRING) {
			pred->fn = filter_pred_string;
			pred->regex.field_len = field->size;
		} else if (field->filter_type == FILTER_DYN_STRING) {
			pred->fn = filter_pred_strloc;
		} else {
			pred->fn = ustring ? filter_pred_pchar_user : filter_pred_pchar;
		}
		i++;
	} else if ((str[i] >= '0' && str[i] <= '9') || str[i] == '-') {
		if (is_string_field(field)) {
			parse_error(pe, FILT_ERR_EXPECT_STRING, pos + i);
			goto err_free;
		}
		if (op == OP_GLOB) {
			parse_error(pe, FILT_ERR_ILLEGAL_FIELD_OP, pos + i);
			goto err_free;
		}
		if (str[i] == '-')
			i++;
		while (is_name_char(str[i]))
			i++;
		len = i - s;
		char num_buf[24];
		if (len >= int(sizeof num_buf)) {
			parse_error(pe, FILT_ERR_OPERAND_TOO_LONG, pos + i);
			goto err_free;
		}
		memcpy(num_buf, str + s, size_t(len));
		num_buf[len] = '\0';
		u64 val;
		int ret;
		if (field->is_signed) {
			long long v;
			ret = kstrtoll(num_buf, 0, &v);
			val = u64(v);
		} else {
			unsigned long long v;
			ret = kstrtoull(num_buf, 0, &v);
			val = v;
		}
		if (ret) {
			parse_error(pe, FILT_ERR_ILLEGAL_INTVAL, pos + s);
			goto err_free;
		}
		pred->val = val;
		if (field->filter_type == FILTER_CPU) {
			pred->fn = filter_pred_cpu;
		} else if (op == OP_EQ || op == OP_NE) {
			pred->fn = select_eq(field->size);
			if (op == OP_NE)
				pred->not_ = 1;
		} else {
			pred->fn = select_cmp(field->size, field->is_signed);
		}
		if (!pred->fn) {
			parse_error(pe, FILT_ERR_ILLEGAL_FIELD_OP, pos + s);
			goto err_free;
		}
	} else {
		parse_error(pe, FILT_ERR_INVALID_VALUE, pos + i);
		goto err_free;
	}
	*pred_ptr = pred;
	return i;
err_free:
	kfree(pred);
	return -EINVAL;
}

// Counts predicates and nesting; -1, -2, -3 for the nesting and quote
// errors, -EINVAL when there is no predicate at all.
int calc_stack(const char *str, int *parens, int *preds, int *err)
{
	bool is_pred = false;
	int nr_preds = 0, open = 1, last_quote = 0, max_open = 1, i;
	char quote = 0;
	for (i = 0; str[i]; i++) {
		if (is_space(str[i]))
			continue;
		if (quote) {
			if (str[i] == quote)
				quote = 0;
			continue;
		}
		switch (str[i]) {
		case '\'':
		case '"':
			quote = str[i];
			last_quote = i;
			break;
		case '|':
		case '&':
			if (str[i + 1] != str[i])
				break;
			is_pred = false;
			i++;
			continue;
		case '(':
			is_pred = false;
			open++;
			if (open > max_open)
				max_open = open;
			continue;
		case ')':
			is_pred = false;
			if (open == 1) {
				*err = i;
				return -FILT_ERR_TOO_MANY_CLOSE;
			}
			open--;
			continue;
		}
		if (!is_pred) {
			nr_preds++;
			is_pred = true;
		}
	}
	if (quote) {
		*err = last_quote;
		return -FILT_ERR_MISSING_QUOTE;
	}
	if (open != 1) {
		int level = open;
		for (i--; i; i--) {
			if (quote) {
				if (str[i] == quote)
					quote = 0;
				continue;
			}
			switch (str[i]) {
			case '(':
				if (level == open) {
					*err = i;
					return -FILT_ERR_TOO_MANY_OPEN;
				}
				level--;
				break;
			case ')':
				level++;
				break;
			case '\'':
			case '"':
				quote = str[i];
				break;
			}
		}
		*err = 0;
		return -FILT_ERR_TOO_MANY_OPEN;
	}
	*parens = max_open;
	*preds = nr_preds;
	return 0;
}

void free_prog(struct prog_entry *prog)
{
	if (!prog)
		return;
	for (int i = 0; prog[i].pred; i++)
		kfree(prog[i].pred);
	kfree(prog);
}

// Compiles str into a branch program.
struct prog_entry *predicate_parse(const char *str, int nr_parens, int nr_preds, struct trace_event_call *call,
				   struct filter_parse_error *pe)
{
	int *op_stack = static_cast<int *>(kmalloc_array(size_t(nr_parens) + 1, sizeof(int), GFP_KERNEL));
	auto *prog = static_cast<struct prog_entry *>(kcalloc(size_t(nr_preds) + 2, sizeof(struct prog_entry), GFP_KERNEL));
	int *inverts = static_cast<int *>(kmalloc_array(size_t(nr_preds) + 2, sizeof(int), GFP_KERNEL));
	int *top = op_stack, N = 0, ret = -ENOMEM;
	bool invert = false;
	const char *ptr = str;
	if (!op_stack || !prog || !inverts)
		goto out_free;
	*top = 0;
	while (*ptr) {
		if (is_space(*ptr)) {
			ptr++;
			continue;
		}
		if (*ptr == '(') {
			if (top - op_stack > nr_parens) {
				ret = -EINVAL;
				goto out_free;
			}
			*(++top) = invert;
			ptr++;
			continue;
		}
		if (*ptr == '!' && ptr[1] != '=' && ptr[1] != '~') {
			invert = !invert;
			ptr++;
			continue;
		}
		if (N >= nr_preds) {
			parse_error(pe, FILT_ERR_TOO_MANY_PREDS, int(ptr - str));
			ret = -EINVAL;
			goto out_free;
		}
		inverts[N] = invert;
		prog[N].target = N - 1;
		ret = parse_pred(ptr, call, int(ptr - str) + 1, pe, &prog[N].pred);
		if (ret < 0)
			goto out_free;
		ptr += ret;
		N++;
		ret = -EINVAL;
		for (;;) {
			while (is_space(*ptr))
				ptr++;
			if (!*ptr || *ptr == ')' || ((*ptr == '&' || *ptr == '|') && ptr[1] == *ptr))
				;
			else {
				parse_error(pe, FILT_ERR_TOO_MANY_PREDS, int(ptr - str));
				ret = -1;
				goto out_free;
			}
			invert = *top & INVERT;
			auto link = [&](int k, int b) {
				int t = prog[k].target, s = prog[t].target;
				prog[t].when_to_branch = b;
				prog[t].target = k;
				prog[k].target = s;
			};
			if (*top & PROCESS_AND) {
				link(N - 1, invert);
				*top &= ~PROCESS_AND;
			}
			if (*ptr == '&') {
				ptr += 2;
				*top |= PROCESS_AND;
				break;
			}
			if (*top & PROCESS_OR) {
				link(N - 1, !invert);
				*top &= ~PROCESS_OR;
			}
			if (*ptr == '|') {
				ptr += 2;
				*top |= PROCESS_OR;
				break;
			}
			if (!*ptr)
				break;
			// ')'
			if (top == op_stack) {
				parse_error(pe, FILT_ERR_TOO_MANY_CLOSE, int(ptr - str) + 1);
				ret = -1;
				goto out_free;
			}
			top--;
			ptr++;
		}
	}
	if (top != op_stack) {
		parse_error(pe, FILT_ERR_TOO_MANY_OPEN, int(ptr - str));
		ret = -1;
		goto out_free;
	}
	if (!N) {
		parse_error(pe, FILT_ERR_NO_FILTER, int(ptr - str));
		ret = -EINVAL;
		goto out_free;
	}
	prog[N].pred = nullptr;
	prog[N].target = 1;
	prog[N + 1].pred = nullptr;
	prog[N + 1].target = 0;
	prog[N - 1].target = N;
	prog[N - 1].when_to_branch = false;
	for (int i = N - 2; i >= 0; i--) {
		int t = prog[i].target;
		if (prog[i].when_to_branch == prog[t].when_to_branch)
			prog[i].target = prog[t].target;
	}
	for (int i = 0; i < N; i++) {
		prog[i].when_to_branch ^= inverts[i];
		if (WARN_ON(prog[i].target <= i)) {
			ret = -EINVAL;
			goto out_free;
		}
	}
	kfree(op_stack);
	kfree(inverts);
	return prog;
out_free:
	kfree(op_stack);
	kfree(inverts);
	if (prog) {
		for (int i = 0; i < N + 1 && i < nr_preds + 2; i++)
			kfree(prog[i].pred);
		kfree(prog);
	}
	return static_cast<struct prog_entry *>(ERR_PTR(ret));
}

int process_preds(struct trace_event_call *call, const char *filter_string, struct event_filter *filter,
		  struct filter_parse_error *pe)
{
	int nr_parens = 0, nr_preds = 0, index = 0;
	int ret = calc_stack(filter_string, &nr_parens, &nr_preds, &index);
	if (ret < 0) {
		switch (ret) {
		case -FILT_ERR_MISSING_QUOTE:
			parse_error(pe, -ret, index);
			return -3;
		case -FILT_ERR_TOO_MANY_OPEN:
			parse_error(pe, -ret, index);
			return -2;
		default:
			parse_error(pe, -ret, index);
			return -1;
		}
	}
	if (!nr_preds)
		return -EINVAL;
	struct prog_entry *prog = predicate_parse(filter_string, nr_parens, nr_preds, call, pe);
	if (IS_ERR(prog))
		return int(PTR_ERR(prog));
	barrier();
	WRITE_ONCE(filter->prog, prog);
	return 0;
}

void append_filter_err(struct trace_array *tr, struct filter_parse_error *pe, struct event_filter *filter)
{
	if (WARN_ON(!filter->filter_string))
		return;
	auto *s = static_cast<struct trace_seq *>(kmalloc(sizeof(struct trace_seq), GFP_KERNEL));
	if (!s)
		return;
	trace_seq_init(s);
	int len = int(strlen(filter->filter_string));
	int pos = pe->lasterr_pos < len ? pe->lasterr_pos : len;
	if (pos)
		pos++;
	trace_seq_puts(s, filter->filter_string);
	if (pe->lasterr > 0) {
		trace_seq_printf(s, "\n%*s", pos, "^");
		trace_seq_printf(s, "\nparse_error: %s\n", err_text[pe->lasterr]);
		tracing_log_err(tr, "event filter parse error", filter->filter_string, err_text, u8(pe->lasterr),
				u8(pe->lasterr_pos));
	} else {
		trace_seq_printf(s, "\nError: (%d)\n", pe->lasterr);
		tracing_log_err(tr, "event filter parse error", filter->filter_string, err_text, FILT_ERR_ERRNO, 0);
	}
	trace_seq_putc(s, 0);
	char *buf = kmemdup_nul(s->buffer, size_t(trace_seq_used(s)), GFP_KERNEL);
	if (buf) {
		kfree(filter->filter_string);
		filter->filter_string = buf;
	}
	kfree(s);
}

int create_filter(struct trace_array *tr, struct trace_event_call *call, const char *filter_string, bool set_str,
		  struct event_filter **filterp)
{
	struct filter_parse_error pe = {};
	auto *filter = static_cast<struct event_filter *>(kzalloc(sizeof(struct event_filter), GFP_KERNEL));
	if (!filter)
		return -ENOMEM;
	if (set_str) {
		filter->filter_string = kstrdup(filter_string, GFP_KERNEL);
		if (!filter->filter_string) {
			kfree(filter);
			return -ENOMEM;
		}
	}
	int err = process_preds(call, filter_string, filter, &pe);
	if (err && set_str)
		append_filter_err(tr, &pe, filter);
	*filterp = filter;
	return err;
}

char *strip(char *s)
{
	while (is_space(*s))
		s++;
	size_t n = strlen(s);
	while (n && is_space(s[n - 1]))
		s[--n] = '\0';
	return s;
}

void set_filtered(struct trace_event_file *file, bool on)
{
	bool was = file->flags & EVENT_FILE_FL_FILTERED;
	if (on && !was) {
		trace_buffered_event_enable();
		set_bit(3, &file->flags);
	} else if (!on && was) {
		clear_bit(3, &file->flags);
		trace_buffered_event_disable();
	}
}

// The function event's filter names the functions its perf event's
// client traces: predicates on "ip" with "==" (traced) or "!=" (not),
// each branching straight to an end, their patterns lists of globs split
// at commas and spaces.  The first glob of each kind replaces the set.
int function_filter_apply(struct perf_event *event, struct event_filter *filter)
{
	struct prog_entry *prog = filter->prog;
	struct ftrace_ops *ops = event->ftrace_ops;
	if (!ops)
		return -EINVAL;
	int first[2] = {1, 1};
	for (int i = 0; prog[i].pred; i++) {
		struct filter_pred *pred = prog[i].pred;
		const struct prog_entry &end = prog[prog[i].target + 1];
		if (end.pred || prog[i].when_to_branch != end.target)
			return -EINVAL;
		if (pred->op != OP_EQ && pred->op != OP_NE)
			return -EINVAL;
		int skip = pred->op == OP_NE;
		for (char *p = pred->regex.pattern; *p;) {
			size_t n = strcspn(p, ", ");
			if (n) {
				char next = p[n];
				p[n] = '\0';
				auto *glob = reinterpret_cast<unsigned char *>(p);
				int ret = skip ? ftrace_set_notrace(ops, glob, int(n), first[1])
						  : ftrace_set_filter(ops, glob, int(n), first[0]);
				p[n] = next;
				if (ret)
					return -EINVAL;
				first[skip] = 0;
			}
			p += n;
			if (*p)
				p++;
		}
	}
	return 0;
}

} // namespace

extern "C" {

int ftrace_profile_set_filter(struct perf_event *event, int, const char *filter_str)
{
	ovrin::mutex_guard lock(event_mutex);
	struct trace_event_call *call = event->tp_event;
	if (!call)
		return -EINVAL;
	if (event->filter)
		return -EEXIST;
	struct event_filter *filter = nullptr;
	int err = create_filter(nullptr, call, filter_str, false, &filter);
	// The parser's own codes for unbalanced text are no errno values.
	if (err < 0 && err >= -3)
		err = -EINVAL;
	bool function = ftrace_event_is_function(call);
	if (!err && function) {
		err = function_filter_apply(event, filter);
		// The copies already inherited follow their parent; later ones
		// copy its sets as they open.
		struct perf_event *child;
		ovrin::mutex_guard children(event->child_mutex);
		list_for_each_entry(child, &event->child_list, child_list) {
			if (err)
				break;
			err = function_filter_apply(child, filter);
		}
	}
	if (err || function) {
		free_event_filter(filter);
		return err;
	}
	WRITE_ONCE(event->filter, filter);
	return 0;
}

void ftrace_profile_free_filter(struct perf_event *event)
{
	struct event_filter *filter = event->filter;
	event->filter = nullptr;
	free_event_filter(filter);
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

int filter_assign_type(const char *type)
{
	if (strstr(type, "__data_loc") && strstr(type, "char"))
		return FILTER_DYN_STRING;
	if (strchr(type, '[') && strstr(type, "char"))
		return FILTER_STATIC_STRING;
	if (!strcmp(type, "char *") || !strcmp(type, "const char *"))
		return FILTER_PTR_STRING;
	return FILTER_OTHER;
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

void free_event_filter(struct event_filter *filter)
{
	if (!filter)
		return;
	free_prog(filter->prog);
	kfree(filter->filter_string);
	kfree(filter);
}

int create_event_filter(struct trace_array *tr, struct trace_event_call *call, char *filter_str, bool set_str,
			struct event_filter **filterp)
{
	return create_filter(tr, call, filter_str, set_str, filterp);
}

int apply_event_filter(struct trace_event_file *file, char *filter_string)
{
	if (file->flags & EVENT_FILE_FL_FREED)
		return -ENODEV;
	char *text = strip(filter_string);
	if (!strcmp(text, "0")) {
		set_filtered(file, false);
		struct event_filter *old = file->filter;
		if (old) {
			WRITE_ONCE(file->filter, nullptr);
			synchronize_rcu();
			free_event_filter(old);
		}
		return 0;
	}
	struct event_filter *filter = nullptr;
	int err = create_filter(file->tr, file->event_call, text, true, &filter);
	if (filter) {
		struct event_filter *old = file->filter;
		barrier();
	WRITE_ONCE(file->filter, filter);
		set_filtered(file, !err);
		if (old) {
			synchronize_rcu();
			free_event_filter(old);
		}
	}
	return err;
}

void print_event_filter(struct trace_event_file *file, struct trace_seq *s)
{
	struct event_filter *filter = file->filter;
	if (filter && filter->filter_string)
		trace_seq_printf(s, "%s\n", filter->filter_string);
	else
		trace_seq_puts(s, "none\n");
}

void print_subsystem_event_filter(struct event_subsystem *system, struct trace_seq *s)
{
	ovrin::mutex_guard lock(event_mutex);
	struct event_filter *filter = system->filter;
	if (filter && filter->filter_string)
		trace_seq_printf(s, "%s\n", filter->filter_string);
	else
		trace_seq_puts(s, "### global filter ###\n"
				  "# Use this to set filters for multiple events.\n"
				  "# Only events with the given fields will be affected.\n"
				  "# If no events are modified, an error message will be displayed here\n");
}

int apply_subsystem_event_filter(struct trace_subsystem_dir *dir, char *filter_string)
{
	ovrin::mutex_guard lock(event_mutex);
	if (!dir->nr_events)
		return -ENODEV;
	struct event_subsystem *system = dir->subsystem;
	struct trace_array *tr = dir->tr;
	char *text = strip(filter_string);
	struct trace_event_file *file;
	if (!strcmp(text, "0")) {
		list_for_each_entry(file, &tr->events, list) {
			if (file->system != dir)
				continue;
			set_filtered(file, false);
			struct event_filter *old = file->filter;
			WRITE_ONCE(file->filter, nullptr);
			if (old) {
				synchronize_rcu();
				free_event_filter(old);
			}
		}
		free_event_filter(system->filter);
		system->filter = nullptr;
		return 0;
	}
	auto *sys_filter = static_cast<struct event_filter *>(kzalloc(sizeof(struct event_filter), GFP_KERNEL));
	if (!sys_filter)
		return -ENOMEM;
	sys_filter->filter_string = kstrdup(text, GFP_KERNEL);
	if (!sys_filter->filter_string) {
		kfree(sys_filter);
		return -ENOMEM;
	}
	bool any = false;
	int ret = 0;
	list_for_each_entry(file, &tr->events, list) {
		if (file->system != dir)
			continue;
		struct event_filter *filter = nullptr;
		struct filter_parse_error pe = {};
		filter = static_cast<struct event_filter *>(kzalloc(sizeof(struct event_filter), GFP_KERNEL));
		if (filter)
			filter->filter_string = kstrdup(text, GFP_KERNEL);
		if (!filter || !filter->filter_string) {
			kfree(filter);
			ret = -ENOMEM;
			break;
		}
		if (process_preds(file->event_call, text, filter, &pe)) {
			set_filtered(file, false);
			parse_error(&pe, FILT_ERR_BAD_SUBSYS_FILTER, 0);
			append_filter_err(tr, &pe, filter);
		} else {
			set_filtered(file, true);
			any = true;
		}
		struct event_filter *old = file->filter;
		barrier();
	WRITE_ONCE(file->filter, filter);
		if (old) {
			synchronize_rcu();
			free_event_filter(old);
		}
	}
	if (!ret && !any) {
		struct filter_parse_error pe = {};
		parse_error(&pe, FILT_ERR_BAD_SUBSYS_FILTER, 0);
		append_filter_err(tr, &pe, sys_filter);
		ret = -EINVAL;
	} else if (!ret) {
		kfree(sys_filter->filter_string);
		sys_filter->filter_string = nullptr;
	}
	free_event_filter(system->filter);
	system->filter = sys_filter;
	return ret;
}

} // extern "C"

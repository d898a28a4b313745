// Event filters' parser: a filter's text, predicates joined by "&&" and
// "||" with "!" and parentheses, compiled into a flat branch program in
// which each predicate names where to go when its result is the one
// that settles its group.  An error notes its kind and its place.
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/ftrace.h>
#include <ovrin/kstrtox.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>
#include <ovrin/trace_events.h>

#include "trace_events_filter_internal.h"

namespace {

constexpr const char *ops[] = {"~", "!=", "==", "<=", "<", ">=", ">", "&"};

enum { INVERT = 1, PROCESS_AND = 2, PROCESS_OR = 4 };

bool is_string_field(struct ftrace_event_field *field)
{
	return field->filter_type == FILTER_DYN_STRING || field->filter_type == FILTER_STATIC_STRING ||
	       field->filter_type == FILTER_PTR_STRING || field->filter_type == FILTER_COMM;
}

bool is_name_char(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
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

// Compiles str into a branch program.
struct prog_entry *predicate_parse(const char *str, int nr_parens, int nr_preds, struct trace_event_call *call,
				   struct filter_parse_error *pe)
{
	int *op_stack = static_cast<int *>(kmalloc_array(size_t(nr_parens) + 1, sizeof(int), GFP_KERNEL));
	auto *prog =
		static_cast<struct prog_entry *>(kcalloc(size_t(nr_preds) + 2, sizeof(struct prog_entry), GFP_KERNEL));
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

} // namespace

extern "C" {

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

} // extern "C"

// Printing a value as its type information describes it, member by
// member, into a seq_file or a caller's buffer.  Members that are zero are
// left out unless asked for; a nested struct or array that holds nothing
// else is found by a dry run that prints nothing.
#include <ovrin/bpf.h>
#include <ovrin/btf.h>
#include <ovrin/ctype.h>
#include <ovrin/errno.h>
#include <ovrin/err.h>
#include <ovrin/math.h>
#include <ovrin/seq_file.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>

namespace {

constexpr int max_name_steps = 10;
constexpr u32 max_indent = 32;
constexpr u32 safe_data_size = sizeof(btf_show::obj.safe);
constexpr u32 safe_data_reuse = 16;

void type_show(struct btf_show *show, const struct btf_type *t, u32 type_id, const u8 *data, u8 bits_offset);

__printf(2, 3) void btf_show_out(struct btf_show *show, const char *fmt, ...)
{
	if (show->state.depth_check)
		return;
	va_list args;
	va_start(args, fmt);
	show->showfn(show, fmt, args);
	va_end(args);
}

const char *btf_show_indent(const struct btf_show *show)
{
	static const char spaces[max_indent + 1] = "                                ";
	if (show->flags & BTF_F_COMPACT)
		return "";
	return &spaces[max_indent - ovrin::min(u32(show->state.depth), max_indent)];
}

const char *btf_show_newline(const struct btf_show *show)
{
	return show->flags & BTF_F_COMPACT ? "" : "\n";
}

const char *btf_show_delim(const struct btf_show *show)
{
	if (!show->state.depth)
		return "";
	if ((show->flags & BTF_F_COMPACT) && show->state.in_union)
		return "|";
	return ",";
}

// The item's name: ".member = (type)" with pointer and array marks, and
// the opening of an aggregate.
const char *btf_show_name(struct btf_show *show)
{
	static const char stars[] = "**********";
	static const char brackets[] = "[][][][][][][][][][]";
	const struct btf *btf = show->btf;
	const struct btf_member *m = show->state.member;
	show->state.name[0] = 0;
	if (show->state.array_member)
		return show->state.name;
	u32 id = m ? m->type : show->state.type_id;
	const struct btf_type *t = btf_type_by_id(btf, id);
	const char *tname = nullptr, *prefix = "", *open = "";
	u32 nptr = 0, narr = 0;
	bool typedef_seen = false, ended = false;
	// Ten steps, and a look at where they led.
	for (int i = 0; i <= max_name_steps && t && !ended; i++) {
		switch (btf_type_kind(t)) {
		case BTF_KIND_TYPEDEF:
			if (!tname)
				tname = btf_name_by_offset(btf, t->name_off);
			typedef_seen = true;
			t = btf_type_by_id(btf, t->type);
			break;
		case BTF_KIND_ARRAY:
			narr++;
			t = btf_type_by_id(btf, btf_type_array(t)->type);
			break;
		case BTF_KIND_PTR:
			nptr++;
			t = btf_type_by_id(btf, t->type);
			break;
		case BTF_KIND_VOLATILE:
		case BTF_KIND_CONST:
		case BTF_KIND_RESTRICT:
			t = btf_type_by_id(btf, t->type);
			break;
		default:
			ended = true;
			break;
		}
		if (!ended && i == max_name_steps)
			break;
	}
	if (!ended || !t)
		return show->state.name;
	if (!tname)
		tname = btf_name_by_offset(btf, t->name_off);
	if (!tname)
		tname = "";
	if (btf_type_is_struct(t)) {
		prefix = btf_type_kind(t) == BTF_KIND_UNION ? "union" : "struct";
		if (!narr)
			open = "{";
	} else if (btf_type_is_enum(t)) {
		prefix = "enum";
	}
	if (narr)
		open = "[";
	if (nptr)
		open = "";
	if (typedef_seen)
		prefix = "";
	if (show->flags & BTF_F_NONAME) {
		snprintf(show->state.name, sizeof(show->state.name), "%s", open);
		return show->state.name;
	}
	const char *mname = m ? btf_name_by_offset(btf, m->name_off) : nullptr;
	bool named = mname && *mname;
	snprintf(show->state.name, sizeof(show->state.name), "%s%s%s(%s%s%s%s%s%s)%s", named ? "." : "",
		 named ? mname : "", named ? " = " : "", prefix, *prefix && *tname ? " " : "", tname, nptr ? " " : "",
		 &stars[sizeof(stars) - 1 - ovrin::min(nptr, 10u)],
		 &brackets[sizeof(brackets) - 1 - 2 * ovrin::min(narr, 10u)], open);
	return show->state.name;
}

// A base value: printed when non-zero, when zeroes are wanted, or at the
// top.
#define show_value(show, nonzero, fmt, ...)                                                                            \
	do {                                                                                                           \
		if ((nonzero) || ((show)->flags & BTF_F_ZERO) || !(show)->state.depth) {                               \
			btf_show_out(show, "%s%s" fmt "%s%s", btf_show_indent(show), btf_show_name(show), __VA_ARGS__, \
				     btf_show_delim(show), btf_show_newline(show));                                    \
			if ((show)->state.depth > (show)->state.depth_to_show)                                         \
				(show)->state.depth_to_show = (show)->state.depth;                                     \
		}                                                                                                      \
	} while (0)

// Where the bytes of an item at data can be read: the value itself when
// that is allowed, else a copy of up to 32 bytes made without faulting.
const u8 *btf_show_obj_safe(struct btf_show *show, const struct btf_type *t, const u8 *data)
{
	if (show->flags & BTF_SHOW_UNSAFE)
		return data;
	u32 size;
	const struct btf_type *rt = btf_resolve_size(show->btf, t, &size);
	if (IS_ERR(rt)) {
		if (!show->state.status)
			show->state.status = int(PTR_ERR(rt));
		return nullptr;
	}
	auto *head = static_cast<const u8 *>(show->obj.head);
	auto *cur = static_cast<const u8 *>(show->obj.data);
	u32 need = ovrin::min(size, safe_data_reuse);
	if (cur && data >= cur && data + need <= cur + safe_data_size)
		return show->obj.safe + (data - cur);
	u32 copy = safe_data_size;
	if (head && data >= head && u32(head + show->obj.size - data) < copy)
		copy = u32(head + show->obj.size - data);
	memset(show->obj.safe, 0, sizeof(show->obj.safe));
	long err = copy_from_kernel_nofault(show->obj.safe, data, copy);
	if (err) {
		if (!show->state.status)
			show->state.status = int(err);
		show->obj.data = nullptr;
		return nullptr;
	}
	show->obj.data = data;
	return show->obj.safe;
}

struct u128_parts {
	u64 lo, hi;
};

void show_u128(struct btf_show *show, u128_parts v)
{
	if (!v.hi)
		show_value(show, v.lo != 0, "0x%llx", v.lo);
	else
		show_value(show, true, "0x%llx%016llx", v.hi, v.lo);
}

// nr_bits at bits_offset of the bytes at data, as a 128-bit number.
void show_bitfield(struct btf_show *show, const u8 *data, u32 bits_offset, u32 nr_bits)
{
	u8 bytes[16] = {};
	u32 nr_copy_bytes = ovrin::min((bits_offset + nr_bits + 7) / 8, 16u);
	memcpy(bytes, data, nr_copy_bytes);
	u128_parts v;
	memcpy(&v.lo, bytes, 8);
	memcpy(&v.hi, bytes + 8, 8);
	u32 left = 128 - bits_offset - nr_bits, right = 128 - nr_bits;
	// Shifts of the two halves as one number.
	if (left >= 64) {
		v.hi = v.lo << (left - 64);
		v.lo = 0;
	} else if (left) {
		v.hi = v.hi << left | v.lo >> (64 - left);
		v.lo <<= left;
	}
	if (right >= 64) {
		v.lo = v.hi >> (right - 64);
		v.hi = 0;
	} else if (right) {
		v.lo = v.lo >> right | v.hi << (64 - right);
		v.hi >>= right;
	}
	show_u128(show, v);
}

void int_show(struct btf_show *show, const struct btf_type *t, const u8 *data, u8 bits_offset)
{
	u32 int_data = btf_type_int(t);
	u32 nr_bits = BTF_INT_BITS(int_data);
	u32 encoding = BTF_INT_ENCODING(int_data);
	bool sign = encoding & BTF_INT_SIGNED;
	const u8 *safe = btf_show_obj_safe(show, t, data);
	if (!safe)
		return;
	if (bits_offset || BTF_INT_OFFSET(int_data) || nr_bits % 8) {
		show_bitfield(show, safe, bits_offset + BTF_INT_OFFSET(int_data), nr_bits);
		return;
	}
	switch (nr_bits) {
	case 128: {
		u128_parts v;
		memcpy(&v.lo, safe, 8);
		memcpy(&v.hi, safe + 8, 8);
		show_u128(show, v);
		break;
	}
	case 64: {
		u64 v;
		memcpy(&v, safe, 8);
		if (sign)
			show_value(show, v != 0, "%lld", s64(v));
		else
			show_value(show, v != 0, "%llu", v);
		break;
	}
	case 32: {
		u32 v;
		memcpy(&v, safe, 4);
		if (sign)
			show_value(show, v != 0, "%d", s32(v));
		else
			show_value(show, v != 0, "%u", v);
		break;
	}
	case 16: {
		u16 v;
		memcpy(&v, safe, 2);
		if (sign)
			show_value(show, v != 0, "%d", int(s16(v)));
		else
			show_value(show, v != 0, "%u", unsigned(v));
		break;
	}
	case 8: {
		u8 v = *safe;
		if (show->state.array_encoding == BTF_INT_CHAR) {
			// A char array ends at its NUL.
			if (show->state.array_terminated)
				break;
			if (!v) {
				show->state.array_terminated = 1;
				break;
			}
			if (isprint(v)) {
				show_value(show, true, "'%c'", char(v));
				break;
			}
		}
		if (sign)
			show_value(show, v != 0, "%d", int(s8(v)));
		else
			show_value(show, v != 0, "%u", unsigned(v));
		break;
	}
	default:
		show_bitfield(show, safe, bits_offset, nr_bits);
		break;
	}
}

void ptr_show(struct btf_show *show, const struct btf_type *t, const u8 *data)
{
	const u8 *safe = btf_show_obj_safe(show, t, data);
	if (!safe)
		return;
	void *p;
	memcpy(&p, safe, sizeof(p));
	if (show->flags & BTF_F_PTR_RAW)
		show_value(show, p != nullptr, "0x%px", p);
	else
		show_value(show, p != nullptr, "0x%p", p);
}

void enum_show(struct btf_show *show, const struct btf_type *t, const u8 *data)
{
	const u8 *safe = btf_show_obj_safe(show, t, data);
	if (!safe)
		return;
	u64 raw = 0;
	memcpy(&raw, safe, ovrin::min(t->size, 8u));
	s32 v = s32(raw);
	const struct btf_enum *enums = btf_type_enum(t);
	for (u16 i = 0; i < btf_type_vlen(t); i++) {
		if (enums[i].val == v) {
			show_value(show, v != 0, "%s", btf_name_by_offset(show->btf, enums[i].name_off));
			return;
		}
	}
	show_value(show, v != 0, "%d", v);
}

// Whether an aggregate at depth > 0 holds anything to print: a walk with
// output held back.  False when it may be left out.
template <class Walk>
bool worth_printing(struct btf_show *show, Walk walk)
{
	if ((show->flags & BTF_F_ZERO) || !show->state.depth || show->state.depth_check)
		return true;
	show->state.depth_check = u8(show->state.depth + 1);
	show->state.depth_to_show = 0;
	walk();
	show->state.depth_check = 0;
	return show->state.depth_to_show > show->state.depth;
}

void struct_walk(struct btf_show *show, const struct btf_type *t, const u8 *data)
{
	const struct btf_member *saved_member = show->state.member;
	bool saved_in_union = show->state.in_union, saved_array_member = show->state.array_member;
	btf_show_out(show, "%s%s%s", btf_show_indent(show), btf_show_name(show), btf_show_newline(show));
	show->state.depth++;
	show->state.in_union = btf_type_kind(t) == BTF_KIND_UNION;
	show->state.array_member = 0;
	const struct btf_member *m = btf_type_member(t);
	for (u16 i = 0; i < btf_type_vlen(t); i++, m++) {
		show->state.member = m;
		const struct btf_type *member_type = btf_type_by_id(show->btf, m->type);
		u32 bit_off = btf_member_bit_offset(t, m);
		u32 bitfield_size = btf_member_bitfield_size(t, m);
		const u8 *at = data + bit_off / 8;
		if (bitfield_size) {
			const u8 *safe = btf_show_obj_safe(show, member_type, at);
			if (safe)
				show_bitfield(show, safe, bit_off % 8, bitfield_size);
		} else if (member_type) {
			type_show(show, member_type, m->type, at, u8(bit_off % 8));
		}
	}
	show->state.member = saved_member;
	show->state.in_union = saved_in_union;
	show->state.array_member = saved_array_member;
	show->state.depth--;
	btf_show_out(show, "%s%s%s%s", btf_show_indent(show), "}", btf_show_delim(show), btf_show_newline(show));
}

void array_walk(struct btf_show *show, const struct btf_type *t, const u8 *data)
{
	const struct btf_array *array = btf_type_array(t);
	u32 elem_id = array->type;
	const struct btf_type *elem = btf_type_skip_modifiers(show->btf, elem_id, &elem_id);
	u32 size_id = elem_id, elem_size = 0;
	if (!elem || !btf_type_id_size(show->btf, &size_id, &elem_size))
		elem_size = 0;
	u16 encoding = elem && btf_type_is_int(elem) ? u16(BTF_INT_ENCODING(btf_type_int(elem))) : 0;
	if (elem_size == 1)
		encoding = BTF_INT_CHAR;
	u16 saved_encoding = show->state.array_encoding;
	bool saved_array_member = show->state.array_member;
	btf_show_out(show, "%s%s%s", btf_show_indent(show), btf_show_name(show), btf_show_newline(show));
	show->state.depth++;
	show->state.array_encoding = encoding;
	show->state.array_terminated = 0;
	for (u32 i = 0; elem && i < array->nelems; i++) {
		show->state.array_member = 1;
		type_show(show, elem, elem_id, data + u64(i) * elem_size, 0);
		if (show->state.array_terminated)
			break;
	}
	show->state.array_member = saved_array_member;
	show->state.array_encoding = saved_encoding;
	show->state.array_terminated = 0;
	show->state.depth--;
	btf_show_out(show, "%s%s%s%s", btf_show_indent(show), "]", btf_show_delim(show), btf_show_newline(show));
}

void datasec_show(struct btf_show *show, const struct btf_type *t, const u8 *data)
{
	btf_show_out(show, "%s%ssection (\"%s\") = {%s%s", btf_show_indent(show), btf_show_name(show),
		     btf_name_by_offset(show->btf, t->name_off), btf_show_delim(show), btf_show_newline(show));
	const struct btf_var_secinfo *vsi = btf_type_var_secinfo(t);
	for (u16 i = 0; i < btf_type_vlen(t); i++, vsi++) {
		const struct btf_type *var = btf_type_by_id(show->btf, vsi->type);
		if (!var)
			continue;
		if (i)
			btf_show_out(show, ",");
		type_show(show, var, vsi->type, data + vsi->offset, 0);
	}
	btf_show_out(show, "}");
}

void type_show(struct btf_show *show, const struct btf_type *t, u32 type_id, const u8 *data, u8 bits_offset)
{
	show->state.type = t;
	show->state.type_id = type_id;
	switch (btf_type_kind(t)) {
	case BTF_KIND_INT:
		int_show(show, t, data, bits_offset);
		break;
	case BTF_KIND_PTR:
		ptr_show(show, t, data);
		break;
	case BTF_KIND_ENUM:
		enum_show(show, t, data);
		break;
	case BTF_KIND_STRUCT:
	case BTF_KIND_UNION:
		if (worth_printing(show, [&] { struct_walk(show, t, data); }))
			struct_walk(show, t, data);
		break;
	case BTF_KIND_ARRAY:
		if (worth_printing(show, [&] { array_walk(show, t, data); }))
			array_walk(show, t, data);
		break;
	case BTF_KIND_TYPEDEF:
	case BTF_KIND_VOLATILE:
	case BTF_KIND_CONST:
	case BTF_KIND_RESTRICT: {
		const struct btf_type *rt = show->btf->resolved_ids
						    ? btf_type_id_resolve(show->btf, &type_id)
						    : btf_type_skip_modifiers(show->btf, type_id, &type_id);
		if (rt)
			type_show(show, rt, type_id, data, bits_offset);
		break;
	}
	case BTF_KIND_VAR: {
		const struct btf_type *rt = btf_type_id_resolve(show->btf, &type_id);
		if (rt)
			type_show(show, rt, type_id, data, bits_offset);
		break;
	}
	case BTF_KIND_DATASEC:
		datasec_show(show, t, data);
		break;
	default:
		btf_show_out(show, "<unsupported kind:%u>", btf_type_kind(t));
		break;
	}
}

void btf_seq_show(struct btf_show *show, const char *fmt, va_list args)
{
	seq_vprintf(static_cast<struct seq_file *>(show->target), fmt, args);
}

struct btf_show_snprintf {
	struct btf_show show; // first: the output routine finds the rest
	int len_left;
	int len;
};

void btf_snprintf_show(struct btf_show *show, const char *fmt, va_list args)
{
	auto *ssnprintf = reinterpret_cast<struct btf_show_snprintf *>(show);
	int len = vsnprintf(static_cast<char *>(show->target), size_t(ssnprintf->len_left), fmt, args);
	if (len < 0) {
		ssnprintf->len_left = 0;
		ssnprintf->len = len;
	} else if (len >= ssnprintf->len_left) {
		// Cut here; the whole length is still counted.
		ssnprintf->len_left = 0;
		ssnprintf->len += len;
	} else {
		ssnprintf->len_left -= len;
		ssnprintf->len += len;
		show->target = static_cast<char *>(show->target) + len;
	}
}

} // namespace

extern "C" {

int btf_type_show(const struct btf *btf, u32 type_id, void *obj, struct btf_show *show)
{
	const struct btf_type *t = btf_type_by_id(btf, type_id);
	show->btf = btf;
	memset(&show->state, 0, sizeof(show->state));
	memset(&show->obj, 0, sizeof(show->obj));
	if (!t)
		return -EINVAL;
	u32 size;
	if (!(show->flags & BTF_SHOW_UNSAFE)) {
		const struct btf_type *rt = btf_resolve_size(btf, t, &size);
		if (!IS_ERR(rt)) {
			show->obj.head = obj;
			show->obj.size = size;
		}
	}
	type_show(show, t, type_id, static_cast<const u8 *>(obj), 0);
	return show->state.status;
}

void btf_type_seq_show_flags(const struct btf *btf, u32 type_id, void *obj, struct seq_file *m, u64 flags)
{
	struct btf_show sseq = {};
	sseq.target = m;
	sseq.showfn = btf_seq_show;
	sseq.flags = flags;
	btf_type_show(btf, type_id, obj, &sseq);
}

void btf_type_seq_show(const struct btf *btf, u32 type_id, void *obj, struct seq_file *m)
{
	btf_type_seq_show_flags(btf, type_id, obj, m, BTF_F_COMPACT | BTF_F_NONAME | BTF_F_ZERO | BTF_SHOW_UNSAFE);
}

int btf_type_snprintf_show(const struct btf *btf, u32 type_id, void *obj, char *buf, int len, u64 flags)
{
	struct btf_show_snprintf ssnprintf = {};
	ssnprintf.show.target = buf;
	ssnprintf.show.flags = flags;
	ssnprintf.show.showfn = btf_snprintf_show;
	ssnprintf.len_left = len;
	if (len > 0)
		buf[0] = 0;
	int err = btf_type_show(btf, type_id, obj, &ssnprintf.show);
	if (err)
		return err;
	return ssnprintf.len;
}

} // extern "C"

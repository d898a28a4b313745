// What a program may do with kernel objects typed by BTF: which member an
// access at an offset into a struct lands in (a number, a pointer to
// another struct, or a struct nested in it), whether a typed pointer at
// an offset is the struct a helper wants, and the sizes of a function's
// arguments and result as a call through a trampoline would pass them;
// and what a program with a typed context (the attach function's
// arguments, each in an 8-byte slot) reads at an offset of it.
//
// The verifier asks these of the kernel's own BTF, which this image does
// not carry; the caller names the BTF to walk.
#include <ovrin/bpf.h>
#include <ovrin/bpf_verifier.h>
#include <ovrin/btf.h>
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>

namespace {

enum bpf_struct_walk_result {
	WALK_SCALAR = 0,
	WALK_PTR,
	WALK_STRUCT,
};

// The size of a pointer in a program's view of the kernel.
constexpr u32 kernel_ptr_size = sizeof(void *);

int btf_struct_walk(struct bpf_verifier_log *log, const struct btf *btf, const struct btf_type *t, int off, int size,
		    u32 *next_btf_id)
{
again:
	const char *tname = __btf_name_by_offset(btf, t->name_off);
	if (!btf_type_is_struct(t)) {
		bpf_log(log, "Type '%s' is not a struct\n", tname);
		return -EINVAL;
	}
	u16 vlen = btf_type_vlen(t);
	if (off + size > int(t->size)) {
		// Only a flexible array of structs at the end reaches further:
		// the access lands in one of its elements.
		const struct btf_member *last = vlen ? btf_type_member(t) + vlen - 1 : nullptr;
		const struct btf_type *mtype = last ? btf_type_skip_modifiers(btf, last->type, nullptr) : nullptr;
		if (mtype && btf_type_is_array(mtype) && !btf_type_array(mtype)->nelems) {
			const struct btf_type *elem =
				btf_type_skip_modifiers(btf, btf_type_array(mtype)->type, nullptr);
			int moff = int(btf_member_bit_offset(t, last) / 8);
			if (elem && btf_type_is_struct(elem) && elem->size && off >= moff) {
				off = (off - moff) % int(elem->size);
				t = elem;
				goto again;
			}
		}
		bpf_log(log, "access beyond struct %s at off %u size %u\n", tname, off, size);
		return -EACCES;
	}

	const struct btf_member *member = btf_type_member(t);
	for (u16 i = 0; i < vlen; i++, member++) {
		u32 moff_bits = btf_member_bit_offset(t, member);
		int moff = int(moff_bits / 8);
		// Members are in order: this one starts past the access.
		if (off + size <= moff)
			break;
		u32 bits = btf_member_bitfield_size(t, member);
		if (bits) {
			u32 end_bit = moff_bits + bits;
			if (off < moff || off + size > int((end_bit + 7) / 8))
				continue;
			return WALK_SCALAR;
		}
		u32 msize = 0, mid = member->type, nelems = 0, elem_id = 0;
		const struct btf_type *elem_type = nullptr;
		const struct btf_type *mtype = btf_type_by_id(btf, member->type);
		if (mtype)
			mtype = __btf_resolve_size(btf, mtype, &msize, &elem_type, &elem_id, &nelems, &mid);
		const char *mname = __btf_name_by_offset(btf, member->name_off);
		if (!mtype || IS_ERR(mtype)) {
			bpf_log(log, "field %s doesn't have size\n", mname);
			return -EFAULT;
		}
		int mend = moff + int(msize);
		if (off >= mend)
			continue;
		// A hole before this member.
		if (off < moff)
			break;
		if (btf_type_is_array(mtype)) {
			// The element the access starts in.
			u32 elem_size = msize / nelems;
			u32 idx = u32(off - moff) / elem_size;
			moff += int(idx * elem_size);
			mend = moff + int(elem_size);
			mid = elem_id;
		}
		mtype = btf_type_skip_modifiers(btf, mid, &mid);
		if (!mtype)
			break;
		if (btf_type_is_struct(mtype)) {
			if (off == moff) {
				*next_btf_id = mid;
				return WALK_STRUCT;
			}
			// Somewhere inside the nested struct.
			t = mtype;
			off -= moff;
			goto again;
		}
		if (btf_type_is_ptr(mtype)) {
			if (off != moff || u32(size) != kernel_ptr_size) {
				bpf_log(log,
					"cannot access ptr member %s with moff %u in struct %s with off %u size %u\n",
					mname, moff, tname, off, size);
				return -EACCES;
			}
			u32 id;
			const struct btf_type *stype = btf_type_skip_modifiers(btf, mtype->type, &id);
			if (stype && btf_type_is_struct(stype)) {
				*next_btf_id = id;
				return WALK_PTR;
			}
		}
		if (off + size > mend) {
			bpf_log(log, "access beyond the end of member %s (mend:%u) in struct %s with off %u size %u\n",
				mname, mend, tname, off, size);
			return -EACCES;
		}
		return WALK_SCALAR;
	}
	bpf_log(log, "struct %s doesn't have field at offset %d\n", tname, off);
	return -EINVAL;
}

// The bytes a value of the type takes in an argument slot, or -EINVAL.
int type_size(const struct btf *btf, u32 id, const struct btf_type **out)
{
	const struct btf_type *t = btf_type_skip_modifiers(btf, id, nullptr);
	*out = t;
	if (!id || !t)
		return 0;
	if (btf_type_is_ptr(t))
		return int(kernel_ptr_size);
	if (btf_type_is_int(t) || btf_type_is_enum(t))
		return int(t->size);
	return -EINVAL;
}

// A pointer to characters (const or not): read like a number, never
// walked.
bool is_string_ptr(const struct btf *btf, const struct btf_type *ptr)
{
	const struct btf_type *t = btf_type_by_id(btf, ptr->type);
	if (t && btf_type_kind(t) == BTF_KIND_CONST)
		t = btf_type_by_id(btf, t->type);
	return t && btf_type_is_int(t) && t->size == 1;
}

const struct btf_type *skip_modifiers(const struct btf *btf, const struct btf_type *t, u32 *id)
{
	while (t && btf_type_is_modifier(t)) {
		if (id)
			*id = t->type;
		t = btf_type_by_id(btf, t->type);
	}
	return t;
}

// The type an iterator target gave the context slot at off, if any.
const struct bpf_ctx_arg_aux *ctx_arg_at(const struct bpf_prog *prog, int off)
{
	auto *info = static_cast<const struct bpf_ctx_arg_aux *>(prog->aux->ctx_arg_info);
	for (u32 i = 0; i < prog->aux->ctx_arg_info_size; i++)
		if (int(info[i].offset) == off)
			return &info[i];
	return nullptr;
}

} // namespace

extern "C" {

bool btf_ctx_access(int off, int, enum bpf_access_type, const struct bpf_prog *prog, struct bpf_insn_access_aux *info)
{
	const struct btf_type *t = static_cast<const struct btf_type *>(prog->aux->attach_func_proto);
	const struct bpf_prog *tgt_prog = prog->aux->dst_prog;
	const struct btf *btf = bpf_prog_get_target_btf(prog);
	const char *tname = prog->aux->attach_func_name;
	struct bpf_verifier_log *log = info->log;
	if (off % 8) {
		bpf_log(log, "func '%s' offset %d is not multiple of 8\n", tname, off);
		return false;
	}
	u32 arg = u32(off / 8);
	const struct btf_param *args = t ? btf_type_params(t) : nullptr;
	// Without a prototype: five 64-bit arguments.
	u32 nr_args = t ? btf_type_vlen(t) : 5;
	// A raw tracepoint's first parameter is the tracepoint's own data,
	// which the program never sees.
	if (prog->aux->attach_btf_trace && nr_args) {
		args = args ? args + 1 : nullptr;
		nr_args--;
	}
	if (arg > nr_args) {
		bpf_log(log, "func '%s' doesn't have %d-th argument\n", tname, int(arg + 1));
		return false;
	}
	if (arg == nr_args) {
		// The slot past the arguments holds the function's result.
		switch (prog->expected_attach_type) {
		case BPF_QFX_MAC:
		case BPF_TRACE_FEXIT:
			if (!t)
				return true;
			t = btf_type_by_id(btf, t->type);
			break;
		case BPF_MODIFY_RETURN:
			// Only an integer result can be replaced.
			if (!t)
				return false;
			t = btf_type_skip_modifiers(btf, t->type, nullptr);
			if (!t || !btf_type_is_int(t) || t->size > sizeof(u64)) {
				bpf_log(log, "ret type %s not allowed for fmod_ret\n", t ? btf_type_str(t) : "UNKNOWN");
				return false;
			}
			break;
		default:
			bpf_log(log, "func '%s' doesn't have %d-th argument\n", tname, int(arg + 1));
			return false;
		}
	} else {
		if (!t)
			return true;
		t = btf_type_by_id(btf, args[arg].type);
	}
	t = skip_modifiers(btf, t, nullptr);
	if (!t)
		t = &btf_void;
	if ((btf_type_is_int(t) && t->size <= sizeof(u64)) || btf_type_is_enum(t))
		return true;
	if (!btf_type_is_ptr(t)) {
		bpf_log(log, "func '%s' arg%d '%s' has type %s. Only pointer access is allowed\n", tname, int(arg),
			__btf_name_by_offset(btf, t->name_off), btf_type_str(t));
		return false;
	}
	// A buffer an iterator target hands over.
	const struct bpf_ctx_arg_aux *given = ctx_arg_at(prog, off);
	if (given && (given->reg_type == PTR_TO_RDONLY_BUF || given->reg_type == PTR_TO_RDONLY_BUF_OR_NULL ||
		      given->reg_type == PTR_TO_RDWR_BUF || given->reg_type == PTR_TO_RDWR_BUF_OR_NULL)) {
		info->reg_type = given->reg_type;
		return true;
	}
	// Pointers to nothing in particular and strings are numbers to the
	// verifier: nothing may be walked from them.
	if (!t->type || is_string_ptr(btf, t))
		return true;
	if (given) {
		info->reg_type = given->reg_type;
		info->btf_id = given->btf_id;
		return true;
	}
	info->reg_type = PTR_TO_BTF_ID;
	if (tgt_prog) {
		// Attached to another program: its context, as the kernel
		// side of that program type declares it.
		enum bpf_prog_type tgt_type =
			tgt_prog->type == BPF_PROG_TYPE_EXT ? tgt_prog->aux->saved_dst_prog_type : tgt_prog->type;
		const struct btf_member *ctx = btf_get_prog_ctx_type(log, btf, t, tgt_type, int(arg));
		if (!ctx)
			return false;
		info->btf_id = ctx->type;
		return true;
	}
	info->btf_id = t->type;
	t = skip_modifiers(btf, btf_type_by_id(btf, t->type), &info->btf_id);
	if (!t || !btf_type_is_struct(t)) {
		bpf_log(log, "func '%s' arg%d type %s is not a struct\n", tname, int(arg),
			t ? btf_type_str(t) : "UNKNOWN");
		return false;
	}
	bpf_log(log, "func '%s' arg%d has btf_id %d type %s '%s'\n", tname, int(arg), int(info->btf_id),
		btf_type_str(t), __btf_name_by_offset(btf, t->name_off));
	return true;
}

int btf_struct_access(struct bpf_verifier_log *log, const struct btf *btf, const struct btf_type *t, int off, int size,
		      enum bpf_access_type atype, u32 *next_btf_id)
{
	while (t) {
		u32 id = 0;
		int err = btf_struct_walk(log, btf, t, off, size, &id);
		switch (err) {
		case WALK_PTR:
			*next_btf_id = id;
			return PTR_TO_BTF_ID;
		case WALK_SCALAR:
			return SCALAR_VALUE;
		case WALK_STRUCT:
			// The nested struct starts at the access: look again
			// from its own start.
			t = btf_type_by_id(btf, id);
			off = 0;
			break;
		default:
			if (err < 0)
				return err;
			WARN_ONCE(1, "unknown btf_struct_walk return value");
			return -EINVAL;
		}
	}
	return -EINVAL;
}

bool btf_struct_ids_match(struct bpf_verifier_log *log, const struct btf *btf, int off, u32 id, u32 need_type_id)
{
	if (off == 0 && id == need_type_id)
		return true;
	for (;;) {
		const struct btf_type *type = btf_type_by_id(btf, id);
		if (!type)
			return false;
		if (btf_struct_walk(log, btf, type, off, 1, &id) != WALK_STRUCT)
			return false;
		if (id == need_type_id)
			return true;
		// A struct nested at the start of that one may be it.
		off = 0;
	}
}

int btf_distill_func_proto(struct bpf_verifier_log *log, const struct btf *btf, const struct btf_type *func,
			   const char *tname, struct btf_func_model *m)
{
	if (!func) {
		// Without a prototype: the most a call passes.
		for (u32 i = 0; i < 5; i++)
			m->arg_size[i] = 8;
		m->ret_size = 8;
		m->nr_args = 5;
		return 0;
	}
	const struct btf_param *args = btf_type_params(func);
	u16 nargs = btf_type_vlen(func);
	if (nargs >= MAX_BPF_FUNC_ARGS) {
		bpf_log(log, "The function %s has %d arguments. Too many.\n", tname, nargs);
		return -EINVAL;
	}
	const struct btf_type *t;
	int ret = type_size(btf, func->type, &t);
	if (ret < 0) {
		bpf_log(log, "The function %s return type %s is unsupported.\n", tname, btf_type_str(t));
		return -EINVAL;
	}
	m->ret_size = u8(ret);
	for (u16 i = 0; i < nargs; i++) {
		if (i == nargs - 1 && !args[i].type) {
			bpf_log(log, "The function %s with variable args is unsupported.\n", tname);
			return -EINVAL;
		}
		ret = type_size(btf, args[i].type, &t);
		if (ret < 0) {
			bpf_log(log, "The function %s arg%d type %s is unsupported.\n", tname, i, btf_type_str(t));
			return -EINVAL;
		}
		if (!ret) {
			bpf_log(log, "The function %s has malformed void argument.\n", tname);
			return -EINVAL;
		}
		m->arg_size[i] = u8(ret);
	}
	m->nr_args = u8(nargs);
	return 0;
}

} // extern "C"

// What a program may do with kernel objects typed by BTF: which member an
// access at an offset into a struct lands in (a number, a pointer to
// another struct, or a struct nested in it), whether a typed pointer at
// an offset is the struct a helper wants, and the sizes of a function's
// arguments and result as a call through a trampoline would pass them.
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

int btf_struct_walk(struct bpf_verifier_log *log, const struct btf *btf, const struct btf_type *t, int off,
		    int size, u32 *next_btf_id)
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
			const struct btf_type *elem = btf_type_skip_modifiers(btf, btf_type_array(mtype)->type, nullptr);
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
				bpf_log(log, "cannot access ptr member %s with moff %u in struct %s with off %u size %u\n",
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

} // namespace

extern "C" {

int btf_struct_access(struct bpf_verifier_log *log, const struct btf *btf, const struct btf_type *t, int off,
		      int size, enum bpf_access_type atype, u32 *next_btf_id)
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

// Type information's kinds, each checked on its own (the meta pass) and
// resolved against the types it refers to, with how each is checked as a
// struct member and logged, and the table that gives each kind its
// operations.

#include <ovrin/bpf.h>
#include <ovrin/bpf_verifier.h>
#include <ovrin/btf.h>
#include <ovrin/bug.h>
#include <ovrin/ctype.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/limits.h>
#include <ovrin/log2.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>

#include "btf_verify.h"

namespace {

// Whether a referrer can finish without this type being resolved first.
bool env_type_is_resolve_sink(const struct btf_verifier_env *env, const struct btf_type *next_type)
{
	switch (env->resolve_mode) {
	case RESOLVE_TBD:
		return !btf_type_needs_resolve(next_type);
	case RESOLVE_PTR:
		return !btf_type_is_modifier(next_type) && !btf_type_is_ptr(next_type);
	case RESOLVE_STRUCT_OR_ARRAY:
		return !btf_type_is_modifier(next_type) && !btf_type_is_array(next_type) &&
		       !btf_type_is_struct(next_type);
	}
	return false;
}

// ---- operations shared by several kinds ----------------------------------

int btf_df_check_member(struct btf_verifier_env *env, const struct btf_type *struct_type, const struct btf_member *,
			const struct btf_type *)
{
	btf_verifier_log_basic(env, struct_type, "Unsupported check_member");
	return -EINVAL;
}

int btf_df_check_kflag_member(struct btf_verifier_env *env, const struct btf_type *struct_type,
			      const struct btf_member *, const struct btf_type *)
{
	btf_verifier_log_basic(env, struct_type, "Unsupported check_kflag_member");
	return -EINVAL;
}

int btf_df_resolve(struct btf_verifier_env *env, const struct resolve_vertex *v)
{
	btf_verifier_log_basic(env, v->t, "Unsupported resolve");
	return -EINVAL;
}

// A struct, array or pointer member that names a bitfield size.
int btf_generic_check_kflag_member(struct btf_verifier_env *env, const struct btf_type *struct_type,
				   const struct btf_member *member, const struct btf_type *member_type)
{
	if (BTF_MEMBER_BITFIELD_SIZE(member->offset)) {
		btf_verifier_log_member(env, struct_type, member, "Invalid member bitfield_size");
		return -EINVAL;
	}
	// Without a bitfield size the offset is the bit offset alone.
	return btf_type_ops(member_type)->check_member(env, struct_type, member, member_type);
}

// A whole, byte-aligned member of the given size.
int check_sized_member(struct btf_verifier_env *env, const struct btf_type *struct_type,
		       const struct btf_member *member, u32 size)
{
	u32 bits_off = member->offset;
	if (bits_off & 7) {
		btf_verifier_log_member(env, struct_type, member, "Member is not byte aligned");
		return -EINVAL;
	}
	u32 bytes_offset = bits_off >> 3;
	if (struct_type->size < bytes_offset || struct_type->size - bytes_offset < size) {
		btf_verifier_log_member(env, struct_type, member, "Member exceeds struct_size");
		return -EINVAL;
	}
	return 0;
}

void btf_ref_type_log(struct btf_verifier_env *env, const struct btf_type *t)
{
	bpf_log(&env->log, "type_id=%u", t->type);
}

s32 meta_short(struct btf_verifier_env *env, const struct btf_type *t, u32 meta_left, u32 meta_needed)
{
	btf_verifier_log_basic(env, t, "meta_left:%u meta_needed:%u", meta_left, meta_needed);
	return -EINVAL;
}

s32 invalid_kflag(struct btf_verifier_env *env, const struct btf_type *t)
{
	btf_verifier_log_type(env, t, "Invalid btf_info kind_flag");
	return -EINVAL;
}

s32 vlen_not_zero(struct btf_verifier_env *env, const struct btf_type *t)
{
	btf_verifier_log_type(env, t, "vlen != 0");
	return -EINVAL;
}

// ---- INT -----------------------------------------------------------------

s32 btf_int_check_meta(struct btf_verifier_env *env, const struct btf_type *t, u32 meta_left)
{
	if (meta_left < sizeof(u32))
		return meta_short(env, t, meta_left, sizeof(u32));
	if (btf_type_vlen(t))
		return vlen_not_zero(env, t);
	if (btf_type_kflag(t))
		return invalid_kflag(env, t);
	u32 int_data = btf_type_int(t);
	if (int_data & 0xf0000000) {
		btf_verifier_log_basic(env, t, "Invalid int_data:%x", int_data);
		return -EINVAL;
	}
	u32 nr_bits = BTF_INT_BITS(int_data) + BTF_INT_OFFSET(int_data);
	if (nr_bits > bits_per_u128) {
		btf_verifier_log_type(env, t, "nr_bits exceeds %zu", size_t(bits_per_u128));
		return -EINVAL;
	}
	if (bits_roundup_bytes(nr_bits) > t->size)
		return invalid_type(env, t, "nr_bits exceeds type_size");
	u32 encoding = BTF_INT_ENCODING(int_data);
	if (encoding && encoding != BTF_INT_SIGNED && encoding != BTF_INT_CHAR && encoding != BTF_INT_BOOL) {
		btf_verifier_log_type(env, t, "Unsupported encoding");
		return -ENOTSUPP;
	}
	btf_verifier_log_type(env, t, nullptr);
	return sizeof(u32);
}

// The bits a member of nr_bits at bits_off copies, within the struct.
int check_int_bits(struct btf_verifier_env *env, const struct btf_type *struct_type, const struct btf_member *member,
		   u32 bits_off, u32 nr_bits)
{
	u32 bytes_offset = bits_off >> 3;
	u32 nr_copy_bits = nr_bits + (bits_off & 7);
	if (nr_copy_bits > bits_per_u128) {
		btf_verifier_log_member(env, struct_type, member, "nr_copy_bits exceeds 128");
		return -EINVAL;
	}
	u32 nr_copy_bytes = bits_roundup_bytes(nr_copy_bits);
	if (struct_type->size < bytes_offset || struct_type->size - bytes_offset < nr_copy_bytes) {
		btf_verifier_log_member(env, struct_type, member, "Member exceeds struct_size");
		return -EINVAL;
	}
	return 0;
}

int btf_int_check_member(struct btf_verifier_env *env, const struct btf_type *struct_type,
			 const struct btf_member *member, const struct btf_type *member_type)
{
	u32 int_data = btf_type_int(member_type);
	u32 bits_off = member->offset;
	if (U32_MAX - bits_off < BTF_INT_OFFSET(int_data)) {
		btf_verifier_log_member(env, struct_type, member, "bits_offset exceeds U32_MAX");
		return -EINVAL;
	}
	return check_int_bits(env, struct_type, member, bits_off + BTF_INT_OFFSET(int_data), BTF_INT_BITS(int_data));
}

int btf_int_check_kflag_member(struct btf_verifier_env *env, const struct btf_type *struct_type,
			       const struct btf_member *member, const struct btf_type *member_type)
{
	u32 bits_off = BTF_MEMBER_BIT_OFFSET(member->offset);
	u32 nr_bits = BTF_MEMBER_BITFIELD_SIZE(member->offset);
	if (!btf_type_int_is_regular(member_type)) {
		btf_verifier_log_member(env, struct_type, member, "Invalid member base type");
		return -EINVAL;
	}
	u32 int_bits = BTF_INT_BITS(btf_type_int(member_type));
	if (!nr_bits) {
		// A whole int, not a bitfield.
		if (bits_off & 7) {
			btf_verifier_log_member(env, struct_type, member, "Invalid member offset");
			return -EINVAL;
		}
		nr_bits = int_bits;
	} else if (nr_bits > int_bits) {
		btf_verifier_log_member(env, struct_type, member, "Invalid member bitfield_size");
		return -EINVAL;
	}
	return check_int_bits(env, struct_type, member, bits_off, nr_bits);
}

const char *btf_int_encoding_str(u8 encoding)
{
	switch (encoding) {
	case 0:
		return "(none)";
	case BTF_INT_SIGNED:
		return "SIGNED";
	case BTF_INT_CHAR:
		return "CHAR";
	case BTF_INT_BOOL:
		return "BOOL";
	default:
		return "UNKN";
	}
}

void btf_int_log(struct btf_verifier_env *env, const struct btf_type *t)
{
	u32 int_data = btf_type_int(t);
	bpf_log(&env->log, "size=%u bits_offset=%u nr_bits=%u encoding=%s", t->size, BTF_INT_OFFSET(int_data),
		BTF_INT_BITS(int_data), btf_int_encoding_str(u8(BTF_INT_ENCODING(int_data))));
}

// ---- PTR and the modifiers -----------------------------------------------

s32 btf_ref_type_check_meta(struct btf_verifier_env *env, const struct btf_type *t, u32)
{
	if (btf_type_vlen(t))
		return vlen_not_zero(env, t);
	if (btf_type_kflag(t))
		return invalid_kflag(env, t);
	if (t->type > BTF_MAX_TYPE)
		return invalid_type(env, t, "Invalid type_id");
	// Only a typedef carries a name.
	if (btf_type_kind(t) == BTF_KIND_TYPEDEF ? !btf_named_valid(env->btf, t->name_off) : t->name_off != 0)
		return invalid_type(env, t, "Invalid name");
	btf_verifier_log_type(env, t, nullptr);
	return 0;
}

// Where a modifier chain pointing at a pointer still leaves that pointer
// to resolve: it goes first.
int push_pending_ptr(struct btf_verifier_env *env, const struct btf_type *next_type, u32 next_type_id, bool *pushed)
{
	*pushed = false;
	if (!btf_type_is_modifier(next_type))
		return 0;
	u32 resolved_type_id = next_type_id;
	const struct btf_type *resolved_type = btf_type_id_resolve(env->btf, &resolved_type_id);
	if (resolved_type && btf_type_is_ptr(resolved_type) && !env_type_is_resolve_sink(env, resolved_type) &&
	    !env_type_is_resolved(env, resolved_type_id)) {
		*pushed = true;
		return env_stack_push(env, resolved_type, resolved_type_id);
	}
	return 0;
}

// A reference to something without a size ends at void, a forward
// declaration or a prototype.
int finish_ref_resolve(struct btf_verifier_env *env, const struct btf_type *t, const struct btf_type *next_type,
		       u32 next_type_id)
{
	const struct btf *btf = env->btf;
	if (!btf_type_id_size(btf, &next_type_id, nullptr)) {
		if (env_type_is_resolved(env, next_type_id))
			next_type = btf_type_id_resolve(btf, &next_type_id);
		if (!next_type ||
		    (!btf_type_is_void(next_type) && !btf_type_is_fwd(next_type) && !btf_type_is_func_proto(next_type)))
			return invalid_type(env, t, "Invalid type_id");
	}
	env_stack_pop_resolved(env, next_type_id, 0);
	return 0;
}

namespace {

// Modifiers, pointers and variables start resolving alike: the type they
// refer to must exist and stand for a value, and is resolved first (pushed
// on the stack) unless it is a sink.  Pointers and variables may also
// leave it pending (a pointer to a struct being resolved).  True when the
// caller goes on with *next; false with *ret the result to return.
bool ref_target_ready(struct btf_verifier_env *env, const struct btf_type *t, bool may_pend,
		      const struct btf_type **next, int *ret)
{
	u32 next_type_id = t->type;
	const struct btf_type *next_type = btf_type_by_id(env->btf, next_type_id);
	if (!next_type || btf_type_is_resolve_source_only(next_type)) {
		*ret = invalid_type(env, t, "Invalid type_id");
		return false;
	}
	if (!env_type_is_resolve_sink(env, next_type) && !env_type_is_resolved(env, next_type_id)) {
		*ret = env_stack_push(env, next_type, next_type_id);
		return false;
	}
	if (may_pend) {
		bool pushed;
		int err = push_pending_ptr(env, next_type, next_type_id, &pushed);
		if (err || pushed) {
			*ret = err;
			return false;
		}
	}
	*next = next_type;
	return true;
}

} // namespace

int btf_modifier_resolve(struct btf_verifier_env *env, const struct resolve_vertex *v)
{
	const struct btf_type *t = v->t;
	u32 next_type_id = t->type;
	const struct btf_type *next_type;
	int ret;
	if (!ref_target_ready(env, t, false, &next_type, &ret))
		return ret;
	return finish_ref_resolve(env, t, next_type, next_type_id);
}

int btf_ptr_resolve(struct btf_verifier_env *env, const struct resolve_vertex *v)
{
	const struct btf_type *t = v->t;
	u32 next_type_id = t->type;
	const struct btf_type *next_type;
	int ret;
	if (!ref_target_ready(env, t, true, &next_type, &ret))
		return ret;
	return finish_ref_resolve(env, t, next_type, next_type_id);
}

namespace {

// A modifier or typedef member is checked as the type it resolves to, with
// that type's own check (plain or bitfield-aware).
int modifier_check_member(struct btf_verifier_env *env, const struct btf_type *struct_type,
			  const struct btf_member *member, bool kflag)
{
	u32 resolved_type_id = member->type;
	const struct btf_type *resolved_type = btf_type_id_size(env->btf, &resolved_type_id, nullptr);
	if (!resolved_type) {
		btf_verifier_log_member(env, struct_type, member, "Invalid member");
		return -EINVAL;
	}
	struct btf_member resolved_member = *member;
	resolved_member.type = resolved_type_id;
	const struct btf_kind_operations *ops = btf_type_ops(resolved_type);
	return kflag ? ops->check_kflag_member(env, struct_type, &resolved_member, resolved_type)
		     : ops->check_member(env, struct_type, &resolved_member, resolved_type);
}

} // namespace

int btf_modifier_check_member(struct btf_verifier_env *env, const struct btf_type *struct_type,
			      const struct btf_member *member, const struct btf_type *)
{
	return modifier_check_member(env, struct_type, member, false);
}

int btf_modifier_check_kflag_member(struct btf_verifier_env *env, const struct btf_type *struct_type,
				    const struct btf_member *member, const struct btf_type *)
{
	return modifier_check_member(env, struct_type, member, true);
}

int btf_ptr_check_member(struct btf_verifier_env *env, const struct btf_type *struct_type,
			 const struct btf_member *member, const struct btf_type *)
{
	return check_sized_member(env, struct_type, member, ptr_size);
}

// ---- FWD -----------------------------------------------------------------

s32 btf_fwd_check_meta(struct btf_verifier_env *env, const struct btf_type *t, u32)
{
	if (btf_type_vlen(t))
		return vlen_not_zero(env, t);
	if (t->type)
		return invalid_type(env, t, "type != 0");
	if (!btf_named_valid(env->btf, t->name_off))
		return invalid_type(env, t, "Invalid name");
	btf_verifier_log_type(env, t, nullptr);
	return 0;
}

void btf_fwd_log(struct btf_verifier_env *env, const struct btf_type *t)
{
	bpf_log(&env->log, "%s", btf_type_kflag(t) ? "union" : "struct");
}

// ---- ARRAY ---------------------------------------------------------------

s32 btf_array_check_meta(struct btf_verifier_env *env, const struct btf_type *t, u32 meta_left)
{
	u32 meta_needed = sizeof(struct btf_array);
	if (meta_left < meta_needed)
		return meta_short(env, t, meta_left, meta_needed);
	if (t->name_off)
		return invalid_type(env, t, "Invalid name");
	if (btf_type_vlen(t))
		return vlen_not_zero(env, t);
	if (btf_type_kflag(t))
		return invalid_kflag(env, t);
	if (t->size)
		return invalid_type(env, t, "size != 0");
	const struct btf_array *array = btf_type_array(t);
	// The element and index types are checked when they are resolved.
	if (!array->type || array->type > BTF_MAX_TYPE)
		return invalid_type(env, t, "Invalid elem");
	if (!array->index_type || array->index_type > BTF_MAX_TYPE)
		return invalid_type(env, t, "Invalid index");
	btf_verifier_log_type(env, t, nullptr);
	return s32(meta_needed);
}

int btf_array_resolve(struct btf_verifier_env *env, const struct resolve_vertex *v)
{
	const struct btf_array *array = btf_type_array(v->t);
	const struct btf *btf = env->btf;

	u32 index_type_id = array->index_type;
	const struct btf_type *index_type = btf_type_by_id(btf, index_type_id);
	if (btf_type_nosize_or_null(index_type) || btf_type_is_resolve_source_only(index_type))
		return invalid_type(env, v->t, "Invalid index");
	if (!env_type_is_resolve_sink(env, index_type) && !env_type_is_resolved(env, index_type_id))
		return env_stack_push(env, index_type, index_type_id);
	index_type = btf_type_id_size(btf, &index_type_id, nullptr);
	if (!index_type || !btf_type_is_int(index_type) || !btf_type_int_is_regular(index_type))
		return invalid_type(env, v->t, "Invalid index");

	u32 elem_type_id = array->type;
	const struct btf_type *elem_type = btf_type_by_id(btf, elem_type_id);
	if (btf_type_nosize_or_null(elem_type) || btf_type_is_resolve_source_only(elem_type))
		return invalid_type(env, v->t, "Invalid elem");
	if (!env_type_is_resolve_sink(env, elem_type) && !env_type_is_resolved(env, elem_type_id))
		return env_stack_push(env, elem_type, elem_type_id);
	u32 elem_size;
	elem_type = btf_type_id_size(btf, &elem_type_id, &elem_size);
	if (!elem_type)
		return invalid_type(env, v->t, "Invalid elem");
	if (btf_type_is_int(elem_type) && !btf_type_int_is_regular(elem_type))
		return invalid_type(env, v->t, "Invalid array of int");
	if (array->nelems && elem_size > U32_MAX / array->nelems)
		return invalid_type(env, v->t, "Array size overflows U32_MAX");
	env_stack_pop_resolved(env, elem_type_id, elem_size * array->nelems);
	return 0;
}

int btf_array_check_member(struct btf_verifier_env *env, const struct btf_type *struct_type,
			   const struct btf_member *member, const struct btf_type *)
{
	u32 array_type_id = member->type, array_size = 0;
	btf_type_id_size(env->btf, &array_type_id, &array_size);
	return check_sized_member(env, struct_type, member, array_size);
}

void btf_array_log(struct btf_verifier_env *env, const struct btf_type *t)
{
	const struct btf_array *array = btf_type_array(t);
	bpf_log(&env->log, "type_id=%u index_type_id=%u nr_elems=%u", array->type, array->index_type, array->nelems);
}

// ---- STRUCT and UNION ----------------------------------------------------

s32 btf_struct_check_meta(struct btf_verifier_env *env, const struct btf_type *t, u32 meta_left)
{
	const struct btf *btf = env->btf;
	bool is_union = btf_type_kind(t) == BTF_KIND_UNION;
	u32 meta_needed = btf_type_vlen(t) * u32(sizeof(struct btf_member));
	if (meta_left < meta_needed)
		return meta_short(env, t, meta_left, meta_needed);
	if (t->name_off && !btf_name_valid(btf, t->name_off))
		return invalid_type(env, t, "Invalid name");
	btf_verifier_log_type(env, t, nullptr);

	u32 last_offset = 0;
	const struct btf_member *member = btf_type_member(t);
	for (u16 i = 0; i < btf_type_vlen(t); i++, member++) {
		if (!btf_name_offset_valid(btf, member->name_off)) {
			btf_verifier_log_member(env, t, member, "Invalid member name_offset:%u", member->name_off);
			return -EINVAL;
		}
		if (member->name_off && !btf_name_valid(btf, member->name_off)) {
			btf_verifier_log_member(env, t, member, "Invalid name");
			return -EINVAL;
		}
		// The member's type is checked when it is resolved.
		if (!member->type || member->type > BTF_MAX_TYPE) {
			btf_verifier_log_member(env, t, member, "Invalid type_id");
			return -EINVAL;
		}
		u32 offset = btf_member_bit_offset(t, member);
		if ((is_union && offset) || last_offset > offset) {
			btf_verifier_log_member(env, t, member, "Invalid member bits_offset");
			return -EINVAL;
		}
		if (bits_roundup_bytes(offset) > t->size) {
			btf_verifier_log_member(env, t, member, "Member bits_offset exceeds its struct size");
			return -EINVAL;
		}
		btf_verifier_log_member(env, t, member, nullptr);
		last_offset = offset;
	}
	return s32(meta_needed);
}

int check_struct_member(struct btf_verifier_env *env, const struct btf_type *t, const struct btf_member *member,
			const struct btf_type *member_type)
{
	const struct btf_kind_operations *ops = btf_type_ops(member_type);
	return btf_type_kflag(t) ? ops->check_kflag_member(env, t, member, member_type)
				 : ops->check_member(env, t, member, member_type);
}

int btf_struct_resolve(struct btf_verifier_env *env, const struct resolve_vertex *v)
{
	const struct btf *btf = env->btf;
	const struct btf_type *t = v->t;
	const struct btf_member *members = btf_type_member(t);

	// The member whose type was pushed is resolved now: check it.
	if (v->next_member) {
		const struct btf_member *last = &members[v->next_member - 1];
		if (WARN_ON_ONCE(!env_type_is_resolved(env, last->type)))
			return -EINVAL;
		int err = check_struct_member(env, t, last, btf_type_by_id(btf, last->type));
		if (err)
			return err;
	}
	for (u16 i = v->next_member; i < btf_type_vlen(t); i++) {
		const struct btf_member *member = &members[i];
		u32 member_type_id = member->type;
		const struct btf_type *member_type = btf_type_by_id(btf, member_type_id);
		if (btf_type_nosize_or_null(member_type) || btf_type_is_resolve_source_only(member_type)) {
			btf_verifier_log_member(env, t, member, "Invalid member");
			return -EINVAL;
		}
		if (!env_type_is_resolve_sink(env, member_type) && !env_type_is_resolved(env, member_type_id)) {
			env_stack_set_next_member(env, u16(i + 1));
			return env_stack_push(env, member_type, member_type_id);
		}
		int err = check_struct_member(env, t, member, member_type);
		if (err)
			return err;
	}
	env_stack_pop_resolved(env, 0, 0);
	return 0;
}

int btf_struct_check_member(struct btf_verifier_env *env, const struct btf_type *struct_type,
			    const struct btf_member *member, const struct btf_type *member_type)
{
	return check_sized_member(env, struct_type, member, member_type->size);
}

void btf_sized_vlen_log(struct btf_verifier_env *env, const struct btf_type *t)
{
	bpf_log(&env->log, "size=%u vlen=%u", t->size, btf_type_vlen(t));
}

// ---- ENUM ----------------------------------------------------------------

s32 btf_enum_check_meta(struct btf_verifier_env *env, const struct btf_type *t, u32 meta_left)
{
	const struct btf *btf = env->btf;
	u32 meta_needed = btf_type_vlen(t) * u32(sizeof(struct btf_enum));
	if (meta_left < meta_needed)
		return meta_short(env, t, meta_left, meta_needed);
	if (btf_type_kflag(t))
		return invalid_kflag(env, t);
	if (t->size > 8 || !is_power_of_2(t->size))
		return invalid_type(env, t, "Unexpected size");
	if (t->name_off && !btf_name_valid(btf, t->name_off))
		return invalid_type(env, t, "Invalid name");
	btf_verifier_log_type(env, t, nullptr);

	const struct btf_enum *enums = btf_type_enum(t);
	for (u16 i = 0; i < btf_type_vlen(t); i++) {
		if (!btf_name_offset_valid(btf, enums[i].name_off)) {
			btf_verifier_log(env, "\tInvalid name_offset:%u\n", enums[i].name_off);
			return -EINVAL;
		}
		if (!btf_named_valid(btf, enums[i].name_off))
			return invalid_type(env, t, "Invalid name");
		if (env->log.level == BPF_LOG_KERNEL)
			continue;
		btf_verifier_log(env, "\t%s val=%d\n", __btf_name_by_offset(btf, enums[i].name_off), enums[i].val);
	}
	return s32(meta_needed);
}

int btf_enum_check_member(struct btf_verifier_env *env, const struct btf_type *struct_type,
			  const struct btf_member *member, const struct btf_type *member_type)
{
	return check_sized_member(env, struct_type, member, member_type->size);
}

int btf_enum_check_kflag_member(struct btf_verifier_env *env, const struct btf_type *struct_type,
				const struct btf_member *member, const struct btf_type *)
{
	u32 bits_off = BTF_MEMBER_BIT_OFFSET(member->offset);
	u32 nr_bits = BTF_MEMBER_BITFIELD_SIZE(member->offset);
	if (!nr_bits) {
		if (bits_off & 7) {
			btf_verifier_log_member(env, struct_type, member, "Member is not byte aligned");
			return -EINVAL;
		}
		nr_bits = 32;
	} else if (nr_bits > 32) {
		btf_verifier_log_member(env, struct_type, member, "Invalid member bitfield_size");
		return -EINVAL;
	}
	if (struct_type->size < bits_roundup_bytes(bits_off + nr_bits)) {
		btf_verifier_log_member(env, struct_type, member, "Member exceeds struct_size");
		return -EINVAL;
	}
	return 0;
}

// ---- FUNC and FUNC_PROTO -------------------------------------------------

s32 btf_func_check_meta(struct btf_verifier_env *env, const struct btf_type *t, u32)
{
	if (!btf_named_valid(env->btf, t->name_off))
		return invalid_type(env, t, "Invalid name");
	if (btf_type_vlen(t) > BTF_FUNC_GLOBAL)
		return invalid_type(env, t, "Invalid func linkage");
	if (btf_type_kflag(t))
		return invalid_kflag(env, t);
	btf_verifier_log_type(env, t, nullptr);
	return 0;
}

s32 btf_func_proto_check_meta(struct btf_verifier_env *env, const struct btf_type *t, u32 meta_left)
{
	u32 meta_needed = btf_type_vlen(t) * u32(sizeof(struct btf_param));
	if (meta_left < meta_needed)
		return meta_short(env, t, meta_left, meta_needed);
	if (t->name_off)
		return invalid_type(env, t, "Invalid name");
	if (btf_type_kflag(t))
		return invalid_kflag(env, t);
	btf_verifier_log_type(env, t, nullptr);
	return s32(meta_needed);
}

void btf_func_proto_log(struct btf_verifier_env *env, const struct btf_type *t)
{
	struct bpf_verifier_log *log = &env->log;
	const struct btf_param *args = btf_type_params(t);
	u16 nr_args = btf_type_vlen(t);
	bpf_log(log, "return=%u args=(", t->type);
	if (!nr_args) {
		bpf_log(log, "void");
	} else if (nr_args == 1 && !args[0].type) {
		bpf_log(log, "vararg");
	} else {
		bpf_log(log, "%u %s", args[0].type, __btf_name_by_offset(env->btf, args[0].name_off));
		for (u16 i = 1; i < nr_args; i++) {
			if (i == nr_args - 1 && !args[i].type) {
				bpf_log(log, ", vararg");
				break;
			}
			bpf_log(log, ", %u %s", args[i].type, __btf_name_by_offset(env->btf, args[i].name_off));
		}
	}
	bpf_log(log, ")");
}

// ---- VAR and DATASEC -----------------------------------------------------

s32 btf_var_check_meta(struct btf_verifier_env *env, const struct btf_type *t, u32 meta_left)
{
	if (meta_left < sizeof(struct btf_var))
		return meta_short(env, t, meta_left, sizeof(struct btf_var));
	if (btf_type_vlen(t))
		return vlen_not_zero(env, t);
	if (btf_type_kflag(t))
		return invalid_kflag(env, t);
	if (!btf_named_valid(env->btf, t->name_off))
		return invalid_type(env, t, "Invalid name");
	if (!t->type || t->type > BTF_MAX_TYPE)
		return invalid_type(env, t, "Invalid type_id");
	u32 linkage = btf_type_var(t)->linkage;
	if (linkage != BTF_VAR_STATIC && linkage != BTF_VAR_GLOBAL_ALLOCATED)
		return invalid_type(env, t, "Linkage not supported");
	btf_verifier_log_type(env, t, nullptr);
	return sizeof(struct btf_var);
}

int btf_var_resolve(struct btf_verifier_env *env, const struct resolve_vertex *v)
{
	const struct btf_type *t = v->t;
	u32 next_type_id = t->type;
	const struct btf_type *next_type;
	int ret;
	if (!ref_target_ready(env, t, true, &next_type, &ret))
		return ret;
	// A variable has a size: nothing that stops at void or a declaration.
	if (!btf_type_id_size(env->btf, &next_type_id, nullptr))
		return invalid_type(env, t, "Invalid type_id");
	env_stack_pop_resolved(env, next_type_id, 0);
	return 0;
}

void btf_var_log(struct btf_verifier_env *env, const struct btf_type *t)
{
	bpf_log(&env->log, "type_id=%u linkage=%u", t->type, btf_type_var(t)->linkage);
}

s32 btf_datasec_check_meta(struct btf_verifier_env *env, const struct btf_type *t, u32 meta_left)
{
	u32 meta_needed = btf_type_vlen(t) * u32(sizeof(struct btf_var_secinfo));
	if (meta_left < meta_needed)
		return meta_short(env, t, meta_left, meta_needed);
	if (!btf_type_vlen(t))
		return invalid_type(env, t, "vlen == 0");
	if (!t->size)
		return invalid_type(env, t, "size == 0");
	if (btf_type_kflag(t))
		return invalid_kflag(env, t);
	if (!btf_named_valid(env->btf, t->name_off))
		return invalid_type(env, t, "Invalid name");
	btf_verifier_log_type(env, t, nullptr);

	u64 last_vsi_end_off = 0, sum = 0;
	const struct btf_var_secinfo *vsi = btf_type_var_secinfo(t);
	for (u16 i = 0; i < btf_type_vlen(t); i++, vsi++) {
		const char *msg = nullptr;
		if (!vsi->type || vsi->type > BTF_MAX_TYPE)
			msg = "Invalid type_id";
		else if (vsi->offset < last_vsi_end_off || vsi->offset >= t->size)
			msg = "Invalid offset";
		else if (!vsi->size || vsi->size > t->size)
			msg = "Invalid size";
		else if (u64(vsi->offset) + vsi->size > t->size)
			msg = "Invalid offset+size";
		if (msg) {
			btf_verifier_log_vsi(env, t, vsi, "%s", msg);
			return -EINVAL;
		}
		last_vsi_end_off = u64(vsi->offset) + vsi->size;
		btf_verifier_log_vsi(env, t, vsi, nullptr);
		sum += vsi->size;
	}
	if (t->size < sum)
		return invalid_type(env, t, "Invalid btf_info size");
	return s32(meta_needed);
}

int btf_datasec_resolve(struct btf_verifier_env *env, const struct resolve_vertex *v)
{
	const struct btf *btf = env->btf;
	const struct btf_var_secinfo *vsis = btf_type_var_secinfo(v->t);
	for (u16 i = v->next_member; i < btf_type_vlen(v->t); i++) {
		const struct btf_var_secinfo *vsi = &vsis[i];
		u32 var_type_id = vsi->type;
		const struct btf_type *var_type = btf_type_by_id(btf, var_type_id);
		if (!var_type || !btf_type_is_var(var_type)) {
			btf_verifier_log_vsi(env, v->t, vsi, "Not a VAR kind member");
			return -EINVAL;
		}
		if (!env_type_is_resolve_sink(env, var_type) && !env_type_is_resolved(env, var_type_id)) {
			env_stack_set_next_member(env, u16(i + 1));
			return env_stack_push(env, var_type, var_type_id);
		}
		u32 type_id = var_type->type, type_size = 0;
		if (!btf_type_id_size(btf, &type_id, &type_size)) {
			btf_verifier_log_vsi(env, v->t, vsi, "Invalid type");
			return -EINVAL;
		}
		if (vsi->size < type_size) {
			btf_verifier_log_vsi(env, v->t, vsi, "Invalid size");
			return -EINVAL;
		}
	}
	env_stack_pop_resolved(env, 0, 0);
	return 0;
}

// ---- the kinds' table ----------------------------------------------------

const struct btf_kind_operations int_ops = {
	.check_meta = btf_int_check_meta,
	.resolve = btf_df_resolve,
	.check_member = btf_int_check_member,
	.check_kflag_member = btf_int_check_kflag_member,
	.log_details = btf_int_log,
};

const struct btf_kind_operations ptr_ops = {
	.check_meta = btf_ref_type_check_meta,
	.resolve = btf_ptr_resolve,
	.check_member = btf_ptr_check_member,
	.check_kflag_member = btf_generic_check_kflag_member,
	.log_details = btf_ref_type_log,
};

const struct btf_kind_operations array_ops = {
	.check_meta = btf_array_check_meta,
	.resolve = btf_array_resolve,
	.check_member = btf_array_check_member,
	.check_kflag_member = btf_generic_check_kflag_member,
	.log_details = btf_array_log,
};

const struct btf_kind_operations struct_ops = {
	.check_meta = btf_struct_check_meta,
	.resolve = btf_struct_resolve,
	.check_member = btf_struct_check_member,
	.check_kflag_member = btf_generic_check_kflag_member,
	.log_details = btf_sized_vlen_log,
};

const struct btf_kind_operations enum_ops = {
	.check_meta = btf_enum_check_meta,
	.resolve = btf_df_resolve,
	.check_member = btf_enum_check_member,
	.check_kflag_member = btf_enum_check_kflag_member,
	.log_details = btf_sized_vlen_log,
};

const struct btf_kind_operations fwd_ops = {
	.check_meta = btf_fwd_check_meta,
	.resolve = btf_df_resolve,
	.check_member = btf_df_check_member,
	.check_kflag_member = btf_df_check_kflag_member,
	.log_details = btf_fwd_log,
};

const struct btf_kind_operations modifier_ops = {
	.check_meta = btf_ref_type_check_meta,
	.resolve = btf_modifier_resolve,
	.check_member = btf_modifier_check_member,
	.check_kflag_member = btf_modifier_check_kflag_member,
	.log_details = btf_ref_type_log,
};

const struct btf_kind_operations func_ops = {
	.check_meta = btf_func_check_meta,
	.resolve = btf_df_resolve,
	.check_member = btf_df_check_member,
	.check_kflag_member = btf_df_check_kflag_member,
	.log_details = btf_ref_type_log,
};

const struct btf_kind_operations func_proto_ops = {
	.check_meta = btf_func_proto_check_meta,
	.resolve = btf_df_resolve,
	.check_member = btf_df_check_member,
	.check_kflag_member = btf_df_check_kflag_member,
	.log_details = btf_func_proto_log,
};

const struct btf_kind_operations var_ops = {
	.check_meta = btf_var_check_meta,
	.resolve = btf_var_resolve,
	.check_member = btf_df_check_member,
	.check_kflag_member = btf_df_check_kflag_member,
	.log_details = btf_var_log,
};

const struct btf_kind_operations datasec_ops = {
	.check_meta = btf_datasec_check_meta,
	.resolve = btf_datasec_resolve,
	.check_member = btf_df_check_member,
	.check_kflag_member = btf_df_check_kflag_member,
	.log_details = btf_sized_vlen_log,
};

const struct btf_kind_operations *const kind_ops[NR_BTF_KINDS] = {
	nullptr,   &int_ops,	    &ptr_ops,	   &array_ops,	  &struct_ops,	 &struct_ops,
	&enum_ops, &fwd_ops,	    &modifier_ops, &modifier_ops, &modifier_ops, &modifier_ops,
	&func_ops, &func_proto_ops, &var_ops,	   &datasec_ops,
};

} // namespace

extern "C" const struct btf_kind_operations *btf_type_ops(const struct btf_type *t)
{
	return kind_ops[btf_type_kind(t)];
}

// Loading type information (BTF): the header, the placement of the two
// sections, every record on its own (the meta pass), then every reference
// between records with the size of each type (the resolve pass).  Nothing
// a load refuses survives it, and every refusal says why in the loader's
// log.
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

#include "btf_internal.h"

namespace {

constexpr u32 max_resolve_depth = 32;
constexpr u32 max_types = 0xfffff;
constexpr u32 bits_per_u128 = 128;
constexpr u32 ptr_size = sizeof(void *);

u32 bits_roundup_bytes(u32 bits)
{
	return (bits >> 3) + ((bits & 7) != 0);
}

enum visit_state : u8 { NOT_VISITED, VISITED, RESOLVED };
enum verifier_phase { CHECK_META, CHECK_TYPE };
enum resolve_mode { RESOLVE_TBD, RESOLVE_PTR, RESOLVE_STRUCT_OR_ARRAY };

struct resolve_vertex {
	const struct btf_type *t;
	u32 type_id;
	u16 next_member;
};

struct btf_verifier_env {
	struct btf *btf;
	u8 *visit_states;
	struct resolve_vertex stack[max_resolve_depth];
	struct bpf_verifier_log log;
	u32 log_type_id;
	u32 top_stack;
	enum verifier_phase phase;
	enum resolve_mode resolve_mode;
};

struct btf_kind_operations {
	s32 (*check_meta)(struct btf_verifier_env *env, const struct btf_type *t, u32 meta_left);
	int (*resolve)(struct btf_verifier_env *env, const struct resolve_vertex *v);
	int (*check_member)(struct btf_verifier_env *env, const struct btf_type *struct_type,
			    const struct btf_member *member, const struct btf_type *member_type);
	int (*check_kflag_member)(struct btf_verifier_env *env, const struct btf_type *struct_type,
				  const struct btf_member *member, const struct btf_type *member_type);
	void (*log_details)(struct btf_verifier_env *env, const struct btf_type *t);
};

const char *const btf_kind_str[NR_BTF_KINDS] = {
	"UNKNOWN", "INT",      "PTR",   "ARRAY", "STRUCT", "UNION",      "ENUM", "FWD",
	"TYPEDEF", "VOLATILE", "CONST", "RESTRICT", "FUNC", "FUNC_PROTO", "VAR",  "DATASEC",
};

const struct btf_kind_operations *btf_type_ops(const struct btf_type *t);

bool btf_type_has_size(const struct btf_type *t)
{
	switch (btf_type_kind(t)) {
	case BTF_KIND_INT:
	case BTF_KIND_STRUCT:
	case BTF_KIND_UNION:
	case BTF_KIND_ENUM:
	case BTF_KIND_DATASEC:
		return true;
	default:
		return false;
	}
}

bool btf_type_nosize(const struct btf_type *t)
{
	return btf_type_is_void(t) || btf_type_is_fwd(t) || btf_type_is_func(t) || btf_type_is_func_proto(t);
}

bool btf_name_offset_valid(const struct btf *btf, u32 offset)
{
	return offset <= BTF_MAX_NAME_OFFSET && offset < btf->hdr.str_len;
}

// A letter, '_' or '.', then letters, digits, '_' or '.', within the
// longest name.  The section's last byte is a NUL, so the walk stays in it.
bool btf_name_valid(const struct btf *btf, u32 offset)
{
	const char *src = &btf->strings[offset];
	const char *limit = src + BTF_NAME_LEN_MAX;
	if (!isalpha(*src) && *src != '_' && *src != '.')
		return false;
	for (src++; *src && src < limit; src++)
		if (!isalnum(*src) && *src != '_' && *src != '.')
			return false;
	return !*src;
}

bool btf_named_valid(const struct btf *btf, u32 offset)
{
	return offset && btf_name_valid(btf, offset);
}

// ---- the log -------------------------------------------------------------

bool log_wanted(const struct btf_verifier_env *env)
{
	return bpf_verifier_log_needed(&env->log);
}

__printf(2, 3) void btf_verifier_log(struct btf_verifier_env *env, const char *fmt, ...)
{
	if (!log_wanted(env))
		return;
	va_list args;
	va_start(args, fmt);
	bpf_verifier_vlog(&env->log, fmt, args);
	va_end(args);
}

__printf(4, 5) void __btf_verifier_log_type(struct btf_verifier_env *env, const struct btf_type *t,
					    bool log_details, const char *fmt, ...)
{
	struct bpf_verifier_log *log = &env->log;
	if (!log_wanted(env) || (log->level == BPF_LOG_KERNEL && !fmt))
		return;
	u8 kind = btf_type_kind(t);
	bpf_log(log, "[%u] %s %s%s", env->log_type_id, btf_kind_str[kind],
		__btf_name_by_offset(env->btf, t->name_off), log_details ? " " : "");
	if (log_details)
		btf_type_ops(t)->log_details(env, t);
	if (fmt && *fmt) {
		bpf_log(log, " ");
		va_list args;
		va_start(args, fmt);
		bpf_verifier_vlog(log, fmt, args);
		va_end(args);
	}
	bpf_log(log, "\n");
}

#define btf_verifier_log_type(env, t, ...) __btf_verifier_log_type((env), (t), true, __VA_ARGS__)
#define btf_verifier_log_basic(env, t, ...) __btf_verifier_log_type((env), (t), false, __VA_ARGS__)

__printf(4, 5) void btf_verifier_log_member(struct btf_verifier_env *env, const struct btf_type *struct_type,
					    const struct btf_member *member, const char *fmt, ...)
{
	struct bpf_verifier_log *log = &env->log;
	const struct btf *btf = env->btf;
	if (!log_wanted(env) || (log->level == BPF_LOG_KERNEL && !fmt))
		return;
	// Once records are known to be sound the member's struct says where.
	if (env->phase != CHECK_META)
		btf_verifier_log_type(env, struct_type, nullptr);
	if (btf_type_kflag(struct_type))
		bpf_log(log, "\t%s type_id=%u bitfield_size=%u bits_offset=%u", __btf_name_by_offset(btf, member->name_off),
			member->type, BTF_MEMBER_BITFIELD_SIZE(member->offset), BTF_MEMBER_BIT_OFFSET(member->offset));
	else
		bpf_log(log, "\t%s type_id=%u bits_offset=%u", __btf_name_by_offset(btf, member->name_off), member->type,
			member->offset);
	if (fmt && *fmt) {
		bpf_log(log, " ");
		va_list args;
		va_start(args, fmt);
		bpf_verifier_vlog(log, fmt, args);
		va_end(args);
	}
	bpf_log(log, "\n");
}

__printf(4, 5) void btf_verifier_log_vsi(struct btf_verifier_env *env, const struct btf_type *datasec_type,
					 const struct btf_var_secinfo *vsi, const char *fmt, ...)
{
	struct bpf_verifier_log *log = &env->log;
	if (!log_wanted(env) || (log->level == BPF_LOG_KERNEL && !fmt))
		return;
	if (env->phase != CHECK_META)
		btf_verifier_log_type(env, datasec_type, nullptr);
	bpf_log(log, "\t type_id=%u offset=%u size=%u", vsi->type, vsi->offset, vsi->size);
	if (fmt && *fmt) {
		bpf_log(log, " ");
		va_list args;
		va_start(args, fmt);
		bpf_verifier_vlog(log, fmt, args);
		va_end(args);
	}
	bpf_log(log, "\n");
}

void btf_verifier_log_hdr(struct btf_verifier_env *env, u32 btf_data_size)
{
	const struct btf_header *hdr = &env->btf->hdr;
	if (!log_wanted(env) || env->log.level == BPF_LOG_KERNEL)
		return;
	btf_verifier_log(env, "magic: 0x%x\n", hdr->magic);
	btf_verifier_log(env, "version: %u\n", hdr->version);
	btf_verifier_log(env, "flags: 0x%x\n", hdr->flags);
	btf_verifier_log(env, "hdr_len: %u\n", hdr->hdr_len);
	btf_verifier_log(env, "type_off: %u\n", hdr->type_off);
	btf_verifier_log(env, "type_len: %u\n", hdr->type_len);
	btf_verifier_log(env, "str_off: %u\n", hdr->str_off);
	btf_verifier_log(env, "str_len: %u\n", hdr->str_len);
	btf_verifier_log(env, "btf_total_size: %u\n", btf_data_size);
}

// ---- the resolve stack ---------------------------------------------------

bool env_type_is_resolved(const struct btf_verifier_env *env, u32 type_id)
{
	return env->visit_states[type_id] == RESOLVED;
}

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

int env_stack_push(struct btf_verifier_env *env, const struct btf_type *t, u32 type_id)
{
	if (env->top_stack == max_resolve_depth)
		return -E2BIG;
	if (env->visit_states[type_id] != NOT_VISITED)
		return -EEXIST;
	env->visit_states[type_id] = VISITED;
	struct resolve_vertex *v = &env->stack[env->top_stack++];
	v->t = t;
	v->type_id = type_id;
	v->next_member = 0;
	if (env->resolve_mode == RESOLVE_TBD) {
		if (btf_type_is_ptr(t))
			env->resolve_mode = RESOLVE_PTR;
		else if (btf_type_is_struct(t) || btf_type_is_array(t))
			env->resolve_mode = RESOLVE_STRUCT_OR_ARRAY;
	}
	return 0;
}

void env_stack_set_next_member(struct btf_verifier_env *env, u16 next_member)
{
	env->stack[env->top_stack - 1].next_member = next_member;
}

void env_stack_pop_resolved(struct btf_verifier_env *env, u32 resolved_type_id, u32 resolved_size)
{
	u32 type_id = env->stack[--env->top_stack].type_id;
	struct btf *btf = env->btf;
	btf->resolved_sizes[type_id] = resolved_size;
	btf->resolved_ids[type_id] = resolved_type_id;
	env->visit_states[type_id] = RESOLVED;
}

const struct resolve_vertex *env_stack_peek(const struct btf_verifier_env *env)
{
	return env->top_stack ? &env->stack[env->top_stack - 1] : nullptr;
}

// ---- operations shared by several kinds ----------------------------------

int btf_df_check_member(struct btf_verifier_env *env, const struct btf_type *struct_type,
			const struct btf_member *, const struct btf_type *)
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

s32 invalid_type(struct btf_verifier_env *env, const struct btf_type *t, const char *msg)
{
	btf_verifier_log_type(env, t, "%s", msg);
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
int check_int_bits(struct btf_verifier_env *env, const struct btf_type *struct_type,
		   const struct btf_member *member, u32 bits_off, u32 nr_bits)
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
	nullptr,       &int_ops,      &ptr_ops,      &array_ops,    &struct_ops, &struct_ops,
	&enum_ops,     &fwd_ops,      &modifier_ops, &modifier_ops, &modifier_ops, &modifier_ops,
	&func_ops,     &func_proto_ops, &var_ops,    &datasec_ops,
};

const struct btf_kind_operations *btf_type_ops(const struct btf_type *t)
{
	return kind_ops[btf_type_kind(t)];
}

// ---- the meta pass -------------------------------------------------------

int btf_add_type(struct btf_verifier_env *env, struct btf_type *t)
{
	struct btf *btf = env->btf;
	if (btf->types_size - btf->nr_types < 2) {
		// One slot for this record, one for void's at 0.
		if (btf->types_size == max_types) {
			btf_verifier_log(env, "Exceeded max num of types\n");
			return -E2BIG;
		}
		u32 expand_by = ovrin::max(btf->types_size >> 2, 16u);
		u32 new_size = ovrin::min(max_types, btf->types_size + expand_by);
		struct btf_type **new_types =
			static_cast<struct btf_type **>(kvzalloc(new_size * sizeof(*new_types), GFP_KERNEL | __GFP_NOWARN));
		if (!new_types)
			return -ENOMEM;
		if (!btf->nr_types)
			new_types[0] = const_cast<struct btf_type *>(&btf_void);
		else
			memcpy(new_types, btf->types, sizeof(*btf->types) * (btf->nr_types + 1));
		kvfree(btf->types);
		btf->types = new_types;
		btf->types_size = new_size;
	}
	btf->types[++btf->nr_types] = t;
	return 0;
}

s32 btf_check_meta(struct btf_verifier_env *env, const struct btf_type *t, u32 meta_left)
{
	if (meta_left < sizeof(*t)) {
		btf_verifier_log(env, "[%u] meta_left:%u meta_needed:%zu\n", env->log_type_id, meta_left, sizeof(*t));
		return -EINVAL;
	}
	meta_left -= u32(sizeof(*t));
	if (t->info & 0x70ff0000) {
		btf_verifier_log(env, "[%u] Invalid btf_info:%x\n", env->log_type_id, t->info);
		return -EINVAL;
	}
	if (btf_type_kind(t) == BTF_KIND_UNKN) {
		btf_verifier_log(env, "[%u] Invalid kind:%u\n", env->log_type_id, btf_type_kind(t));
		return -EINVAL;
	}
	if (!btf_name_offset_valid(env->btf, t->name_off)) {
		btf_verifier_log(env, "[%u] Invalid name_offset:%u\n", env->log_type_id, t->name_off);
		return -EINVAL;
	}
	s32 var_meta_size = btf_type_ops(t)->check_meta(env, t, meta_left);
	if (var_meta_size < 0)
		return var_meta_size;
	return s32(sizeof(*t)) + var_meta_size;
}

int btf_check_all_metas(struct btf_verifier_env *env)
{
	struct btf *btf = env->btf;
	const struct btf_header *hdr = &btf->hdr;
	u8 *cur = static_cast<u8 *>(btf->nohdr_data) + hdr->type_off;
	u8 *end = cur + hdr->type_len;
	env->log_type_id = 1;
	while (cur < end) {
		auto *t = reinterpret_cast<struct btf_type *>(cur);
		s32 meta_size = btf_check_meta(env, t, u32(end - cur));
		if (meta_size < 0)
			return meta_size;
		int err = btf_add_type(env, t);
		if (err)
			return err;
		cur += meta_size;
		env->log_type_id++;
	}
	return 0;
}

// ---- the resolve pass ----------------------------------------------------

bool btf_resolve_valid(struct btf_verifier_env *env, const struct btf_type *t, u32 type_id)
{
	const struct btf *btf = env->btf;
	if (!env_type_is_resolved(env, type_id))
		return false;
	if (btf_type_is_struct(t) || btf_type_is_datasec(t))
		return !btf->resolved_ids[type_id] && !btf->resolved_sizes[type_id];
	if (btf_type_is_modifier(t) || btf_type_is_ptr(t) || btf_type_is_var(t)) {
		const struct btf_type *rt = btf_type_by_id(btf, btf->resolved_ids[type_id]);
		return rt && !btf_type_is_modifier(rt) && !btf_type_is_resolve_source_only(rt);
	}
	if (btf_type_is_array(t)) {
		const struct btf_array *array = btf_type_array(t);
		u32 elem_type_id = array->type, elem_size;
		const struct btf_type *elem_type = btf_type_id_size(btf, &elem_type_id, &elem_size);
		return elem_type && !btf_type_is_modifier(elem_type) &&
		       btf->resolved_sizes[type_id] == elem_size * array->nelems;
	}
	return false;
}

int btf_resolve(struct btf_verifier_env *env, const struct btf_type *t, u32 type_id)
{
	u32 save_log_type_id = env->log_type_id;
	env->resolve_mode = RESOLVE_TBD;
	int err = env_stack_push(env, t, type_id);
	const struct resolve_vertex *v;
	while (!err && (v = env_stack_peek(env))) {
		env->log_type_id = v->type_id;
		err = btf_type_ops(v->t)->resolve(env, v);
	}
	env->log_type_id = type_id;
	if (err == -E2BIG)
		btf_verifier_log_type(env, t, "Exceeded max resolving depth:%u", max_resolve_depth);
	else if (err == -EEXIST)
		btf_verifier_log_type(env, t, "Loop detected");
	if (!err && !btf_resolve_valid(env, t, type_id)) {
		btf_verifier_log_type(env, t, "Invalid resolve state");
		err = -EINVAL;
	}
	env->log_type_id = save_log_type_id;
	return err;
}

bool needs_resolving(const struct btf_verifier_env *env, const struct btf_type *t, u32 type_id)
{
	return btf_type_needs_resolve(t) && !env_type_is_resolved(env, type_id);
}

int btf_func_proto_check(struct btf_verifier_env *env, const struct btf_type *t)
{
	const struct btf *btf = env->btf;
	u32 ret_type_id = t->type;
	if (ret_type_id) {
		const struct btf_type *ret_type = btf_type_by_id(btf, ret_type_id);
		if (!ret_type)
			return invalid_type(env, t, "Invalid return type");
		if (needs_resolving(env, ret_type, ret_type_id)) {
			int err = btf_resolve(env, ret_type, ret_type_id);
			if (err)
				return err;
		}
		if (!btf_type_id_size(btf, &ret_type_id, nullptr))
			return invalid_type(env, t, "Invalid return type");
	}

	const struct btf_param *args = btf_type_params(t);
	u32 nr_args = btf_type_vlen(t);
	if (!nr_args)
		return 0;
	// Only a last, unnamed parameter of type 0 (variadic) has no type.
	if (!args[nr_args - 1].type) {
		if (args[nr_args - 1].name_off) {
			btf_verifier_log_type(env, t, "Invalid arg#%u", nr_args);
			return -EINVAL;
		}
		nr_args--;
	}
	for (u32 i = 0; i < nr_args; i++) {
		u32 arg_type_id = args[i].type;
		const struct btf_type *arg_type = btf_type_by_id(btf, arg_type_id);
		bool bad = !arg_type || btf_type_is_resolve_source_only(arg_type) ||
			   (args[i].name_off &&
			    (!btf_name_offset_valid(btf, args[i].name_off) || !btf_name_valid(btf, args[i].name_off)));
		if (!bad && needs_resolving(env, arg_type, arg_type_id)) {
			int err = btf_resolve(env, arg_type, arg_type_id);
			if (err)
				return err;
		}
		if (bad || !btf_type_id_size(btf, &arg_type_id, nullptr)) {
			btf_verifier_log_type(env, t, "Invalid arg#%u", i + 1);
			return -EINVAL;
		}
	}
	return 0;
}

int btf_func_check(struct btf_verifier_env *env, const struct btf_type *t)
{
	const struct btf_type *proto_type = btf_type_by_id(env->btf, t->type);
	if (!proto_type || !btf_type_is_func_proto(proto_type))
		return invalid_type(env, t, "Invalid type_id");
	const struct btf_param *args = btf_type_params(proto_type);
	for (u16 i = 0; i < btf_type_vlen(proto_type); i++) {
		if (!args[i].name_off && args[i].type) {
			btf_verifier_log_type(env, t, "Invalid arg#%u", i + 1u);
			return -EINVAL;
		}
	}
	return 0;
}

int env_resolve_init(struct btf_verifier_env *env)
{
	struct btf *btf = env->btf;
	u32 nr_ids = btf->nr_types + 1;
	btf->resolved_sizes = static_cast<u32 *>(kvzalloc(nr_ids * sizeof(u32), GFP_KERNEL | __GFP_NOWARN));
	btf->resolved_ids = static_cast<u32 *>(kvzalloc(nr_ids * sizeof(u32), GFP_KERNEL | __GFP_NOWARN));
	env->visit_states = static_cast<u8 *>(kvzalloc(nr_ids, GFP_KERNEL | __GFP_NOWARN));
	if (!btf->resolved_sizes || !btf->resolved_ids || !env->visit_states) {
		kvfree(btf->resolved_sizes);
		kvfree(btf->resolved_ids);
		kvfree(env->visit_states);
		btf->resolved_sizes = btf->resolved_ids = nullptr;
		env->visit_states = nullptr;
		return -ENOMEM;
	}
	return 0;
}

int btf_check_all_types(struct btf_verifier_env *env)
{
	struct btf *btf = env->btf;
	int err = env_resolve_init(env);
	if (err)
		return err;
	env->phase = CHECK_TYPE;
	for (u32 type_id = 1; type_id <= btf->nr_types; type_id++) {
		const struct btf_type *t = btf_type_by_id(btf, type_id);
		env->log_type_id = type_id;
		if (needs_resolving(env, t, type_id)) {
			err = btf_resolve(env, t, type_id);
			if (err)
				return err;
		}
		if (btf_type_is_func_proto(t)) {
			err = btf_func_proto_check(env, t);
			if (err)
				return err;
		}
		if (btf_type_is_func(t)) {
			err = btf_func_check(env, t);
			if (err)
				return err;
		}
	}
	return 0;
}

// ---- the header and the sections -----------------------------------------

int btf_parse_type_sec(struct btf_verifier_env *env)
{
	const struct btf_header *hdr = &env->btf->hdr;
	if (hdr->type_off & (sizeof(u32) - 1)) {
		btf_verifier_log(env, "Unaligned type_off\n");
		return -EINVAL;
	}
	if (!hdr->type_len) {
		btf_verifier_log(env, "No type found\n");
		return -EINVAL;
	}
	int err = btf_check_all_metas(env);
	if (err)
		return err;
	return btf_check_all_types(env);
}

int btf_parse_str_sec(struct btf_verifier_env *env)
{
	struct btf *btf = env->btf;
	const struct btf_header *hdr = &btf->hdr;
	const char *start = static_cast<const char *>(btf->nohdr_data) + hdr->str_off;
	const char *end = start + hdr->str_len;
	if (end != static_cast<const char *>(btf->data) + btf->data_size) {
		btf_verifier_log(env, "String section is not at the end\n");
		return -EINVAL;
	}
	if (!hdr->str_len || hdr->str_len - 1 > BTF_MAX_NAME_OFFSET || start[0] || end[-1]) {
		btf_verifier_log(env, "Invalid string section\n");
		return -EINVAL;
	}
	btf->strings = start;
	return 0;
}

struct btf_sec_info {
	u32 off;
	u32 len;
};

int btf_check_sec_info(struct btf_verifier_env *env, u32 btf_data_size)
{
	const struct btf_header *hdr = &env->btf->hdr;
	struct btf_sec_info secs[2] = {{hdr->type_off, hdr->type_len}, {hdr->str_off, hdr->str_len}};
	if (secs[1].off < secs[0].off || (secs[1].off == secs[0].off && secs[1].len < secs[0].len)) {
		struct btf_sec_info tmp = secs[0];
		secs[0] = secs[1];
		secs[1] = tmp;
	}
	u32 expected_total = btf_data_size - hdr->hdr_len, total = 0;
	for (const struct btf_sec_info &sec : secs) {
		const char *msg = nullptr;
		if (expected_total < sec.off)
			msg = "Invalid section offset\n";
		else if (total < sec.off)
			msg = "Unsupported section found\n";
		else if (total > sec.off)
			msg = "Section overlap found\n";
		else if (expected_total - total < sec.len)
			msg = "Total section length too long\n";
		if (msg) {
			btf_verifier_log(env, "%s", msg);
			return -EINVAL;
		}
		total += sec.len;
	}
	if (expected_total != total) {
		btf_verifier_log(env, "Unsupported section found\n");
		return -EINVAL;
	}
	return 0;
}

int btf_parse_hdr(struct btf_verifier_env *env)
{
	struct btf *btf = env->btf;
	u32 btf_data_size = btf->data_size;
	if (btf_data_size < offsetof(struct btf_header, hdr_len) + sizeof(u32)) {
		btf_verifier_log(env, "hdr_len not found\n");
		return -EINVAL;
	}
	const u8 *data = static_cast<const u8 *>(btf->data);
	u32 hdr_len = reinterpret_cast<const struct btf_header *>(data)->hdr_len;
	if (btf_data_size < hdr_len) {
		btf_verifier_log(env, "btf_header not found\n");
		return -EINVAL;
	}
	// A longer header than this kernel knows is fine only while it says
	// nothing more.
	for (u32 i = sizeof(btf->hdr); i < hdr_len; i++) {
		if (data[i]) {
			btf_verifier_log(env, "Unsupported btf_header\n");
			return -E2BIG;
		}
	}
	memcpy(&btf->hdr, data, ovrin::min(hdr_len, u32(sizeof(btf->hdr))));
	const struct btf_header *hdr = &btf->hdr;
	btf_verifier_log_hdr(env, btf_data_size);
	if (hdr->magic != BTF_MAGIC) {
		btf_verifier_log(env, "Invalid magic\n");
		return -EINVAL;
	}
	if (hdr->version != BTF_VERSION) {
		btf_verifier_log(env, "Unsupported version\n");
		return -ENOTSUPP;
	}
	if (hdr->flags) {
		btf_verifier_log(env, "Unsupported flags\n");
		return -ENOTSUPP;
	}
	if (btf_data_size == hdr->hdr_len) {
		btf_verifier_log(env, "No data\n");
		return -EINVAL;
	}
	return btf_check_sec_info(env, btf_data_size);
}

} // namespace

extern "C" {

constinit const struct btf_type btf_void = {};

const char *btf_type_str(const struct btf_type *t)
{
	return btf_kind_str[BTF_INFO_KIND(t->info)];
}

void btf_free(struct btf *btf)
{
	kvfree(btf->types);
	kvfree(btf->resolved_sizes);
	kvfree(btf->resolved_ids);
	kvfree(btf->data);
	kfree(btf);
}

struct btf *btf_parse(user_ptr<const void> btf_data, u32 btf_data_size, u32 log_level, user_ptr<char> log_ubuf,
		      u32 log_size)
{
	if (btf_data_size > BTF_MAX_SIZE)
		return static_cast<struct btf *>(ERR_PTR(-E2BIG));
	auto *env = static_cast<struct btf_verifier_env *>(kzalloc(sizeof(struct btf_verifier_env), GFP_KERNEL));
	if (!env)
		return static_cast<struct btf *>(ERR_PTR(-ENOMEM));
	struct bpf_verifier_log *log = &env->log;
	struct btf *btf = nullptr;
	int err = 0;
	if (log_level || log_ubuf || log_size) {
		log->level = log_level;
		log->ubuf = log_ubuf;
		log->len_total = log_size;
		if (log->len_total < 128 || log->len_total > U32_MAX >> 2 || !log->level || !log->ubuf ||
		    (log->level & ~BPF_LOG_MASK)) {
			err = -EINVAL;
			goto out;
		}
	}
	btf = static_cast<struct btf *>(kzalloc(sizeof(*btf), GFP_KERNEL | __GFP_NOWARN));
	if (!btf) {
		err = -ENOMEM;
		goto out;
	}
	env->btf = btf;
	btf->data = kvmalloc(btf_data_size ? btf_data_size : 1, GFP_KERNEL | __GFP_NOWARN);
	if (!btf->data) {
		err = -ENOMEM;
		goto out;
	}
	btf->data_size = btf_data_size;
	if (copy_from_user(btf->data, btf_data, btf_data_size)) {
		err = -EFAULT;
		goto out;
	}
	err = btf_parse_hdr(env);
	if (err)
		goto out;
	btf->nohdr_data = static_cast<u8 *>(btf->data) + btf->hdr.hdr_len;
	err = btf_parse_str_sec(env);
	if (!err)
		err = btf_parse_type_sec(env);
	// A sound blob whose log was cut short is refused: the loader asked
	// to see all of it.
	if (!err && log->level && log->len_used >= log->len_total - 1)
		err = -ENOSPC;
out:
	if (env->visit_states)
		kvfree(env->visit_states);
	kfree(env);
	if (err) {
		if (btf)
			btf_free(btf);
		return static_cast<struct btf *>(ERR_PTR(err));
	}
	return btf;
}

const struct btf_type *btf_type_by_id(const struct btf *btf, u32 type_id)
{
	if (type_id > btf->nr_types)
		return nullptr;
	return type_id ? btf->types[type_id] : &btf_void;
}

bool btf_type_is_void(const struct btf_type *t)
{
	return t == &btf_void;
}

bool btf_type_needs_resolve(const struct btf_type *t)
{
	return btf_type_is_modifier(t) || btf_type_is_ptr(t) || btf_type_is_struct(t) || btf_type_is_array(t) ||
	       btf_type_is_var(t) || btf_type_is_datasec(t);
}

bool btf_type_nosize_or_null(const struct btf_type *t)
{
	return !t || btf_type_nosize(t);
}

bool btf_type_is_resolve_source_only(const struct btf_type *t)
{
	return btf_type_is_var(t) || btf_type_is_datasec(t);
}

bool btf_type_int_is_regular(const struct btf_type *t)
{
	u32 int_data = btf_type_int(t);
	u8 nr_bits = u8(BTF_INT_BITS(int_data));
	u8 nr_bytes = u8(bits_roundup_bytes(nr_bits));
	return !BTF_INT_OFFSET(int_data) && nr_bytes * 8 == nr_bits && is_power_of_2(nr_bytes) && nr_bytes <= 16;
}

const char *__btf_name_by_offset(const struct btf *btf, u32 offset)
{
	if (!offset)
		return "(anon)";
	if (btf_name_offset_valid(btf, offset))
		return &btf->strings[offset];
	return "(invalid-name-offset)";
}

const char *btf_name_by_offset(const struct btf *btf, u32 offset)
{
	return offset < btf->hdr.str_len ? &btf->strings[offset] : nullptr;
}

const struct btf_type *btf_type_id_resolve(const struct btf *btf, u32 *type_id)
{
	*type_id = btf->resolved_ids[*type_id];
	return btf_type_by_id(btf, *type_id);
}

const struct btf_type *btf_type_id_size(const struct btf *btf, u32 *type_id, u32 *ret_size)
{
	u32 size_type_id = *type_id, size;
	const struct btf_type *size_type = btf_type_by_id(btf, size_type_id);
	if (btf_type_nosize_or_null(size_type))
		return nullptr;
	if (btf_type_has_size(size_type)) {
		size = size_type->size;
	} else if (btf_type_is_array(size_type)) {
		size = btf->resolved_sizes[size_type_id];
	} else if (btf_type_is_ptr(size_type)) {
		size = ptr_size;
	} else {
		if (WARN_ON_ONCE(!btf_type_is_modifier(size_type) && !btf_type_is_var(size_type)))
			return nullptr;
		size_type_id = btf->resolved_ids[size_type_id];
		size_type = btf_type_by_id(btf, size_type_id);
		if (btf_type_nosize_or_null(size_type))
			return nullptr;
		if (btf_type_has_size(size_type))
			size = size_type->size;
		else if (btf_type_is_array(size_type))
			size = btf->resolved_sizes[size_type_id];
		else if (btf_type_is_ptr(size_type))
			size = ptr_size;
		else
			return nullptr;
	}
	*type_id = size_type_id;
	if (ret_size)
		*ret_size = size;
	return size_type;
}

} // extern "C"

// What checking loaded type information shares between the passes
// (btf.cpp) and the kinds' own checks (btf_kinds.cpp): the checker's
// state and resolve stack, the operations each kind has, and the log
// both write to.
#pragma once

#include <ovrin/bpf_verifier.h>
#include <ovrin/btf.h>
#include <ovrin/ctype.h>
#include <ovrin/errno.h>
#include <ovrin/types.h>

constexpr u32 max_resolve_depth = 32;
constexpr u32 max_types = 0xfffff;
constexpr u32 bits_per_u128 = 128;
constexpr u32 ptr_size = sizeof(void *);

static inline u32 bits_roundup_bytes(u32 bits)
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

static inline bool btf_type_has_size(const struct btf_type *t)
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

static inline bool btf_type_nosize(const struct btf_type *t)
{
	return btf_type_is_void(t) || btf_type_is_fwd(t) || btf_type_is_func(t) || btf_type_is_func_proto(t);
}

static inline bool btf_name_offset_valid(const struct btf *btf, u32 offset)
{
	return offset <= BTF_MAX_NAME_OFFSET && offset < btf->hdr.str_len;
}

// A letter, '_' or '.', then letters, digits, '_' or '.', within the
// longest name.  The section's last byte is a NUL, so the walk stays in it.
static inline bool btf_name_valid(const struct btf *btf, u32 offset)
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

static inline bool btf_named_valid(const struct btf *btf, u32 offset)
{
	return offset && btf_name_valid(btf, offset);
}

__BEGIN_DECLS
const struct btf_kind_operations *btf_type_ops(const struct btf_type *t);
__printf(2, 3) void btf_verifier_log(struct btf_verifier_env *env, const char *fmt, ...);
__printf(4, 5) void __btf_verifier_log_type(struct btf_verifier_env *env, const struct btf_type *t, bool log_details,
					    const char *fmt, ...);
__printf(4, 5) void btf_verifier_log_member(struct btf_verifier_env *env, const struct btf_type *struct_type,
					    const struct btf_member *member, const char *fmt, ...);
__printf(4, 5) void btf_verifier_log_vsi(struct btf_verifier_env *env, const struct btf_type *datasec_type,
					 const struct btf_var_secinfo *vsi, const char *fmt, ...);
int env_stack_push(struct btf_verifier_env *env, const struct btf_type *t, u32 type_id);
void env_stack_pop_resolved(struct btf_verifier_env *env, u32 resolved_type_id, u32 resolved_size);
__END_DECLS

#define btf_verifier_log_type(env, t, ...) __btf_verifier_log_type((env), (t), true, __VA_ARGS__)
#define btf_verifier_log_basic(env, t, ...) __btf_verifier_log_type((env), (t), false, __VA_ARGS__)

static inline bool env_type_is_resolved(const struct btf_verifier_env *env, u32 type_id)
{
	return env->visit_states[type_id] == RESOLVED;
}

static inline void env_stack_set_next_member(struct btf_verifier_env *env, u16 next_member)
{
	env->stack[env->top_stack - 1].next_member = next_member;
}

static inline const struct resolve_vertex *env_stack_peek(const struct btf_verifier_env *env)
{
	return env->top_stack ? &env->stack[env->top_stack - 1] : nullptr;
}

static inline s32 invalid_type(struct btf_verifier_env *env, const struct btf_type *t, const char *msg)
{
	btf_verifier_log_type(env, t, "%s", msg);
	return -EINVAL;
}

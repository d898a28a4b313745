// Checked type information (BTF) as the kernel keeps it: the object a
// load makes, and the look-ups maps, the verifier and the printers use.
// Loading, descriptors and IDs are declared with the BPF core's objects
// in <ovrin/bpf.h>.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/rcupdate.h>
#include <ovrin/refcount.h>
#include <ovrin/stdarg.h>
#include <ovrin/types.h>
#include <uapi/ovrin/bpf.h>
#include <uapi/ovrin/btf.h>

struct bpf_prog;
struct bpf_verifier_log;

// Longest name a record may carry, without its NUL.
#define BTF_NAME_LEN_MAX 128
// Largest blob a load takes.
#define BTF_MAX_SIZE (16 * 1024 * 1024)

// After a load everything but the count is read-only.
struct btf {
	void *data;
	struct btf_type **types; // by type ID; slot 0 is btf_void
	u32 *resolved_ids;	 // by type ID, filled by resolving
	u32 *resolved_sizes;
	const char *strings;
	void *nohdr_data;      // data past the producer's header
	struct btf_header hdr; // its first 24 bytes, the rest zero
	u32 nr_types;
	u32 types_size; // capacity of types
	u32 data_size;
	refcount_t refcnt;
	u32 id;
	struct rcu_head rcu;
};

// A sorted set of type IDs.
struct btf_id_set {
	u32 cnt;
	u32 ids[];
};

// How a value is printed.
#define BTF_F_COMPACT (1ULL << 0)   // no newlines, no indentation
#define BTF_F_NONAME (1ULL << 1)    // no member or type names
#define BTF_F_PTR_RAW (1ULL << 2)   // pointers unhashed
#define BTF_F_ZERO (1ULL << 3)	    // members that are zero too
#define BTF_SHOW_UNSAFE (1ULL << 4) // read the value directly, not through a safe copy

struct seq_file;

// The printer's state while it walks a value.
struct btf_show {
	u64 flags;
	void *target;
	void (*showfn)(struct btf_show *show, const char *fmt, va_list args);
	const struct btf *btf;
	struct {
		u8 depth;
		u8 depth_to_show;
		u8 depth_check;
		u8 array_member : 1;
		u8 array_terminated : 1;
		u8 in_union : 1;
		u16 array_encoding;
		u32 type_id;
		int status;
		const struct btf_type *type;
		const struct btf_member *member;
		char name[80];
	} state;
	struct {
		u32 size;
		const void *head;
		const void *data;
		u8 safe[32];
	} obj;
};

__BEGIN_DECLS
extern const struct btf_type btf_void;
// The kernel's own types; null in an image that carries none (this one).
extern struct btf *btf_vmovrin;
// The image's built-in type information (none is linked in this build),
// and its parse: header, names and the meta pass, then each map type's
// structure looked up by name and its ID stored; the object with one
// reference, or an error pointer (-EINVAL for no section).
extern const void *btf_builtin_data;
extern u32 btf_builtin_size;
struct btf *btf_parse_vmovrin(void);

void btf_type_seq_show(const struct btf *btf, u32 type_id, void *obj, struct seq_file *m);
void btf_type_seq_show_flags(const struct btf *btf, u32 type_id, void *obj, struct seq_file *m, u64 flags);
int btf_type_snprintf_show(const struct btf *btf, u32 type_id, void *obj, char *buf, int len, u64 flags);
int btf_type_show(const struct btf *btf, u32 type_id, void *obj, struct btf_show *show);

const struct btf_type *btf_type_by_id(const struct btf *btf, u32 type_id);
const char *btf_name_by_offset(const struct btf *btf, u32 offset);
const char *__btf_name_by_offset(const struct btf *btf, u32 offset);
s32 btf_find_by_name_kind(const struct btf *btf, const char *name, u8 kind);
const struct btf_type *btf_type_skip_modifiers(const struct btf *btf, u32 id, u32 *res_id);
const struct btf_type *btf_type_resolve_ptr(const struct btf *btf, u32 id, u32 *res_id);
const struct btf_type *btf_type_resolve_func_ptr(const struct btf *btf, u32 id, u32 *res_id);
const struct btf_type *btf_type_id_resolve(const struct btf *btf, u32 *type_id);
const struct btf_type *btf_resolve_size(const struct btf *btf, const struct btf_type *type, u32 *type_size);
const struct btf_type *__btf_resolve_size(const struct btf *btf, const struct btf_type *type, u32 *type_size,
					  const struct btf_type **elem_type, u32 *elem_id, u32 *total_nelems,
					  u32 *type_id);
bool btf_member_is_reg_int(const struct btf *btf, const struct btf_type *s, const struct btf_member *m,
			   u32 expected_offset, u32 expected_size);
bool btf_type_is_void(const struct btf_type *t);
bool btf_id_set_contains(const struct btf_id_set *set, u32 id);
bool btf_type_needs_resolve(const struct btf_type *t);
bool btf_type_nosize_or_null(const struct btf_type *t);
bool btf_type_is_resolve_source_only(const struct btf_type *t);
bool btf_type_int_is_regular(const struct btf_type *t);
struct btf *bpf_prog_get_target_btf(const struct bpf_prog *prog);
// The kind's name, as the logs print it ("INT", "PTR", ...).
const char *btf_type_str(const struct btf_type *t);
// The context member of a program type that a pointer parameter points
// to, or NULL: without the kernel's own type information never found.
const struct btf_member *btf_get_prog_ctx_type(struct bpf_verifier_log *log, const struct btf *btf,
					       const struct btf_type *t, enum bpf_prog_type prog_type, int arg);
__END_DECLS

inline u16 btf_type_vlen(const struct btf_type *t)
{
	return u16(BTF_INFO_VLEN(t->info));
}

inline u8 btf_type_kind(const struct btf_type *t)
{
	return u8(BTF_INFO_KIND(t->info));
}

inline bool btf_type_kflag(const struct btf_type *t)
{
	return BTF_INFO_KFLAG(t->info);
}

inline bool btf_type_is_ptr(const struct btf_type *t)
{
	return btf_type_kind(t) == BTF_KIND_PTR;
}

inline bool btf_type_is_int(const struct btf_type *t)
{
	return btf_type_kind(t) == BTF_KIND_INT;
}

inline bool btf_type_is_struct(const struct btf_type *t)
{
	u8 kind = btf_type_kind(t);
	return kind == BTF_KIND_STRUCT || kind == BTF_KIND_UNION;
}

inline bool btf_type_is_array(const struct btf_type *t)
{
	return btf_type_kind(t) == BTF_KIND_ARRAY;
}

inline bool btf_type_is_modifier(const struct btf_type *t)
{
	u8 kind = btf_type_kind(t);
	return kind == BTF_KIND_TYPEDEF || kind == BTF_KIND_VOLATILE || kind == BTF_KIND_CONST ||
	       kind == BTF_KIND_RESTRICT;
}

inline bool btf_type_is_func(const struct btf_type *t)
{
	return btf_type_kind(t) == BTF_KIND_FUNC;
}

inline bool btf_type_is_func_proto(const struct btf_type *t)
{
	return btf_type_kind(t) == BTF_KIND_FUNC_PROTO;
}

inline bool btf_type_is_var(const struct btf_type *t)
{
	return btf_type_kind(t) == BTF_KIND_VAR;
}

inline bool btf_type_is_datasec(const struct btf_type *t)
{
	return btf_type_kind(t) == BTF_KIND_DATASEC;
}

inline bool btf_type_is_enum(const struct btf_type *t)
{
	return btf_type_kind(t) == BTF_KIND_ENUM;
}

inline bool btf_type_is_fwd(const struct btf_type *t)
{
	return btf_type_kind(t) == BTF_KIND_FWD;
}

inline u32 btf_type_int(const struct btf_type *t)
{
	return *reinterpret_cast<const u32 *>(t + 1);
}

inline const struct btf_array *btf_type_array(const struct btf_type *t)
{
	return reinterpret_cast<const struct btf_array *>(t + 1);
}

inline const struct btf_member *btf_type_member(const struct btf_type *t)
{
	return reinterpret_cast<const struct btf_member *>(t + 1);
}

inline const struct btf_enum *btf_type_enum(const struct btf_type *t)
{
	return reinterpret_cast<const struct btf_enum *>(t + 1);
}

inline const struct btf_param *btf_type_params(const struct btf_type *t)
{
	return reinterpret_cast<const struct btf_param *>(t + 1);
}

inline const struct btf_var *btf_type_var(const struct btf_type *t)
{
	return reinterpret_cast<const struct btf_var *>(t + 1);
}

inline const struct btf_var_secinfo *btf_type_var_secinfo(const struct btf_type *t)
{
	return reinterpret_cast<const struct btf_var_secinfo *>(t + 1);
}

// A member's bit offset, whichever way its struct encodes it.
inline u32 btf_member_bit_offset(const struct btf_type *struct_type, const struct btf_member *member)
{
	return btf_type_kflag(struct_type) ? BTF_MEMBER_BIT_OFFSET(member->offset) : member->offset;
}

inline u32 btf_member_bitfield_size(const struct btf_type *struct_type, const struct btf_member *member)
{
	return btf_type_kflag(struct_type) ? BTF_MEMBER_BITFIELD_SIZE(member->offset) : 0;
}

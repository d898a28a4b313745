// Loading type information (BTF): the header, the placement of the two
// sections, every record on its own (the meta pass), then every reference
// between records with the size of each type (the resolve pass).  Nothing
// a load refuses survives it, and every refusal says why in the loader's
// log.  The kernel's own types, were a section of them linked in, are
// parsed in place with the in-kernel log, the map types' names resolved.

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
#include "btf_verify.h"

namespace {

const char *const btf_kind_str[NR_BTF_KINDS] = {
	"UNKNOWN", "INT",      "PTR",	"ARRAY",    "STRUCT", "UNION",	    "ENUM", "FWD",
	"TYPEDEF", "VOLATILE", "CONST", "RESTRICT", "FUNC",   "FUNC_PROTO", "VAR",  "DATASEC",
};

// ---- the log -------------------------------------------------------------

bool log_wanted(const struct btf_verifier_env *env)
{
	return bpf_verifier_log_needed(&env->log);
}

} // namespace

extern "C" {

__printf(2, 3) void btf_verifier_log(struct btf_verifier_env *env, const char *fmt, ...)
{
	if (!log_wanted(env))
		return;
	va_list args;
	va_start(args, fmt);
	bpf_verifier_vlog(&env->log, fmt, args);
	va_end(args);
}

__printf(4, 5) void __btf_verifier_log_type(struct btf_verifier_env *env, const struct btf_type *t, bool log_details,
					    const char *fmt, ...)
{
	struct bpf_verifier_log *log = &env->log;
	if (!log_wanted(env) || (log->level == BPF_LOG_KERNEL && !fmt))
		return;
	u8 kind = btf_type_kind(t);
	bpf_log(log, "[%u] %s %s%s", env->log_type_id, btf_kind_str[kind], __btf_name_by_offset(env->btf, t->name_off),
		log_details ? " " : "");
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
		bpf_log(log, "\t%s type_id=%u bitfield_size=%u bits_offset=%u",
			__btf_name_by_offset(btf, member->name_off), member->type,
			BTF_MEMBER_BITFIELD_SIZE(member->offset), BTF_MEMBER_BIT_OFFSET(member->offset));
	else
		bpf_log(log, "\t%s type_id=%u bits_offset=%u", __btf_name_by_offset(btf, member->name_off),
			member->type, member->offset);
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

// ---- the resolve stack ---------------------------------------------------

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

void env_stack_pop_resolved(struct btf_verifier_env *env, u32 resolved_type_id, u32 resolved_size)
{
	u32 type_id = env->stack[--env->top_stack].type_id;
	struct btf *btf = env->btf;
	btf->resolved_sizes[type_id] = resolved_size;
	btf->resolved_ids[type_id] = resolved_type_id;
	env->visit_states[type_id] = RESOLVED;
}

} // extern "C"

namespace {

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
		struct btf_type **new_types = static_cast<struct btf_type **>(
			kvzalloc(new_size * sizeof(*new_types), GFP_KERNEL | __GFP_NOWARN));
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

// No type-information section is linked into this image: both stay
// empty, and the parse of the kernel's own types refuses.
constinit const void *btf_builtin_data;
constinit u32 btf_builtin_size;

struct btf *btf_parse_vmovrin(void)
{
	auto *env = static_cast<struct btf_verifier_env *>(kzalloc(sizeof(struct btf_verifier_env), GFP_KERNEL));
	if (!env)
		return static_cast<struct btf *>(ERR_PTR(-ENOMEM));
	env->log.level = BPF_LOG_KERNEL;
	int err = -ENOMEM;
	struct btf *btf = static_cast<struct btf *>(kzalloc(sizeof(struct btf), GFP_KERNEL | __GFP_NOWARN));
	if (!btf)
		goto out;
	env->btf = btf;
	// The section is used in place: it lives as long as the image.
	btf->data = const_cast<void *>(btf_builtin_data);
	btf->data_size = btf_builtin_size;
	err = btf_parse_hdr(env);
	if (err)
		goto out;
	btf->nohdr_data = static_cast<u8 *>(btf->data) + btf->hdr.hdr_len;
	err = btf_parse_str_sec(env);
	if (!err)
		err = btf_check_all_metas(env);
	if (err)
		goto out;
	// The context-type table would take its type from a build-time ID
	// this build does not resolve: it stays empty.
	for (unsigned int type = 0; type < bpf_map_types_count; type++) {
		const struct bpf_map_ops *ops = bpf_map_types[type];
		if (!ops || (!ops->map_btf_name && !ops->map_btf_id))
			continue;
		if (!ops->map_btf_name || !ops->map_btf_id) {
			btf_verifier_log(env, "map type %d is misconfigured\n", int(type));
			err = -EINVAL;
			goto out;
		}
		s32 id = btf_find_by_name_kind(btf, ops->map_btf_name, BTF_KIND_STRUCT);
		if (id < 0) {
			err = id;
			goto out;
		}
		*ops->map_btf_id = id;
	}
out:
	if (env->visit_states)
		kvfree(env->visit_states);
	kfree(env);
	if (err) {
		if (btf) {
			kvfree(btf->types);
			kfree(btf);
		}
		return static_cast<struct btf *>(ERR_PTR(err));
	}
	refcount_set(&btf->refcnt, 1);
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

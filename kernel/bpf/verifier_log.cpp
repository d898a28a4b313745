// The verifier's log: messages appended to the loader's buffer (always
// NUL-terminated, never past its size; a full log makes the load fail),
// the print form of a path's abstract state, and the closing statistics.
#include <ovrin/export.h>
#include <ovrin/bpf_verifier.h>
#include <ovrin/bug.h>
#include <ovrin/limits.h>
#include <ovrin/printk.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>

namespace {

const char slot_type_char[] = {'?', 'r', 'm', '0'};

bool log_full(const struct bpf_verifier_log *log)
{
	return log->len_used >= log->len_total - 1;
}

bool type_is_pkt_pointer(enum bpf_reg_type type)
{
	return type == PTR_TO_PACKET || type == PTR_TO_PACKET_META;
}

bool reg_type_has_ref(enum bpf_reg_type t)
{
	return t == PTR_TO_SOCKET || t == PTR_TO_SOCKET_OR_NULL || t == PTR_TO_SOCK_COMMON ||
	       t == PTR_TO_SOCK_COMMON_OR_NULL || t == PTR_TO_TCP_SOCK || t == PTR_TO_TCP_SOCK_OR_NULL ||
	       t == PTR_TO_MEM || t == PTR_TO_MEM_OR_NULL;
}

bool is_spilled_reg(const struct bpf_stack_state *stack)
{
	return stack->slot_type[BPF_REG_SIZE - 1] == STACK_SPILL;
}

void print_reg(struct bpf_verifier_env *env, const struct bpf_reg_state *reg)
{
	enum bpf_reg_type t = reg->type;
	if (t == PTR_TO_BTF_ID || t == PTR_TO_BTF_ID_OR_NULL || t == PTR_TO_PERCPU_BTF_ID)
		verbose(env, "%s", kernel_type_name(reg->btf_id));
	verbose(env, "(id=%d", reg->id);
	if (reg_type_has_ref(t))
		verbose(env, ",ref_obj_id=%d", reg->ref_obj_id);
	if (t != SCALAR_VALUE)
		verbose(env, ",off=%d", reg->off);
	if (type_is_pkt_pointer(t))
		verbose(env, ",r=%d", reg->range);
	else if (t == CONST_PTR_TO_MAP || t == PTR_TO_MAP_VALUE || t == PTR_TO_MAP_VALUE_OR_NULL)
		verbose(env, ",ks=%d,vs=%d", reg->map_ptr->key_size, reg->map_ptr->value_size);
	if (tnum_is_const(reg->var_off)) {
		// A pointer with a known variable part.
		verbose(env, ",imm=%llx", reg->var_off.value);
	} else {
		if (reg->smin_value != s64(reg->umin_value) && reg->smin_value != S64_MIN)
			verbose(env, ",smin_value=%lld", reg->smin_value);
		if (reg->smax_value != s64(reg->umax_value) && reg->smax_value != S64_MAX)
			verbose(env, ",smax_value=%lld", reg->smax_value);
		if (reg->umin_value != 0)
			verbose(env, ",umin_value=%llu", reg->umin_value);
		if (reg->umax_value != U64_MAX)
			verbose(env, ",umax_value=%llu", reg->umax_value);
		if (!tnum_is_unknown(reg->var_off)) {
			char tn_buf[48];
			tnum_strn(tn_buf, sizeof(tn_buf), reg->var_off);
			verbose(env, ",var_off=%s", tn_buf);
		}
		if (reg->s32_min_value != reg->smin_value && reg->s32_min_value != S32_MIN)
			verbose(env, ",s32_min_value=%d", reg->s32_min_value);
		if (reg->s32_max_value != reg->smax_value && reg->s32_max_value != S32_MAX)
			verbose(env, ",s32_max_value=%d", reg->s32_max_value);
		if (reg->u32_min_value != reg->umin_value && reg->u32_min_value != 0)
			verbose(env, ",u32_min_value=%d", int(reg->u32_min_value));
		if (reg->u32_max_value != reg->umax_value && reg->u32_max_value != U32_MAX)
			verbose(env, ",u32_max_value=%d", int(reg->u32_max_value));
	}
	verbose(env, ")");
}

} // namespace

extern "C" {

constinit const char *const reg_type_str[__BPF_REG_TYPE_MAX] = {
	"?",
	"inv",
	"ctx",
	"map_ptr",
	"map_value",
	"map_value_or_null",
	"fp",
	"pkt_meta",
	"pkt",
	"pkt_end",
	"flow_keys",
	"sock",
	"sock_or_null",
	"sock_common",
	"sock_common_or_null",
	"tcp_sock",
	"tcp_sock_or_null",
	"tp_buffer",
	"xdp_sock",
	"ptr_",
	"ptr_or_null_",
	"mem",
	"mem_or_null",
	"rdonly_buf",
	"rdonly_buf_or_null",
	"rdwr_buf",
	"rdwr_buf_or_null",
	"percpu_ptr_",
};

bool bpf_verifier_log_needed(const struct bpf_verifier_log *log)
{
	return log && ((log->level && log->ubuf && !log_full(log)) || log->level == BPF_LOG_KERNEL);
}

void bpf_verifier_vlog(struct bpf_verifier_log *log, const char *fmt, va_list args)
{
	u32 n = u32(vscnprintf(log->kbuf, BPF_VERIFIER_TMP_LOG_SIZE, fmt, args));
	WARN_ONCE(n >= BPF_VERIFIER_TMP_LOG_SIZE - 1, "verifier log line truncated - local buffer too short\n");
	if (log->level == BPF_LOG_KERNEL) {
		pr_err("BPF:%s\n", log->kbuf);
		return;
	}
	u32 room = log->len_total - log->len_used - 1;
	n = n < room ? n : room;
	log->kbuf[n] = 0;
	if (!copy_to_user(log->ubuf + long(log->len_used), log->kbuf, n + 1))
		log->len_used += n;
	else
		log->ubuf = user_ptr<char>();
}

void bpf_vlog_reset(struct bpf_verifier_log *log, u32 new_pos)
{
	char zero = 0;
	if (!bpf_verifier_log_needed(log))
		return;
	log->len_used = new_pos;
	if (put_user(zero, log->ubuf + long(new_pos)))
		log->ubuf = user_ptr<char>();
}

void verbose(void *private_data, const char *fmt, ...)
{
	auto *env = static_cast<struct bpf_verifier_env *>(private_data);
	if (!bpf_verifier_log_needed(&env->log))
		return;
	va_list args;
	va_start(args, fmt);
	bpf_verifier_vlog(&env->log, fmt, args);
	va_end(args);
}

void bpf_verifier_log_write(struct bpf_verifier_env *env, const char *fmt, ...)
{
	if (!bpf_verifier_log_needed(&env->log))
		return;
	va_list args;
	va_start(args, fmt);
	bpf_verifier_vlog(&env->log, fmt, args);
	va_end(args);
}

void bpf_log(struct bpf_verifier_log *log, const char *fmt, ...)
{
	if (!bpf_verifier_log_needed(log))
		return;
	va_list args;
	va_start(args, fmt);
	bpf_verifier_vlog(log, fmt, args);
	va_end(args);
}

// Source lines come with line records, which need type information; a
// program without them has none to show.
void verbose_linfo(struct bpf_verifier_env *env, u32 insn_off, const char *prefix_fmt, ...)
{
	if (!bpf_verifier_log_needed(&env->log))
		return;
	if (!env->prog->aux->nr_linfo || insn_off >= env->prog->len)
		return;
}

void print_liveness(struct bpf_verifier_env *env, enum bpf_reg_liveness live)
{
	if (live & (REG_LIVE_READ | REG_LIVE_WRITTEN | REG_LIVE_DONE))
		verbose(env, "_");
	if (live & REG_LIVE_READ)
		verbose(env, "r");
	if (live & REG_LIVE_WRITTEN)
		verbose(env, "w");
	if (live & REG_LIVE_DONE)
		verbose(env, "D");
}

// No kernel type information exists to name a type by.
const char *kernel_type_name(u32 id)
{
	return "";
}

void print_verifier_state(struct bpf_verifier_env *env, const struct bpf_func_state *state)
{
	if (state->frameno)
		verbose(env, " frame%d:", state->frameno);
	for (int i = 0; i < MAX_BPF_REG; i++) {
		const struct bpf_reg_state *reg = &state->regs[i];
		enum bpf_reg_type t = reg->type;
		if (t == NOT_INIT)
			continue;
		verbose(env, " R%d", i);
		print_liveness(env, reg->live);
		verbose(env, "=%s", reg_type_str[t]);
		if (t == SCALAR_VALUE && reg->precise)
			verbose(env, "P");
		if ((t == SCALAR_VALUE || t == PTR_TO_STACK) && tnum_is_const(reg->var_off))
			verbose(env, "%lld", s64(reg->var_off.value) + reg->off);
		else
			print_reg(env, reg);
	}
	for (int i = 0; i < state->allocated_stack / BPF_REG_SIZE; i++) {
		const struct bpf_stack_state *slot = &state->stack[i];
		char types_buf[BPF_REG_SIZE + 1];
		bool valid = false;
		for (int j = 0; j < BPF_REG_SIZE; j++) {
			if (slot->slot_type[j] != STACK_INVALID)
				valid = true;
			types_buf[j] = slot_type_char[slot->slot_type[j]];
		}
		types_buf[BPF_REG_SIZE] = 0;
		if (!valid)
			continue;
		verbose(env, " fp%d", (-i - 1) * BPF_REG_SIZE);
		print_liveness(env, slot->spilled_ptr.live);
		if (is_spilled_reg(slot)) {
			const struct bpf_reg_state *reg = &slot->spilled_ptr;
			verbose(env, "=%s", reg_type_str[reg->type]);
			if (reg->type == SCALAR_VALUE && reg->precise)
				verbose(env, "P");
			if (reg->type == SCALAR_VALUE && tnum_is_const(reg->var_off))
				verbose(env, "%lld", s64(reg->var_off.value) + reg->off);
		} else {
			verbose(env, "=%s", types_buf);
		}
	}
	if (state->acquired_refs && state->refs[0].id) {
		verbose(env, " refs=%d", state->refs[0].id);
		for (int i = 1; i < state->acquired_refs; i++)
			if (state->refs[i].id)
				verbose(env, ",%d", state->refs[i].id);
	}
	verbose(env, "\n");
}

void print_verification_stats(struct bpf_verifier_env *env)
{
	if (env->log.level & BPF_LOG_STATS) {
		verbose(env, "verification time %lld usec\n", s64(env->verification_time / 1000));
		verbose(env, "stack depth ");
		for (u32 i = 0; i < env->subprog_cnt; i++) {
			u32 depth = env->subprog_info[i].stack_depth;
			verbose(env, "%d", depth);
			if (i + 1 < env->subprog_cnt)
				verbose(env, "+");
		}
		verbose(env, "\n");
	}
	verbose(env,
		"processed %d insns (limit %d) max_states_per_insn %d total_states %d peak_states %d mark_read %d\n",
		env->insn_processed, BPF_COMPLEXITY_LIMIT_INSNS, env->max_states_per_insn, env->total_states,
		env->peak_states, env->longest_mark_read_walk);
}

} // extern "C"

EXPORT_SYMBOL(bpf_verifier_log_write);

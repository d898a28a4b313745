// The verifier's entry: the sequence of passes every program goes
// through before it may run, the split into subprograms, the check of
// the control-flow graph (no unreachable code, no jump out of the
// program, loops only for privileged loads) and of the combined stack of
// the call chains, and the bookkeeping that hands the checked program
// and its maps back to the loader.
#include <ovrin/bpf.h>
#include <ovrin/bpf_verifier.h>
#include <ovrin/btf.h>
#include <ovrin/bsearch.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/limits.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/mutex.h>
#include <ovrin/slab.h>
#include <ovrin/sort.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/vmalloc.h>

namespace {

// Unprivileged loads are checked one at a time.
DEFINE_MUTEX(bpf_verifier_lock);

// The walk's marks: on the current path, done; the edges pushed so far.
enum {
	DISCOVERED = 0x10,
	EXPLORED = 0x20,
	FALLTHROUGH = 1,
	BRANCH = 2,
};

int cmp_subprogs(const void *a, const void *b)
{
	const auto *x = static_cast<const struct bpf_subprog_info *>(a);
	const auto *y = static_cast<const struct bpf_subprog_info *>(b);
	return x->start < y->start ? -1 : x->start > y->start;
}

void mark_prune_point(struct bpf_verifier_env *env, int idx)
{
	env->insn_aux_data[idx].prune_point = true;
}

// Pushes the edge t -> w of kind e: 1 when w is new (the walk goes on
// from it), 0 when nothing is to be done, or an error.
int push_insn(int t, int w, int e, struct bpf_verifier_env *env, bool loop_ok)
{
	int *insn_stack = env->cfg.insn_stack;
	int *insn_state = env->cfg.insn_state;
	if (insn_state[t] >= (DISCOVERED | e))
		return 0;
	if (w < 0 || w >= int(env->prog->len)) {
		verbose_linfo(env, u32(t), "%d: ", t);
		verbose(env, "jump out of range from insn %d to %d\n", t, w);
		return -EINVAL;
	}
	if (e == BRANCH)
		mark_prune_point(env, w);
	if (insn_state[w] == 0) {
		insn_state[t] = DISCOVERED | e;
		insn_state[w] = DISCOVERED;
		if (env->cfg.cur_stack >= int(env->prog->len))
			return -E2BIG;
		insn_stack[env->cfg.cur_stack++] = w;
		return 1;
	}
	if ((insn_state[w] & 0xF0) == DISCOVERED) {
		if (loop_ok && env->bpf_capable)
			return 0;
		verbose_linfo(env, u32(t), "%d: ", t);
		verbose_linfo(env, u32(w), "%d: ", w);
		verbose(env, "back-edge from insn %d to %d\n", t, w);
		return -EINVAL;
	}
	if (insn_state[w] == EXPLORED) {
		insn_state[t] = DISCOVERED | e;
		return 0;
	}
	verbose(env, "insn state internal bug\n");
	return -EFAULT;
}

// The edges of instruction t: 1 when the walk goes on from a new
// instruction, 0 when t is done, or an error.
int visit_insn(struct bpf_verifier_env *env, int t)
{
	const struct bpf_insn *insns = env->prog->insnsi;
	const struct bpf_insn *insn = &insns[t];
	int insn_cnt = int(env->prog->len);
	int ret;
	u8 cls = BPF_CLASS(insn->code);
	if (cls != BPF_JMP && cls != BPF_JMP32)
		return push_insn(t, t + 1, FALLTHROUGH, env, false);
	switch (BPF_OP(insn->code)) {
	case BPF_EXIT:
		return 0;
	case BPF_CALL:
		ret = push_insn(t, t + 1, FALLTHROUGH, env, false);
		if (ret)
			return ret;
		if (t + 1 < insn_cnt)
			mark_prune_point(env, t + 1);
		if (insn->src_reg == BPF_PSEUDO_CALL) {
			mark_prune_point(env, t);
			return push_insn(t, t + insn->imm + 1, BRANCH, env, false);
		}
		return 0;
	case BPF_JA:
		if (BPF_SRC(insn->code) != BPF_K)
			return -EINVAL;
		// An unconditional jump is the fall-through edge.
		ret = push_insn(t, t + insn->off + 1, FALLTHROUGH, env, true);
		if (ret)
			return ret;
		mark_prune_point(env, t + insn->off + 1);
		if (t + 1 < insn_cnt)
			mark_prune_point(env, t + 1);
		return 0;
	default:
		mark_prune_point(env, t);
		ret = push_insn(t, t + 1, FALLTHROUGH, env, true);
		if (ret)
			return ret;
		return push_insn(t, t + insn->off + 1, BRANCH, env, true);
	}
}

int do_check_subprogs(struct bpf_verifier_env *env)
{
	struct bpf_prog_aux *aux = env->prog->aux;
	if (!aux->func_info)
		return 0;
	for (u32 i = 1; i < env->subprog_cnt; i++) {
		if (aux->func_info_aux[i].linkage != BTF_FUNC_GLOBAL)
			continue;
		env->insn_idx = env->subprog_info[i].start;
		WARN_ON_ONCE(env->insn_idx == 0);
		int ret = do_check_common(env, int(i));
		if (ret)
			return ret;
		if (env->log.level & BPF_LOG_LEVEL)
			verbose(env, "Func#%d is safe for any args that match its prototype\n", i);
	}
	return 0;
}

int do_check_main(struct bpf_verifier_env *env)
{
	env->insn_idx = 0;
	int ret = do_check_common(env, 0);
	if (!ret)
		env->prog->aux->stack_depth = env->subprog_info[0].stack_depth;
	return ret;
}

// What the interpreter must see: map references as plain immediates.
void convert_pseudo_ld_imm64(struct bpf_verifier_env *env)
{
	struct bpf_insn *insn = env->prog->insnsi;
	for (u32 i = 0; i < env->prog->len; i++, insn++)
		if (insn->code == (BPF_LD | BPF_IMM | BPF_DW))
			insn->src_reg = 0;
}

void adjust_btf_func(struct bpf_verifier_env *env)
{
	struct bpf_prog_aux *aux = env->prog->aux;
	if (!aux->func_info)
		return;
	for (u32 i = 0; i < env->subprog_cnt; i++)
		aux->func_info[i].insn_off = env->subprog_info[i].start;
}

u32 rounded_stack(const struct bpf_subprog_info *s)
{
	u32 d = s->stack_depth ? s->stack_depth : 1;
	return u32(round_up(d, 32));
}

} // namespace

extern "C" {

// By program type (positional: the compiler takes no sparse designators).
constinit const struct bpf_verifier_ops *bpf_verifier_ops_table[BPF_PROG_TYPE_SK_LOOKUP + 1] = {
	nullptr,		      // unspec
	&sk_filter_verifier_ops,      // socket filter
	nullptr,		      // kprobe
	&tc_cls_act_verifier_ops,     // scheduler classifier
	&tc_cls_act_verifier_ops,     // scheduler action
	nullptr,		      // tracepoint
	&xdp_verifier_ops,	      // XDP
	nullptr,		      // perf event
	nullptr,		      // cgroup skb
	nullptr,		      // cgroup sock
	&lwt_in_verifier_ops,	      // lwt in
	&lwt_out_verifier_ops,	      // lwt out
	&lwt_xmit_verifier_ops,	      // lwt xmit
	&sock_ops_verifier_ops,	      // sock ops
	&sk_skb_verifier_ops,	      // sk skb
	nullptr,		      // cgroup device
	&sk_msg_verifier_ops,	      // sk msg
	nullptr,		      // raw tracepoint
	nullptr,		      // cgroup sock addr
	&lwt_seg6local_verifier_ops,  // lwt seg6local
	nullptr,		      // lirc mode2
	&sk_reuseport_verifier_ops,   // sk reuseport
	&flow_dissector_verifier_ops, // flow dissector
	nullptr,		      // cgroup sysctl
	nullptr,		      // raw tracepoint writable
	nullptr,		      // cgroup sockopt
	nullptr,		      // tracing
	nullptr,		      // struct ops
	nullptr,		      // extension
	nullptr,		      // security module
	&sk_lookup_verifier_ops,      // sk lookup
};
constinit unsigned int bpf_verifier_ops_count = BPF_PROG_TYPE_SK_LOOKUP + 1;

struct btf *bpf_get_btf_vmovrin(void)
{
	return btf_vmovrin;
}

int find_subprog(struct bpf_verifier_env *env, int off)
{
	struct bpf_subprog_info key = {};
	key.start = u32(off);
	auto *p = static_cast<struct bpf_subprog_info *>(
		bsearch(&key, env->subprog_info, env->subprog_cnt, sizeof(env->subprog_info[0]), cmp_subprogs));
	if (!p)
		return -ENOENT;
	return int(p - env->subprog_info);
}

int add_subprog(struct bpf_verifier_env *env, int off)
{
	if (off >= int(env->prog->len) || off < 0) {
		verbose(env, "call to invalid destination\n");
		return -EINVAL;
	}
	if (find_subprog(env, off) >= 0)
		return 0;
	if (env->subprog_cnt >= BPF_MAX_SUBPROGS) {
		verbose(env, "too many subprograms\n");
		return -E2BIG;
	}
	env->subprog_info[env->subprog_cnt++].start = u32(off);
	sort(env->subprog_info, env->subprog_cnt, sizeof(env->subprog_info[0]), cmp_subprogs, nullptr);
	return 0;
}

int check_subprogs(struct bpf_verifier_env *env)
{
	struct bpf_subprog_info *subprog = env->subprog_info;
	const struct bpf_insn *insn = env->prog->insnsi;
	int insn_cnt = int(env->prog->len);
	int ret = add_subprog(env, 0);
	if (ret < 0)
		return ret;
	for (int i = 0; i < insn_cnt; i++) {
		if (insn[i].code != (BPF_JMP | BPF_CALL) || insn[i].src_reg != BPF_PSEUDO_CALL)
			continue;
		if (!env->bpf_capable) {
			verbose(env,
				"function calls to other bpf functions are allowed for CAP_BPF and CAP_SYS_ADMIN\n");
			return -EPERM;
		}
		ret = add_subprog(env, i + insn[i].imm + 1);
		if (ret < 0)
			return ret;
	}
	// The sentinel: the end of the last subprogram.
	subprog[env->subprog_cnt].start = u32(insn_cnt);
	if (env->log.level & BPF_LOG_LEVEL2)
		for (u32 i = 0; i < env->subprog_cnt; i++)
			verbose(env, "func#%d @%d\n", i, subprog[i].start);

	u32 cur = 0;
	int subprog_start = int(subprog[cur].start);
	int subprog_end = int(subprog[cur + 1].start);
	for (int i = 0; i < insn_cnt; i++) {
		u8 code = insn[i].code;
		u8 cls = BPF_CLASS(code);
		if (code == (BPF_JMP | BPF_CALL) && insn[i].imm == BPF_FUNC_tail_call &&
		    insn[i].src_reg != BPF_PSEUDO_CALL)
			subprog[cur].has_tail_call = true;
		if (cls == BPF_LD && (BPF_MODE(code) == BPF_ABS || BPF_MODE(code) == BPF_IND))
			subprog[cur].has_ld_abs = true;
		if ((cls == BPF_JMP || cls == BPF_JMP32) && BPF_OP(code) != BPF_EXIT && BPF_OP(code) != BPF_CALL) {
			int off = i + insn[i].off + 1;
			if (off < subprog_start || off >= subprog_end) {
				verbose(env, "jump out of range from insn %d to %d\n", i, off);
				return -EINVAL;
			}
		}
		if (i == subprog_end - 1) {
			if (code != (BPF_JMP | BPF_EXIT) && code != (BPF_JMP | BPF_JA)) {
				verbose(env, "last insn is not an exit or jmp\n");
				return -EINVAL;
			}
			subprog_start = subprog_end;
			cur++;
			if (cur < env->subprog_cnt)
				subprog_end = int(subprog[cur + 1].start);
		}
	}
	return 0;
}

// A depth-first walk of the instructions without recursion.
int check_cfg(struct bpf_verifier_env *env)
{
	int insn_cnt = int(env->prog->len);
	int ret = 0;
	auto *insn_state = static_cast<int *>(kvzalloc(size_t(insn_cnt) * sizeof(int), GFP_KERNEL));
	auto *insn_stack = static_cast<int *>(kvzalloc(size_t(insn_cnt) * sizeof(int), GFP_KERNEL));
	env->cfg.insn_state = insn_state;
	env->cfg.insn_stack = insn_stack;
	if (!insn_state || !insn_stack) {
		ret = -ENOMEM;
		goto out;
	}
	insn_state[0] = DISCOVERED;
	insn_stack[0] = 0;
	env->cfg.cur_stack = 1;
	while (env->cfg.cur_stack > 0) {
		int t = insn_stack[env->cfg.cur_stack - 1];
		ret = visit_insn(env, t);
		if (ret < 0)
			goto out;
		if (ret == 1)
			continue;
		insn_state[t] = EXPLORED;
		env->cfg.cur_stack--;
	}
	if (env->cfg.cur_stack < 0) {
		verbose(env, "pop stack internal bug\n");
		ret = -EFAULT;
		goto out;
	}
	for (int i = 0; i < insn_cnt; i++) {
		if (insn_state[i] != EXPLORED) {
			verbose(env, "unreachable insn %d\n", i);
			ret = -EINVAL;
			goto out;
		}
	}
	ret = 0;
out:
	kvfree(insn_state);
	kvfree(insn_stack);
	env->cfg.insn_state = env->cfg.insn_stack = nullptr;
	return ret;
}

// The stack of every chain of calls, each frame rounded to 32 bytes,
// must fit the 512 bytes of one program stack.
int check_max_stack_depth(struct bpf_verifier_env *env)
{
	struct bpf_subprog_info *subprog = env->subprog_info;
	const struct bpf_insn *insn = env->prog->insnsi;
	int ret_insn[MAX_CALL_FRAMES];
	int ret_prog[MAX_CALL_FRAMES];
	int depth = 0, frame = 0, idx = 0, i = 0;
	bool tail_call_reachable = false;
	for (;;) {
		// Entering subprogram idx.
		if (idx && subprog[idx].has_tail_call && depth >= 256) {
			verbose(env,
				"tail_calls are not allowed when call stack of previous frames is %d bytes. Too "
				"large\n",
				depth);
			return -EACCES;
		}
		depth += int(rounded_stack(&subprog[idx]));
		if (depth > MAX_BPF_STACK) {
			verbose(env, "combined stack size of %d calls is %d. Too large\n", frame + 1, depth);
			return -EACCES;
		}
continue_func:
		int subprog_end = int(subprog[idx + 1].start);
		bool entered = false;
		for (; i < subprog_end; i++) {
			if (insn[i].code != (BPF_JMP | BPF_CALL) || insn[i].src_reg != BPF_PSEUDO_CALL)
				continue;
			ret_insn[frame] = i + 1;
			ret_prog[frame] = idx;
			i = i + insn[i].imm + 1;
			idx = find_subprog(env, i);
			if (idx < 0) {
				WARN_ONCE(1, "verifier bug. No program starts at insn %d\n", i);
				return -EFAULT;
			}
			if (subprog[idx].has_tail_call)
				tail_call_reachable = true;
			frame++;
			if (frame >= MAX_CALL_FRAMES) {
				verbose(env, "the call stack of %d frames is too deep !\n", frame);
				return -E2BIG;
			}
			entered = true;
			break;
		}
		if (entered)
			continue;
		// The end of subprogram idx.
		if (tail_call_reachable)
			for (int j = 0; j < frame; j++)
				subprog[ret_prog[j]].tail_call_reachable = true;
		if (subprog[0].tail_call_reachable)
			env->prog->aux->tail_call_reachable = true;
		if (frame == 0)
			return 0;
		depth -= int(rounded_stack(&subprog[idx]));
		frame--;
		i = ret_insn[frame];
		idx = ret_prog[frame];
		goto continue_func;
	}
}

// Unprivileged programs keep no code no path reached: it becomes jumps
// to itself, which nothing ever runs.
void sanitize_dead_code(struct bpf_verifier_env *env)
{
	struct bpf_insn_aux_data *aux = env->insn_aux_data;
	struct bpf_insn *insn = env->prog->insnsi;
	for (u32 i = 0; i < env->prog->len; i++) {
		if (aux[i].seen)
			continue;
		insn[i] = BPF_JMP_A(-1);
		aux[i].zext_dst = false;
	}
}

// Calls between the program's functions become the interpreter's calls
// with arguments, each into the entry the callee's stack needs.
int fixup_call_args(struct bpf_verifier_env *env)
{
	struct bpf_prog *prog = env->prog;
	struct bpf_insn *insn = prog->insnsi;
	if (env->subprog_cnt > 1 && prog->aux->tail_call_reachable) {
		// Tail calls share the caller's frame, which the callees'
		// frames of an interpreted program do not fit.
		verbose(env, "tail_calls are not allowed in non-JITed programs with bpf-to-bpf calls\n");
		return -EINVAL;
	}
	for (u32 i = 0; i < prog->len; i++, insn++) {
		if (insn->code != (BPF_JMP | BPF_CALL) || insn->src_reg != BPF_PSEUDO_CALL)
			continue;
		int start = int(i) + insn->imm + 1;
		int subprog = find_subprog(env, start);
		if (subprog < 0) {
			WARN_ONCE(1, "verifier bug. No program starts at insn %d\n", start);
			return -EFAULT;
		}
		bpf_patch_call_args(insn, env->subprog_info[subprog].stack_depth);
	}
	return 0;
}

void __bpf_free_used_maps(struct bpf_prog_aux *aux, struct bpf_map **used_maps, u32 len)
{
	for (u32 i = 0; i < len; i++)
		bpf_map_put(used_maps[i]);
}

int bpf_check(struct bpf_prog **prog, union bpf_attr *attr, user_ptr<union bpf_attr> uattr)
{
	u64 start_time = ktime_get_ns();
	// Some pages long: they need not be contiguous.
	auto *env = static_cast<struct bpf_verifier_env *>(kvzalloc(sizeof(struct bpf_verifier_env), GFP_KERNEL));
	if (!env)
		return -ENOMEM;
	struct bpf_verifier_log *log = &env->log;
	u32 len = (*prog)->len;
	int ret = -ENOMEM;
	bool is_priv;
	// A count whose bytes overflow the size counts as no memory.
	if (u64(len) * sizeof(struct bpf_insn_aux_data) > U32_MAX)
		goto err_free_env;
	env->insn_aux_data =
		static_cast<struct bpf_insn_aux_data *>(kvzalloc(len * sizeof(struct bpf_insn_aux_data), GFP_KERNEL));
	if (!env->insn_aux_data)
		goto err_free_env;
	for (u32 i = 0; i < len; i++)
		env->insn_aux_data[i].orig_idx = i;
	env->prog = *prog;
	env->ops = env->prog->type < bpf_verifier_ops_count ? bpf_verifier_ops_table[env->prog->type] : nullptr;
	is_priv = bpf_capable();
	if (!is_priv)
		mutex_lock(&bpf_verifier_lock);

	if (attr->log_level || attr->log_buf || attr->log_size) {
		log->level = attr->log_level;
		log->ubuf = u64_to_user_ptr<char>(attr->log_buf);
		log->len_total = attr->log_size;
		ret = -EINVAL;
		if (log->len_total < 128 || log->len_total > U32_MAX >> 2 || !log->level || !log->ubuf ||
		    (log->level & ~BPF_LOG_MASK))
			goto err_unlock;
	}

	// Alignment is strict on this processor unless a loader waives it.
	env->strict_alignment = !(attr->prog_flags & BPF_F_ANY_ALIGNMENT);
	env->allow_ptr_leaks = perfmon_capable();
	env->allow_uninit_stack = perfmon_capable();
	env->allow_ptr_to_map_access = perfmon_capable();
	env->bypass_spec_v1 = perfmon_capable();
	env->bypass_spec_v4 = perfmon_capable();
	env->bpf_capable = bpf_capable();
	if (is_priv)
		env->test_state_freq = attr->prog_flags & BPF_F_TEST_STATE_FREQ;

	env->explored_states = static_cast<struct bpf_verifier_state_list **>(
		kvzalloc(len * sizeof(struct bpf_verifier_state_list *), GFP_USER));
	ret = -ENOMEM;
	if (!env->explored_states)
		goto skip_full_check;
	ret = env->ops ? 0 : -EINVAL;
	if (ret) {
		verbose(env, "bpf verifier is misconfigured\n");
		goto skip_full_check;
	}
	ret = check_subprogs(env);
	if (ret < 0)
		goto skip_full_check;
	ret = check_btf_info(env, attr, uattr);
	if (ret < 0)
		goto skip_full_check;
	ret = check_attach_btf_id(env);
	if (ret)
		goto skip_full_check;
	ret = resolve_pseudo_ldimm64(env);
	if (ret < 0)
		goto skip_full_check;
	// A device-bound program is checked by its device's driver as well.
	if (env->prog->aux->offload_requested) {
		ret = bpf_prog_offload_verifier_prep(env->prog);
		if (ret)
			goto skip_full_check;
	}
	ret = check_cfg(env);
	if (ret < 0)
		goto skip_full_check;
	ret = do_check_subprogs(env);
	if (!ret)
		ret = do_check_main(env);
	if (!ret && env->prog->aux->offload_requested)
		ret = bpf_prog_offload_finalize(env);

skip_full_check:
	kvfree(env->explored_states);
	if (ret == 0)
		ret = check_max_stack_depth(env);
	// The rewrites from here on.
	if (is_priv) {
		if (ret == 0)
			ret = opt_hard_wire_dead_code_branches(env);
		if (ret == 0)
			ret = opt_remove_dead_code(env);
		if (ret == 0)
			ret = opt_remove_nops(env);
	} else if (ret == 0) {
		sanitize_dead_code(env);
	}
	if (ret == 0)
		ret = convert_ctx_accesses(env);
	if (ret == 0)
		ret = fixup_bpf_calls(env);
	if (ret == 0) {
		if (!env->prog->aux->offload_requested)
			ret = opt_subreg_zext_lo32_rnd_hi32(env, attr);
		env->prog->aux->verifier_zext = false;
	}
	if (ret == 0)
		ret = fixup_call_args(env);

	env->verification_time = ktime_get_ns() - start_time;
	print_verification_stats(env);

	if (log->level && log->len_used >= log->len_total - 1)
		ret = -ENOSPC;
	if (log->level && !log->ubuf) {
		ret = -EFAULT;
		goto err_release_maps;
	}
	if (ret == 0 && env->used_map_cnt) {
		auto **maps = static_cast<struct bpf_map **>(
			kmalloc_array(env->used_map_cnt, sizeof(struct bpf_map *), GFP_KERNEL));
		if (!maps) {
			ret = -ENOMEM;
			goto err_release_maps;
		}
		memcpy(maps, env->used_maps, sizeof(env->used_maps[0]) * env->used_map_cnt);
		env->prog->aux->used_maps = maps;
		env->prog->aux->used_map_cnt = env->used_map_cnt;
		convert_pseudo_ld_imm64(env);
	}
	if (ret == 0)
		adjust_btf_func(env);

err_release_maps:
	if (!env->prog->aux->used_maps)
		__bpf_free_used_maps(env->prog->aux, env->used_maps, env->used_map_cnt);
	if (env->prog->type == BPF_PROG_TYPE_EXT)
		env->prog->expected_attach_type = static_cast<enum bpf_attach_type>(0);
	*prog = env->prog;
err_unlock:
	if (!is_priv)
		mutex_unlock(&bpf_verifier_lock);
	kvfree(env->insn_aux_data);
err_free_env:
	kvfree(env);
	return ret;
}

} // extern "C"

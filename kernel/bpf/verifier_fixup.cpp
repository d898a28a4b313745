// The rewrites after a successful check, into the form the interpreter
// runs: unreached code removed, context and socket field accesses turned
// into loads from the kernel's own structures, zero divisors guarded,
// variable pointer offsets masked against speculation, and helper calls
// given their functions.  Every rewrite that changes the instruction
// count keeps the per-instruction notes and the subprogram starts in step.
#include <ovrin/bpf.h>
#include <ovrin/bpf_verifier.h>
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/mm.h>
#include <ovrin/random.h>

#include "disasm.h"

namespace {

// The largest instruction sequence a generator may return.
constexpr u32 insn_buf_size = 16;

// new_prog is the patched program.
void adjust_insn_aux_data(struct bpf_verifier_env *env, struct bpf_insn_aux_data *new_data, u32 off, u32 cnt,
			  const struct bpf_prog *new_prog)
{
	struct bpf_insn_aux_data *old_data = env->insn_aux_data;
	const struct bpf_insn *insns = new_prog->insnsi;
	u32 prog_len = new_prog->len;
	// What a patch defines in 32 bits counts as read whole: the passes
	// after this one must not fill its upper half.
	old_data[off].zext_dst = insn_has_def32(env, insns + off + cnt - 1);
	if (cnt == 1)
		return;
	// The patch's last instruction keeps the original's notes; the
	// new ones in front were reached as often as it was.
	memcpy(new_data, old_data, sizeof(*old_data) * off);
	memcpy(new_data + off + cnt - 1, old_data + off, sizeof(*old_data) * (prog_len - off - cnt + 1));
	for (u32 i = off; i < off + cnt - 1; i++) {
		new_data[i].seen = old_data[off].seen;
		new_data[i].zext_dst = insn_has_def32(env, insns + i);
	}
	env->insn_aux_data = new_data;
	kvfree(old_data);
}

void adjust_subprog_starts(struct bpf_verifier_env *env, u32 off, u32 len)
{
	if (len == 1)
		return;
	for (u32 i = 0; i <= env->subprog_cnt; i++) {
		if (env->subprog_info[i].start <= off)
			continue;
		env->subprog_info[i].start += len - 1;
	}
}

struct bpf_prog *bpf_patch_insn_data(struct bpf_verifier_env *env, u32 off, const struct bpf_insn *patch, u32 len)
{
	struct bpf_insn_aux_data *new_data = nullptr;
	if (len > 1) {
		size_t n = size_t(env->prog->len) + len - 1;
		if (n > SIZE_MAX / sizeof(struct bpf_insn_aux_data))
			return nullptr;
		new_data = static_cast<struct bpf_insn_aux_data *>(kvzalloc(sizeof(*new_data) * n, GFP_KERNEL));
		if (!new_data)
			return nullptr;
	}
	struct bpf_prog *new_prog = bpf_patch_insn_single(env->prog, off, patch, len);
	if (IS_ERR(new_prog)) {
		if (PTR_ERR(new_prog) == -ERANGE)
			verbose(env, "insn %d cannot be patched due to 16-bit range\n",
				env->insn_aux_data[off].orig_idx);
		kvfree(new_data);
		return nullptr;
	}
	adjust_insn_aux_data(env, new_data, off, len, new_prog);
	env->prog = new_prog;
	adjust_subprog_starts(env, off, len);
	return new_prog;
}

int adjust_subprog_starts_after_remove(struct bpf_verifier_env *env, u32 off, u32 cnt)
{
	u32 i, j;
	for (i = 0; i < env->subprog_cnt; i++)
		if (env->subprog_info[i].start >= off)
			break;
	for (j = i; j < env->subprog_cnt; j++)
		if (env->subprog_info[j].start >= off + cnt)
			break;
	// The removed range ends inside subprogram j.
	if (env->subprog_info[j].start != off + cnt)
		j--;
	if (j > i) {
		u32 move = env->subprog_cnt + 1 - j;
		memmove(env->subprog_info + i, env->subprog_info + j, sizeof(*env->subprog_info) * move);
		env->subprog_cnt -= j - i;
		struct bpf_prog_aux *aux = env->prog->aux;
		if (aux->func_info) {
			memmove(aux->func_info + i, aux->func_info + j,
				sizeof(*aux->func_info) * (aux->func_info_cnt - j));
			aux->func_info_cnt -= j - i;
		}
	} else if (env->subprog_info[i].start == off) {
		i++;
	}
	for (; i <= env->subprog_cnt; i++)
		env->subprog_info[i].start -= cnt;
	return 0;
}

int verifier_remove_insns(struct bpf_verifier_env *env, u32 off, u32 cnt)
{
	struct bpf_insn_aux_data *aux_data = env->insn_aux_data;
	u32 orig_prog_len = env->prog->len;
	if (env->prog->aux->offload_requested)
		bpf_prog_offload_remove_insns(env, off, cnt);
	int err = bpf_remove_insns(env->prog, off, cnt);
	if (err)
		return err;
	err = adjust_subprog_starts_after_remove(env, off, cnt);
	if (err)
		return err;
	memmove(aux_data + off, aux_data + off + cnt, sizeof(*aux_data) * (orig_prog_len - off - cnt));
	return 0;
}

bool insn_is_cond_jump(u8 code)
{
	if (BPF_CLASS(code) == BPF_JMP32)
		return true;
	if (BPF_CLASS(code) != BPF_JMP)
		return false;
	u8 op = BPF_OP(code);
	return op != BPF_JA && op != BPF_EXIT && op != BPF_CALL;
}

} // namespace

extern "C" {

// A branch one of whose ways no path took jumps unconditionally.
int opt_hard_wire_dead_code_branches(struct bpf_verifier_env *env)
{
	struct bpf_insn_aux_data *aux_data = env->insn_aux_data;
	struct bpf_insn *insn = env->prog->insnsi;
	const u32 insn_cnt = env->prog->len;
	for (u32 i = 0; i < insn_cnt; i++, insn++) {
		if (!insn_is_cond_jump(insn->code))
			continue;
		struct bpf_insn ja = BPF_JMP_A(0);
		if (!aux_data[i + 1].seen)
			ja.off = insn->off;
		else if (!aux_data[i + 1 + u32(s32(insn->off))].seen)
			ja.off = 0;
		else
			continue;
		if (env->prog->aux->offload_requested)
			bpf_prog_offload_replace_insn(env, i, &ja);
		memcpy(insn, &ja, sizeof(ja));
	}
	return 0;
}

int opt_remove_dead_code(struct bpf_verifier_env *env)
{
	struct bpf_insn_aux_data *aux_data = env->insn_aux_data;
	u32 insn_cnt = env->prog->len;
	for (u32 i = 0; i < insn_cnt;) {
		u32 j = 0;
		while (i + j < insn_cnt && !aux_data[i + j].seen)
			j++;
		if (!j) {
			i++;
			continue;
		}
		int err = verifier_remove_insns(env, i, j);
		if (err)
			return err;
		insn_cnt = env->prog->len;
	}
	return 0;
}

int opt_remove_nops(struct bpf_verifier_env *env)
{
	const struct bpf_insn ja = BPF_JMP_A(0);
	struct bpf_insn *insn = env->prog->insnsi;
	u32 insn_cnt = env->prog->len;
	for (u32 i = 0; i < insn_cnt; i++) {
		if (memcmp(&insn[i], &ja, sizeof(ja)))
			continue;
		int err = verifier_remove_insns(env, i, 1);
		if (err)
			return err;
		insn_cnt--;
		i--;
	}
	return 0;
}

int convert_ctx_accesses(struct bpf_verifier_env *env)
{
	const struct bpf_verifier_ops *ops = env->ops;
	struct bpf_insn insn_buf[insn_buf_size];
	u32 target_size, size_default, off;
	int delta = 0;

	if (ops->gen_prologue || env->seen_direct_write) {
		if (!ops->gen_prologue) {
			verbose(env, "bpf verifier is misconfigured\n");
			return -EINVAL;
		}
		int cnt = ops->gen_prologue(insn_buf, env->seen_direct_write, env->prog);
		if (cnt >= int(insn_buf_size)) {
			verbose(env, "bpf verifier is misconfigured\n");
			return -EINVAL;
		} else if (cnt) {
			struct bpf_prog *new_prog = bpf_patch_insn_data(env, 0, insn_buf, u32(cnt));
			if (!new_prog)
				return -ENOMEM;
			env->prog = new_prog;
			delta += cnt - 1;
		}
	}

	const u32 insn_cnt = env->prog->len - u32(delta);
	for (u32 i = 0; i < insn_cnt; i++) {
		struct bpf_insn *insn = env->prog->insnsi + i + delta;
		u32 (*convert)(enum bpf_access_type, const struct bpf_insn *, struct bpf_insn *, struct bpf_prog *,
			       u32 *);
		enum bpf_access_type type;
		bool ctx_access = true;
		if (insn->code == (BPF_LDX | BPF_MEM | BPF_B) || insn->code == (BPF_LDX | BPF_MEM | BPF_H) ||
		    insn->code == (BPF_LDX | BPF_MEM | BPF_W) || insn->code == (BPF_LDX | BPF_MEM | BPF_DW)) {
			type = BPF_READ;
		} else if (insn->code == (BPF_STX | BPF_MEM | BPF_B) || insn->code == (BPF_STX | BPF_MEM | BPF_H) ||
			   insn->code == (BPF_STX | BPF_MEM | BPF_W) || insn->code == (BPF_STX | BPF_MEM | BPF_DW) ||
			   insn->code == (BPF_ST | BPF_MEM | BPF_B) || insn->code == (BPF_ST | BPF_MEM | BPF_H) ||
			   insn->code == (BPF_ST | BPF_MEM | BPF_W) || insn->code == (BPF_ST | BPF_MEM | BPF_DW)) {
			type = BPF_WRITE;
			ctx_access = BPF_CLASS(insn->code) == BPF_STX;
		} else {
			continue;
		}
		struct bpf_insn_aux_data *aux = &env->insn_aux_data[i + u32(delta)];
		if (type == BPF_WRITE && aux->sanitize_stack_spill) {
			struct bpf_insn patch[] = {*insn, BPF_RAW_INSN(BPF_ST | BPF_NOSPEC, 0, 0, 0, 0)};
			struct bpf_prog *new_prog = bpf_patch_insn_data(env, i + u32(delta), patch, 2);
			if (!new_prog)
				return -ENOMEM;
			delta += 1;
			env->prog = new_prog;
			continue;
		}
		if (type == BPF_WRITE && !ctx_access)
			continue;
		switch (aux->ptr_type) {
		case PTR_TO_CTX:
			if (!ops->convert_ctx_access)
				continue;
			convert = ops->convert_ctx_access;
			break;
		case PTR_TO_SOCKET:
		case PTR_TO_SOCK_COMMON:
			convert = bpf_sock_convert_ctx_access;
			break;
		case PTR_TO_TCP_SOCK:
			convert = bpf_tcp_sock_convert_ctx_access;
			break;
		case PTR_TO_XDP_SOCK:
			convert = bpf_xdp_sock_convert_ctx_access;
			break;
		default:
			continue;
		}

		u32 ctx_field_size = u32(aux->ctx_field_size);
		u32 size = u32(bpf_size_to_bytes(BPF_SIZE(insn->code)));
		size_default = ctx_field_size;
		// A field wider than the machine word is read a word at a time.
		if (size_default > sizeof(long) && !(size_default % sizeof(long)))
			size_default = sizeof(long);
		bool is_narrower_load = size < ctx_field_size;
		off = u32(insn->off);
		if (is_narrower_load) {
			if (type == BPF_WRITE) {
				verbose(env, "bpf verifier narrow ctx access misconfigured\n");
				return -EINVAL;
			}
			u8 size_code = BPF_H;
			if (ctx_field_size == 4)
				size_code = BPF_W;
			else if (ctx_field_size == 8)
				size_code = BPF_DW;
			insn->off = s16(off & ~(size_default - 1));
			insn->code = BPF_LDX | BPF_MEM | size_code;
		}
		target_size = 0;
		u32 cnt = convert(type, insn, insn_buf, env->prog, &target_size);
		if (cnt == 0 || cnt >= insn_buf_size || (ctx_field_size && !target_size)) {
			verbose(env, "bpf verifier is misconfigured\n");
			return -EINVAL;
		}
		if (is_narrower_load && size < target_size) {
			u8 shift = u8((off & (size_default - 1)) * 8);
			if (shift && cnt + 1 >= insn_buf_size) {
				verbose(env, "bpf verifier narrow ctx load misconfigured\n");
				return -EINVAL;
			}
			if (ctx_field_size <= 4) {
				if (shift)
					insn_buf[cnt++] = BPF_ALU32_IMM(BPF_RSH, insn->dst_reg, shift);
				insn_buf[cnt++] = BPF_ALU32_IMM(BPF_AND, insn->dst_reg, s32((1ULL << size * 8) - 1));
			} else {
				if (shift)
					insn_buf[cnt++] = BPF_ALU64_IMM(BPF_RSH, insn->dst_reg, shift);
				insn_buf[cnt++] = BPF_ALU32_IMM(BPF_AND, insn->dst_reg, s32((1ULL << size * 8) - 1));
			}
		}
		struct bpf_prog *new_prog = bpf_patch_insn_data(env, i + u32(delta), insn_buf, cnt);
		if (!new_prog)
			return -ENOMEM;
		delta += int(cnt) - 1;
		env->prog = new_prog;
	}
	return 0;
}

int fixup_bpf_calls(struct bpf_verifier_env *env)
{
	struct bpf_prog *prog = env->prog;
	struct bpf_insn insn_buf[insn_buf_size];
	int delta = 0;
	const u32 insn_cnt = prog->len;

	for (u32 i = 0; i < insn_cnt; i++) {
		struct bpf_insn *insn = prog->insnsi + i + delta;
		u32 idx = i + u32(delta);
		u8 cls = BPF_CLASS(insn->code);
		u8 op = BPF_OP(insn->code);
		struct bpf_prog *new_prog;
		u32 cnt;

		if ((cls == BPF_ALU || cls == BPF_ALU64) && BPF_SRC(insn->code) == BPF_X &&
		    (op == BPF_DIV || op == BPF_MOD)) {
			// A zero divisor yields 0 for a division and leaves the
			// dividend for a modulo.
			bool is64 = cls == BPF_ALU64;
			u8 jmp = is64 ? BPF_JMP : BPF_JMP32;
			if (op == BPF_DIV) {
				insn_buf[0] = BPF_RAW_INSN(u8(jmp | BPF_JNE | BPF_K), insn->src_reg, 0, 2, 0);
				insn_buf[1] = BPF_ALU32_REG(BPF_XOR, insn->dst_reg, insn->dst_reg);
				insn_buf[2] = BPF_JMP_A(1);
				insn_buf[3] = *insn;
				cnt = 4;
			} else if (is64) {
				insn_buf[0] = BPF_RAW_INSN(u8(jmp | BPF_JEQ | BPF_K), insn->src_reg, 0, 1, 0);
				insn_buf[1] = *insn;
				cnt = 2;
			} else {
				insn_buf[0] = BPF_RAW_INSN(u8(jmp | BPF_JEQ | BPF_K), insn->src_reg, 0, 2, 0);
				insn_buf[1] = *insn;
				insn_buf[2] = BPF_JMP_A(1);
				insn_buf[3] = BPF_MOV32_REG(insn->dst_reg, insn->dst_reg);
				cnt = 4;
			}
			new_prog = bpf_patch_insn_data(env, idx, insn_buf, cnt);
			if (!new_prog)
				return -ENOMEM;
			delta += int(cnt) - 1;
			env->prog = prog = new_prog;
			continue;
		}

		if (cls == BPF_LD && (BPF_MODE(insn->code) == BPF_ABS || BPF_MODE(insn->code) == BPF_IND)) {
			int n = env->ops->gen_ld_abs ? env->ops->gen_ld_abs(insn, insn_buf) : 0;
			if (n <= 0 || n >= int(insn_buf_size)) {
				verbose(env, "bpf verifier is misconfigured\n");
				return -EINVAL;
			}
			cnt = u32(n);
			new_prog = bpf_patch_insn_data(env, idx, insn_buf, cnt);
			if (!new_prog)
				return -ENOMEM;
			delta += int(cnt) - 1;
			env->prog = prog = new_prog;
			continue;
		}

		if (insn->code == (BPF_ALU64 | BPF_ADD | BPF_X) || insn->code == (BPF_ALU64 | BPF_SUB | BPF_X)) {
			const u8 code_add = BPF_ALU64 | BPF_ADD | BPF_X;
			const u8 code_sub = BPF_ALU64 | BPF_SUB | BPF_X;
			struct bpf_insn_aux_data *aux = &env->insn_aux_data[idx];
			if (!aux->alu_state || aux->alu_state == BPF_ALU_NON_POINTER)
				continue;
			bool isneg = aux->alu_state & BPF_ALU_NEG_VALUE;
			bool issrc = (aux->alu_state & BPF_ALU_SANITIZE) == BPF_ALU_SANITIZE_SRC;
			bool isimm = aux->alu_state & BPF_ALU_IMMEDIATE;
			u8 off_reg = issrc ? insn->src_reg : insn->dst_reg;
			struct bpf_insn *patch = insn_buf;
			if (isimm) {
				*patch++ = BPF_MOV32_IMM(BPF_REG_AX, s32(aux->alu_limit));
			} else {
				// AX is the offset when it lies in [0, limit],
				// else 0: no speculation leaves the object.
				if (isneg)
					*patch++ = BPF_ALU64_IMM(BPF_MUL, off_reg, -1);
				*patch++ = BPF_MOV32_IMM(BPF_REG_AX, s32(aux->alu_limit));
				*patch++ = BPF_ALU64_REG(BPF_SUB, BPF_REG_AX, off_reg);
				*patch++ = BPF_ALU64_REG(BPF_OR, BPF_REG_AX, off_reg);
				*patch++ = BPF_ALU64_IMM(BPF_NEG, BPF_REG_AX, 0);
				*patch++ = BPF_ALU64_IMM(BPF_ARSH, BPF_REG_AX, 63);
				*patch++ = BPF_ALU64_REG(BPF_AND, BPF_REG_AX, off_reg);
			}
			if (!issrc)
				*patch++ = BPF_MOV64_REG(insn->dst_reg, insn->src_reg);
			insn->src_reg = BPF_REG_AX;
			if (isneg)
				insn->code = insn->code == code_add ? code_sub : code_add;
			*patch++ = *insn;
			if (issrc && isneg && !isimm)
				*patch++ = BPF_ALU64_IMM(BPF_MUL, off_reg, -1);
			cnt = u32(patch - insn_buf);
			new_prog = bpf_patch_insn_data(env, idx, insn_buf, cnt);
			if (!new_prog)
				return -ENOMEM;
			delta += int(cnt) - 1;
			env->prog = prog = new_prog;
			continue;
		}

		if (insn->code != (BPF_JMP | BPF_CALL) || insn->src_reg == BPF_PSEUDO_CALL)
			continue;
		if (insn->imm == BPF_FUNC_get_route_realm)
			prog->dst_needed = 1;
		if (insn->imm == BPF_FUNC_get_prandom_u32)
			bpf_user_rnd_init_once();
		if (insn->imm == BPF_FUNC_tail_call) {
			// The callee may use any stack and any packet offset.
			prog->cb_access = 1;
			prog->aux->stack_depth = MAX_BPF_STACK;
			prog->aux->max_pkt_offset = 0xffff;
			insn->imm = 0;
			insn->code = BPF_JMP | BPF_TAIL_CALL;
			unsigned long state = env->insn_aux_data[idx].map_ptr_state;
			if (!(state & BPF_MAP_PTR_UNPRIV))
				continue;
			if (state & BPF_MAP_PTR_POISON) {
				verbose(env, "tail_call abusing map_ptr\n");
				return -EINVAL;
			}
			// Even speculation stays within the array.
			auto *map =
				reinterpret_cast<struct bpf_map *>(state & ~(BPF_MAP_PTR_UNPRIV | BPF_MAP_PTR_POISON));
			insn_buf[0] = BPF_JMP_IMM(BPF_JGE, BPF_REG_3, s32(map->max_entries), 2);
			insn_buf[1] = BPF_ALU32_IMM(BPF_AND, BPF_REG_3,
						    s32(container_of(map, struct bpf_array, map)->index_mask));
			insn_buf[2] = *insn;
			new_prog = bpf_patch_insn_data(env, idx, insn_buf, 3);
			if (!new_prog)
				return -ENOMEM;
			delta += 2;
			env->prog = prog = new_prog;
			continue;
		}
		const struct bpf_func_proto *fn = env->ops->get_func_proto(insn->imm, env->prog);
		if (!fn || !fn->func) {
			verbose(env, "kernel subsystem misconfigured func %s#%d\n", func_id_name(insn->imm), insn->imm);
			return -EFAULT;
		}
		insn->imm = s32(reinterpret_cast<unsigned long>(fn->func) -
				reinterpret_cast<unsigned long>(__bpf_call_base));
	}
	return 0;
}

// The interpreter zero-extends every 32-bit result itself, so nothing
// is inserted where a 64-bit reader needs the upper half clear.  In the
// test mode the upper half of a 32-bit result no reader takes whole is
// filled with random bits, so that a check that wrongly let a program
// read it shows.
int opt_subreg_zext_lo32_rnd_hi32(struct bpf_verifier_env *env, const union bpf_attr *attr)
{
	if (!(attr->prog_flags & BPF_F_TEST_RND_HI32))
		return 0;
	u32 len = env->prog->len;
	int delta = 0;
	for (u32 i = 0; i < len; i++) {
		u32 idx = i + u32(delta);
		const struct bpf_insn insn = env->prog->insnsi[idx];
		u8 cls = BPF_CLASS(insn.code), mode = BPF_MODE(insn.code);
		if (env->insn_aux_data[idx].zext_dst || !insn_has_def32(env, &insn)) {
			// The second half of a 64-bit immediate is no instruction.
			if (insn.code == (BPF_LD | BPF_IMM | BPF_DW))
				i++;
			continue;
		}
		// A context load may yet be a wider load in disguise.
		if (cls == BPF_LDX && env->insn_aux_data[idx].ptr_type == PTR_TO_CTX)
			continue;
		u8 dst = cls == BPF_LD && (mode == BPF_ABS || mode == BPF_IND) ? u8(BPF_REG_0) : insn.dst_reg;
		const struct bpf_insn patch[] = {
			insn,
			BPF_MOV64_IMM(BPF_REG_AX, s32(get_random_u32())),
			BPF_ALU64_IMM(BPF_LSH, BPF_REG_AX, 32),
			BPF_ALU64_REG(BPF_OR, dst, BPF_REG_AX),
		};
		struct bpf_prog *new_prog = bpf_patch_insn_data(env, idx, patch, ARRAY_SIZE(patch));
		if (!new_prog)
			return -ENOMEM;
		delta += int(ARRAY_SIZE(patch)) - 1;
	}
	return 0;
}

} // extern "C"

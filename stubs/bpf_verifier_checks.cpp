// Stand-ins for the verifier checks not built yet: function and line
// records, which need type information.
#include <ovrin/bpf.h>
#include <ovrin/bpf_verifier.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>

#include "../kernel/bpf/disasm.h"

namespace {

int check_abnormal_return(struct bpf_verifier_env *env)
{
	for (u32 i = 1; i < env->subprog_cnt; i++) {
		if (env->subprog_info[i].has_ld_abs) {
			verbose(env, "LD_ABS is not allowed in subprogs without BTF\n");
			return -EINVAL;
		}
		if (env->subprog_info[i].has_tail_call) {
			verbose(env, "tail_call is not allowed in subprogs without BTF\n");
			return -EINVAL;
		}
	}
	return 0;
}

int check_map_prog_compatibility(struct bpf_verifier_env *env, struct bpf_map *map, struct bpf_prog *prog)
{
	if (map_value_has_spin_lock(map) && prog->type == BPF_PROG_TYPE_SOCKET_FILTER) {
		verbose(env, "tracing progs cannot use bpf_spin_lock yet\n");
		return -EINVAL;
	}
	if (map->map_type == BPF_MAP_TYPE_STRUCT_OPS) {
		verbose(env, "bpf_struct_ops map cannot be used in prog\n");
		return -EINVAL;
	}
	return 0;
}

// A 64-bit immediate load naming a map (by descriptor, or a value in
// it): the map's address, held once however often it is named.
int resolve_map_ref(struct bpf_verifier_env *env, struct bpf_insn *insn, u32 i)
{
	int err;
	if (insn->src_reg == BPF_PSEUDO_BTF_ID) {
		verbose(env, "kernel is missing BTF, make sure CONFIG_DEBUG_INFO_BTF=y is specified in Kconfig.\n");
		return -EINVAL;
	}
	if ((insn->src_reg != BPF_PSEUDO_MAP_FD && insn->src_reg != BPF_PSEUDO_MAP_VALUE) ||
	    (insn->src_reg == BPF_PSEUDO_MAP_FD && insn[1].imm != 0)) {
		verbose(env, "unrecognized bpf_ld_imm64 insn\n");
		return -EINVAL;
	}
	struct fd f = fdget(u32(insn->imm));
	struct bpf_map *map = __bpf_map_get(f.file);
	if (IS_ERR(map)) {
		verbose(env, "fd %d is not pointing to valid bpf_map\n", insn->imm);
		fdput(f);
		return int(PTR_ERR(map));
	}
	err = check_map_prog_compatibility(env, map, env->prog);
	if (err) {
		fdput(f);
		return err;
	}
	struct bpf_insn_aux_data *aux = &env->insn_aux_data[i];
	u64 addr;
	if (insn->src_reg == BPF_PSEUDO_MAP_FD) {
		addr = reinterpret_cast<unsigned long>(map);
	} else {
		u32 off = u32(insn[1].imm);
		if (off >= BPF_MAX_VAR_OFF) {
			verbose(env, "direct value offset of %u is not allowed\n", off);
			fdput(f);
			return -EINVAL;
		}
		if (!map->ops->map_direct_value_addr) {
			verbose(env, "no direct value access support for this map type\n");
			fdput(f);
			return -EINVAL;
		}
		err = map->ops->map_direct_value_addr(map, &addr, off);
		if (err) {
			verbose(env, "invalid access to map value pointer, value_size=%u off=%u\n",
				map->value_size, off);
			fdput(f);
			return err;
		}
		aux->map_off = off;
		addr += off;
	}
	insn[0].imm = s32(u32(addr));
	insn[1].imm = s32(u32(addr >> 32));

	u32 j;
	for (j = 0; j < env->used_map_cnt; j++)
		if (env->used_maps[j] == map)
			break;
	if (j == env->used_map_cnt) {
		if (env->used_map_cnt >= MAX_USED_MAPS) {
			fdput(f);
			return -E2BIG;
		}
		bpf_map_inc(map);
		env->used_maps[env->used_map_cnt++] = map;
	}
	aux->map_index = j;
	fdput(f);
	return 0;
}

} // namespace

extern "C" {

// Function and line records need type information, which cannot be
// loaded yet: a program that sends any is refused by the look-up of its
// type information.
int check_btf_info(struct bpf_verifier_env *env, const union bpf_attr *attr, user_ptr<union bpf_attr> uattr)
{
	if (!attr->func_info_cnt && !attr->line_info_cnt)
		return check_abnormal_return(env);
	struct btf *btf = btf_get_by_fd(int(attr->prog_btf_fd));
	if (IS_ERR(btf))
		return int(PTR_ERR(btf));
	btf_put(btf);
	return -EINVAL;
}

int check_attach_btf_id(struct bpf_verifier_env *env)
{
	struct bpf_prog *prog = env->prog;
	if (prog->aux->sleepable && prog->type != BPF_PROG_TYPE_TRACING && prog->type != BPF_PROG_TYPE_QFX) {
		verbose(env, "Only fentry/fexit/fmod_ret and qfx programs can be sleepable\n");
		return -EINVAL;
	}
	return 0;
}

// The encoding of loads and stores, the public opcodes, and the maps the
// 64-bit immediate loads name (held once each, at most 64).
int resolve_pseudo_ldimm64(struct bpf_verifier_env *env)
{
	struct bpf_insn *insn = env->prog->insnsi;
	u32 insn_cnt = env->prog->len;
	int err = bpf_prog_calc_tag(env->prog);
	if (err)
		return err;
	for (u32 i = 0; i < insn_cnt; i++, insn++) {
		if (BPF_CLASS(insn->code) == BPF_LDX && (BPF_MODE(insn->code) != BPF_MEM || insn->imm != 0)) {
			verbose(env, "BPF_LDX uses reserved fields\n");
			return -EINVAL;
		}
		if (BPF_CLASS(insn->code) == BPF_STX &&
		    ((BPF_MODE(insn->code) != BPF_MEM && BPF_MODE(insn->code) != BPF_XADD) || insn->imm != 0)) {
			verbose(env, "BPF_STX uses reserved fields\n");
			return -EINVAL;
		}
		if (insn->code == (BPF_LD | BPF_IMM | BPF_DW)) {
			if (i == insn_cnt - 1 || insn[1].code != 0 || insn[1].dst_reg != 0 || insn[1].src_reg != 0 ||
			    insn[1].off != 0) {
				verbose(env, "invalid bpf_ld_imm64 insn\n");
				return -EINVAL;
			}
			if (insn->src_reg != 0) {
				err = resolve_map_ref(env, insn, i);
				if (err)
					return err;
			}
			insn++;
			i++;
			continue;
		}
		if (!bpf_opcode_in_insntable(insn->code)) {
			verbose(env, "unknown opcode %02x\n", insn->code);
			return -EINVAL;
		}
	}
	return 0;
}

// Without function records no prototype exists to match.
int btf_check_func_arg_match(struct bpf_verifier_env *env, int subprog, struct bpf_reg_state *regs)
{
	return env->prog->aux->func_info ? 0 : -EINVAL;
}

int btf_prepare_func_args(struct bpf_verifier_env *env, int subprog, struct bpf_reg_state *regs)
{
	return -EINVAL;
}

// The interpreter needs no zero-extension instructions.
int opt_subreg_zext_lo32_rnd_hi32(struct bpf_verifier_env *env, const union bpf_attr *attr)
{
	return 0;
}

} // extern "C"

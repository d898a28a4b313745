// What the loader sends beside the instructions: function and line
// records checked against the program's type information and its
// subprograms, the sleepable flag, and the maps 64-bit immediate loads
// name, bound to the program.
#include <ovrin/bpf.h>
#include <ovrin/bpf_verifier.h>
#include <ovrin/btf.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/kallsyms.h>
#include <ovrin/mm.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>

#include "disasm.h"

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
			verbose(env, "invalid access to map value pointer, value_size=%u off=%u\n", map->value_size,
				off);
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

constexpr u32 min_func_info_rec = sizeof(struct bpf_func_info);
constexpr u32 max_info_rec = 252;
constexpr u32 min_line_info_rec = sizeof(struct bpf_line_info);
constexpr u32 max_linfo = 134217727;

int check_btf_func(struct bpf_verifier_env *env, const union bpf_attr *attr, user_ptr<union bpf_attr> uattr)
{
	struct bpf_prog *prog = env->prog;
	const struct btf *btf = prog->aux->btf;
	u32 nfuncs = attr->func_info_cnt;
	if (!nfuncs)
		return check_abnormal_return(env);
	if (nfuncs != env->subprog_cnt) {
		verbose(env, "number of funcs in func_info doesn't match number of subprogs\n");
		return -EINVAL;
	}
	u32 urec_size = attr->func_info_rec_size;
	if (urec_size < min_func_info_rec || urec_size > max_info_rec || urec_size % sizeof(u32)) {
		verbose(env, "invalid func info rec size %u\n", urec_size);
		return -EINVAL;
	}
	auto *krecord = static_cast<struct bpf_func_info *>(
		kvzalloc(nfuncs * sizeof(struct bpf_func_info), GFP_KERNEL | __GFP_NOWARN));
	auto *info_aux = static_cast<struct bpf_func_info_aux *>(
		kcalloc(nfuncs, sizeof(struct bpf_func_info_aux), GFP_KERNEL | __GFP_NOWARN));
	int ret = -ENOMEM;
	if (!krecord || !info_aux)
		goto err_free;
	for (u32 i = 0; i < nfuncs; i++) {
		auto urecord = u64_to_user_ptr<const u8>(attr->func_info) + long(u64(i) * urec_size);
		ret = bpf_check_uarg_tail_zero(urecord.cast<const void>(), min_func_info_rec, urec_size);
		if (ret) {
			if (ret == -E2BIG) {
				verbose(env, "nonzero tailing record in func info");
				// The loader learns the size this kernel reads.
				if (put_user(min_func_info_rec, user_member(uattr, func_info_rec_size)))
					ret = -EFAULT;
			}
			goto err_free;
		}
		ret = -EFAULT;
		if (copy_from_user(&krecord[i], urecord.cast<const void>(), min_func_info_rec))
			goto err_free;
		ret = -EINVAL;
		if (i == 0) {
			if (krecord[i].insn_off) {
				verbose(env, "nonzero insn_off %u for the first func info record", krecord[i].insn_off);
				goto err_free;
			}
		} else if (krecord[i].insn_off <= krecord[i - 1].insn_off) {
			verbose(env, "same or smaller insn offset (%u) than previous func info record (%u)",
				krecord[i].insn_off, krecord[i - 1].insn_off);
			goto err_free;
		}
		if (env->subprog_info[i].start != krecord[i].insn_off) {
			verbose(env, "func_info BTF section doesn't match subprog layout in BPF program\n");
			goto err_free;
		}
		const struct btf_type *type = btf_type_by_id(btf, krecord[i].type_id);
		if (!type || !btf_type_is_func(type)) {
			verbose(env, "invalid type id %d in func info", krecord[i].type_id);
			goto err_free;
		}
		info_aux[i].linkage = btf_type_vlen(type);
		const struct btf_type *proto = btf_type_by_id(btf, type->type);
		if (!proto || !btf_type_is_func_proto(proto))
			goto err_free;
		if (i) {
			// Only a function that returns an int may end the program.
			const struct btf_type *ret_type = btf_type_skip_modifiers(btf, proto->type, nullptr);
			bool returns_int = ret_type && ((btf_type_is_int(ret_type) && ret_type->size <= 8) ||
							btf_type_is_enum(ret_type));
			if (!returns_int && env->subprog_info[i].has_ld_abs) {
				verbose(env, "LD_ABS is only allowed in functions that return 'int'.\n");
				goto err_free;
			}
			if (!returns_int && env->subprog_info[i].has_tail_call) {
				verbose(env, "tail_call is only allowed in functions that return 'int'.\n");
				goto err_free;
			}
		}
	}
	prog->aux->func_info = krecord;
	prog->aux->func_info_cnt = nfuncs;
	prog->aux->func_info_aux = info_aux;
	return 0;

err_free:
	kvfree(krecord);
	kfree(info_aux);
	return ret;
}

int check_btf_line(struct bpf_verifier_env *env, const union bpf_attr *attr, user_ptr<union bpf_attr> uattr)
{
	struct bpf_prog *prog = env->prog;
	const struct btf *btf = prog->aux->btf;
	u32 nr_linfo = attr->line_info_cnt;
	if (!nr_linfo)
		return 0;
	if (nr_linfo > max_linfo)
		return -EINVAL;
	u32 rec_size = attr->line_info_rec_size;
	if (rec_size < min_line_info_rec || rec_size > max_info_rec || rec_size % sizeof(u32))
		return -EINVAL;
	auto *linfo = static_cast<struct bpf_line_info *>(
		kvzalloc(nr_linfo * sizeof(struct bpf_line_info), GFP_KERNEL | __GFP_NOWARN));
	if (!linfo)
		return -ENOMEM;
	struct bpf_subprog_info *sub = env->subprog_info;
	u32 s = 0, ncopy = min_line_info_rec, prev_offset = 0;
	int err = 0;
	for (u32 i = 0; i < nr_linfo; i++) {
		auto ulinfo = u64_to_user_ptr<const u8>(attr->line_info) + long(u64(i) * rec_size);
		err = bpf_check_uarg_tail_zero(ulinfo.cast<const void>(), ncopy, rec_size);
		if (err) {
			if (err == -E2BIG) {
				verbose(env, "nonzero tailing record in line_info");
				if (put_user(ncopy, user_member(uattr, line_info_rec_size)))
					err = -EFAULT;
			}
			goto err_free;
		}
		if (copy_from_user(&linfo[i], ulinfo.cast<const void>(), ncopy)) {
			err = -EFAULT;
			goto err_free;
		}
		err = -EINVAL;
		// Strictly increasing, inside the program.
		if ((i && linfo[i].insn_off <= prev_offset) || linfo[i].insn_off >= prog->len) {
			verbose(env, "Invalid line_info[%u].insn_off:%u (prev_offset:%u prog->len:%u)\n", i,
				linfo[i].insn_off, prev_offset, prog->len);
			goto err_free;
		}
		if (!prog->insnsi[linfo[i].insn_off].code) {
			verbose(env, "Invalid insn code at line_info[%u].insn_off\n", i);
			goto err_free;
		}
		if (!btf_name_by_offset(btf, linfo[i].line_off) || !btf_name_by_offset(btf, linfo[i].file_name_off)) {
			verbose(env, "Invalid line_info[%u].line_off or .file_name_off\n", i);
			goto err_free;
		}
		if (s != env->subprog_cnt) {
			if (linfo[i].insn_off == sub[s].start) {
				sub[s].linfo_idx = i;
				s++;
			} else if (sub[s].start < linfo[i].insn_off) {
				verbose(env, "missing bpf_line_info for func#%u\n", s);
				goto err_free;
			}
		}
		prev_offset = linfo[i].insn_off;
	}
	if (s != env->subprog_cnt) {
		verbose(env, "missing bpf_line_info for %u funcs starting from func#%u\n", env->subprog_cnt - s, s);
		err = -EINVAL;
		goto err_free;
	}
	prog->aux->linfo = linfo;
	prog->aux->nr_linfo = nr_linfo;
	return 0;

err_free:
	kvfree(linfo);
	return err;
}

} // namespace

extern "C" {

int check_btf_info(struct bpf_verifier_env *env, const union bpf_attr *attr, user_ptr<union bpf_attr> uattr)
{
	if (!attr->func_info_cnt && !attr->line_info_cnt)
		return check_abnormal_return(env);
	struct btf *btf = btf_get_by_fd(int(attr->prog_btf_fd));
	if (IS_ERR(btf))
		return int(PTR_ERR(btf));
	// The program holds it from here, also when the load fails later.
	env->prog->aux->btf = btf;
	int err = check_btf_func(env, attr, uattr);
	if (err)
		return err;
	return check_btf_line(env, attr, uattr);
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

int bpf_check_attach_target(struct bpf_verifier_log *log, const struct bpf_prog *prog, const struct bpf_prog *tgt_prog,
			    u32 btf_id, struct bpf_attach_target_info *tgt_info)
{
	bool prog_extension = prog->type == BPF_PROG_TYPE_EXT;
	if (!btf_id) {
		bpf_log(log, "Tracing programs must provide btf_id\n");
		return -EINVAL;
	}
	const struct btf *btf = tgt_prog ? tgt_prog->aux->btf : btf_vmovrin;
	if (!btf) {
		bpf_log(log, "FENTRY/FEXIT program can only be attached to another program annotated with BTF\n");
		return -EINVAL;
	}
	const struct btf_type *t = btf_type_by_id(btf, btf_id);
	if (!t) {
		bpf_log(log, "attach_btf_id %u is invalid\n", btf_id);
		return -EINVAL;
	}
	const char *tname = btf_name_by_offset(btf, t->name_off);
	if (!tname || !*tname) {
		bpf_log(log, "attach_btf_id %u doesn't have a name\n", btf_id);
		return -EINVAL;
	}

	// A program target is one of its functions, by its function record.
	int subprog = -1;
	bool conservative = true;
	if (tgt_prog) {
		const struct bpf_prog_aux *aux = tgt_prog->aux;
		for (u32 i = 0; i < aux->func_info_cnt; i++)
			if (aux->func_info[i].type_id == btf_id) {
				subprog = int(i);
				break;
			}
		if (subprog < 0) {
			bpf_log(log, "Subprog %s doesn't exist\n", tname);
			return -EINVAL;
		}
		conservative = aux->func_info_aux[subprog].unreliable;
		if (prog_extension) {
			if (conservative) {
				bpf_log(log, "Cannot replace static functions\n");
				return -EINVAL;
			}
			if (!prog->jit_requested) {
				bpf_log(log, "Extension programs should be JITed\n");
				return -EINVAL;
			}
		}
		if (!tgt_prog->jited) {
			bpf_log(log, "Can attach to only JITed progs\n");
			return -EINVAL;
		}
		if (tgt_prog->type == prog->type) {
			// Chains of programs of one type on one another could
			// nest without end.
			bpf_log(log, "Cannot recursively attach\n");
			return -EINVAL;
		}
		if (tgt_prog->type == BPF_PROG_TYPE_TRACING && prog_extension &&
		    (tgt_prog->expected_attach_type == BPF_TRACE_FENTRY ||
		     tgt_prog->expected_attach_type == BPF_TRACE_FEXIT)) {
			// Their trampolines are fixed once made: an extension
			// could not be swapped into one.
			bpf_log(log, "Cannot extend fentry/fexit\n");
			return -EINVAL;
		}
	} else if (prog_extension) {
		bpf_log(log, "Cannot replace kernel functions\n");
		return -EINVAL;
	}

	long addr = 0;
	int ret;
	switch (prog->expected_attach_type) {
	case BPF_TRACE_RAW_TP:
		if (tgt_prog) {
			bpf_log(log, "Only FENTRY/FEXIT progs are attachable to another BPF prog\n");
			return -EINVAL;
		}
		if (btf_type_kind(t) != BTF_KIND_TYPEDEF) {
			bpf_log(log, "attach_btf_id %u is not a typedef\n", btf_id);
			return -EINVAL;
		}
		if (strncmp(tname, "btf_trace_", 10)) {
			bpf_log(log, "attach_btf_id %u points to wrong type name %s\n", btf_id, tname);
			return -EINVAL;
		}
		tname += 10;
		// The typedef names a pointer to the probe's prototype.
		t = btf_type_by_id(btf, t->type);
		if (!t || !btf_type_is_ptr(t))
			return -EINVAL;
		t = btf_type_by_id(btf, t->type);
		if (!t || !btf_type_is_func_proto(t))
			return -EINVAL;
		break;
	case BPF_TRACE_ITER:
		if (!btf_type_is_func(t)) {
			bpf_log(log, "attach_btf_id %u is not a function\n", btf_id);
			return -EINVAL;
		}
		t = btf_type_by_id(btf, t->type);
		if (!t || !btf_type_is_func_proto(t))
			return -EINVAL;
		ret = btf_distill_func_proto(log, btf, t, tname, &tgt_info->fmodel);
		if (ret)
			return ret;
		break;
	default:
		if (!prog_extension)
			return -EINVAL;
		[[fallthrough]];
	case BPF_MODIFY_RETURN:
	case BPF_QFX_MAC:
	case BPF_TRACE_FENTRY:
	case BPF_TRACE_FEXIT:
		if (!btf_type_is_func(t)) {
			bpf_log(log, "attach_btf_id %u is not a function\n", btf_id);
			return -EINVAL;
		}
		if (prog_extension && btf_check_type_match(log, prog, btf, t))
			return -EINVAL;
		t = btf_type_by_id(btf, t->type);
		if (!t || !btf_type_is_func_proto(t))
			return -EINVAL;
		// An extension attached once goes on replacing functions of
		// programs like its first target only.
		if ((prog->aux->saved_dst_prog_type || prog->aux->saved_dst_attach_type) &&
		    (!tgt_prog || prog->aux->saved_dst_prog_type != tgt_prog->type ||
		     prog->aux->saved_dst_attach_type != tgt_prog->expected_attach_type))
			return -EINVAL;
		// A static function's prototype may not be what the compiler
		// made of it: the model is then the widest call.
		ret = btf_distill_func_proto(log, btf, tgt_prog && conservative ? nullptr : t, tname,
					     &tgt_info->fmodel);
		if (ret < 0)
			return ret;
		if (tgt_prog) {
			const struct bpf_prog *fn = tgt_prog;
			if (subprog) {
				if (!tgt_prog->aux->func || u32(subprog) >= tgt_prog->aux->func_cnt)
					return -EINVAL;
				fn = tgt_prog->aux->func[subprog];
			}
			addr = reinterpret_cast<long>(fn->bpf_func);
		} else {
			addr = long(kallsyms_lookup_name(tname));
			if (!addr) {
				bpf_log(log, "The address of function %s cannot be found\n", tname);
				return -ENOENT;
			}
		}
		// Security hooks are called where their callers may sleep and
		// report errors through their return: only they may be entered
		// by sleepable programs or have their results replaced.
		if (prog->aux->sleepable) {
			if (tgt_prog || strncmp(tname, "security_", 9)) {
				bpf_log(log, "%s is not sleepable\n", tname);
				return -EINVAL;
			}
		} else if (prog->expected_attach_type == BPF_MODIFY_RETURN) {
			if (tgt_prog) {
				bpf_log(log, "can't modify return codes of BPF programs\n");
				return -EINVAL;
			}
			if (strncmp(tname, "security_", 9)) {
				bpf_log(log, "%s() is not modifiable\n", tname);
				return -EINVAL;
			}
		}
		break;
	}
	tgt_info->tgt_addr = addr;
	tgt_info->tgt_name = tname;
	tgt_info->tgt_type = t;
	return 0;
}

} // extern "C"

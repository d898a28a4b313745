// Range helpers of the scalar bounds tracking that pointer arithmetic
// also uses; private to verifier_bounds.cpp and verifier_ptr_alu.cpp.
#pragma once

#include <ovrin/bpf_verifier.h>

extern "C" {

void mark_reg32_unbounded(struct bpf_reg_state *reg);
bool signed_add_overflows(s64 a, s64 b);
bool signed_add32_overflows(s32 a, s32 b);
bool signed_sub_overflows(s64 a, s64 b);
bool signed_sub32_overflows(s32 a, s32 b);
// The mnemonic of an ALU instruction's operation, for the log.
const char *verifier_op_text(const struct bpf_insn *insn);
int adjust_ptr_min_max_vals(struct bpf_verifier_env *env, struct bpf_insn *insn, const struct bpf_reg_state *ptr_reg,
			    const struct bpf_reg_state *off_reg);

} // extern "C"

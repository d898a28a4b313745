// The instruction printer: one instruction as one line of text, handed
// to the caller's print function; the caller may name call targets and
// render 64-bit immediates.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/filter.h>
#include <ovrin/types.h>

typedef __printf(2, 3) void (*bpf_insn_print_t)(void *private_data, const char *, ...);
typedef const char *(*bpf_insn_revmap_call_t)(void *private_data, const struct bpf_insn *insn);
typedef const char *(*bpf_insn_print_imm_t)(void *private_data, const struct bpf_insn *insn, u64 full_imm);

struct bpf_insn_cbs {
	bpf_insn_print_t cb_print;
	bpf_insn_revmap_call_t cb_call;
	bpf_insn_print_imm_t cb_imm;
	void *private_data;
};

__BEGIN_DECLS
extern const char *const bpf_class_string[8];
extern const char *const bpf_alu_string[16];
// The helper's name ("bpf_" and its name), or "unknown".
const char *func_id_name(int id);
// allow_ptr_leaks: map addresses may be shown.
void print_bpf_insn(const struct bpf_insn_cbs *cbs, const struct bpf_insn *insn, bool allow_ptr_leaks);
__END_DECLS

// Site writes of function tracing pass this gate (the images are linked
// with --wrap for the three site writers): the unit image cannot read its
// own memory as kernel text, so while unit_ftrace_sites_writable is set a
// case's sites in data are checked by a plain read and written unchecked,
// each write counted.  Otherwise the real writers run.
#include <asm/insn.h>
#include <ovrin/errno.h>
#include <ovrin/ftrace.h>

#include "image.h"

namespace {

int gate_write(struct dyn_ftrace *rec, unsigned long old, unsigned long new_insn)
{
	if (*reinterpret_cast<const u32 *>(rec->ip) != u32(old))
		return -EINVAL;
	unit_ftrace_site_writes++;
	return ftrace_modify_code(rec->ip, 0, new_insn, false);
}

unsigned long bl(const struct dyn_ftrace *rec, unsigned long addr)
{
	return arm_gen_branch_link(rec->ip, addr);
}

} // namespace

extern "C" {
constinit bool unit_ftrace_sites_writable;
constinit unsigned int unit_ftrace_site_writes;

int __wrap_ftrace_make_nop(struct module *mod, struct dyn_ftrace *rec, unsigned long addr)
{
	if (!unit_ftrace_sites_writable)
		return __real_ftrace_make_nop(mod, rec, addr);
	if (mod)
		rec->arch.mod = mod;
	return gate_write(rec, bl(rec, addr), ARM_MCOUNT_NOP);
}

int __wrap_ftrace_make_call(struct dyn_ftrace *rec, unsigned long addr)
{
	if (!unit_ftrace_sites_writable)
		return __real_ftrace_make_call(rec, addr);
	return gate_write(rec, ARM_MCOUNT_NOP, bl(rec, addr));
}

int __wrap_ftrace_modify_call(struct dyn_ftrace *rec, unsigned long old_addr, unsigned long addr)
{
	if (!unit_ftrace_sites_writable)
		return __real_ftrace_modify_call(rec, old_addr, addr);
	return gate_write(rec, bl(rec, old_addr), bl(rec, addr));
}
}

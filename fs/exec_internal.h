// What the two halves of an exec share (exec.cpp: the execution record,
// the handlers and the copies of the arguments; exec_commit.cpp: the
// commit of the new image and its stack).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/vm_area.h>

struct ovrin_binprm;

// Read-hint bits that mark a stack whose set-up is not finished.
inline constexpr unsigned long VM_STACK_INCOMPLETE_SETUP = VM_RANDREAD | VM_SEQREAD;
// atomic_flags bit 0: no new privileges.
inline constexpr unsigned long PFA_NO_NEW_PRIVS = 1;

__BEGIN_DECLS
// Charges the stack area's pages to the caller's anonymous-page count.
void acct_arg_size(struct ovrin_binprm *bprm, unsigned long pages);
__END_DECLS

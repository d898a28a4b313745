// Asynchronous I/O: what the rest of the system calls.
#pragma once

#include <ovrin/compiler.h>

struct kiocb;
struct mm_struct;

__BEGIN_DECLS
// An address space goes: its contexts are killed, their requests waited
// for (their rings go with the mappings).
void exit_aio(struct mm_struct *mm);
// A file's read or write that finishes later makes an asynchronous
// request cancellable with cancel (other requests are left alone).
void kiocb_set_cancel_fn(struct kiocb *iocb, int (*cancel)(struct kiocb *iocb));
__END_DECLS

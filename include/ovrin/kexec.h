// The crash kernel: what the panic and oops paths ask of it.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct pt_regs;

// A CPU's crash notes: its registers as ELF notes, 180 bytes.
typedef u32 note_buf_t[45];

__BEGIN_DECLS
// The crash-note buffer of each CPU (one here).
extern note_buf_t *crash_notes;
// Whether a crash kernel is loaded and would take over.
bool kexec_crash_loaded(void);
// Enters the crash kernel with the state of regs, if one is loaded.
void __crash_kexec(struct pt_regs *regs);
// Stops the other processors before a crash dump.
void crash_smp_send_stop(void);
__END_DECLS

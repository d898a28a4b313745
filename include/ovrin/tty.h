// Terminals as the rest of the kernel meets them: a session leader's
// controlling terminal, let go when it exits.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// The session loses its controlling terminal (on_exit: its leader exits,
// so the foreground group is hung up).
void disassociate_ctty(int on_exit);
// The terminal audit buffer of an exiting group is flushed.
void tty_audit_exit(void);
// The caller's controlling terminal is hung up (vhangup).
void tty_vhangup_self(void);
__END_DECLS

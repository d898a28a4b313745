// Stand-in for the terminal layer until it is built: no session has a
// controlling terminal, so there is nothing to let go of, flush or hang up.
#include <ovrin/tty.h>

extern "C" {
__weak void disassociate_ctty(int) {}
__weak void tty_audit_exit(void) {}
__weak void tty_vhangup_self(void) {}
}

// Stand-in for the terminal layer until it is built: no session has a
// controlling terminal, so there is nothing to let go of or to flush.
#include <ovrin/tty.h>

extern "C" {
__weak void disassociate_ctty(int) {}
__weak void tty_audit_exit(void) {}
}

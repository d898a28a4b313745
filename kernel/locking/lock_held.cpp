// The switch of the lock-contract checks (<ovrin/lock_held.h>): off unless
// a test image turns it on.
#include <ovrin/lock_held.h>

constinit bool lock_checks_on;

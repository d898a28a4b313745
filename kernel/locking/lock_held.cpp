// The switch of the lock-contract checks (<ovrin/lock_held.h>): off unless
// a test image turns it on.
#include <ovrin/lock_held.h>

constinit DEFINE_STATIC_KEY_FALSE(lock_checks_on);

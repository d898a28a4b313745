// The self-test entry.  No self-tests are built into this system: every
// algorithm passes at once (and /proc/crypto shows "passed", which
// programs read).  The manager's two switches are accepted for
// compatibility; nothing reads them.
#define MODULE_PARAM_PREFIX "cryptomgr."

#include <ovrin/crypto/internal.h>
#include <ovrin/moduleparam.h>

namespace {
constinit bool notests = false;
constinit bool panic_on_fail = false;
} // namespace

module_param(notests, bool, 0644);
module_param(panic_on_fail, bool, 0444);

extern "C" int alg_test(const char *, const char *, u32, u32)
{
	return 0;
}

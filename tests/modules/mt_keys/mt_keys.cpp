// A test module with sites of an image key: module_get events fired from
// its init code and, on request, from its core code.  While a probe is
// attached (mt_probe) the key is on, and the sites must have been patched
// when the module came.
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>
#include <ovrin/trace_module.h>

#include "../mt_probe/mt_probe.h"

namespace {

int fire(const char *, const struct kernel_param *)
{
	trace_module_get(THIS_MODULE, MT_KEYS_MAGIC);
	return 0;
}

const struct kernel_param_ops fire_ops = {.set = fire};

__init int mt_keys_init(void)
{
	trace_module_get(THIS_MODULE, MT_KEYS_MAGIC);
	return 0;
}

void mt_keys_exit(void)
{
}

} // namespace

module_param_cb(fire, &fire_ops, nullptr, 0200);
module_init(mt_keys_init);
module_exit(mt_keys_exit);
MODULE_LICENSE("GPL");

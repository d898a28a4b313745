// A test module with an init function and no exit function: it can only
// be removed by force.
#include <ovrin/module.h>

namespace {

__init int mt_perm_init(void)
{
	return 0;
}

} // namespace

module_init(mt_perm_init);
MODULE_LICENSE("GPL");

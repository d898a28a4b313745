// A test module that uses two of mt_basic's exports (one use of the
// module, one reference): its "sum" is mt_basic_add(2, 3) and "value"
// mt_basic's own, taken at init.
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>

#include "../mt_basic/mt_basic.h"

namespace {

int sum, value;

__init int mt_user_init(void)
{
	sum = mt_basic_add(2, 3);
	value = mt_basic_value();
	return 0;
}

void mt_user_exit(void)
{
}

} // namespace

module_param(sum, int, 0444);
module_param(value, int, 0444);
module_init(mt_user_init);
module_exit(mt_user_exit);
MODULE_LICENSE("GPL");

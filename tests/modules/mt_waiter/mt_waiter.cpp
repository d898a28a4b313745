// A test module that uses mt_slow's export: its load waits while mt_slow
// is still in its init function.
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>

#include "../mt_slow/mt_slow.h"

namespace {

int got;

__init int mt_waiter_init(void)
{
	got = mt_slow_value();
	return 0;
}

void mt_waiter_exit(void)
{
}

} // namespace

module_param(got, int, 0444);
module_init(mt_waiter_init);
module_exit(mt_waiter_exit);
MODULE_LICENSE("GPL");

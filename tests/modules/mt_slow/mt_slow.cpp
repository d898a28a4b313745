// A test module whose init waits until its "release" parameter is set
// (through sysfs, while the module is coming): to 1 it succeeds, to a
// negative errno it fails with it.  Its export is what mt_waiter binds
// to while it waits.
#include <ovrin/compiler.h>
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>
#include <ovrin/printk.h>
#include <ovrin/timer.h>

#include "mt_slow.h"

namespace {

int release;

__init int mt_slow_init(void)
{
	printk(KERN_INFO "mt_slow: waiting for release\n");
	while (!READ_ONCE(release))
		msleep(20);
	return release < 0 ? release : 0;
}

void mt_slow_exit(void)
{
}

} // namespace

module_param(release, int, 0644);

extern "C" int mt_slow_value(void)
{
	return 42;
}
EXPORT_SYMBOL_GPL(mt_slow_value);

module_init(mt_slow_init);
module_exit(mt_slow_exit);
MODULE_LICENSE("GPL");

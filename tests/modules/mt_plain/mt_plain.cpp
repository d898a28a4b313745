// A plain test module, built under several names with different version
// data (tests/modules/modules.cmake): it says when it loads and goes.
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>
#include <ovrin/printk.h>

namespace {

int x;

__init int mt_plain_init(void)
{
	printk(KERN_INFO "%s: loaded x=%d\n", THIS_MODULE->name, x);
	return 0;
}

void mt_plain_exit(void)
{
	printk(KERN_INFO "%s: gone\n", THIS_MODULE->name);
}

} // namespace

module_param(x, int, 0644);
module_init(mt_plain_init);
module_exit(mt_plain_exit);
MODULE_LICENSE("GPL");

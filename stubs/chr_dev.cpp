// Stand-in for the memory devices' start-up (chr_dev_init) until they are
// built: all it does is what it ends with, the terminal core's fixed
// nodes /dev/tty and /dev/console.
#include <ovrin/init.h>
#include <ovrin/tty.h>

namespace {

int __init chr_dev_init()
{
	return tty_init();
}
fs_initcall(chr_dev_init);

} // namespace

// Console unblocking while an oops is printed: oops_in_progress lets the
// console code print even where it would otherwise hold back.
#include <ovrin/bug.h>
#include <ovrin/console.h>
#include <ovrin/printk.h>

extern "C" {
constinit int oops_in_progress = 0;

void bust_spinlocks(int yes)
{
	if (yes) {
		++oops_in_progress;
		return;
	}
	console_unblank();
	if (--oops_in_progress == 0)
		wake_up_klogd();
}
}

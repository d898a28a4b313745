// Stand-in for the system freezer: nothing ever freezes.
#include <ovrin/signal.h>

extern "C" __weak bool try_to_freeze(void)
{
	return false;
}

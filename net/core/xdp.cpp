// XDP's shared helpers, as far as the device core has them: the warning
// a driver's misuse of XDP frames raises.
#include <ovrin/bug.h>
#include <ovrin/xdp.h>

extern "C" void xdp_warn(const char *msg, const char *func, const int line)
{
	WARN(1, "XDP_WARN: %s(line:%d): %s\n", func, line, msg);
}

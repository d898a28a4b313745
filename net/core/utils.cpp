// Services every network layer shares: the rate limit of networking
// messages.
#include <ovrin/jiffies.h>
#include <ovrin/net.h>
#include <ovrin/ratelimit.h>

namespace {

constinit DEFINE_RATELIMIT_STATE(net_ratelimit_state, 5 * HZ, 10);

} // namespace

extern "C" int net_ratelimit(void)
{
	return __ratelimit(&net_ratelimit_state);
}

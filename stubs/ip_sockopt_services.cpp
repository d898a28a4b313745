// Stand-ins for what the IP socket options hand on to services not built
// yet: multicast routing's options (numbers 200 to 212).  Weak, so the
// real ones replace these: no such option is known (-ENOPROTOOPT), and
// none of them is offered to netfilter afterwards.
#include <ovrin/errno.h>
#include <ovrin/mroute.h>

extern "C" {
__weak int ip_mroute_setsockopt(struct sock *, int, sockptr_t, unsigned int)
{
	return -ENOPROTOOPT;
}

__weak int ip_mroute_getsockopt(struct sock *, int, user_ptr<char>, user_ptr<int>)
{
	return -ENOPROTOOPT;
}
}

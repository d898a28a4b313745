// Stand-in for netfilter's socket-option registry (`nf_setsockopt`,
// `nf_getsockopt`): no module registers an option range, so every option
// the IP layer passes on is unknown.  Weak, so the registry replaces it.
#include <ovrin/errno.h>
#include <ovrin/netfilter.h>

extern "C" {
__weak int nf_setsockopt(struct sock *, u8, int, sockptr_t, unsigned int)
{
	return -ENOPROTOOPT;
}

__weak int nf_getsockopt(struct sock *, u8, int, user_ptr<char>, int *)
{
	return -ENOPROTOOPT;
}
}

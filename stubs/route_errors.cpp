// Stand-in for the route layer's redirects to senders of forwarded
// packets (`ip_rt_send_redirect`) until the route-driven ICMP errors are
// built: weak, so the real one replaces it without an edit.  No redirect
// is sent.
#include <ovrin/route.h>

extern "C" __weak void ip_rt_send_redirect(struct sk_buff *skb) {}

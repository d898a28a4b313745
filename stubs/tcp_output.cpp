// Stand-ins for the parts of TCP that transmission calls before they are
// built: MD5 signatures; and the transmission settings of each namespace
// at their defaults.  Weak, so the real ones replace these without an
// edit.
#include "tcp_output.h"

#include <ovrin/init.h>
#include <ovrin/net_namespace.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <ovrin/tcp.h>

extern "C" {
struct stub_tcp_output_record stub_tcp_output;
}

extern "C" void stub_tcp_output_net_defaults(struct net *net)
{
	struct netns_ipv4 *ip = &net->ipv4;
	ip->sysctl_tcp_timestamps = 1;
	ip->sysctl_tcp_sack = 1;
	ip->sysctl_tcp_window_scaling = 1;
	ip->sysctl_tcp_base_mss = TCP_BASE_MSS;
	ip->sysctl_tcp_min_snd_mss = TCP_MIN_SND_MSS;
	ip->sysctl_tcp_probe_threshold = TCP_PROBE_THRESHOLD;
	ip->sysctl_tcp_probe_interval = TCP_PROBE_INTERVAL;
	ip->sysctl_tcp_adv_win_scale = 1;
	ip->sysctl_tcp_tso_win_divisor = 3;
	ip->sysctl_tcp_min_tso_segs = 2;
	ip->sysctl_tcp_limit_output_bytes = 1048576;
	ip->sysctl_tcp_slow_start_after_idle = 1;
}

namespace {

int tcp_output_net_init(struct net *net)
{
	stub_tcp_output_net_defaults(net);
	return 0;
}

constinit struct pernet_operations tcp_output_net_ops = {
	.init = tcp_output_net_init,
};

int tcp_output_settings_init(void)
{
	return register_pernet_subsys(&tcp_output_net_ops);
}
subsys_initcall(tcp_output_settings_init);

} // namespace

extern "C" {

// No signature keys: none, unless a test hands one out.
__weak struct tcp_md5sig_key *tcp_v4_md5_lookup(const struct sock *, const struct sock *)
{
	return stub_tcp_output.md5_key;
}

// The digest is left zero.
__weak int tcp_v4_md5_hash_skb(char *md5_hash, const struct tcp_md5sig_key *, const struct sock *,
			       const struct sk_buff *)
{
	memset(md5_hash, 0, 16);
	return 0;
}

} // extern "C"

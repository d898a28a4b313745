// Connection numbers keyed with secrets of this boot: each secret is drawn
// from the entropy pool the first time something needs it, so that early
// start-up, before the pool is seeded, never uses one.
#include <ovrin/net_namespace.h>
#include <ovrin/random.h>
#include <ovrin/secure_seq.h>
#include <ovrin/siphash.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>

namespace {

struct lazy_key {
	siphash_key_t key;
	bool drawn;
};

constinit lazy_key net_secret = {};
constinit lazy_key ts_secret = {};
constinit DEFINE_SPINLOCK(secret_lock);

const siphash_key_t *secret(lazy_key &k)
{
	if (unlikely(!READ_ONCE(k.drawn))) {
		siphash_key_t fresh;
		get_random_bytes(&fresh, sizeof fresh);
		ovrin::spin_lock_guard lock(secret_lock);
		if (!k.drawn) {
			k.key = fresh;
			WRITE_ONCE(k.drawn, true);
		}
	}
	return &k.key;
}

// The hash plus a clock ticking every 64 ns, so that numbers of a reused
// address and port pair keep moving forward.
u32 seq_scale(u32 seq)
{
	return seq + u32(ktime_get_real_ns() >> 6);
}

} // namespace

extern "C" {

u32 secure_tcp_seq(__be32 saddr, __be32 daddr, __be16 sport, __be16 dport)
{
	u32 hash = u32(siphash_3u32(saddr, daddr, u32(sport) << 16 | dport, secret(net_secret)));
	return seq_scale(hash);
}

u32 secure_tcp_ts_off(const struct net *net, __be32 saddr, __be32 daddr)
{
	if (net->ipv4.sysctl_tcp_timestamps != 1)
		return 0;
	return u32(siphash_2u32(saddr, daddr, secret(ts_secret)));
}

u64 secure_ipv4_port_ephemeral(__be32 saddr, __be32 daddr, __be16 dport)
{
	return siphash_3u32(saddr, daddr, dport, secret(net_secret));
}

u32 secure_ipv6_port_ephemeral(const __be32 *saddr, const __be32 *daddr, __be16 dport)
{
	struct {
		__be32 saddr[4];
		__be32 daddr[4];
		__be16 dport;
		u16 pad;
	} combined = {};
	memcpy(combined.saddr, saddr, sizeof combined.saddr);
	memcpy(combined.daddr, daddr, sizeof combined.daddr);
	combined.dport = dport;
	return u32(siphash(&combined, sizeof combined, secret(net_secret)));
}

} // extern "C"

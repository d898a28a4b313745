// Signing a 1448-byte TCP segment with MD5 (a 20-byte key for the peer,
// found among four), and, for comparison, the MD5 digest alone of the
// same 1,500 bytes in one piece: the difference is what signing adds to
// the hash (the key lookup, the pseudo-header, the header copy, the walk
// of the payload, bottom halves off and on).
#include "bench.h"
#include "crypto_setup.h"

#include <ovrin/bug.h>
#include <ovrin/crypto/hash.h>
#include <ovrin/err.h>
#include <ovrin/inet_common.h>
#include <ovrin/net_namespace.h>
#include <ovrin/skbuff.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <ovrin/tcp.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/socket.h>

namespace {

constinit struct proto tcp_md5_bench_proto = {};

constexpr unsigned rounds = 20;
constexpr unsigned payload = 1448;

} // namespace

OVTEST(bench, tcp_md5_sign)
{
	bench_crypto_setup();
	inet_init();
	tcp_md5_bench_proto.obj_size = sizeof(struct tcp_sock);
	struct sock *sk = sk_alloc(&init_net, PF_INET, GFP_KERNEL, &tcp_md5_bench_proto, 1);
	BUG_ON(!sk);
	sock_init_data(nullptr, sk);
	sk->sk_rcv_saddr = htonl(0x0a000001);
	sk->sk_daddr = htonl(0x0a000002);
	static const u8 key[20] = {'a', ' ', 't', 'w', 'e', 'n', 't', 'y', '-', 'b',
				   'y', 't', 'e', ' ', 'k', 'e', 'y', '!', '!', '!'};
	for (u32 other = 3; other < 6; other++) {
		const __be32 a = htonl(0x0a000000 | other);
		BUG_ON(tcp_md5_do_add(sk, &a, AF_INET, 32, 0, key, sizeof key, GFP_KERNEL));
	}
	BUG_ON(tcp_md5_do_add(sk, &sk->sk_daddr, AF_INET, 32, 0, key, sizeof key, GFP_KERNEL));

	// A data segment as transmission signs it: the header with the
	// option's room (time stamps beside it), the payload in the linear part.
	struct sk_buff *skb = alloc_skb(32 + 40 + payload, GFP_KERNEL);
	BUG_ON(!skb);
	skb_reserve(skb, 32);
	u8 *seg = static_cast<u8 *>(skb_put(skb, 40 + payload));
	memset(seg, 0x5a, 40 + payload);
	skb_reset_transport_header(skb);
	tcp_hdr(skb)->doff = 10;
	char digest[16];

	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		const struct tcp_md5sig_key *k = tcp_v4_md5_lookup(sk, sk);
		BUG_ON(tcp_v4_md5_hash_skb(digest, k, sk, skb));
	}
	ovbench_stop("tcp.md5_sign_1448", rounds, "segment");
	ovbench_keep(digest[0]);

	// The hash alone: pseudo-header, header, payload and key, 1,500 bytes.
	static u8 flat[12 + 20 + payload + sizeof key];
	struct crypto_shash *tfm = crypto_alloc_shash("md5", 0, 0);
	BUG_ON(IS_ERR(tfm));
	u8 out[16];
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		BUG_ON(crypto_shash_tfm_digest(tfm, flat, sizeof flat, out));
	ovbench_stop("crypto.md5_1500", rounds, "digest");
	ovbench_keep(out[0]);
	crypto_free_shash(tfm);
	kfree_skb(skb);
	tcp_clear_md5_list(sk);
	sk_free(sk);
}

// Public-key benchmarks: decoding a certificate with the X.509 grammar
// (actions that do nothing, so the decoder alone), an RSA-2048 signature
// check through pkcs1pad and the raw public-key operation under it, and
// a detached PKCS#7 check of 4 KiB against a keyring holding the CA.
#include "bench.h"
#include "crypto_setup.h"
#include "../unit/image/image.h"

#include <ovrin/crypto/akcipher.h>
#include <ovrin/crypto/hash.h>
#include <ovrin/crypto/internal.h>
#include <ovrin/crypto/pkcs7.h>
#include <ovrin/crypto/rsa.h>
#include <ovrin/crypto/sha2.h>
#include <ovrin/scatterlist.h>
#include <ovrin/verification.h>

#include <tests/fixtures/keys/certs.h>
#include <tests/fixtures/keys/keys.h>

namespace {

void setup()
{
	bench_crypto_setup();
	static bool done;
	if (done)
		return;
	done = true;
	rsa_init();
	asymmetric_key_init();
	x509_key_init();
}

int noop(void *, size_t, unsigned char, const void *, size_t)
{
	return 0;
}

constexpr asn1_action_t noops[13] = {noop, noop, noop, noop, noop, noop, noop, noop, noop, noop, noop, noop, noop};

u8 verify_src[256 + 32];

} // namespace

OVTEST(bench, asn1_decode_certificate)
{
	const struct asn1_decoder d = {
		.machine = x509_decoder.machine, .machlen = x509_decoder.machlen, .actions = noops};
	constexpr unsigned int rounds = 8;
	int ret = 0;
	ovbench_start();
	for (unsigned int i = 0; i < rounds; i++)
		ret |= asn1_ber_decoder(&d, nullptr, fixture_ca_der, sizeof fixture_ca_der);
	ovbench_stop("asn1.decode_x509_821b", rounds, "certificate");
	ASSERT_EQ(ret, 0);
}

OVTEST(bench, rsa_2048_verify)
{
	setup();
	struct crypto_akcipher *pad = crypto_alloc_akcipher("pkcs1pad(rsa,sha256)", 0, 0);
	struct crypto_akcipher *raw = crypto_alloc_akcipher("rsa", 0, 0);
	ASSERT_TRUE(!IS_ERR(pad) && !IS_ERR(raw));
	ASSERT_EQ(crypto_akcipher_set_pub_key(pad, fixture_rsa2048_pub_der, sizeof fixture_rsa2048_pub_der), 0);
	ASSERT_EQ(crypto_akcipher_set_pub_key(raw, fixture_rsa2048_pub_der, sizeof fixture_rsa2048_pub_der), 0);
	memcpy(verify_src, fixture_message_sig_sha256, 256);
	memcpy(verify_src + 256, fixture_message_sha256, 32);
	struct scatterlist src, dst;
	static u8 out[256];
	sg_init_one(&src, verify_src, sizeof verify_src);
	sg_init_one(&dst, out, sizeof out);
	struct akcipher_request *req = akcipher_request_alloc(pad, GFP_KERNEL);
	struct akcipher_request *rreq = akcipher_request_alloc(raw, GFP_KERNEL);
	ASSERT_TRUE(req && rreq);
	akcipher_request_set_callback(req, 0, nullptr, nullptr);
	akcipher_request_set_callback(rreq, 0, nullptr, nullptr);
	constexpr unsigned int rounds = 2;
	int ret = 0;
	ovbench_start();
	for (unsigned int i = 0; i < rounds; i++) {
		akcipher_request_set_crypt(req, &src, nullptr, 256, 32);
		ret |= crypto_akcipher_verify(req);
	}
	ovbench_stop("rsa.verify_2048_pkcs1pad", rounds, "verify");
	ASSERT_EQ(ret, 0);
	ovbench_start();
	for (unsigned int i = 0; i < rounds; i++) {
		akcipher_request_set_crypt(rreq, &src, &dst, 256, 256);
		ret |= crypto_akcipher_encrypt(rreq);
	}
	ovbench_stop("rsa.public_2048_raw", rounds, "operation");
	ASSERT_EQ(ret, 0);
	akcipher_request_free(req);
	akcipher_request_free(rreq);
	crypto_free_akcipher(pad);
	crypto_free_akcipher(raw);
}

OVTEST(bench, pkcs7_detached_4k)
{
	setup();
	const struct cred *cred = current_cred();
	struct key *ring = keyring_alloc("bench-ca", cred->fsuid, cred->fsgid, cred, 0x3f3f0000, KEY_ALLOC_NOT_IN_QUOTA,
					 nullptr, nullptr);
	ASSERT_TRUE(!IS_ERR(ring));
	key_ref_t ca = key_create_or_update(make_key_ref(ring, true), "asymmetric", nullptr, fixture_ca_der,
					    sizeof fixture_ca_der, KEY_PERM_UNDEF, KEY_ALLOC_NOT_IN_QUOTA);
	ASSERT_TRUE(!IS_ERR(ca));
	int ret;
	ovbench_start();
	ret = verify_pkcs7_signature(fixture_data4k_txt, sizeof fixture_data4k_txt, fixture_data4k_p7s,
				     sizeof fixture_data4k_p7s, ring, VERIFYING_UNSPECIFIED_SIGNATURE, nullptr,
				     nullptr);
	ovbench_stop("pkcs7.verify_detached_4k", 1, "message");
	ASSERT_EQ(ret, 0);
	key_ref_put(ca);
	key_put(ring);
}

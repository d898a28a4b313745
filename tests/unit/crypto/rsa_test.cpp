// RSA and its PKCS#1 padding over 2048- and 512-bit keys made with openssl
// (tests/fixtures/keys): key parsing and the modulus sizes, the raw
// operations' bounds, signature checks against crafted blocks, encryption
// limits, where the result lands in a large destination, and where the
// padding comes from.
#include "crypto_fixture.h"

#include <ovrin/crypto/akcipher.h>
#include <ovrin/crypto/rsa.h>
#include <ovrin/prandom.h>
#include <ovrin/slab.h>

#include <tests/fixtures/keys/keys.h>

namespace {

constexpr unsigned int kKeySize = 256;

enum op { ENCRYPT, DECRYPT, SIGN, VERIFY };

// One request; dst may be null (verify).  The request's dst_len after it.
int run(struct crypto_akcipher *tfm, op which, const u8 *src, unsigned int src_len, unsigned int src_room, u8 *dst,
	unsigned int *dst_len)
{
	struct scatterlist in, out;
	sg_init_one(&in, src, src_room);
	if (dst)
		sg_init_one(&out, dst, *dst_len);
	struct akcipher_request *req = akcipher_request_alloc(tfm, GFP_KERNEL);
	if (!req)
		return -ENOMEM;
	akcipher_request_set_callback(req, 0, nullptr, nullptr);
	akcipher_request_set_crypt(req, &in, dst ? &out : nullptr, src_len, *dst_len);
	int err;
	switch (which) {
	case ENCRYPT:
		err = crypto_akcipher_encrypt(req);
		break;
	case DECRYPT:
		err = crypto_akcipher_decrypt(req);
		break;
	case SIGN:
		err = crypto_akcipher_sign(req);
		break;
	default:
		err = crypto_akcipher_verify(req);
		break;
	}
	*dst_len = req->dst_len;
	akcipher_request_free(req);
	return err;
}

// Private-key cases use the 512-bit key: a 2048-bit private operation
// costs the simulator some 165 M instructions.
constexpr unsigned int kSmall = 64;

struct crypto_akcipher *handle(const char *name, bool priv, bool small = false)
{
	cryptotest::setup();
	struct crypto_akcipher *tfm = crypto_alloc_akcipher(name, 0, 0);
	if (IS_ERR(tfm))
		return nullptr;
	int err;
	if (small)
		err = priv ? crypto_akcipher_set_priv_key(tfm, fixture_rsa512_priv_der, sizeof fixture_rsa512_priv_der)
			   : crypto_akcipher_set_pub_key(tfm, fixture_rsa512_pub_der, sizeof fixture_rsa512_pub_der);
	else
		err = priv ? crypto_akcipher_set_priv_key(tfm, fixture_rsa2048_priv_der,
							  sizeof fixture_rsa2048_priv_der)
			   : crypto_akcipher_set_pub_key(tfm, fixture_rsa2048_pub_der, sizeof fixture_rsa2048_pub_der);
	if (err) {
		crypto_free_akcipher(tfm);
		return nullptr;
	}
	return tfm;
}

// The modulus, as 256 big-endian bytes (the DER INTEGER less its 0x00).
const u8 *modulus()
{
	return fixture_rsa2048_pub_der + 9;
}

// A signature over an arbitrary block of the 512-bit key: the raw
// private-key operation.
int raw_sign(const u8 *block, u8 *sig)
{
	struct crypto_akcipher *rsa = handle("rsa", true, true);
	if (!rsa)
		return -ENOKEY;
	unsigned int len = kSmall;
	int err = run(rsa, DECRYPT, block, kSmall, kSmall, sig, &len);
	crypto_free_akcipher(rsa);
	return err;
}

constexpr u8 kSha256Prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
				0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

} // namespace

OVTEST(rsa, keys)
{
	cryptotest::setup();
	u8 priv_extra[sizeof fixture_rsa2048_priv_der + 3];
	u8 priv_v5[sizeof fixture_rsa2048_priv_der];
	// A further INTEGER inside the SEQUENCE (its length grows by 3).
	memcpy(priv_extra, fixture_rsa2048_priv_der, sizeof fixture_rsa2048_priv_der);
	priv_extra[3] = static_cast<u8>(priv_extra[3] + 3);
	memcpy(priv_extra + sizeof fixture_rsa2048_priv_der, "\x02\x01\x00", 3);
	memcpy(priv_v5, fixture_rsa2048_priv_der, sizeof priv_v5);
	ASSERT_EQ(priv_v5[6], 0x00); // 30 82 xx xx 02 01 <version>
	priv_v5[6] = 5;
	static const u8 empty_e[] = {0x30, 0x05, 0x02, 0x01, 0x05, 0x02, 0x00};
	static const u8 long_e[] = {0x30, 0x07, 0x02, 0x01, 0x05, 0x02, 0x02, 0x01, 0x01};
	static const u8 e_first[] = {0x30, 0x06, 0x02, 0x01, 0x05, 0x02, 0x01, 0x03};
	static const struct {
		const char *what;
		const u8 *key;
		unsigned int len;
		bool priv;
		int result;
		unsigned int max_size;
	} rows[] = {
		{"2048-bit modulus with a leading 0x00", fixture_rsa2048_pub_der, sizeof fixture_rsa2048_pub_der, false,
		 0, 256},
		{"2056-bit modulus", fixture_rsa2056_pub_der, sizeof fixture_rsa2056_pub_der, false, -EINVAL, 0},
		{"truncated", fixture_rsa2048_pub_der, sizeof fixture_rsa2048_pub_der - 1, false, -EBADMSG, 0},
		{"private key", fixture_rsa2048_priv_der, sizeof fixture_rsa2048_priv_der, true, 0, 256},
		{"512-bit public key", fixture_rsa512_pub_der, sizeof fixture_rsa512_pub_der, false, 0, 64},
		{"private key, version 5", priv_v5, sizeof priv_v5, true, 0, 256},
		{"private key with a further element", priv_extra, sizeof priv_extra, true, -EBADMSG, 0},
		{"empty exponent", empty_e, sizeof empty_e, false, -EINVAL, 0},
		{"exponent longer than the modulus", long_e, sizeof long_e, false, -EINVAL, 0},
		{"a 5-bit modulus parses but is refused", e_first, sizeof e_first, false, -EINVAL, 0},
	};
	struct crypto_akcipher *tfm = crypto_alloc_akcipher("rsa", 0, 0);
	ASSERT_TRUE(!IS_ERR(tfm));
	for (const auto &r : rows) {
		t->context = r.what;
		int err = r.priv ? crypto_akcipher_set_priv_key(tfm, r.key, r.len)
				 : crypto_akcipher_set_pub_key(tfm, r.key, r.len);
		EXPECT_EQ(err, r.result);
		if (!err)
			EXPECT_EQ(crypto_akcipher_maxsize(tfm), r.max_size);
	}
	crypto_free_akcipher(tfm);
}

OVTEST(rsa, raw_operations)
{
	struct crypto_akcipher *pub = handle("rsa", false);
	struct crypto_akcipher *small_pub = handle("rsa", false, true);
	struct crypto_akcipher *small_priv = handle("rsa", true, true);
	ASSERT_TRUE(pub && small_pub && small_priv);
	u8 msg[kKeySize] = {0x00, 0x12, 0x34};
	u8 out[300], back[kKeySize];
	unsigned int len;
	// m = n and c^d without d.
	len = kKeySize;
	EXPECT_EQ(run(pub, ENCRYPT, modulus(), kKeySize, kKeySize, out, &len), -EINVAL);
	len = kKeySize;
	EXPECT_EQ(run(pub, DECRYPT, msg, kKeySize, kKeySize, out, &len), -EINVAL);
	// A 300-byte destination: right-aligned, 44 leading zero bytes.
	len = sizeof out;
	memset(out, 0xee, sizeof out);
	EXPECT_EQ(run(pub, ENCRYPT, msg, kKeySize, kKeySize, out, &len), 0);
	EXPECT_EQ(len, 300u);
	bool zeros = true;
	for (unsigned int i = 0; i < 44; i++)
		zeros = zeros && out[i] == 0;
	EXPECT_TRUE(zeros);
	EXPECT_NE(out[44] | out[45] | out[46], 0);
	// The same with the small key, and back through c^d.
	len = 100;
	memset(out, 0xee, sizeof out);
	EXPECT_EQ(run(small_pub, ENCRYPT, msg, kSmall, kSmall, out, &len), 0);
	EXPECT_EQ(out[0] | out[35], 0);
	len = kSmall;
	EXPECT_EQ(run(small_priv, DECRYPT, out + 36, kSmall, kSmall, back, &len), 0);
	EXPECT_EQ(memcmp(back, msg, kSmall), 0);
	// A destination too small for the result.
	len = 100;
	EXPECT_EQ(run(pub, ENCRYPT, msg, kKeySize, kKeySize, out, &len), -EOVERFLOW);
	// Registration filled what raw RSA leaves out.
	len = kSmall;
	EXPECT_EQ(run(small_priv, SIGN, msg, kSmall, kSmall, out, &len), -ENOSYS);
	len = 32;
	EXPECT_EQ(run(pub, VERIFY, msg, kKeySize, kKeySize, nullptr, &len), -ENOSYS);
	crypto_free_akcipher(pub);
	crypto_free_akcipher(small_pub);
	crypto_free_akcipher(small_priv);
}

OVTEST(pkcs1pad, verify)
{
	struct crypto_akcipher *tfm = handle("pkcs1pad(rsa,sha256)", false);
	struct crypto_akcipher *small = handle("pkcs1pad(rsa,sha256)", false, true);
	ASSERT_TRUE(tfm && small);
	// Blocks of the small key with exactly 8 and 7 0xff bytes: the
	// "digest" fills the rest.
	u8 block8[kSmall], block7[kSmall], lead1[kSmall], sig8[kSmall], sig7[kSmall], sig_lead1[kSmall];
	const struct {
		u8 *block;
		unsigned int ffs;
		u8 lead;
	} crafted[] = {{block8, 8, 0x00}, {block7, 7, 0x00}, {lead1, 8, 0x01}};
	for (const auto &c : crafted) {
		u8 *block = c.block;
		unsigned int ffs = c.ffs;
		block[0] = c.lead;
		block[1] = 0x01;
		memset(block + 2, 0xff, ffs);
		block[2 + ffs] = 0x00;
		memcpy(block + 3 + ffs, kSha256Prefix, sizeof kSha256Prefix);
		for (unsigned int i = 3 + ffs + sizeof kSha256Prefix; i < kSmall; i++)
			block[i] = static_cast<u8>(i);
	}
	ASSERT_EQ(raw_sign(block8, sig8), 0);
	ASSERT_EQ(raw_sign(block7, sig7), 0);
	ASSERT_EQ(raw_sign(lead1, sig_lead1), 0);
	const unsigned int tail8 = kSmall - 3 - 8 - sizeof kSha256Prefix;

	u8 bad_digest[32];
	memcpy(bad_digest, fixture_message_sha256, 32);
	bad_digest[31] ^= 1;
	// A signature changed in one bit decodes to no signature block; one
	// not below the modulus is no signature of the key at all.
	u8 flipped[kKeySize];
	memcpy(flipped, fixture_message_sig_sha256, kKeySize);
	flipped[100] ^= 1;
	const struct {
		const char *what;
		struct crypto_akcipher *tfm;
		unsigned int k;
		const u8 *sig;
		const u8 *digest;
		unsigned int digest_len;
		int result;
		unsigned int dst_len_after;
	} rows[] = {
		{"good", tfm, kKeySize, fixture_message_sig_sha256, fixture_message_sha256, 32, 0, 32},
		{"last digest byte changed", tfm, kKeySize, fixture_message_sig_sha256, bad_digest, 32, -EKEYREJECTED,
		 32},
		{"SHA-1 DigestInfo", tfm, kKeySize, fixture_message_sig_sha1, fixture_message_sha256, 32, -EBADMSG, 32},
		{"digest length 20 of 32", tfm, kKeySize, fixture_message_sig_sha256, fixture_message_sha256, 20,
		 -EKEYREJECTED, 32},
		{"eight 0xff bytes", small, kSmall, sig8, block8 + kSmall - tail8, tail8, 0, tail8},
		{"seven 0xff bytes", small, kSmall, sig7, block7 + kSmall - tail8 - 1, tail8 + 1, -EBADMSG, tail8 + 1},
		{"leading byte 0x01", small, kSmall, sig_lead1, lead1 + kSmall - tail8, tail8, -EBADMSG, tail8},
		{"one bit of the signature changed", tfm, kKeySize, flipped, fixture_message_sha256, 32, -EBADMSG, 32},
		{"the modulus as signature", tfm, kKeySize, modulus(), fixture_message_sha256, 32, -EBADMSG, 32},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		u8 src[kKeySize + kKeySize];
		memcpy(src, r.sig, r.k);
		memcpy(src + r.k, r.digest, r.digest_len);
		unsigned int len = r.digest_len;
		EXPECT_EQ(run(r.tfm, VERIFY, src, r.k, r.k + r.digest_len, nullptr, &len), r.result);
		EXPECT_EQ(len, r.dst_len_after);
	}
	crypto_free_akcipher(tfm);
	crypto_free_akcipher(small);
}

OVTEST(pkcs1pad, instances)
{
	cryptotest::setup();
	static const struct {
		const char *name;
		bool made;
	} rows[] = {
		{"pkcs1pad(rsa)", true},
		{"pkcs1pad(rsa,sha1)", true},
		{"pkcs1pad(rsa,sha3-256)", false},
		{"pkcs1pad(md5)", false},
	};
	for (const auto &r : rows) {
		t->context = r.name;
		struct crypto_akcipher *tfm = crypto_alloc_akcipher(r.name, 0, 0);
		EXPECT_EQ(!IS_ERR(tfm), r.made);
		if (!IS_ERR(tfm))
			crypto_free_akcipher(tfm);
	}
	EXPECT_TRUE(cryptotest::find_alg("pkcs1pad(rsa-generic,sha1)") != nullptr);
}

OVTEST(pkcs1pad, signing)
{
	// Signatures are deterministic: the same bytes as openssl's.
	struct crypto_akcipher *priv = handle("pkcs1pad(rsa,sha256)", true, true);
	ASSERT_TRUE(priv != nullptr);
	u8 sig[300];
	unsigned int len = sizeof sig;
	// A larger destination still gets the signature at its start.
	EXPECT_EQ(run(priv, SIGN, fixture_message_sha256, 32, 32, sig, &len), 0);
	EXPECT_EQ(len, kSmall);
	EXPECT_EQ(memcmp(sig, fixture_message_sig512_sha256, kSmall), 0);
	len = 32;
	EXPECT_EQ(run(priv, SIGN, fixture_message_sha256, 32, 32, sig, &len), -EOVERFLOW);
	EXPECT_EQ(len, kSmall);
	crypto_free_akcipher(priv);
}

OVTEST(pkcs1pad, encryption)
{
	struct crypto_akcipher *big = handle("pkcs1pad(rsa)", false);
	struct crypto_akcipher *pub = handle("pkcs1pad(rsa)", false, true);
	struct crypto_akcipher *priv = handle("pkcs1pad(rsa)", true, true);
	struct crypto_akcipher *raw = handle("rsa", true, true);
	ASSERT_TRUE(big && pub && priv && raw);
	u8 msg[246], ct[300], pt[300];
	for (unsigned int i = 0; i < sizeof msg; i++)
		msg[i] = static_cast<u8>(i * 7 + 1);

	// k - 11 bytes at most.
	unsigned int len = kKeySize;
	EXPECT_EQ(run(big, ENCRYPT, msg, 245, 245, ct, &len), 0);
	len = kKeySize;
	EXPECT_EQ(run(big, ENCRYPT, msg, 246, 246, ct, &len), -EOVERFLOW);

	// A 300-byte destination: the ciphertext starts at its first byte.
	len = sizeof ct;
	ASSERT_EQ(run(pub, ENCRYPT, msg, 5, 5, ct, &len), 0);
	EXPECT_EQ(len, kSmall);
	len = sizeof pt;
	EXPECT_EQ(run(priv, DECRYPT, ct, kSmall, kSmall, pt, &len), 0);
	EXPECT_EQ(len, 5u);
	EXPECT_EQ(memcmp(pt, msg, 5), 0);
	len = 4;
	EXPECT_EQ(run(priv, DECRYPT, ct, kSmall, kSmall, pt, &len), -EOVERFLOW);
	EXPECT_EQ(len, 5u);

	// The padding: never zero, and not reproducible by replaying the
	// fast generator's state.
	u8 block[2][kSmall];
	struct siprand_state saved = net_rand_state;
	unsigned long saved_noise = net_rand_noise;
	for (auto &b : block) {
		net_rand_state = saved;
		net_rand_noise = saved_noise;
		len = kSmall;
		ASSERT_EQ(run(pub, ENCRYPT, msg, 5, 5, ct, &len), 0);
		len = kSmall;
		ASSERT_EQ(run(raw, DECRYPT, ct, kSmall, kSmall, b, &len), 0);
		EXPECT_EQ(b[0], 0x00);
		EXPECT_EQ(b[1], 0x02);
		bool nonzero = true;
		for (unsigned int i = 2; i < kSmall - 6; i++)
			nonzero = nonzero && b[i] != 0;
		EXPECT_TRUE(nonzero);
		EXPECT_EQ(b[kSmall - 6], 0x00);
	}
	EXPECT_NE(memcmp(block[0] + 2, block[1] + 2, kSmall - 8), 0);
	crypto_free_akcipher(big);
	crypto_free_akcipher(pub);
	crypto_free_akcipher(priv);
	crypto_free_akcipher(raw);
}

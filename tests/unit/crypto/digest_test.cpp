// MD5, SHA-1, SHA-224 and SHA-256 against published vectors, whole and
// fed in pieces across the block boundaries, the zero-message tables and
// the SHA-256 library.
#include "crypto_fixture.h"

#include <ovrin/crypto/md5.h>
#include <ovrin/crypto/sha2.h>
#include <ovrin/sprintf.h>

using namespace cryptotest;

namespace {

// RFC 1321 A.5.
struct {
	const char *msg, *md5;
} md5_vectors[] = {
	{"", "d41d8cd98f00b204e9800998ecf8427e"},
	{"a", "0cc175b9c0f1b6a831c399e269772661"},
	{"abc", "900150983cd24fb0d6963f7d28e17f72"},
	{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
	{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
	{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
	{"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
	 "57edf4a22be3c955ac49da2e2107b67a"},
};

// FIPS 180-4 examples ("abc" and the 56-byte two-block message) and
// messages of 55, 64 and 65 bytes around the padding boundaries.
const char text[] = "The quick brown fox jumps over the lazy dog; pack my box with five dozen liquor jugs.";
struct sha_vector {
	const char *msg;
	unsigned int len;
	const char *sha1, *sha224, *sha256;
} sha_vectors[] = {
	{"", 0, "da39a3ee5e6b4b0d3255bfef95601890afd80709", "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f",
	 "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
	{"abc", 3, "a9993e364706816aba3e25717850c26c9cd0d89d",
	 "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7",
	 "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
	{text, 55, "268c714305a487df81b76f3cc48cc275a20a7d38",
	 "da602d8bb7d5b8b1ef050ca7040213532bae73d5c8c651675d376871",
	 "35747563c4424be0ce80e1c404b12a14a07437e6d4ee08fc47b095b970030d55"},
	{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 56, "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
	 "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525",
	 "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
	{text, 64, "1e4ac34a55c2d6fbd8ce1e1a051ad45da1caac47",
	 "dea3c9f163cc2d3a1dff0f3ac1baa4ed8782896c92e6da16c99f8445",
	 "6bebf8c38c3910757ff0d6225d1652cc243bc5bbd4073e4580b595e27a066f25"},
	{text, 65, "0267c6144839ddc187904e6d9160ed4c42127720",
	 "bcc8c352d79152e4ce0209c7984017a6d5357998f186441f48ffe890",
	 "e9cfdfc9dc41e853ce04a1448a81ec2d3d71584b4b90b927cebc1921203e8d1e"},
};

// The digest of msg fed in pieces of at most piece bytes (0: at once).
int digest_in_pieces(const char *alg, const u8 *msg, unsigned int len, unsigned int piece, u8 *out)
{
	struct crypto_shash *tfm = crypto_alloc_shash(alg, 0, 0);
	if (IS_ERR(tfm))
		return PTR_ERR(tfm);
	SHASH_DESC_ON_STACK(desc, tfm);
	desc->tfm = tfm;
	int err = crypto_shash_init(desc);
	for (unsigned int done = 0; !err && done < len;) {
		unsigned int n = piece && piece < len - done ? piece : len - done;
		err = crypto_shash_update(desc, msg + done, n);
		done += n;
	}
	if (!err)
		err = crypto_shash_final(desc, out);
	crypto_free_shash(tfm);
	return err;
}

constexpr unsigned int pieces[] = {0, 1, 55, 56, 63, 64, 65};

} // namespace

OVTEST(crypto_digest, md5_rfc1321)
{
	setup();
	for (auto &v : md5_vectors) {
		u8 want[16], got[16];
		unhex(v.md5, want);
		for (unsigned int piece : pieces) {
			t->context = v.msg;
			ASSERT_EQ(digest_in_pieces("md5", (const u8 *)v.msg, strlen(v.msg), piece, got), 0);
			EXPECT_EQ(memcmp(got, want, 16), 0);
		}
	}
}

OVTEST(crypto_digest, sha_vectors_whole_and_in_pieces)
{
	setup();
	for (auto &v : sha_vectors) {
		struct {
			const char *alg, *hex;
		} algs[] = {{"sha1", v.sha1}, {"sha224", v.sha224}, {"sha256", v.sha256}};
		for (auto &a : algs) {
			u8 want[32], got[32];
			size_t n = unhex(a.hex, want);
			for (unsigned int piece : pieces) {
				char ctx[48];
				snprintf(ctx, sizeof ctx, "%s len %u piece %u", a.alg, v.len, piece);
				t->context = ctx;
				ASSERT_EQ(digest_in_pieces(a.alg, (const u8 *)v.msg, v.len, piece, got), 0);
				EXPECT_EQ(memcmp(got, want, n), 0);
			}
		}
		// The library gives the same SHA-256.
		u8 want[32], got[32];
		unhex(v.sha256, want);
		sha256((const u8 *)v.msg, v.len, got);
		EXPECT_EQ(memcmp(got, want, 32), 0);
	}
}

OVTEST(crypto_digest, zero_message_tables_and_registered_sizes)
{
	setup();
	struct {
		const char *alg;
		const u8 *zero;
		unsigned int size, descsize, statesize, blocksize;
		int priority;
	} cases[] = {
		{"md5", md5_zero_message_hash, 16, 88, 88, 64, 0},
		{"sha1", sha1_zero_message_hash, 20, 96, 96, 64, 100},
		{"sha224", sha224_zero_message_hash, 28, 104, 104, 64, 100},
		{"sha256", sha256_zero_message_hash, 32, 104, 104, 64, 100},
	};
	for (auto &c : cases) {
		t->context = c.alg;
		struct crypto_shash *tfm = crypto_alloc_shash(c.alg, 0, 0);
		ASSERT_TRUE(!IS_ERR(tfm));
		EXPECT_EQ(crypto_shash_digestsize(tfm), c.size);
		EXPECT_EQ(crypto_shash_descsize(tfm), c.descsize);
		EXPECT_EQ(crypto_shash_statesize(tfm), c.statesize);
		EXPECT_EQ(crypto_shash_blocksize(tfm), c.blocksize);
		EXPECT_EQ(crypto_shash_tfm(tfm)->__crt_alg->cra_priority, c.priority);
		u8 got[32];
		EXPECT_EQ(crypto_shash_tfm_digest(tfm, nullptr, 0, got), 0);
		EXPECT_EQ(memcmp(got, c.zero, c.size), 0);
		crypto_free_shash(tfm);
	}
}

OVTEST(crypto_digest, sha224_writes_exactly_28_bytes)
{
	struct sha256_state st;
	u8 out[32];
	memset(out, 0xa5, sizeof out);
	sha224_init(&st);
	sha224_update(&st, (const u8 *)"abc", 3);
	sha224_final(&st, out);
	u8 want[28];
	unhex(sha_vectors[1].sha224, want);
	EXPECT_EQ(memcmp(out, want, 28), 0);
	for (int i = 28; i < 32; i++)
		EXPECT_EQ(out[i], 0xa5);
	EXPECT_EQ(memchr_inv(&st, 0, sizeof st), nullptr);
}

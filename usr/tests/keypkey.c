/* Public-key operations through keyctl on the leaf certificate's RSA key
 * (tests/fixtures/keys): the query record, the option words, a signature
 * made with openssl at fixture time verified, corrupted ones refused as
 * malformed and a changed or short digest rejected, an empty digest
 * refused before any cipher runs, encryption, lengths beyond the key's
 * refused before any buffer is read, and a key the caller may not search,
 * as nobody and as root of a new user namespace. */
#include <ovrin/errno.h>
#include <ovrin/keyctl.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "../../tests/fixtures/keys/certs.h"
#include "../../tests/fixtures/keys/keys.h"

#define BAD ((void *)16)

static long add_key(const char *type, const char *desc, const void *payload, unsigned long plen, long ring)
{
	return syscall5(__NR_add_key, (long)type, (long)desc, (long)payload, (long)plen, ring);
}

static long keyctl(int op, long a2, long a3, long a4, long a5)
{
	return syscall5(__NR_keyctl, op, a2, a3, a4, a5);
}

static long query(long key, const char *info, struct keyctl_pkey_query *res)
{
	return keyctl(KEYCTL_PKEY_QUERY, key, 0, (long)info, (long)res);
}

static long leaf_key(void)
{
	long ses = keyctl(KEYCTL_JOIN_SESSION_KEYRING, 0, 0, 0, 0);
	if (ses <= 0)
		return ses;
	return add_key("asymmetric", 0, fixture_leaf_der, sizeof fixture_leaf_der, ses);
}

/* The leaf's signature of message.txt ends its detached signature. */
static const unsigned char *leaf_signature(void)
{
	return fixture_message_p7s_noattr + sizeof fixture_message_p7s_noattr - 256;
}

UTEST(query_record_and_option_words)
{
	long k = leaf_key();
	UT_ASSERT(k > 0);
	struct keyctl_pkey_query res;
	memset(&res, 0xee, sizeof res);
	UT_ASSERT(query(k, "", &res) == 0);
	UT_EXPECT_EQ(res.supported_ops, KEYCTL_SUPPORTS_ENCRYPT | KEYCTL_SUPPORTS_VERIFY);
	UT_EXPECT_EQ(res.key_size, 2048);
	UT_EXPECT_EQ(res.max_data_size, 256);
	UT_EXPECT_EQ(res.max_sig_size, 256);
	UT_EXPECT_EQ(res.max_enc_size, 256);
	UT_EXPECT_EQ(res.max_dec_size, 256);
	static const unsigned char zero[40];
	UT_EXPECT(memcmp(res.__spare, zero, sizeof zero) == 0);

	static const struct {
		const char *info;
		long want;
	} words[] = {
		{"enc=pkcs1 hash=sha256", 0},
		{"  enc=pkcs1 \t\thash=sha256\t ", 0},
		{"\t", 0},
		{"enc=pkcs1 enc=raw", -EINVAL},
		{"enc=", -EINVAL},
		{"hash=sha256 hash=sha256", -EINVAL},
		{"mode=x", -EINVAL},
		{"enc", -EINVAL},
	};
	for (unsigned int i = 0; i < sizeof words / sizeof words[0]; i++) {
		long got = query(k, words[i].info, &res);
		if (got != words[i].want)
			utest_fail(__FILE__, __LINE__, words[i].info, "%ld != %ld", got, words[i].want);
	}
	UT_EXPECT_EQ(query(k, BAD, &res), -EFAULT);
	UT_EXPECT_EQ(query(k, "", BAD), -EFAULT);
	UT_EXPECT_EQ(keyctl(KEYCTL_PKEY_QUERY, k, 1, (long)"", (long)&res), -EINVAL);
	/* Only key types with public-key operations. */
	long user = add_key("user", "u", "v", 1, KEY_SPEC_SESSION_KEYRING);
	UT_ASSERT(user > 0);
	UT_EXPECT_EQ(query(user, "", &res), -EOPNOTSUPP);
}

UTEST(verify_encrypt_and_sizes)
{
	long k = leaf_key();
	UT_ASSERT(k > 0);
	const char *info = "enc=pkcs1 hash=sha256";
	struct keyctl_pkey_params p;
	memset(&p, 0, sizeof p);
	p.key_id = (__s32)k;
	p.in_len = sizeof fixture_message_sha256;
	p.in2_len = 256;
	UT_EXPECT_EQ(
		keyctl(KEYCTL_PKEY_VERIFY, (long)&p, (long)info, (long)fixture_message_sha256, (long)leaf_signature()),
		0);
	/* A signature changed anywhere decodes to no signature block; the
	 * right block over another digest is rejected. */
	static unsigned char sig[256];
	static const unsigned int flipped[] = {0, 1, 100, 255};
	for (unsigned int i = 0; i < sizeof flipped / sizeof flipped[0]; i++) {
		memcpy(sig, leaf_signature(), sizeof sig);
		sig[flipped[i]] ^= 1;
		long bad = keyctl(KEYCTL_PKEY_VERIFY, (long)&p, (long)info, (long)fixture_message_sha256, (long)sig);
		if (bad != -EBADMSG)
			utest_fail(__FILE__, __LINE__, "a corrupted signature", "byte %u: %ld != %d", flipped[i], bad,
				   -EBADMSG);
	}
	static unsigned char digest[32];
	memcpy(digest, fixture_message_sha256, sizeof digest);
	digest[31] ^= 1;
	UT_EXPECT_EQ(keyctl(KEYCTL_PKEY_VERIFY, (long)&p, (long)info, (long)digest, (long)leaf_signature()),
		     -EKEYREJECTED);
	p.in_len = 20;
	UT_EXPECT_EQ(
		keyctl(KEYCTL_PKEY_VERIFY, (long)&p, (long)info, (long)fixture_message_sha256, (long)leaf_signature()),
		-EKEYREJECTED);

	/* Encryption: the byte count produced, at most the modulus size. */
	static unsigned char out[300];
	memset(out, 0, sizeof out);
	p.in_len = 32;
	p.out_len = 256;
	UT_EXPECT_EQ(keyctl(KEYCTL_PKEY_ENCRYPT, (long)&p, (long)"enc=pkcs1", (long)fixture_message_sha256, (long)out),
		     256);
	UT_EXPECT_EQ(out[256], 0);

	/* Lengths beyond the key's are refused before the buffers are read. */
	const struct {
		int op;
		unsigned int in_len, out_len;
	} too_big[] = {
		{KEYCTL_PKEY_ENCRYPT, 32, 257}, {KEYCTL_PKEY_ENCRYPT, 257, 256}, {KEYCTL_PKEY_DECRYPT, 257, 256},
		{KEYCTL_PKEY_SIGN, 257, 256},	{KEYCTL_PKEY_VERIFY, 32, 257},
	};
	for (unsigned int i = 0; i < sizeof too_big / sizeof too_big[0]; i++) {
		p.in_len = too_big[i].in_len;
		p.out_len = too_big[i].out_len;
		UT_EXPECT_EQ(keyctl(too_big[i].op, (long)&p, (long)info, (long)BAD, (long)BAD), -EINVAL);
	}
	UT_EXPECT_EQ(keyctl(KEYCTL_PKEY_ENCRYPT, (long)BAD, (long)info, (long)out, (long)out), -EFAULT);
	p.in_len = 32;
	p.out_len = 256;
	UT_EXPECT_EQ(keyctl(KEYCTL_PKEY_ENCRYPT, (long)&p, (long)"enc=pkcs1", (long)BAD, (long)out), -EFAULT);
	/* A public key cannot sign: the cipher says so. */
	UT_EXPECT(keyctl(KEYCTL_PKEY_SIGN, (long)&p, (long)info, (long)fixture_message_sha256, (long)out) < 0);
}

/* An empty digest is refused with the lengths, before any cipher runs
 * (which would warn of it). */
static void empty_digest(int who, void *arg)
{
	(void)who;
	(void)arg;
	long k = leaf_key();
	UT_ASSERT(k > 0);
	struct keyctl_pkey_params p;
	memset(&p, 0, sizeof p);
	p.key_id = (__s32)k;
	p.in_len = 0;
	p.in2_len = 256;
	long warned = utest_warn_count();
	UT_EXPECT_EQ(keyctl(KEYCTL_PKEY_VERIFY, (long)&p, (long)"enc=pkcs1 hash=sha256", (long)fixture_message_sha256,
			    (long)leaf_signature()),
		     -EINVAL);
	UT_EXPECT_EQ(utest_warn_count(), warned);
}

UTEST(an_empty_digest_is_refused_without_a_warning)
{
	UT_ASSERT(utest_warn_count() >= 0);
	empty_digest(0, 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, empty_digest, 0);
}

/* A key its owner took search permission from cannot be used. */
static void unsearchable(int who, void *arg)
{
	(void)who;
	(void)arg;
	long k = leaf_key();
	UT_ASSERT(k > 0);
	struct keyctl_pkey_query res;
	UT_EXPECT_EQ(query(k, "", &res), 0);
	/* Possessor: everything but search; nobody else anything. */
	UT_ASSERT(keyctl(KEYCTL_SETPERM, k, 0x37000000, 0, 0) == 0);
	UT_EXPECT_EQ(query(k, "", &res), -EACCES);
}

UTEST(a_key_the_caller_may_not_search)
{
	unsearchable(0, 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, unsearchable, 0);
}

/* Diffie-Hellman through keyctl over a fixture group p = 2^1536 - c,
 * whose powers of 2 are known without big-number arithmetic: with x =
 * 0x0608 the value 2^x mod p is 256 c.  The plain result and its sizes,
 * the KDF's output (expected bytes worked out apart with SHA-256 over
 * 00000001 || Z || OtherInfo and 00000002 || Z || OtherInfo), the record
 * and size checks, the key types refused, and a key the caller may not
 * read, as nobody and as root of a new user namespace. */
#include <ovrin/errno.h>
#include <ovrin/keyctl.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define P_LEN 192

static long add_key(const char *type, const char *desc, const void *payload, unsigned long plen, long ring)
{
	return syscall5(__NR_add_key, (long)type, (long)desc, (long)payload, (long)plen, ring);
}

static long keyctl(int op, long a2, long a3, long a4, long a5)
{
	return syscall5(__NR_keyctl, op, a2, a3, a4, a5);
}

static long dh(const struct keyctl_dh_params *params, void *buf, unsigned long len, const struct keyctl_kdf_params *kdf)
{
	return keyctl(KEYCTL_DH_COMPUTE, (long)params, (long)buf, (long)len, (long)kdf);
}

static unsigned char prime[P_LEN];

/* 2^1536 - 0x1234567. */
static void make_prime(void)
{
	memset(prime, 0xff, sizeof prime);
	prime[P_LEN - 4] = 0xfe;
	prime[P_LEN - 3] = 0xdc;
	prime[P_LEN - 2] = 0xba;
	prime[P_LEN - 1] = 0x99;
}

struct keys {
	long ring;
	struct keyctl_dh_params params;
};

/* A fresh session keyring holding p (its first plen bytes), g = 2 and
 * x = 0x0608 as user keys. */
static struct keys make_keys(unsigned long plen)
{
	static const unsigned char two = 2, x[] = {0x06, 0x08};
	struct keys k;
	make_prime();
	k.ring = keyctl(KEYCTL_JOIN_SESSION_KEYRING, 0, 0, 0, 0);
	k.params.prime = add_key("user", "p", prime, plen, k.ring);
	k.params.base = add_key("user", "g", &two, 1, k.ring);
	k.params.priv = add_key("user", "x", x, sizeof x, k.ring);
	return k;
}

static int zero_bytes(const unsigned char *p, unsigned long n)
{
	for (unsigned long i = 0; i < n; i++)
		if (p[i])
			return 0;
	return 1;
}

UTEST(plain_results_and_sizes)
{
	struct keys k = make_keys(P_LEN);
	UT_ASSERT(k.params.prime > 0 && k.params.base > 0 && k.params.priv > 0);
	static unsigned char out[P_LEN + 4];
	UT_EXPECT_EQ(dh(&k.params, 0, 0, 0), P_LEN);
	UT_EXPECT_EQ(dh(&k.params, out, P_LEN - 1, 0), -EOVERFLOW);
	memset(out, 0xee, sizeof out);
	UT_ASSERT(dh(&k.params, out, sizeof out, 0) == P_LEN);
	static const unsigned char c_256[] = {0x01, 0x23, 0x45, 0x67, 0x00};
	UT_EXPECT(zero_bytes(out, P_LEN - sizeof c_256));
	UT_EXPECT(memcmp(out + P_LEN - sizeof c_256, c_256, sizeof c_256) == 0);
	UT_EXPECT_EQ(out[P_LEN], 0xee); /* nothing past the result */

	/* A base of 1 is not a peer value here: it computes 1. */
	static const unsigned char one = 1;
	struct keyctl_dh_params p1 = k.params;
	p1.base = add_key("user", "one", &one, 1, k.ring);
	UT_ASSERT(dh(&p1, out, P_LEN, 0) == P_LEN);
	UT_EXPECT(zero_bytes(out, P_LEN - 1) && out[P_LEN - 1] == 1);
}

UTEST(kdf_output)
{
	struct keys k = make_keys(P_LEN);
	static const unsigned char want[40] = {
		0x37, 0xa8, 0xfe, 0x6c, 0x63, 0x83, 0xec, 0xde, 0x7e, 0xc9, 0x95, 0x93, 0xae, 0x43,
		0x5b, 0xdc, 0xa9, 0x37, 0x98, 0x94, 0xf9, 0xa9, 0x57, 0x9f, 0x53, 0x7c, 0xf8, 0xc3,
		0x9c, 0x9a, 0x93, 0xcc, 0xcc, 0x98, 0xf9, 0xe0, 0x09, 0x17, 0x55, 0xdc,
	};
	static const unsigned char oi[10] = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9};
	struct keyctl_kdf_params kdf;
	memset(&kdf, 0, sizeof kdf);
	kdf.hashname = (__u32)(unsigned long)"sha256";
	kdf.otherinfo = (__u32)(unsigned long)oi;
	kdf.otherinfolen = sizeof oi;
	static unsigned char out[64];
	memset(out, 0xee, sizeof out);
	UT_EXPECT_EQ(dh(&k.params, out, 40, &kdf), 40);
	UT_EXPECT(memcmp(out, want, sizeof want) == 0);
	UT_EXPECT_EQ(out[40], 0xee);

	/* The KDF's limits come before any key is read: with keys that do
	 * not exist the answer is still the size's. */
	struct keyctl_dh_params none = {0x7ffffff0, 0x7ffffff1, 0x7ffffff2};
	static unsigned char big[1025];
	UT_EXPECT_EQ(dh(&none, big, 1025, &kdf), -EMSGSIZE);
	kdf.otherinfolen = 65;
	UT_EXPECT_EQ(dh(&none, big, 40, &kdf), -EMSGSIZE);
	kdf.otherinfolen = sizeof oi;
	kdf.__spare[7] = 1;
	UT_EXPECT_EQ(dh(&none, big, 40, &kdf), -EINVAL);
	kdf.__spare[7] = 0;
	UT_EXPECT_EQ(dh(&k.params, big, 1024, &kdf), 1024);
	UT_EXPECT(memcmp(big, want, 32) == 0);
	kdf.hashname = (__u32)(unsigned long)"no-such-hash";
	UT_EXPECT_EQ(dh(&k.params, big, 40, &kdf), -ENOENT);
}

UTEST(bad_records_and_keys)
{
	struct keys k = make_keys(P_LEN);
	static unsigned char out[P_LEN];
	UT_EXPECT_EQ(dh(0, out, P_LEN, 0), -EINVAL);
	UT_EXPECT_EQ(dh(&k.params, 0, P_LEN, 0), -EINVAL);
	UT_EXPECT_EQ(dh((const void *)16, out, P_LEN, 0), -EFAULT);
	UT_EXPECT_EQ(dh(&k.params, (void *)16, P_LEN, 0), -EFAULT);
	UT_EXPECT_EQ(dh(&k.params, out, P_LEN, (const void *)16), -EFAULT);

	/* Only user keys hold values. */
	long logon = add_key("logon", "dh:p", prime, P_LEN, k.ring);
	long ring = add_key("keyring", "r", 0, 0, k.ring);
	UT_ASSERT(logon > 0 && ring > 0);
	/* Readable, so that only their types stand in the way. */
	UT_ASSERT(keyctl(KEYCTL_SETPERM, logon, 0x3f3f0000, 0, 0) == 0);
	UT_ASSERT(keyctl(KEYCTL_SETPERM, ring, 0x3f3f0000, 0, 0) == 0);
	const struct {
		long prime;
		long want;
	} primes[] = {
		{logon, -EOPNOTSUPP},
		{ring, -EOPNOTSUPP},
		{0x7ffffff0, -ENOKEY},
	};
	for (unsigned int i = 0; i < sizeof primes / sizeof primes[0]; i++) {
		struct keyctl_dh_params p = k.params;
		p.prime = (__s32)primes[i].prime;
		UT_EXPECT_EQ(dh(&p, out, P_LEN, 0), primes[i].want);
	}

	/* A 1024-bit group is refused. */
	struct keyctl_dh_params small = k.params;
	small.prime = add_key("user", "p128", prime, 128, k.ring);
	UT_EXPECT_EQ(dh(&small, out, P_LEN, 0), -EINVAL);
}

/* A key its owner took read permission from cannot be used. */
static void unreadable(int who, void *arg)
{
	(void)who;
	(void)arg;
	struct keys k = make_keys(P_LEN);
	UT_ASSERT(k.params.prime > 0 && k.params.base > 0 && k.params.priv > 0);
	static unsigned char out[P_LEN];
	UT_EXPECT_EQ(dh(&k.params, out, P_LEN, 0), P_LEN);
	/* Possessor: everything but read; nobody else anything. */
	UT_ASSERT(keyctl(KEYCTL_SETPERM, k.params.priv, 0x3d000000, 0, 0) == 0);
	UT_EXPECT_EQ(dh(&k.params, out, P_LEN, 0), -ENOKEY);
}

UTEST(a_key_the_caller_may_not_read)
{
	unreadable(0, 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, unreadable, 0);
}

/* Asymmetric keys as a program sees them: a certificate added with
 * add_key becomes a key described by its subject and key identifier; a
 * keyring restricted to a CA admits what the CA signed and refuses the
 * rest, for root, nobody and root of a new user namespace alike (a twin
 * CA of the same key and name but another serial is not the CA, a revoked
 * CA no longer vouches); the
 * system keyrings are listed in /proc/keys. */
#include <ovrin/errno.h>
#include <ovrin/keyctl.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "../../tests/fixtures/keys/certs.h"
#include "../../tests/fixtures/keys/twin.h"

static long add_key(const char *type, const char *desc, const void *payload, unsigned long plen, long ring)
{
	return syscall5(__NR_add_key, (long)type, (long)desc, (long)payload, (long)plen, ring);
}

static long keyctl(int op, long a2, long a3, long a4, long a5)
{
	return syscall5(__NR_keyctl, op, a2, a3, a4, a5);
}

static int contains(const char *hay, const char *needle)
{
	unsigned long n = 0;
	while (needle[n])
		n++;
	for (; *hay; hay++)
		if (strncmp(hay, needle, n) == 0)
			return 1;
	return 0;
}

static long add_cert(const unsigned char *der, unsigned long len, long ring)
{
	return add_key("asymmetric", 0, der, len, ring);
}

UTEST(a_certificate_becomes_a_key)
{
	long ses = keyctl(KEYCTL_JOIN_SESSION_KEYRING, 0, 0, 0, 0);
	UT_ASSERT(ses > 0);
	long k = add_cert(fixture_leaf_der, sizeof fixture_leaf_der, ses);
	UT_ASSERT(k > 0);
	char desc[256];
	long n = keyctl(KEYCTL_DESCRIBE, k, (long)desc, sizeof desc, 0);
	UT_ASSERT(n > 0);
	/* "type;uid;gid;perm;description" */
	UT_EXPECT(strncmp(desc, "asymmetric;", 11) == 0);
	UT_EXPECT(contains(desc, ";Ovrin Test Leaf: "));
	/* The version-1 certificate has no key identifier: its serial. */
	k = add_cert(fixture_v1_der, sizeof fixture_v1_der, ses);
	UT_ASSERT(k > 0);
	n = keyctl(KEYCTL_DESCRIBE, k, (long)desc, sizeof desc, 0);
	UT_EXPECT(n > 0 && contains(desc, ";Ovrin Test Leaf: 0a0b0c"));
	UT_EXPECT_EQ(add_cert(fixture_message_txt, sizeof fixture_message_txt, ses), -EBADMSG);
	UT_EXPECT_EQ(add_cert(fixture_leaf_der, 0, ses), -EINVAL);
	UT_EXPECT_EQ(add_cert(fixture_leaf_der, sizeof fixture_leaf_der - 1, ses), -EBADMSG);
}

/* A keyring of the caller's own, restricted to the CA's key. */
static void restricted(int who, void *arg)
{
	(void)who;
	(void)arg;
	long ses = keyctl(KEYCTL_JOIN_SESSION_KEYRING, 0, 0, 0, 0);
	UT_ASSERT(ses > 0);
	long ca = add_cert(fixture_ca_der, sizeof fixture_ca_der, ses);
	UT_ASSERT(ca > 0);
	long ring = add_key("keyring", "ca-only", 0, 0, ses);
	UT_ASSERT(ring > 0);
	char restriction[48];
	UT_EXPECT_EQ(keyctl(KEYCTL_RESTRICT_KEYRING, ring, (long)"asymmetric", (long)"key_or_keyring:0", 0), -ENOKEY);
	user_snprintf(restriction, sizeof restriction, "key_or_keyring:%ld", ca);
	UT_ASSERT(keyctl(KEYCTL_RESTRICT_KEYRING, ring, (long)"asymmetric", (long)restriction, 0) == 0);
	UT_EXPECT(add_cert(fixture_leaf_der, sizeof fixture_leaf_der, ring) > 0);
	UT_EXPECT_EQ(add_cert(fixture_other_der, sizeof fixture_other_der, ring), -ENOKEY);
	/* Anything but an asymmetric key is refused there. */
	UT_EXPECT_EQ(add_key("user", "u", "v", 1, ring), -EOPNOTSUPP);
}

UTEST(a_keyring_restricted_to_a_ca)
{
	restricted(0, 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, restricted, 0);
}

/* A CA whose key was revoked vouches for nothing more: what it signed is
 * refused with the signer's state. */
static void revoked_ca(int who, void *arg)
{
	(void)who;
	(void)arg;
	long ses = keyctl(KEYCTL_JOIN_SESSION_KEYRING, 0, 0, 0, 0);
	UT_ASSERT(ses > 0);
	long ca = add_cert(fixture_ca_der, sizeof fixture_ca_der, ses);
	UT_ASSERT(ca > 0);
	long ring = add_key("keyring", "ca-only", 0, 0, ses);
	UT_ASSERT(ring > 0);
	char restriction[48];
	user_snprintf(restriction, sizeof restriction, "key_or_keyring:%ld", ca);
	UT_ASSERT(keyctl(KEYCTL_RESTRICT_KEYRING, ring, (long)"asymmetric", (long)restriction, 0) == 0);
	UT_ASSERT(keyctl(KEYCTL_REVOKE, ca, 0, 0, 0) == 0);
	UT_EXPECT_EQ(add_cert(fixture_leaf_der, sizeof fixture_leaf_der, ring), -EKEYREVOKED);
}

UTEST(a_revoked_ca_admits_nothing)
{
	revoked_ca(0, 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, revoked_ca, 0);
}

/* A keyring restricted to one certificate's key admits only what names
 * that certificate whole: the twin CA shares the key and the name but not
 * the serial, so what the twin signed is refused until the twin itself
 * is the restriction. */
static long ring_restricted_to(long ses, const char *name, const unsigned char *ca_der, unsigned long len)
{
	long holder = add_key("keyring", name, 0, 0, ses);
	if (holder <= 0)
		return -1;
	long ca = add_cert(ca_der, len, holder);
	long ring = add_key("keyring", name, 0, 0, holder);
	if (ca <= 0 || ring <= 0)
		return -1;
	char restriction[48];
	user_snprintf(restriction, sizeof restriction, "key_or_keyring:%ld", ca);
	return keyctl(KEYCTL_RESTRICT_KEYRING, ring, (long)"asymmetric", (long)restriction, 0) ? -1 : ring;
}

static void twin_ca(int who, void *arg)
{
	(void)who;
	(void)arg;
	long ses = keyctl(KEYCTL_JOIN_SESSION_KEYRING, 0, 0, 0, 0);
	UT_ASSERT(ses > 0);
	long first = ring_restricted_to(ses, "first", fixture_twin_ca1_der, sizeof fixture_twin_ca1_der);
	long second = ring_restricted_to(ses, "second", fixture_twin_ca2_der, sizeof fixture_twin_ca2_der);
	UT_ASSERT(first > 0 && second > 0);
	UT_EXPECT_EQ(add_cert(fixture_twin_leaf_der, sizeof fixture_twin_leaf_der, first), -ENOKEY);
	UT_EXPECT(add_cert(fixture_twin_leaf_der, sizeof fixture_twin_leaf_der, second) > 0);
}

UTEST(a_signer_is_named_by_its_key_and_its_serial)
{
	twin_ca(0, 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, twin_ca, 0);
}

UTEST(system_keyrings_are_listed)
{
	UT_ASSERT(utest_mount_proc());
	static char text[8192];
	UT_ASSERT(utest_read_file("/proc/keys", text, sizeof text) > 0);
	UT_EXPECT(contains(text, ".builtin_trusted_keys"));
	UT_EXPECT(contains(text, ".secondary_trusted_keys"));
	UT_EXPECT(contains(text, ".blacklist"));
}

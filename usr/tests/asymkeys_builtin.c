/* Built-in keys against keys added later, on the block test image, whose
 * built-in keyring holds a test CA: that CA vouches for a second CA in
 * the system's secondary keyring, and the second CA's leaf is admitted
 * there (and in keyrings restricted to the built-in and secondary keys)
 * unless the kernel was booted with "ca_keys=builtin", which accepts
 * built-in signers only.  The program runs in both boots, reads which one
 * it is from /proc/cmdline and says so; without the test CA (any other
 * image) it returns at once. */
#include <ovrin/errno.h>
#include <ovrin/keyctl.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "../../tests/fixtures/keys/builtin_chain.h"

static long add_cert(const unsigned char *der, unsigned long len, long ring)
{
	return syscall5(__NR_add_key, (long)"asymmetric", 0, (long)der, (long)len, ring);
}

static long keyctl(int op, long a2, long a3, long a4, long a5)
{
	return syscall5(__NR_keyctl, op, a2, a3, a4, a5);
}

static const char *find(const char *hay, const char *needle)
{
	unsigned long n = strlen(needle);
	for (; *hay; hay++)
		if (strncmp(hay, needle, n) == 0)
			return hay;
	return 0;
}

/* 1 when booted with "ca_keys=builtin", 0 without, -1 unknown. */
static int builtin_signers_only(void)
{
	char line[512];
	if (!utest_mount_proc() || utest_read_file("/proc/cmdline", line, sizeof line) <= 0)
		return -1;
	return find(line, "ca_keys=builtin") != 0;
}

/* The serial of the keyring /proc/keys names so: its line's first word,
 * in hex. */
static long system_keyring(const char *name)
{
	static char text[8192];
	if (utest_read_file("/proc/keys", text, sizeof text) <= 0)
		return -1;
	const char *at = find(text, name);
	if (!at)
		return -1;
	while (at > text && at[-1] != '\n')
		at--;
	long serial = 0;
	for (;; at++) {
		if (*at >= '0' && *at <= '9')
			serial = serial * 16 + (*at - '0');
		else if (*at >= 'a' && *at <= 'f')
			serial = serial * 16 + (*at - 'a' + 10);
		else
			return serial;
	}
}

/* A keyring of the caller's own, restricted as asked. */
static long restricted_ring(long ses, const char *restriction)
{
	long ring = syscall5(__NR_add_key, (long)"keyring", (long)restriction, 0, 0, ses);
	if (ring <= 0)
		return -1;
	return keyctl(KEYCTL_RESTRICT_KEYRING, ring, (long)"asymmetric", (long)restriction, 0) ? -1 : ring;
}

/* What the second CA signed, where the secondary keyring is trusted:
 * admitted, or refused in the boot that trusts built-in signers only. */
static void expect_leaf(long got, int builtin_only)
{
	if (builtin_only)
		UT_EXPECT_EQ(got, -ENOKEY);
	else
		UT_EXPECT(got > 0);
}

static void own_rings(int who, void *arg)
{
	(void)who;
	int builtin_only = *(const int *)arg;
	long ses = keyctl(KEYCTL_JOIN_SESSION_KEYRING, 0, 0, 0, 0);
	UT_ASSERT(ses > 0);
	long both = restricted_ring(ses, "builtin_and_secondary_trusted");
	long builtin = restricted_ring(ses, "builtin_trusted");
	UT_ASSERT(both > 0 && builtin > 0);
	/* Signed by the built-in CA: admitted in either boot. */
	UT_EXPECT(add_cert(fixture_builtin_mid_der, sizeof fixture_builtin_mid_der, both) > 0);
	UT_EXPECT(add_cert(fixture_builtin_mid_der, sizeof fixture_builtin_mid_der, builtin) > 0);
	expect_leaf(add_cert(fixture_builtin_end_der, sizeof fixture_builtin_end_der, both), builtin_only);
	/* The second CA is not among the built-in keys at all. */
	UT_EXPECT_EQ(add_cert(fixture_builtin_end_der, sizeof fixture_builtin_end_der, builtin), -ENOKEY);
}

UTEST(a_signer_added_later_counts_unless_only_built_in_ones_do)
{
	static int builtin_only;
	builtin_only = builtin_signers_only();
	UT_ASSERT(builtin_only >= 0);
	static char keys[8192];
	UT_ASSERT(utest_read_file("/proc/keys", keys, sizeof keys) > 0);
	if (!find(keys, "Ovrin Test Built-in CA"))
		return;
	user_printf("asymkeys_builtin: %s\n", builtin_only ? "built-in signers only" : "any trusted signer");
	long secondary = system_keyring(".secondary_trusted_keys");
	UT_ASSERT(secondary > 0);
	/* The system's keyring: root, its owner, adds to it. */
	UT_ASSERT(add_cert(fixture_builtin_mid_der, sizeof fixture_builtin_mid_der, secondary) > 0);
	expect_leaf(add_cert(fixture_builtin_end_der, sizeof fixture_builtin_end_der, secondary), builtin_only);
	own_rings(0, &builtin_only);
	utest_unprivileged(UTEST_UNPRIVILEGED, own_rings, &builtin_only);
}

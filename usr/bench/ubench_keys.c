/* The user benchmarks of keys: a request found in the session keyring, a
 * read, and a key added and unlinked. */
#include <ovrin/keyctl.h>
#include <ovrin/time.h>
#include "ubench.h"

static long key_add(const char *type, const char *desc, const void *payload, unsigned long plen, int ring)
{
	return syscall5(__NR_add_key, (long)type, (long)desc, (long)payload, (long)plen, ring);
}

static long keyctl5(int op, long a2, long a3, long a4, long a5)
{
	return syscall5(__NR_keyctl, op, a2, a3, a4, a5);
}

/* request_key of a "user" key held in the session keyring: found by the
 * search of the process keyrings, no upcall. */
void bench_key_request(long n)
{
	check("session", keyctl5(KEYCTL_JOIN_SESSION_KEYRING, 0, 0, 0, 0));
	check("add", key_add("user", "bench", "v", 1, KEY_SPEC_SESSION_KEYRING));
	for (int i = 0; i < WARMUP; i++)
		check("request", syscall4(__NR_request_key, (long)"user", (long)"bench", 0, 0));
	phase("key_request", n, "requests");
	start();
	for (long i = 0; i < n; i++)
		syscall4(__NR_request_key, (long)"user", (long)"bench", 0, 0);
	stop();
}

/* keyctl read of a 32-byte "user" key the caller possesses. */
void bench_key_read32(long n)
{
	static char payload[32], back[32];
	check("session", keyctl5(KEYCTL_JOIN_SESSION_KEYRING, 0, 0, 0, 0));
	long k = check("add", key_add("user", "bench32", payload, sizeof payload, KEY_SPEC_SESSION_KEYRING));
	for (int i = 0; i < WARMUP; i++)
		check("read", keyctl5(KEYCTL_READ, k, (long)back, sizeof back, 0));
	phase("key_read32", n, "reads");
	start();
	for (long i = 0; i < n; i++)
		keyctl5(KEYCTL_READ, k, (long)back, sizeof back, 0);
	stop();
	keep(back[0]);
}

/* add_key of a new 8-byte "user" key into the session keyring, then its
 * unlink (the collector frees it later, outside the timed loop's
 * calls). */
void bench_key_add_unlink(long n)
{
	check("session", keyctl5(KEYCTL_JOIN_SESSION_KEYRING, 0, 0, 0, 0));
	for (int i = 0; i < WARMUP; i++)
		check("unlink", keyctl5(KEYCTL_UNLINK,
					check("add", key_add("user", "churn", "12345678", 8, KEY_SPEC_SESSION_KEYRING)),
					KEY_SPEC_SESSION_KEYRING, 0, 0));
	phase("key_add_unlink", n, "keys");
	start();
	for (long i = 0; i < n; i++) {
		long k = key_add("user", "churn", "12345678", 8, KEY_SPEC_SESSION_KEYRING);
		keyctl5(KEYCTL_UNLINK, k, KEY_SPEC_SESSION_KEYRING, 0, 0);
	}
	stop();
	/* The collector frees the unlinked keys while this sleeps, not
	 * inside the brackets that follow. */
	struct __kernel_timespec nap = {0, 50 * 1000 * 1000};
	sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &nap, 0);
}

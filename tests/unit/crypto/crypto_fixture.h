// Shared set-up of the crypto tests: the manager and the built-in
// algorithms registered once (the test image runs no initcalls), the
// stand-ins' test hooks, toy synchronous hashes the tests register under
// names of their own, and byte helpers.
#pragma once

#include "ovtest.h"

#include <ovrin/crypto/hash.h>
#include <ovrin/crypto/internal.h>
#include <ovrin/scatterlist.h>
#include <ovrin/string.h>
#include "../image/image.h"
#include <ovrin/netlink.h>
#include <stubs/sched.h>

namespace cryptotest {

// Registers the manager, /proc/crypto and the built-in algorithms once.
void setup();

// setup(), then the asymmetric key type with its X.509 parser, the system
// keyrings and the blacklist, once.
void setup_keys();

// The n-th last module request (0: the latest) since count was `since`,
// or NULL.
const char *module_request(unsigned int since, unsigned int n);

// A registered entry by driver name (NULL when absent).
struct crypto_alg *find_alg(const char *driver);

// A toy synchronous hash: a 32-bit sum of the bytes plus the length,
// digest 4 bytes, descriptor 8 bytes.  Records are kept in a small pool
// until released.
struct shash_alg *toy_shash(const char *name, const char *driver, int priority, u32 flags = 0);
void release_toy(struct shash_alg *alg);

// "0a1b..." into bytes; the length.
size_t unhex(const char *hex, u8 *out);

// Digest of data with a fresh handle of the named algorithm; the error.
int shash_digest(const char *name, const u8 *data, unsigned int len, u8 *out);

} // namespace cryptotest

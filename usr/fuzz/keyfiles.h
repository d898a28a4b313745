/* The certificates and keys the keys family loads, from the test
 * fixtures (tests/fixtures/keys), compiled in by the build (keyfiles.c
 * is generated), so that a reduced program carries them in its blobs. */
#pragma once

struct fz_keyfile {
	const unsigned char *bytes;
	unsigned int len;
};

extern const struct fz_keyfile fz_keyfiles[];
extern const unsigned int fz_nkeyfiles;

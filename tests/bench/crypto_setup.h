// The crypto start-up the benchmarks need, run once per image however many
// benchmark files ask for it: a registration run twice would rewrite the
// descriptions the registry already links.
#pragma once

#include "../unit/image/image.h"

#include <ovrin/crypto/internal.h>
#include <ovrin/crypto/md5.h>
#include <ovrin/crypto/sha2.h>

inline void bench_crypto_setup()
{
	// The runner (the idle task) cannot wait for the self-test thread: it
	// runs at once.
	unit_kthread_inline = true;
	static bool done;
	if (done)
		return;
	done = true;
	cryptomgr_init();
	md5_mod_init();
	sha256_generic_mod_init();
}

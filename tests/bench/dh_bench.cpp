// Diffie-Hellman over a 2048-bit group: one shared-secret computation
// through a "dh" handle (the peer value read from a scatterlist and
// checked, the power, the result written back left-padded), and the same
// power done by the big-number library alone, so that the difference is
// what the key-agreement layer adds.
#include "bench.h"
#include "crypto_setup.h"

#include <ovrin/crypto/dh.h>
#include <ovrin/err.h>
#include <ovrin/crypto/kpp.h>
#include <ovrin/mpi.h>
#include <ovrin/scatterlist.h>
#include <ovrin/string.h>

namespace {

constexpr unsigned int kBytes = 256;

// p = 2^2048 - 0x1234567 (odd), a 2048-bit private value and a peer
// value below p: patterns, as the cost does not depend on primality.
u8 prime[kBytes], secret[kBytes], peer[kBytes], shared[kBytes];
char packed[20 + 3 * kBytes];

void fill()
{
	memset(prime, 0xff, kBytes);
	u32 low = 0u - 0x1234567u;
	for (int i = 0; i < 4; i++)
		prime[kBytes - 1 - i] = u8(low >> (8 * i));
	for (unsigned int i = 0; i < kBytes; i++) {
		secret[i] = u8(i * 131 + 0x9b);
		peer[i] = u8(i * 37 + 11);
	}
	secret[0] |= 0x80;
	peer[0] = 0x7f;
}

void setup()
{
	bench_crypto_setup();
	static bool done;
	if (done)
		return;
	done = true;
	dh_init();
}

} // namespace

OVTEST(bench, dh_2048_shared_secret)
{
	setup();
	fill();
	struct crypto_kpp *tfm = crypto_alloc_kpp("dh", 0, 0);
	ASSERT_TRUE(!IS_ERR(tfm));
	static const u8 two = 2;
	struct dh params = {secret, prime, nullptr, &two, kBytes, kBytes, 0, 1};
	unsigned int len = crypto_dh_key_len(&params);
	ASSERT_TRUE(len <= sizeof packed);
	ASSERT_EQ(crypto_dh_encode_key(packed, len, &params), 0);
	ASSERT_EQ(crypto_kpp_set_secret(tfm, packed, len), 0);
	struct kpp_request *req = kpp_request_alloc(tfm, GFP_KERNEL);
	ASSERT_TRUE(req);
	req->base.flags = 0;
	req->base.complete = nullptr;
	struct scatterlist in, out;
	sg_init_one(&in, peer, kBytes);
	sg_init_one(&out, shared, kBytes);
	kpp_request_set_input(req, &in, kBytes);
	kpp_request_set_output(req, &out, kBytes);
	ovbench_start();
	int ret = crypto_kpp_compute_shared_secret(req);
	ovbench_stop("dh.compute_shared_2048", 1, "computation");
	ASSERT_EQ(ret, 0);
	ovbench_keep(shared[0]);

	// The library's own share: the same power on values already imported.
	MPI p = mpi_read_raw_data(prime, kBytes), x = mpi_read_raw_data(secret, kBytes);
	MPI y = mpi_read_raw_data(peer, kBytes), val = mpi_alloc(0);
	ASSERT_TRUE(p && x && y && val);
	ovbench_start();
	ret = mpi_powm(val, y, x, p);
	ovbench_stop("dh.mpi_powm_2048", 1, "power");
	ASSERT_EQ(ret, 0);
	// Both ways reach the same value.
	static u8 direct[kBytes];
	struct scatterlist d;
	sg_init_one(&d, direct, kBytes);
	int sign;
	ASSERT_EQ(mpi_write_to_sgl(val, &d, kBytes, &sign), 0);
	EXPECT_EQ(memcmp(direct, shared, kBytes), 0);
	mpi_free(val);
	mpi_free(y);
	mpi_free(x);
	mpi_free(p);
	kpp_request_free(req);
	crypto_free_kpp(tfm);
}

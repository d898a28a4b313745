// Copying to an iterator while feeding what was copied to a hash, so that
// a receiver checking a digest over the data (a network block protocol's
// data digest, say) reads the data once.
#include <ovrin/crypto/hash.h>
#include <ovrin/scatterlist.h>
#include <ovrin/uio.h>

extern "C" size_t hash_and_copy_to_iter(const void *addr, size_t bytes, void *hashp, struct iov_iter *i)
{
	auto *hash = static_cast<struct ahash_request *>(hashp);
	struct scatterlist sg;
	size_t copied = _copy_to_iter(addr, bytes, i);
	sg_init_one(&sg, addr, unsigned(copied));
	ahash_request_set_crypt(hash, &sg, nullptr, unsigned(copied));
	crypto_ahash_update(hash);
	return copied;
}

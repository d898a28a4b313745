// The crypto tests' shared set-up and helpers (crypto_fixture.h).
#include "crypto_fixture.h"

#include <ovrin/crypto/dh.h>
#include <ovrin/crypto/md5.h>
#include <ovrin/crypto/null.h>
#include <ovrin/crypto/rsa.h>
#include <ovrin/crypto/x509.h>
#include <ovrin/verification.h>
#include <ovrin/crypto/sha2.h>
#include <ovrin/ctype.h>

namespace cryptotest {

namespace {

bool ready;

struct toy_ctx {
	u32 sum;
	u32 len;
};

int toy_init(struct shash_desc *desc)
{
	*(toy_ctx *)shash_desc_ctx(desc) = {0, 0};
	return 0;
}

int toy_update(struct shash_desc *desc, const u8 *data, unsigned int len)
{
	auto *ctx = (toy_ctx *)shash_desc_ctx(desc);
	for (unsigned int i = 0; i < len; i++)
		ctx->sum += data[i];
	ctx->len += len;
	return 0;
}

int toy_final(struct shash_desc *desc, u8 *out)
{
	auto *ctx = (toy_ctx *)shash_desc_ctx(desc);
	u32 v = ctx->sum + ctx->len;
	memcpy(out, &v, 4);
	return 0;
}

struct toy_slot {
	bool used;
	struct shash_alg alg;
};
toy_slot toys[12];

} // namespace

void setup()
{
	// The cases run on the idle task, which cannot wait for the probe and
	// self-test threads: those run at once.
	unit_kthread_inline = true;
	if (ready)
		return;
	ready = true;
	cryptomgr_init();
	crypto_algapi_init();
	crypto_null_mod_init();
	md5_mod_init();
	sha1_generic_mod_init();
	sha256_generic_mod_init();
	rsa_init();
	dh_init();
}

void setup_keys()
{
	static bool keys_ready;
	setup();
	if (keys_ready)
		return;
	keys_ready = true;
	asymmetric_key_init();
	x509_key_init();
	system_trusted_keyring_init();
	blacklist_init();
}

const char *module_request(unsigned int since, unsigned int n)
{
	if (unit_module_request_count - since <= n || n >= 8)
		return nullptr;
	return unit_module_requests[(unit_module_request_count - 1 - n) % 8];
}

struct crypto_alg *find_alg(const char *driver)
{
	struct crypto_alg *q, *found = nullptr;
	ovrin::read_guard g(crypto_alg_sem);
	list_for_each_entry(q, &crypto_alg_list, cra_list)
		if (!crypto_is_larval(q) && !strcmp(q->cra_driver_name, driver) && !found)
			found = q;
	return found;
}

struct shash_alg *toy_shash(const char *name, const char *driver, int priority, u32 flags)
{
	for (auto &slot : toys) {
		if (slot.used)
			continue;
		slot.used = true;
		struct shash_alg *alg = &slot.alg;
		memset(alg, 0, sizeof(*alg));
		alg->init = toy_init;
		alg->update = toy_update;
		alg->final = toy_final;
		alg->descsize = sizeof(toy_ctx);
		alg->digestsize = 4;
		alg->base.cra_blocksize = 1;
		alg->base.cra_priority = priority;
		alg->base.cra_flags = flags;
		strscpy(alg->base.cra_name, name, CRYPTO_MAX_ALG_NAME);
		strscpy(alg->base.cra_driver_name, driver, CRYPTO_MAX_ALG_NAME);
		return alg;
	}
	BUG();
}

void release_toy(struct shash_alg *alg)
{
	container_of(alg, toy_slot, alg)->used = false;
}

size_t unhex(const char *hex, u8 *out)
{
	size_t n = 0;
	for (; hex[0] && hex[1]; hex += 2) {
		auto nib = [](char c) { return isdigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; };
		out[n++] = u8(nib(hex[0]) << 4 | nib(hex[1]));
	}
	return n;
}

int shash_digest(const char *name, const u8 *data, unsigned int len, u8 *out)
{
	struct crypto_shash *tfm = crypto_alloc_shash(name, 0, 0);
	if (IS_ERR(tfm))
		return PTR_ERR(tfm);
	int err = crypto_shash_tfm_digest(tfm, data, len, out);
	crypto_free_shash(tfm);
	return err;
}

} // namespace cryptotest

// The random-number generator type: handles, reseeding from the kernel's
// entropy, the shared default generator, registration and the /proc/crypto
// and report views.
#include <ovrin/export.h>
#include <ovrin/crypto/internal.h>
#include <ovrin/crypto/rng.h>
#include <ovrin/cryptouser.h>
#include <ovrin/init.h>
#include <ovrin/netlink.h>
#include <ovrin/random.h>
#include <ovrin/seq_file.h>
#include <ovrin/string.h>

namespace {

// A generator's seed may be at most this long.
constexpr unsigned int RNG_MAX_SEEDSIZE = 512;

int crypto_rng_init_tfm(struct crypto_tfm *)
{
	return 0;
}

void crypto_rng_show(struct seq_file *m, struct crypto_alg *alg)
{
	seq_puts(m, "type         : rng\n");
	seq_printf(m, "seedsize     : %u\n", container_of(alg, struct rng_alg, base)->seedsize);
}

int crypto_rng_report(struct sk_buff *skb, struct crypto_alg *alg)
{
	struct crypto_report_rng rrng;

	memset(&rrng, 0, sizeof(rrng));
	strscpy(rrng.type, "rng", sizeof(rrng.type));
	rrng.seedsize = container_of(alg, struct rng_alg, base)->seedsize;
	return nla_put(skb, CRYPTOCFGA_REPORT_RNG, sizeof(rrng), &rrng);
}

} // namespace

const struct crypto_type crypto_rng_type = {
	.ctxsize = nullptr,
	.extsize = crypto_alg_extsize,
	.init = nullptr,
	.init_tfm = crypto_rng_init_tfm,
	.show = crypto_rng_show,
	.report = crypto_rng_report,
	.free = nullptr,
	.type = CRYPTO_ALG_TYPE_RNG,
	.maskclear = ~CRYPTO_ALG_TYPE_MASK,
	.maskset = CRYPTO_ALG_TYPE_MASK,
	.tfmsize = 0,
};

struct crypto_rng *crypto_default_rng;
unsigned int crypto_default_rng_refcnt;
struct mutex crypto_default_rng_lock;
BSS_INIT_LIST_HEAD(crypto_default_rng_lock, &crypto_default_rng_lock.wait_list);

extern "C" {

struct crypto_rng *crypto_alloc_rng(const char *alg_name, u32 type, u32 mask)
{
	return (struct crypto_rng *)crypto_alloc_tfm(alg_name, &crypto_rng_type, type, mask);
}

int crypto_rng_reset(struct crypto_rng *tfm, const u8 *seed, unsigned int slen)
{
	u8 *buf = nullptr;

	if (!seed && slen) {
		buf = (u8 *)kmalloc(slen, GFP_KERNEL);
		if (!buf)
			return -ENOMEM;
		int err = wait_for_random_bytes();
		if (err) {
			kfree(buf);
			return err;
		}
		get_random_bytes(buf, (int)slen);
		seed = buf;
	}

	int err = crypto_rng_alg(tfm)->seed(tfm, seed, slen);
	kfree_sensitive(buf);
	return err;
}

int crypto_get_default_rng(void)
{
	ovrin::mutex_guard guard(crypto_default_rng_lock);

	if (!crypto_default_rng) {
		struct crypto_rng *rng = crypto_alloc_rng("stdrng", 0, 0);
		if (IS_ERR(rng))
			return (int)PTR_ERR(rng);
		int err = crypto_rng_reset(rng, nullptr, crypto_rng_seedsize(rng));
		if (err) {
			crypto_free_rng(rng);
			return err;
		}
		crypto_default_rng = rng;
	}
	crypto_default_rng_refcnt++;
	return 0;
}

void crypto_put_default_rng(void)
{
	ovrin::mutex_guard guard(crypto_default_rng_lock);
	crypto_default_rng_refcnt--;
}

int crypto_del_default_rng(void)
{
	ovrin::mutex_guard guard(crypto_default_rng_lock);

	if (crypto_default_rng_refcnt)
		return -EBUSY;
	if (crypto_default_rng)
		crypto_free_rng(crypto_default_rng);
	crypto_default_rng = nullptr;
	return 0;
}

int crypto_register_rng(struct rng_alg *alg)
{
	struct crypto_alg *base = &alg->base;

	if (alg->seedsize > RNG_MAX_SEEDSIZE)
		return -EINVAL;
	base->cra_type = &crypto_rng_type;
	base->cra_flags &= ~CRYPTO_ALG_TYPE_MASK;
	base->cra_flags |= CRYPTO_ALG_TYPE_RNG;
	return crypto_register_alg(base);
}

void crypto_unregister_rng(struct rng_alg *alg)
{
	crypto_unregister_alg(&alg->base);
}

int crypto_register_rngs(struct rng_alg *algs, int count)
{
	return ovrin::crypto_register_each(algs, count, crypto_register_rng, crypto_unregister_rng);
}

void crypto_unregister_rngs(struct rng_alg *algs, int count)
{
	for (int i = count - 1; i >= 0; --i)
		crypto_unregister_rng(&algs[i]);
}

} // extern "C"

EXPORT_SYMBOL(crypto_default_rng);

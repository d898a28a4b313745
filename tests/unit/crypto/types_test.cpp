// The random-number generator, AEAD and compression types, driven through
// toy algorithms registered by the cases: the shared default generator's
// counting, tag-size and length refusals, a tag that catches a flipped bit,
// the IV-generator wrapping, and the compression wrapper's limits and its
// shared scratch pair.
#include "crypto_fixture.h"
#include "../drivers/char/rng_fixture.h"

#include <ovrin/crypto/acompress.h>
#include <ovrin/crypto/aead.h>
#include <ovrin/crypto/rng.h>
#include <ovrin/crypto/scatterwalk.h>
#include <ovrin/sprintf.h>

using namespace cryptotest;

namespace {

// ---------------------------------------------------------------------------
// A counter generator that records how it was seeded.
struct toy_rng_state {
	unsigned int seeds;
	const u8 *last_seed;
	unsigned int last_len;
	int seed_err;
	u8 next;
} rng_state;

int toy_rng_generate(struct crypto_rng *, const u8 *, unsigned int, u8 *dst, unsigned int dlen)
{
	for (unsigned int i = 0; i < dlen; i++)
		dst[i] = rng_state.next++;
	return 0;
}

int toy_rng_seed(struct crypto_rng *, const u8 *seed, unsigned int slen)
{
	rng_state.seeds++;
	rng_state.last_seed = seed;
	rng_state.last_len = slen;
	return rng_state.seed_err;
}

void toy_rng(struct rng_alg *alg, unsigned int seedsize)
{
	memset(alg, 0, sizeof(*alg));
	alg->generate = toy_rng_generate;
	alg->seed = toy_rng_seed;
	alg->seedsize = seedsize;
	alg->base.cra_priority = 100;
	strscpy(alg->base.cra_name, "stdrng", CRYPTO_MAX_ALG_NAME);
	strscpy(alg->base.cra_driver_name, "toy-stdrng", CRYPTO_MAX_ALG_NAME);
}

// ---------------------------------------------------------------------------
// A toy AEAD over flat copies: the text XORed with the one-byte key, the
// tag a running keyed sum over associated data and plaintext.
struct toy_aead_ctx {
	u8 key;
};

unsigned int aead_decrypt_calls;

void toy_tag(u8 key, const u8 *ad, unsigned int adlen, const u8 *pt, unsigned int ptlen, u8 *tag, unsigned int taglen)
{
	u8 acc = key;
	for (unsigned int i = 0; i < adlen; i++)
		acc = u8(acc * 31 + ad[i]);
	for (unsigned int i = 0; i < ptlen; i++)
		acc = u8(acc * 31 + pt[i] + 1);
	for (unsigned int i = 0; i < taglen; i++)
		tag[i] = u8(acc + i * 7);
}

int toy_aead_setkey(struct crypto_aead *tfm, const u8 *key, unsigned int keylen)
{
	if (keylen != 1)
		return -EINVAL;
	((toy_aead_ctx *)crypto_aead_ctx(tfm))->key = key[0];
	return 0;
}

int toy_aead_crypt(struct aead_request *req, bool enc)
{
	struct crypto_aead *tfm = crypto_aead_reqtfm(req);
	u8 key = ((toy_aead_ctx *)crypto_aead_ctx(tfm))->key;
	unsigned int as = crypto_aead_authsize(tfm);
	unsigned int textlen = enc ? req->cryptlen : req->cryptlen - as;
	u8 buf[128], tag[16];

	if (req->assoclen + req->cryptlen + as > sizeof buf)
		return -EINVAL;
	scatterwalk_map_and_copy(buf, req->src, 0, req->assoclen + req->cryptlen, 0);
	u8 *text = buf + req->assoclen;
	if (enc) {
		toy_tag(key, buf, req->assoclen, text, textlen, text + textlen, as);
		for (unsigned int i = 0; i < textlen; i++)
			text[i] ^= key;
		scatterwalk_map_and_copy(buf, req->dst, 0, req->assoclen + textlen + as, 1);
		return 0;
	}
	aead_decrypt_calls++;
	for (unsigned int i = 0; i < textlen; i++)
		text[i] ^= key;
	toy_tag(key, buf, req->assoclen, text, textlen, tag, as);
	if (memcmp(tag, text + textlen, as))
		return -EBADMSG;
	scatterwalk_map_and_copy(buf, req->dst, 0, req->assoclen + textlen, 1);
	return 0;
}

int toy_aead_encrypt(struct aead_request *req)
{
	return toy_aead_crypt(req, true);
}

int toy_aead_decrypt(struct aead_request *req)
{
	return toy_aead_crypt(req, false);
}

void toy_aead(struct aead_alg *alg, const char *name, unsigned int maxauthsize, unsigned int ivsize)
{
	memset(alg, 0, sizeof(*alg));
	alg->setkey = toy_aead_setkey;
	alg->encrypt = toy_aead_encrypt;
	alg->decrypt = toy_aead_decrypt;
	alg->maxauthsize = maxauthsize;
	alg->ivsize = ivsize;
	alg->base.cra_blocksize = 1;
	alg->base.cra_ctxsize = sizeof(toy_aead_ctx);
	alg->base.cra_priority = 100;
	strscpy(alg->base.cra_name, name, CRYPTO_MAX_ALG_NAME);
	snprintf(alg->base.cra_driver_name, CRYPTO_MAX_ALG_NAME, "%s-toy", name);
}

// Runs one request over a flat buffer in place.
int aead_run(struct crypto_aead *tfm, bool enc, u8 *buf, unsigned int assoclen, unsigned int cryptlen)
{
	struct scatterlist sg;
	sg_init_one(&sg, buf, assoclen + cryptlen + crypto_aead_authsize(tfm));
	struct aead_request *req = aead_request_alloc(tfm, GFP_KERNEL);
	if (!req)
		return -ENOMEM;
	u8 iv[16] = {};
	aead_request_set_callback(req, 0, nullptr, nullptr);
	aead_request_set_ad(req, assoclen);
	aead_request_set_crypt(req, &sg, &sg, cryptlen, iv);
	int err = enc ? crypto_aead_encrypt(req) : crypto_aead_decrypt(req);
	aead_request_free(req);
	return err;
}

// An IV-generating wrapper template that only sets up handles.
int geniv_create_err;

int toy_geniv_passthrough(struct aead_request *)
{
	return -EOPNOTSUPP;
}

int toy_geniv_create(struct crypto_template *tmpl, struct rtattr **tb)
{
	struct aead_instance *inst = aead_geniv_alloc(tmpl, tb);
	if (IS_ERR(inst))
		return geniv_create_err = (int)PTR_ERR(inst);
	inst->alg.encrypt = toy_geniv_passthrough;
	inst->alg.decrypt = toy_geniv_passthrough;
	inst->alg.init = aead_init_geniv;
	inst->alg.exit = aead_exit_geniv;
	inst->alg.base.cra_ctxsize += inst->alg.ivsize;
	int err = aead_register_instance(tmpl, inst);
	if (err)
		inst->free(inst);
	return geniv_create_err = err;
}

// ---------------------------------------------------------------------------
// A flat compressor: one header byte, then the input.  Like a compressor
// that bounds its output by the scratch buffer alone, it ignores a smaller
// capacity, which the wrapper must then refuse.
constexpr u8 TOY_HEADER = 0xc5;
int comp_ctx_live;

void *toy_alloc_ctx(struct crypto_scomp *)
{
	void *ctx = kmalloc(8, GFP_KERNEL);
	if (!ctx)
		return ERR_PTR(-ENOMEM);
	comp_ctx_live++;
	return ctx;
}

void toy_free_ctx(struct crypto_scomp *, void *ctx)
{
	comp_ctx_live--;
	kfree(ctx);
}

int toy_compress(struct crypto_scomp *, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen, void *)
{
	if (slen + 1 > SCOMP_SCRATCH_SIZE)
		return -EOVERFLOW;
	dst[0] = TOY_HEADER;
	memcpy(dst + 1, src, slen);
	*dlen = slen + 1;
	return 0;
}

int toy_decompress(struct crypto_scomp *, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen, void *)
{
	if (src[0] != TOY_HEADER)
		return -EINVAL;
	memcpy(dst, src + 1, slen - 1);
	*dlen = slen - 1;
	return 0;
}

struct scomp_alg toy_scomp_alg;
bool toy_scomp_registered;

void register_toy_scomp(struct ovtest *t)
{
	if (toy_scomp_registered)
		return;
	memset(&toy_scomp_alg, 0, sizeof toy_scomp_alg);
	toy_scomp_alg.alloc_ctx = toy_alloc_ctx;
	toy_scomp_alg.free_ctx = toy_free_ctx;
	toy_scomp_alg.compress = toy_compress;
	toy_scomp_alg.decompress = toy_decompress;
	toy_scomp_alg.base.cra_priority = 100;
	strscpy(toy_scomp_alg.base.cra_name, "tcomp", CRYPTO_MAX_ALG_NAME);
	strscpy(toy_scomp_alg.base.cra_driver_name, "tcomp-toy", CRYPTO_MAX_ALG_NAME);
	ASSERT_EQ(crypto_register_scomp(&toy_scomp_alg), 0);
	toy_scomp_registered = true;
}

unsigned int sg_total(struct scatterlist *sg)
{
	unsigned int n = 0;
	for (; sg; sg = sg_next(sg))
		n += sg->length;
	return n;
}

} // namespace

OVTEST(crypto_types, default_generator_is_counted_and_reseeded)
{
	setup();
	empty_rng entropy;
	_credit_init_bits(256); // the seeding waits for a ready generator
	struct rng_alg big;
	const struct {
		unsigned int seedsize;
		int err;
	} sizes[] = {{512, 0}, {513, -EINVAL}};
	for (const auto &c : sizes) {
		toy_rng(&big, c.seedsize);
		strscpy(big.base.cra_name, "toyrng-size", CRYPTO_MAX_ALG_NAME);
		EXPECT_EQ(crypto_register_rng(&big), c.err);
		if (!c.err)
			crypto_unregister_rng(&big);
	}

	// Without any "stdrng" a get fails and keeps nothing.
	EXPECT_EQ(crypto_del_default_rng(), 0);
	EXPECT_LT(crypto_get_default_rng(), 0);
	EXPECT_EQ(crypto_default_rng_refcnt, 0U);
	EXPECT_TRUE(crypto_default_rng == nullptr);

	struct rng_alg alg;
	toy_rng(&alg, 16);
	ASSERT_EQ(crypto_register_rng(&alg), 0);
	rng_state = {};

	// Two gets share one handle, seeded once from the entropy source.
	ASSERT_EQ(crypto_get_default_rng(), 0);
	struct crypto_rng *first = crypto_default_rng;
	ASSERT_EQ(crypto_get_default_rng(), 0);
	EXPECT_TRUE(crypto_default_rng == first);
	EXPECT_EQ(crypto_default_rng_refcnt, 2U);
	EXPECT_EQ(rng_state.seeds, 1U);
	EXPECT_EQ(rng_state.last_len, 16U);
	EXPECT_TRUE(rng_state.last_seed != nullptr);

	// Held: the delete is refused and the handle stays usable.
	crypto_put_default_rng();
	EXPECT_EQ(crypto_default_rng_refcnt, 1U);
	EXPECT_EQ(crypto_del_default_rng(), -EBUSY);
	EXPECT_TRUE(crypto_default_rng == first);
	u8 out[4];
	EXPECT_EQ(crypto_rng_get_bytes(crypto_default_rng, out, sizeof out), 0);
	crypto_put_default_rng();
	EXPECT_TRUE(crypto_default_rng == first); // a count of 0 keeps the handle

	EXPECT_EQ(crypto_del_default_rng(), 0);
	EXPECT_TRUE(crypto_default_rng == nullptr);
	EXPECT_EQ(crypto_del_default_rng(), 0);

	// The next get makes and seeds a new handle.
	ASSERT_EQ(crypto_get_default_rng(), 0);
	EXPECT_EQ(rng_state.seeds, 2U);
	crypto_put_default_rng();
	EXPECT_EQ(crypto_del_default_rng(), 0);

	// A failed seeding frees the handle and leaves the count alone.
	rng_state.seed_err = -EIO;
	EXPECT_EQ(crypto_get_default_rng(), -EIO);
	EXPECT_EQ(crypto_default_rng_refcnt, 0U);
	EXPECT_TRUE(crypto_default_rng == nullptr);
	rng_state.seed_err = 0;

	// A caller's seed goes to the generator as it is; a null seed of
	// length 0 too.
	struct crypto_rng *rng = crypto_alloc_rng("stdrng", 0, 0);
	ASSERT_TRUE(!IS_ERR(rng));
	const u8 seed[3] = {1, 2, 3};
	EXPECT_EQ(crypto_rng_reset(rng, seed, sizeof seed), 0);
	EXPECT_TRUE(rng_state.last_seed == seed);
	EXPECT_EQ(crypto_rng_reset(rng, nullptr, 0), 0);
	EXPECT_TRUE(rng_state.last_seed == nullptr);
	EXPECT_EQ(rng_state.last_len, 0U);
	crypto_free_rng(rng);

	crypto_unregister_rng(&alg);
}

OVTEST(crypto_types, aead_tag_sizes_and_decrypt_lengths)
{
	setup();
	static struct aead_alg algs[2];
	toy_aead(&algs[0], "taead16", 16, 8);
	toy_aead(&algs[1], "taead0", 0, 8);
	ASSERT_EQ(crypto_register_aeads(algs, 2), 0);

	const struct {
		const char *name;
		unsigned int size;
		int err;
	} tags[] = {
		{"taead16", 0, -EINVAL},  {"taead16", 1, 0}, {"taead16", 16, 0},
		{"taead16", 17, -EINVAL}, {"taead0", 0, 0},  {"taead0", 1, -EINVAL},
	};
	for (const auto &c : tags) {
		struct crypto_aead *tfm = crypto_alloc_aead(c.name, 0, 0);
		ASSERT_TRUE(!IS_ERR(tfm));
		unsigned int before = crypto_aead_authsize(tfm);
		EXPECT_EQ(before, crypto_aead_maxauthsize(tfm));
		EXPECT_EQ(crypto_aead_setauthsize(tfm, c.size), c.err);
		EXPECT_EQ(crypto_aead_authsize(tfm), c.err ? before : c.size);
		crypto_free_aead(tfm);
	}

	// Decryption needs at least the tag; shorter never reaches the
	// algorithm.  Without a key nothing runs at all.
	struct crypto_aead *tfm = crypto_alloc_aead("taead16", 0, 0);
	ASSERT_TRUE(!IS_ERR(tfm));
	ASSERT_EQ(crypto_aead_setauthsize(tfm, 8), 0);
	u8 buf[32] = {};
	EXPECT_EQ(aead_run(tfm, true, buf, 0, 0), -ENOKEY);
	EXPECT_EQ(aead_run(tfm, false, buf, 0, 8), -ENOKEY);
	const u8 key = 0x5a;
	ASSERT_EQ(crypto_aead_setkey(tfm, &key, 1), 0);
	aead_decrypt_calls = 0;
	EXPECT_EQ(aead_run(tfm, false, buf, 4, 7), -EINVAL);
	EXPECT_EQ(aead_decrypt_calls, 0U);
	ASSERT_EQ(aead_run(tfm, true, buf, 4, 0), 0);
	EXPECT_EQ(aead_run(tfm, false, buf, 4, 8), 0);
	EXPECT_EQ(aead_decrypt_calls, 1U);
	// A refused key leaves the handle needing one again.
	EXPECT_EQ(crypto_aead_setkey(tfm, buf, 2), -EINVAL);
	EXPECT_EQ(aead_run(tfm, false, buf, 4, 8), -ENOKEY);
	crypto_free_aead(tfm);
	crypto_unregister_aeads(algs, 2);

	// Declared sizes above 512 are refused at registration.
	struct aead_alg big;
	const struct {
		unsigned int maxauthsize, ivsize, chunksize;
		int err;
	} sizes[] = {{512, 512, 512, 0}, {513, 8, 0, -EINVAL}, {16, 513, 0, -EINVAL}, {16, 8, 513, -EINVAL}};
	for (const auto &c : sizes) {
		toy_aead(&big, "taeadbig", c.maxauthsize, c.ivsize);
		big.chunksize = c.chunksize;
		EXPECT_EQ(crypto_register_aead(&big), c.err);
		if (!c.err) {
			EXPECT_EQ(big.chunksize, 512U);
			crypto_unregister_aead(&big);
		}
	}
	toy_aead(&big, "taeadchunk", 16, 8);
	big.base.cra_blocksize = 4;
	ASSERT_EQ(crypto_register_aead(&big), 0);
	EXPECT_EQ(big.chunksize, 4U);
	crypto_unregister_aead(&big);
}

OVTEST(crypto_types, aead_round_trip_and_a_flipped_bit)
{
	setup();
	static struct aead_alg alg;
	toy_aead(&alg, "taeadrt", 16, 8);
	ASSERT_EQ(crypto_register_aead(&alg), 0);
	struct crypto_aead *tfm = crypto_alloc_aead("taeadrt", 0, 0);
	ASSERT_TRUE(!IS_ERR(tfm));
	const u8 key = 0x33;
	ASSERT_EQ(crypto_aead_setkey(tfm, &key, 1), 0);

	const char ad[] = "head", text[] = "a secret message";
	const unsigned int adlen = 4, textlen = sizeof text - 1, tag = 16;
	u8 sealed[64];
	memcpy(sealed, ad, adlen);
	memcpy(sealed + adlen, text, textlen);
	ASSERT_EQ(aead_run(tfm, true, sealed, adlen, textlen), 0);
	EXPECT_NE(memcmp(sealed + adlen, text, textlen), 0);

	u8 buf[64];
	memcpy(buf, sealed, sizeof buf);
	ASSERT_EQ(aead_run(tfm, false, buf, adlen, textlen + tag), 0);
	EXPECT_EQ(memcmp(buf + adlen, text, textlen), 0);

	// One flipped bit anywhere (associated data, text or tag) fails the check.
	const unsigned int flips[] = {0, adlen + 3, adlen + textlen + tag - 1};
	for (unsigned int at : flips) {
		memcpy(buf, sealed, sizeof buf);
		buf[at] ^= 0x10;
		EXPECT_EQ(aead_run(tfm, false, buf, adlen, textlen + tag), -EBADMSG);
	}
	crypto_free_aead(tfm);
	crypto_unregister_aead(&alg);
}

OVTEST(crypto_types, iv_generator_wrapping_and_salts)
{
	setup();
	empty_rng entropy;
	_credit_init_bits(256);
	struct rng_alg rng;
	toy_rng(&rng, 8);
	ASSERT_EQ(crypto_register_rng(&rng), 0);
	static struct aead_alg inner[2];
	toy_aead(&inner[0], "tgiv8", 16, 8);
	toy_aead(&inner[1], "tgiv4", 16, 4);
	ASSERT_EQ(crypto_register_aeads(inner, 2), 0);

	struct crypto_template tmpl = {};
	tmpl.create = toy_geniv_create;
	strscpy(tmpl.name, "tgeniv", sizeof tmpl.name);
	INIT_HLIST_HEAD(&tmpl.instances);
	ASSERT_EQ(crypto_register_template(&tmpl), 0);

	// An inner IV of 4 bytes is too short to wrap.
	geniv_create_err = 0;
	EXPECT_TRUE(IS_ERR(crypto_alloc_aead("tgeniv(tgiv4)", 0, 0)));
	EXPECT_EQ(geniv_create_err, -EINVAL);

	struct crypto_aead *a = crypto_alloc_aead("tgeniv(tgiv8)", 0, 0);
	ASSERT_TRUE(!IS_ERR(a));
	EXPECT_EQ(geniv_create_err, 0);
	struct crypto_aead *b = crypto_alloc_aead("tgeniv(tgiv8)", 0, 0);
	ASSERT_TRUE(!IS_ERR(b));
	EXPECT_STREQ(crypto_aead_tfm(a)->__crt_alg->cra_driver_name, "tgeniv(tgiv8-toy)");
	EXPECT_EQ(crypto_aead_ivsize(a), 8U);

	// Each handle has its own salt and its own child; key and tag size
	// reach the child.
	auto *ca = (struct aead_geniv_ctx *)crypto_aead_ctx(a);
	auto *cb = (struct aead_geniv_ctx *)crypto_aead_ctx(b);
	EXPECT_NE(memcmp(ca->salt, cb->salt, 8), 0);
	EXPECT_TRUE(ca->child != cb->child);
	EXPECT_GE(crypto_aead_reqsize(a), sizeof(struct aead_request));
	const u8 key = 7;
	EXPECT_EQ(crypto_aead_setkey(a, &key, 1), 0);
	EXPECT_EQ(crypto_aead_get_flags(ca->child) & CRYPTO_TFM_NEED_KEY, 0U);
	EXPECT_EQ(crypto_aead_setkey(a, &key, 0), -EINVAL);
	EXPECT_EQ(crypto_aead_setauthsize(a, 12), 0);
	EXPECT_EQ(crypto_aead_authsize(ca->child), 12U);
	// The default generator was only held while the salts were drawn.
	EXPECT_EQ(crypto_default_rng_refcnt, 0U);

	crypto_free_aead(a);
	crypto_free_aead(b);
	crypto_unregister_template(&tmpl);
	crypto_unregister_aeads(inner, 2);
	EXPECT_EQ(crypto_del_default_rng(), 0);
	crypto_unregister_rng(&rng);
}

OVTEST(crypto_types, compression_limits_through_the_scratch_pair)
{
	setup();
	register_toy_scomp(t);
	struct crypto_acomp *tfm = crypto_alloc_acomp("tcomp", 0, 0);
	ASSERT_TRUE(!IS_ERR(tfm));

	// A large source: a header byte, then whatever the pages hold.
	struct scatterlist *big = sgl_alloc(SCOMP_SCRATCH_SIZE + 1, GFP_KERNEL, nullptr);
	ASSERT_TRUE(big != nullptr);
	u8 hdr = TOY_HEADER;
	scatterwalk_map_and_copy(&hdr, big, 0, 1, 1);

	u8 in[16] = "0123456789", out[16];
	struct scatterlist sin, sout;
	const struct {
		bool compress;
		bool large; // source is the large list
		unsigned int slen;
		unsigned int dcap; // 0: no destination given
		unsigned int dlen;
		int err;
		unsigned int produced;
	} cases[] = {
		{false, true, SCOMP_SCRATCH_SIZE, 0, 0, 0, SCOMP_SCRATCH_SIZE - 1},
		{false, true, SCOMP_SCRATCH_SIZE + 1, 0, 0, -EINVAL, 0},
		{true, false, 0, 0, 0, -EINVAL, 0},
		{true, false, 10, 16, 0, -EINVAL, 0},  // a destination with no room
		{true, false, 10, 10, 10, -ENOSPC, 0}, // 11 bytes produced
		{true, false, 10, 11, 11, 0, 11},
		{true, false, 10, 0, 0, 0, 11}, // output list allocated
	};
	for (const auto &c : cases) {
		sg_init_one(&sin, in, sizeof in);
		memset(out, 0xee, sizeof out);
		sg_init_one(&sout, out, c.dcap ? c.dcap : 1);
		struct acomp_req *req = acomp_request_alloc(tfm);
		ASSERT_TRUE(req != nullptr);
		acomp_request_set_params(req, c.large ? big : &sin, c.dcap ? &sout : nullptr, c.slen, c.dlen);
		int err = c.compress ? crypto_acomp_compress(req) : crypto_acomp_decompress(req);
		EXPECT_EQ(err, c.err);
		if (!err) {
			EXPECT_EQ(req->dlen, c.produced);
			if (!c.dcap)
				EXPECT_EQ(sg_total(req->dst), c.produced);
			if (c.compress) {
				u8 flat[16];
				scatterwalk_map_and_copy(flat, req->dst, 0, 11, 0);
				EXPECT_EQ(flat[0], TOY_HEADER);
				EXPECT_EQ(memcmp(flat + 1, in, 10), 0);
			}
		}
		if (err == -ENOSPC)
			EXPECT_EQ(out[0], 0xee); // destination untouched
		acomp_request_free(req);
	}
	EXPECT_EQ(comp_ctx_live, 0);
	sgl_free(big);

	// Round trip back into a caller's buffer.
	struct acomp_req *req = acomp_request_alloc(tfm);
	ASSERT_TRUE(req != nullptr);
	u8 packed[11];
	sg_init_one(&sin, in, 10);
	sg_init_one(&sout, packed, sizeof packed);
	acomp_request_set_params(req, &sin, &sout, 10, sizeof packed);
	ASSERT_EQ(crypto_acomp_compress(req), 0);
	u8 back[10] = {};
	sg_init_one(&sin, packed, sizeof packed);
	sg_init_one(&sout, back, sizeof back);
	acomp_request_set_params(req, &sin, &sout, sizeof packed, sizeof back);
	ASSERT_EQ(crypto_acomp_decompress(req), 0);
	EXPECT_EQ(req->dlen, 10U);
	EXPECT_EQ(memcmp(back, in, 10), 0);
	// The flat compressor's own error comes back unchanged.
	sg_init_one(&sin, in, 10);
	acomp_request_set_params(req, &sin, &sout, 10, sizeof back);
	EXPECT_EQ(crypto_acomp_decompress(req), -EINVAL);
	acomp_request_free(req);
	crypto_free_acomp(tfm);
}

OVTEST(crypto_types, scratch_pair_lives_with_the_flat_compressor_handles)
{
	setup();
	register_toy_scomp(t);
	unsigned int base = scomp_scratch_user_count();
	EXPECT_EQ(base, 0U);

	struct crypto_acomp *a = crypto_alloc_acomp("tcomp", 0, 0);
	ASSERT_TRUE(!IS_ERR(a));
	struct crypto_acomp *b = crypto_alloc_acomp("tcomp", 0, 0);
	ASSERT_TRUE(!IS_ERR(b));
	EXPECT_EQ(scomp_scratch_user_count(), 2U);
	crypto_free_acomp(a);
	EXPECT_EQ(scomp_scratch_user_count(), 1U);
	crypto_free_acomp(b);
	EXPECT_EQ(scomp_scratch_user_count(), 0U);

	// A third handle brings the pair back, and it works.
	struct crypto_acomp *c = crypto_alloc_acomp("tcomp", 0, 0);
	ASSERT_TRUE(!IS_ERR(c));
	EXPECT_EQ(scomp_scratch_user_count(), 1U);
	struct acomp_req *req = acomp_request_alloc(c);
	ASSERT_TRUE(req != nullptr);
	u8 in[4] = {9, 8, 7, 6}, out[5];
	struct scatterlist sin, sout;
	sg_init_one(&sin, in, sizeof in);
	sg_init_one(&sout, out, sizeof out);
	acomp_request_set_params(req, &sin, &sout, sizeof in, sizeof out);
	EXPECT_EQ(crypto_acomp_compress(req), 0);
	EXPECT_EQ(out[4], 6);
	acomp_request_free(req);
	crypto_free_acomp(c);
	EXPECT_EQ(scomp_scratch_user_count(), 0U);
}

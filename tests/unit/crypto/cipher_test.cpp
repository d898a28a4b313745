// Single-block ciphers and compression through the null algorithms,
// scatterlist copies and fast-forwarding, the symmetric cipher type (keys,
// limits, registration rollback) and its walk over awkward layouts, and
// the AEAD forms of the walk.
#include "crypto_fixture.h"

#include <ovrin/crypto/aead.h>
#include <ovrin/crypto/null.h>
#include <ovrin/crypto/skcipher.h>
#include <ovrin/sprintf.h>

using namespace cryptotest;

OVTEST(crypto_cipher, null_cipher_and_compressor)
{
	setup();
	struct crypto_cipher *cipher = crypto_alloc_cipher("cipher_null", 0, 0);
	ASSERT_TRUE(!IS_ERR(cipher));
	u8 key[2] = {}, block = 0x42, out = 0;
	EXPECT_EQ(crypto_cipher_setkey(cipher, key, 0), 0);
	EXPECT_EQ(crypto_cipher_setkey(cipher, key, 1), -EINVAL);
	crypto_cipher_encrypt_one(cipher, &out, &block);
	EXPECT_EQ(out, 0x42);
	crypto_free_cipher(cipher);

	struct crypto_comp *comp = crypto_alloc_comp("compress_null", 0, 0);
	ASSERT_TRUE(!IS_ERR(comp));
	const u8 src[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
	u8 dst[10] = {};
	unsigned int dlen = 9;
	EXPECT_EQ(crypto_comp_compress(comp, src, 10, dst, &dlen), -EINVAL);
	EXPECT_EQ(dlen, 9U);
	EXPECT_EQ(dst[0], 0);
	dlen = 10;
	EXPECT_EQ(crypto_comp_decompress(comp, src, 10, dst, &dlen), 0);
	EXPECT_EQ(dlen, 10U);
	EXPECT_EQ(memcmp(dst, src, 10), 0);
	crypto_free_comp(comp);

	// A lookup of the wrong kind finds nothing.
	EXPECT_TRUE(IS_ERR(crypto_alloc_cipher("compress_null", 0, 0)));
}

namespace {

// A 4-byte "block cipher" with alignmask 3 that checks it is given
// aligned buffers and adds 1 to each byte.
bool cipher_misaligned;

void add_one(struct crypto_tfm *, u8 *dst, const u8 *src)
{
	if (((unsigned long)dst | (unsigned long)src) & 3)
		cipher_misaligned = true;
	for (int i = 0; i < 4; i++)
		dst[i] = u8(src[i] + 1);
}

int any_key(struct crypto_tfm *, const u8 *key, unsigned int)
{
	if ((unsigned long)key & 3)
		cipher_misaligned = true;
	return 0;
}

constexpr struct crypto_alg make_add_one()
{
	struct crypto_alg alg {};
	alg.cra_flags = CRYPTO_ALG_TYPE_CIPHER;
	alg.cra_blocksize = 4;
	alg.cra_alignmask = 3;
	alg.cra_u.cipher.cia_min_keysize = 1;
	alg.cra_u.cipher.cia_max_keysize = 8;
	alg.cra_u.cipher.cia_setkey = any_key;
	alg.cra_u.cipher.cia_encrypt = add_one;
	alg.cra_u.cipher.cia_decrypt = add_one;
	ovrin::crypto_alg_names(alg, "taddone", "taddone-generic");
	return alg;
}

constinit struct crypto_alg add_one_alg = make_add_one();

} // namespace

OVTEST(crypto_cipher, misaligned_blocks_and_keys_are_bounced)
{
	setup();
	ASSERT_EQ(crypto_register_alg(&add_one_alg), 0);
	struct crypto_cipher *tfm = crypto_alloc_cipher("taddone", 0, 0);
	ASSERT_TRUE(!IS_ERR(tfm));
	u8 buf[12] __aligned(4) = {1, 2, 3, 4, 5, 6, 7, 8};

	cipher_misaligned = false;
	EXPECT_EQ(crypto_cipher_setkey(tfm, buf + 1, 4), 0);
	crypto_cipher_encrypt_one(tfm, buf + 1, buf + 1); // in place, misaligned
	u8 want[] = {1, 3, 4, 5, 6, 6, 7, 8};
	EXPECT_EQ(memcmp(buf, want, 8), 0);
	crypto_cipher_decrypt_one(tfm, buf + 4, buf); // aligned: direct
	EXPECT_EQ(buf[4], 2);
	EXPECT_FALSE(cipher_misaligned);
	EXPECT_EQ(crypto_cipher_setkey(tfm, buf, 9), -EINVAL);

	crypto_free_cipher(tfm);
	crypto_unregister_alg(&add_one_alg);
}

namespace {

// Two entries of 10 and 20 bytes and a third of 30 in allocated memory.
struct three_entries {
	u8 *mem;
	struct scatterlist sg[3];

	three_entries()
	{
		mem = (u8 *)kmalloc(64, GFP_KERNEL);
		for (int i = 0; i < 60; i++)
			mem[i] = u8(i);
		sg_init_table(sg, 3);
		sg_set_buf(&sg[0], mem, 10);
		sg_set_buf(&sg[1], mem + 10, 20);
		sg_set_buf(&sg[2], mem + 30, 30);
	}
	~three_entries() { kfree(mem); }
};

} // namespace

OVTEST(crypto_cipher, scatterlist_fast_forward_and_copy)
{
	three_entries f;
	struct scatterlist tmp[2];

	EXPECT_EQ(scatterwalk_ffwd(tmp, f.sg, 0), f.sg);

	// Ending exactly at an entry's end: the next entry at its start.
	struct scatterlist *sg = scatterwalk_ffwd(tmp, f.sg, 10);
	EXPECT_EQ(sg_virt(sg), (void *)(f.mem + 10));
	EXPECT_EQ(sg->length, 20U);
	EXPECT_EQ(sg_next(sg), &f.sg[2]);

	// Inside the last entry: no further entry.
	sg = scatterwalk_ffwd(tmp, f.sg, 45);
	EXPECT_EQ(sg_virt(sg), (void *)(f.mem + 45));
	EXPECT_EQ(sg->length, 15U);
	EXPECT_EQ(sg_next(sg), nullptr);

	struct {
		unsigned int start, len;
	} cases[] = {{10, 5}, {0, 60}, {8, 25}, {59, 1}};
	for (auto &c : cases) {
		u8 out[60] = {};
		scatterwalk_map_and_copy(out, f.sg, c.start, c.len, 0);
		for (unsigned int i = 0; i < c.len; i++)
			EXPECT_EQ(out[i], u8(c.start + i));
		u8 in[60];
		memset(in, 0xee, sizeof in);
		scatterwalk_map_and_copy(in, f.sg, c.start, c.len, 1);
		EXPECT_EQ(f.mem[c.start], 0xee);
		EXPECT_EQ(f.mem[c.start + c.len - 1], 0xee);
		for (int i = 0; i < 60; i++)
			f.mem[i] = u8(i);
	}
}

OVTEST(crypto_cipher, null_skcipher_and_the_shared_handle)
{
	setup();
	three_entries f;
	struct crypto_sync_skcipher *a = crypto_get_default_null_skcipher();
	ASSERT_TRUE(!IS_ERR(a));
	struct crypto_sync_skcipher *b = crypto_get_default_null_skcipher();
	EXPECT_EQ(a, b);

	// Copies source to destination through the walk.
	u8 *dst = (u8 *)kzalloc(64, GFP_KERNEL);
	struct scatterlist dsg[1];
	sg_init_one(dsg, dst, 60);
	SYNC_SKCIPHER_REQUEST_ON_STACK(req, a);
	skcipher_request_set_sync_tfm(req, a);
	skcipher_request_set_callback(req, 0, nullptr, nullptr);
	skcipher_request_set_crypt(req, f.sg, dsg, 60, nullptr);
	EXPECT_EQ(crypto_skcipher_encrypt(req), 0);
	EXPECT_EQ(memcmp(dst, f.mem, 60), 0);
	kfree(dst);

	crypto_put_default_null_skcipher();
	crypto_put_default_null_skcipher();
	// Made anew after the last put.
	struct crypto_sync_skcipher *c = crypto_get_default_null_skcipher();
	ASSERT_TRUE(!IS_ERR(c));
	crypto_put_default_null_skcipher();
}

namespace {

// "ecb" of a 16-byte XOR: processes whole blocks of each chunk and hands
// the rest back to the walk.
bool walk_misaligned;

int xor_crypt(struct skcipher_request *req)
{
	struct skcipher_walk walk;
	int err = skcipher_walk_virt(&walk, req, false);
	while (walk.nbytes) {
		unsigned int n = walk.nbytes & ~15U;
		if (((unsigned long)walk.src.virt.addr | (unsigned long)walk.dst.virt.addr) & 3)
			walk_misaligned = true;
		for (unsigned int i = 0; i < n; i++)
			((u8 *)walk.dst.virt.addr)[i] = ((u8 *)walk.src.virt.addr)[i] ^ 0x5a;
		// The chaining value: the bytes done, in the walk's (aligned) IV.
		if (walk.iv) {
			if ((unsigned long)walk.iv & 3)
				walk_misaligned = true;
			((u8 *)walk.iv)[0] += n;
		}
		err = skcipher_walk_done(&walk, walk.nbytes - n);
	}
	return err;
}

u8 xor_key[16];

int xor_setkey(struct crypto_skcipher *, const u8 *key, unsigned int keylen)
{
	memcpy(xor_key, key, keylen);
	return 0;
}

struct skcipher_alg make_xor(const char *driver, unsigned int alignmask, unsigned int ivsize)
{
	struct skcipher_alg alg = {};
	alg.setkey = xor_setkey;
	alg.encrypt = xor_crypt;
	alg.decrypt = xor_crypt;
	alg.min_keysize = 8;
	alg.max_keysize = 16;
	alg.ivsize = ivsize;
	alg.base.cra_blocksize = 16;
	alg.base.cra_alignmask = alignmask;
	alg.base.cra_priority = 100;
	strscpy(alg.base.cra_name, "ecb(txor)", CRYPTO_MAX_ALG_NAME);
	strscpy(alg.base.cra_driver_name, driver, CRYPTO_MAX_ALG_NAME);
	return alg;
}

// Encrypts len bytes laid out in entries of the given lengths (summing to
// at least len), starting at offset in a two-page buffer; the result.
int xor_run(struct crypto_skcipher *tfm, const unsigned int *lens, int n, unsigned int offset, unsigned int len,
	    u8 *out, u8 *iv)
{
	struct page *pages = alloc_pages(GFP_KERNEL, 1);
	u8 *buf = (u8 *)page_address(pages);
	u8 *dst = (u8 *)kzalloc(len + 8, GFP_KERNEL);
	struct scatterlist sg[4], dsg[2];

	sg_init_table(sg, n);
	unsigned int at = offset;
	for (int i = 0; i < n; i++) {
		sg_set_page(&sg[i], pages, lens[i], at);
		at += lens[i] + 3; // gaps between entries
	}
	at = offset;
	for (int i = 0; i < n; i++) {
		for (unsigned int j = 0; j < lens[i]; j++)
			buf[at + j] = u8(j + 7 * i);
		at += lens[i] + 3;
	}
	sg_init_one(dsg, dst + 1, len); // misaligned destination

	struct skcipher_request *req =
		(struct skcipher_request *)kzalloc(sizeof(*req) + crypto_skcipher_reqsize(tfm), GFP_KERNEL);
	skcipher_request_set_tfm(req, tfm);
	skcipher_request_set_callback(req, CRYPTO_TFM_REQ_MAY_SLEEP, nullptr, nullptr);
	skcipher_request_set_crypt(req, sg, dsg, len, iv);
	walk_misaligned = false;
	int err = crypto_skcipher_encrypt(req);
	memcpy(out, dst + 1, len);

	kfree(req);
	kfree(dst);
	__free_pages(pages, 1);
	return err;
}

} // namespace

OVTEST(crypto_cipher, skcipher_walk_layouts)
{
	setup();
	struct skcipher_alg alg = make_xor("ecb-txor-a3", 3, 16);
	ASSERT_EQ(crypto_register_skcipher(&alg), 0);
	EXPECT_EQ(alg.chunksize, 16U);
	EXPECT_EQ(alg.walksize, 16U);
	struct crypto_skcipher *tfm = crypto_alloc_skcipher("ecb(txor)", 0, 0);
	ASSERT_TRUE(!IS_ERR(tfm));
	u8 key[8] = {};
	ASSERT_EQ(crypto_skcipher_setkey(tfm, key, 8), 0);

	u8 want[48], got[48];
	const unsigned int one[] = {48};
	ASSERT_EQ(xor_run(tfm, one, 1, 0, 48, want, nullptr), 0);
	for (int i = 0; i < 48; i++)
		EXPECT_EQ(want[i], u8(i ^ 0x5a));

	struct {
		const char *what;
		unsigned int lens[3];
		int n;
		unsigned int offset, len;
		int err;
	} cases[] = {
		{"10 + 38", {10, 38}, 2, 0, 48, 0},		// a slow block across entries
		{"10 + 38, misaligned", {10, 38}, 2, 1, 48, 0}, // copy chunks
		{"across a page", {48}, 1, PAGE_SIZE - 20, 48, 0},
		{"10 + 30", {10, 30}, 2, 0, 40, -EINVAL}, // 8 bytes left at the end
		{"5 bytes", {5}, 1, 0, 5, -EINVAL},	  // less than one block
	};
	for (auto &c : cases) {
		t->context = c.what;
		memset(got, 0, sizeof got);
		EXPECT_EQ(xor_run(tfm, c.lens, c.n, c.offset, c.len, got, nullptr), c.err);
		EXPECT_FALSE(walk_misaligned);
		if (!c.err) {
			// Source bytes differ per entry: rebuild what was given.
			u8 src[48];
			unsigned int k = 0;
			for (int i = 0; i < c.n; i++)
				for (unsigned int j = 0; j < c.lens[i]; j++)
					src[k++] = u8(j + 7 * i);
			for (int i = 0; i < 48; i++)
				EXPECT_EQ(got[i], u8(src[i] ^ 0x5a));
		}
	}
	t->context = nullptr;

	// An IV at an odd address is copied, and the chaining value comes back.
	u8 ivbuf[20] __aligned(4) = {};
	EXPECT_EQ(xor_run(tfm, one, 1, 0, 48, got, ivbuf + 1), 0);
	EXPECT_EQ(ivbuf[1], 48);
	EXPECT_FALSE(walk_misaligned);

	// Zero bytes: no chunk at all.
	EXPECT_EQ(xor_run(tfm, one, 1, 0, 0, got, nullptr), 0);

	crypto_free_skcipher(tfm);
	crypto_unregister_skcipher(&alg);
}

OVTEST(crypto_cipher, skcipher_keys_and_registration)
{
	setup();
	struct skcipher_alg alg = make_xor("ecb-txor", 0, 0);
	ASSERT_EQ(crypto_register_skcipher(&alg), 0);
	struct crypto_skcipher *tfm = crypto_alloc_skcipher("ecb(txor)", 0, 0);
	ASSERT_TRUE(!IS_ERR(tfm));

	u8 key[17] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
	u8 out[48];
	const unsigned int one[] = {48};
	EXPECT_EQ(xor_run(tfm, one, 1, 0, 48, out, nullptr), -ENOKEY);
	EXPECT_EQ(crypto_skcipher_setkey(tfm, key, 7), -EINVAL);
	EXPECT_EQ(crypto_skcipher_setkey(tfm, key, 16), 0);
	EXPECT_EQ(crypto_skcipher_setkey(tfm, key, 17), -EINVAL);
	// The earlier key stays usable.
	EXPECT_EQ(xor_run(tfm, one, 1, 0, 48, out, nullptr), 0);
	crypto_free_skcipher(tfm);
	crypto_unregister_skcipher(&alg);

	// IV, chunk and walk sizes up to one eighth of a page.
	struct {
		unsigned int ivsize, chunksize, walksize;
		int err;
	} limits[] = {{512, 0, 0, 0}, {513, 0, 0, -EINVAL}, {0, 512, 0, 0}, {0, 513, 0, -EINVAL}, {0, 0, 513, -EINVAL}};
	for (auto &c : limits) {
		struct skcipher_alg l = make_xor("ecb-txor-limits", 0, c.ivsize);
		l.chunksize = c.chunksize;
		l.walksize = c.walksize;
		EXPECT_EQ(crypto_register_skcipher(&l), c.err);
		if (!c.err)
			crypto_unregister_skcipher(&l);
	}

	// A failing third member leaves none of the array registered.
	struct skcipher_alg algs[3] = {make_xor("ecb-txor-1", 0, 0), make_xor("ecb-txor-2", 0, 0),
				       make_xor("ecb-txor-3", 0, 600)};
	EXPECT_EQ(crypto_register_skciphers(algs, 3), -EINVAL);
	EXPECT_FALSE(find_alg("ecb-txor-1"));
	EXPECT_FALSE(find_alg("ecb-txor-2"));
}

namespace {

// An AEAD handle of 16-byte blocks and a 16-byte tag, enough for the walk:
// it reads only the handle's sizes.
struct aead_handle {
	struct aead_alg alg;
	struct crypto_aead tfm;
	aead_handle()
	{
		alg = {};
		alg.ivsize = 12;
		alg.chunksize = 16;
		alg.base.cra_blocksize = 16;
		tfm = {};
		tfm.authsize = 16;
		tfm.base.__crt_alg = &alg.base;
	}
};

// XORs the text the walk hands out with 0x5a in whole blocks; the bytes
// walked.
unsigned int walk_aead(struct skcipher_walk *walk, int err)
{
	unsigned int walked = 0;
	while (!err && walk->nbytes) {
		unsigned int n = walk->nbytes & ~15U;
		for (unsigned int i = 0; i < n; i++)
			((u8 *)walk->dst.virt.addr)[i] = ((u8 *)walk->src.virt.addr)[i] ^ 0x5a;
		walked += n;
		err = skcipher_walk_done(walk, walk->nbytes - n);
	}
	return walked;
}

} // namespace

// The AEAD walks skip the associated data and, on decryption, leave the
// tag alone; the text between is walked across the source's entries.
OVTEST(skcipher, aead_walks_cover_only_the_text)
{
	aead_handle h;
	static u8 src[20 + 48 + 16], dst[sizeof src];
	for (unsigned int i = 0; i < sizeof src; i++)
		src[i] = u8(i);
	// Associated data and the first text bytes in one entry, the rest in
	// another.
	struct scatterlist ssg[2], dsg[1];
	sg_init_table(ssg, 2);
	sg_set_buf(&ssg[0], src, 30);
	sg_set_buf(&ssg[1], src + 30, sizeof src - 30);
	sg_init_one(dsg, dst, sizeof dst);
	static u8 iv[12];
	struct aead_request req = {};
	req.base.tfm = &h.tfm.base;
	req.assoclen = 20;
	req.iv = iv;
	req.src = ssg;
	req.dst = dsg;
	static const struct {
		bool decrypt;
		unsigned int cryptlen;
	} rows[] = {{false, 48}, {true, 64}};
	for (const auto &r : rows) {
		t->context = r.decrypt ? "decrypt" : "encrypt";
		memset(dst, 0, sizeof dst);
		req.cryptlen = r.cryptlen;
		struct skcipher_walk walk;
		int err = r.decrypt ? skcipher_walk_aead_decrypt(&walk, &req, false)
				    : skcipher_walk_aead_encrypt(&walk, &req, false);
		EXPECT_EQ(err, 0);
		EXPECT_TRUE(walk.iv == iv);
		EXPECT_EQ(walk_aead(&walk, err), 48u);
		for (unsigned int i = 0; i < sizeof dst; i++) {
			u8 want = i >= 20 && i < 68 ? u8(src[i] ^ 0x5a) : 0;
			if (dst[i] != want) {
				EXPECT_EQ(dst[i], want);
				break;
			}
		}
	}
	t->context = nullptr;
	// Nothing to walk: no chunk, no error; and an atomic caller's walk
	// never sleeps.
	req.cryptlen = 16;
	struct skcipher_walk walk;
	EXPECT_EQ(skcipher_walk_aead_decrypt(&walk, &req, false), 0);
	EXPECT_EQ(walk.nbytes, 0u);
	req.cryptlen = 32;
	req.base.flags = CRYPTO_TFM_REQ_MAY_SLEEP;
	EXPECT_EQ(skcipher_walk_aead_encrypt(&walk, &req, true), 0);
	EXPECT_FALSE(walk.flags & SKCIPHER_WALK_SLEEP);
	EXPECT_EQ(walk_aead(&walk, 0), 32u);
}

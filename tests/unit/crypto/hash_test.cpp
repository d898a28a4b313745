// The hash types: alignment bounces for an algorithm with alignmask 3,
// the need-key state, the asynchronous handle over scatterlists (walk
// pieces, page crossings, the result bounce), exported state and the
// state wiped by final; a copy to an iterator that hashes what it
// copied.
#include "crypto_fixture.h"

#include <ovrin/crypto/md5.h>
#include <ovrin/crypto/sha2.h>
#include <ovrin/cryptouser.h>
#include <ovrin/gfp.h>
#include <ovrin/sprintf.h>
#include <ovrin/uio.h>

using namespace cryptotest;

namespace {

// SHA-256 that insists on its alignmask of 3 and records its update calls.
bool misaligned_seen;
unsigned int update_lens[16];
unsigned int update_calls;

void check(const void *p)
{
	if ((unsigned long)p & 3)
		misaligned_seen = true;
}

int a3_init(struct shash_desc *desc)
{
	sha256_init((struct sha256_state *)shash_desc_ctx(desc));
	return 0;
}

int a3_update(struct shash_desc *desc, const u8 *data, unsigned int len)
{
	check(data);
	if (update_calls < 16)
		update_lens[update_calls] = len;
	update_calls++;
	sha256_update((struct sha256_state *)shash_desc_ctx(desc), data, len);
	return 0;
}

int a3_final(struct shash_desc *desc, u8 *out)
{
	check(out);
	sha256_final((struct sha256_state *)shash_desc_ctx(desc), out);
	return 0;
}

int a3_setkey(struct crypto_shash *, const u8 *key, unsigned int keylen)
{
	check(key);
	return keylen == 3 ? -EINVAL : 0;
}

constexpr struct shash_alg make_a3()
{
	struct shash_alg alg {};
	alg.init = a3_init;
	alg.update = a3_update;
	alg.final = a3_final;
	alg.setkey = a3_setkey;
	alg.descsize = sizeof(struct sha256_state);
	alg.digestsize = SHA256_DIGEST_SIZE;
	alg.base.cra_blocksize = SHA256_BLOCK_SIZE;
	alg.base.cra_alignmask = 3;
	alg.base.cra_flags = CRYPTO_ALG_OPTIONAL_KEY;
	ovrin::crypto_alg_names(alg.base, "tsha256a3", "tsha256a3-generic");
	return alg;
}

constinit struct shash_alg a3_alg = make_a3();

void setup_hashes()
{
	static bool done;
	setup();
	if (!done) {
		done = true;
		crypto_register_shash(&a3_alg);
	}
}

void reset_record()
{
	misaligned_seen = false;
	update_calls = 0;
}

// Scatterlist entries need memory with page records: from the allocator,
// not the image.
u8 *message;
const u8 *fill_message()
{
	if (!message)
		message = (u8 *)kmalloc(300, GFP_KERNEL);
	for (unsigned int i = 0; i < 300; i++)
		message[i] = u8(i * 31 + 7);
	return message;
}

} // namespace

OVTEST(crypto_hash, misaligned_data_and_digest_are_bounced)
{
	setup_hashes();
	u8 want[32];
	sha256(fill_message(), 200, want);

	static u8 data[208] __aligned(8);
	static u8 out[40] __aligned(8);
	struct crypto_shash *tfm = crypto_alloc_shash("tsha256a3", 0, 0);
	ASSERT_TRUE(!IS_ERR(tfm));
	SHASH_DESC_ON_STACK(desc, tfm);
	desc->tfm = tfm;

	for (unsigned int doff = 0; doff < 4; doff++) {
		for (unsigned int ooff = 0; ooff < 2; ooff++) {
			char ctx[32];
			snprintf(ctx, sizeof ctx, "data +%u out +%u", doff, ooff);
			t->context = ctx;
			memcpy(data + doff, message, 200);
			memset(out, 0, sizeof out);
			reset_record();
			EXPECT_EQ(crypto_shash_digest(desc, data + doff, 200, out + ooff), 0);
			EXPECT_EQ(memcmp(out + ooff, want, 32), 0);
			EXPECT_FALSE(misaligned_seen);
		}
	}

	// One byte past a boundary: three bytes through the bounce, the rest direct.
	reset_record();
	crypto_shash_init(desc);
	EXPECT_EQ(crypto_shash_update(desc, data + 1, 100), 0);
	EXPECT_EQ(update_calls, 2U);
	EXPECT_EQ(update_lens[0], 3U);
	EXPECT_EQ(update_lens[1], 97U);

	// A misaligned key reaches the algorithm aligned.
	EXPECT_EQ(crypto_shash_setkey(tfm, data + 1, 16), 0);
	EXPECT_FALSE(misaligned_seen);
	crypto_free_shash(tfm);
}

OVTEST(crypto_hash, keyed_handles_refuse_work_until_a_key_is_set)
{
	setup_hashes();
	u8 out[4], state[8] = {};

	struct crypto_shash *tfm = crypto_alloc_shash("digest_null", 0, 0);
	ASSERT_TRUE(!IS_ERR(tfm));
	SHASH_DESC_ON_STACK(desc, tfm);
	desc->tfm = tfm;
	EXPECT_EQ(crypto_shash_init(desc), -ENOKEY);
	EXPECT_EQ(crypto_shash_digest(desc, out, 0, out), -ENOKEY);
	EXPECT_EQ(crypto_shash_import(desc, state), -ENOKEY);
	EXPECT_EQ(crypto_shash_setkey(tfm, out, 3), 0);
	EXPECT_EQ(crypto_shash_init(desc), 0);
	EXPECT_EQ(crypto_shash_digest(desc, out, 0, out), 0);
	crypto_free_shash(tfm);

	// The asynchronous handle takes the state over from its wrapped one.
	struct crypto_ahash *ahash = crypto_alloc_ahash("digest_null", 0, 0);
	ASSERT_TRUE(!IS_ERR(ahash));
	struct ahash_request *req = ahash_request_alloc(ahash, GFP_KERNEL);
	ahash_request_set_callback(req, 0, nullptr, nullptr);
	ahash_request_set_crypt(req, nullptr, out, 0);
	EXPECT_EQ(crypto_ahash_digest(req), -ENOKEY);
	EXPECT_EQ(crypto_ahash_init(req), -ENOKEY);
	EXPECT_EQ(crypto_ahash_setkey(ahash, out, 1), 0);
	EXPECT_EQ(crypto_ahash_digest(req), 0);
	ahash_request_free(req);
	crypto_free_ahash(ahash);

	// A failed key puts the state back; an optional key never sets it.
	tfm = crypto_alloc_shash("tsha256a3", 0, 0);
	ASSERT_TRUE(!IS_ERR(tfm));
	EXPECT_FALSE(crypto_shash_get_flags(tfm) & CRYPTO_TFM_NEED_KEY);
	EXPECT_EQ(crypto_shash_setkey(tfm, out, 3), -EINVAL);
	EXPECT_FALSE(crypto_shash_get_flags(tfm) & CRYPTO_TFM_NEED_KEY);
	crypto_free_shash(tfm);

	// Unkeyed algorithms refuse keys.
	tfm = crypto_alloc_shash("sha1", 0, 0);
	EXPECT_EQ(crypto_shash_setkey(tfm, out, 1), -ENOSYS);
	crypto_free_shash(tfm);
}

namespace {

// Three entries over two pages: the first crosses the page boundary.
struct page_fixture {
	struct page *pages;
	u8 *base;
	struct scatterlist sg[3];

	explicit page_fixture(unsigned int first_offset)
	{
		pages = alloc_pages(GFP_KERNEL, 1);
		base = (u8 *)page_address(pages);
		for (unsigned int i = 0; i < 2 * PAGE_SIZE; i++)
			base[i] = u8(i * 13 + 5);
		sg_init_table(sg, 3);
		sg_set_page(&sg[0], pages, 300, first_offset);	  // crosses into the second page
		sg_set_page(&sg[1], pages, 77, PAGE_SIZE + 1000); // offset beyond the first page
		sg_set_buf(&sg[2], message, 150);
	}
	~page_fixture() { __free_pages(pages, 1); }

	// The same bytes, contiguous.
	unsigned int linear(u8 *out, unsigned int first_offset)
	{
		memcpy(out, base + first_offset, 300);
		memcpy(out + 300, base + PAGE_SIZE + 1000, 77);
		memcpy(out + 377, message, 150);
		return 527;
	}
};

} // namespace

OVTEST(crypto_hash, ahash_over_page_crossing_entries_equals_shash)
{
	setup_hashes();
	fill_message();
	u8 *flat = (u8 *)kmalloc(600, GFP_KERNEL);

	struct {
		const char *alg;
		unsigned int first_offset;
	} cases[] = {{"sha256", PAGE_SIZE - 100}, {"tsha256a3", PAGE_SIZE - 101}, {"md5", 4001}, {"sha1", 17}};
	for (auto &c : cases) {
		t->context = c.alg;
		page_fixture f(c.first_offset);
		unsigned int len = f.linear(flat, c.first_offset);
		u8 want[32], got[32] = {};
		ASSERT_EQ(shash_digest(c.alg, flat, len, want), 0);

		struct crypto_ahash *tfm = crypto_alloc_ahash(c.alg, 0, 0);
		ASSERT_TRUE(!IS_ERR(tfm));
		struct ahash_request *req = ahash_request_alloc(tfm, GFP_KERNEL);
		ahash_request_set_callback(req, CRYPTO_TFM_REQ_MAY_SLEEP, nullptr, nullptr);
		ahash_request_set_crypt(req, f.sg, got, len);
		reset_record();
		EXPECT_EQ(crypto_ahash_digest(req), 0);
		EXPECT_EQ(memcmp(got, want, crypto_ahash_digestsize(tfm)), 0);
		EXPECT_FALSE(misaligned_seen);

		// init, update of a part, finup of the rest.
		memset(got, 0, sizeof got);
		EXPECT_EQ(crypto_ahash_init(req), 0);
		ahash_request_set_crypt(req, f.sg, got, 200);
		EXPECT_EQ(crypto_ahash_update(req), 0);
		struct scatterlist rest[2];
		sg_init_one(rest, flat + 200, len - 200);
		ahash_request_set_crypt(req, rest, got, len - 200);
		EXPECT_EQ(crypto_ahash_finup(req), 0);
		EXPECT_EQ(memcmp(got, want, crypto_ahash_digestsize(tfm)), 0);

		ahash_request_free(req);
		crypto_free_ahash(tfm);
	}
	kfree(flat);
}

OVTEST(crypto_hash, walk_pieces_never_cross_a_page_and_respect_the_alignmask)
{
	setup_hashes();
	fill_message();
	page_fixture f(PAGE_SIZE - 99); // 1 byte past an aligned offset

	struct crypto_ahash *tfm = crypto_alloc_ahash("tsha256a3", 0, 0);
	ASSERT_TRUE(!IS_ERR(tfm));
	struct ahash_request *req = ahash_request_alloc(tfm, GFP_KERNEL);
	u8 got[32];
	ahash_request_set_callback(req, 0, nullptr, nullptr);
	ahash_request_set_crypt(req, f.sg, got, 527);

	struct crypto_hash_walk walk;
	unsigned int lens[16], n = 0, total = 0;
	for (int nbytes = crypto_hash_walk_first(req, &walk); nbytes > 0; nbytes = crypto_hash_walk_done(&walk, 0)) {
		if (n < 16)
			lens[n++] = nbytes;
		total += nbytes;
		EXPECT_EQ(((unsigned long)walk.data & ~PAGE_MASK) + nbytes <= PAGE_SIZE, true);
	}
	EXPECT_EQ(total, 527U);
	// 3 bytes to the aligned offset, 96 to the page end, 201 on the next
	// page, then the second and third entries.
	unsigned int want[] = {3, 96, 201, 77, 150};
	ASSERT_EQ(n, 5U);
	for (unsigned int i = 0; i < n; i++)
		EXPECT_EQ(lens[i], want[i]);

	// Zero bytes: nothing handed out.
	ahash_request_set_crypt(req, f.sg, got, 0);
	EXPECT_EQ(crypto_hash_walk_first(req, &walk), 0);

	// An empty entry, first or in the middle, is stepped over.
	struct scatterlist gaps[4];
	sg_init_table(gaps, 4);
	sg_set_buf(&gaps[0], message, 0);
	sg_set_buf(&gaps[1], message, 100);
	sg_set_buf(&gaps[2], message + 100, 0);
	sg_set_buf(&gaps[3], message + 100, 50);
	ahash_request_set_crypt(req, gaps, got, 150);
	EXPECT_EQ(crypto_ahash_digest(req), 0);
	u8 flat_digest[32];
	sha256(message, 150, flat_digest);
	EXPECT_EQ(memcmp(got, flat_digest, 32), 0);
	ahash_request_free(req);
	crypto_free_ahash(tfm);
}

namespace {
int callback_calls;
void callback(struct crypto_async_request *, int)
{
	callback_calls++;
}
} // namespace

OVTEST(crypto_hash, a_misaligned_result_is_bounced_and_the_request_restored)
{
	setup_hashes();
	u8 want[32];
	sha256(fill_message(), 100, want);
	static u8 out[40] __aligned(8);

	struct crypto_ahash *tfm = crypto_alloc_ahash("tsha256a3", 0, 0);
	ASSERT_TRUE(!IS_ERR(tfm));
	struct ahash_request *req = ahash_request_alloc(tfm, GFP_KERNEL);
	struct scatterlist sg[1];
	sg_init_one(sg, message, 100);
	int cookie;
	ahash_request_set_callback(req, CRYPTO_TFM_REQ_MAY_SLEEP, callback, &cookie);
	ahash_request_set_crypt(req, sg, out + 1, 100);
	callback_calls = 0;
	reset_record();

	EXPECT_EQ(crypto_ahash_digest(req), 0);
	EXPECT_EQ(memcmp(out + 1, want, 32), 0);
	EXPECT_FALSE(misaligned_seen);
	EXPECT_EQ(req->result, out + 1);
	EXPECT_TRUE(req->base.complete == callback);
	EXPECT_EQ(req->base.data, (void *)&cookie);
	EXPECT_EQ(req->base.flags, (u32)CRYPTO_TFM_REQ_MAY_SLEEP);
	EXPECT_EQ(req->priv, nullptr);
	EXPECT_EQ(callback_calls, 0); // finished synchronously

	// Through final too.
	memset(out, 0, sizeof out);
	EXPECT_EQ(crypto_ahash_init(req), 0);
	EXPECT_EQ(crypto_ahash_update(req), 0);
	EXPECT_EQ(crypto_ahash_final(req), 0);
	EXPECT_EQ(memcmp(out + 1, want, 32), 0);
	EXPECT_EQ(req->result, out + 1);
	ahash_request_free(req);
	crypto_free_ahash(tfm);
}

OVTEST(crypto_hash, exported_state_round_trips)
{
	setup_hashes();
	fill_message();
	const char *algs[] = {"md5", "sha1", "sha256", "sha224"};
	for (const char *alg : algs) {
		t->context = alg;
		u8 want[32], got[32];
		ASSERT_EQ(shash_digest(alg, message, 250, want), 0);

		struct crypto_shash *tfm = crypto_alloc_shash(alg, 0, 0);
		SHASH_DESC_ON_STACK(a, tfm);
		SHASH_DESC_ON_STACK(b, tfm);
		a->tfm = b->tfm = tfm;
		static u8 state[HASH_MAX_STATESIZE];
		crypto_shash_init(a);
		crypto_shash_update(a, message, 100);
		EXPECT_EQ(crypto_shash_export(a, state), 0);
		EXPECT_EQ(crypto_shash_import(b, state), 0);
		crypto_shash_update(b, message + 100, 150);
		EXPECT_EQ(crypto_shash_final(b, got), 0);
		EXPECT_EQ(memcmp(got, want, crypto_shash_digestsize(tfm)), 0);

		// final leaves no state behind.
		EXPECT_EQ(memchr_inv(shash_desc_ctx(b), 0, crypto_shash_descsize(tfm)), nullptr);
		crypto_free_shash(tfm);
	}

	// Without its own export the raw descriptor state is the export.
	struct shash_alg *toy = toy_shash("ttoyexport", "ttoyexport-generic", 0);
	ASSERT_EQ(crypto_register_shash(toy), 0);
	EXPECT_EQ(toy->statesize, toy->descsize);
	struct crypto_shash *tfm = crypto_alloc_shash("ttoyexport", 0, 0);
	SHASH_DESC_ON_STACK(desc, tfm);
	desc->tfm = tfm;
	u8 raw[8];
	crypto_shash_init(desc);
	crypto_shash_update(desc, message, 10);
	crypto_shash_export(desc, raw);
	EXPECT_EQ(memcmp(raw, shash_desc_ctx(desc), 8), 0);
	crypto_free_shash(tfm);
	crypto_unregister_shash(toy);
	release_toy(toy);
}

OVTEST(crypto_hash, report_records)
{
	setup_hashes();
	struct crypto_alg *alg = find_alg("sha256-generic");
	ASSERT_TRUE(alg);
	struct sk_buff *skb = nlmsg_new(256, GFP_KERNEL);
	ASSERT_TRUE(skb);

	struct {
		const struct crypto_type *type;
		const char *name;
	} cases[] = {{&crypto_shash_type, "shash"}, {&crypto_ahash_type, "ahash"}};
	for (auto &c : cases) {
		t->context = c.name;
		skb_trim(skb, 0);
		EXPECT_EQ(c.type->report(skb, alg), 0);
		struct nlattr *nla = nla_find((struct nlattr *)skb->data, int(skb->len), CRYPTOCFGA_REPORT_HASH);
		ASSERT_TRUE(nla);
		EXPECT_EQ(nla_len(nla), 72);
		auto *r = (struct crypto_report_hash *)nla_data(nla);
		EXPECT_STREQ(r->type, c.name);
		EXPECT_EQ(memchr_inv(r->type + strlen(c.name), 0, CRYPTO_MAX_NAME - strlen(c.name)), nullptr);
		EXPECT_EQ(r->blocksize, 64U);
		EXPECT_EQ(r->digestsize, 32U);
	}
	EXPECT_EQ(crypto_shash_type.report(nullptr, alg), -EMSGSIZE);
	// A message without room for the record.
	skb_trim(skb, 0);
	skb_put(skb, unsigned(skb_tailroom(skb)) - 8);
	EXPECT_EQ(crypto_shash_type.report(skb, alg), -EMSGSIZE);
	nlmsg_free(skb);
}

// Copying to an iterator feeds the hash exactly the bytes that were
// copied: all of them over two segments, then only what fits.
OVTEST(crypto_hash, copy_to_an_iterator_hashes_what_it_copied)
{
	setup_hashes();
	const u8 *msg = fill_message();
	struct crypto_ahash *tfm = crypto_alloc_ahash("tsha256a3", 0, 0);
	ASSERT_TRUE(!IS_ERR(tfm));
	struct ahash_request *req = ahash_request_alloc(tfm, GFP_KERNEL);
	ASSERT_TRUE(req != nullptr);
	ahash_request_set_callback(req, 0, nullptr, nullptr);
	static u8 a[70], b[100];
	static const struct {
		size_t offered, room, copied;
	} rows[] = {{150, 170, 150}, {150, 120, 120}, {0, 170, 0}};
	for (const auto &r : rows) {
		memset(a, 0, sizeof a);
		memset(b, 0, sizeof b);
		struct kvec v[2] = {{a, sizeof a}, {b, r.room - sizeof a}};
		struct iov_iter it;
		iov_iter_kvec(&it, READ, v, 2, r.room);
		ASSERT_EQ(crypto_ahash_init(req), 0);
		EXPECT_EQ(hash_and_copy_to_iter(msg, r.offered, req, &it), r.copied);
		u8 got[32], want[32];
		ahash_request_set_crypt(req, nullptr, got, 0);
		ASSERT_EQ(crypto_ahash_final(req), 0);
		sha256(msg, r.copied, want);
		EXPECT_EQ(memcmp(got, want, 32), 0);
		EXPECT_EQ(memcmp(a, msg, r.copied < sizeof a ? r.copied : sizeof a), 0);
		if (r.copied > sizeof a)
			EXPECT_EQ(memcmp(b, msg + sizeof a, r.copied - sizeof a), 0);
	}
	ahash_request_free(req);
	crypto_free_ahash(tfm);
}

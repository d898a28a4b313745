// Diffie-Hellman over a fixture group p = 2^1536 - c, whose powers of 2 are
// known without big-number arithmetic: 2^k = 2^k for k < 1536 and
// 2^(1536 + k) = c * 2^k while that stays below p.  The packed secret's
// encoding and its malformed forms, the group size and peer value checks,
// the subgroup check, and the left-padded results.
#include "crypto_fixture.h"

#include <ovrin/crypto/dh.h>
#include <ovrin/crypto/kpp.h>

namespace {

constexpr unsigned int kP = 192;
constexpr u32 kC = 0x1234567;

// p = 2^1536 - c, big-endian.
const u8 *prime()
{
	static u8 p[kP];
	memset(p, 0xff, kP);
	u32 low = 0u - kC; // the low 32 bits of 2^32 - c
	for (int i = 0; i < 4; i++)
		p[kP - 1 - i] = u8(low >> (8 * i));
	return p;
}

struct packed {
	char buf[32 + 2 * kP + 8];
	unsigned int len;
};

// A packed secret of x, the first plen bytes of p, q and g = 2.
packed pack(const u8 *x, unsigned int xlen, const u8 *p, unsigned int plen, const u8 *q = nullptr,
	    unsigned int qlen = 0)
{
	static const u8 two = 2;
	packed out{};
	struct dh params = {x, p, q, &two, xlen, plen, qlen, 1};
	out.len = crypto_dh_key_len(&params);
	if (crypto_dh_encode_key(out.buf, out.len, &params))
		out.len = 0; // refused by every consumer
	return out;
}

struct crypto_kpp *handle()
{
	cryptotest::setup();
	struct crypto_kpp *tfm = crypto_alloc_kpp("dh", 0, 0);
	return IS_ERR(tfm) ? nullptr : tfm;
}

// One computation: the public value without y, else the shared secret.
int compute(struct crypto_kpp *tfm, const u8 *y, unsigned int ylen, u8 *dst, unsigned int dst_len)
{
	struct scatterlist in, out;
	sg_init_one(&out, dst, dst_len);
	if (y)
		sg_init_one(&in, y, ylen);
	struct kpp_request *req = kpp_request_alloc(tfm, GFP_KERNEL);
	if (!req)
		return -ENOMEM;
	req->base.flags = 0;
	req->base.complete = nullptr;
	kpp_request_set_input(req, y ? &in : nullptr, ylen);
	kpp_request_set_output(req, &out, dst_len);
	int err = y ? crypto_kpp_compute_shared_secret(req) : crypto_kpp_generate_public_key(req);
	kpp_request_free(req);
	return err;
}

// True when buf is zero bytes followed by the big-endian `tail`.
bool padded(const u8 *buf, unsigned int len, const u8 *tail, unsigned int tail_len)
{
	return !memchr_inv(buf, 0, len - tail_len) && memcmp(buf + len - tail_len, tail, tail_len) == 0;
}

} // namespace

OVTEST(dh, packed_secret_encoding)
{
	static const u8 x[] = {5};
	packed s = pack(x, 1, prime(), kP);
	ASSERT_EQ(s.len, 20u + 1 + kP + 1);
	struct kpp_secret hdr;
	memcpy(&hdr, s.buf, sizeof hdr);
	EXPECT_EQ(hdr.type, CRYPTO_KPP_SECRET_TYPE_DH);
	EXPECT_EQ(hdr.len, s.len);

	struct dh back = {};
	ASSERT_EQ(crypto_dh_decode_key(s.buf, s.len, &back), 0);
	EXPECT_EQ(back.key_size, 1u);
	EXPECT_EQ(back.p_size, kP);
	EXPECT_TRUE(back.q == nullptr);
	EXPECT_EQ(back.g_size, 1u);
	EXPECT_TRUE(back.key == s.buf + 20 && back.p == s.buf + 21);
	EXPECT_EQ(*static_cast<const u8 *>(back.g), 2);

	// Encoding wants exactly the encoded length.
	struct dh params = back;
	static char big[sizeof s.buf + 1];
	EXPECT_EQ(crypto_dh_encode_key(big, s.len + 1, &params), -EINVAL);
	EXPECT_EQ(crypto_dh_encode_key(big, s.len - 1, &params), -EINVAL);
	EXPECT_EQ(crypto_dh_encode_key(big, 0, &params), -EINVAL);
}

OVTEST(dh, malformed_packed_secrets_are_refused)
{
	static const u8 x[] = {5};
	static const u8 zero_p[kP] = {};
	enum { NONE, LEN_PLUS_ONE, TYPE_ECDH, KEY_ABOVE_P, SHORT_BUFFER, BELOW_HEADER, ZERO_P };
	static const struct {
		int change;
		int want;
	} cases[] = {
		{NONE, 0},
		{LEN_PLUS_ONE, -EINVAL},
		{TYPE_ECDH, -EINVAL},
		{KEY_ABOVE_P, -EINVAL},
		// The header's length is right but the buffer given is shorter:
		// the values would be read past it.
		{SHORT_BUFFER, -EINVAL},
		{BELOW_HEADER, -EINVAL},
		{ZERO_P, -EINVAL},
	};
	for (const auto &c : cases) {
		packed s = pack(x, 1, c.change == ZERO_P ? zero_p : prime(), kP);
		unsigned int len = s.len;
		struct kpp_secret hdr;
		memcpy(&hdr, s.buf, sizeof hdr);
		u32 sizes[4];
		memcpy(sizes, s.buf + 4, sizeof sizes);
		switch (c.change) {
		case LEN_PLUS_ONE:
			hdr.len++;
			len++;
			break;
		case TYPE_ECDH:
			hdr.type = CRYPTO_KPP_SECRET_TYPE_ECDH;
			break;
		case KEY_ABOVE_P:
			// x grows by what p loses: the total stays right.
			sizes[0] = kP - 50;
			sizes[1] = 51;
			break;
		case SHORT_BUFFER:
			len -= 100;
			break;
		case BELOW_HEADER:
			len = 19;
			break;
		}
		memcpy(s.buf, &hdr, sizeof hdr);
		memcpy(s.buf + 4, sizes, sizeof sizes);
		struct dh out = {};
		EXPECT_EQ(crypto_dh_decode_key(s.buf, len, &out), c.want);
	}
}

OVTEST(dh, group_size_and_peer_range)
{
	struct crypto_kpp *tfm = handle();
	ASSERT_TRUE(tfm);
	static const u8 x[] = {5};
	static u8 p_zero_lead[kP];
	memcpy(p_zero_lead + 1, prime() + 1, kP - 1);
	static const struct {
		bool zero_lead;
		unsigned int plen;
		int want;
	} groups[] = {
		{false, kP - 1, -EINVAL},
		{false, kP, 0},
		// Counted on the bytes given, not on the value's bits.
		{true, kP, 0},
	};
	for (const auto &g : groups) {
		packed s = pack(x, 1, g.zero_lead ? p_zero_lead : prime(), g.plen);
		EXPECT_EQ(crypto_kpp_set_secret(tfm, s.buf, s.len), g.want);
	}

	packed s = pack(x, 1, prime(), kP);
	ASSERT_EQ(crypto_kpp_set_secret(tfm, s.buf, s.len), 0);
	EXPECT_EQ(crypto_kpp_maxsize(tfm), kP);
	static u8 p_minus_1[kP], above_p[kP + 1];
	memcpy(p_minus_1, prime(), kP);
	p_minus_1[kP - 1]--;
	above_p[0] = 1;
	static const u8 zero = 0, one = 1, two = 2;
	const struct {
		const u8 *y;
		unsigned int len;
		int want;
	} peers[] = {
		{&zero, 1, -EINVAL}, {&one, 1, -EINVAL},     {&two, 1, 0},
		{p_minus_1, kP, 0},  {prime(), kP, -EINVAL}, {above_p, kP + 1, -EINVAL},
	};
	static u8 out[kP];
	for (const auto &peer : peers)
		EXPECT_EQ(compute(tfm, peer.y, peer.len, out, kP), peer.want);
	crypto_free_kpp(tfm);
}

OVTEST(dh, results_match_powers_of_two)
{
	struct crypto_kpp *tfm = handle();
	ASSERT_TRUE(tfm);
	static u8 out[kP + 8];
	EXPECT_EQ(compute(tfm, nullptr, 0, out, kP), -EINVAL); // no secret yet

	// 2^5 = 32, left-padded to the size of p.
	static const u8 x_small[] = {5};
	packed s = pack(x_small, 1, prime(), kP);
	ASSERT_EQ(crypto_kpp_set_secret(tfm, s.buf, s.len), 0);
	memset(out, 0xee, sizeof out);
	ASSERT_EQ(compute(tfm, nullptr, 0, out, kP), 0);
	static const u8 thirty_two[] = {32};
	EXPECT_TRUE(padded(out, kP, thirty_two, 1));
	// A larger destination gets more leading zeros; a small one nothing.
	memset(out, 0xee, sizeof out);
	ASSERT_EQ(compute(tfm, nullptr, 0, out, kP + 8), 0);
	EXPECT_TRUE(padded(out, kP + 8, thirty_two, 1));
	EXPECT_EQ(compute(tfm, nullptr, 0, out, 0), -EOVERFLOW);
	// (p - 1)^odd = p - 1.
	static u8 p_minus_1[kP];
	memcpy(p_minus_1, prime(), kP);
	p_minus_1[kP - 1]--;
	ASSERT_EQ(compute(tfm, p_minus_1, kP, out, kP), 0);
	EXPECT_EQ(memcmp(out, p_minus_1, kP), 0);

	// 2^(1536 + 8) = 256 c, and (p - 1)^even = 1.
	static const u8 x_big[] = {0x06, 0x08};
	s = pack(x_big, 2, prime(), kP);
	ASSERT_EQ(crypto_kpp_set_secret(tfm, s.buf, s.len), 0);
	ASSERT_EQ(compute(tfm, nullptr, 0, out, kP), 0);
	static const u8 c_256[] = {0x01, 0x23, 0x45, 0x67, 0x00};
	EXPECT_TRUE(padded(out, kP, c_256, sizeof c_256));
	ASSERT_EQ(compute(tfm, p_minus_1, kP, out, kP), 0);
	static const u8 one[] = {1};
	EXPECT_TRUE(padded(out, kP, one, 1));

	// A refused secret leaves none behind.
	s = pack(x_small, 1, prime(), kP - 1);
	EXPECT_EQ(crypto_kpp_set_secret(tfm, s.buf, s.len), -EINVAL);
	EXPECT_EQ(compute(tfm, nullptr, 0, out, kP), -EINVAL);
	crypto_free_kpp(tfm);
}

OVTEST(dh, peer_values_outside_the_subgroup_are_refused)
{
	struct crypto_kpp *tfm = handle();
	ASSERT_TRUE(tfm);
	// q = 2: only values whose square is 1, here p - 1, are in the subgroup.
	static const u8 x[] = {3}, q[] = {2};
	packed s = pack(x, 1, prime(), kP, q, 1);
	ASSERT_EQ(crypto_kpp_set_secret(tfm, s.buf, s.len), 0);
	static u8 p_minus_1[kP], out[kP];
	memcpy(p_minus_1, prime(), kP);
	p_minus_1[kP - 1]--;
	static const u8 two = 2;
	EXPECT_EQ(compute(tfm, &two, 1, out, kP), -EINVAL);
	EXPECT_EQ(compute(tfm, p_minus_1, kP, out, kP), 0);
	EXPECT_EQ(memcmp(out, p_minus_1, kP), 0);
	crypto_free_kpp(tfm);
}

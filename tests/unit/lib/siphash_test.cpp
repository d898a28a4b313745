// SipHash-2-4 against the published vectors (key 00..0f, message 00..n-1),
// HalfSipHash-1-3 against values of a reference written from the published
// algorithm, the word forms against the byte forms, and SHA-1 blocks.
#include "ovtest.h"

#include <ovrin/sha1.h>
#include <ovrin/siphash.h>
#include <ovrin/string.h>

namespace {

constexpr siphash_key_t key = {{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL}};
constexpr hsiphash_key_t hkey = {{0x03020100UL, 0x07060504UL}};

u8 msg[72] __aligned(8);

void fill()
{
	for (unsigned i = 0; i < sizeof msg; i++)
		msg[i] = u8(i);
}

struct sip_vector {
	size_t len;
	u64 hash;
};

// The published reference vectors for these lengths.
constexpr sip_vector sip_vectors[] = {
	{0, 0x726fdb47dd0e0e31ULL},  {1, 0x74f839c593dc67fdULL},  {3, 0x85676696d7fb7e2dULL},
	{4, 0xcf2794e0277187b7ULL},  {7, 0xab0200f58b01d137ULL},  {8, 0x93f5f5799a932462ULL},
	{9, 0x9e0082df0ba9e4b0ULL},  {15, 0xa129ca6149be45e5ULL}, {16, 0x3f2acc7f57c29bdbULL},
	{17, 0x699ae9f52cbe4794ULL}, {31, 0x32d892fad841c342ULL}, {32, 0x7127512f72f27cceULL},
	{33, 0xa7f32346f95978e3ULL}, {63, 0x958a324ceb064572ULL},
};

struct hsip_vector {
	size_t len;
	u32 hash;
};

constexpr hsip_vector hsip_vectors[] = {
	{0, 0x5814c896U},  {1, 0xe7e864caU},  {3, 0x01539939U},	 {4, 0x7e059ea6U},
	{5, 0x88e3d89bU},  {7, 0x9d38d9d6U},  {8, 0x577999b1U},	 {9, 0xc839caedU},
	{12, 0x6b28096cU}, {15, 0xd0257b04U}, {16, 0x8b31d501U}, {17, 0x2b1cd04bU},
	{31, 0x08d8791aU}, {32, 0xbc6dda8dU}, {33, 0xe0f6c934U}, {63, 0x87178304U},
};

u64 le64(const u8 *p)
{
	u64 v = 0;
	for (int i = 7; i >= 0; i--)
		v = v << 8 | p[i];
	return v;
}

u32 le32(const u8 *p)
{
	return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

} // namespace

OVTEST(siphash, published_vectors_aligned_and_not)
{
	fill();
	static u8 shifted[80] __aligned(8);
	for (const sip_vector &v : sip_vectors) {
		t->context = "length";
		EXPECT_EQ(__siphash_aligned(msg, v.len, &key), v.hash);
		EXPECT_EQ(siphash(msg, v.len, &key), v.hash);
		for (unsigned off = 1; off < 8; off += 3) {
			memcpy(shifted + off, msg, v.len);
			EXPECT_EQ(__siphash_unaligned(shifted + off, v.len, &key), v.hash);
			EXPECT_EQ(siphash(shifted + off, v.len, &key), v.hash);
		}
	}
}

OVTEST(siphash, word_forms_equal_byte_forms)
{
	fill();
	EXPECT_EQ(siphash_1u64(le64(msg), &key), 0x93f5f5799a932462ULL);
	EXPECT_EQ(siphash_2u64(le64(msg), le64(msg + 8), &key), 0x3f2acc7f57c29bdbULL);
	EXPECT_EQ(siphash_3u64(le64(msg), le64(msg + 8), le64(msg + 16), &key), siphash(msg, 24, &key));
	EXPECT_EQ(siphash_4u64(le64(msg), le64(msg + 8), le64(msg + 16), le64(msg + 24), &key), 0x7127512f72f27cceULL);
	EXPECT_EQ(siphash_1u32(le32(msg), &key), 0xcf2794e0277187b7ULL);
	EXPECT_EQ(siphash_2u32(le32(msg), le32(msg + 4), &key), 0x93f5f5799a932462ULL);
	EXPECT_EQ(siphash_3u32(le32(msg), le32(msg + 4), le32(msg + 8), &key), siphash(msg, 12, &key));
	EXPECT_EQ(siphash_4u32(le32(msg), le32(msg + 4), le32(msg + 8), le32(msg + 12), &key), 0x3f2acc7f57c29bdbULL);
}

OVTEST(hsiphash, reference_vectors_and_word_forms)
{
	fill();
	static u8 shifted[80] __aligned(8);
	for (const hsip_vector &v : hsip_vectors) {
		t->context = "length";
		EXPECT_EQ(__hsiphash_aligned(msg, v.len, &hkey), v.hash);
		memcpy(shifted + 1, msg, v.len);
		EXPECT_EQ(__hsiphash_unaligned(shifted + 1, v.len, &hkey), v.hash);
		EXPECT_EQ(hsiphash(shifted + 1, v.len, &hkey), v.hash);
	}
	t->context = nullptr;
	EXPECT_EQ(hsiphash_1u32(le32(msg), &hkey), 0x7e059ea6U);
	EXPECT_EQ(hsiphash_2u32(le32(msg), le32(msg + 4), &hkey), 0x577999b1U);
	EXPECT_EQ(hsiphash_3u32(le32(msg), le32(msg + 4), le32(msg + 8), &hkey), 0x6b28096cU);
	EXPECT_EQ(hsiphash_4u32(le32(msg), le32(msg + 4), le32(msg + 8), le32(msg + 12), &hkey), 0x8b31d501U);
	// The key matters.
	hsiphash_key_t other = {{0x03020101UL, 0x07060504UL}};
	EXPECT_NE(hsiphash_1u32(le32(msg), &other), 0x7e059ea6U);
}

namespace {

// Pads a short message into one or two blocks and hashes it.
void sha1_short(const char *text, size_t len, u32 digest[5])
{
	static char blocks[128];
	u32 ws[SHA1_WORKSPACE_WORDS];
	memset(blocks, 0, sizeof blocks);
	memcpy(blocks, text, len);
	blocks[len] = char(0x80);
	size_t total = len + 9 <= 64 ? 64 : 128;
	u64 bits = u64(len) * 8;
	for (int i = 0; i < 8; i++)
		blocks[total - 1 - i] = char(bits >> (8 * i));
	sha1_init(digest);
	for (size_t off = 0; off < total; off += 64)
		sha1_transform(digest, blocks + off, ws);
}

} // namespace

OVTEST(sha1, fips_examples)
{
	struct {
		const char *text;
		u32 digest[5];
	} const rows[] = {
		{"abc", {0xa9993e36, 0x4706816a, 0xba3e2571, 0x7850c26c, 0x9cd0d89d}},
		{"", {0xda39a3ee, 0x5e6b4b0d, 0x3255bfef, 0x95601890, 0xafd80709}},
		{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
		 {0x84983e44, 0x1c3bd26e, 0xbaae4aa1, 0xf95129e5, 0xe54670f1}},
	};
	for (const auto &r : rows) {
		t->context = r.text;
		u32 d[5];
		sha1_short(r.text, strlen(r.text), d);
		for (int i = 0; i < 5; i++)
			EXPECT_EQ(d[i], r.digest[i]);
	}
}

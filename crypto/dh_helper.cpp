// The packed Diffie-Hellman secret: a kpp_secret header, the four sizes and
// then x, p, q and g, big-endian, back to back.
#include <ovrin/crypto/dh.h>
#include <ovrin/errno.h>
#include <ovrin/string.h>

namespace {

constexpr unsigned int DH_KPP_SECRET_MIN_SIZE = sizeof(struct kpp_secret) + 4 * sizeof(u32);

// One field into the packed form, if it fits before end.
char *dh_pack_data(char *dst, const char *end, const void *src, size_t size)
{
	if (!dst || size > size_t(end - dst))
		return nullptr;
	memcpy(dst, src, size);
	return dst + size;
}

const char *dh_unpack_data(void *dst, const char *src, size_t size)
{
	memcpy(dst, src, size);
	return src + size;
}

} // namespace

extern "C" {

unsigned int crypto_dh_key_len(const struct dh *p)
{
	return DH_KPP_SECRET_MIN_SIZE + p->key_size + p->p_size + p->q_size + p->g_size;
}

int crypto_dh_encode_key(char *buf, unsigned int len, const struct dh *params)
{
	if (len == 0)
		return -EINVAL;
	char *ptr = buf;
	const char *end = buf + len;
	struct kpp_secret secret = {CRYPTO_KPP_SECRET_TYPE_DH, u16(len)};
	const u32 sizes[4] = {params->key_size, params->p_size, params->q_size, params->g_size};
	ptr = dh_pack_data(ptr, end, &secret, sizeof secret);
	ptr = dh_pack_data(ptr, end, sizes, sizeof sizes);
	ptr = dh_pack_data(ptr, end, params->key, params->key_size);
	ptr = dh_pack_data(ptr, end, params->p, params->p_size);
	ptr = dh_pack_data(ptr, end, params->q, params->q_size);
	ptr = dh_pack_data(ptr, end, params->g, params->g_size);
	if (ptr != end)
		return -EINVAL;
	return 0;
}

int crypto_dh_decode_key(const char *buf, unsigned int len, struct dh *params)
{
	if (!buf || len < DH_KPP_SECRET_MIN_SIZE)
		return -EINVAL;
	struct kpp_secret secret;
	const char *ptr = dh_unpack_data(&secret, buf, sizeof secret);
	if (secret.type != CRYPTO_KPP_SECRET_TYPE_DH)
		return -EINVAL;
	u32 sizes[4];
	ptr = dh_unpack_data(sizes, ptr, sizeof sizes);
	params->key_size = sizes[0];
	params->p_size = sizes[1];
	params->q_size = sizes[2];
	params->g_size = sizes[3];
	// The header's length must be both the sum of the parts and the
	// length of the buffer given: the values are read up to it.
	u64 total = u64(DH_KPP_SECRET_MIN_SIZE) + sizes[0] + sizes[1] + sizes[2] + sizes[3];
	if (secret.len != total || secret.len != len)
		return -EINVAL;
	if (params->key_size > params->p_size || params->g_size > params->p_size || params->q_size > params->p_size)
		return -EINVAL;
	params->key = ptr;
	ptr += params->key_size;
	params->p = ptr;
	ptr += params->p_size;
	params->q = ptr;
	ptr += params->q_size;
	params->g = ptr;
	if (!memchr_inv(params->p, 0, params->p_size))
		return -EINVAL;
	if (params->q_size == 0)
		params->q = nullptr;
	return 0;
}

} // extern "C"

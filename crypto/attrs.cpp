// Readers of the parameters a template's create receives: the type
// attribute first, then one attribute per argument written in the name.
#include <ovrin/crypto/algapi.h>

extern "C" {

struct crypto_attr_type *crypto_get_attr_type(struct rtattr **tb)
{
	struct rtattr *rta = tb[0];
	if (!rta)
		return (struct crypto_attr_type *)ERR_PTR(-ENOENT);
	if (RTA_PAYLOAD(rta) < (int)sizeof(struct crypto_attr_type) || rta->rta_type != CRYPTOA_TYPE)
		return (struct crypto_attr_type *)ERR_PTR(-EINVAL);
	return (struct crypto_attr_type *)RTA_DATA(rta);
}

int crypto_check_attr_type(struct rtattr **tb, u32 type, u32 *mask_ret)
{
	struct crypto_attr_type *algt = crypto_get_attr_type(tb);
	if (IS_ERR(algt))
		return PTR_ERR(algt);
	if ((algt->type ^ type) & algt->mask)
		return -EINVAL;
	*mask_ret = crypto_requires_off(algt, CRYPTO_ALG_INHERITED_FLAGS);
	return 0;
}

const char *crypto_attr_alg_name(struct rtattr *rta)
{
	if (!rta)
		return (const char *)ERR_PTR(-ENOENT);
	if (RTA_PAYLOAD(rta) < (int)sizeof(struct crypto_attr_alg) || rta->rta_type != CRYPTOA_ALG)
		return (const char *)ERR_PTR(-EINVAL);

	struct crypto_attr_alg *alga = (struct crypto_attr_alg *)RTA_DATA(rta);
	alga->name[CRYPTO_MAX_ALG_NAME - 1] = 0;
	return alga->name;
}

int crypto_attr_u32(struct rtattr *rta, u32 *num)
{
	if (!rta)
		return -ENOENT;
	if (RTA_PAYLOAD(rta) < (int)sizeof(struct crypto_attr_u32) || rta->rta_type != CRYPTOA_U32)
		return -EINVAL;
	*num = ((struct crypto_attr_u32 *)RTA_DATA(rta))->num;
	return 0;
}

} // extern "C"

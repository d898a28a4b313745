// keyctl's public-key operations: query, encrypt, decrypt, sign and verify
// with a key held in the kernel, through its type's asymmetric operations.
// Options come as "enc=NAME hash=NAME" words.
#include "internal.h"

#include <ovrin/crypto/public_key.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/parser.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/keyctl.h>

namespace {

static_assert(sizeof(struct keyctl_pkey_params) == 40);
static_assert(sizeof(struct keyctl_pkey_query) == 56);

constexpr long PKEY_INFO_MAX = 4096;

enum { Opt_err, Opt_enc, Opt_hash };

constexpr struct match_token param_keys[] = {
	{Opt_enc, "enc=%s"},
	{Opt_hash, "hash=%s"},
	{Opt_err, nullptr},
};

void keyctl_pkey_params_free(struct kernel_pkey_params *params)
{
	kfree(params->info);
	params->info = nullptr;
	if (params->key) {
		key_put(params->key);
		params->key = nullptr;
	}
}

// The option words of params->info, each at most once and with a value.
int keyctl_pkey_params_parse(struct kernel_pkey_params *params)
{
	unsigned long token_mask = 0;
	char *c = params->info, *p;
	substring_t args[MAX_OPT_ARGS];

	while ((p = strsep(&c, " \t"))) {
		if (*p == '\0')
			continue;
		int token = match_token(p, param_keys, args);
		if (token == Opt_err || (token_mask & (1UL << token)))
			return -EINVAL;
		token_mask |= 1UL << token;
		if (args[0].from == args[0].to)
			return -EINVAL;
		*args[0].to = '\0';
		if (token == Opt_enc)
			params->encoding = args[0].from;
		else
			params->hash_algo = args[0].from;
	}
	return 0;
}

// The key and the options; the key type must answer queries.
int keyctl_pkey_params_get(key_serial_t id, user_ptr<const char> _info, struct kernel_pkey_params *params)
{
	*params = {};
	params->encoding = "raw";

	char *p = strndup_user(_info, PKEY_INFO_MAX);
	if (IS_ERR(p))
		return int(PTR_ERR(p));
	params->info = p;

	int ret = keyctl_pkey_params_parse(params);
	if (ret < 0)
		return ret;

	key_ref_t key_ref = lookup_user_key(id, 0, KEY_NEED_SEARCH);
	if (IS_ERR(key_ref))
		return int(PTR_ERR(key_ref));
	params->key = key_ref_to_ptr(key_ref);
	if (!params->key->type->asym_query)
		return -EOPNOTSUPP;
	return 0;
}

// The record and options of one operation, its lengths checked against
// what the key can do before any buffer of the caller is touched.
int keyctl_pkey_params_get_2(user_ptr<const void> _params, user_ptr<const char> _info, int op,
			     struct kernel_pkey_params *params)
{
	struct keyctl_pkey_params uparams;
	struct kernel_pkey_query info;

	*params = {};
	if (copy_from_user(&uparams, user_ptr<const struct keyctl_pkey_params>(_params.addr()), sizeof uparams))
		return -EFAULT;
	int ret = keyctl_pkey_params_get(uparams.key_id, _info, params);
	if (ret < 0)
		return ret;
	ret = params->key->type->asym_query(params, &info);
	if (ret < 0)
		return ret;

	switch (op) {
	case KEYCTL_PKEY_ENCRYPT:
		if (uparams.in_len > info.max_dec_size || uparams.out_len > info.max_enc_size)
			return -EINVAL;
		break;
	case KEYCTL_PKEY_DECRYPT:
		if (uparams.in_len > info.max_enc_size || uparams.out_len > info.max_dec_size)
			return -EINVAL;
		break;
	case KEYCTL_PKEY_SIGN:
		if (uparams.in_len > info.max_data_size || uparams.in2_len > info.max_sig_size)
			return -EINVAL;
		break;
	case KEYCTL_PKEY_VERIFY:
		// The cipher takes an empty digest for a caller's bug (and
		// warns of it): the caller hears of it here.
		if (!uparams.in_len || uparams.in_len > info.max_data_size || uparams.in2_len > info.max_sig_size)
			return -EINVAL;
		break;
	default:
		return -EINVAL;
	}
	params->in_len = uparams.in_len;
	params->out_len = uparams.out_len; // the same word as in2_len
	return 0;
}

} // namespace

extern "C" {

long keyctl_pkey_query(key_serial_t id, user_ptr<const char> _info, user_ptr<void> _res)
{
	struct kernel_pkey_params params;
	struct kernel_pkey_query res;
	long ret = keyctl_pkey_params_get(id, _info, &params);
	if (ret < 0)
		goto out;
	ret = params.key->type->asym_query(&params, &res);
	if (ret < 0)
		goto out;
	{
		struct keyctl_pkey_query out = {};
		out.supported_ops = res.supported_ops;
		out.key_size = res.key_size;
		out.max_data_size = res.max_data_size;
		out.max_sig_size = res.max_sig_size;
		out.max_enc_size = res.max_enc_size;
		out.max_dec_size = res.max_dec_size;
		ret = copy_to_user(user_ptr<struct keyctl_pkey_query>(_res.addr()), &out, sizeof out) ? -EFAULT : 0;
	}
out:
	keyctl_pkey_params_free(&params);
	return ret;
}

long keyctl_pkey_e_d_s(int op, user_ptr<const void> _params, user_ptr<const char> _info, user_ptr<const void> _in,
		       user_ptr<void> _out)
{
	struct kernel_pkey_params params;
	void *in = nullptr, *out = nullptr;
	long ret = keyctl_pkey_params_get_2(_params, _info, op, &params);
	if (ret < 0)
		goto out;
	if (!params.key->type->asym_eds_op) {
		ret = -EOPNOTSUPP;
		goto out;
	}
	switch (op) {
	case KEYCTL_PKEY_ENCRYPT:
		params.op = kernel_pkey_encrypt;
		break;
	case KEYCTL_PKEY_DECRYPT:
		params.op = kernel_pkey_decrypt;
		break;
	case KEYCTL_PKEY_SIGN:
		params.op = kernel_pkey_sign;
		break;
	default:
		ret = -EINVAL;
		goto out;
	}
	in = memdup_user(_in, params.in_len);
	if (IS_ERR(in)) {
		ret = PTR_ERR(in);
		in = nullptr;
		goto out;
	}
	out = kmalloc(params.out_len ? params.out_len : 1, GFP_KERNEL);
	if (!out) {
		ret = -ENOMEM;
		goto out;
	}
	ret = params.key->type->asym_eds_op(&params, in, out);
	if (ret < 0)
		goto out;
	if (copy_to_user(user_ptr<u8>(_out.addr()), out, size_t(ret)))
		ret = -EFAULT;
out:
	kfree_sensitive(out);
	kfree_sensitive(in);
	keyctl_pkey_params_free(&params);
	return ret;
}

long keyctl_pkey_verify(user_ptr<const void> _params, user_ptr<const char> _info, user_ptr<const void> _in,
			user_ptr<const void> _in2)
{
	struct kernel_pkey_params params;
	void *in = nullptr, *in2 = nullptr;
	long ret = keyctl_pkey_params_get_2(_params, _info, KEYCTL_PKEY_VERIFY, &params);
	if (ret < 0)
		goto out;
	if (!params.key->type->asym_verify_signature) {
		ret = -EOPNOTSUPP;
		goto out;
	}
	in = memdup_user(_in, params.in_len);
	if (IS_ERR(in)) {
		ret = PTR_ERR(in);
		in = nullptr;
		goto out;
	}
	in2 = memdup_user(_in2, params.in2_len);
	if (IS_ERR(in2)) {
		ret = PTR_ERR(in2);
		in2 = nullptr;
		goto out;
	}
	params.op = kernel_pkey_verify;
	ret = params.key->type->asym_verify_signature(&params, in, in2);
out:
	kfree(in2);
	kfree(in);
	keyctl_pkey_params_free(&params);
	return ret;
}

} // extern "C"

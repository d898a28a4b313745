/* Keys and keyrings: keys of every type (user, logon, keyring, big and
 * asymmetric ones from certificates, now and then damaged), and keyctl's
 * operations on them. */
#include <ovrin/keyctl.h>

#include "calls.h"
#include "keyfiles.h"

static const __u32 specials[] = {KEY_SPEC_THREAD_KEYRING,  KEY_SPEC_PROCESS_KEYRING,	  KEY_SPEC_SESSION_KEYRING,
				 KEY_SPEC_USER_KEYRING,	   KEY_SPEC_USER_SESSION_KEYRING, KEY_SPEC_GROUP_KEYRING,
				 KEY_SPEC_REQKEY_AUTH_KEY, KEY_SPEC_REQUESTOR_KEYRING,	  0};

/* A key or keyring: a slot's serial, or one of the special ids. */
static void key_arg(struct fz_gen *g, struct fz_call *c, unsigned int i)
{
	int s = fz_slot_of(g, FZ_KM(FZ_K_KEY));
	if (s >= 0 && fz_chance(g, 65))
		fz_arg_slot(c, i, (unsigned int)s);
	else if (fz_chance(g, 90))
		fz_arg(c, i, specials[fz_below(g, sizeof specials / sizeof specials[0])]);
	else
		fz_arg(c, i, fz_word(g));
}

static const char *const types[] = {"user",	    "logon",	 "keyring", "big_key",
				    "asymmetric",   "encrypted", "trusted", ".request_key_auth",
				    "dns_resolver", "bogus",	 ""};
static const char *const descs[] = {"fz:a", "fz:b", "fz", "", "ab", ":", "fz:key_with_a_longer_description", "x:"};

static void b_add_key(struct fz_gen *g, struct fz_call *c)
{
	unsigned int t = fz_below(g, sizeof types / sizeof types[0]);
	if (fz_chance(g, 30))
		t = 4; /* asymmetric: the parsers are the deep part */
	fz_arg(c, 0, fz_string(g, c, types[t]));
	fz_arg(c, 1, fz_chance(g, 5) ? 0 : fz_string(g, c, descs[fz_below(g, sizeof descs / sizeof descs[0])]));
	__u32 len = 0, at = 0;
	if (t == 4 && fz_chance(g, 90)) {
		/* A certificate or key from the fixtures, damaged now and then. */
		const struct fz_keyfile *k = &fz_keyfiles[fz_below(g, fz_nkeyfiles)];
		len = k->len;
		if (fz_chance(g, 10))
			len = fz_below(g, len + 1);
		at = fz_space(g, c, k->len);
		fz_put(c, at, k->bytes, len);
		if (fz_chance(g, 30)) {
			unsigned int flips = 1 + fz_below(g, 3);
			for (unsigned int i = 0; i < flips; i++) {
				__u8 b = (__u8)fz_rand(g);
				fz_put(c, at + fz_below(g, len ? len : 1), &b, 1);
			}
		}
	} else if (t != 2) {
		len = fz_len(g, t == 3 ? 0x8000 : 1024);
		__u32 room = len > 4096 ? 4096 : len;
		at = fz_space(g, c, room ? room : 1);
		fz_put_random(g, c, at, room > 512 ? 512 : room);
	}
	fz_arg(c, 2, at ? fz_ptr_or_bad(g, c, at, len) : 0);
	fz_arg(c, 3, len);
	key_arg(g, c, 4);
	fz_ret_new(g, c, FZ_K_KEY, 0);
}

static void b_request_key(struct fz_gen *g, struct fz_call *c)
{
	fz_arg(c, 0, fz_string(g, c, types[fz_below(g, sizeof types / sizeof types[0])]));
	fz_arg(c, 1, fz_string(g, c, descs[fz_below(g, sizeof descs / sizeof descs[0])]));
	fz_arg(c, 2, fz_chance(g, 80) ? 0 : fz_string(g, c, "callout"));
	key_arg(g, c, 3);
	fz_ret_new(g, c, FZ_K_KEY, 0);
}

static void b_keyctl(struct fz_gen *g, struct fz_call *c)
{
	static const __u32 ops[] = {KEYCTL_GET_KEYRING_ID,
				    KEYCTL_JOIN_SESSION_KEYRING,
				    KEYCTL_UPDATE,
				    KEYCTL_REVOKE,
				    KEYCTL_CHOWN,
				    KEYCTL_SETPERM,
				    KEYCTL_DESCRIBE,
				    KEYCTL_CLEAR,
				    KEYCTL_LINK,
				    KEYCTL_UNLINK,
				    KEYCTL_SEARCH,
				    KEYCTL_READ,
				    KEYCTL_INSTANTIATE,
				    KEYCTL_NEGATE,
				    KEYCTL_SET_REQKEY_KEYRING,
				    KEYCTL_SET_TIMEOUT,
				    KEYCTL_ASSUME_AUTHORITY,
				    KEYCTL_GET_SECURITY,
				    KEYCTL_SESSION_TO_PARENT,
				    KEYCTL_REJECT,
				    KEYCTL_INSTANTIATE_IOV,
				    KEYCTL_INVALIDATE,
				    KEYCTL_GET_PERSISTENT,
				    KEYCTL_DH_COMPUTE,
				    KEYCTL_PKEY_QUERY,
				    KEYCTL_PKEY_ENCRYPT,
				    KEYCTL_PKEY_DECRYPT,
				    KEYCTL_PKEY_SIGN,
				    KEYCTL_PKEY_VERIFY,
				    KEYCTL_RESTRICT_KEYRING,
				    KEYCTL_MOVE,
				    KEYCTL_CAPABILITIES,
				    KEYCTL_READ,
				    KEYCTL_DESCRIBE,
				    KEYCTL_LINK,
				    KEYCTL_UNLINK,
				    KEYCTL_PKEY_QUERY};
	__u32 op = fz_chance(g, 97) ? ops[fz_below(g, sizeof ops / sizeof ops[0])] : fz_word(g);
	fz_arg(c, 0, op);
	key_arg(g, c, 1);
	fz_arg(c, 2, fz_word(g));
	fz_arg(c, 3, fz_word(g));
	fz_arg(c, 4, fz_word(g));
	__u32 buf = fz_space(g, c, 1024);
	switch (op) {
	case KEYCTL_GET_KEYRING_ID:
		fz_arg(c, 2, fz_below(g, 2));
		break;
	case KEYCTL_JOIN_SESSION_KEYRING:
		fz_arg(c, 1,
		       fz_chance(g, 30) ? 0 : fz_string(g, c, descs[fz_below(g, sizeof descs / sizeof descs[0])]));
		fz_ret_new(g, c, FZ_K_KEY, 0);
		break;
	case KEYCTL_UPDATE:
	case KEYCTL_INSTANTIATE: {
		__u32 n = fz_len(g, 512);
		fz_put_random(g, c, buf, n > 512 ? 512 : n);
		fz_arg(c, 2, fz_ptr_or_bad(g, c, buf, n));
		fz_arg(c, 3, n);
		if (op == KEYCTL_INSTANTIATE)
			key_arg(g, c, 4);
		break;
	}
	case KEYCTL_CHOWN:
		fz_arg(c, 2, fz_chance(g, 50) ? (__u32)-1 : 65534);
		fz_arg(c, 3, fz_chance(g, 50) ? (__u32)-1 : 65534);
		break;
	case KEYCTL_SETPERM:
		fz_arg(c, 2, fz_chance(g, 50) ? 0x3f3f0000 : fz_rand(g));
		break;
	case KEYCTL_DESCRIBE:
	case KEYCTL_READ:
	case KEYCTL_GET_SECURITY:
		fz_arg(c, 2, fz_ptr_or_bad(g, c, buf, 1024));
		fz_arg(c, 3, fz_len(g, 1024));
		break;
	case KEYCTL_LINK:
	case KEYCTL_UNLINK:
		key_arg(g, c, 2);
		break;
	case KEYCTL_MOVE:
		key_arg(g, c, 2);
		key_arg(g, c, 3);
		fz_arg(c, 4, fz_below(g, 2));
		break;
	case KEYCTL_SEARCH:
		fz_arg(c, 2, fz_string(g, c, types[fz_below(g, sizeof types / sizeof types[0])]));
		fz_arg(c, 3, fz_string(g, c, descs[fz_below(g, sizeof descs / sizeof descs[0])]));
		key_arg(g, c, 4);
		break;
	case KEYCTL_SET_TIMEOUT:
		fz_arg(c, 2, fz_chance(g, 50) ? fz_below(g, 3) : fz_word(g));
		break;
	case KEYCTL_NEGATE:
	case KEYCTL_REJECT:
		fz_arg(c, 2, fz_below(g, 100));
		fz_arg(c, 3, fz_below(g, 130));
		key_arg(g, c, 4);
		break;
	case KEYCTL_SET_REQKEY_KEYRING:
		fz_arg(c, 1, fz_int(g, (__u32)-1, 8));
		break;
	case KEYCTL_INSTANTIATE_IOV: {
		__u32 total;
		fz_arg(c, 2, fz_iovec(g, c, 2, 1, &total));
		fz_arg(c, 3, 2);
		key_arg(g, c, 4);
		break;
	}
	case KEYCTL_GET_PERSISTENT:
		fz_arg(c, 1, fz_chance(g, 50) ? (__u32)-1 : 65534);
		key_arg(g, c, 2);
		fz_ret_new(g, c, FZ_K_KEY, 0);
		break;
	case KEYCTL_DH_COMPUTE: {
		__u32 params = fz_space(g, c, 12), kdf = fz_space(g, c, 32);
		for (int i = 0; i < 3; i++) {
			int s = fz_slot_of(g, FZ_KM(FZ_K_KEY));
			if (s >= 0)
				fz_fix_in(c, params + 4 * i, (unsigned int)s, FZ_FIX_IN);
		}
		fz_put32(c, kdf, fz_string(g, c, fz_chance(g, 50) ? "sha256" : "bogus"));
		fz_put32(c, kdf + 4, fz_chance(g, 50) ? 0 : buf);
		fz_put32(c, kdf + 8, fz_len(g, 64));
		fz_arg(c, 1, fz_ptr_or_bad(g, c, params, 12));
		fz_arg(c, 2, fz_ptr_or_bad(g, c, buf, 1024));
		fz_arg(c, 3, fz_len(g, 1024));
		fz_arg(c, 4, fz_chance(g, 60) ? 0 : kdf);
		break;
	}
	case KEYCTL_PKEY_QUERY:
	case KEYCTL_PKEY_ENCRYPT:
	case KEYCTL_PKEY_DECRYPT:
	case KEYCTL_PKEY_SIGN:
	case KEYCTL_PKEY_VERIFY: {
		/* params: key, in_len, out_len (or in2_len) and reserved words */
		__u32 params = fz_space(g, c, 32), in = fz_space(g, c, 512), out = fz_space(g, c, 512);
		int s = fz_slot_of(g, FZ_KM(FZ_K_KEY));
		if (s >= 0)
			fz_fix_in(c, params, (unsigned int)s, FZ_FIX_IN);
		fz_put32(c, params + 4, fz_chance(g, 70) ? 32u << fz_below(g, 4) : fz_word(g));
		fz_put32(c, params + 8, fz_chance(g, 70) ? 256 : fz_word(g));
		fz_put_random(g, c, in, 256);
		static const char *const infos[] = {
			"enc=pkcs1 hash=sha256", "enc=raw", "enc=pkcs1", "hash=sha1", "enc=bogus", ""};
		if (op == KEYCTL_PKEY_QUERY) {
			fz_arg(c, 1, 0);
			fz_arg(c, 2, fz_string(g, c, infos[fz_below(g, 6)]));
			fz_arg(c, 3, fz_ptr_or_bad(g, c, out, 64));
		} else {
			fz_arg(c, 1, fz_ptr_or_bad(g, c, params, 32));
			fz_arg(c, 2, fz_string(g, c, infos[fz_below(g, 6)]));
			fz_arg(c, 3, fz_ptr_or_bad(g, c, in, 512));
			fz_arg(c, 4, fz_ptr_or_bad(g, c, out, 512));
		}
		break;
	}
	case KEYCTL_RESTRICT_KEYRING: {
		static const char *const restr[] = {"builtin_trusted", "key_or_keyring:0", "key_or_keyring:1:chain",
						    "bogus", ""};
		fz_arg(c, 2, fz_chance(g, 30) ? 0 : fz_string(g, c, "asymmetric"));
		fz_arg(c, 3, fz_chance(g, 20) ? 0 : fz_string(g, c, restr[fz_below(g, 5)]));
		break;
	}
	case KEYCTL_CAPABILITIES:
		fz_arg(c, 1, fz_ptr_or_bad(g, c, buf, 8));
		fz_arg(c, 2, fz_len(g, 8));
		break;
	}
}

FZ_TABLE(fz_keys_table, "keys", {SC(add_key), .weight = 12, .nargs = 5, .build = b_add_key},
	 {SC(request_key), .weight = 3, .nargs = 4, .build = b_request_key},
	 {SC(keyctl), .weight = 20, .nargs = 5, .build = b_keyctl}, );

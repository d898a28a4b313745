// Completing a key that request_key is constructing: the commands by
// which the helper an upcall started instantiates, rejects or negates
// the key it was asked for, with the payload copied and checked first, and
// takes on or gives up the authority the upcall handed it.  The other key
// system calls are keyctl.cpp's.
#include "internal.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/mm.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/uaccess.h>
#include <ovrin/uio.h>
#include <uapi/ovrin/keyctl.h>

namespace {

// Installs authkey (none: drops the current one) in new credentials.
__cold long keyctl_change_reqkey_auth(struct key *key)
{
	struct cred *nw = prepare_creds();
	if (!nw)
		return -ENOMEM;
	key_put(nw->request_key_auth);
	nw->request_key_auth = key_get(key);
	return commit_creds(nw);
}

// The destination of instantiate, reject and negate.
long get_instantiation_keyring(key_serial_t ringid, struct request_key_auth *rka, struct key **_dest_keyring)
{
	*_dest_keyring = nullptr;
	if (ringid == 0)
		return 0;
	if (ringid > 0) {
		key_ref_t dkref = lookup_user_key(ringid, KEY_LOOKUP_CREATE, KEY_NEED_WRITE);
		if (IS_ERR(dkref))
			return PTR_ERR(dkref);
		*_dest_keyring = key_ref_to_ptr(dkref);
		return 0;
	}
	if (ringid == KEY_SPEC_REQKEY_AUTH_KEY)
		return -EINVAL;
	if (ringid >= KEY_SPEC_REQUESTOR_KEYRING) {
		*_dest_keyring = key_get(rka->dest_keyring);
		return 0;
	}
	return -ENOKEY;
}

// The caller's authorisation key when it is for the key id.
struct key *instantiation_auth(key_serial_t id, struct request_key_auth **_rka)
{
	struct key *instkey = current_cred()->request_key_auth;
	if (!instkey)
		return nullptr;
	auto *rka = static_cast<struct request_key_auth *>(dereference_key_rcu(instkey));
	if (!rka || rka->target_key->serial != id)
		return nullptr;
	*_rka = rka;
	return instkey;
}

__cold long keyctl_instantiate_key_common(key_serial_t id, struct iov_iter *from, key_serial_t ringid)
{
	size_t plen = from ? iov_iter_count(from) : 0;
	if (plen > key_payload_max)
		return -EINVAL;
	struct request_key_auth *rka;
	struct key *instkey = instantiation_auth(id, &rka);
	if (!instkey)
		return -EPERM;
	void *payload = nullptr;
	if (plen) {
		payload = kvmalloc(plen, GFP_KERNEL);
		if (!payload)
			return -ENOMEM;
		if (!copy_from_iter_full(payload, plen, from)) {
			kvfree_sensitive(payload, plen);
			return -EFAULT;
		}
	}
	struct key *dest_keyring;
	long ret = get_instantiation_keyring(ringid, rka, &dest_keyring);
	if (ret == 0) {
		ret = key_instantiate_and_link(rka->target_key, payload, plen, dest_keyring, instkey);
		key_put(dest_keyring);
		if (ret == 0)
			keyctl_change_reqkey_auth(nullptr);
	}
	payload_free(payload, plen);
	return ret;
}
} // namespace

extern "C" {

__cold long keyctl_instantiate_key(key_serial_t id, user_ptr<const void> _payload, size_t plen, key_serial_t ringid)
{
	if (_payload && plen) {
		struct iovec iov;
		struct iov_iter from;
		long ret = import_single_range(WRITE, user_ptr<void>(_payload.addr()), plen, &iov, &from);
		if (unlikely(ret))
			return ret;
		return keyctl_instantiate_key_common(id, &from, ringid);
	}
	return keyctl_instantiate_key_common(id, nullptr, ringid);
}

__cold long keyctl_instantiate_key_iov(key_serial_t id, user_ptr<const struct iovec> _payload_iov, unsigned ioc,
				       key_serial_t ringid)
{
	if (!_payload_iov)
		ioc = 0;
	struct iovec iovstack[8], *iov = iovstack;
	struct iov_iter from;
	long ret = import_iovec(WRITE, _payload_iov, ioc, 8, &iov, &from);
	if (ret < 0)
		return ret;
	ret = keyctl_instantiate_key_common(id, &from, ringid);
	kfree(iov);
	return ret;
}

__cold long keyctl_reject_key(key_serial_t id, unsigned timeout, unsigned error, key_serial_t ringid)
{
	// The kernel's own restart codes are not errors a key can carry.
	if (error == 0 || error >= MAX_ERRNO || error == ERESTARTSYS || error == ERESTARTNOINTR ||
	    error == ERESTARTNOHAND || error == ERESTART_RESTARTBLOCK)
		return -EINVAL;
	struct request_key_auth *rka;
	struct key *instkey = instantiation_auth(id, &rka);
	if (!instkey)
		return -EPERM;
	struct key *dest_keyring;
	long ret = get_instantiation_keyring(ringid, rka, &dest_keyring);
	if (ret < 0)
		return ret;
	ret = key_reject_and_link(rka->target_key, timeout, error, dest_keyring, instkey);
	key_put(dest_keyring);
	if (ret == 0)
		keyctl_change_reqkey_auth(nullptr);
	return ret;
}

__cold long keyctl_negate_key(key_serial_t id, unsigned timeout, key_serial_t ringid)
{
	return keyctl_reject_key(id, timeout, ENOKEY, ringid);
}

__cold long keyctl_assume_authority(key_serial_t id)
{
	if (id < 0)
		return -EINVAL;
	if (id == 0)
		return keyctl_change_reqkey_auth(nullptr);
	struct key *authkey = key_get_instantiation_authkey(id);
	if (IS_ERR(authkey))
		return PTR_ERR(authkey);
	long ret = keyctl_change_reqkey_auth(authkey);
	if (ret == 0)
		ret = authkey->serial;
	key_put(authkey);
	return ret;
}

} // extern "C"

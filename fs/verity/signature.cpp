// fs-verity: built-in signatures.  A descriptor may carry a detached
// PKCS#7 signature over the file's measurement, checked against the
// ".fs-verity" keyring when the file's state is made; "require_signatures"
// refuses unsigned files.
#include "fsverity_private.h"

#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/key.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>
#include <ovrin/verification.h>

namespace {

struct key *fsverity_keyring;

// "fs/verity": filled at start-up (no initialised writable data).
struct ctl_table fsverity_sysctl_table[2];

} // namespace

extern "C" {

int fsverity_require_signatures;

int fsverity_verify_signature(const struct fsverity_info *vi, const struct fsverity_descriptor *desc, size_t desc_size)
{
	const struct inode *inode = vi->inode;
	const struct fsverity_hash_alg *alg = vi->tree_params.hash_alg;
	const u32 sig_size = fsverity_le32(desc->sig_size);
	if (sig_size == 0) {
		if (fsverity_require_signatures) {
			fsverity_err(inode, "require_signatures=1, rejecting unsigned file!");
			return -EPERM;
		}
		return 0;
	}
	if (sig_size > desc_size - sizeof(*desc)) {
		fsverity_err(inode, "Signature overflows verity descriptor");
		return -EBADMSG;
	}
	if (!fsverity_keyring || fsverity_keyring->keys.nr_leaves_on_tree == 0) {
		fsverity_err(inode, "fs-verity keyring is empty, rejecting signed file!");
		return -ENOKEY;
	}
	size_t size = sizeof(struct fsverity_signed_digest) + alg->digest_size;
	auto *d = static_cast<struct fsverity_signed_digest *>(kzalloc(size, GFP_KERNEL));
	if (!d)
		return -ENOMEM;
	memcpy(d->magic, "FSVerity", 8);
	d->digest_algorithm = fsverity_le16(u16(alg - fsverity_hash_algs));
	d->digest_size = fsverity_le16(u16(alg->digest_size));
	memcpy(d->digest, vi->measurement, alg->digest_size);
	int err = verify_pkcs7_signature(d, size, desc->signature, sig_size, fsverity_keyring,
					 VERIFYING_UNSPECIFIED_SIGNATURE, nullptr, nullptr);
	kfree(d);
	if (err) {
		if (err == -ENOKEY)
			fsverity_err(inode, "File's signing cert isn't in the fs-verity keyring");
		else if (err == -EKEYREJECTED)
			fsverity_err(inode, "Incorrect file signature");
		else if (err == -EBADMSG)
			fsverity_err(inode, "Malformed file signature");
		else
			fsverity_err(inode, "Error %d verifying file signature", err);
		return err;
	}
	fsverity_dbg("fs-verity: Valid signature for file measurement %s:%*phN\n", alg->name, int(alg->digest_size),
		     vi->measurement);
	return 0;
}

int fsverity_init_signature(void)
{
	struct key *ring = keyring_alloc(".fs-verity", GLOBAL_ROOT_UID, GLOBAL_ROOT_GID, current_cred(),
					 KEY_POS_SEARCH | KEY_USR_VIEW | KEY_USR_READ | KEY_USR_WRITE | KEY_USR_SEARCH |
						 KEY_USR_SETATTR,
					 KEY_ALLOC_NOT_IN_QUOTA, nullptr, nullptr);
	if (IS_ERR(ring))
		return int(PTR_ERR(ring));
	fsverity_sysctl_table[0].procname = "require_signatures";
	fsverity_sysctl_table[0].data = &fsverity_require_signatures;
	fsverity_sysctl_table[0].maxlen = sizeof(int);
	fsverity_sysctl_table[0].mode = 0644;
	fsverity_sysctl_table[0].proc_handler = proc_dointvec_minmax;
	fsverity_sysctl_table[0].extra1 = SYSCTL_ZERO;
	fsverity_sysctl_table[0].extra2 = SYSCTL_ONE;
	if (!register_sysctl("fs/verity", fsverity_sysctl_table)) {
		pr_err("fs-verity: sysctl registration failed!\n");
		key_put(ring);
		return -ENOMEM;
	}
	fsverity_keyring = ring;
	return 0;
}

} // extern "C"

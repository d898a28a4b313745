// AppArmor's socket rules.  A profile's network rules are reached from
// its network start state by four bytes, the family and the type, each
// big-endian; its mark rules name labels whose packets it refuses or
// allows.
#include <ovrin/audit.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/net.h>
#include <ovrin/qfx_audit.h>
#include <ovrin/sock.h>
#include <ovrin/socket.h>

#include "context.h"
#include "net.h"
#include "policy.h"
#include "policy_ns.h"

extern "C" {
const char *const address_family_names[45] = {
	"unspec",     "unix",	"inet",	  "ax25",  "ipx",	"appletalk", "netrom",	"bridge",  "atmpvc",
	"x25",	      "inet6",	"rose",	  nullptr, "netbeui",	"security",  "key",	"netlink", "packet",
	"ash",	      "econet", "atmsvc", "rds",   "sna",	"irda",	     "pppox",	"wanpipe", "llc",
	"ib",	      "mpls",	"can",	  "tipc",  "bluetooth", "iucv",	     "rxrpc",	"isdn",	   "phonet",
	"ieee802154", "caif",	"alg",	  "nfc",   "vsock",	"kcm",	     "qipcrtr", "smc",	   "xdp",
};

const char *const sock_type_names[11] = {
	nullptr, "stream", "dgram", "raw", "rdm", "seqpacket", "dccp", nullptr, nullptr, nullptr, "packet",
};
}

namespace {

bool profile_confined(const struct aa_profile *p)
{
	return p->mode != APPARMOR_UNCONFINED && !(p->label.flags & FLAG_UNCONFINED);
}

template <size_t N>
__cold void audit_name(struct audit_buffer *ab, const char *field, const char *const (&names)[N], int n)
{
	if (unsigned(n) < N && names[n])
		audit_log_format(ab, " %s=\"%s\"", field, names[n]);
	else
		audit_log_format(ab, " %s=\"unknown(%d)\"", field, n);
}

__cold void audit_net_cb(struct audit_buffer *ab, void *va)
{
	struct apparmor_audit_data *ad = aad(static_cast<struct common_audit_data *>(va));
	audit_name(ab, "family", address_family_names, ad->net.family);
	audit_name(ab, "sock_type", sock_type_names, ad->net.type);
	audit_log_format(ab, " protocol=%d", ad->net.protocol);
	if (ad->request & NET_PERMS_MASK) {
		audit_log_format(ab, " requested_mask=");
		aa_audit_perm_mask(ab, ad->request, nullptr, 0, net_mask_names, NET_PERMS_MASK);
		if (ad->denied & NET_PERMS_MASK) {
			audit_log_format(ab, " denied_mask=");
			aa_audit_perm_mask(ab, ad->denied, nullptr, 0, net_mask_names, NET_PERMS_MASK);
		}
	}
	if (ad->peer)
		aa_audit_peer(ab, ad);
}

int profile_af_perm(struct aa_profile *profile, struct common_audit_data *sa, u32 request, u16 family, int type)
{
	aa_state_t state = profile->policy.start[AA_CLASS_NET];
	if (!state)
		return 0;
	const char key[4] = {char(family >> 8), char(family), char(type >> 8), char(type)};
	state = aa_dfa_match_len(profile->policy.dfa, state, key, 4);
	struct aa_perms perms;
	aa_compute_perms(profile->policy.dfa, state, &perms);
	aa_apply_modes_to_perms(profile, &perms);
	return aa_check_perms(profile, &perms, request, sa, audit_net_cb);
}

int label_af_perm(struct aa_label *label, struct common_audit_data *sa, u32 request)
{
	struct apparmor_audit_data *ad = aad(sa);
	int error = 0;
	for (int i = 0; i < label->size; i++) {
		struct aa_profile *p = label->vec[i];
		if (!profile_confined(p))
			continue;
		if (int e = profile_af_perm(p, sa, request, u16(ad->net.family), ad->net.type))
			error = e;
	}
	return error;
}

// The record of a check on sk: a network object unless sk is a local
// socket.
struct sk_record {
	struct apparmor_audit_data ad = {};
	struct qfx_network_audit net = {};
	struct common_audit_data sa;

	sk_record(const char *op, const struct sock *sk)
	    : sa{.type = QFX_AUDIT_DATA_NONE, .u = {}, .apparmor_audit_data = &ad}
	{
		ad.op = op;
		if (!sk)
			return;
		ad.net.family = sk->sk_family;
		ad.net.type = sk->sk_type;
		ad.net.protocol = sk->sk_protocol;
		if (sk->sk_family != AF_UNIX) {
			net.sk = sk;
			net.family = sk->sk_family;
			sa.type = QFX_AUDIT_DATA_NET;
			sa.u.net = &net;
		}
	}
};

int label_sk_perm(struct aa_label *label, const char *op, u32 request, struct sock *sk)
{
	if (!label || (label->flags & FLAG_UNCONFINED))
		return 0;
	sk_record r(op, sk);
	return label_af_perm(label, &r.sa, request);
}

} // namespace

extern "C" int aa_af_perm(struct aa_label *label, const char *op, u32 request, u16 family, int type, int protocol)
{
	sk_record r(op, nullptr);
	r.ad.net.family = family;
	r.ad.net.type = type;
	r.ad.net.protocol = protocol;
	return label_af_perm(label, &r.sa, request);
}

extern "C" int aa_sk_perm(const char *op, u32 request, struct sock *sk)
{
	struct aa_label *label = begin_current_label_crit_section();
	int error = label_sk_perm(label, op, request, sk);
	end_current_label_crit_section(label);
	return error;
}

extern "C" int aa_sock_file_perm(struct aa_label *label, const char *op, u32 request, struct socket *sock)
{
	return sock->sk ? label_sk_perm(label, op, request, sock->sk) : 0;
}

namespace {

// A rule names its label by text until the label is first looked up.
int resolve_secmark(struct aa_secmark *rule)
{
	if (rule->label[0] == '*') {
		rule->secid = 1;
		return 0;
	}
	struct aa_label *label = aa_label_parse(&root_ns->unconfined->label, rule->label, GFP_ATOMIC, false, false);
	if (IS_ERR(label))
		return int(PTR_ERR(label));
	// The parsed label stays counted, so that its secid stays its own.
	rule->secid = label->secid;
	return 0;
}

int profile_secmark(struct aa_profile *profile, u32 request, u32 secid, struct common_audit_data *sa)
{
	if (!profile->secmark_count)
		return 0;
	struct aa_perms perms = {};
	for (int i = 0; i < profile->secmark_count; i++) {
		struct aa_secmark *rule = &profile->secmark[i];
		if (!rule->secid)
			if (int error = resolve_secmark(rule))
				return error;
		if (rule->secid != secid && rule->secid != 1)
			continue;
		if (rule->deny)
			perms.deny = ALL_PERMS_MASK;
		else
			perms.allow = ALL_PERMS_MASK;
		if (rule->audit)
			perms.audit = ALL_PERMS_MASK;
	}
	aa_apply_modes_to_perms(profile, &perms);
	return aa_check_perms(profile, &perms, request, sa, audit_net_cb);
}

} // namespace

extern "C" int apparmor_secmark_check(struct aa_label *label, const char *op, u32 request, u32 secid,
				      const struct sock *sk)
{
	sk_record r(op, sk);
	int error = 0;
	for (int i = 0; i < label->size; i++) {
		struct aa_profile *p = label->vec[i];
		if (!profile_confined(p))
			continue;
		if (int e = profile_secmark(p, request, secid, &r.sa))
			error = e;
	}
	return error;
}

// The wrappers of the network hooks beyond the socket calls: netlink
// messages, the security ids of sockets, connection requests and flows,
// packet marks, the tunnel device and SCTP hooks (no tunnel device or SCTP
// here calls them), and the IPsec labels of policies and states.
#include <ovrin/flow.h>
#include <ovrin/security.h>
#include <ovrin/xfrm.h>

#include "qfx_call.h"

extern "C" {

int security_netlink_send(struct sock *sk, struct sk_buff *skb)
{
	return INT_HOOK(netlink_send, 0, sk, skb);
}

void security_sk_classify_flow(struct sock *sk, struct flowi_common *flic)
{
	VOID_HOOK(sk_getsecid, sk, &flic->flowic_secid);
}

void security_req_classify_flow(const struct request_sock *req, struct flowi_common *flic)
{
	VOID_HOOK(req_classify_flow, req, flic);
}

void security_inet_csk_clone(struct sock *newsk, const struct request_sock *req)
{
	VOID_HOOK(inet_csk_clone, newsk, req);
}

void security_inet_conn_established(struct sock *sk, struct sk_buff *skb)
{
	VOID_HOOK(inet_conn_established, sk, skb);
}

int security_secmark_relabel_packet(u32 secid)
{
	return INT_HOOK(secmark_relabel_packet, 0, secid);
}

void security_secmark_refcount_inc(void)
{
	VOID_HOOK(secmark_refcount_inc);
}

void security_secmark_refcount_dec(void)
{
	VOID_HOOK(secmark_refcount_dec);
}

int security_tun_dev_alloc_security(void **security)
{
	return INT_HOOK(tun_dev_alloc_security, 0, security);
}

void security_tun_dev_free_security(void *security)
{
	VOID_HOOK(tun_dev_free_security, security);
}

int security_tun_dev_create(void)
{
	return INT_HOOK(tun_dev_create, 0);
}

int security_tun_dev_attach_queue(void *security)
{
	return INT_HOOK(tun_dev_attach_queue, 0, security);
}

int security_tun_dev_attach(struct sock *sk, void *security)
{
	return INT_HOOK(tun_dev_attach, 0, sk, security);
}

int security_tun_dev_open(void *security)
{
	return INT_HOOK(tun_dev_open, 0, security);
}

int security_sctp_assoc_request(struct sctp_endpoint *ep, struct sk_buff *skb)
{
	return INT_HOOK(sctp_assoc_request, 0, ep, skb);
}

int security_sctp_bind_connect(struct sock *sk, int optname, struct sockaddr *address, int addrlen)
{
	return INT_HOOK(sctp_bind_connect, 0, sk, optname, address, addrlen);
}

void security_sctp_sk_clone(struct sctp_endpoint *ep, struct sock *sk, struct sock *newsk)
{
	VOID_HOOK(sctp_sk_clone, ep, sk, newsk);
}

int security_xfrm_policy_alloc(struct xfrm_sec_ctx **ctxp, struct xfrm_user_sec_ctx *sec_ctx, gfp_t gfp)
{
	return INT_HOOK(xfrm_policy_alloc_security, 0, ctxp, sec_ctx, gfp);
}

int security_xfrm_policy_clone(struct xfrm_sec_ctx *old_ctx, struct xfrm_sec_ctx **new_ctxp)
{
	return INT_HOOK(xfrm_policy_clone_security, 0, old_ctx, new_ctxp);
}

void security_xfrm_policy_free(struct xfrm_sec_ctx *ctx)
{
	VOID_HOOK(xfrm_policy_free_security, ctx);
}

int security_xfrm_policy_delete(struct xfrm_sec_ctx *ctx)
{
	return INT_HOOK(xfrm_policy_delete_security, 0, ctx);
}

int security_xfrm_state_alloc(struct xfrm_state *x, struct xfrm_user_sec_ctx *sec_ctx)
{
	return INT_HOOK(xfrm_state_alloc, 0, x, sec_ctx);
}

int security_xfrm_state_alloc_acquire(struct xfrm_state *x, struct xfrm_sec_ctx *polsec, u32 secid)
{
	return INT_HOOK(xfrm_state_alloc_acquire, 0, x, polsec, secid);
}

void security_xfrm_state_free(struct xfrm_state *x)
{
	VOID_HOOK(xfrm_state_free_security, x);
}

int security_xfrm_state_delete(struct xfrm_state *x)
{
	return INT_HOOK(xfrm_state_delete_security, 0, x);
}

int security_xfrm_policy_lookup(struct xfrm_sec_ctx *ctx, u32 fl_secid, u8 dir)
{
	return INT_HOOK(xfrm_policy_lookup, 0, ctx, fl_secid, dir);
}

// Only the first module that labels states is asked; with none, every
// state matches.
int security_xfrm_state_pol_flow_match(struct xfrm_state *x, struct xfrm_policy *xp, const struct flowi *fl)
{
	struct hlist_node *n = security_hook_heads.xfrm_state_pol_flow_match.first;
	if (!n)
		return 1;
	return hlist_entry(n, struct security_hook_list, list)
		->hook.xfrm_state_pol_flow_match(x, xp, &fl->u.__fl_common);
}

int security_xfrm_decode_session(struct sk_buff *skb, u32 *secid)
{
	return INT_HOOK(xfrm_decode_session, 0, skb, secid, 1);
}

void security_skb_classify_flow(struct sk_buff *skb, struct flowi_common *flic)
{
	int rc = INT_HOOK(xfrm_decode_session, 0, skb, &flic->flowic_secid, 0);
	BUG_ON(rc);
}

} // extern "C"

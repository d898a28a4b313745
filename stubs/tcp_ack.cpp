// Stand-ins for what ACK processing and the control segments call of
// parts of TCP not built yet: the challenge ACK and connection set-up of
// established input, the receive MSS estimate, the zero-window probe's
// user-timeout limit and the timer handlers a released owner runs, and
// the congestion-control look-up by route key.  Weak, so the real ones
// replace these without an edit.
#include <ovrin/inet_connection_sock.h>
#include <ovrin/sock.h>
#include <ovrin/tcp.h>

extern "C" {

// No challenge ACK is sent.
__weak void tcp_send_challenge_ack(struct sock *, const struct sk_buff *) {}

// The connection becomes established; nothing else is set up.
__weak void tcp_finish_connect(struct sock *sk, struct sk_buff *)
{
	tcp_set_state(sk, TCP_ESTABLISHED);
}

// The receive MSS estimate starts at the advertised MSS, at most 536.
__weak void tcp_initialize_rcv_mss(struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	const u32 mss = tp->advmss < TCP_MSS_DEFAULT ? tp->advmss : TCP_MSS_DEFAULT;
	inet_csk(sk)->icsk_ack.rcv_mss = u16(mss ? mss : TCP_MIN_MSS);
}

// No user timeout shortens the probing.
__weak u32 tcp_clamp_probe0_to_user_timeout(const struct sock *, u32 when)
{
	return when;
}

// The timers have no handlers yet: work a busy owner postponed is
// dropped.
__weak void tcp_write_timer_handler(struct sock *) {}
__weak void tcp_delack_timer_handler(struct sock *) {}

// No algorithm is known by its route key.
__weak struct tcp_congestion_ops *tcp_ca_find_key(u32)
{
	return nullptr;
}

} // extern "C"

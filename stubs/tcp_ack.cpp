// Stand-ins for what ACK processing and the control segments call of
// parts of TCP not built yet: the challenge ACK and connection set-up of
// established input, the zero-window probe's
// user-timeout limit and the timer handlers a released owner runs.
// Weak, so the real ones replace these without an edit.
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

// No user timeout shortens the probing.
__weak u32 tcp_clamp_probe0_to_user_timeout(const struct sock *, u32 when)
{
	return when;
}

// The timers have no handlers yet: work a busy owner postponed is
// dropped.
__weak void tcp_write_timer_handler(struct sock *) {}
__weak void tcp_delack_timer_handler(struct sock *) {}

} // extern "C"

// CUBIC, the default congestion control: after a reduction the window
// follows a cubic curve of the time since it, centred on the window where
// the loss happened, never slower than a standard TCP would grow; slow
// start ends early when hybrid slow start sees a closely spaced ACK train
// span half the minimum RTT, or the RTT rise.
#define MODULE_PARAM_PREFIX "tcp_cubic."

#include <ovrin/init.h>
#include <ovrin/ip.h>
#include <ovrin/jiffies.h>
#include <ovrin/math.h>
#include <ovrin/math64.h>
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>
#include <ovrin/printk.h>
#include <ovrin/snmp.h>
#include <ovrin/sock.h>
#include <ovrin/tcp.h>

#include "tcp_cubic_internal.h"

using ovrin::max;
using ovrin::min;

namespace {

// Fixed-point scales: beta is a fraction of 1024, time in 1/1024 s.
constexpr u32 BICTCP_BETA_SCALE = 1024;
constexpr u32 BICTCP_HZ = 10;

// hystart_detect bits.
constexpr int HYSTART_ACK_TRAIN = 0x1;
constexpr int HYSTART_DELAY = 0x2;

// Samples of a round before the delay test judges it; its bounds (µs).
constexpr u8 HYSTART_MIN_SAMPLES = 8;
constexpr u32 HYSTART_DELAY_MIN = 4000;
constexpr u32 HYSTART_DELAY_MAX = 16000;

constexpr u32 GSO_MAX_BYTES = 65536;
constexpr u64 USEC_PER_SECOND = 1000000;
constexpr u32 USEC_PER_MSECOND = 1000;

int fast_convergence = 1;
int beta = 717;
int initial_ssthresh;
int bic_scale = 41;
int tcp_friendliness = 1;
int hystart = 1;
int hystart_detect = HYSTART_ACK_TRAIN | HYSTART_DELAY;
int hystart_low_window = 16;
int hystart_ack_delta_us = 2000;

} // namespace

module_param(fast_convergence, int, 0644);
module_param(beta, int, 0644);
module_param(initial_ssthresh, int, 0644);
module_param(bic_scale, int, 0444);
module_param(tcp_friendliness, int, 0644);
module_param(hystart, int, 0644);
module_param(hystart_detect, int, 0644);
module_param(hystart_low_window, int, 0644);
module_param(hystart_ack_delta_us, int, 0644);

namespace {

// Derived from beta and bic_scale when the algorithm registers.
u32 cube_rtt_scale;
u32 beta_scale;
u64 cube_factor;

static_assert(sizeof(struct bictcp) <= sizeof(static_cast<struct inet_connection_sock *>(nullptr)->icsk_ca_priv));

struct bictcp *ca_of(const struct sock *sk)
{
	return static_cast<struct bictcp *>(inet_csk_ca(sk));
}

u32 tcp_jiffies32_now()
{
	return u32(jiffies);
}

// The connection's µs clock, as the last ACK refreshed it.
u32 bictcp_clock_us(const struct sock *sk)
{
	return u32(tcp_sk(sk)->tcp_mstamp);
}

void bictcp_reset(struct bictcp *ca)
{
	memset(ca, 0, __builtin_offsetof(struct bictcp, unused));
	ca->found = 0;
}

void bictcp_hystart_reset(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct bictcp *ca = ca_of(sk);

	ca->round_start = ca->last_ack = bictcp_clock_us(sk);
	ca->end_seq = tp->snd_nxt;
	ca->curr_rtt = ~0U;
	ca->sample_cnt = 0;
}

void bictcp_init(struct sock *sk)
{
	bictcp_reset(ca_of(sk));
	if (READ_ONCE(hystart))
		bictcp_hystart_reset(sk);
	else if (READ_ONCE(initial_ssthresh))
		tcp_sk(sk)->snd_ssthresh = u32(READ_ONCE(initial_ssthresh));
}

// An idle sender does not get the idle time counted as growth time.
void bictcp_cwnd_event(struct sock *sk, enum tcp_ca_event event)
{
	if (event != CA_EVENT_TX_START)
		return;
	struct bictcp *ca = ca_of(sk);
	const u32 now = tcp_jiffies32_now();
	const s32 delta = s32(now - tcp_sk(sk)->lsndtime);
	if (ca->epoch_start && delta > 0) {
		ca->epoch_start += u32(delta);
		if (after(ca->epoch_start, now))
			ca->epoch_start = now;
	}
}

// cbrt(x * 2^18) - 1 for x in 0..63, refined.
constexpr u8 cube_root_table[64] = {
	0,   54,  54,  54,  118, 118, 118, 118, 123, 129, 134, 138, 143, 147, 151, 156, 157, 161, 164, 168, 170, 173,
	176, 179, 181, 185, 187, 190, 192, 194, 197, 199, 200, 202, 204, 206, 209, 211, 213, 215, 217, 219, 221, 222,
	224, 225, 227, 229, 231, 232, 234, 236, 237, 239, 240, 242, 244, 245, 246, 248, 250, 251, 252, 254,
};

} // namespace

u32 cubic_root(u64 a)
{
	u32 b = u32(fls64(a));
	if (b < 7)
		return (u32(cube_root_table[u32(a)]) + 35) >> 6;

	b = ((b * 84) >> 8) - 1;
	const u32 shift = a >> (b * 3);
	u32 x = ((u32(cube_root_table[shift]) + 10) << b) >> 6;
	// x = (2x + a / x^2) / 3, the division by 3 folded into 341/1024.
	x = 2 * x + u32(div64_u64(a, u64(x) * u64(x - 1)));
	x = (x * 341) >> 10;
	return x;
}

namespace {

// usecs_to_jiffies without the call: the delay is read on every update.
u32 delay_jiffies(u32 us)
{
	constexpr u32 US_PER_TICK = 1000000 / HZ;
	static_assert(US_PER_TICK * HZ == 1000000);
	return us / US_PER_TICK + (us % US_PER_TICK != 0);
}

// t * 1024 / HZ in 64 bits; the 32-bit form is taken while it cannot
// overflow, which is every epoch shorter than 4 hours.
u64 jiffies_to_bictcp_time(u64 t)
{
	if (t < (1ULL << (32 - BICTCP_HZ)))
		return u32(t << BICTCP_HZ) / u32(HZ);
	return div64_u64(t << BICTCP_HZ, HZ);
}

// Computes cnt for the window cwnd after acked more segments.
void bictcp_update(struct bictcp *ca, u32 cwnd, u32 acked)
{
	ca->ack_cnt += acked;

	const u32 now = tcp_jiffies32_now();
	// Within a few ticks of the last computation at the same window, the
	// result would not change.
	if (ca->last_cwnd == cwnd && s32(now - ca->last_time) <= HZ / 32)
		return;

	if (!ca->epoch_start || now != ca->last_time) {
		ca->last_cwnd = cwnd;
		ca->last_time = now;

		if (ca->epoch_start == 0) {
			ca->epoch_start = now;
			ca->ack_cnt = acked;
			ca->tcp_cwnd = cwnd;
			if (ca->last_max_cwnd <= cwnd) {
				ca->bic_K = 0;
				ca->bic_origin_point = cwnd;
			} else {
				ca->bic_K = cubic_root(cube_factor * (ca->last_max_cwnd - cwnd));
				ca->bic_origin_point = ca->last_max_cwnd;
			}
		}

		// The curve is read one minimum RTT ahead: where the window will
		// be when this round's ACKs come back.
		u64 t = u64(s64(s32(now - ca->epoch_start)) + s64(delay_jiffies(ca->delay_min)));
		t = jiffies_to_bictcp_time(t);
		const u64 offs = t < ca->bic_K ? ca->bic_K - t : t - ca->bic_K;
		const u32 delta = u32((cube_rtt_scale * offs * offs * offs) >> (10 + 3 * BICTCP_HZ));
		const u32 bic_target = t < ca->bic_K ? ca->bic_origin_point - delta : ca->bic_origin_point + delta;

		if (bic_target > cwnd)
			ca->cnt = cwnd / (bic_target - cwnd);
		else
			ca->cnt = 100 * cwnd;

		// Before any loss the window grows by at least 5 % a round.
		if (ca->last_max_cwnd == 0 && ca->cnt > 20)
			ca->cnt = 20;
	}

	if (READ_ONCE(tcp_friendliness)) {
		const u32 per_segment = (cwnd * beta_scale) >> 3;
		while (ca->ack_cnt > per_segment) {
			ca->ack_cnt -= per_segment;
			ca->tcp_cwnd++;
		}
		if (ca->tcp_cwnd > cwnd) {
			const u32 max_cnt = cwnd / (ca->tcp_cwnd - cwnd);
			if (ca->cnt > max_cnt)
				ca->cnt = max_cnt;
		}
	}

	// Never more than 1.5 times the window in a round.
	ca->cnt = max(ca->cnt, 2U);
}

void bictcp_cong_avoid(struct sock *sk, u32, u32 acked)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct bictcp *ca = ca_of(sk);

	if (!tcp_is_cwnd_limited(sk))
		return;
	if (tcp_in_slow_start(tp)) {
		acked = tcp_slow_start(tp, acked);
		if (!acked)
			return;
	}
	bictcp_update(ca, tp->snd_cwnd, acked);
	tcp_cong_avoid_ai(tp, ca->cnt, acked);
}

u32 bictcp_recalc_ssthresh(struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	struct bictcp *ca = ca_of(sk);
	const u32 b = u32(READ_ONCE(beta));

	ca->epoch_start = 0;
	// A loss below the last maximum means another flow took the room:
	// give it up faster.
	if (tp->snd_cwnd < ca->last_max_cwnd && READ_ONCE(fast_convergence))
		ca->last_max_cwnd = (tp->snd_cwnd * (BICTCP_BETA_SCALE + b)) / (2 * BICTCP_BETA_SCALE);
	else
		ca->last_max_cwnd = tp->snd_cwnd;

	return max((tp->snd_cwnd * b) / BICTCP_BETA_SCALE, 2U);
}

void bictcp_state(struct sock *sk, u8 new_state)
{
	if (new_state == TCP_CA_Loss) {
		bictcp_reset(ca_of(sk));
		bictcp_hystart_reset(sk);
	}
}

// The time four full GSO packets take at the pacing rate, at most 1 ms:
// how far a paced train may be stretched.
u32 hystart_ack_delay(const struct sock *sk)
{
	const unsigned long rate = READ_ONCE(sk->sk_pacing_rate);
	if (!rate)
		return 0;
	return u32(min(u64(USEC_PER_MSECOND), div64_u64(u64(GSO_MAX_BYTES) * 4 * USEC_PER_SECOND, rate)));
}

void hystart_exit(struct sock *sk, int detect_field, int cwnd_field)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct net *net = sock_net(sk);

	ca_of(sk)->found = 1;
	NET_INC_STATS(net, detect_field);
	NET_ADD_STATS(net, cwnd_field, tp->snd_cwnd);
	tp->snd_ssthresh = tp->snd_cwnd;
}

void hystart_update(struct sock *sk, u32 delay)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	struct bictcp *ca = ca_of(sk);
	const int detect = READ_ONCE(hystart_detect);

	if (after(tp->snd_una, ca->end_seq))
		bictcp_hystart_reset(sk);

	if (detect & HYSTART_ACK_TRAIN) {
		const u32 now = bictcp_clock_us(sk);
		// Only ACKs close together form a train.
		if (s32(now - ca->last_ack) <= READ_ONCE(hystart_ack_delta_us)) {
			ca->last_ack = now;
			u32 threshold = ca->delay_min + hystart_ack_delay(sk);
			// Without pacing a train is sent in bursts: half the RTT of
			// ACKs is enough to tell the pipe is full.
			if (sk->sk_pacing_status == SK_PACING_NONE)
				threshold >>= 1;
			if (s32(now - ca->round_start) > s32(threshold)) {
				pr_debug("hystart_ack_train (%u > %u) delay_min %u (+ ack_delay %u) cwnd %u\n",
					 now - ca->round_start, threshold, ca->delay_min, hystart_ack_delay(sk),
					 tp->snd_cwnd);
				hystart_exit(sk, OVRIN_MIB_TCPHYSTARTTRAINDETECT, OVRIN_MIB_TCPHYSTARTTRAINCWND);
			}
		}
	}

	if (detect & HYSTART_DELAY) {
		if (ca->curr_rtt > delay)
			ca->curr_rtt = delay;
		if (ca->sample_cnt < HYSTART_MIN_SAMPLES) {
			ca->sample_cnt++;
		} else if (ca->curr_rtt >
			   ca->delay_min + min(max(ca->delay_min >> 3, HYSTART_DELAY_MIN), HYSTART_DELAY_MAX)) {
			hystart_exit(sk, OVRIN_MIB_TCPHYSTARTDELAYDETECT, OVRIN_MIB_TCPHYSTARTDELAYCWND);
		}
	}
}

void bictcp_acked(struct sock *sk, const struct ack_sample *sample)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	struct bictcp *ca = ca_of(sk);

	if (sample->rtt_us < 0)
		return;
	// RTTs right after a reduction still carry the old queue.
	if (ca->epoch_start && s32(tcp_jiffies32_now() - ca->epoch_start) < HZ)
		return;

	u32 delay = u32(sample->rtt_us);
	if (delay == 0)
		delay = 1;
	if (ca->delay_min == 0 || ca->delay_min > delay)
		ca->delay_min = delay;

	if (!ca->found && tcp_in_slow_start(tp) && READ_ONCE(hystart) &&
	    tp->snd_cwnd >= u32(READ_ONCE(hystart_low_window)))
		hystart_update(sk, delay);
}

struct tcp_congestion_ops cubictcp = {
	.init = bictcp_init,
	.ssthresh = bictcp_recalc_ssthresh,
	.cong_avoid = bictcp_cong_avoid,
	.set_state = bictcp_state,
	.cwnd_event = bictcp_cwnd_event,
	.undo_cwnd = tcp_reno_undo_cwnd,
	.pkts_acked = bictcp_acked,
	.name = "cubic",
	.owner = THIS_MODULE,
};

} // namespace

int __init cubictcp_register(void)
{
	const u32 b = u32(beta);
	beta_scale = 8 * (BICTCP_BETA_SCALE + b) / 3 / (BICTCP_BETA_SCALE - b);
	cube_rtt_scale = u32(bic_scale) * 10;
	// 2^40 / (bic_scale * 10): K = cbrt(cube_factor * (W_max - cwnd)) in
	// 1/1024 s.
	cube_factor = div64_u64(1ULL << (10 + 3 * BICTCP_HZ), cube_rtt_scale);
	return tcp_register_congestion_control(&cubictcp);
}
module_init(cubictcp_register);

__cold void cubictcp_unregister(void)
{
	tcp_unregister_congestion_control(&cubictcp);
}

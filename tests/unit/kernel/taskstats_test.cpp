// Task statistics through generic netlink: listeners
// register with a CPU list naming only CPU 0, an exiting task's record
// reaches every listener, the last thread of a threaded process also
// sends the group's sums, a listener whose port went away is dropped, and
// a request for a task or group is answered to its sender.
#include "ovtest.h"
#include "actors.h"
#include "../image/image.h"

#include <ovrin/completion.h>
#include <ovrin/cred.h>
#include <ovrin/delayacct.h>
#include <ovrin/errno.h>
#include <ovrin/genetlink.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/string.h>
#include <ovrin/task.h>
#include "../net/genl_fixture.h"
#include <uapi/ovrin/taskstats.h>

namespace {

constexpr u32 PORT = 100, OTHER = 101;

using genltest::port;

int request(port &p, int type, const void *data, int len)
{
	genltest::attr a = {type, len, data};
	return p.request(TASKSTATS_GENL_NAME, TASKSTATS_CMD_GET, 7, &a, 1);
}

int register_port(port &p, const char *mask)
{
	return request(p, TASKSTATS_CMD_ATTR_REGISTER_CPUMASK, mask, int(strlen(mask)) + 1);
}

int deregister_port(port &p)
{
	return request(p, TASKSTATS_CMD_ATTR_DEREGISTER_CPUMASK, "0", 2);
}

// The id and record of a nest (AGGR_PID or AGGR_TGID) of a message, or
// null.
const struct taskstats *nest_of(struct sk_buff *skb, int aggr, u32 *id)
{
	int head = NLMSG_HDRLEN + GENL_HDRLEN;
	struct nlattr *nest = nla_find(reinterpret_cast<struct nlattr *>(skb->data + head), int(skb->len) - head, aggr);
	if (!nest)
		return nullptr;
	int type = aggr == TASKSTATS_TYPE_AGGR_PID ? TASKSTATS_TYPE_PID : TASKSTATS_TYPE_TGID;
	struct nlattr *idattr = nla_find(static_cast<struct nlattr *>(nla_data(nest)), nla_len(nest), type);
	struct nlattr *stats =
		nla_find(static_cast<struct nlattr *>(nla_data(nest)), nla_len(nest), TASKSTATS_TYPE_STATS);
	if (!idattr || !stats || nla_len(stats) != int(sizeof(struct taskstats)))
		return nullptr;
	*id = nla_get_u32(idattr);
	return static_cast<const struct taskstats *>(nla_data(stats));
}

int ends_at_once(void *)
{
	return 0;
}

// A process whose second thread ends first: each thread's block-I/O
// count is set so that the sums show.
struct completion thread_done;
int leader_pid, thread_pid;

int thread_fn(void *)
{
	thread_pid = current->pid;
	current->delays->blkio_count = 3;
	complete(&thread_done);
	return 0;
}

int leader_fn(void *)
{
	leader_pid = current->pid;
	current->delays->blkio_count = 2;
	struct task_struct *t = unit_thread_create(thread_fn, nullptr, CF_SAME_GROUP | CF_SHARE_SIGHAND);
	if (IS_ERR(t))
		return 1;
	wait_for_completion(&thread_done);
	// Until the thread is gone.
	while (!thread_group_empty(current))
		schedule_timeout_uninterruptible(1);
	return 0;
}

} // namespace

OVTEST(taskstats, registration_takes_cpu_0_only)
{
	port p(PORT);
	static const struct {
		const char *row;
		const char *mask;
		int len;
		int expect;
	} rows[] = {
		{"CPU 0", "0", 2, 0},
		{"CPU 1", "1", 2, -ERANGE},
		{"a range past CPU 0", "0-1", 4, -ERANGE},
		{"107 bytes", nullptr, 107, -E2BIG},
		{"106 bytes of CPU 0", nullptr, 106, 0},
		{"nothing", "", 0, -EINVAL},
	};
	static char long_mask[107];
	for (const auto &r : rows) {
		t->context = r.row;
		const char *mask = r.mask;
		if (!mask) {
			memset(long_mask, ' ', sizeof long_mask);
			long_mask[0] = '0';
			long_mask[r.len - 1] = 0;
			mask = long_mask;
		}
		EXPECT_EQ(request(p, TASKSTATS_CMD_ATTR_REGISTER_CPUMASK, mask, r.len), r.expect);
	}
	t->context = "no attribute";
	EXPECT_EQ(p.request(TASKSTATS_GENL_NAME, TASKSTATS_CMD_GET, 1, nullptr, 0), -EINVAL);
	t->context = "without network administration";
	stub_caps_denied = 1ULL << CAP_NET_ADMIN;
	EXPECT_EQ(register_port(p, "0"), -EPERM);
	stub_caps_denied = 0;
	t->context = nullptr;
	EXPECT_EQ(deregister_port(p), 0);
}

OVTEST(taskstats, an_exit_reaches_every_listener_and_a_dead_one_is_dropped)
{
	port lp(PORT), other(OTHER);
	ASSERT_EQ(register_port(lp, "0"), 0);
	// Twice: one listener all the same.
	ASSERT_EQ(register_port(lp, "0"), 0);
	ASSERT_EQ(register_port(other, "0"), 0);
	struct task_struct *p = unit_thread_create(ends_at_once, nullptr, 0);
	ASSERT_TRUE(!IS_ERR(p));
	int pid = p->pid;
	actors::settle();
	EXPECT_EQ(lp.received(), 1u);
	EXPECT_EQ(other.received(), 1u);
	u32 id = 0;
	struct sk_buff *skb = lp.message(0);
	ASSERT_TRUE(skb);
	const struct taskstats *st = nest_of(skb, TASKSTATS_TYPE_AGGR_PID, &id);
	ASSERT_TRUE(st);
	EXPECT_EQ(int(id), pid);
	EXPECT_EQ(st->version, TASKSTATS_VERSION);
	EXPECT_EQ(int(st->ac_pid), pid);
	// A process alone: no group nest.
	EXPECT_TRUE(nest_of(skb, TASKSTATS_TYPE_AGGR_TGID, &id) == nullptr);

	// The other listener's port goes away: the next exit drops it.
	other.close();
	ASSERT_TRUE(!IS_ERR(unit_thread_create(ends_at_once, nullptr, 0)));
	actors::settle();
	EXPECT_EQ(lp.received(), 2u);
	ASSERT_TRUE(other.open(OTHER));
	ASSERT_TRUE(!IS_ERR(unit_thread_create(ends_at_once, nullptr, 0)));
	actors::settle();
	EXPECT_EQ(lp.received(), 3u);
	EXPECT_EQ(other.received(), 0u);
	EXPECT_EQ(deregister_port(lp), 0);
}

OVTEST(taskstats, the_last_thread_sends_the_groups_sums)
{
	port lp(PORT);
	ASSERT_EQ(register_port(lp, "0"), 0);
	init_completion(&thread_done);
	struct task_struct *p = unit_thread_create(leader_fn, nullptr, 0);
	ASSERT_TRUE(!IS_ERR(p));
	for (int i = 0; i < 10 && lp.received() < 2; i++)
		actors::pass_ticks(1);
	ASSERT_EQ(lp.received(), 2u);
	u32 id = 0;
	// The thread's exit: its own record only.
	struct sk_buff *first = lp.message(1);
	const struct taskstats *st = nest_of(first, TASKSTATS_TYPE_AGGR_PID, &id);
	ASSERT_TRUE(st);
	EXPECT_EQ(int(id), thread_pid);
	EXPECT_EQ(st->blkio_count, 3u);
	EXPECT_TRUE(nest_of(first, TASKSTATS_TYPE_AGGR_TGID, &id) == nullptr);
	// The leader's, last: its own and the group's sums.
	struct sk_buff *last = lp.message(0);
	st = nest_of(last, TASKSTATS_TYPE_AGGR_PID, &id);
	ASSERT_TRUE(st);
	EXPECT_EQ(int(id), leader_pid);
	EXPECT_EQ(st->blkio_count, 2u);
	st = nest_of(last, TASKSTATS_TYPE_AGGR_TGID, &id);
	ASSERT_TRUE(st);
	EXPECT_EQ(int(id), leader_pid);
	EXPECT_EQ(st->blkio_count, 5u);
	EXPECT_EQ(deregister_port(lp), 0);
}

OVTEST(taskstats, requests_for_a_task_and_a_group)
{
	actors::scene s;
	port p(PORT);
	u32 me = u32(s.A.task->pid);
	EXPECT_EQ(request(p, TASKSTATS_CMD_ATTR_PID, &me, sizeof me), 0);
	ASSERT_EQ(p.received(), 1u);
	u32 id = 0;
	const struct taskstats *st = nest_of(p.message(0), TASKSTATS_TYPE_AGGR_PID, &id);
	ASSERT_TRUE(st);
	EXPECT_EQ(id, me);
	EXPECT_STREQ(st->ac_comm, s.A.task->comm);
	EXPECT_EQ(request(p, TASKSTATS_CMD_ATTR_TGID, &me, sizeof me), 0);
	st = nest_of(p.message(0), TASKSTATS_TYPE_AGGR_TGID, &id);
	ASSERT_TRUE(st);
	EXPECT_EQ(st->version, TASKSTATS_VERSION);
	u32 none = 0x3fff0000;
	EXPECT_EQ(request(p, TASKSTATS_CMD_ATTR_PID, &none, sizeof none), -ESRCH);
	EXPECT_EQ(request(p, TASKSTATS_CMD_ATTR_TGID, &none, sizeof none), -ESRCH);
	// A control-group request naming no open descriptor: no reply.
	u32 fd = 999;
	genltest::attr a = {CGROUPSTATS_CMD_ATTR_FD, sizeof fd, &fd};
	EXPECT_EQ(p.request(TASKSTATS_GENL_NAME, CGROUPSTATS_CMD_GET, 1, &a, 1), 0);
	EXPECT_EQ(p.received(), 2u);
}

// Security contexts in audit records, from a test module that gives tasks
// and IPC objects ids: the subject of a record, the objects of an event
// (names, IPC objects, signal targets) with what stands for an id that
// has no context and the event's one report of it, and the context of the
// task that last signalled the daemon in the signal information reply.
// Every context the module hands out is counted back.
#include "audit_fixture.h"
#include "time/pass_time.h"
#include "../net/netlink_fixture.h"
#include "../security/hook_fixture.h"

#include "../../../ipc/util.h"

#include <ovrin/errno.h>
#include <ovrin/kthread.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <uapi/ovrin/unistd.h>

using namespace audittest;

namespace {

// Ids 7 and 8 have contexts ("ctx7", "ctx8"); 9 is unknown (-EINVAL), 10
// cannot be given (-ENOMEM).  The current task has id subject, every
// other task and every IPC object id object.
struct context_module {
	static inline u32 subject, object;
	static inline int out;
	qfxtest::sole_hook task{QFX_HOOK_INIT(task_getsecid, task_sid)};
	qfxtest::sole_hook ipc{QFX_HOOK_INIT(ipc_getsecid, ipc_sid)};
	qfxtest::sole_hook give{QFX_HOOK_INIT(secid_to_secctx, to_secctx)};
	qfxtest::sole_hook take{QFX_HOOK_INIT(release_secctx, release)};

	context_module(u32 subj, u32 obj)
	{
		subject = subj;
		object = obj;
		out = 0;
	}
	static void task_sid(struct task_struct *p, u32 *sid) { *sid = p == current ? subject : object; }
	static void ipc_sid(struct kern_ipc_perm *, u32 *sid) { *sid = object; }
	static int to_secctx(u32 sid, char **data, u32 *len)
	{
		if (sid == 9)
			return -EINVAL;
		if (sid != 7 && sid != 8)
			return -ENOMEM;
		char *text = static_cast<char *>(kmalloc(8, GFP_ATOMIC));
		if (!text)
			return -ENOMEM;
		*len = u32(snprintf(text, 8, "ctx%u", sid));
		*data = text;
		out++;
		return 0;
	}
	static void release(char *data, u32)
	{
		kfree(data);
		out--;
	}
};

// How many times text was printed since the capture started.
int printed(const char *text)
{
	int n = 0;
	for (const char *p = ovtest_captured(); (p = strstr(p, text)); p++)
		n++;
	return n;
}

} // namespace

OVTEST(audit_context, the_subject_is_the_tasks_context_when_it_has_one)
{
	audit_scene scene;
	audit_failure = AUDIT_FAIL_PRINTK;
	static const struct {
		u32 sid;
		int result;
		const char *text;
		bool reported;
	} rows[] = {
		{0, 0, "x", false},
		{7, 0, "x subj=ctx7", false},
		{9, 0, "x", false},
		{10, -ENOMEM, "x", true},
	};
	char text[128];
	for (const auto &r : rows) {
		t->context = r.text;
		context_module m(r.sid, 0);
		time_test::pass_jiffies(5 * HZ + 1);
		ovtest_capture_start();
		struct audit_buffer *ab = audit_log_start(nullptr, GFP_KERNEL, 1100);
		ASSERT_TRUE(ab != nullptr);
		audit_log_format(ab, "x");
		EXPECT_EQ(audit_log_task_context(ab), r.result);
		audit_log_end(ab);
		EXPECT_EQ(take_records(1100, text, sizeof text), 1);
		EXPECT_STREQ(text, r.text);
		EXPECT_EQ(printed("audit: error in audit_log_task_context"), r.reported ? 1 : 0);
		EXPECT_EQ(context_module::out, 0);
	}
}

OVTEST(audit_context, an_events_objects_carry_their_contexts)
{
	audit_scene scene;
	audit_failure = AUDIT_FAIL_PRINTK;
	struct task_struct *target = kthread_create(
		[](void *) {
			while (!kthread_should_stop())
				schedule();
			return 0;
		},
		nullptr, "target");
	ASSERT_TRUE(!IS_ERR(target));
	struct ipc_namespace ns = {};
	ns.user_ns = &init_user_ns;
	ipc_init_ids(&ns.ids[0]);
	struct kern_ipc_perm obj = {};
	ASSERT_TRUE(ipc_addid(&ns.ids[0], &obj, 8) >= 0);
	obj.mode = 0600;
	static const struct {
		u32 sid;
		const char *path, *ipc, *pid;
		bool reported;
	} rows[] = {
		{0, " rdev=00:00 nametype=", "mode=0600|", " oses=-1 ocomm=", false},
		{7, " rdev=00:00 obj=ctx7 nametype=", "mode=0600 obj=ctx7|", " oses=-1 obj=ctx7 ocomm=", false},
		{9, " rdev=00:00 osid=9 nametype=", "mode=0600 osid=9|", " oses=-1 obj=(none) ocomm=", true},
	};
	char text[512];
	for (const auto &r : rows) {
		t->context = r.ipc;
		context_module m(0, r.sid);
		time_test::pass_jiffies(5 * HZ + 1);
		ovtest_capture_start();
		{
			audit_call call(__NR_kill, RECORD);
			struct audit_names *n = audit_alloc_name(call.ctx(), 0);
			ASSERT_TRUE(n != nullptr);
			n->ino = 12;
			n->fcap_ver = ~0U;
			n->osid = r.sid;
			__audit_ipc_obj(&obj);
			__audit_ptrace(target);
			call.exit(0);
			// The records stay queued until the texts are read.
			struct audit_msg *msgs[16];
			int count = 0;
			while (count < 16 && (msgs[count] = audit_queue_take()))
				count++;
			const int types[] = {AUDIT_REC_PATH, AUDIT_REC_IPC, AUDIT_REC_OBJ_PID};
			const char *wants[] = {r.path, r.ipc, r.pid};
			for (int k = 0; k < 3; k++) {
				bool seen = false;
				for (int i = 0; i < count; i++) {
					if (audit_msg_type(msgs[i]) != types[k])
						continue;
					snprintf(text, sizeof text, "%s|", body(audit_msg_text(msgs[i])));
					seen = strstr(text, wants[k]) != nullptr;
				}
				if (!seen)
					ovtest_fail(t, __FILE__, __LINE__, wants[k], "not in its record");
			}
			for (int i = 0; i < count; i++)
				audit_msg_free(msgs[i]);
		}
		EXPECT_EQ(printed("audit: error converting sid to string"), r.reported ? 1 : 0);
		EXPECT_EQ(context_module::out, 0);
	}
	ipc_rmid(&ns.ids[0], &obj);
	ipc_destroy_ids(&ns.ids[0]);
	kthread_stop(target);
}

OVTEST(audit_context, signal_information_gives_the_senders_context)
{
	audit_scene scene;
	ASSERT_EQ(audit_netlink_init(), 0);
	socktest::session s;
	nltest::nl_sock rx(NETLINK_AUDIT);
	ASSERT_TRUE(rx.ok());
	pid_t pid = audit_sig_pid;
	u32 uid = audit_sig_uid, sid = audit_sig_sid;
	context_module m(0, 0);
	static const struct {
		u32 sid;
		int result;
		const char *ctx;
	} rows[] = {{0, 0, ""}, {8, 0, "ctx8"}, {9, -EINVAL, nullptr}};
	for (const auto &r : rows) {
		t->context = r.ctx ? r.ctx : "an unknown id";
		audit_sig_pid = 321;
		audit_sig_uid = 1000;
		audit_sig_sid = r.sid;
		struct sk_buff *skb = nlmsg_new(0, GFP_KERNEL);
		struct nlmsghdr *nlh = __nlmsg_put(skb, rx.portid, 1, AUDIT_REQ_SIGNAL_INFO, 0, NLM_F_REQUEST);
		NETLINK_CB(skb).sk = rx.sk();
		NETLINK_CB(skb).portid = rx.portid;
		bool ack = true;
		EXPECT_EQ(audit_receive_msg(skb, nlh, &ack), r.result);
		kfree_skb(skb);
		alignas(4) u8 buf[128];
		long n = (schedule(), rx.recv(buf, sizeof buf));
		if (!r.ctx) {
			EXPECT_EQ(n, -EAGAIN);
		} else {
			size_t len = strlen(r.ctx);
			EXPECT_EQ(n, long(NLMSG_HDRLEN + sizeof(struct audit_sig_info) + len));
			auto *info = reinterpret_cast<struct audit_sig_info *>(buf + NLMSG_HDRLEN);
			EXPECT_EQ(info->pid, 321);
			EXPECT_EQ(info->uid, 1000u);
			EXPECT_TRUE(!memcmp(info->ctx, r.ctx, len));
		}
		EXPECT_EQ(context_module::out, 0);
	}
	audit_sig_pid = pid;
	audit_sig_uid = uid;
	audit_sig_sid = sid;
}

// The security hooks of System V IPC: every operation asks its hook with
// the object (and the message) concerned, and a refusal comes back to the
// caller with nothing done.
#include "ovtest.h"
#include "ipc_ns_fixture.h"

#include "../security/hook_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <uapi/ovrin/ipc.h>
#include <uapi/ovrin/sem.h>

namespace {

constexpr int KEY = 0x1159;

struct message {
	long mtype;
	char text[4];
};
constinit struct message msg = {};

// Which hook refuses, and what the hooks saw.
constinit const char *refusing = nullptr;
constinit int asked = 0;
constinit struct kern_ipc_perm *object = nullptr;

int answer(const char *hook, struct kern_ipc_perm *p)
{
	asked++;
	object = p;
	return refusing && !strcmp(refusing, hook) ? -EACCES : 0;
}

long send()
{
	msg = {1, "ipc"};
	return sys_msgsnd(int(sys_msgget(KEY, 0)), ovtest_user(&msg).cast<struct msgbuf>(), sizeof msg.text,
			  IPC_FLAG_NOWAIT);
}

long receive()
{
	return sys_msgrcv(int(sys_msgget(KEY, 0)), ovtest_user(&msg).cast<struct msgbuf>(), sizeof msg.text, 0,
			  IPC_FLAG_NOWAIT);
}

long semop()
{
	static struct sembuf op = {0, 1, IPC_FLAG_NOWAIT};
	return sys_semop(int(sys_semget(KEY, 1, 0)), ovtest_user(&op), 1);
}

} // namespace

OVTEST(ipc_hooks, each_operation_asks_its_hook_and_a_refusal_does_nothing)
{
	ipctest::ipc_scope ipc;
	qfxtest::hook perm(QFX_HOOK_INIT(ipc_permission,
					 [](struct kern_ipc_perm *p, short) { return answer("ipc_permission", p); }));
	qfxtest::hook assoc(QFX_HOOK_INIT(msg_queue_associate,
					  [](struct kern_ipc_perm *p, int) { return answer("associate", p); }));
	qfxtest::hook snd(QFX_HOOK_INIT(
		msg_queue_msgsnd, [](struct kern_ipc_perm *p, struct msg_msg *, int) { return answer("msgsnd", p); }));
	qfxtest::hook rcv(
		QFX_HOOK_INIT(msg_queue_msgrcv, [](struct kern_ipc_perm *p, struct msg_msg *, struct task_struct *,
						   long, int) { return answer("msgrcv", p); }));
	qfxtest::hook sop(QFX_HOOK_INIT(
		sem_semop, [](struct kern_ipc_perm *p, struct sembuf *, unsigned, int) { return answer("semop", p); }));
	qfxtest::hook sctl(QFX_HOOK_INIT(sem_semctl, [](struct kern_ipc_perm *p, int) { return answer("semctl", p); }));
	qfxtest::hook mctl(
		QFX_HOOK_INIT(msg_queue_msgctl, [](struct kern_ipc_perm *p, int) { return answer("msgctl", p); }));
	refusing = nullptr;
	long q = sys_msgget(KEY, IPC_FLAG_CREATE | 0600);
	ASSERT_TRUE(q >= 0);
	ASSERT_TRUE(sys_semget(KEY, 1, IPC_FLAG_CREATE | 0600) >= 0);
	static const struct {
		const char *hook;
		long (*call)();
		long refused;	 // the caller's result when refused
		long (*after)(); // then, allowed: what shows nothing was done
		long expect_after;
	} cases[] = {
		{"associate", [] { return sys_msgget(KEY, 0); }, -EACCES, nullptr, 0},
		{"msgsnd", send, -EACCES, receive, -ENOMSG},
		{"ipc_permission", [] { return sys_msgget(KEY, 0); }, -EACCES, nullptr, 0},
		// A message the module keeps from the reader stays queued.
		{"msgrcv", [] { return send() ?: receive(); }, -ENOMSG, receive, long(sizeof msg.text)},
		{"semop", semop, -EACCES,
		 [] { return sys_old_semctl(int(sys_semget(KEY, 1, 0)), 0, SEM_CMD_GET_VALUE, 0); }, 0},
		{"semctl", [] { return sys_old_semctl(int(sys_semget(KEY, 1, 0)), 0, IPC_CMD_REMOVE, 0); }, -EACCES,
		 [] { return sys_semget(KEY, 1, 0) >= 0 ? 0L : -1L; }, 0},
		{"msgctl", [] { return sys_old_msgctl(int(sys_msgget(KEY, 0)), IPC_CMD_REMOVE, user_ptr<void>()); },
		 -EACCES, [] { return sys_msgget(KEY, 0) >= 0 ? 0L : -1L; }, 0},
	};
	for (const auto &c : cases) {
		refusing = c.hook;
		asked = 0;
		object = nullptr;
		long rc = c.call();
		refusing = nullptr;
		if (rc != c.refused || !asked || !object)
			ovtest_fail(t, __FILE__, __LINE__, c.hook, "refusal not returned");
		if (c.after && c.after() != c.expect_after)
			ovtest_fail(t, __FILE__, __LINE__, c.hook, "the refused operation had an effect");
	}
}

// Every semaphore control command asks the control hook with its command
// (the information commands without a set); a refused change leaves the
// values as they were.
OVTEST(ipc_hooks, every_semaphore_control_command_asks_the_control_hook)
{
	ipctest::ipc_scope ipc;
	static constinit int refused_cmd = -1;
	static constinit int seen_cmd = -1;
	qfxtest::hook sctl(QFX_HOOK_INIT(sem_semctl, [](struct kern_ipc_perm *p, int cmd) {
		object = p;
		seen_cmd = cmd;
		return cmd == refused_cmd ? -EPERM : 0;
	}));
	int id = int(sys_semget(KEY, 2, IPC_FLAG_CREATE | 0600));
	ASSERT_TRUE(id >= 0);
	ASSERT_EQ(0L, sys_old_semctl(id, 0, SEM_CMD_SET_VALUE, 7));
	static unsigned short values[2];
	static struct seminfo info;
	static const struct {
		int cmd;
		bool with_set;
		long refused; // the caller's result when the hook says -EPERM
	} cases[] = {
		{SEM_CMD_GET_VALUE, true, -EPERM}, {SEM_CMD_GET_ALL, true, -EPERM},    {SEM_CMD_GET_PID, true, -EPERM},
		{SEM_CMD_SET_ALL, true, -EPERM},   {SEM_CMD_SET_VALUE, true, -EACCES}, {IPC_CMD_INFO, false, -EPERM},
		{SEM_CMD_INFO, false, -EPERM},
	};
	for (const auto &c : cases) {
		unsigned long arg = c.cmd == SEM_CMD_SET_VALUE			       ? 3
				    : (c.cmd == IPC_CMD_INFO || c.cmd == SEM_CMD_INFO) ? ovtest_user(&info).addr()
										       : ovtest_user(&values[0]).addr();
		values[0] = values[1] = 9;
		refused_cmd = c.cmd;
		seen_cmd = -1;
		object = reinterpret_cast<struct kern_ipc_perm *>(1);
		long rc = sys_old_semctl(id, 0, c.cmd, arg);
		refused_cmd = -1;
		if (rc != c.refused || seen_cmd != c.cmd)
			ovtest_fail(t, __FILE__, __LINE__, "semctl", "refusal not returned");
		if ((object != nullptr) != c.with_set)
			ovtest_fail(t, __FILE__, __LINE__, "semctl", "wrong object asked about");
		if (sys_old_semctl(id, 0, SEM_CMD_GET_VALUE, 0) != 7)
			ovtest_fail(t, __FILE__, __LINE__, "semctl", "the refused command changed a value");
	}
}

// The control commands of message queues and shared-memory segments ask
// their module's control hook with the command (the information commands
// with no object); a refusal comes back to the caller with its record
// untouched and the object as it was.  Attaching a segment asks the attach
// hook and finding an existing one the associate hook; the lock commands
// record the segment for audit.
#include "ovtest.h"
#include "ipc_ns_fixture.h"

#include "../kernel/audit_fixture.h"
#include "../mm/user_mm.h"
#include "../security/hook_fixture.h"
#include "../../../ipc/util.h"

#include <ovrin/errno.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <uapi/ovrin/ipc.h>
#include <uapi/ovrin/msg.h>
#include <uapi/ovrin/shm.h>

namespace {

constexpr int KEY = 0x1160;
constexpr int V64 = IPC_VERSION_64;

// What the hooks saw; the command (or the hook, by name) they refuse.
constinit int refused_cmd = -1;
constinit const char *refused_hook = nullptr;
constinit int seen_cmd = -1;
constinit struct kern_ipc_perm *seen_object = nullptr;
constinit int asked = 0;

int control(struct kern_ipc_perm *p, int cmd)
{
	asked++;
	seen_object = p;
	seen_cmd = cmd;
	return cmd == refused_cmd ? -EACCES : 0;
}

int named(const char *hook, struct kern_ipc_perm *p)
{
	asked++;
	seen_object = p;
	return refused_hook && !strcmp(refused_hook, hook) ? -EACCES : 0;
}

// The caller's record: a pattern a refused command must leave alone.
union user_record {
	struct msqid64_ds queue;
	struct msginfo msg_info;
	struct shmid64_ds segment;
	struct shminfo64 shm_limits;
	struct shm_info shm_usage;
	unsigned char bytes[96];
};
constinit user_record record;

void poison()
{
	memset(&record, 0x5a, sizeof record);
}

user_ptr<void> urecord()
{
	return ovtest_user(&record).cast<void>();
}

// The object's status, the hooks allowing.
struct msqid64_ds queue_of(int id)
{
	static struct msqid64_ds st;
	st = {};
	int saved = refused_cmd;
	refused_cmd = -1;
	sys_old_msgctl(id, IPC_CMD_STAT | V64, ovtest_user(&st).cast<void>());
	refused_cmd = saved;
	return st;
}

struct shmid64_ds segment_of(int id)
{
	static struct shmid64_ds st;
	st = {};
	int saved = refused_cmd;
	refused_cmd = -1;
	sys_old_shmctl(id, IPC_CMD_STAT | V64, ovtest_user(&st).cast<void>());
	refused_cmd = saved;
	return st;
}

struct ctl_case {
	const char *name;
	int cmd;
	bool by_index;			 // the first argument is the table index, not the id
	bool with_object;		 // the hook is asked about the object (else about none)
	void (*prepare)(int id);	 // the record a set command reads
	bool (*worked)(int id, long rc); // allowed, the command did its work
};

void fail(struct ovtest *t, const char *name, const char *what)
{
	ovtest_fail(t, __FILE__, __LINE__, name, what);
}

// Each case refused, then allowed.  A refusal returns the hook's error,
// writes nothing to the caller's record and changes nothing in the object.
template <class Status, class Call>
void run_cases(struct ovtest *t, const ctl_case *cases, unsigned n, int id, int index, Status status, Call call)
{
	for (unsigned i = 0; i < n; i++) {
		const ctl_case &c = cases[i];
		int arg = c.by_index ? index : id;
		decltype(status(id)) before = status(id), after;
		poison();
		if (c.prepare)
			c.prepare(id);
		user_record sent = record;
		refused_cmd = c.cmd;
		seen_cmd = -1;
		seen_object = reinterpret_cast<struct kern_ipc_perm *>(1);
		long rc = call(arg, c.cmd | V64);
		refused_cmd = -1;
		if (rc != -EACCES)
			fail(t, c.name, "the hook's refusal was not returned");
		if (seen_cmd != c.cmd)
			fail(t, c.name, "the hook was not asked with the command");
		else if ((seen_object != nullptr) != c.with_object)
			fail(t, c.name, "the hook was asked about the wrong object");
		if (memcmp(&sent, &record, sizeof record))
			fail(t, c.name, "the refused command wrote the caller's record");
		after = status(id);
		if (memcmp(&before, &after, sizeof before))
			fail(t, c.name, "the refused command changed the object");
		poison();
		if (c.prepare)
			c.prepare(id);
		rc = call(arg, c.cmd | V64);
		if (rc < 0 || !c.worked(id, rc))
			fail(t, c.name, "the allowed command did not work");
	}
}

} // namespace

OVTEST(ipc_control_hooks, every_queue_control_command_asks_the_control_hook)
{
	ipctest::ipc_scope ipc;
	qfxtest::hook ctl(QFX_HOOK_INIT(msg_queue_msgctl, control));
	int id = int(sys_msgget(KEY, IPC_FLAG_CREATE | 0600));
	ASSERT_TRUE(id >= 0);
	static const ctl_case cases[] = {
		{"IPC_STAT", IPC_CMD_STAT, false, true, nullptr,
		 [](int, long rc) { return rc == 0 && record.queue.msg_qbytes == 16384; }},
		{"MSG_STAT", MSG_CMD_STAT_INDEX, true, true, nullptr,
		 [](int id, long rc) { return rc == id && record.queue.msg_qbytes == 16384; }},
		{"MSG_STAT_ANY", MSG_CMD_STAT_INDEX_ANY, true, true, nullptr,
		 [](int id, long rc) { return rc == id && record.queue.msg_qbytes == 16384; }},
		{"IPC_INFO", IPC_CMD_INFO, false, false, nullptr,
		 [](int, long rc) {
			 return rc == 0 && record.msg_info.msgmnb == 16384 && record.msg_info.msgpool == 512000;
		 }},
		{"MSG_INFO", MSG_CMD_INFO, false, false, nullptr,
		 [](int, long rc) {
			 return rc == 0 && record.msg_info.msgmnb == 16384 && record.msg_info.msgpool == 1;
		 }},
		{"IPC_SET", IPC_CMD_SET, false, true,
		 [](int id) {
			 record.queue = queue_of(id);
			 record.queue.msg_qbytes = 1000;
		 },
		 [](int id, long rc) { return rc == 0 && queue_of(id).msg_qbytes == 1000; }},
		{"IPC_RMID", IPC_CMD_REMOVE, false, true, nullptr,
		 [](int, long rc) { return rc == 0 && sys_msgget(KEY, 0) == -ENOENT; }},
	};
	run_cases(t, cases, sizeof cases / sizeof cases[0], id, ipcid_to_idx(id), queue_of,
		  [](int arg, int cmd) { return sys_old_msgctl(arg, cmd, urecord()); });
}

OVTEST(ipc_control_hooks, every_segment_control_command_asks_the_control_hook)
{
	ipctest::ipc_scope ipc;
	qfxtest::hook ctl(QFX_HOOK_INIT(shm_shmctl, control));
	int id = int(sys_shmget(KEY, 2 * PAGE_SIZE, IPC_FLAG_CREATE | 0600));
	ASSERT_TRUE(id >= 0);
	// The unlock case finds the segment locked by the lock case before it.
	static const ctl_case cases[] = {
		{"IPC_STAT", IPC_CMD_STAT, false, true, nullptr,
		 [](int, long rc) { return rc == 0 && record.segment.shm_segsz == 2 * PAGE_SIZE; }},
		{"SHM_STAT", SHM_CMD_STAT_INDEX, true, true, nullptr,
		 [](int id, long rc) { return rc == id && record.segment.shm_segsz == 2 * PAGE_SIZE; }},
		{"SHM_STAT_ANY", SHM_CMD_STAT_INDEX_ANY, true, true, nullptr,
		 [](int id, long rc) { return rc == id && record.segment.shm_segsz == 2 * PAGE_SIZE; }},
		{"IPC_INFO", IPC_CMD_INFO, false, false, nullptr,
		 [](int, long rc) {
			 return rc == 0 && record.shm_limits.shmmin == 1 && record.shm_limits.shmmni == 4096;
		 }},
		{"SHM_INFO", SHM_CMD_INFO, false, false, nullptr,
		 [](int, long rc) {
			 return rc == 0 && record.shm_usage.used_ids == 1 && record.shm_usage.shm_tot == 2;
		 }},
		{"IPC_SET", IPC_CMD_SET, false, true,
		 [](int id) {
			 record.segment = segment_of(id);
			 record.segment.shm_perm.mode = 0640;
		 },
		 [](int id, long rc) { return rc == 0 && (segment_of(id).shm_perm.mode & 0777) == 0640; }},
		{"SHM_LOCK", SHM_CMD_LOCK, false, true, nullptr,
		 [](int id, long rc) { return rc == 0 && (segment_of(id).shm_perm.mode & SHM_MODE_LOCKED); }},
		{"SHM_UNLOCK", SHM_CMD_UNLOCK, false, true, nullptr,
		 [](int id, long rc) { return rc == 0 && !(segment_of(id).shm_perm.mode & SHM_MODE_LOCKED); }},
		{"IPC_RMID", IPC_CMD_REMOVE, false, true, nullptr,
		 [](int, long rc) { return rc == 0 && sys_shmget(KEY, 0, 0) == -ENOENT; }},
	};
	run_cases(t, cases, sizeof cases / sizeof cases[0], id, ipcid_to_idx(id), segment_of,
		  [](int arg, int cmd) { return sys_old_shmctl(arg, cmd, urecord()); });
}

// Attaching asks the attach hook and finding the segment again by its key
// the associate hook; a refused attach leaves no attachment.
OVTEST(ipc_control_hooks, attach_and_associate_ask_their_hooks)
{
	ipctest::ipc_scope ipc;
	mmtest::user_mm um;
	qfxtest::hook at(QFX_HOOK_INIT(shm_shmat,
				       [](struct kern_ipc_perm *p, unsigned long, int) { return named("shmat", p); }));
	qfxtest::hook assoc(
		QFX_HOOK_INIT(shm_associate, [](struct kern_ipc_perm *p, int) { return named("associate", p); }));
	int id = int(sys_shmget(KEY, PAGE_SIZE, IPC_FLAG_CREATE | 0600));
	ASSERT_TRUE(id >= 0);

	refused_hook = "associate";
	asked = 0;
	EXPECT_EQ(sys_shmget(KEY, 0, 0), long(-EACCES));
	EXPECT_EQ(asked, 1);
	refused_hook = nullptr;
	EXPECT_EQ(sys_shmget(KEY, 0, 0), long(id));

	refused_hook = "shmat";
	asked = 0;
	seen_object = nullptr;
	EXPECT_EQ(sys_shmat(id, user_ptr<char>(), 0), long(-EACCES));
	EXPECT_TRUE(asked == 1 && seen_object != nullptr);
	refused_hook = nullptr;
	EXPECT_EQ(segment_of(id).shm_nattch, 0ul);
	EXPECT_TRUE(find_vma(um.mm(), 0) == nullptr);

	long addr = sys_shmat(id, user_ptr<char>(), 0);
	ASSERT_TRUE(addr > 0 && !(addr & ~PAGE_MASK));
	EXPECT_EQ(segment_of(id).shm_nattch, 1ul);
	EXPECT_EQ(sys_shmdt(user_ptr<char>(static_cast<unsigned long>(addr))), 0L);
	EXPECT_EQ(segment_of(id).shm_nattch, 0ul);
	EXPECT_EQ(sys_old_shmctl(id, IPC_CMD_REMOVE, user_ptr<void>()), 0L);
}

// The lock commands name the segment in the call's IPC record, as every
// other command on an object does.
OVTEST(ipc_control_hooks, the_lock_commands_record_the_segment_for_audit)
{
	audittest::audit_scene scene;
	ipctest::ipc_scope ipc;
	int id = int(sys_shmget(KEY, PAGE_SIZE, IPC_FLAG_CREATE | 0640));
	ASSERT_TRUE(id >= 0);
	// The segment as the command found it: unlocking finds it locked.
	static const struct {
		const char *name;
		int cmd;
		const char *record;
	} cases[] = {
		{"SHM_LOCK", SHM_CMD_LOCK, "ouid=0 ogid=0 mode=0640"},
		{"SHM_UNLOCK", SHM_CMD_UNLOCK, "ouid=0 ogid=0 mode=02640"},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		{
			audittest::audit_call call(308, audittest::RECORD);
			EXPECT_EQ(sys_old_shmctl(id, c.cmd, user_ptr<void>()), 0L);
		}
		char text[256] = "";
		EXPECT_EQ(audittest::take_records(AUDIT_REC_IPC, text, sizeof text), 1);
		EXPECT_TRUE(!strncmp(text, c.record, strlen(c.record)));
	}
	t->context = nullptr;
	EXPECT_EQ(sys_old_shmctl(id, IPC_CMD_REMOVE, user_ptr<void>()), 0L);
}

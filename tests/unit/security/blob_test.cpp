// The shared blobs of inodes, IPC objects and messages: a module that asks
// for space is given its offset at start-up (inode space after the record
// that defers the free), and a zeroed blob with each new object before its
// alloc hook runs; its free hook sees the same blob, and an alloc hook's
// refusal frees the blob at once and fails the creation.
#include "ovtest.h"
#include "hook_fixture.h"

#include "../fs/wfs.h"
#include "../ipc/ipc_ns_fixture.h"
#include "../kernel/deferred.h"

#include <ovrin/errno.h>
#include <ovrin/fs_services.h>
#include <ovrin/ipc_namespace.h>
#include <ovrin/msg.h>
#include <ovrin/nsproxy.h>
#include <ovrin/rcupdate.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <uapi/ovrin/ipc.h>

#include "security/qfx_internal.h"

namespace {

int no_init(void)
{
	return 0;
}

// The module's requests; start-up turns them into its offsets.
constinit struct qfx_blob_sizes wants = {};

// One kind of object: the blobs its alloc and free hooks saw, whether the
// blob was zeroed at the module's offset, and the answer to give.
struct kind_seen {
	void *allocated, *freed;
	int allocs, frees;
	bool zeroed;
	int answer;
};
constinit kind_seen inodes = {}, queues = {}, messages = {}, sems = {};

bool zero_at(const void *blob, int offset, int size)
{
	const auto *p = static_cast<const unsigned char *>(blob) + offset;
	for (int i = 0; i < size; i++)
		if (p[i])
			return false;
	return true;
}

int on_alloc(kind_seen &k, void *blob, int offset, int size)
{
	k.allocs++;
	k.allocated = blob;
	k.zeroed = blob && zero_at(blob, offset, size);
	if (blob)
		memset(static_cast<char *>(blob) + offset, 0xa5, size_t(size)); // the module's own state
	return k.answer;
}

void on_free(kind_seen &k, void *blob)
{
	k.frees++;
	k.freed = blob;
}

// The totals a module table with the test module gives, installed as the
// running system's for one scope, with an inode cache of that size.
struct installed_blobs {
	struct qfx_blob_sizes saved = blob_sizes;
	struct kmem_cache *saved_cache = qfx_inode_cache;
	struct kmem_cache *cache = nullptr;

	explicit installed_blobs(const struct qfx_blob_sizes &totals)
	{
		cache = kmem_cache_create("test_inode_blobs", unsigned(totals.lbs_inode), 0, 0, nullptr);
		BUG_ON(!cache);
		blob_sizes.lbs_inode = totals.lbs_inode;
		blob_sizes.lbs_ipc = totals.lbs_ipc;
		blob_sizes.lbs_msg_msg = totals.lbs_msg_msg;
		qfx_inode_cache = cache;
	}
	~installed_blobs()
	{
		rcu_test::grace_period(); // the inode blobs go after one
		blob_sizes = saved;
		qfx_inode_cache = saved_cache;
		kmem_cache_destroy(cache);
	}
};

struct message {
	long mtype;
	char text[8];
};

} // namespace

OVTEST(qfx_blobs, a_module_asking_for_space_gets_it_with_each_object)
{
	wants = {.lbs_inode = 12, .lbs_ipc = 8, .lbs_msg_msg = 4};
	struct qfx_info table[2] = {
		{.name = "capability", .order = QFX_ORDER_FIRST, .init = no_init},
		{.name = "blobtest", .order = QFX_ORDER_MUTABLE, .init = no_init, .blobs = &wants},
	};
	struct qfx_info *ordered[3] = {};
	struct qfx_blob_sizes totals = {};
	struct qfx_boot boot = {.chosen_order = "blobtest", .ordered = ordered, .totals = &totals};
	ASSERT_EQ(qfx_order_and_prepare(table, table + 2, &boot), 0);
	// The first inode bytes are the framework's.
	EXPECT_EQ(wants.lbs_inode, 8);
	EXPECT_EQ(wants.lbs_ipc, 0);
	EXPECT_EQ(wants.lbs_msg_msg, 0);
	EXPECT_EQ(totals.lbs_inode, 20);
	EXPECT_EQ(totals.lbs_ipc, 8);
	EXPECT_EQ(totals.lbs_msg_msg, 4);

	inodes = queues = messages = sems = {};
	ipctest::ipc_scope ipc;
	{
		installed_blobs installed(totals);
		qfxtest::hook ia(QFX_HOOK_INIT(inode_alloc_security, [](struct inode *i) {
			return on_alloc(inodes, i->i_security, wants.lbs_inode, 12);
		}));
		qfxtest::hook ifr(
			QFX_HOOK_INIT(inode_free_security, [](struct inode *i) { on_free(inodes, i->i_security); }));
		qfxtest::hook qa(QFX_HOOK_INIT(msg_queue_alloc_security, [](struct kern_ipc_perm *p) {
			return on_alloc(queues, p->security, wants.lbs_ipc, 8);
		}));
		qfxtest::hook qf(QFX_HOOK_INIT(msg_queue_free_security,
					       [](struct kern_ipc_perm *p) { on_free(queues, p->security); }));
		qfxtest::hook ma(QFX_HOOK_INIT(msg_msg_alloc_security, [](struct msg_msg *m) {
			return on_alloc(messages, m->security, wants.lbs_msg_msg, 4);
		}));
		qfxtest::hook mf(QFX_HOOK_INIT(msg_msg_free_security,
					       [](struct msg_msg *m) { on_free(messages, m->security); }));
		qfxtest::hook sa(QFX_HOOK_INIT(sem_alloc_security, [](struct kern_ipc_perm *p) {
			return on_alloc(sems, p->security, wants.lbs_ipc, 8);
		}));
		qfxtest::hook sf(
			QFX_HOOK_INIT(sem_free_security, [](struct kern_ipc_perm *p) { on_free(sems, p->security); }));

		{
			wfs::scratch s;
			inodes = {};
			struct inode *inode = new_inode(s.mnt->mnt_sb);
			ASSERT_TRUE(inode != nullptr);
			EXPECT_TRUE(inode->i_security != nullptr);
			iput(inode);
			EXPECT_EQ(inodes.allocs, 1);
			EXPECT_TRUE(inodes.zeroed);
			EXPECT_EQ(inodes.frees, 1);
			EXPECT_TRUE(inodes.freed == inodes.allocated);
		}

		long q = sys_msgget(IPC_KEY_PRIVATE, IPC_FLAG_CREATE | 0600);
		ASSERT_TRUE(q >= 0);
		EXPECT_EQ(queues.allocs, 1);
		EXPECT_TRUE(queues.allocated && queues.zeroed);
		struct message m = {1, "blob"};
		EXPECT_EQ(sys_msgsnd(int(q), ovtest_user(&m).cast<struct msgbuf>(), sizeof m.text, 0), 0);
		EXPECT_EQ(messages.allocs, 1);
		EXPECT_TRUE(messages.allocated && messages.zeroed);
		EXPECT_EQ(sys_msgrcv(int(q), ovtest_user(&m).cast<struct msgbuf>(), sizeof m.text, 0, 0),
			  long(sizeof m.text));
		EXPECT_EQ(messages.frees, 1);
		EXPECT_TRUE(messages.freed == messages.allocated);
		EXPECT_EQ(sys_old_msgctl(int(q), IPC_CMD_REMOVE, user_ptr<void>()), 0);
		rcu_test::grace_period();
		EXPECT_EQ(queues.frees, 1);
		EXPECT_TRUE(queues.freed == queues.allocated);

		// A refusal: the creation fails with it and the blob goes at once.
		sems.answer = -EACCES;
		EXPECT_EQ(sys_semget(IPC_KEY_PRIVATE, 1, IPC_FLAG_CREATE | 0600), -EACCES);
		EXPECT_EQ(sems.allocs, 1);
		EXPECT_EQ(sems.frees, 1);
		EXPECT_TRUE(sems.allocated && sems.freed == sems.allocated);
	}
	// With no module asking, the objects carry no blob.
	long q = sys_msgget(IPC_KEY_PRIVATE, IPC_FLAG_CREATE | 0600);
	ASSERT_TRUE(q >= 0);
	{
		qfxtest::hook qf(QFX_HOOK_INIT(msg_queue_free_security,
					       [](struct kern_ipc_perm *p) { on_free(queues, p->security); }));
		queues = {.freed = &queues};
		EXPECT_EQ(sys_old_msgctl(int(q), IPC_CMD_REMOVE, user_ptr<void>()), 0);
		rcu_test::grace_period();
	}
	EXPECT_EQ(queues.frees, 1);
	EXPECT_TRUE(queues.freed == nullptr);
}

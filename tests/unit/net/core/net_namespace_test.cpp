// Network namespaces: per-namespace operations for namespaces present and
// future, the order of a dying namespace's pre_exits and exits (a
// subsystem's around its devices), a failed creation that undoes
// everything (whichever allocation of the set-up failed), and finding
// namespaces by descriptor, process and id.
#include "ovtest.h"
#include "../../image/image.h"
#include "../../kernel/actors.h"
#include "../../kernel/deferred.h"
#include "../../mm/slab_hooks.h"

#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/key.h>
#include <ovrin/mount.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/nsproxy.h>
#include <ovrin/proc_ns.h>
#include <ovrin/sched.h>
#include <ovrin/task.h>
#include <ovrin/ucount.h>
#include <ovrin/user_namespace.h>
#include <ovrin/utsname.h>
#include <ovrin/key.h>

namespace {

// Lets a dying namespace's cleanup run to its end: the worker runs until
// it waits for a grace period, which then ends.
void finish_cleanups()
{
	for (int i = 0; i < 4; i++) {
		rcu_test::run_workers();
		rcu_test::grace_period();
	}
}

// What the recording operations saw, in order: 'i' init, 'p' pre_exit,
// 'e' exit, each with the operations' letter and the namespace.
struct event {
	char what, ops;
	struct net *net;
};

constinit event events[32];
constinit int nevents = 0;
constinit struct net *fail_init_for = nullptr;
constinit int fail_error = 0;

void record(char what, char ops, struct net *net)
{
	if (nevents < int(sizeof events / sizeof events[0]))
		events[nevents++] = {what, ops, net};
}

int count_events(char what, char ops, struct net *net)
{
	int n = 0;
	for (int i = 0; i < nevents; i++)
		n += events[i].what == what && events[i].ops == ops && events[i].net == net;
	return n;
}

int index_of(char what, char ops, struct net *net)
{
	for (int i = 0; i < nevents; i++) {
		if (events[i].what == what && events[i].ops == ops && events[i].net == net)
			return i;
	}
	return -1;
}

struct counter_block {
	int inits;
	int seen_zeroed;
};

constinit unsigned int a_id = 0;

constinit struct pernet_operations ops_a = {
	.init =
		[](struct net *net) {
			record('i', 'a', net);
			auto *b = static_cast<counter_block *>(net_generic(net, a_id));
			b->seen_zeroed = b->inits == 0;
			b->inits++;
			return 0;
		},
	.pre_exit = [](struct net *net) { record('p', 'a', net); },
	.exit = [](struct net *net) { record('e', 'a', net); },
	.id = &a_id,
	.size = sizeof(counter_block),
};

constinit struct pernet_operations ops_b = {
	.init =
		[](struct net *net) {
			if (net == fail_init_for || (fail_init_for == nullptr && fail_error))
				return fail_error;
			record('i', 'b', net);
			return 0;
		},
	.pre_exit = [](struct net *net) { record('p', 'b', net); },
	.exit = [](struct net *net) { record('e', 'b', net); },
};

bool on_namespace_list(struct net *net)
{
	struct net *it;
	ovrin::read_guard lock(net_rwsem);
	for_each_net(it) {
		if (it == net)
			return true;
	}
	return false;
}

} // namespace

OVTEST(netns, operations_reach_present_and_future_namespaces_and_exit_in_order)
{
	nevents = 0;
	fail_init_for = nullptr;
	fail_error = 0;
	ASSERT_EQ(register_pernet_subsys(&ops_a), 0);
	ASSERT_EQ(register_pernet_subsys(&ops_b), 0);
	// The namespaces there are got both, with a zeroed block each.
	EXPECT_EQ(count_events('i', 'a', &init_net), 1);
	EXPECT_EQ(count_events('i', 'b', &init_net), 1);
	EXPECT_TRUE(static_cast<counter_block *>(net_generic(&init_net, a_id))->seen_zeroed);
	struct net *net = copy_net_ns(CF_NEW_NET_NS, &init_user_ns, &init_net);
	ASSERT_TRUE(!IS_ERR(net));
	EXPECT_TRUE(net != &init_net);
	EXPECT_TRUE(net->user_ns == &init_user_ns);
	EXPECT_TRUE(net->ns.ops == &netns_operations);
	EXPECT_NE(net->ns.inum, init_net.ns.inum);
	EXPECT_EQ(refcount_read(&net->key_domain->usage), 1U);
	// Held here to see the namespace give its domain up.
	struct key_tag *domain = net->key_domain;
	refcount_inc(&domain->usage);
	EXPECT_TRUE(on_namespace_list(net));
	// ... and the new one, in registration order.
	EXPECT_LT(index_of('i', 'a', net), index_of('i', 'b', net));
	EXPECT_TRUE(static_cast<counter_block *>(net_generic(net, a_id))->seen_zeroed);
	// Without the flag the old namespace is shared.
	struct net *same = copy_net_ns(0, &init_user_ns, net);
	EXPECT_TRUE(same == net);
	put_net(same);
	EXPECT_EQ(index_of('p', 'b', net), -1);
	// The last reference: every pre_exit before any exit, each in the
	// reverse of registration order.
	put_net(net);
	finish_cleanups();
	int pb = index_of('p', 'b', net), pa = index_of('p', 'a', net);
	int eb = index_of('e', 'b', net), ea = index_of('e', 'a', net);
	EXPECT_GE(pb, 0);
	EXPECT_LT(pb, pa);
	EXPECT_LT(pa, eb);
	EXPECT_LT(eb, ea);
	EXPECT_TRUE(domain->removed);
	EXPECT_EQ(refcount_read(&domain->usage), 1U);
	EXPECT_TRUE(key_put_tag(domain));
	unregister_pernet_subsys(&ops_b);
	unregister_pernet_subsys(&ops_a);
	// Unregistering runs the exits for the namespaces left.
	EXPECT_EQ(count_events('e', 'a', &init_net), 1);
	EXPECT_EQ(count_events('e', 'b', &init_net), 1);
	EXPECT_LT(index_of('e', 'b', &init_net), index_of('e', 'a', &init_net));
}

namespace {

// How many devices the namespaces made in a case had when a subsystem's
// operations (registered after every other) set up and exited there, -1
// for never.
constinit bool watching = false;
constinit int devices_at_init = -1, devices_at_exit = -1;

int count_devices(struct net *net)
{
	int n = 0;
	struct net_device *dev;
	list_for_each_entry(dev, &net->dev_base_head, dev_list)
		n++;
	return n;
}

constinit struct pernet_operations device_watcher = {
	.init =
		[](struct net *net) {
			if (watching)
				devices_at_init = count_devices(net);
			return 0;
		},
	.exit =
		[](struct net *net) {
			if (watching)
				devices_at_exit = count_devices(net);
		},
};

} // namespace

// A subsystem registered last still sets up before the namespace's
// devices come (its device notifiers find its state there) and exits
// after they went (what they still carried met it alive).
OVTEST(netns, a_subsystem_is_there_before_the_devices_come_and_after_they_go)
{
	ASSERT_EQ(register_pernet_subsys(&device_watcher), 0);
	devices_at_init = devices_at_exit = -1;
	watching = true;
	struct net *net = copy_net_ns(CF_NEW_NET_NS, &init_user_ns, &init_net);
	ASSERT_TRUE(!IS_ERR(net));
	EXPECT_EQ(devices_at_init, 0);
	EXPECT_TRUE(net->loopback_dev != nullptr);
	EXPECT_EQ(count_devices(net), 1);
	put_net(net);
	finish_cleanups();
	EXPECT_EQ(devices_at_exit, 0);
	watching = false;
	unregister_pernet_subsys(&device_watcher);
}

namespace {

constinit unsigned int lone_id = 0;
constinit struct pernet_operations id_without_block = {.id = &lone_id};
constinit struct pernet_operations block_without_id = {.size = 16};

} // namespace

// An id comes with a block, so that every namespace's array has a slot
// for it: an id alone would grow no array already there (net_generic on
// the initial namespace would read past its end), a block alone would
// never be made.  Both are refused.
OVTEST(netns, an_id_and_a_block_come_together_or_not_at_all)
{
	const unsigned int slots = init_net.gen->len;
	const int err = register_pernet_subsys(&id_without_block);
	if (!err) {
		EXPECT_LT(lone_id, init_net.gen->len);
		unregister_pernet_subsys(&id_without_block);
	}
	EXPECT_EQ(err, -EINVAL);
	EXPECT_EQ(register_pernet_subsys(&block_without_id), -EINVAL);
	EXPECT_EQ(init_net.gen->len, slots);
}

namespace {

constinit struct net *failed_result = nullptr;

} // namespace

// An init failing for a new namespace fails the creation with its error;
// the operations that ran are undone and nothing stays counted.
OVTEST(netns, an_init_failing_in_a_new_namespace_fails_its_creation)
{
	nevents = 0;
	fail_init_for = nullptr;
	fail_error = 0;
	ASSERT_EQ(register_pernet_subsys(&ops_a), 0);
	ASSERT_EQ(register_pernet_subsys(&ops_b), 0);
	actors::scene s;
	struct ucounts *probe = inc_ucount(&init_user_ns, current_euid(), UCOUNT_TIME_NAMESPACES);
	ASSERT_TRUE(probe != nullptr);
	int counted = atomic_read(&probe->ucount[UCOUNT_NET_NAMESPACES]);
	int user_refs = atomic_read(&init_user_ns.count);
	fail_error = -EDQUOT;
	nevents = 0;
	// Undoing waits for a grace period: an actor does it.
	s.run(s.A, [] { failed_result = copy_net_ns(CF_NEW_NET_NS, &init_user_ns, &init_net); });
	rcu_test::grace_period();
	actors::settle();
	EXPECT_FALSE(s.A.busy());
	EXPECT_EQ(PTR_ERR(failed_result), -EDQUOT);
	// a's init ran and was undone, pre_exit first; b never ran.
	ASSERT_EQ(nevents, 3);
	EXPECT_EQ(events[0].what, 'i');
	EXPECT_EQ(events[1].what, 'p');
	EXPECT_EQ(events[2].what, 'e');
	EXPECT_EQ(events[2].ops, 'a');
	EXPECT_TRUE(events[0].net == events[2].net);
	EXPECT_FALSE(on_namespace_list(events[0].net));
	EXPECT_EQ(atomic_read(&probe->ucount[UCOUNT_NET_NAMESPACES]), counted);
	EXPECT_EQ(atomic_read(&init_user_ns.count), user_refs);
	fail_error = 0;
	unregister_pernet_subsys(&ops_b);
	unregister_pernet_subsys(&ops_a);

	// At the namespace limit the creation is refused before anything runs.
	int saved = init_user_ns.ucount_max[UCOUNT_NET_NAMESPACES];
	init_user_ns.ucount_max[UCOUNT_NET_NAMESPACES] = counted;
	EXPECT_EQ(PTR_ERR(copy_net_ns(CF_NEW_NET_NS, &init_user_ns, &init_net)), -ENOSPC);
	init_user_ns.ucount_max[UCOUNT_NET_NAMESPACES] = saved;
	dec_ucount(probe, UCOUNT_TIME_NAMESPACES);
}

// Registering operations whose init fails for one of the namespaces there
// are refuses the registration and undoes the inits that ran.
OVTEST(netns, a_registration_failing_for_one_namespace_is_undone)
{
	nevents = 0;
	fail_init_for = nullptr;
	fail_error = 0;
	struct net *net = copy_net_ns(CF_NEW_NET_NS, &init_user_ns, &init_net);
	ASSERT_TRUE(!IS_ERR(net));
	fail_init_for = net;
	fail_error = -ENOMEM;
	static int result;
	actors::scene s;
	s.run(s.A, [] { result = register_pernet_subsys(&ops_b); });
	rcu_test::grace_period();
	actors::settle();
	EXPECT_EQ(result, -ENOMEM);
	EXPECT_EQ(count_events('i', 'b', &init_net), 1);
	EXPECT_EQ(count_events('e', 'b', &init_net), 1);
	EXPECT_EQ(count_events('i', 'b', net), 0);
	fail_init_for = nullptr;
	fail_error = 0;
	// Not registered: the namespace's end does not run it.
	put_net(net);
	finish_cleanups();
	EXPECT_EQ(count_events('p', 'b', net), 0);
}

namespace {

constinit struct net *setup_result = nullptr;

} // namespace

// An allocation failing anywhere in a new namespace's set-up, one place
// after another until the set-up needs no more: each failure fails the
// creation, the undo runs every operation's exit that ran (the devices'
// first, while every subsystem is still there) and the namespace leaves
// no trace.
OVTEST(netns, an_allocation_failing_at_any_step_of_setup_is_undone)
{
	actors::scene s;
	struct ucounts *probe = inc_ucount(&init_user_ns, current_euid(), UCOUNT_TIME_NAMESPACES);
	ASSERT_TRUE(probe != nullptr);
	const int counted = atomic_read(&probe->ucount[UCOUNT_NET_NAMESPACES]);
	const int user_refs = atomic_read(&init_user_ns.count);
	unsigned failed = 0;
	for (unsigned skip = 0;; skip++) {
		finish_cleanups();
		const long before = stub_slab_outstanding();
		stub_slab_fail_from(skip, 1);
		s.run(s.A, [] { setup_result = copy_net_ns(CF_NEW_NET_NS, &init_user_ns, &init_net); });
		// The undo waits for grace periods and deferred work.
		for (int i = 0; i < 64 && s.A.busy(); i++) {
			rcu_test::grace_period();
			rcu_test::run_workers();
			actors::settle();
		}
		const bool injected = stub_slab_fails_left() == 0;
		stub_slab_fail_next(0);
		ASSERT_TRUE(!s.A.busy());
		if (!IS_ERR(setup_result)) {
			// A failure the set-up bears, or none left to inject.
			put_net(setup_result);
			finish_cleanups();
			if (!injected)
				break;
			continue;
		}
		failed++;
		finish_cleanups();
		EXPECT_EQ(stub_slab_outstanding(), before);
		EXPECT_EQ(atomic_read(&probe->ucount[UCOUNT_NET_NAMESPACES]), counted);
		EXPECT_EQ(atomic_read(&init_user_ns.count), user_refs);
		ASSERT_TRUE(skip < 20000);
	}
	EXPECT_GT(failed, 0U);
	dec_ucount(probe, UCOUNT_TIME_NAMESPACES);
}

namespace {

// A descriptor for the namespace file of the current task's namespace of
// that kind.
int open_ns_fd(const struct proc_ns_operations *ops)
{
	struct path path;
	int err = ns_get_path(&path, current, ops);
	if (err)
		return err;
	struct file *file = dentry_open(&path, O_RDONLY, current_cred());
	path_put(&path);
	if (IS_ERR(file))
		return int(PTR_ERR(file));
	int fd = get_unused_fd_flags(0);
	if (fd < 0) {
		fput(file);
		return fd;
	}
	fd_install(unsigned(fd), file);
	return fd;
}

} // namespace

OVTEST(netns, descriptors_processes_and_ids_lead_to_namespaces)
{
	// A network namespace file gives its namespace with a reference;
	// any other file is refused holding nothing.
	int fd = open_ns_fd(&netns_operations);
	ASSERT_TRUE(fd >= 0);
	unsigned int users = refcount_read(&init_net.ns.count);
	struct net *net = get_net_ns_by_fd(fd);
	EXPECT_TRUE(net == &init_net);
	EXPECT_EQ(refcount_read(&init_net.ns.count), users + 1);
	put_net(net);
	close_fd(unsigned(fd));
	fd = open_ns_fd(&utsns_operations);
	ASSERT_TRUE(fd >= 0);
	unsigned int uts_refs = kref_read(&init_uts_ns.kref);
	EXPECT_EQ(PTR_ERR(get_net_ns_by_fd(fd)), -EINVAL);
	EXPECT_EQ(kref_read(&init_uts_ns.kref), uts_refs);
	close_fd(unsigned(fd));
	EXPECT_EQ(PTR_ERR(get_net_ns_by_fd(fd)), -EBADF);
	EXPECT_EQ(refcount_read(&init_net.ns.count), users);

	// Process 1 of the image lives in the initial namespaces.
	net = get_net_ns_by_pid(1);
	ASSERT_TRUE(!IS_ERR(net));
	EXPECT_TRUE(net == &init_net);
	put_net(net);
	EXPECT_EQ(PTR_ERR(get_net_ns_by_pid(0x7ffffff0)), -ESRCH);

	// Ids are the viewer's: init_net names the new namespace, not the
	// other way round, until the namespace dies.
	struct net *peer = copy_net_ns(CF_NEW_NET_NS, &init_user_ns, &init_net);
	ASSERT_TRUE(!IS_ERR(peer));
	int id = peernet2id_alloc(&init_net, peer, GFP_KERNEL);
	EXPECT_GE(id, 0);
	EXPECT_EQ(peernet2id_alloc(&init_net, peer, GFP_KERNEL), id);
	EXPECT_EQ(peernet2id(peer, &init_net), NETNSA_NSID_NOT_ASSIGNED);
	net = get_net_ns_by_id(&init_net, id);
	EXPECT_TRUE(net == peer);
	EXPECT_TRUE(get_net_ns_by_id(&init_net, id + 1) == nullptr);
	EXPECT_TRUE(get_net_ns_by_id(&init_net, -1) == nullptr);
	put_net(net);
	EXPECT_NE(__net_gen_cookie(peer), 0ULL);
	EXPECT_EQ(__net_gen_cookie(peer), __net_gen_cookie(peer));
	EXPECT_NE(__net_gen_cookie(peer), __net_gen_cookie(&init_net));
	put_net(peer);
	finish_cleanups();
	EXPECT_TRUE(get_net_ns_by_id(&init_net, id) == nullptr);
	EXPECT_EQ(peernet2id(&init_net, peer), NETNSA_NSID_NOT_ASSIGNED);
}

// The helper ns_get_path hands ns_get_path_cb: the task's namespace of the
// kind with a reference of its own, or none for a task without one.
OVTEST(netns, the_path_helper_takes_the_tasks_namespace)
{
	struct net *net = current->nsproxy->net_ns;
	const unsigned int refs = refcount_read(&net->ns.count);
	struct ns_get_path_task_args args = {.ns_ops = &netns_operations, .task = current};
	struct ns_common *ns = ns_get_path_task(&args);
	EXPECT_TRUE(ns == &net->ns);
	EXPECT_EQ(refcount_read(&net->ns.count), refs + 1);
	netns_operations.put(ns);
	EXPECT_EQ(refcount_read(&net->ns.count), refs);

	static struct task_struct bare; // no namespaces at all
	spin_lock_init(&bare.alloc_lock);
	args.task = &bare;
	EXPECT_TRUE(ns_get_path_task(&args) == nullptr);
}

// /proc/net with a second network namespace beside the initial one: each
// has its own tree, /proc/N/net follows process N's namespace, a file
// keeps the namespace it was opened in, nothing opens in a dying
// namespace, and a sequence file without a write handler cannot be
// opened for writing.
#include "proc_fixture.h"
#include "../../kernel/child_fixture.h"
#include "../../kernel/deferred.h"

#include "../../../../fs/proc/internal.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs_struct.h>
#include <ovrin/net_namespace.h>
#include <ovrin/nsproxy.h>
#include <ovrin/proc_net.h>
#include <ovrin/sched.h>
#include <ovrin/seq_file.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/task.h>

using proctest::listing;
using proctest::pm;
using proctest::shared_mount;

namespace {

struct net *other_net;

// Which namespace a file shows.
const char *name_of(struct net *net)
{
	return net == &init_net ? "init\n" : net == other_net ? "other\n" : "?\n";
}

int single_show(struct seq_file *m, void *)
{
	seq_puts(m, name_of(seq_file_single_net(m)));
	return 0;
}

void *one_start(struct seq_file *, loff_t *pos)
{
	return *pos ? nullptr : SEQ_START_TOKEN;
}

void *one_next(struct seq_file *, void *, loff_t *pos)
{
	++*pos;
	return nullptr;
}

void one_stop(struct seq_file *, void *)
{
}

int one_show(struct seq_file *m, void *)
{
	seq_puts(m, name_of(seq_file_net(m)));
	return 0;
}

constinit const struct seq_operations one_ops = {
	.start = one_start,
	.stop = one_stop,
	.next = one_next,
	.show = one_show,
};

// The test's files in every namespace's tree, as a subsystem's would be.
int add_files(struct net *net)
{
	proc_create_net_single("ovt_single", 0644, net->proc_net, single_show, nullptr);
	proc_create_net_data("ovt_seq", 0644, net->proc_net, &one_ops, sizeof(struct seq_net_private), nullptr);
	return 0;
}

void remove_files(struct net *net)
{
	remove_proc_entry("ovt_single", net->proc_net);
	remove_proc_entry("ovt_seq", net->proc_net);
}

constinit struct pernet_operations test_files_ops = {
	.init = add_files,
	.exit = remove_files,
};

// A child that moves into other_net and stays there until released.
void enter_other(held_child *h)
{
	struct nsproxy *nsp = create_new_namespaces(0, current, current_cred()->user_ns, current->fs);
	if (IS_ERR(nsp)) {
		h->first_result = PTR_ERR(nsp);
		return;
	}
	put_net(nsp->net_ns);
	nsp->net_ns = get_net(other_net);
	switch_task_namespaces(current, nsp);
}

char text[64];

long read_name(const char *path)
{
	text[0] = 0;
	return pm->read(path, text, sizeof(text));
}

} // namespace

OVTEST(proc_net, each_namespace_its_own_tree)
{
	shared_mount sm;
	ASSERT_EQ(register_pernet_subsys(&test_files_ops), 0);
	other_net = copy_net_ns(CF_NEW_NET_NS, &init_user_ns, &init_net);
	ASSERT_TRUE(!IS_ERR(other_net));
	ASSERT_TRUE(other_net->proc_net_stat != nullptr);

	char target[16];
	EXPECT_EQ(pm->readlink("net", target, sizeof(target)), 8);
	EXPECT_STREQ(target, "self/net");
	// /proc/net (through "self") of a process in the initial namespace.
	static proctest::seen<2, 1, 16> got;
	got = {};
	in_child([] {
		got.result[0] = read_name("net/ovt_single");
		got.copy_text(0, text);
		listing l;
		got.result[1] = pm->list("self/net", &l) >= 0 && l.has("stat") && l.has("ovt_seq");
	});
	EXPECT_EQ(got.result[0], 5L);
	EXPECT_STREQ(got.text[0], "init\n");
	EXPECT_EQ(got.result[1], 1L);

	struct file *kept;
	{
		held_child child(enter_other);
		ASSERT_EQ(child.first_result, 0L);
		char path[40];
		snprintf(path, sizeof(path), "%d/net/ovt_single", child.pid());
		EXPECT_EQ(read_name(path), 6);
		EXPECT_STREQ(text, "other\n");
		snprintf(path, sizeof(path), "%d/net/ovt_seq", child.pid());
		kept = pm->open(path);
		ASSERT_TRUE(!IS_ERR(kept));
		// A sequence file without a write handler: not for writing.
		EXPECT_EQ(PTR_ERR(pm->open(path, O_WRONLY)), -EACCES);
		// A single-record one opens, and each write is refused.
		snprintf(path, sizeof(path), "%d/net/ovt_single", child.pid());
		struct file *w = pm->open(path, O_WRONLY);
		ASSERT_TRUE(!IS_ERR(w));
		loff_t pos = 0;
		EXPECT_EQ(vfs_write(w, ovtest_user("x"), 1, &pos), -EACCES);
		proctest::mount::close(w);
	}
	// The process is gone; the file still shows the namespace it was
	// opened in.
	EXPECT_EQ(proctest::mount::read_all(kept, text, sizeof(text)), 6);
	EXPECT_STREQ(text, "other\n");
	EXPECT_EQ(refcount_read(&other_net->ns.count), 2U);
	proctest::mount::close(kept);
	EXPECT_EQ(refcount_read(&other_net->ns.count), 1U);

	// A dying namespace (its last user gone): its files no longer open.
	struct path p;
	{
		held_child child(enter_other);
		char path[40];
		snprintf(path, sizeof(path), "%d/net/ovt_seq", child.pid());
		ASSERT_EQ(vfs_path_lookup(pm->mnt->mnt_root, pm->mnt, path, 0, &p), 0);
	}
	put_net(other_net);
	// Refused as dying (-ENXIO), or as gone once its queued cleanup has
	// had the processor and removed the files (-ENOENT).
	long err = PTR_ERR(dentry_open(&p, O_RDONLY, current_cred()));
	EXPECT_TRUE(err == -ENXIO || err == -ENOENT);
	// The refused open's file goes a jiffy later, by a work item no tick
	// runs here: it goes now, not in the middle of a later case.
	flush_delayed_fput();
	path_put(&p);
	// Its cleanup takes its files and tree away.
	for (int i = 0; i < 4; i++) {
		rcu_test::run_workers();
		rcu_test::grace_period();
	}
	other_net = nullptr;
	unregister_pernet_subsys(&test_files_ops);
}

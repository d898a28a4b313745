// The path and inode hooks at their call sites: each call that names,
// removes, links or changes a file asks its hooks with the directory and
// the entry concerned, a refusal comes back to the caller unchanged, and
// the tree is as it was.
#include "ovtest.h"
#include "wfs.h"

#include "../security/hook_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>

namespace {

user_ptr<const char> u(const char *s)
{
	return ovtest_user(s);
}

// What the test module saw last, and what it answers.
struct seen_call {
	const char *hook;
	char name[16];
	char dir[16];
	int calls;
};
constinit seen_call seen = {};
constinit int answer = 0;

int note(const char *hook, const struct path *dir, const struct dentry *dentry)
{
	seen.hook = hook;
	strscpy(seen.name, reinterpret_cast<const char *>(dentry->d_name.name), sizeof seen.name);
	strscpy(seen.dir, dir ? reinterpret_cast<const char *>(dir->dentry->d_name.name) : "", sizeof seen.dir);
	seen.calls++;
	return answer;
}

// Every path hook, recorded, for the scope of one test.
struct path_module {
	qfxtest::hook unlink{QFX_HOOK_INIT(
		path_unlink, [](const struct path *dir, struct dentry *d) { return note("unlink", dir, d); })};
	qfxtest::hook mkdir{QFX_HOOK_INIT(path_mkdir, [](const struct path *dir, struct dentry *d, unsigned short) {
		return note("mkdir", dir, d);
	})};
	qfxtest::hook rmdir{QFX_HOOK_INIT(
		path_rmdir, [](const struct path *dir, struct dentry *d) { return note("rmdir", dir, d); })};
	qfxtest::hook mknod{QFX_HOOK_INIT(path_mknod, [](const struct path *dir, struct dentry *d, unsigned short,
							 unsigned int) { return note("mknod", dir, d); })};
	qfxtest::hook truncate{QFX_HOOK_INIT(
		path_truncate, [](const struct path *p) { return note("truncate", nullptr, p->dentry); })};
	qfxtest::hook symlink{QFX_HOOK_INIT(path_symlink, [](const struct path *dir, struct dentry *d, const char *) {
		return note("symlink", dir, d);
	})};
	qfxtest::hook link{QFX_HOOK_INIT(path_link, [](struct dentry *, const struct path *dir, struct dentry *d) {
		return note("link", dir, d);
	})};
	qfxtest::hook rename{QFX_HOOK_INIT(path_rename, [](const struct path *, struct dentry *, const struct path *dir,
							   struct dentry *d) { return note("rename", dir, d); })};
	qfxtest::hook chmod{QFX_HOOK_INIT(
		path_chmod, [](const struct path *p, unsigned short) { return note("chmod", nullptr, p->dentry); })};
	qfxtest::hook chown{QFX_HOOK_INIT(
		path_chown, [](const struct path *p, kuid_t, kgid_t) { return note("chown", nullptr, p->dentry); })};
	qfxtest::hook chroot{
		QFX_HOOK_INIT(path_chroot, [](const struct path *p) { return note("chroot", nullptr, p->dentry); })};
};

// The inode side of the directory operations (dir is the parent inode's
// dentry name, as far as the test can tell it).
int note_inode(const char *hook, struct inode *dir, const struct dentry *dentry)
{
	struct path p = {nullptr, d_find_any_alias(dir)};
	int rc = note(hook, p.dentry ? &p : nullptr, dentry);
	dput(p.dentry);
	return rc;
}

struct inode_module {
	qfxtest::hook unlink{QFX_HOOK_INIT(
		inode_unlink, [](struct inode *dir, struct dentry *d) { return note_inode("unlink", dir, d); })};
	qfxtest::hook mkdir{QFX_HOOK_INIT(inode_mkdir, [](struct inode *dir, struct dentry *d, unsigned short) {
		return note_inode("mkdir", dir, d);
	})};
	qfxtest::hook rmdir{QFX_HOOK_INIT(
		inode_rmdir, [](struct inode *dir, struct dentry *d) { return note_inode("rmdir", dir, d); })};
	qfxtest::hook mknod{QFX_HOOK_INIT(inode_mknod, [](struct inode *dir, struct dentry *d, unsigned short,
							  unsigned int) { return note_inode("mknod", dir, d); })};
	qfxtest::hook create{QFX_HOOK_INIT(inode_create, [](struct inode *dir, struct dentry *d, unsigned short) {
		return note_inode("mknod", dir, d);
	})};
	qfxtest::hook symlink{QFX_HOOK_INIT(inode_symlink, [](struct inode *dir, struct dentry *d, const char *) {
		return note_inode("symlink", dir, d);
	})};
	qfxtest::hook link{QFX_HOOK_INIT(inode_link, [](struct dentry *, struct inode *dir, struct dentry *d) {
		return note_inode("link", dir, d);
	})};
	qfxtest::hook rename{
		QFX_HOOK_INIT(inode_rename, [](struct inode *, struct dentry *, struct inode *dir, struct dentry *d) {
			return note_inode("rename", dir, d);
		})};
};

bool exists(const char *name)
{
	struct path p;
	if (kern_path(name, 0, &p))
		return false;
	path_put(&p);
	return true;
}

struct inode *inode_of(const char *name)
{
	struct path p;
	BUG_ON(kern_path(name, 0, &p));
	struct inode *inode = p.dentry->d_inode;
	path_put(&p); // the tree keeps it
	return inode;
}

} // namespace

namespace {

struct hook_case {
	const char *hook;
	long (*call)();
	const char *dir, *name; // the entry the hook is told of
	bool (*done)();		// whether the call took effect
	bool inode_side;	// the inode hooks are asked too
};

const hook_case cases[] = {
	{"mknod", [] { return sys_mknod(u("d/f"), S_IFREG | 0644, 0); }, "d", "f", [] { return exists("d/f"); }, true},
	{"mkdir", [] { return sys_mkdir(u("d/sub"), 0755); }, "d", "sub", [] { return exists("d/sub"); }, true},
	{"symlink", [] { return sys_symlink(u("f"), u("d/sl")); }, "d", "sl", [] { return exists("d/sl"); }, true},
	{"link", [] { return sys_link(u("d/f"), u("d/ln")); }, "d", "ln", [] { return exists("d/ln"); }, true},
	{"rename", [] { return sys_rename(u("d/ln"), u("d/mv")); }, "d", "mv", [] { return exists("d/mv"); }, true},
	{"chmod", [] { return sys_chmod(u("d/f"), 0600); }, "", "f",
	 [] { return (inode_of("d/f")->i_mode & 0777) == 0600; }, false},
	{"chown", [] { return sys_chown(u("d/f"), 7, 7); }, "", "f", [] { return inode_of("d/f")->i_uid.val == 7; },
	 false},
	{"truncate", [] { return sys_truncate(u("d/f"), 0); }, "", "f", nullptr, false},
	{"unlink", [] { return sys_unlink(u("d/mv")); }, "d", "mv", [] { return !exists("d/mv"); }, true},
	{"rmdir", [] { return sys_rmdir(u("d/sub")); }, "d", "sub", [] { return !exists("d/sub"); }, true},
	{"chroot", [] { return sys_chroot(u("d")); }, "", "d", nullptr, false},
};

// Each case refused by the module (its answer back, nothing done), then
// allowed; the inode run skips the calls without an inode hook here.
template <class Module>
void run_cases(struct ovtest *t, bool inode_run)
{
	wfs::scratch s;
	BUG_ON(sys_mkdir(u("d"), 0755));
	Module module;
	for (const auto &c : cases) {
		if (inode_run && !c.inode_side) {
			answer = 0;
			if (strcmp(c.hook, "chroot") && c.call() != 0)
				ovtest_fail(t, __FILE__, __LINE__, c.hook, "call failed");
			continue;
		}
		seen = {};
		answer = -EACCES;
		long rc = c.call();
		if (rc != -EACCES || seen.calls != 1 || !seen.hook || strcmp(seen.hook, c.hook) ||
		    strcmp(seen.name, c.name) || strcmp(seen.dir, c.dir) || (c.done && c.done()))
			ovtest_fail(t, __FILE__, __LINE__, c.hook, "refusal not seen or not kept");
		if (!strcmp(c.hook, "chroot"))
			break; // allowed, it would move the test's root
		seen = {};
		answer = 0;
		rc = c.call();
		if (rc != 0 || seen.calls != 1)
			ovtest_fail(t, __FILE__, __LINE__, c.hook, "allowed call failed");
		if (c.done && !c.done())
			ovtest_fail(t, __FILE__, __LINE__, c.hook, "allowed call had no effect");
	}
	answer = 0;
}

} // namespace

OVTEST(path_hooks, each_call_asks_its_hook_and_a_refusal_changes_nothing)
{
	run_cases<path_module>(t, false);
}

OVTEST(path_hooks, the_inode_side_of_each_directory_operation)
{
	run_cases<inode_module>(t, true);
}

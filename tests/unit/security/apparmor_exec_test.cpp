// AppArmor's attachment search for exec: the longest left match wins, a
// tie of equal length and attributes attaches nothing, and a search
// started again (the namespace changed while a program's attributes were
// read) forgets what its abandoned pass had found.
#include "ovtest.h"

#include <ovrin/binfmts.h>
#include <ovrin/dcache.h>
#include <ovrin/fs.h>
#include <ovrin/string.h>
#include <ovrin/workqueue.h>
#include <ovrin/xattr.h>

#include "apparmor_policy_fixture.h"
#include "security/apparmor/domain.h"
#include "security/apparmor/policy.h"
#include "security/apparmor/policy_ns.h"

using namespace aapol_test;

namespace {

// Each read of a program's attribute finds none; the first of a case also
// changes the namespace, as a policy load during the read would.
constinit int reads;

int bumping_get(const struct xattr_handler *, struct dentry *, struct inode *, const char *, void *, size_t)
{
	if (reads++ == 0)
		root_ns->revision++;
	return -ENODATA;
}

constinit const struct xattr_handler security_handler = {.prefix = XATTR_SECURITY_PREFIX, .get = bumping_get};
constinit const struct xattr_handler *const handlers[] = {&security_handler, nullptr};

// The program, on a file system whose attributes the handler above reads.
struct program {
	struct super_block sb;
	struct inode inode;
	struct dentry dentry;
	struct file file;
	struct ovrin_binprm bprm;

	program()
	{
		memset(static_cast<void *>(this), 0, sizeof(*this));
		sb.s_xattr = handlers;
		sb.s_user_ns = &init_user_ns;
		inode.i_sb = &sb;
		inode.i_opflags = IOPF_XATTR;
		inode.i_mode = S_IFREG | 0755;
		dentry.d_inode = &inode;
		dentry.d_sb = &sb;
		file.f_path.dentry = &dentry;
		bprm.file = &file;
	}
};

// A profile attaching to "xy", needing attribute
// "security.k" when xattr is set.
void put_attaching(stream &s, const char *name, bool xattr)
{
	static aadfa_test::fixture f;
	f.init(4);
	f.edge(1, 'x', 2);
	f.edge(2, 'y', 3);
	f.accept[3] = 1; // exec
	s.open("profile");
	s.str(name);
	s.dfa(f);
	s.u32v(2);
	s.flags();
	s.caps();
	if (xattr) {
		s.open("xattrs");
		s.array(1);
		s.str("security.k");
		s.array_end();
		s.close();
	}
	s.close();
}

struct attach_scene {
	bool own_engine = false;
	struct aa_ns *saved_ns = root_ns;

	attach_scene()
	{
		if (!nulldfa)
			own_engine = aa_setup_dfa_engine() == 0;
		root_ns = nullptr;
		aa_alloc_root_ns();
		reads = 0;
	}
	~attach_scene()
	{
		aa_free_root_ns();
		root_ns = saved_ns;
		flush_scheduled_work();
		if (own_engine)
			aa_teardown_dfa_engine();
	}

	static ssize_t load(const char *const *names, const bool *xattrs, int n)
	{
		alignas(8) static stream s;
		s.reset();
		s.header();
		for (int i = 0; i < n; i++)
			put_attaching(s, names[i], xattrs[i]);
		struct aa_loaddata *d = loaddata_of(s);
		ssize_t r = aa_replace_profiles(root_ns, &root_ns->unconfined->label, 0x0a, d);
		aa_put_loaddata(d);
		return r;
	}

	// The profile named first in the namespace's list, which the search
	// visits first.
	static void put_first(const char *name)
	{
		struct aa_profile *p = aa_lookup_profile(root_ns, name);
		if (p) {
			list_move(&p->base.list, &root_ns->base.profiles);
			aa_put_profile(p);
		}
	}

	static const char *attached(program &prog, const char **info)
	{
		struct aa_label *l = find_attach(&prog.bprm, root_ns, &root_ns->base.profiles, "xy", info);
		static char name[32];
		name[0] = 0;
		if (l) {
			strscpy(name, l->vec[0]->base.hname, sizeof(name));
			aa_put_label(l);
		}
		return name;
	}
};

} // namespace

OVTEST(apparmor_exec, attachment_search)
{
	static const struct {
		const char *what;
		const char *names[2];
		bool xattrs[2];
		int n;
		const char *attached;
		const char *info;
	} cases[] = {
		{"one attachment", {"q"}, {false}, 1, "q", nullptr},
		{"two of equal length and attributes",
		 {"q", "r"},
		 {false, false},
		 2,
		 "",
		 "conflicting profile attachments"},
		// r needs an attribute the program lacks; reading it changes the
		// namespace, so the search starts again and must not meet q as a
		// rival of itself.
		{"a search started again", {"q", "r"}, {false, true}, 2, "q", nullptr},
	};
	for (const auto &c : cases) {
		attach_scene scene;
		ASSERT_TRUE(attach_scene::load(c.names, c.xattrs, c.n) > 0);
		attach_scene::put_first("q");
		program prog;
		const char *info = nullptr;
		const char *got = attach_scene::attached(prog, &info);
		EXPECT_STREQ(got, c.attached);
		if (c.info)
			EXPECT_STREQ(info ? info : "", c.info);
		else
			EXPECT_EQ(info, nullptr);
		if (c.xattrs[1])
			EXPECT_EQ(reads, 2);
		if (strcmp(got, c.attached) != 0)
			ovtest_fail(t, __FILE__, __LINE__, "attachment", c.what);
	}
}

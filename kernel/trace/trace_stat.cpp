// Statistics files under tracefs "trace_stat": one session per provider,
// each open of its file rebuilding a sorted snapshot of the provider's
// entries that the reads then walk.
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/rbtree.h>
#include <ovrin/security.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/trace.h>
#include <ovrin/trace_stat.h>
#include <ovrin/tracefs.h>

namespace {

struct stat_node {
	struct rb_node node;
	void *stat;
};

struct stat_session {
	struct list_head session_list; // all_stat_sessions_mutex
	struct tracer_stat *ts;
	struct rb_root stat_root; // stat_mutex
	struct mutex stat_mutex;
	struct dentry *file;
};

constinit struct list_head all_stat_sessions;
BSS_INIT_LIST_HEAD(all_stat_sessions, &all_stat_sessions);
constinit struct mutex all_stat_sessions_mutex;
BSS_INIT_LIST_HEAD(all_stat_sessions_mutex, &all_stat_sessions_mutex.wait_list);
constinit struct dentry *stat_dir;

void __reset_stat_session(struct stat_session *session)
{
	struct rb_node *n = rb_first_postorder(&session->stat_root);
	while (n) {
		struct rb_node *next = rb_next_postorder(n);
		auto *snode = rb_entry(n, struct stat_node, node);
		if (session->ts->stat_release)
			session->ts->stat_release(snode->stat);
		kfree(snode);
		n = next;
	}
	session->stat_root = RB_ROOT;
}

int dummy_cmp(const void *, const void *)
{
	return -1;
}

// An entry goes left of every node it compares equal to or above, so
// the in-order walk gives descending order, and equal entries come out
// later first.
int insert_stat(struct rb_root *root, void *stat, int (*cmp)(const void *, const void *))
{
	auto *data = static_cast<struct stat_node *>(kzalloc(sizeof(struct stat_node), GFP_KERNEL));
	if (!data)
		return -ENOMEM;
	data->stat = stat;
	struct rb_node **link = &root->rb_node, *parent = nullptr;
	while (*link) {
		auto *that = rb_entry(*link, struct stat_node, node);
		parent = *link;
		link = cmp(data->stat, that->stat) >= 0 ? &(*link)->rb_left : &(*link)->rb_right;
	}
	rb_link_node(&data->node, parent, link);
	rb_insert_color(&data->node, root);
	return 0;
}

int stat_seq_init(struct stat_session *session)
{
	struct tracer_stat *ts = session->ts;
	ovrin::mutex_guard guard(session->stat_mutex);
	__reset_stat_session(session);
	int (*cmp)(const void *, const void *) = ts->stat_cmp ? ts->stat_cmp : dummy_cmp;
	void *stat = ts->stat_start(ts);
	for (int i = 1; stat; i++) {
		if (insert_stat(&session->stat_root, stat, cmp)) {
			__reset_stat_session(session);
			return -ENOMEM;
		}
		stat = ts->stat_next(stat, i);
	}
	return 0;
}

void *stat_seq_start(struct seq_file *s, loff_t *pos)
{
	auto *session = static_cast<struct stat_session *>(s->private_);
	mutex_lock(&session->stat_mutex);
	loff_t n = *pos;
	if (session->ts->stat_headers) {
		if (n == 0)
			return SEQ_START_TOKEN;
		n--;
	}
	struct rb_node *node = rb_first(&session->stat_root);
	for (; node && n > 0; n--)
		node = rb_next(node);
	return node;
}

void *stat_seq_next(struct seq_file *s, void *p, loff_t *pos)
{
	auto *session = static_cast<struct stat_session *>(s->private_);
	(*pos)++;
	if (p == SEQ_START_TOKEN)
		return rb_first(&session->stat_root);
	return rb_next(static_cast<struct rb_node *>(p));
}

void stat_seq_stop(struct seq_file *s, void *)
{
	auto *session = static_cast<struct stat_session *>(s->private_);
	mutex_unlock(&session->stat_mutex);
}

int stat_seq_show(struct seq_file *s, void *v)
{
	auto *session = static_cast<struct stat_session *>(s->private_);
	if (v == SEQ_START_TOKEN)
		return session->ts->stat_headers(s);
	return session->ts->stat_show(s, rb_entry(static_cast<struct rb_node *>(v), struct stat_node, node)->stat);
}

constexpr struct seq_operations trace_stat_seq_ops = {
	.start = stat_seq_start,
	.stop = stat_seq_stop,
	.next = stat_seq_next,
	.show = stat_seq_show,
};

int tracing_stat_open(struct inode *inode, struct file *file)
{
	int ret = security_locked_down(LOCKDOWN_TRACEFS);
	if (ret)
		return ret;
	auto *session = static_cast<struct stat_session *>(inode->i_private);
	ret = stat_seq_init(session);
	if (ret)
		return ret;
	ret = seq_open(file, &trace_stat_seq_ops);
	if (ret) {
		ovrin::mutex_guard guard(session->stat_mutex);
		__reset_stat_session(session);
		return ret;
	}
	static_cast<struct seq_file *>(file->private_data)->private_ = session;
	return 0;
}

int tracing_stat_release(struct inode *inode, struct file *file)
{
	auto *session = static_cast<struct stat_session *>(inode->i_private);
	{
		ovrin::mutex_guard guard(session->stat_mutex);
		__reset_stat_session(session);
	}
	return seq_release(inode, file);
}

constexpr struct file_operations tracing_stat_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = tracing_stat_open,
	.release = tracing_stat_release,
};

int tracing_stat_init()
{
	if (!tracefs_initialized())
		return -ENODEV;
	stat_dir = tracefs_create_dir("trace_stat", nullptr);
	if (!stat_dir) {
		pr_warn("Could not create tracefs 'trace_stat' entry\n");
		return -ENOMEM;
	}
	return 0;
}

void destroy_session(struct stat_session *session)
{
	tracefs_remove(session->file);
	__reset_stat_session(session);
	kfree(session);
}

} // namespace

extern "C" {

int register_stat_tracer(struct tracer_stat *trace)
{
	if (!trace || !trace->stat_start || !trace->stat_next || !trace->stat_show)
		return -EINVAL;
	ovrin::mutex_guard guard(all_stat_sessions_mutex);
	struct stat_session *node;
	list_for_each_entry(node, &all_stat_sessions, session_list) {
		if (node->ts == trace)
			return -EINVAL;
	}
	if (!stat_dir) {
		int ret = tracing_stat_init();
		if (ret)
			return ret;
	}
	auto *session = static_cast<struct stat_session *>(kzalloc(sizeof(struct stat_session), GFP_KERNEL));
	if (!session)
		return -ENOMEM;
	session->ts = trace;
	INIT_LIST_HEAD(&session->session_list);
	mutex_init(&session->stat_mutex);
	session->file = tracefs_create_file(trace->name, 0644, stat_dir, session, &tracing_stat_fops);
	if (!session->file) {
		kfree(session);
		return -ENOMEM;
	}
	list_add_tail(&session->session_list, &all_stat_sessions);
	return 0;
}
EXPORT_SYMBOL_GPL(register_stat_tracer);

void unregister_stat_tracer(struct tracer_stat *trace)
{
	ovrin::mutex_guard guard(all_stat_sessions_mutex);
	struct stat_session *node, *tmp;
	list_for_each_entry_safe(node, tmp, &all_stat_sessions, session_list) {
		if (node->ts == trace) {
			list_del(&node->session_list);
			destroy_session(node);
			break;
		}
	}
}
EXPORT_SYMBOL_GPL(unregister_stat_tracer);

} // extern "C"

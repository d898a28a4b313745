// /proc/net/unix: every UNIX socket of the namespace, a line each in the
// conventional columns (address, references, protocol, flags, type,
// state, inode) with its name: a path as it was bound, an abstract name
// with '@' for each NUL.
#include <ovrin/net_namespace.h>
#include <ovrin/proc_net.h>
#include <ovrin/seq_file.h>

#include "unix_internal.h"

namespace {

// The flag of a listening socket.
constexpr unsigned int SO_ACCEPTCON_FLAG = 1U << 16;

struct unix_iter_state {
	struct seq_net_private p;
	unsigned int bucket;
};

struct unix_iter_state *state_of(struct seq_file *seq)
{
	return static_cast<struct unix_iter_state *>(seq->private_);
}

// The first socket of the namespace from bucket on, its bucket noted.
struct sock *first_from(struct seq_file *seq, unsigned int bucket)
{
	struct net *net = seq_file_net(seq);
	for (; bucket < UNIX_TABLE_SIZE; bucket++) {
		struct sock *sk;
		hlist_for_each_entry(sk, &unix_socket_table[bucket], sk_node) {
			if (net_eq(sock_net(sk), net)) {
				state_of(seq)->bucket = bucket;
				return sk;
			}
		}
	}
	return nullptr;
}

struct sock *next_of(struct seq_file *seq, struct sock *sk)
{
	struct net *net = seq_file_net(seq);
	for (struct hlist_node *n = sk->sk_node.next; n; n = n->next) {
		struct sock *s = hlist_entry(n, struct sock, sk_node);
		if (net_eq(sock_net(s), net))
			return s;
	}
	return first_from(seq, state_of(seq)->bucket + 1);
}

void *unix_seq_start(struct seq_file *seq, loff_t *pos)
{
	spin_lock(&unix_table_lock);
	if (!*pos)
		return SEQ_START_TOKEN;
	struct sock *sk = first_from(seq, 0);
	for (loff_t n = *pos - 1; sk && n; n--)
		sk = next_of(seq, sk);
	return sk;
}

void *unix_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	++*pos;
	return v == SEQ_START_TOKEN ? first_from(seq, 0) : next_of(seq, static_cast<struct sock *>(v));
}

void unix_seq_stop(struct seq_file *, void *)
{
	spin_unlock(&unix_table_lock);
}

int unix_seq_show(struct seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_puts(seq, "Num       RefCount Protocol Flags    Type St Inode Path\n");
		return 0;
	}
	auto *s = static_cast<struct sock *>(v);
	struct unix_sock *u = unix_sk(s);
	unix_state_lock(s);
	int state;
	if (s->sk_socket)
		state = s->sk_socket->state;
	else
		state = s->sk_state == TCP_ESTABLISHED ? SS_CONNECTED : SS_DISCONNECTING;
	seq_printf(seq, "%pK: %08X %08X %08X %04X %02X %5lu", s, refcount_read(&s->sk_refcnt), 0,
		   s->sk_state == TCP_LISTEN ? SO_ACCEPTCON_FLAG : 0, s->sk_type, state, sock_i_ino(s));
	if (u->addr) {
		seq_putc(seq, ' ');
		int len = u->addr->len - int(sizeof(short));
		const char *name = u->addr->name->sun_path;
		if (name[0]) {
			// The terminating NUL counted in the length is not shown.
			len--;
		}
		for (int i = 0; i < len; i++)
			seq_putc(seq, name[i] ? name[i] : '@');
	}
	unix_state_unlock(s);
	seq_putc(seq, '\n');
	return 0;
}

constinit const struct seq_operations unix_seq_ops = {
	.start = unix_seq_start,
	.stop = unix_seq_stop,
	.next = unix_seq_next,
	.show = unix_seq_show,
};

int unix_net_init(struct net *net)
{
	if (!proc_create_net_data("unix", 0444, net->proc_net, &unix_seq_ops, sizeof(struct unix_iter_state), nullptr))
		return -ENOMEM;
	return 0;
}

void unix_net_exit(struct net *net)
{
	remove_proc_entry("unix", net->proc_net);
}

constinit struct pernet_operations unix_net_ops = {
	.init = unix_net_init,
	.exit = unix_net_exit,
};

} // namespace

extern "C" int unix_proc_init(void)
{
	return register_pernet_subsys(&unix_net_ops);
}

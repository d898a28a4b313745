// Socket storage on real TCP sockets of a case's namespace: the helpers'
// flags, refusals and charges; the values an accepted connection gets
// from its listener (only maps made to be cloned), and a clone that
// cannot be charged; diagnostics requests and dumps; the iterator over
// one map's values.
#include "ovtest.h"
#include "../../kernel/bpf/bpf_fixture.h"
#include "../../kernel/bpf/iter_fixture.h"
#include "../../kernel/deferred.h"
#include "../ipv4/tcp_passive_fixture.h"

#include <ovrin/bpf_local_storage.h>
#include <ovrin/bpf_sk_storage.h>
#include <ovrin/err.h>
#include <ovrin/netlink.h>
#include <ovrin/seq_file.h>
#include <ovrin/skbuff.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <uapi/ovrin/btf.h>
#include <uapi/ovrin/sock_diag.h>

using namespace passivetest;

namespace {

u64 u(const void *p)
{
	return reinterpret_cast<unsigned long>(p);
}

// A socket-storage map whose values are value_size bytes (a multiple of
// 4: an array of ints in its type information).
struct storage_map {
	int fd = -1;
	explicit storage_map(u32 value_size, u32 flags = BPF_F_NO_PREALLOC)
	{
		const struct {
			struct btf_header hdr;
			u32 types[10];
			char strs[5];
		} __packed blob = {
			.hdr = {.magic = BTF_MAGIC,
				.version = BTF_VERSION,
				.hdr_len = sizeof(struct btf_header),
				.type_off = 0,
				.type_len = 40,
				.str_off = 40,
				.str_len = 5},
			.types = {1, BTF_INFO_ENC(BTF_KIND_INT, 0, 0), 4, (BTF_INT_SIGNED << 24) | 32, 0,
				  BTF_INFO_ENC(BTF_KIND_ARRAY, 0, 0), 0, 1, 1, value_size / 4},
			.strs = "\0int",
		};
		union bpf_attr attr = {};
		attr.btf = u(&blob);
		attr.btf_size = sizeof blob;
		long btf = bpftest::bpf(BPF_BTF_LOAD, &attr);
		BUG_ON(btf < 0);
		attr = {};
		attr.map_type = BPF_MAP_TYPE_SK_STORAGE;
		attr.key_size = 4;
		attr.value_size = value_size;
		attr.map_flags = flags;
		attr.btf_fd = u32(btf);
		attr.btf_key_type_id = 1;
		attr.btf_value_type_id = 2;
		fd = int(bpftest::bpf(BPF_MAP_CREATE, &attr));
		close_fd(unsigned(btf));
	}
	~storage_map()
	{
		if (fd >= 0)
			close_fd(unsigned(fd));
		bpftest::settle();
	}
	storage_map(const storage_map &) = delete;
	storage_map &operator=(const storage_map &) = delete;
	struct bpf_map *map() const
	{
		struct file *f = fget(unsigned(fd));
		auto *m = static_cast<struct bpf_map *>(f->private_data);
		fput(f);
		return m;
	}
	u32 elem_size() const { return container_of(map(), struct bpf_local_storage_map, map)->elem_size; }
	// What a program's bpf_sk_storage_get returns.
	u32 *get(struct sock *sk, u64 flags = 0, const void *init = nullptr) const
	{
		rcu_read_lock();
		u64 r = bpf_sk_storage_get(u(map()), u(sk), u(init), flags, 0);
		rcu_read_unlock();
		return reinterpret_cast<u32 *>(unsigned(r));
	}
	s64 remove(struct sock *sk) const
	{
		rcu_read_lock();
		s64 r = s64(bpf_sk_storage_delete(u(map()), u(sk), 0, 0, 0));
		rcu_read_unlock();
		return r;
	}
};

constexpr int storage_charge = sizeof(struct bpf_local_storage);

} // namespace

OVTEST(sk_storage, helpers_create_find_and_remove_values_charged_to_the_socket)
{
	tcp_fixture f;
	tsock s(f.net());
	storage_map m(8), other(4);
	ASSERT_TRUE(m.fd >= 0 && other.fd >= 0);
	struct sock *sk = s.sk();
	const u32 init[2] = {0x11, 0x22};

	// Nothing yet, and a flag beyond "create" makes nothing.
	EXPECT_TRUE(m.get(sk) == nullptr);
	EXPECT_TRUE(m.get(sk, 2, init) == nullptr);
	EXPECT_TRUE(sk->sk_bpf_storage == nullptr);
	EXPECT_EQ(m.remove(sk), -ENOENT);

	u32 *v = m.get(sk, BPF_SK_STORAGE_GET_F_CREATE, init);
	ASSERT_TRUE(v != nullptr);
	EXPECT_EQ(v[0], 0x11u);
	EXPECT_EQ(v[1], 0x22u);
	EXPECT_EQ(atomic_read(&sk->sk_omem_alloc), int(m.elem_size()) + storage_charge);
	// Found again, whether or not asked to create; no second value.
	v[0] = 7;
	EXPECT_TRUE(m.get(sk, BPF_SK_STORAGE_GET_F_CREATE, init) == v);
	EXPECT_TRUE(m.get(sk) == v);
	EXPECT_EQ(v[0], 7u);
	// Another map's value: zeroes without an initial value, one storage.
	u32 *w = other.get(sk, BPF_SK_STORAGE_GET_F_CREATE);
	ASSERT_TRUE(w != nullptr);
	EXPECT_EQ(*w, 0u);
	EXPECT_EQ(atomic_read(&sk->sk_omem_alloc), int(m.elem_size() + other.elem_size()) + storage_charge);

	EXPECT_EQ(m.remove(sk), 0);
	EXPECT_EQ(m.remove(sk), -ENOENT);
	EXPECT_TRUE(m.get(sk) == nullptr);
	EXPECT_TRUE(other.get(sk) == w);
	EXPECT_EQ(other.remove(sk), 0);
	// The last value took the storage and every charge with it.
	EXPECT_TRUE(sk->sk_bpf_storage == nullptr);
	EXPECT_EQ(atomic_read(&sk->sk_omem_alloc), 0);

	// A value beyond what the socket may still charge is not made.
	int optmem = sysctl_optmem_max;
	sysctl_optmem_max = int(m.elem_size()) + storage_charge;
	EXPECT_TRUE(m.get(sk, BPF_SK_STORAGE_GET_F_CREATE) == nullptr);
	sysctl_optmem_max = optmem;
	EXPECT_EQ(atomic_read(&sk->sk_omem_alloc), 0);
	EXPECT_TRUE(sk->sk_bpf_storage == nullptr);

	// A socket on its way out (no reference left) gets nothing new.
	refcount_t refs = sk->sk_refcnt;
	refcount_set(&sk->sk_refcnt, 0);
	EXPECT_TRUE(m.get(sk, BPF_SK_STORAGE_GET_F_CREATE) == nullptr);
	EXPECT_EQ(m.remove(sk), -ENOENT);
	sk->sk_refcnt = refs;
	EXPECT_TRUE(m.get(sk) == nullptr);
}

namespace {

// The values a map holds in its buckets, whoever owns them.
u32 values_in(const storage_map &m)
{
	auto *smap = container_of(m.map(), struct bpf_local_storage_map, map);
	u32 n = 0;
	for (u32 i = 0; i < (1u << smap->bucket_log); i++) {
		struct bpf_local_storage_elem *selem;
		hlist_for_each_entry(selem, &smap->buckets[i].list, map_node)
			n++;
	}
	return n;
}

} // namespace

// A closed map takes its values from every socket; a closed socket takes
// its values from every map.  What is left stays reachable and charged.
OVTEST(sk_storage, values_go_with_their_map_or_with_their_socket)
{
	tcp_fixture f;
	storage_map keep(4);
	tsock s(f.net()), other(f.net());
	ASSERT_TRUE(keep.fd >= 0);
	const u32 one = 1, two = 2;
	{
		storage_map gone(8);
		ASSERT_TRUE(gone.fd >= 0);
		ASSERT_TRUE(gone.get(s.sk(), BPF_SK_STORAGE_GET_F_CREATE) != nullptr);
		ASSERT_TRUE(gone.get(other.sk(), BPF_SK_STORAGE_GET_F_CREATE) != nullptr);
		ASSERT_TRUE(keep.get(s.sk(), BPF_SK_STORAGE_GET_F_CREATE, &one) != nullptr);
	}
	// The closed map left the socket its other value, and the other socket
	// nothing at all.
	EXPECT_EQ(atomic_read(&s.sk()->sk_omem_alloc), int(keep.elem_size()) + storage_charge);
	EXPECT_TRUE(other.sk()->sk_bpf_storage == nullptr);
	EXPECT_EQ(atomic_read(&other.sk()->sk_omem_alloc), 0);
	u32 *v = keep.get(s.sk());
	ASSERT_TRUE(v != nullptr);
	EXPECT_EQ(*v, 1u);

	ASSERT_TRUE(keep.get(other.sk(), BPF_SK_STORAGE_GET_F_CREATE, &two) != nullptr);
	EXPECT_EQ(values_in(keep), 2u);
	other.release();
	rcu_test::grace_period();
	EXPECT_EQ(values_in(keep), 1u);
	EXPECT_EQ(keep.remove(s.sk()), 0);
	EXPECT_EQ(values_in(keep), 0u);
}

OVTEST(sk_storage, sockets_that_are_not_full_have_no_values)
{
	passive_fixture f;
	storage_map m(4);
	ASSERT_TRUE(m.fd >= 0);
	f.syn(4000);
	struct request_sock *req = f.req(4000);
	ASSERT_TRUE(req != nullptr);
	auto *sk = reinterpret_cast<struct sock *>(req);
	EXPECT_TRUE(m.get(sk, BPF_SK_STORAGE_GET_F_CREATE) == nullptr);
	EXPECT_EQ(m.remove(sk), -EINVAL);
	EXPECT_TRUE(m.get(nullptr, BPF_SK_STORAGE_GET_F_CREATE) == nullptr);
	EXPECT_EQ(m.remove(nullptr), -EINVAL);
}

namespace {

// A handshake from peer_port completed on f's listener: the child, or
// null when none was made.
struct sock *handshake(passive_fixture &f, u16 peer_port)
{
	tcppeer::parsed synack = f.syn(peer_port);
	if (!synack.valid)
		return nullptr;
	tcppeer::segment s;
	s.seq = ISN + 1;
	s.ack = synack.seq + 1;
	send(f.from(peer_port), s);
	return f.child(peer_port);
}

} // namespace

OVTEST(sk_storage, an_accepted_connection_gets_copies_of_cloned_maps_values_only)
{
	passive_fixture f;
	storage_map plain(4), cloned(8, BPF_F_NO_PREALLOC | BPF_F_CLONE);
	ASSERT_TRUE(plain.fd >= 0 && cloned.fd >= 0);
	const u32 five = 5, six[2] = {6, 66};
	ASSERT_TRUE(plain.get(f.lsk(), BPF_SK_STORAGE_GET_F_CREATE, &five) != nullptr);
	u32 *parent = cloned.get(f.lsk(), BPF_SK_STORAGE_GET_F_CREATE, six);
	ASSERT_TRUE(parent != nullptr);

	struct sock *child = handshake(f, 4000);
	ASSERT_TRUE(child != nullptr);
	EXPECT_TRUE(plain.get(child) == nullptr);
	u32 *copy = cloned.get(child);
	ASSERT_TRUE(copy != nullptr);
	EXPECT_TRUE(copy != parent);
	EXPECT_EQ(copy[0], 6u);
	EXPECT_EQ(copy[1], 66u);
	EXPECT_TRUE(child->sk_bpf_storage != f.lsk()->sk_bpf_storage);
	EXPECT_EQ(atomic_read(&child->sk_omem_alloc), int(cloned.elem_size()) + storage_charge);
	// The copy is the child's own.
	copy[0] = 9;
	EXPECT_EQ(parent[0], 6u);
	EXPECT_EQ(cloned.remove(child), 0);
	EXPECT_TRUE(cloned.get(f.lsk()) == parent);

	// A child that cannot be charged for its copy is not made.
	int optmem = sysctl_optmem_max;
	sysctl_optmem_max = 1;
	EXPECT_TRUE(handshake(f, 4001) == nullptr);
	sysctl_optmem_max = optmem;
	EXPECT_TRUE(handshake(f, 4002) != nullptr);
}

namespace {

// A diagnostics request: a nest of map-descriptor attributes.
struct request {
	u32 words[16] = {};
	u32 len = NLA_HDRLEN;
	request &map_fd(int fd, int payload = 4)
	{
		auto *a = reinterpret_cast<struct nlattr *>(reinterpret_cast<u8 *>(words) + len);
		a->nla_len = u16(NLA_HDRLEN + payload);
		a->nla_type = SK_DIAG_BPF_STORAGE_REQ_MAP_FD;
		memcpy(a + 1, &fd, 4);
		len += u32(NLA_ALIGN(NLA_HDRLEN + payload));
		return *this;
	}
	const struct nlattr *nla()
	{
		auto *n = reinterpret_cast<struct nlattr *>(words);
		n->nla_len = u16(len);
		n->nla_type = NLA_F_NESTED | 1;
		return n;
	}
};

s64 map_refs(const storage_map &m)
{
	return atomic64_read(&m.map()->refcnt);
}

} // namespace

OVTEST(sk_storage, diagnostics_requests_name_distinct_storage_maps)
{
	storage_map a(4), b(8);
	bpftest::map_fd arr(BPF_MAP_TYPE_ARRAY, 4, 1);
	ASSERT_TRUE(a.fd >= 0 && b.fd >= 0 && arr.fd >= 0);
	const s64 refs = map_refs(a);
	const struct {
		const char *what;
		int fds[2];
		int payload;
		long err;
	} cases[] = {
		{"two maps", {a.fd, b.fd}, 4, 0},
		{"none: every map", {-1, -1}, 4, 0},
		{"one map twice", {a.fd, a.fd}, 4, -EEXIST},
		{"an array map", {a.fd, arr.fd}, 4, -EINVAL},
		{"a 12-byte attribute", {a.fd, -1}, 8, -EINVAL},
		{"no such descriptor", {a.fd, 999}, 4, -EBADF},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		request r;
		for (int fd : c.fds)
			if (fd != -1)
				r.map_fd(fd, c.payload);
		struct bpf_sk_storage_diag *diag = bpf_sk_storage_diag_alloc(r.nla());
		EXPECT_EQ(IS_ERR(diag) ? PTR_ERR(diag) : 0, c.err);
		if (!IS_ERR(diag)) {
			EXPECT_EQ(diag->nr_maps, u32(c.fds[0] != -1) + u32(c.fds[1] != -1));
			EXPECT_EQ(map_refs(a), refs + (c.fds[0] == a.fd));
			bpf_sk_storage_diag_free(diag);
		}
		// Whatever was taken is given back.
		EXPECT_EQ(map_refs(a), refs);
	}
	t->context = "";
	bpftest::unprivileged user;
	request r;
	EXPECT_EQ(PTR_ERR(bpf_sk_storage_diag_alloc(r.map_fd(a.fd).nla())), -EPERM);
}

namespace {

// The values a dump holds, by map id, in order.
struct dumped {
	u32 ids[4], first_words[4];
	u32 n = 0;
	bool bad = false;
};

dumped parse_dump(const struct nlattr *array)
{
	dumped d;
	const struct nlattr *stg;
	int rem;
	nla_for_each_nested(stg, array, rem) {
		if (nla_type(stg) != SK_DIAG_BPF_STORAGE || d.n == 4) {
			d.bad = true;
			continue;
		}
		const struct nlattr *a;
		int rem2;
		bool id = false, value = false;
		nla_for_each_nested(a, stg, rem2) {
			if (nla_type(a) == SK_DIAG_BPF_STORAGE_MAP_ID) {
				d.ids[d.n] = nla_get_u32(a);
				id = true;
			} else if (nla_type(a) == SK_DIAG_BPF_STORAGE_MAP_VALUE) {
				// 64-bit aligned behind the pad attribute.
				d.bad |= (reinterpret_cast<unsigned long>(nla_data(a)) & 7) != 0;
				memcpy(&d.first_words[d.n], nla_data(a), 4);
				value = true;
			} else if (nla_type(a) != SK_DIAG_BPF_STORAGE_PAD) {
				d.bad = true;
			}
		}
		d.bad |= !id || !value;
		d.n++;
	}
	return d;
}

u32 entry_size(u32 value_size)
{
	return 16 + ((value_size + 7) & ~3u);
}

} // namespace

OVTEST(sk_storage, a_dump_holds_the_asked_values_or_says_how_much_room_they_need)
{
	tcp_fixture f;
	tsock s(f.net()), bare(f.net());
	storage_map a(4), b(12), unused(4);
	ASSERT_TRUE(a.fd >= 0 && b.fd >= 0 && unused.fd >= 0);
	const u32 va = 0xa, vb[3] = {0xb, 0, 0};
	ASSERT_TRUE(a.get(s.sk(), BPF_SK_STORAGE_GET_F_CREATE, &va) != nullptr);
	ASSERT_TRUE(b.get(s.sk(), BPF_SK_STORAGE_GET_F_CREATE, vb) != nullptr);
	const u32 both = NLA_HDRLEN + entry_size(4) + entry_size(12);
	const struct {
		const char *what;
		int fds[2];
		struct tsock *sock;
		u32 room; // bytes of the packet
		int err;
		u32 size, values;
	} cases[] = {
		{"every value", {-1, -1}, &s, 512, 0, both, 2},
		{"one map", {b.fd, -1}, &s, 512, 0, NLA_HDRLEN + entry_size(12), 1},
		{"a map without a value here", {unused.fd, -1}, &s, 512, 0, 0, 0},
		{"a socket without values", {-1, -1}, &bare, 512, 0, 0, 0},
		{"room for one value", {-1, -1}, &s, NLA_HDRLEN + entry_size(12) + 4, -EMSGSIZE, both, 1},
		{"no room at all", {-1, -1}, &s, 2, -EMSGSIZE, both, 0},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		request r;
		for (int fd : c.fds)
			if (fd != -1)
				r.map_fd(fd);
		struct bpf_sk_storage_diag *diag = bpf_sk_storage_diag_alloc(r.nla());
		ASSERT_TRUE(!IS_ERR(diag));
		struct sk_buff *skb = alloc_skb(512, GFP_KERNEL);
		ASSERT_TRUE(skb != nullptr);
		skb_reserve(skb, int(skb_tailroom(skb) - c.room));
		unsigned int size = 12345;
		EXPECT_EQ(bpf_sk_storage_diag_put(diag, c.sock->sk(), skb, 7, &size), c.err);
		EXPECT_EQ(size, c.size);
		if (c.values) {
			auto *array = reinterpret_cast<const struct nlattr *>(skb->data);
			ASSERT_EQ(nla_type(array), 7);
			EXPECT_EQ(u32(array->nla_len), skb->len);
			dumped d = parse_dump(array);
			EXPECT_FALSE(d.bad);
			ASSERT_EQ(d.n, c.values);
			for (u32 i = 0; i < d.n; i++)
				EXPECT_EQ(d.first_words[i], d.ids[i] == a.map()->id ? 0xau : 0xbu);
		} else {
			// An array left empty is taken back.
			EXPECT_EQ(skb->len, 0u);
		}
		kfree_skb(skb);
		bpf_sk_storage_diag_free(diag);
	}
}

namespace {

// What the iterator program saw: each socket with its value, and the
// final calls.
struct {
	const struct sock *sks[8];
	u32 values[8];
	u32 n, finals;
	bool wrong_map;
} seen;
const struct bpf_map *walked;

unsigned int record_value(const void *ctx, const struct bpf_insn *)
{
	auto *c = static_cast<const struct bpf_iter__bpf_sk_storage_map *>(ctx);
	seen.wrong_map |= c->map != walked;
	if (!c->sk) {
		seen.finals += !c->value;
		return 0;
	}
	if (seen.n < 8) {
		seen.sks[seen.n] = c->sk;
		seen.values[seen.n++] = *static_cast<const u32 *>(c->value);
	}
	seq_printf(c->meta->seq, "%u\n", *static_cast<const u32 *>(c->value));
	return 0;
}

void storage_target_ready()
{
	static bool done;
	if (!done)
		BUG_ON(bpf_sk_storage_map_iter_init());
	done = true;
}

// Reads the iterator file of link, a few bytes at a time.
void read_all(long link)
{
	long fd = bpftest::iter_fd(link);
	BUG_ON(fd < 0);
	char buf[4];
	while (sys_read(unsigned(fd), ovtest_user(buf), sizeof buf) > 0) {
	}
	close_fd(unsigned(fd));
}

} // namespace

OVTEST(sk_storage, the_iterator_shows_each_value_with_its_socket_then_ends_once)
{
	storage_target_ready();
	tcp_fixture f;
	tsock s1(f.net()), s2(f.net()), s3(f.net());
	// Descriptor 0 names no map here: keep it out of the way.
	bpftest::map_fd placeholder(BPF_MAP_TYPE_ARRAY, 4, 1);
	storage_map m(4), other(4);
	bpftest::map_fd arr(BPF_MAP_TYPE_ARRAY, 4, 1);
	ASSERT_TRUE(m.fd >= 0 && other.fd >= 0 && arr.fd >= 0);
	walked = m.map();

	const struct {
		const char *what;
		u32 fd, max_read, max_write;
		long err;
	} refusals[] = {
		{"map descriptor 0", 0, 0, 4, -EBADF},
		{"an array map", u32(arr.fd), 0, 4, -EINVAL},
		{"a read past the value", u32(m.fd), 5, 4, -EACCES},
		{"a write past the value", u32(m.fd), 0, 5, -EACCES},
	};
	struct bpf_prog *prog = bpftest::iter_prog("bpf_sk_storage_map", record_value);
	for (const auto &r : refusals) {
		t->context = r.what;
		prog->aux->max_rdonly_access = r.max_read;
		prog->aux->max_rdwr_access = r.max_write;
		EXPECT_EQ(bpftest::make_link(prog, r.fd, true), r.err);
	}
	t->context = "";
	prog->aux->max_rdonly_access = 0;
	prog->aux->max_rdwr_access = 4;
	long link = bpftest::make_link(prog, u32(m.fd), true);
	ASSERT_TRUE(link >= 0);
	// An empty map: the final call alone.
	seen = {};
	read_all(link);
	EXPECT_EQ(seen.n, 0u);
	EXPECT_EQ(seen.finals, 1u);

	struct tsock *socks[] = {&s1, &s2, &s3};
	for (u32 i = 0; i < 3; i++) {
		const u32 v = 100 + i;
		ASSERT_TRUE(m.get(socks[i]->sk(), BPF_SK_STORAGE_GET_F_CREATE, &v) != nullptr);
		ASSERT_TRUE(other.get(socks[i]->sk(), BPF_SK_STORAGE_GET_F_CREATE, &v) != nullptr);
	}
	// A value deleted is not shown.
	EXPECT_EQ(m.remove(s2.sk()), 0);
	seen = {};
	read_all(link);
	EXPECT_FALSE(seen.wrong_map);
	EXPECT_EQ(seen.finals, 1u);
	ASSERT_EQ(seen.n, 2u);
	for (u32 i = 0; i < seen.n; i++) {
		const struct sock *want = seen.values[i] == 100 ? s1.sk() : s3.sk();
		EXPECT_TRUE(seen.sks[i] == want);
		EXPECT_TRUE(seen.values[i] == 100 || seen.values[i] == 102);
	}
	EXPECT_NE(seen.values[0], seen.values[1]);
	close_fd(unsigned(link));
	bpftest::settle();
}

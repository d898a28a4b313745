// Checked type information as an object: its life, its system-wide ID and
// read-only descriptors, the information query, and the look-ups maps and
// the verifier make in it.
#include <ovrin/anon_inodes.h>
#include <ovrin/bpf.h>
#include <ovrin/bsearch.h>
#include <ovrin/btf.h>
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/idr.h>
#include <ovrin/interrupt.h>
#include <ovrin/limits.h>
#include <ovrin/math.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>

#include "btf_internal.h"

namespace {

constexpr int max_resolve_depth = 32;

template <class T>
T *err_ptr(long err)
{
	return static_cast<T *>(ERR_PTR(err));
}

int btf_alloc_id(struct btf *btf)
{
	spin_lock_bh(&btf_idr_lock);
	int id = idr_alloc_cyclic(&btf_idr, btf, 1, INT_MAX, GFP_ATOMIC);
	if (id > 0)
		btf->id = u32(id);
	spin_unlock_bh(&btf_idr_lock);
	if (WARN_ON_ONCE(!id))
		return -ENOSPC;
	return id > 0 ? 0 : id;
}

void btf_free_id(struct btf *btf)
{
	unsigned long flags;
	// Gone from the IDs before the memory goes, so a look-up by ID never
	// finds what is about to be freed.
	spin_lock_irqsave(&btf_idr_lock, flags);
	idr_remove(&btf_idr, btf->id);
	spin_unlock_irqrestore(&btf_idr_lock, flags);
}

void btf_free_rcu(struct rcu_head *rcu)
{
	btf_free(container_of(rcu, struct btf, rcu));
}

int btf_release(struct inode *, struct file *filp)
{
	btf_put(static_cast<struct btf *>(filp->private_data));
	return 0;
}

void bpf_btf_show_fdinfo(struct seq_file *m, struct file *filp)
{
	seq_printf(m, "btf_id:\t%u\n", static_cast<const struct btf *>(filp->private_data)->id);
}

int __btf_new_fd(struct btf *btf)
{
	return anon_inode_getfd("btf", &btf_fops, btf, O_RDONLY | O_CLOEXEC);
}

int btf_id_cmp_func(const void *a, const void *b)
{
	return int(*static_cast<const u32 *>(a) - *static_cast<const u32 *>(b));
}

} // namespace

extern "C" {

constinit const struct file_operations btf_fops = {
	.release = btf_release,
	.show_fdinfo = bpf_btf_show_fdinfo,
};
constinit struct idr btf_idr = IDR_INIT(btf_idr);
constinit spinlock_t btf_idr_lock = __SPIN_LOCK_UNLOCKED(btf_idr_lock);

int btf_new_fd(const union bpf_attr *attr)
{
	struct btf *btf = btf_parse(u64_to_user_ptr<const void>(attr->btf), attr->btf_size, attr->btf_log_level,
				    u64_to_user_ptr<char>(attr->btf_log_buf), attr->btf_log_size);
	if (IS_ERR(btf))
		return int(PTR_ERR(btf));
	refcount_set(&btf->refcnt, 1);
	int ret = btf_alloc_id(btf);
	if (ret) {
		btf_free(btf);
		return ret;
	}
	// The descriptor holds the one reference; a failed open drops it,
	// which frees the object and its ID.
	ret = __btf_new_fd(btf);
	if (ret < 0)
		btf_put(btf);
	return ret;
}

void btf_put(struct btf *btf)
{
	if (btf && refcount_dec_and_test(&btf->refcnt)) {
		btf_free_id(btf);
		call_rcu(&btf->rcu, btf_free_rcu);
	}
}

struct btf *btf_get_by_fd(int fd)
{
	struct fd f = fdget(u32(fd));
	if (!f.file)
		return err_ptr<struct btf>(-EBADF);
	if (f.file->f_op != &btf_fops) {
		fdput(f);
		return err_ptr<struct btf>(-EINVAL);
	}
	auto *btf = static_cast<struct btf *>(f.file->private_data);
	refcount_inc(&btf->refcnt);
	fdput(f);
	return btf;
}

int btf_get_fd_by_id(u32 id)
{
	rcu_read_lock();
	auto *btf = static_cast<struct btf *>(idr_find(&btf_idr, id));
	// One whose count reached zero is on its way out.
	if (!btf || !refcount_inc_not_zero(&btf->refcnt))
		btf = err_ptr<struct btf>(-ENOENT);
	rcu_read_unlock();
	if (IS_ERR(btf))
		return int(PTR_ERR(btf));
	int fd = __btf_new_fd(btf);
	if (fd < 0)
		btf_put(btf);
	return fd;
}

u32 btf_obj_id(const struct btf *btf)
{
	return btf->id;
}

int btf_get_info_by_fd(const struct btf *btf, const union bpf_attr *attr, user_ptr<union bpf_attr> uattr)
{
	struct bpf_btf_info info = {};
	auto uinfo = u64_to_user_ptr<struct bpf_btf_info>(attr->info.info);
	u32 info_copy = ovrin::min(u32(sizeof(info)), attr->info.info_len);
	if (copy_from_user(&info, uinfo, info_copy))
		return -EFAULT;
	info.id = btf->id;
	u32 btf_copy = ovrin::min(btf->data_size, info.btf_size);
	if (copy_to_user(u64_to_user_ptr<void>(info.btf), btf->data, btf_copy))
		return -EFAULT;
	// The caller learns the whole size even from a short buffer.
	info.btf_size = btf->data_size;
	if (copy_to_user(uinfo, &info, info_copy) || put_user(info_copy, user_member(uattr, info.info_len)))
		return -EFAULT;
	return 0;
}

s32 btf_find_by_name_kind(const struct btf *btf, const char *name, u8 kind)
{
	for (u32 i = 1; i <= btf->nr_types; i++) {
		const struct btf_type *t = btf_type_by_id(btf, i);
		if (btf_type_kind(t) != kind)
			continue;
		const char *tname = btf_name_by_offset(btf, t->name_off);
		if (tname && !strcmp(tname, name))
			return s32(i);
	}
	return -ENOENT;
}

const struct btf_type *btf_type_skip_modifiers(const struct btf *btf, u32 id, u32 *res_id)
{
	const struct btf_type *t = btf_type_by_id(btf, id);
	while (t && btf_type_is_modifier(t)) {
		id = t->type;
		t = btf_type_by_id(btf, t->type);
	}
	if (res_id)
		*res_id = id;
	return t;
}

const struct btf_type *btf_type_resolve_ptr(const struct btf *btf, u32 id, u32 *res_id)
{
	const struct btf_type *t = btf_type_skip_modifiers(btf, id, nullptr);
	if (!t || !btf_type_is_ptr(t))
		return nullptr;
	return btf_type_skip_modifiers(btf, t->type, res_id);
}

const struct btf_type *btf_type_resolve_func_ptr(const struct btf *btf, u32 id, u32 *res_id)
{
	const struct btf_type *ptype = btf_type_resolve_ptr(btf, id, res_id);
	return ptype && btf_type_is_func_proto(ptype) ? ptype : nullptr;
}

const struct btf_type *__btf_resolve_size(const struct btf *btf, const struct btf_type *type, u32 *type_size,
					  const struct btf_type **elem_type, u32 *elem_id, u32 *total_nelems,
					  u32 *type_id)
{
	const struct btf_type *array_type = nullptr;
	const struct btf_array *array = nullptr;
	u32 i, size, nelems = 1, id = 0;
	for (i = 0; i < max_resolve_depth; i++) {
		switch (btf_type_kind(type)) {
		case BTF_KIND_INT:
		case BTF_KIND_STRUCT:
		case BTF_KIND_UNION:
		case BTF_KIND_ENUM:
		case BTF_KIND_DATASEC:
			size = type->size;
			goto resolved;
		case BTF_KIND_PTR:
			size = sizeof(void *);
			goto resolved;
		case BTF_KIND_TYPEDEF:
		case BTF_KIND_VOLATILE:
		case BTF_KIND_CONST:
		case BTF_KIND_RESTRICT:
			id = type->type;
			type = btf_type_by_id(btf, type->type);
			break;
		case BTF_KIND_ARRAY:
			if (!array_type)
				array_type = type;
			array = btf_type_array(type);
			if (nelems && array->nelems > U32_MAX / nelems)
				return err_ptr<const struct btf_type>(-EINVAL);
			nelems *= array->nelems;
			type = btf_type_by_id(btf, array->type);
			break;
		default:
			return err_ptr<const struct btf_type>(-EINVAL);
		}
		if (!type)
			return err_ptr<const struct btf_type>(-EINVAL);
	}
	return err_ptr<const struct btf_type>(-EINVAL);

resolved:
	if (nelems && size > U32_MAX / nelems)
		return err_ptr<const struct btf_type>(-EINVAL);
	*type_size = nelems * size;
	if (total_nelems)
		*total_nelems = nelems;
	if (elem_type)
		*elem_type = type;
	if (elem_id)
		*elem_id = array ? array->type : 0;
	if (type_id && id)
		*type_id = id;
	return array_type ? array_type : type;
}

const struct btf_type *btf_resolve_size(const struct btf *btf, const struct btf_type *type, u32 *type_size)
{
	return __btf_resolve_size(btf, type, type_size, nullptr, nullptr, nullptr, nullptr);
}

int btf_find_spin_lock(const struct btf *btf, const struct btf_type *t)
{
	if (!btf_type_is_struct(t) || btf_type_kind(t) != BTF_KIND_STRUCT)
		return -EINVAL;
	int off = -ENOENT;
	const struct btf_member *member = btf_type_member(t);
	for (u16 i = 0; i < btf_type_vlen(t); i++, member++) {
		const struct btf_type *member_type = btf_type_by_id(btf, member->type);
		if (!member_type || !btf_type_is_struct(member_type) || btf_type_kind(member_type) != BTF_KIND_STRUCT ||
		    member_type->size != 4)
			continue;
		const char *name = btf_name_by_offset(btf, member_type->name_off);
		if (!name || strcmp(name, "bpf_spin_lock"))
			continue;
		if (off != -ENOENT)
			return -E2BIG; // only one lock per value
		u32 bit_off = btf_member_bit_offset(t, member);
		if (bit_off % 8)
			return -EINVAL;
		off = int(bit_off / 8);
		if (off % 4)
			return -EINVAL;
	}
	return off;
}

bool btf_member_is_reg_int(const struct btf *btf, const struct btf_type *s, const struct btf_member *m,
			   u32 expected_offset, u32 expected_size)
{
	u32 id = m->type;
	const struct btf_type *t = btf_type_id_size(btf, &id, nullptr);
	if (!t || !btf_type_is_int(t))
		return false;
	u32 int_data = btf_type_int(t);
	u32 bitfield_size = btf_member_bitfield_size(s, m);
	u32 bit_offset = btf_member_bit_offset(s, m);
	if (bitfield_size)
		return false;
	u32 nr_bits = BTF_INT_BITS(int_data);
	if (btf_type_kflag(s)) {
		if ((bit_offset + 7) / 8 != expected_offset || (nr_bits + 7) / 8 != expected_size)
			return false;
		return true;
	}
	if (bit_offset % 8 || BTF_INT_OFFSET(int_data) || nr_bits % 8)
		return false;
	return bit_offset / 8 == expected_offset && nr_bits / 8 == expected_size;
}

bool btf_id_set_contains(const struct btf_id_set *set, u32 id)
{
	return bsearch(&id, set->ids, set->cnt, sizeof(u32), btf_id_cmp_func) != nullptr;
}

// The kernel's description of its own types: this image carries none,
// so it stays null.
constinit struct btf *btf_vmovrin = nullptr;

// A program attached to another program sees that one's types, any other
// the kernel's.
struct btf *bpf_prog_get_target_btf(const struct bpf_prog *prog)
{
	const struct bpf_prog *tgt = prog->aux->dst_prog;
	return tgt ? tgt->aux->btf : btf_vmovrin;
}

} // extern "C"

// TCP's zero-copy receive: the option that maps whole received pages into
// a TCP mapping of the caller instead of copying them, copying what is
// left over (partial pages, or what does not fit the area) into the
// caller's buffer, and reports what it did in the caller's record.
#include <ovrin/tcp.h>

#include <ovrin/errno.h>
#include <ovrin/math.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/mm_struct.h>
#include <ovrin/page-flags.h>
#include <ovrin/skbuff.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/task.h>
#include <ovrin/uaccess.h>
#include <ovrin/uio.h>
#include <ovrin/vm_area.h>
#include <uapi/ovrin/tcp.h>

namespace {

// A batch of pages into the area at *address: 0 or the error; what was
// inserted moves the address, the cursor and the mapped count on.
int zerocopy_insert_batch(struct vm_area_struct *vma, struct page **pages, unsigned int n, unsigned long *address,
			  u32 *length, u32 *seq, struct tcp_zerocopy_receive *zc)
{
	unsigned long left = n;
	int err = vm_insert_pages(vma, *address, pages, &left);
	const u32 done = u32(n - left) * PAGE_SIZE;
	*address += done;
	*seq += done;
	*length += done;
	if (err && left) {
		const u32 lost = u32(left) * PAGE_SIZE;
		zc->length -= lost;
		zc->recv_skip_hint += lost;
	}
	return err;
}

bool frag_mappable(const skb_frag_t *frag)
{
	const struct page *page = skb_frag_page(frag);
	return skb_frag_size(frag) == PAGE_SIZE && !skb_frag_off(frag) && !PageCompound(page) && !page->mapping;
}

int zerocopy_receive(struct sock *sk, struct tcp_zerocopy_receive *zc)
{
	struct tcp_sock *tp = tcp_sk(sk);
	const u32 copybuf_len = u32(zc->copybuf_len);
	zc->copybuf_len = 0;
	u32 seq = tp->copied_seq;
	const int inq = tcp_inq(sk);
	if (zc->address & (PAGE_SIZE - 1) || zc->address != static_cast<unsigned long>(zc->address))
		return -EINVAL;
	if (sk->sk_state == TCP_LISTEN)
		return -ENOTCONN;

	const unsigned long address0 = static_cast<unsigned long>(zc->address);
	struct mm_struct *mm = current->mm;
	if (!mm)
		return -EINVAL;
	mmap_read_lock(mm);
	struct vm_area_struct *vma = find_vma(mm, address0);
	if (!vma || vma->vm_start > address0 || vma->vm_ops != &tcp_vm_ops) {
		mmap_read_unlock(mm);
		return -EINVAL;
	}
	const u32 usable = u32(ovrin::min(vma->vm_end - address0, static_cast<unsigned long>(zc->length)));
	const u32 avail = ovrin::min(usable, u32(inq > 0 ? inq : 0));
	const u32 aligned = avail & ~u32(PAGE_SIZE - 1);
	if (aligned) {
		zap_page_range(vma, address0, aligned);
		zc->length = aligned;
		zc->recv_skip_hint = 0;
	} else {
		zc->length = avail;
		zc->recv_skip_hint = avail;
	}

	unsigned long address = address0;
	u32 mapped = 0;
	struct page *batch[8];
	unsigned int n = 0;
	struct sk_buff *skb = nullptr;
	const skb_frag_t *frags = nullptr;
	u32 offset = 0;
	int ret = 0;
	while (mapped + PAGE_SIZE <= zc->length) {
		if (zc->recv_skip_hint < PAGE_SIZE) {
			if (n) {
				ret = zerocopy_insert_batch(vma, batch, n, &address, &mapped, &seq, zc);
				n = 0;
				if (ret)
					goto out;
			}
			if (skb) {
				if (zc->recv_skip_hint > 0)
					break;
				skb = skb->next == reinterpret_cast<struct sk_buff *>(&sk->sk_receive_queue)
					      ? nullptr
					      : skb->next;
				if (skb)
					offset = seq - TCP_SKB_CB(skb)->seq;
			} else {
				skb = tcp_recv_skb(sk, seq, &offset);
			}
			if (!skb)
				break;
			zc->recv_skip_hint = skb->len - offset;
			// The fragment the offset starts.
			frags = nullptr;
			if (offset < skb->len && offset >= skb_headlen(skb) && !skb_has_frag_list(skb)) {
				u32 at = offset - skb_headlen(skb);
				const struct skb_shared_info *shi = skb_shinfo(skb);
				for (int i = 0; i < shi->nr_frags; i++) {
					const u32 size = skb_frag_size(&shi->frags[i]);
					if (at < size) {
						if (at == 0)
							frags = &shi->frags[i];
						break;
					}
					at -= size;
				}
			}
			if (!frags)
				break;
		}
		if (!frag_mappable(frags)) {
			u32 partial = 0;
			const skb_frag_t *end = skb_shinfo(skb)->frags + skb_shinfo(skb)->nr_frags;
			for (const skb_frag_t *f = frags; f < end && !frag_mappable(f) && partial < zc->recv_skip_hint;
			     f++)
				partial += skb_frag_size(f);
			if (partial) {
				zc->recv_skip_hint = ovrin::min(partial, zc->recv_skip_hint);
				break;
			}
		}
		batch[n++] = skb_frag_page(frags);
		zc->recv_skip_hint -= PAGE_SIZE;
		frags++;
		if (n == 8) {
			ret = zerocopy_insert_batch(vma, batch, n, &address, &mapped, &seq, zc);
			n = 0;
			if (ret)
				goto out;
		}
	}
	if (n)
		ret = zerocopy_insert_batch(vma, batch, n, &address, &mapped, &seq, zc);
out:
	mmap_read_unlock(mm);

	u32 copied = 0;
	if (!ret) {
		const u32 want = ovrin::min(copybuf_len, zc->recv_skip_hint);
		if (want) {
			u32 off = 0;
			struct sk_buff *from = tcp_recv_skb(sk, seq, &off);
			int cerr = 0;
			if (zc->copybuf_address != static_cast<unsigned long>(zc->copybuf_address)) {
				ret = -EINVAL;
			} else if (from) {
				struct iovec iov;
				struct iov_iter it;
				cerr = int(import_single_range(
					READ, user_ptr<void>(static_cast<unsigned long>(zc->copybuf_address)), want,
					&iov, &it));
				if (cerr >= 0)
					cerr = skb_copy_datagram_iter(from, int(off), &it, int(want));
				if (!cerr) {
					copied = want;
					zc->recv_skip_hint -= want;
					seq += want;
				}
			}
			zc->copybuf_len = cerr ? cerr : int(copied);
		}
	}
	if (mapped + copied > 0) {
		WRITE_ONCE(tp->copied_seq, seq);
		tcp_rcv_space_adjust(sk);
		// Frees the packets now wholly consumed.
		u32 off;
		tcp_recv_skb(sk, seq, &off);
		tcp_cleanup_rbuf(sk, int(mapped + copied));
		ret = 0;
		if (mapped == zc->length)
			zc->recv_skip_hint = 0;
	} else if (!zc->recv_skip_hint && sock_flag(sk, SOCK_DONE)) {
		ret = -EIO;
	}
	zc->length = mapped;
	return ret;
}

} // namespace

extern "C" int tcp_zerocopy_getsockopt(struct sock *sk, user_ptr<char> optval, user_ptr<int> optlen)
{
	int len;
	struct tcp_zerocopy_receive zc = {};
	if (get_user(len, optlen))
		return -EFAULT;
	// At least the address and the length.
	if (len < int(offsetof(struct tcp_zerocopy_receive, recv_skip_hint)))
		return -EINVAL;
	if (len > int(sizeof zc)) {
		len = sizeof zc;
		if (put_user(len, optlen))
			return -EFAULT;
	}
	if (copy_from_user(&zc, optval, size_t(len)))
		return -EFAULT;
	int err;
	{
		ovrin::sock_lock_guard lock(sk);
		err = zerocopy_receive(sk, &zc);
	}
	if (len >= int(offsetof(struct tcp_zerocopy_receive, err) + sizeof zc.err)) {
		if (!err)
			zc.err = sock_error(sk);
		zc.inq = u32(tcp_inq_hint(sk));
	} else if (len == int(offsetof(struct tcp_zerocopy_receive, err))) {
		zc.inq = u32(tcp_inq_hint(sk));
	}
	if (!err && copy_to_user(optval, &zc, size_t(len)))
		err = -EFAULT;
	return err;
}

// kexec_load: a privileged caller's segment list becomes a loaded image,
// a normal one for reboot's kexec command or a crash one for a panic.  A
// malformed request leaves the loaded images as they were.
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/kernel_read_file.h>
#include <ovrin/kexec.h>
#include <ovrin/mm.h>
#include <ovrin/printk.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>

namespace {

// The image with its segments, checked but not yet loaded.
int kimage_alloc_init(struct kimage **rimage, unsigned long entry, unsigned long nr_segments,
		      user_ptr<struct kexec_segment> segments, unsigned long flags)
{
	auto *image = static_cast<struct kimage *>(kzalloc(sizeof(struct kimage), GFP_KERNEL));
	if (!image)
		return -ENOMEM;
	image->head = 0;
	image->entry = &image->head;
	image->last_entry = &image->head;
	image->control_page = ~0UL;
	image->start = entry;
	image->nr_segments = nr_segments;
	INIT_LIST_HEAD(&image->control_pages);
	INIT_LIST_HEAD(&image->dest_pages);
	INIT_LIST_HEAD(&image->unusable_pages);
	if (copy_from_user(image->segment, segments, nr_segments * sizeof(struct kexec_segment))) {
		kfree(image);
		return -EFAULT;
	}
	if (flags & KEXEC_ON_CRASH) {
		image->control_page = crashk_res.start;
		image->type = KEXEC_TYPE_CRASH;
	}
	int ret = sanity_check_segment_list(image);
	if (ret) {
		kfree(image);
		return ret;
	}
	*rimage = image;
	return 0;
}

int kexec_load_check(unsigned long nr_segments, unsigned long flags)
{
	if (!capable(CAP_SYS_BOOT) || READ_ONCE(kexec_load_disabled))
		return -EPERM;
	int result = security_kernel_load_data(LOADING_KEXEC_IMAGE, false);
	if (result < 0)
		return result;
	result = security_locked_down(LOCKDOWN_KEXEC);
	if (result)
		return result;
	if ((flags & KEXEC_FLAGS) != (flags & ~KEXEC_ARCH_MASK))
		return -EINVAL;
	if (nr_segments > KEXEC_SEGMENT_MAX)
		return -EINVAL;
	return 0;
}

int do_kexec_load(unsigned long entry, unsigned long nr_segments, user_ptr<struct kexec_segment> segments,
		  unsigned long flags)
{
	bool crash = flags & KEXEC_ON_CRASH;
	struct kimage **dest_image = crash ? &kexec_crash_image : &kexec_image;
	if (crash && kexec_crash_image)
		arch_kexec_unprotect_crashkres();

	if (nr_segments == 0) {
		kimage_free(xchg(dest_image, nullptr));
		return 0;
	}
	if (crash && (entry < crashk_res.start || entry > crashk_res.end || !crashk_res.end))
		return -EADDRNOTAVAIL;

	struct kimage *image = nullptr;
	int ret = kimage_alloc_init(&image, entry, nr_segments, segments, flags);
	if (ret)
		goto out_protect;
	ret = machine_kexec_prepare(image);
	if (ret)
		goto out;
	// Decoded and checked: the crash image in place is overwritten from
	// here on, so it goes now.
	if (crash)
		kimage_free(xchg(&kexec_crash_image, nullptr));

	image->control_code_page = kimage_alloc_control_pages(image, 0);
	if (!image->control_code_page) {
		pr_err("kexec: Could not allocate control_code_buffer\n");
		ret = -ENOMEM;
		goto out;
	}
	if (!crash) {
		image->swap_page = kimage_alloc_control_pages(image, 0);
		if (!image->swap_page) {
			pr_err("kexec: Could not allocate swap buffer\n");
			ret = -ENOMEM;
			goto out;
		}
	}
	ret = kimage_crash_copy_vmcoreinfo(image);
	if (ret)
		goto out;
	for (unsigned long i = 0; i < nr_segments; i++) {
		ret = kimage_load_segment(image, &image->segment[i]);
		if (ret)
			goto out;
	}
	kimage_terminate(image);
	ret = machine_kexec_post_load(image);
	if (ret)
		goto out;
	image = xchg(dest_image, image);

out:
	kimage_free(image);
out_protect:
	if (crash && kexec_crash_image)
		arch_kexec_protect_crashkres();
	return ret;
}

} // namespace

extern "C" long sys_kexec_load(unsigned long entry, unsigned long nr_segments, user_ptr<struct kexec_segment> segments,
			       unsigned long flags)
{
	int result = kexec_load_check(nr_segments, flags);
	if (result)
		return result;
	unsigned long arch = flags & KEXEC_ARCH_MASK;
	if (arch != KEXEC_ARCH_ARM && arch != KEXEC_ARCH_DEFAULT)
		return -EINVAL;
	if (!kexec_trylock())
		return -EBUSY;
	result = do_kexec_load(entry, nr_segments, segments, flags);
	kexec_unlock();
	return result;
}

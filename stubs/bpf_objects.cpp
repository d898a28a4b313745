// Stand-ins for the BPF objects not built yet: the attachments links make
// to network devices and namespaces, and device offload.  No
// such object ever exists, so every creation is refused.
#include <ovrin/bpf.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>

namespace {

template <class T> T *err_ptr(long err)
{
	return static_cast<T *>(ERR_PTR(err));
}

} // namespace

extern "C" {

// No network device exists to attach to.
int bpf_xdp_link_attach(const union bpf_attr *, struct bpf_prog *)
{
	return -ENODEV;
}

// The network namespace has no BPF attach points yet.
int netns_bpf_prog_attach(const union bpf_attr *, struct bpf_prog *)
{
	return -EOPNOTSUPP;
}

int netns_bpf_prog_detach(const union bpf_attr *, enum bpf_prog_type)
{
	return -ENOENT;
}

int netns_bpf_prog_query(const union bpf_attr *, user_ptr<union bpf_attr>)
{
	return -EOPNOTSUPP;
}

int netns_bpf_link_create(const union bpf_attr *, struct bpf_prog *)
{
	return -EOPNOTSUPP;
}

// No device takes programs or maps: a load or creation bound to one
// names a device that does not exist.
int bpf_prog_offload_init(struct bpf_prog *, union bpf_attr *)
{
	return -EINVAL;
}

int bpf_prog_offload_compile(struct bpf_prog *)
{
	return -EINVAL;
}

void bpf_prog_offload_destroy(struct bpf_prog *) {}

int bpf_prog_offload_info_fill(struct bpf_prog_info *, struct bpf_prog *)
{
	return -ENODEV;
}

struct bpf_map *bpf_map_offload_map_alloc(union bpf_attr *)
{
	return err_ptr<struct bpf_map>(-EINVAL);
}

constinit const struct bpf_prog_ops bpf_offload_prog_ops = {};

} // extern "C"

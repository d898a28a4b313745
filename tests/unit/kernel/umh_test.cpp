// User-mode helpers and module requests: what is settled before any
// program runs (an empty path succeeds, a missing one or disabled helpers
// fail, every refusal still frees the request), the helpers' capability
// masks, which writes can only narrow, and the limits of module requests:
// the name's length and the 50 concurrent requests, after which one more
// waits five seconds and fails.
#include "ovtest.h"
#include "actors.h"
#include "../image/image.h"

#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/kmod.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>
#include <ovrin/umh.h>

namespace {

unsigned int cleanups;

void count_cleanup(struct subprocess_info *)
{
	cleanups++;
}

int run(const char *path, int wait)
{
	static char *argv[] = {nullptr};
	struct subprocess_info *info =
		call_usermodehelper_setup(path, argv, argv, GFP_KERNEL, nullptr, count_cleanup, nullptr);
	return info ? call_usermodehelper_exec(info, wait) : -ENOMEM;
}

} // namespace

OVTEST(umh, requests_settled_before_any_program_runs)
{
	cleanups = 0;
	EXPECT_EQ(run("", UMH_WAIT_PROC), 0);
	EXPECT_EQ(cleanups, 1u);
	EXPECT_EQ(run(nullptr, UMH_WAIT_PROC), -EINVAL);
	EXPECT_EQ(cleanups, 2u);
	__usermodehelper_set_disable_depth(UMH_DISABLED);
	EXPECT_EQ(run("/sbin/helper", UMH_WAIT_EXEC), -EBUSY);
	EXPECT_EQ(usermodehelper_read_trylock(), -EAGAIN);
	usermodehelper_enable();
	EXPECT_EQ(cleanups, 3u);
	// Nothing runs: disabling waits for nobody.
	EXPECT_EQ(__usermodehelper_disable(UMH_ENABLED), -EINVAL);
	EXPECT_EQ(__usermodehelper_disable(UMH_FREEZING), 0);
	usermodehelper_enable();
	EXPECT_EQ(usermodehelper_read_trylock(), 0);
	usermodehelper_read_unlock();
	EXPECT_EQ(usermodehelper_read_lock_wait(-1), -EINVAL);
}

OVTEST(umh, capability_masks_only_narrow)
{
	kernel_cap_t saved = usermodehelper_bset;
	struct ctl_table *bset = &usermodehelper_table[0];
	char text[64];
	size_t len = sizeof text;
	loff_t pos = 0;
	EXPECT_EQ(bset->proc_handler(bset, 0, text, &len, &pos), 0);
	text[len] = 0;
	EXPECT_STREQ(text, "4294967295\t511\n");
	static const struct {
		const char *row;
		const char *write;
		u64 expect;
	} rows[] = {
		{"one capability off", "4294967293 511", 0x1fffffffffdULL},
		{"nothing comes back", "4294967295 511", 0x1fffffffffdULL},
		{"all off", "0 0", 0},
		{"still none", "4294967295 511", 0},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		char buf[32];
		strscpy(buf, r.write, sizeof buf);
		len = strlen(buf);
		pos = 0;
		EXPECT_EQ(bset->proc_handler(bset, 1, buf, &len, &pos), 0);
		EXPECT_EQ(usermodehelper_bset.val, r.expect);
	}
	t->context = "without the module capability";
	stub_caps_denied = 1ULL << CAP_SYS_MODULE;
	char buf[] = "0 0";
	len = 3;
	pos = 0;
	EXPECT_EQ(bset->proc_handler(bset, 1, buf, &len, &pos), -EPERM);
	stub_caps_denied = 0;
	t->context = nullptr;
	usermodehelper_bset = saved;
}

OVTEST(kmod, names_and_the_loader_path)
{
	char name59[60], name60[61];
	memset(name59, 'm', 59);
	name59[59] = 0;
	memset(name60, 'm', 60);
	name60[60] = 0;
	unsigned int asked = unit_module_request_count;
	// Too long: refused before the security modules are asked.
	EXPECT_EQ(request_module("%s", name60), -ENAMETOOLONG);
	EXPECT_EQ(unit_module_request_count, asked);
	EXPECT_EQ(request_module("%s", name59), -ENOENT);
	EXPECT_EQ(unit_module_request_count, asked + 1);
	EXPECT_STREQ(unit_module_requests[asked % 8], name59);
	// No loader program: nothing is asked at all.
	char saved[KMOD_PATH_LEN];
	strscpy(saved, modprobe_path, sizeof saved);
	modprobe_path[0] = 0;
	EXPECT_EQ(request_module("fs-ramfs"), -ENOENT);
	EXPECT_EQ(unit_module_request_count, asked + 1);
	strscpy(modprobe_path, saved, sizeof modprobe_path);
}

namespace {

int busy_result;

void request_step()
{
	busy_result = request_module("fs-busy");
}

} // namespace

OVTEST(kmod, a_request_past_50_waits_five_seconds_and_fails)
{
	actors::scene s;
	int slots = atomic_read(&kmod_concurrent_max);
	EXPECT_EQ(slots, 50);
	// As if 50 requests were running.
	atomic_set(&kmod_concurrent_max, 0);
	unit_module_request_result = 0;
	ovtest_capture_start();
	s.run(s.A, request_step);
	EXPECT_TRUE(s.A.busy());
	actors::pass_ticks(5 * HZ - 1);
	EXPECT_TRUE(s.A.busy());
	// The wheel may let a timer of five seconds run a little late.
	for (int i = 0; i < HZ && s.A.busy(); i++)
		actors::pass_ticks(1);
	ovtest_capture_stop();
	EXPECT_FALSE(s.A.busy());
	EXPECT_EQ(busy_result, -ETIME);
	EXPECT_LOGGED("request_module: kmod_concurrent_max (0) close to 0 (max_modprobes: 50), for module fs-busy, "
		      "throttling...");
	EXPECT_LOGGED(
		"request_module: modprobe fs-busy cannot be processed, kmod busy with 50 threads for more than 5 sec");
	unit_module_request_result = -ENOENT;
	atomic_set(&kmod_concurrent_max, slots);
}

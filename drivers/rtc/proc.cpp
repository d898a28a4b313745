// /proc/driver/rtc: what rtc0, and only rtc0, says about its time, alarm
// and events.
#include <ovrin/proc_fs.h>
#include <ovrin/rtc.h>
#include <ovrin/seq_file.h>
#include <ovrin/string.h>

namespace {

bool is_rtc_hctosys(struct rtc_device *rtc)
{
	char name[10];
	int size = scnprintf(name, sizeof(name), "rtc%d", rtc->id);
	if (size >= int(sizeof(name)) - 1)
		return false;
	return !strcmp(name, "rtc0");
}

const char *yes_no(bool v)
{
	return v ? "yes" : "no";
}

int rtc_proc_show(struct seq_file *seq, void *)
{
	struct rtc_device *rtc = static_cast<struct rtc_device *>(seq->private_);
	struct rtc_time tm;
	if (rtc_read_time(rtc, &tm) == 0)
		seq_printf(seq, "rtc_time\t: %ptRt\nrtc_date\t: %ptRd\n", &tm, &tm);
	struct rtc_wkalrm alrm;
	if (rtc_read_alarm(rtc, &alrm) == 0) {
		seq_printf(seq, "alrm_time\t: %ptRt\n", &alrm.time);
		seq_printf(seq, "alrm_date\t: %ptRd\n", &alrm.time);
		seq_printf(seq, "alarm_IRQ\t: %s\n", yes_no(alrm.enabled));
		seq_printf(seq, "alrm_pending\t: %s\n", yes_no(alrm.pending));
		seq_printf(seq, "update IRQ enabled\t: %s\n", yes_no(rtc->uie_rtctimer.enabled));
		seq_printf(seq, "periodic IRQ enabled\t: %s\n", yes_no(rtc->pie_enabled));
		seq_printf(seq, "periodic IRQ frequency\t: %d\n", rtc->irq_freq);
		seq_printf(seq, "max user IRQ frequency\t: %d\n", rtc->max_user_freq);
	}
	seq_printf(seq, "24hr\t\t: yes\n");
	if (rtc->ops && rtc->ops->proc)
		rtc->ops->proc(rtc->dev.parent, seq);
	return 0;
}

} // namespace

extern "C" {

void rtc_proc_add_device(struct rtc_device *rtc)
{
	if (is_rtc_hctosys(rtc))
		proc_create_single_data("driver/rtc", 0, nullptr, rtc_proc_show, rtc);
}

void rtc_proc_del_device(struct rtc_device *rtc)
{
	if (is_rtc_hctosys(rtc))
		remove_proc_entry("driver/rtc", nullptr);
}

} // extern "C"

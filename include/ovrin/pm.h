// Device power management: what a system sleep transition asks of a
// device, as the event it is told.
#pragma once

#define PM_EVENT_ON 0x0000
#define PM_EVENT_FREEZE 0x0001
#define PM_EVENT_SUSPEND 0x0002
#define PM_EVENT_HIBERNATE 0x0004
#define PM_EVENT_QUIESCE 0x0008
// Before the image is restored: quiesce.
#define PM_EVENT_PRETHAW PM_EVENT_QUIESCE

typedef struct pm_message {
	int event;
} pm_message_t;

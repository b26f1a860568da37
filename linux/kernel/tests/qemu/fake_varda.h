/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Test-only control interface of fake_varda, the module that plays the
 * firmware's side of the "varda" rpmsg channel inside the test guest.
 * Shared by the module and the guest's test program.
 */
#ifndef FAKE_VARDA_H
#define FAKE_VARDA_H

#include <linux/ioctl.h>
#include <linux/types.h>

#define FAKE_VARDA_NODE "/dev/varda_fake"
#define FAKE_MAX_MSG 512
#define FAKE_CHANNELS 2
/* Channel k has the local address FAKE_SRC_BASE + k, the remote FAKE_DST_BASE + k. */
#define FAKE_SRC_BASE 1024
#define FAKE_DST_BASE 53

/* One message the driver sent; read() returns them oldest first. */
struct fake_sent {
	__u32 chan;
	__u32 src;
	__u32 dst;
	__u32 len;
	/* Bit i: the endpoint at 100 + i existed on the channel at the send. */
	__u32 live_mask;
	__u8 data[FAKE_MAX_MSG];
};

/* A message from the firmware at src to the local address dst. */
struct fake_inject {
	__u32 chan;
	__u32 dst;
	__u32 src;
	__u32 len;
	__u8 data[FAKE_MAX_MSG];
};

#define FAKE_ATTACH _IOW('v', 1, __u32)
#define FAKE_DETACH _IOW('v', 2, __u32)
#define FAKE_INJECT _IOW('v', 3, struct fake_inject)
/* The next send fails with this (negative) error. */
#define FAKE_FAIL_SEND _IOW('v', 4, __s32)
/* Endpoints alive on all channels, the channels' own ones included. */
#define FAKE_LIVE_EPTS _IOR('v', 5, __u32)
/* In: a channel; out: 1 when a driver is bound to it. */
#define FAKE_BOUND _IOWR('v', 6, __u32)
/*
 * The next send waits this many milliseconds for a transmit buffer that
 * never comes free, as a send does when the firmware stops draining, and
 * fails as the receiver's bus then fails it: with -ERESTARTSYS, whether the
 * time ran out or a signal ended the wait.
 */
#define FAKE_STALL_SEND _IOW('v', 7, __u32)

#endif

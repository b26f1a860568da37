/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The driver is written against the rpmsg interface of the receiver's 4.6
 * kernel: a channel object, endpoints created at a plain address, receive
 * callbacks without a result and a raw send with explicit source and
 * destination. This header maps that shape onto the rpmsg interface of the
 * kernel being built for; nothing else in the driver depends on the version.
 */
#ifndef RPMSG_VARDA_COMPAT_H
#define RPMSG_VARDA_COMPAT_H

#include <linux/version.h>
#include <linux/module.h>
#include <linux/poll.h>
#include <linux/rpmsg.h>
#include <linux/string.h>

/* signal_pending() has had a header of its own since 4.11. */
#if LINUX_VERSION_CODE < KERNEL_VERSION(4, 11, 0)
#include <linux/sched.h>
#else
#include <linux/sched/signal.h>
#endif

#if LINUX_VERSION_CODE < KERNEL_VERSION(4, 9, 0)

#define vrd_channel rpmsg_channel
typedef void vrd_rx_ret;
#define VRD_RX_DONE

static inline struct rpmsg_endpoint *
vrd_create_ept(struct vrd_channel *chan, rpmsg_rx_cb_t cb, void *priv, u32 addr)
{
	return rpmsg_create_ept(chan, cb, priv, addr);
}

static inline int vrd_send_offchannel_raw(struct vrd_channel *chan, u32 src,
					  u32 dst, void *data, int len,
					  bool wait)
{
	return rpmsg_send_offchannel_raw(chan, src, dst, data, len, wait);
}

/*
 * The raw send is exported by virtio_rpmsg_bus itself, so the module
 * depends on it through its symbols.
 */
#define VRD_MODULE_ORDER

#else

#define vrd_channel rpmsg_device
typedef int vrd_rx_ret;
#define VRD_RX_DONE 0

static inline struct rpmsg_endpoint *
vrd_create_ept(struct vrd_channel *chan, rpmsg_rx_cb_t cb, void *priv, u32 addr)
{
	struct rpmsg_channel_info chinfo = {
		.src = addr,
		.dst = RPMSG_ADDR_ANY,
	};

	strscpy(chinfo.name, chan->id.name, sizeof(chinfo.name));
	return rpmsg_create_ept(chan, cb, priv, chinfo);
}

/*
 * The virtio back end has no off-channel send any more; the channel's own
 * endpoint is the one bound to the channel's local address, so a send from
 * that address is a sendto on it. Any other source address has no endpoint
 * that could carry it.
 */
static inline int vrd_send_offchannel_raw(struct vrd_channel *chan, u32 src,
					  u32 dst, void *data, int len,
					  bool wait)
{
	struct rpmsg_endpoint *ept = chan->ept;

	if (!ept || ept->addr != src)
		return -EINVAL;
	if (wait)
		return rpmsg_sendto(ept, data, len, dst);
	return rpmsg_trysendto(ept, data, len, dst);
}

/*
 * The rpmsg functions now live in the rpmsg core, so the symbols no longer
 * pull in the virtio back end; ask for it to be loaded first.
 */
#define VRD_MODULE_ORDER MODULE_SOFTDEP("pre: virtio_rpmsg_bus");

#endif

#if LINUX_VERSION_CODE < KERNEL_VERSION(4, 16, 0)
typedef unsigned int vrd_poll_t;
#define VRD_POLL_READABLE (POLLIN | POLLRDNORM)
#define VRD_POLL_WRITABLE (POLLOUT | POLLWRNORM)
#else
typedef __poll_t vrd_poll_t;
#define VRD_POLL_READABLE (EPOLLIN | EPOLLRDNORM)
#define VRD_POLL_WRITABLE (EPOLLOUT | EPOLLWRNORM)
#endif

#endif

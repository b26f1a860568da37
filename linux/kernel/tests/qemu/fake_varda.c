// SPDX-License-Identifier: GPL-2.0
/*
 * fake_varda: test-only stand-in for the firmware's side of the "varda"
 * rpmsg channel. It registers channels on the rpmsg bus on request, keeps
 * the endpoints the driver creates on them, records every message sent and
 * delivers messages to endpoints, all through /dev/varda_fake.
 */
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/rpmsg.h>
#include <linux/slab.h>
#include <linux/uaccess.h>
#include <linux/wait.h>

#include "rpmsg_internal.h"
#include "fake_varda.h"

#define MAX_EPTS 16
// When 64 messages wait unread, the next send replaces the oldest, so a test that counts messages
// has to read the log before that many pile up.
#define LOG_SIZE 64

struct fake_ept {
	struct rpmsg_endpoint ept;
	// Guarded by fake_lock. A slot's memory is static and never freed; destroying an endpoint only
	// clears this flag, and the next create resets the slot.
	bool used;
};

struct fake_chan {
	struct rpmsg_device rpdev;
};

/* Channel registration; taken before fake_lock. */
static DEFINE_MUTEX(chan_lock);
// An entry is non-NULL only while that channel is registered, and is read and changed under
// chan_lock.
static struct fake_chan *chans[FAKE_CHANNELS];

/* Endpoints, the send log and the failures to inject. */
static DEFINE_MUTEX(fake_lock);
static struct fake_ept epts[MAX_EPTS];
static struct fake_sent sent_log[LOG_SIZE];
// log_head is the index of the oldest unread message and log_count the number unread.
static unsigned int log_head, log_count;
static int fail_next;
static u32 stall_next_ms;

/* Where a stalled send waits; nothing ever wakes it. */
static DECLARE_WAIT_QUEUE_HEAD(no_free_buffer);

/* Waits without fake_lock, so that the guest can watch meanwhile. */
static int fake_stall(u32 ms)
{
	// The condition is constantly false, so only the time-out or a signal ends the wait, and both
	// give the same error.
	wait_event_interruptible_timeout(no_free_buffer, false,
					 msecs_to_jiffies(ms));
	return -ERESTARTSYS;
}

// The caller holds fake_lock. Endpoints at 100, 101 and 102 give 1 + 2 + 4 = 7; the channel's own
// endpoint at 1024 is outside the range and sets no bit.
static u32 live_mask(struct rpmsg_device *rpdev)
{
	u32 mask = 0;
	int i;

	for (i = 0; i < MAX_EPTS; i++)
		if (epts[i].used && epts[i].ept.rpdev == rpdev &&
		    epts[i].ept.addr >= 100 && epts[i].ept.addr < 132)
			mask |= 1U << (epts[i].ept.addr - 100);
	return mask;
}

static int fake_record(struct rpmsg_endpoint *ept, void *data, int len,
		       u32 dst)
{
	struct fake_sent *s;
	int ret = 0;
	u32 stall;

	// Checked before the injected faults are looked at, so a send refused for its length leaves
	// them armed for the next one.
	if (len < 0 || len > FAKE_MAX_MSG)
		return -EMSGSIZE;
	mutex_lock(&fake_lock);
	// Reading and clearing happen under one lock hold, so exactly one send stalls and a restarted
	// write goes through. The stalled send returns before fail_next is looked at, which stays
	// armed.
	stall = stall_next_ms;
	stall_next_ms = 0;
	mutex_unlock(&fake_lock);
	if (stall)
		return fake_stall(stall);

	mutex_lock(&fake_lock);
	if (fail_next) {
		ret = fail_next;
		fail_next = 0;
		goto out;
	}
	// With a full log the index comes out as log_head itself: head 5 and count 64 write slot 5,
	// the oldest, and the head then moves to 6.
	s = &sent_log[(log_head + log_count) % LOG_SIZE];
	if (log_count == LOG_SIZE)
		log_head = (log_head + 1) % LOG_SIZE;
	else
		log_count++;
	// Clears what a longer message left in the slot, because fake_read() hands out the whole
	// record whatever its length.
	memset(s, 0, sizeof(*s));
	s->chan = ept->rpdev->src - FAKE_SRC_BASE;
	s->src = ept->addr;
	s->dst = dst;
	s->len = len;
	s->live_mask = live_mask(ept->rpdev);
	memcpy(s->data, data, len);
out:
	mutex_unlock(&fake_lock);
	return ret;
}

static void fake_destroy_ept(struct rpmsg_endpoint *ept)
{
	struct fake_ept *fe = container_of(ept, struct fake_ept, ept);

	// Takes fake_lock, so it must not be called from an endpoint callback that fake_inject() is
	// running. The same holds for sends.
	mutex_lock(&fake_lock);
	fe->used = false;
	mutex_unlock(&fake_lock);
}

static int fake_send(struct rpmsg_endpoint *ept, void *data, int len)
{
	return fake_record(ept, data, len, ept->rpdev->dst);
}

static int fake_sendto(struct rpmsg_endpoint *ept, void *data, int len,
		       u32 dst)
{
	return fake_record(ept, data, len, dst);
}

static const struct rpmsg_endpoint_ops fake_ept_ops = {
	.destroy_ept = fake_destroy_ept,
	.send = fake_send,
	.sendto = fake_sendto,
	.trysend = fake_send,
	.trysendto = fake_sendto,
};

static struct rpmsg_endpoint *fake_create_ept(struct rpmsg_device *rpdev,
					      rpmsg_rx_cb_t cb, void *priv,
					      struct rpmsg_channel_info chinfo)
{
	struct rpmsg_endpoint *ept = NULL;
	int i, slot = -1;

	mutex_lock(&fake_lock);
	for (i = 0; i < MAX_EPTS; i++) {
		// Remembers the first free slot but goes on through the table, since a later slot may
		// already hold the address.
		if (!epts[i].used) {
			if (slot < 0)
				slot = i;
			continue;
		}
		/* One endpoint per address, as the virtio back end keeps it. */
		if (epts[i].ept.rpdev == rpdev && epts[i].ept.addr == chinfo.src)
			goto out;
	}
	// Addresses are not allocated here: the caller has to name one. A full table, RPMSG_ADDR_ANY
	// and a duplicate address all return NULL.
	if (slot < 0 || chinfo.src == RPMSG_ADDR_ANY)
		goto out;
	ept = &epts[slot].ept;
	memset(ept, 0, sizeof(*ept));
	kref_init(&ept->refcount);
	mutex_init(&ept->cb_lock);
	ept->rpdev = rpdev;
	ept->cb = cb;
	ept->priv = priv;
	ept->addr = chinfo.src;
	ept->ops = &fake_ept_ops;
	epts[slot].used = true;
out:
	mutex_unlock(&fake_lock);
	return ept;
}

static const struct rpmsg_device_ops fake_dev_ops = {
	.create_ept = fake_create_ept,
};

// Declared ahead of its definition because fake_attach() needs the device as a parent, while the
// definition leads back to fake_attach() through the file operations.
static struct miscdevice fake_misc;

// Runs when the last reference to the device is dropped, and frees the fake_chan around it. After
// registration nothing else may free that memory.
static void fake_release(struct device *dev)
{
	struct rpmsg_device *rpdev = container_of(dev, struct rpmsg_device, dev);

	kfree(rpdev->driver_override);
	kfree(container_of(rpdev, struct fake_chan, rpdev));
}

static int fake_attach(u32 k)
{
	struct fake_chan *fc;
	int ret;

	if (k >= FAKE_CHANNELS)
		return -EINVAL;
	// Held across the registration, in which the driver's probe may create endpoints and send.
	// Those paths take fake_lock, hence the order of the two locks.
	mutex_lock(&chan_lock);
	ret = -EBUSY;
	if (chans[k])
		goto out;
	ret = -ENOMEM;
	fc = kzalloc(sizeof(*fc), GFP_KERNEL);
	if (!fc)
		goto out;
	strscpy(fc->rpdev.id.name, "varda", RPMSG_NAME_SIZE);
	fc->rpdev.src = FAKE_SRC_BASE + k;
	fc->rpdev.dst = FAKE_DST_BASE + k;
	fc->rpdev.little_endian = true;
	fc->rpdev.ops = &fake_dev_ops;
	fc->rpdev.dev.parent = fake_misc.this_device;
	fc->rpdev.dev.release = fake_release;
	/* Probes a registered driver right away; on failure it is released. */
	ret = rpmsg_register_device(&fc->rpdev);
	// A driver that refuses the device does not make the registration fail: the channel then stays
	// listed, with no driver bound.
	if (!ret)
		chans[k] = fc;
out:
	mutex_unlock(&chan_lock);
	return ret;
}

static int fake_detach(u32 k)
{
	struct fake_chan *fc;

	if (k >= FAKE_CHANNELS)
		return -EINVAL;
	// Clearing the entry first means that fake_inject() can no longer find the channel. The
	// unregistering runs without either lock, as the driver's removal destroys endpoints and so
	// needs fake_lock.
	mutex_lock(&chan_lock);
	fc = chans[k];
	chans[k] = NULL;
	mutex_unlock(&chan_lock);
	if (!fc)
		return -ENOENT;
	device_unregister(&fc->rpdev.dev);
	return 0;
}

static int fake_inject(struct fake_inject *inj)
{
	struct rpmsg_device *rpdev;
	struct rpmsg_endpoint *ept = NULL;
	int i, ret = -ENOENT;

	if (inj->chan >= FAKE_CHANNELS || inj->len > FAKE_MAX_MSG)
		return -EINVAL;
	mutex_lock(&chan_lock);
	if (!chans[inj->chan])
		goto out_chan;
	rpdev = &chans[inj->chan]->rpdev;
	// Held over the callback too, so the endpoint cannot be destroyed under it. The callback must
	// therefore not send on this channel or create or destroy endpoints.
	mutex_lock(&fake_lock);
	for (i = 0; i < MAX_EPTS; i++)
		if (epts[i].used && epts[i].ept.rpdev == rpdev &&
		    epts[i].ept.addr == inj->dst)
			ept = &epts[i].ept;
	if (ept) {
		/* As the bus does: the callback runs under the endpoint's lock. */
		mutex_lock(&ept->cb_lock);
		if (ept->cb)
			ept->cb(rpdev, inj->data, inj->len, ept->priv, inj->src);
		mutex_unlock(&ept->cb_lock);
		ret = 0;
	}
	mutex_unlock(&fake_lock);
out_chan:
	mutex_unlock(&chan_lock);
	return ret;
}

static ssize_t fake_read(struct file *filp, char __user *buf, size_t count,
			 loff_t *ppos)
{
	struct fake_sent *s;
	ssize_t ret;

	// One read takes one whole record; a smaller buffer is refused and nothing leaves the log.
	if (count < sizeof(*s))
		return -EINVAL;
	s = kmalloc(sizeof(*s), GFP_KERNEL);
	if (!s)
		return -ENOMEM;
	mutex_lock(&fake_lock);
	if (log_count) {
		*s = sent_log[log_head];
		log_head = (log_head + 1) % LOG_SIZE;
		log_count--;
		ret = sizeof(*s);
	} else {
		// An empty log never blocks the reader, with or without O_NONBLOCK.
		ret = -EAGAIN;
	}
	mutex_unlock(&fake_lock);
	if (ret > 0 && copy_to_user(buf, s, sizeof(*s)))
		ret = -EFAULT;
	kfree(s);
	return ret;
}

static long fake_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	void __user *uarg = (void __user *)arg;
	struct fake_inject *inj;
	u32 v;
	s32 e;
	int i, ret;

	switch (cmd) {
	case FAKE_ATTACH:
	case FAKE_DETACH:
		if (get_user(v, (u32 __user *)uarg))
			return -EFAULT;
		return cmd == FAKE_ATTACH ? fake_attach(v) : fake_detach(v);
	case FAKE_INJECT:
		inj = memdup_user(uarg, sizeof(*inj));
		if (IS_ERR(inj))
			return PTR_ERR(inj);
		ret = fake_inject(inj);
		kfree(inj);
		return ret;
	case FAKE_FAIL_SEND:
		if (get_user(e, (s32 __user *)uarg))
			return -EFAULT;
		mutex_lock(&fake_lock);
		fail_next = e;
		mutex_unlock(&fake_lock);
		return 0;
	case FAKE_STALL_SEND:
		if (get_user(v, (u32 __user *)uarg))
			return -EFAULT;
		mutex_lock(&fake_lock);
		stall_next_ms = v;
		mutex_unlock(&fake_lock);
		return 0;
	case FAKE_LIVE_EPTS:
		v = 0;
		mutex_lock(&fake_lock);
		// Adds 0 or 1 for each slot, whichever channel it belongs to.
		for (i = 0; i < MAX_EPTS; i++)
			v += epts[i].used;
		mutex_unlock(&fake_lock);
		return put_user(v, (u32 __user *)uarg);
	case FAKE_BOUND:
		if (get_user(v, (u32 __user *)uarg))
			return -EFAULT;
		if (v >= FAKE_CHANNELS)
			return -EINVAL;
		mutex_lock(&chan_lock);
		v = chans[v] && chans[v]->rpdev.dev.driver;
		mutex_unlock(&chan_lock);
		return put_user(v, (u32 __user *)uarg);
	default:
		return -ENOTTY;
	}
}

static const struct file_operations fake_fops = {
	.owner = THIS_MODULE,
	.read = fake_read,
	.unlocked_ioctl = fake_ioctl,
};

static struct miscdevice fake_misc = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "varda_fake",
	.fops = &fake_fops,
};

static int __init fake_init(void)
{
	return misc_register(&fake_misc);
}

static void __exit fake_exit(void)
{
	u32 k;

	// Empty channels just return -ENOENT. The channels go before the misc device because that
	// device is their parent.
	for (k = 0; k < FAKE_CHANNELS; k++)
		fake_detach(k);
	misc_deregister(&fake_misc);
}

module_init(fake_init);
module_exit(fake_exit);
MODULE_LICENSE("GPL v2");
MODULE_DESCRIPTION("Test-only firmware side of the varda rpmsg channel");

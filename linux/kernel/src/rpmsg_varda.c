// SPDX-License-Identifier: GPL-2.0
/*
 * rpmsg_varda: the firmware's "varda" rpmsg channel as three character
 * devices, one for each of the fixed endpoint addresses 100, 101 and 102.
 *
 * The devices exist from load to unload; the endpoints exist while a channel
 * is attached. Messages keep their boundaries both ways: a write is one
 * message to the firmware, a read returns one message from it.
 */
#include <linux/cdev.h>
#include <linux/device.h>
#include <linux/fs.h>
#include <linux/kfifo.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/poll.h>
#include <linux/rpmsg.h>
#include <linux/slab.h>
#include <linux/uaccess.h>
#include <linux/wait.h>

#include "rpmsg_varda.h"
#include "rpmsg_varda_compat.h"

#define EPT_COUNT RPMSG_VARDA_EPT_COUNT
#define RX_FIFO_SIZE RPMSG_VARDA_RX_FIFO_SIZE
#define TX_BUF_SIZE RPMSG_VARDA_TX_BUF_SIZE

/* Endpoint addresses in the order of the device minors. */
static const u32 endpoint_addr_config[EPT_COUNT] = { 100, 101, 102 };

struct ept_params {
	dev_t dev_num;
	u32 addr;
	struct cdev cdev;
	struct device *device;
	/* Serialises readers; the receive callback takes no lock. */
	struct mutex rx_fifo_lock;
	wait_queue_head_t rx_wait_queue;
	STRUCT_KFIFO_REC_2(RX_FIFO_SIZE) rx_fifo;
	/* Serialises writers and guards tx_buf, ept and ept_valid. */
	struct mutex tx_rpmsg_lock;
	u8 tx_buf[TX_BUF_SIZE];
	struct vrd_channel *rpdev;
	struct rpmsg_endpoint *ept;
	u8 ept_valid;
};

/* Set while a channel is attached; only probe and remove touch it. */
static u8 probed;
static struct ept_params *dev_params;
static struct class *dev_class;
static dev_t dev_start;

static int ept_cdev_open(struct inode *inode, struct file *filp)
{
	filp->private_data = container_of(inode->i_cdev, struct ept_params,
					  cdev);
	return 0;
}

static int ept_cdev_release(struct inode *inode, struct file *filp)
{
	return 0;
}

static ssize_t ept_cdev_read(struct file *filp, char __user *buf,
			     size_t count, loff_t *ppos)
{
	struct ept_params *params = filp->private_data;
	unsigned int copied;
	int ret;

	for (;;) {
		ret = mutex_lock_interruptible(&params->rx_fifo_lock);
		if (ret)
			return ret;

		if (!kfifo_is_empty(&params->rx_fifo)) {
			/*
			 * One record at a time: a short buffer gets the start
			 * of the message and the rest of it is dropped; a
			 * failed copy leaves the message queued.
			 */
			ret = kfifo_to_user(&params->rx_fifo, buf, count,
					    &copied);
			mutex_unlock(&params->rx_fifo_lock);
			if (ret)
				return ret;
			return copied;
		}
		mutex_unlock(&params->rx_fifo_lock);

		if (filp->f_flags & O_NONBLOCK)
			return -EAGAIN;

		if (wait_event_interruptible(params->rx_wait_queue,
					     !kfifo_is_empty(&params->rx_fifo)))
			return -ERESTARTSYS;
	}
}

static ssize_t ept_cdev_write(struct file *filp, const char __user *buf,
			      size_t count, loff_t *ppos)
{
	struct ept_params *params = filp->private_data;
	int ret;

	ret = mutex_lock_interruptible(&params->tx_rpmsg_lock);
	if (ret)
		return ret;

	/* Without a channel the message has nowhere to go. */
	if (!params->ept_valid) {
		mutex_unlock(&params->tx_rpmsg_lock);
		return count;
	}

	/*
	 * Any writer can reach this line, the copy error's and the send
	 * error's at will, so all three are rate-limited: a loop of writes
	 * cannot fill the log.
	 */
	if (count > TX_BUF_SIZE) {
		dev_err_ratelimited(params->device,
				    "rpmsg truncated (len = %d)\n", (int)count);
		count = TX_BUF_SIZE;
	}

	if (copy_from_user(params->tx_buf, buf, count)) {
		dev_err_ratelimited(params->device,
				    "User to kernel buff copy error.\n");
		mutex_unlock(&params->tx_rpmsg_lock);
		return -1;
	}

	ret = vrd_send_offchannel_raw(params->rpdev, params->rpdev->src,
				      params->addr, params->tx_buf, count,
				      true);
	if (ret) {
		dev_err_ratelimited(params->device,
				    "rpmsg_sendto (size = %d) error: %d\n",
				    (int)count, ret);
		mutex_unlock(&params->tx_rpmsg_lock);
		/*
		 * The receiver's bus gives up waiting for a transmit buffer
		 * with -ERESTARTSYS. Without a signal to handle, that code
		 * would reach user space as it is; the send timed out.
		 */
		if (ret == -ERESTARTSYS && !signal_pending(current))
			ret = -ETIMEDOUT;
		return ret;
	}

	mutex_unlock(&params->tx_rpmsg_lock);
	return count;
}

static vrd_poll_t ept_cdev_poll(struct file *filp, poll_table *wait)
{
	struct ept_params *params = filp->private_data;
	vrd_poll_t mask = VRD_POLL_WRITABLE;

	poll_wait(filp, &params->rx_wait_queue, wait);
	if (!kfifo_is_empty(&params->rx_fifo))
		mask |= VRD_POLL_READABLE;
	return mask;
}

static long ept_cdev_ioctl(struct file *filp, unsigned int cmd,
			   unsigned long arg)
{
	struct ept_params *params = filp->private_data;
	u32 value;

	/* Unlocked snapshots: the fill may change as soon as they are taken. */
	switch (cmd) {
	case EPT_IOCTL_FIFO_SIZE:
		value = kfifo_size(&params->rx_fifo);
		break;
	case EPT_IOCTL_FIFO_USED:
		value = kfifo_len(&params->rx_fifo);
		break;
	case EPT_IOCTL_FIFO_ROOM:
		/* The largest message that fits now, its header deducted. */
		value = kfifo_avail(&params->rx_fifo);
		break;
	default:
		return -EINVAL;
	}

	if (copy_to_user((void __user *)arg, &value, sizeof(value)))
		return -EACCES;
	return 0;
}

static const struct file_operations ept_cdev_fops = {
	.owner = THIS_MODULE,
	.read = ept_cdev_read,
	.write = ept_cdev_write,
	.poll = ept_cdev_poll,
	.unlocked_ioctl = ept_cdev_ioctl,
	.open = ept_cdev_open,
	.release = ept_cdev_release,
};

static vrd_rx_ret ept_rpmsg_cb(struct vrd_channel *rpdev, void *data,
			       int len, void *priv, u32 src)
{
	struct ept_params *params = priv;

	if (len == 0) {
		dev_info(&rpdev->dev, "Dropping zero-length message.\n");
		return VRD_RX_DONE;
	}

	/* A message that does not fit whole is dropped whole. */
	if (kfifo_in(&params->rx_fifo, data, len))
		wake_up_interruptible(&params->rx_wait_queue);
	return VRD_RX_DONE;
}

/* Messages to the channel's own address carry nothing for us. */
static vrd_rx_ret ept_rpmsg_default_cb(struct vrd_channel *rpdev,
				       void *data, int len, void *priv,
				       u32 src)
{
	return VRD_RX_DONE;
}

static void ept_destroy(struct ept_params *params)
{
	mutex_lock(&params->tx_rpmsg_lock);
	params->ept_valid = 0;
	rpmsg_destroy_ept(params->ept);
	params->ept = NULL;
	mutex_unlock(&params->tx_rpmsg_lock);
}

static int drv_probe(struct vrd_channel *rpdev)
{
	/* Sent without its terminating zero byte. */
	char startup[] = "startup";
	struct ept_params *params;
	bool created;
	int i;

	if (probed) {
		dev_err(&rpdev->dev, "Already attached.\n");
		return -ENODEV;
	}
	probed = 1;
	dev_set_drvdata(&rpdev->dev, dev_params);

	for (i = 0; i < EPT_COUNT; i++) {
		params = &dev_params[i];
		if (mutex_lock_interruptible(&params->tx_rpmsg_lock))
			goto undo;
		params->rpdev = rpdev;
		params->ept = vrd_create_ept(rpdev, ept_rpmsg_cb, params,
					     params->addr);
		created = params->ept != NULL;
		if (created)
			params->ept_valid = 1;
		else
			dev_err(&rpdev->dev, "Failed to create rpmsg endpoint.\n");
		mutex_unlock(&params->tx_rpmsg_lock);
		if (!created)
			goto undo;
	}

	/* The firmware starts talking once it hears this; its fate is not ours. */
	vrd_send_offchannel_raw(rpdev, rpdev->src, rpdev->dst, startup,
				sizeof(startup) - 1, true);
	return 0;

undo:
	while (--i >= 0)
		ept_destroy(&dev_params[i]);
	/* Nothing is attached, so a later channel may try again. */
	probed = 0;
	return -ENODEV;
}

static void drv_remove(struct vrd_channel *rpdev)
{
	struct ept_params *params = dev_get_drvdata(&rpdev->dev);
	int i;

	/* The receive FIFOs stay as they are, queued messages included. */
	for (i = 0; i < EPT_COUNT; i++)
		ept_destroy(&params[i]);
	probed = 0;
}

static struct rpmsg_device_id rpmsg_dev_id_table[] = {
	{ .name = "varda" },
	{ },
};

static struct rpmsg_driver rpmsg_driver = {
	.drv.name = "rpmsg_varda",
	.drv.owner = THIS_MODULE,
	.id_table = rpmsg_dev_id_table,
	.probe = drv_probe,
	.remove = drv_remove,
	.callback = ept_rpmsg_default_cb,
};

static void ept_cdevs_remove(struct ept_params *params)
{
	int i;

	for (i = 0; i < EPT_COUNT; i++) {
		device_destroy(dev_class, params[i].dev_num);
		cdev_del(&params[i].cdev);
	}
}

int __init init_module(void)
{
	/* Named so for the lock-class names of the objects set up below. */
	struct ept_params *ept_params;
	int i;

	dev_params = kcalloc(EPT_COUNT, sizeof(*dev_params), GFP_KERNEL);
	if (!dev_params) {
		pr_err("Failed to allocate memory for device.\n");
		return -ENODEV;
	}

	dev_class = class_create(THIS_MODULE, "rpmsg_varda");
	if (IS_ERR(dev_class)) {
		pr_err("Failed to register rpmsg_varda class.\n");
		goto free_params;
	}

	if (alloc_chrdev_region(&dev_start, 0, EPT_COUNT, "rpmsg_varda")) {
		pr_err("Failed to allocate character device region for rpmsg_varda.\n");
		goto destroy_class;
	}

	for (i = 0; i < EPT_COUNT; i++) {
		ept_params = &dev_params[i];
		ept_params->dev_num = MKDEV(MAJOR(dev_start),
					    MINOR(dev_start) + i);
		ept_params->addr = endpoint_addr_config[i];
		ept_params->ept_valid = 0;
		mutex_init(&ept_params->rx_fifo_lock);
		mutex_init(&ept_params->tx_rpmsg_lock);
		init_waitqueue_head(&ept_params->rx_wait_queue);
		INIT_KFIFO(ept_params->rx_fifo);

		cdev_init(&ept_params->cdev, &ept_cdev_fops);
		ept_params->cdev.owner = THIS_MODULE;
		if (cdev_add(&ept_params->cdev, ept_params->dev_num, 1)) {
			pr_err("Failed to add character device.\n");
			goto remove_devices;
		}

		ept_params->device = device_create(dev_class, NULL,
						   ept_params->dev_num, NULL,
						   "rpmsg_varda%u",
						   ept_params->addr);
		if (IS_ERR(ept_params->device)) {
			pr_err("Failed to create device.\n");
			cdev_del(&ept_params->cdev);
			goto remove_devices;
		}
	}

	if (register_rpmsg_driver(&rpmsg_driver)) {
		pr_err("Failed to register rpmsg driver.\n");
		ept_cdevs_remove(dev_params);
		goto release_region;
	}
	return 0;

remove_devices:
	while (--i >= 0) {
		device_destroy(dev_class, dev_params[i].dev_num);
		cdev_del(&dev_params[i].cdev);
	}
release_region:
	unregister_chrdev_region(dev_start, EPT_COUNT);
destroy_class:
	class_destroy(dev_class);
free_params:
	kfree(dev_params);
	dev_params = NULL;
	return -ENODEV;
}

void __exit cleanup_module(void)
{
	/* Detaches an attached channel, so the endpoints go before the nodes. */
	unregister_rpmsg_driver(&rpmsg_driver);
	ept_cdevs_remove(dev_params);
	unregister_chrdev_region(dev_start, EPT_COUNT);
	class_destroy(dev_class);
	kfree(dev_params);
	dev_params = NULL;
}

MODULE_LICENSE("GPL v2");
MODULE_DESCRIPTION("RPMSG Varda driver");
VRD_MODULE_ORDER

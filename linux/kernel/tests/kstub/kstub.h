/*
 * A small stand-in for the kernel services that rpmsg_varda uses, so that the
 * driver's own source can run in a user-space test: record FIFO, mutexes,
 * wait queues, character devices, device class and region, the rpmsg bus,
 * user copies, rate-limited printing and the calling task's signals. Every service records what it was asked and can be made
 * to fail; the ks_* functions are the test's handle on them.
 */
#ifndef KSTUB_H
#define KSTUB_H

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef unsigned int __poll_t;

#define __user
#define __init
#define __exit
#define __force
#define GFP_KERNEL 0
#define ERESTARTSYS 512

#define KS_VERSION(a, b, c) (((a) << 16) + ((b) << 8) + (c))
#define KERNEL_VERSION(a, b, c) KS_VERSION(a, b, c)
#ifndef LINUX_VERSION_CODE
#define LINUX_VERSION_CODE KS_VERSION(6, 1, 0)
#endif

#define container_of(ptr, type, member) \
	((type *)((char *)(ptr) - offsetof(type, member)))

/* Error pointers, as the kernel encodes them. */
#define MAX_ERRNO 4095
static inline void *ERR_PTR(long error) { return (void *)error; }
static inline long PTR_ERR(const void *ptr) { return (long)ptr; }
static inline bool IS_ERR(const void *ptr)
{
	return (unsigned long)ptr >= (unsigned long)-MAX_ERRNO;
}

/* ---- what the test controls ------------------------------------------ */

enum ks_fault {
	KS_F_ALLOC,
	KS_F_CLASS_CREATE,
	KS_F_CHRDEV_REGION,
	KS_F_CDEV_ADD,
	KS_F_DEVICE_CREATE,
	KS_F_REGISTER_DRIVER,
	KS_F_CREATE_EPT,
	KS_F_MUTEX_INTR,
	KS_F_SEND,
	KS_F_COUNT
};

/* The nth call (1 = the next one) of that service from now on fails with err. */
void ks_fail(enum ks_fault f, int nth, int err);
/* Calls of that service since the last reset. */
int ks_calls(enum ks_fault f);
/*
 * Forgets every record, fault and object (the driver must be unloaded), and
 * restarts the clock and every rate limit; clears the calling thread's
 * pending signal.
 */
void ks_reset(void);

/* User addresses below this one fault in every user copy. */
#define KS_BAD_USER_LIMIT 4096

struct ks_log_line {
	int level;
	char dev[64];
	char text[256];
};
int ks_log_count(void);
const struct ks_log_line *ks_log_get(int i);

/* The calls that build and tear down the driver's objects, in order. */
int ks_event_count(void);
const char *ks_event_get(int i);

/* Live objects: allocations, classes, regions, cdevs, devices, drivers, endpoints. */
struct ks_live {
	int allocs, classes, regions, cdevs, devices, drivers, epts;
};
struct ks_live ks_live_objects(void);

/* ---- printk ----------------------------------------------------------- */

void ks_log(int level, const char *dev, const char *fmt, ...)
	__attribute__((format(printf, 3, 4)));
#define pr_err(...) ks_log(3, NULL, __VA_ARGS__)
#define pr_info(...) ks_log(6, NULL, __VA_ARGS__)

/*
 * Rate-limited printing, with the kernel's defaults: per call site, up to 10
 * lines in 5 s; the first line allowed after that names how many were
 * suppressed. Time is the stub's own clock, which only the test moves.
 */
#define HZ 1000
#define DEFAULT_RATELIMIT_INTERVAL (5 * HZ)
#define DEFAULT_RATELIMIT_BURST 10
struct ratelimit_state {
	int interval;
	int burst;
	int printed;
	int missed;
	unsigned long begin;
	/* The stub's reset the state belongs to; an older one starts afresh. */
	unsigned int generation;
};
#define DEFINE_RATELIMIT_STATE(name, interval_init, burst_init) \
	struct ratelimit_state name = { .interval = (interval_init), .burst = (burst_init) }
int ks_ratelimit(struct ratelimit_state *rs, const char *func);
#define __ratelimit(rs) ks_ratelimit((rs), __func__)
#define ks_ratelimited(print, ...)                                           \
	do {                                                                 \
		static DEFINE_RATELIMIT_STATE(_rs, DEFAULT_RATELIMIT_INTERVAL, \
					      DEFAULT_RATELIMIT_BURST);      \
		if (__ratelimit(&_rs))                                       \
			print(__VA_ARGS__);                                  \
	} while (0)
/* Moves the stub's clock on by that many milliseconds (jiffies at HZ 1000). */
void ks_advance_ms(unsigned long ms);

/* ---- the calling task and its signals --------------------------------- */

/*
 * Each thread is a task; a test marks a signal pending on the thread that
 * then calls into the driver. Nothing delivers it: it stays until cleared.
 */
struct task_struct;
struct task_struct *ks_current(void);
int signal_pending(struct task_struct *task);
void ks_set_signal_pending(bool pending);
#ifndef __cplusplus
#define current ks_current()
#endif

/* ---- memory and strings ---------------------------------------------- */

void *kcalloc(size_t n, size_t size, int flags);
void *kzalloc(size_t size, int flags);
void kfree(const void *p);
ssize_t strscpy(char *dst, const char *src, size_t size);

/* ---- modules ---------------------------------------------------------- */

struct module {
	const char *name;
};
extern struct module ks_this_module;
#define THIS_MODULE (&ks_this_module)
#define MODULE_LICENSE(x)
#define MODULE_DESCRIPTION(x)
#define MODULE_SOFTDEP(x)
int init_module(void);
void cleanup_module(void);

/* ---- device numbers, cdev, class, devices ------------------------------ */

#define MINORBITS 20
#define MINORMASK ((1U << MINORBITS) - 1)
#define MAJOR(dev) ((unsigned int)((dev) >> MINORBITS))
#define MINOR(dev) ((unsigned int)((dev) & MINORMASK))
#define MKDEV(ma, mi) (((dev_t)(ma) << MINORBITS) | (mi))

struct inode;
struct file;
struct poll_table_struct;

struct file_operations {
	struct module *owner;
	loff_t (*llseek)(struct file *, loff_t, int);
	ssize_t (*read)(struct file *, char __user *, size_t, loff_t *);
	ssize_t (*write)(struct file *, const char __user *, size_t, loff_t *);
	__poll_t (*poll)(struct file *, struct poll_table_struct *);
	long (*unlocked_ioctl)(struct file *, unsigned int, unsigned long);
	long (*compat_ioctl)(struct file *, unsigned int, unsigned long);
	int (*mmap)(struct file *, void *);
	int (*open)(struct inode *, struct file *);
	int (*release)(struct inode *, struct file *);
};

struct cdev {
	struct module *owner;
	const struct file_operations *ops;
	dev_t dev;
	unsigned int count;
};

struct inode {
	struct cdev *i_cdev;
};

struct file {
	unsigned int f_flags;
	void *private_data;
};

/* A C++ test cannot name a struct "class"; it sees the same layout as ks_class. */
#ifdef __cplusplus
#define KS_CLASS ks_class
#else
#define KS_CLASS class
#endif

struct KS_CLASS {
	char name[64];
	struct module *owner;
};

struct device {
	char name[64];
	struct KS_CLASS *cls;
	struct device *parent;
	dev_t devt;
	void *driver_data;
};

int alloc_chrdev_region(dev_t *dev, unsigned int firstminor,
			unsigned int count, const char *name);
void unregister_chrdev_region(dev_t from, unsigned int count);
void cdev_init(struct cdev *cdev, const struct file_operations *fops);
int cdev_add(struct cdev *cdev, dev_t dev, unsigned int count);
void cdev_del(struct cdev *cdev);
struct KS_CLASS *class_create(struct module *owner, const char *name);
void class_destroy(struct KS_CLASS *cls);
struct device *device_create(struct KS_CLASS *cls, struct device *parent,
			     dev_t devt, void *drvdata, const char *fmt, ...)
	__attribute__((format(printf, 5, 6)));
void device_destroy(struct KS_CLASS *cls, dev_t devt);
static inline void dev_set_drvdata(struct device *dev, void *data)
{
	dev->driver_data = data;
}
static inline void *dev_get_drvdata(const struct device *dev)
{
	return dev->driver_data;
}
#define dev_err(dev, ...) ks_log(3, (dev)->name, __VA_ARGS__)
#define dev_info(dev, ...) ks_log(6, (dev)->name, __VA_ARGS__)
#define dev_err_ratelimited(dev, ...) ks_ratelimited(dev_err, dev, __VA_ARGS__)

/* The character devices the driver added, by device number (NULL if none). */
struct cdev *ks_cdev_find(dev_t dev);
/* The class device of that name (NULL if none). */
struct device *ks_device_find(const char *name);

/* ---- mutexes and wait queues ------------------------------------------ */

struct mutex {
	pthread_mutex_t m;
	const char *name;
};
void ks_mutex_init(struct mutex *lock, const char *name);
#define mutex_init(lock) ks_mutex_init((lock), #lock)
void mutex_lock(struct mutex *lock);
int mutex_lock_interruptible(struct mutex *lock);
void mutex_unlock(struct mutex *lock);

typedef struct wait_queue_head {
	pthread_mutex_t m;
	pthread_cond_t c;
	const char *name;
	int sleepers;
	int signalled;
	unsigned long wakeups;
} wait_queue_head_t;
void ks_waitqueue_init(wait_queue_head_t *wq, const char *name);
#define init_waitqueue_head(wq) ks_waitqueue_init((wq), #wq)
void ks_wait_begin(wait_queue_head_t *wq);
/* Sleeps once; nonzero when a signal ended the sleep. */
int ks_wait_sleep(wait_queue_head_t *wq);
void ks_wait_end(wait_queue_head_t *wq);
#define wait_event_interruptible(wq, cond)                        \
	({                                                        \
		int __ret = 0;                                    \
		ks_wait_begin(&(wq));                             \
		while (!(cond)) {                                 \
			if (ks_wait_sleep(&(wq))) {               \
				__ret = -ERESTARTSYS;             \
				break;                            \
			}                                         \
		}                                                 \
		ks_wait_end(&(wq));                               \
		__ret;                                            \
	})
void wake_up_interruptible(wait_queue_head_t *wq);
/* Threads asleep on the queue now. */
int ks_wait_sleepers(wait_queue_head_t *wq);
/* Delivers a signal to a thread asleep on the queue. */
void ks_wait_signal(wait_queue_head_t *wq);

typedef struct poll_table_struct {
	int registrations;
	wait_queue_head_t *queue;
} poll_table;
void poll_wait(struct file *filp, wait_queue_head_t *wq, poll_table *pt);

#define EPOLLIN 0x0001
#define EPOLLOUT 0x0004
#define EPOLLRDNORM 0x0040
#define EPOLLWRNORM 0x0100
/* The same values as user space's <poll.h>, which a test may include too. */
#ifndef POLLIN
#define POLLIN EPOLLIN
#define POLLOUT EPOLLOUT
#define POLLRDNORM EPOLLRDNORM
#define POLLWRNORM EPOLLWRNORM
#endif

/* ---- user copies ------------------------------------------------------- */

unsigned long copy_to_user(void __user *to, const void *from, unsigned long n);
unsigned long copy_from_user(void *to, const void __user *from, unsigned long n);

/* ---- record FIFO with 2-byte lengths ------------------------------------ */

struct ks_kfifo {
	unsigned int in;
	unsigned int out;
	unsigned int mask;
	unsigned char *data;
};
#define STRUCT_KFIFO_REC_2(size)                \
	struct {                                \
		struct ks_kfifo kfifo;          \
		unsigned char buf[(size)];      \
	}
void ks_kfifo_init(struct ks_kfifo *fifo, unsigned char *buf, unsigned int size);
unsigned int ks_kfifo_in_r(struct ks_kfifo *fifo, const void *buf, unsigned int len);
int ks_kfifo_to_user_r(struct ks_kfifo *fifo, void __user *to,
		       unsigned long len, unsigned int *copied);
unsigned int ks_kfifo_len(struct ks_kfifo *fifo);
unsigned int ks_kfifo_avail_r(struct ks_kfifo *fifo);
#define INIT_KFIFO(f) ks_kfifo_init(&(f).kfifo, (f).buf, sizeof((f).buf))
#define kfifo_in(f, buf, n) ks_kfifo_in_r(&(f)->kfifo, (buf), (n))
#define kfifo_to_user(f, to, len, copied) \
	ks_kfifo_to_user_r(&(f)->kfifo, (to), (len), (copied))
#define kfifo_len(f) ks_kfifo_len(&(f)->kfifo)
#define kfifo_is_empty(f) (ks_kfifo_len(&(f)->kfifo) == 0)
#define kfifo_size(f) ((f)->kfifo.mask + 1)
#define kfifo_avail(f) ks_kfifo_avail_r(&(f)->kfifo)

/* ---- rpmsg bus ------------------------------------------------------------ */

#define RPMSG_NAME_SIZE 32
#define RPMSG_ADDR_ANY 0xFFFFFFFF

struct rpmsg_device_id {
	char name[RPMSG_NAME_SIZE];
};

struct rpmsg_endpoint;

#if LINUX_VERSION_CODE < KS_VERSION(4, 9, 0)
struct rpmsg_channel {
	struct device dev;
	struct rpmsg_device_id id;
	u32 src;
	u32 dst;
	struct rpmsg_endpoint *ept;
};
#define ks_channel rpmsg_channel
typedef void (*rpmsg_rx_cb_t)(struct rpmsg_channel *, void *, int, void *, u32);
#else
struct rpmsg_device {
	struct device dev;
	struct rpmsg_device_id id;
	u32 src;
	u32 dst;
	struct rpmsg_endpoint *ept;
};
#define ks_channel rpmsg_device
typedef int (*rpmsg_rx_cb_t)(struct rpmsg_device *, void *, int, void *, u32);
struct rpmsg_channel_info {
	char name[RPMSG_NAME_SIZE];
	u32 src;
	u32 dst;
};
#endif

struct rpmsg_endpoint {
	struct ks_channel *rpdev;
	rpmsg_rx_cb_t cb;
	void *priv;
	u32 addr;
};

struct device_driver {
	const char *name;
	struct module *owner;
};

struct rpmsg_driver {
	struct device_driver drv;
	const struct rpmsg_device_id *id_table;
	int (*probe)(struct ks_channel *);
	void (*remove)(struct ks_channel *);
	rpmsg_rx_cb_t callback;
};

int register_rpmsg_driver(struct rpmsg_driver *drv);
void unregister_rpmsg_driver(struct rpmsg_driver *drv);
void rpmsg_destroy_ept(struct rpmsg_endpoint *ept);
#if LINUX_VERSION_CODE < KS_VERSION(4, 9, 0)
struct rpmsg_endpoint *rpmsg_create_ept(struct rpmsg_channel *chan,
					rpmsg_rx_cb_t cb, void *priv, u32 addr);
int rpmsg_send_offchannel_raw(struct rpmsg_channel *chan, u32 src, u32 dst,
			      void *data, int len, bool wait);
#else
struct rpmsg_endpoint *rpmsg_create_ept(struct rpmsg_device *rpdev,
					rpmsg_rx_cb_t cb, void *priv,
					struct rpmsg_channel_info chinfo);
int rpmsg_sendto(struct rpmsg_endpoint *ept, void *data, int len, u32 dst);
int rpmsg_trysendto(struct rpmsg_endpoint *ept, void *data, int len, u32 dst);
#endif

/* The bus as the test drives it. */
struct ks_sent {
	u32 src;
	u32 dst;
	int len;
	unsigned char data[1024];
	/* Endpoints of the channel, its own one excluded, alive at the send. */
	int live_epts;
	bool wait;
};
/* Announces a channel; the registered driver is probed if the name matches. */
struct ks_channel *ks_channel_add(const char *name, u32 src, u32 dst);
/* Result of the last probe, 0 or an error. */
int ks_channel_probe_result(struct ks_channel *chan);
bool ks_channel_bound(struct ks_channel *chan);
/* The channel goes away (detached first when bound). */
void ks_channel_remove(struct ks_channel *chan);
/* A message from the firmware at address src to local address dst; false when no endpoint has dst. */
bool ks_deliver(struct ks_channel *chan, u32 dst, const void *data, int len, u32 src);
int ks_sent_count(void);
const struct ks_sent *ks_sent_get(int i);
/* Sends on an endpoint that no longer existed (must stay 0). */
int ks_stale_sends(void);

#ifdef __cplusplus
}
#endif

#endif

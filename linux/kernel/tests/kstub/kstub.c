/*
 * Our user-space stand-in for the kernel services of rpmsg_varda (see
 * kstub.h). One lock guards the bookkeeping; it is never held while the
 * driver's own code runs, since that code calls back in.
 */
#include "kstub.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Size of each object table; a NULL pointer, or a false `live` for a region, marks a slot as free
   for reuse. */
#define KS_MAX_OBJECTS 64
#define KS_MAX_LINES 4096

struct module ks_this_module = { "rpmsg_varda" };

static pthread_mutex_t ks_lock = PTHREAD_MUTEX_INITIALIZER;
/* Held across a receive callback, as the bus holds an endpoint's callback lock. */
static pthread_mutex_t ks_cb_lock = PTHREAD_MUTEX_INITIALIZER;

/* For each fault point: the calls since the last reset, the absolute call number that is to fail
   (0 for none), and the error it then returns. */
static int calls[KS_F_COUNT];
static int fail_at[KS_F_COUNT];
static int fail_err[KS_F_COUNT];

static struct ks_log_line logs[KS_MAX_LINES];
static int log_count;
static char events[KS_MAX_LINES][96];
static int event_count;
static struct ks_sent sents[KS_MAX_LINES];
static int sent_count;
/* Sends refused with -ENODEV because the endpoint they needed was no longer in `epts`, or the
   channel was unknown. */
static int stale_sends;

/* A balance, not a total: up by one for an allocation, down by one for a kfree() of a non-NULL
   pointer. */
static int allocs;
static struct class *classes[KS_MAX_OBJECTS];
static struct {
	dev_t first;
	unsigned int count;
	bool live;
} regions[KS_MAX_OBJECTS];
static struct cdev *cdevs[KS_MAX_OBJECTS];
static struct device *devices[KS_MAX_OBJECTS];
static struct rpmsg_driver *driver;
static struct rpmsg_endpoint *epts[KS_MAX_OBJECTS];
static struct {
	struct ks_channel *chan;
	bool bound;
	int probe_result;
} channels[KS_MAX_OBJECTS];
/* ks_reset() leaves this alone, so regions made after a reset get other majors than those made
   before it. */
static unsigned int next_major = 240;
/* Starts above 0, which a rate limit takes for "never began". */
static unsigned long jiffies = 1;
/* Bumped by ks_reset(). Rate limit states belong to the callers, out of the reset's reach, so each
   one is compared with this on use and cleared if it differs. */
static unsigned int generation = 1;

static void event(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* Takes no lock itself, because most callers already hold ks_lock, which is not recursive. Long
   lines are cut to fit 95 characters and a NUL; once the array is full, new events are dropped. */
static void event(const char *fmt, ...)
{
	va_list ap;

	if (event_count >= KS_MAX_LINES)
		return;
	va_start(ap, fmt);
	vsnprintf(events[event_count++], sizeof(events[0]), fmt, ap);
	va_end(ap);
}

/* Returns the error to fail with, or 0. Called with ks_lock held. */
static int hit(enum ks_fault f)
{
	/* Counts first, then compares, so the failing call is counted too. With 3 calls made,
	   ks_fail(f, 1, err) sets fail_at to 4; the next call raises the count to 4 and fails. */
	calls[f]++;
	if (fail_at[f] && calls[f] == fail_at[f]) {
		/* One shot: the fault disarms itself, and later calls succeed until ks_fail() arms it
		   again. */
		fail_at[f] = 0;
		return fail_err[f];
	}
	return 0;
}

static int hit_locked(enum ks_fault f)
{
	int err;

	pthread_mutex_lock(&ks_lock);
	err = hit(f);
	pthread_mutex_unlock(&ks_lock);
	return err;
}

/* Compares pointer values without following them, so `p` may point to freed memory. A NULL `p`
   finds the first free slot, which is how put_slot() uses it. Called with ks_lock held. */
static int slot_of(void **table, const void *p)
{
	for (int i = 0; i < KS_MAX_OBJECTS; i++)
		if (table[i] == p)
			return i;
	return -1;
}

static void put_slot(void **table, void *p)
{
	int i = slot_of(table, NULL);

	if (i < 0) {
		event("ERROR: too many objects");
		return;
	}
	table[i] = p;
}

static int count_slots(void **table)
{
	int n = 0;

	for (int i = 0; i < KS_MAX_OBJECTS; i++)
		n += table[i] != NULL;
	return n;
}

/* `nth` counts from now, 1 being the very next call. Arming the same fault again replaces the
   earlier setting. */
void ks_fail(enum ks_fault f, int nth, int err)
{
	pthread_mutex_lock(&ks_lock);
	fail_at[f] = calls[f] + nth;
	fail_err[f] = err;
	pthread_mutex_unlock(&ks_lock);
}

int ks_calls(enum ks_fault f)
{
	int n;

	pthread_mutex_lock(&ks_lock);
	n = calls[f];
	pthread_mutex_unlock(&ks_lock);
	return n;
}

/* Frees the classes, devices, endpoints and channels, which the stub allocated itself, so pointers
   to them from before are invalid afterwards. The driver's remove is not called. */
void ks_reset(void)
{
	pthread_mutex_lock(&ks_lock);
	memset(calls, 0, sizeof(calls));
	/* fail_err can keep its old values, since it is read only when fail_at is set. */
	memset(fail_at, 0, sizeof(fail_at));
	log_count = event_count = sent_count = stale_sends = 0;
	allocs = 0;
	for (int i = 0; i < KS_MAX_OBJECTS; i++) {
		free(classes[i]);
		classes[i] = NULL;
		regions[i].live = false;
		/* Just forgotten, not freed: a cdev is the caller's own memory, handed in through
		   cdev_add(). */
		cdevs[i] = NULL;
		free(devices[i]);
		devices[i] = NULL;
		free(epts[i]);
		epts[i] = NULL;
		free(channels[i].chan);
		channels[i].chan = NULL;
	}
	driver = NULL;
	jiffies = 1;
	generation++;
	pthread_mutex_unlock(&ks_lock);
	/* The flag is thread-local, so this clears it for the calling thread alone. */
	ks_set_signal_pending(false);
}

int ks_log_count(void)
{
	return log_count;
}

/* Points into the static array, so there is nothing to free; after a reset the same entry is
   filled again by new lines. */
const struct ks_log_line *ks_log_get(int i)
{
	return i >= 0 && i < log_count ? &logs[i] : NULL;
}

int ks_event_count(void)
{
	return event_count;
}

const char *ks_event_get(int i)
{
	return i >= 0 && i < event_count ? events[i] : NULL;
}

/* All counts are taken under one hold of ks_lock, so they belong to the same moment. `epts`
   includes the endpoints that bind() makes for the channels themselves. */
struct ks_live ks_live_objects(void)
{
	struct ks_live l;

	pthread_mutex_lock(&ks_lock);
	l.allocs = allocs;
	l.classes = count_slots((void **)classes);
	l.regions = 0;
	for (int i = 0; i < KS_MAX_OBJECTS; i++)
		l.regions += regions[i].live;
	l.cdevs = count_slots((void **)cdevs);
	l.devices = count_slots((void **)devices);
	l.drivers = driver != NULL;
	l.epts = count_slots((void **)epts);
	pthread_mutex_unlock(&ks_lock);
	return l;
}

void ks_log(int level, const char *dev, const char *fmt, ...)
{
	/* The line is built in a local variable and ks_lock taken just to store it. The initializer
	   zeroes the rest, so a NULL `dev` leaves an empty device name. */
	struct ks_log_line line = { .level = level };
	va_list ap;

	if (dev)
		snprintf(line.dev, sizeof(line.dev), "%s", dev);
	va_start(ap, fmt);
	vsnprintf(line.text, sizeof(line.text), fmt, ap);
	va_end(ap);
	pthread_mutex_lock(&ks_lock);
	if (log_count < KS_MAX_LINES)
		logs[log_count++] = line;
	pthread_mutex_unlock(&ks_lock);
}

/* ---- rate limits and the clock ------------------------------------------- */

int ks_ratelimit(struct ratelimit_state *rs, const char *func)
{
	/* A window opens at the first call and lasts `interval` jiffies. Up to `burst` calls in it
	   return 1, the others return 0 and are counted. With a burst of 10, 12 calls print ten and
	   miss two, and the first call after the window logs "2 callbacks suppressed". */
	int missed = 0, ok;

	pthread_mutex_lock(&ks_lock);
	if (rs->generation != generation) {
		rs->generation = generation;
		rs->printed = rs->missed = 0;
		rs->begin = 0;
	}
	if (!rs->begin)
		rs->begin = jiffies;
	/* The signed difference stays right when jiffies wraps. A call exactly `interval` after the
	   beginning still falls in the old window. */
	if ((long)(jiffies - (rs->begin + rs->interval)) > 0) {
		missed = rs->missed;
		rs->missed = 0;
		rs->begin = jiffies;
		rs->printed = 0;
	}
	ok = rs->burst > rs->printed;
	if (ok)
		rs->printed++;
	else
		rs->missed++;
	pthread_mutex_unlock(&ks_lock);
	/* Must wait until ks_lock is released, since ks_log() takes it. */
	if (missed)
		ks_log(4, NULL, "%s: %d callbacks suppressed\n", func, missed);
	return ok;
}

void ks_advance_ms(unsigned long ms)
{
	pthread_mutex_lock(&ks_lock);
	/* Integer division drops fractions of a jiffy: were HZ 100, 25 ms would add 2. */
	jiffies += ms * HZ / 1000;
	pthread_mutex_unlock(&ks_lock);
}

/* ---- tasks and signals ------------------------------------------------------ */

struct task_struct {
	bool sigpending;
};

/* Each thread is a task of its own, so a pending signal set in one thread is invisible to the
   others. */
static __thread struct task_struct this_task;

struct task_struct *ks_current(void)
{
	return &this_task;
}

int signal_pending(struct task_struct *task)
{
	return task->sigpending;
}

/* Affects the calling thread only. To interrupt another thread asleep on a wait queue, use
   ks_wait_signal(). */
void ks_set_signal_pending(bool pending)
{
	this_task.sigpending = pending;
}

/* ---- memory -------------------------------------------------------------- */

void *kcalloc(size_t n, size_t size, int flags)
{
	void *p;

	(void)flags;
	pthread_mutex_lock(&ks_lock);
	if (hit(KS_F_ALLOC)) {
		pthread_mutex_unlock(&ks_lock);
		return NULL;
	}
	p = calloc(n, size);
	allocs++;
	event("alloc");
	pthread_mutex_unlock(&ks_lock);
	return p;
}

/* Goes through kcalloc(), so both share the KS_F_ALLOC count: an armed fault hits whichever is
   called at that point. */
void *kzalloc(size_t size, int flags)
{
	return kcalloc(1, size, flags);
}

void kfree(const void *p)
{
	/* Returns before the count is touched, so freeing NULL does not upset the balance of `allocs`. */
	if (!p)
		return;
	pthread_mutex_lock(&ks_lock);
	allocs--;
	event("free");
	pthread_mutex_unlock(&ks_lock);
	free((void *)p);
}

ssize_t strscpy(char *dst, const char *src, size_t size)
{
	size_t n = strnlen(src, size);

	if (size == 0)
		return -E2BIG;
	/* strnlen() stops at `size`, so this means no NUL was found in that range and the string must
	   be cut. With size 4, "abc" returns 3, while "abcd" stores "abc" and returns -E2BIG. */
	if (n == size) {
		memcpy(dst, src, size - 1);
		dst[size - 1] = '\0';
		return -E2BIG;
	}
	memcpy(dst, src, n + 1);
	return (ssize_t)n;
}

/* ---- regions, cdevs, class, devices -------------------------------------- */

int alloc_chrdev_region(dev_t *dev, unsigned int firstminor,
			unsigned int count, const char *name)
{
	int err;

	pthread_mutex_lock(&ks_lock);
	err = hit(KS_F_CHRDEV_REGION);
	if (!err) {
		for (int i = 0; i < KS_MAX_OBJECTS; i++) {
			if (!regions[i].live) {
				regions[i].first = MKDEV(next_major++, firstminor);
				regions[i].count = count;
				regions[i].live = true;
				*dev = regions[i].first;
				break;
			}
		}
		event("alloc_chrdev_region %u:%u %u %s", MAJOR(*dev), MINOR(*dev),
		      count, name);
	}
	pthread_mutex_unlock(&ks_lock);
	return err;
}

void unregister_chrdev_region(dev_t from, unsigned int count)
{
	bool found = false;

	pthread_mutex_lock(&ks_lock);
	for (int i = 0; i < KS_MAX_OBJECTS; i++) {
		/* Both the first number and the count must match what was allocated; giving back part of a
		   region is recorded as an error. */
		if (regions[i].live && regions[i].first == from &&
		    regions[i].count == count) {
			regions[i].live = false;
			found = true;
			break;
		}
	}
	if (found)
		event("unregister_chrdev_region %u:%u %u", MAJOR(from), MINOR(from), count);
	else
		event("ERROR: release of unknown region %u:%u %u", MAJOR(from),
		      MINOR(from), count);
	pthread_mutex_unlock(&ks_lock);
}

void cdev_init(struct cdev *cdev, const struct file_operations *fops)
{
	/* Wipes the number and count as well, so it has to come before cdev_add(), which fills them
	   in. */
	memset(cdev, 0, sizeof(*cdev));
	cdev->ops = fops;
}

int cdev_add(struct cdev *cdev, dev_t dev, unsigned int count)
{
	int err;

	pthread_mutex_lock(&ks_lock);
	err = hit(KS_F_CDEV_ADD);
	if (!err) {
		cdev->dev = dev;
		cdev->count = count;
		/* The table keeps the caller's pointer, so the cdev's memory must stay valid until
		   cdev_del(); ks_cdev_find() reads through it. */
		put_slot((void **)cdevs, cdev);
		event("cdev_add %u:%u %u", MAJOR(dev), MINOR(dev), count);
	}
	pthread_mutex_unlock(&ks_lock);
	return err;
}

void cdev_del(struct cdev *cdev)
{
	int i;

	pthread_mutex_lock(&ks_lock);
	i = slot_of((void **)cdevs, cdev);
	if (i >= 0) {
		cdevs[i] = NULL;
		event("cdev_del %u:%u", MAJOR(cdev->dev), MINOR(cdev->dev));
	} else {
		event("ERROR: cdev_del of a cdev never added");
	}
	pthread_mutex_unlock(&ks_lock);
}

/* Matches the first number of a cdev only, not the further ones its count covers. NULL if there is
   none. */
struct cdev *ks_cdev_find(dev_t dev)
{
	struct cdev *found = NULL;

	pthread_mutex_lock(&ks_lock);
	for (int i = 0; i < KS_MAX_OBJECTS; i++)
		if (cdevs[i] && cdevs[i]->dev == dev)
			found = cdevs[i];
	pthread_mutex_unlock(&ks_lock);
	return found;
}

struct class *class_create(struct module *owner, const char *name)
{
	struct class *cls;
	int err;

	pthread_mutex_lock(&ks_lock);
	err = hit(KS_F_CLASS_CREATE);
	if (err) {
		pthread_mutex_unlock(&ks_lock);
		/* Failure comes back as an error pointer, not NULL, so the caller has to test it with
		   IS_ERR(). */
		return ERR_PTR(err);
	}
	cls = calloc(1, sizeof(*cls));
	snprintf(cls->name, sizeof(cls->name), "%s", name);
	cls->owner = owner;
	put_slot((void **)classes, cls);
	event("class_create %s", name);
	pthread_mutex_unlock(&ks_lock);
	return cls;
}

void class_destroy(struct class *cls)
{
	int i;

	pthread_mutex_lock(&ks_lock);
	i = slot_of((void **)classes, cls);
	if (i >= 0) {
		/* Recorded before the free, since the name lives inside the class. */
		event("class_destroy %s", cls->name);
		classes[i] = NULL;
		free(cls);
	} else {
		event("ERROR: class_destroy of an unknown class");
	}
	pthread_mutex_unlock(&ks_lock);
}

struct device *device_create(struct class *cls, struct device *parent,
			     dev_t devt, void *drvdata, const char *fmt, ...)
{
	struct device *dev;
	va_list ap;
	int err;

	pthread_mutex_lock(&ks_lock);
	err = hit(KS_F_DEVICE_CREATE);
	if (err) {
		pthread_mutex_unlock(&ks_lock);
		return ERR_PTR(err);
	}
	/* An unknown class is recorded but not refused: the device is still created, and the event log
	   shows the mistake. */
	if (slot_of((void **)classes, cls) < 0)
		event("ERROR: device_create in an unknown class");
	dev = calloc(1, sizeof(*dev));
	dev->cls = cls;
	dev->parent = parent;
	dev->devt = devt;
	dev->driver_data = drvdata;
	va_start(ap, fmt);
	vsnprintf(dev->name, sizeof(dev->name), fmt, ap);
	va_end(ap);
	put_slot((void **)devices, dev);
	event("device_create %s %u:%u parent=%s drvdata=%s", dev->name, MAJOR(devt),
	      MINOR(devt), parent ? "yes" : "none", drvdata ? "yes" : "none");
	pthread_mutex_unlock(&ks_lock);
	return dev;
}

/* Finds the device by class and number, so the caller need not keep the pointer. The device is
   freed here, which ends the validity of pointers from device_create() and ks_device_find(). */
void device_destroy(struct class *cls, dev_t devt)
{
	bool found = false;

	pthread_mutex_lock(&ks_lock);
	for (int i = 0; i < KS_MAX_OBJECTS; i++) {
		if (devices[i] && devices[i]->cls == cls && devices[i]->devt == devt) {
			event("device_destroy %s", devices[i]->name);
			free(devices[i]);
			devices[i] = NULL;
			found = true;
			break;
		}
	}
	if (!found)
		event("ERROR: device_destroy of an unknown device %u:%u", MAJOR(devt),
		      MINOR(devt));
	pthread_mutex_unlock(&ks_lock);
}

struct device *ks_device_find(const char *name)
{
	struct device *found = NULL;

	pthread_mutex_lock(&ks_lock);
	for (int i = 0; i < KS_MAX_OBJECTS; i++)
		if (devices[i] && strcmp(devices[i]->name, name) == 0)
			found = devices[i];
	pthread_mutex_unlock(&ks_lock);
	return found;
}

/* ---- mutexes and wait queues ---------------------------------------------- */

void ks_mutex_init(struct mutex *lock, const char *name)
{
	pthread_mutex_init(&lock->m, NULL);
	lock->name = name;
	pthread_mutex_lock(&ks_lock);
	event("mutex_init %s", name);
	pthread_mutex_unlock(&ks_lock);
}

void mutex_lock(struct mutex *lock)
{
	pthread_mutex_lock(&lock->m);
}

int mutex_lock_interruptible(struct mutex *lock)
{
	/* An armed fault plays the part of a signal that arrives before the lock is taken. The mutex
	   is then not held, so the caller must not unlock it. Without a fault this blocks like
	   mutex_lock(). */
	int err = hit_locked(KS_F_MUTEX_INTR);

	if (err)
		return err;
	pthread_mutex_lock(&lock->m);
	return 0;
}

void mutex_unlock(struct mutex *lock)
{
	pthread_mutex_unlock(&lock->m);
}

void ks_waitqueue_init(wait_queue_head_t *wq, const char *name)
{
	pthread_mutex_init(&wq->m, NULL);
	pthread_cond_init(&wq->c, NULL);
	wq->name = name;
	wq->sleepers = 0;
	wq->signalled = 0;
	wq->wakeups = 0;
	pthread_mutex_lock(&ks_lock);
	event("init_waitqueue_head %s", name);
	pthread_mutex_unlock(&ks_lock);
}

/* Holds the queue's mutex from here to ks_wait_end(), apart from the sleep itself. A waiter that
   tests its condition in between cannot miss a wakeup, because wake_up_interruptible() needs the
   same mutex. */
void ks_wait_begin(wait_queue_head_t *wq)
{
	pthread_mutex_lock(&wq->m);
}

/* Returns 1 if a signal ended the sleep and 0 otherwise. A 0 does not prove the condition holds,
   as pthread_cond_wait() may wake spuriously, so the caller has to test it again. Called with
   wq->m held. */
int ks_wait_sleep(wait_queue_head_t *wq)
{
	/* A signal raised before the sleep began is taken here; otherwise its broadcast would have
	   gone unheard and the thread would sleep on. */
	if (wq->signalled) {
		wq->signalled = 0;
		return 1;
	}
	/* Raised under wq->m, which is next released inside pthread_cond_wait(). Whoever reads a
	   non-zero count through ks_wait_sleepers() therefore knows that a thread has reached the
	   wait. */
	wq->sleepers++;
	pthread_cond_wait(&wq->c, &wq->m);
	wq->sleepers--;
	if (wq->signalled) {
		wq->signalled = 0;
		return 1;
	}
	return 0;
}

void ks_wait_end(wait_queue_head_t *wq)
{
	pthread_mutex_unlock(&wq->m);
}

void wake_up_interruptible(wait_queue_head_t *wq)
{
	pthread_mutex_lock(&wq->m);
	/* Counts calls, whether or not anyone was asleep. */
	wq->wakeups++;
	pthread_cond_broadcast(&wq->c);
	pthread_mutex_unlock(&wq->m);
}

int ks_wait_sleepers(wait_queue_head_t *wq)
{
	int n;

	pthread_mutex_lock(&wq->m);
	n = wq->sleepers;
	pthread_mutex_unlock(&wq->m);
	return n;
}

/* There is one flag for the whole queue: the broadcast wakes every sleeper, but the first to get
   the mutex consumes the flag, and the others return 0 as from a plain wakeup. */
void ks_wait_signal(wait_queue_head_t *wq)
{
	pthread_mutex_lock(&wq->m);
	wq->signalled = 1;
	pthread_cond_broadcast(&wq->c);
	pthread_mutex_unlock(&wq->m);
}

void poll_wait(struct file *filp, wait_queue_head_t *wq, poll_table *pt)
{
	(void)filp;
	/* A NULL table means the caller wants no registration. Nothing sleeps here; the call just
	   notes the queue. */
	if (pt) {
		pt->registrations++;
		pt->queue = wq;
	}
}

/* ---- user copies ---------------------------------------------------------- */

static bool user_fault(const void *p, unsigned long n)
{
	/* Low addresses count as unmapped, but a copy of zero bytes succeeds whatever the pointer is. */
	return n && (uintptr_t)p < KS_BAD_USER_LIMIT;
}

unsigned long copy_to_user(void __user *to, const void *from, unsigned long n)
{
	/* Returns the number of bytes not copied. A fault is all or nothing here, so that is either
	   `n` or 0. */
	if (user_fault(to, n))
		return n;
	if (n)
		memcpy(to, from, n);
	return 0;
}

unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
	if (user_fault(from, n)) {
		/* On a fault the destination is zeroed, so the caller is not left with stale bytes in its
		   buffer. */
		memset(to, 0, n);
		return n;
	}
	if (n)
		memcpy(to, from, n);
	return 0;
}

/* ---- record FIFO ------------------------------------------------------------
 * One producer and one consumer without a lock between them: the producer
 * publishes `in` after the bytes, the consumer publishes `out` after it has
 * taken them.
 */

void ks_kfifo_init(struct ks_kfifo *fifo, unsigned char *buf, unsigned int size)
{
	fifo->in = 0;
	fifo->out = 0;
	/* `size` must be a power of two, since positions are wrapped with this mask. `in` and `out`
	   themselves run on freely and are masked only when the buffer is accessed. */
	fifo->mask = size - 1;
	fifo->data = buf;
}

unsigned int ks_kfifo_len(struct ks_kfifo *fifo)
{
	/* `out` is read before `in`: in the other order the consumer could move `out` past the older
	   `in`, and the difference would turn huge. Unsigned subtraction survives the wrap: in = 3 and
	   out = 0xfffffffe give 5 bytes. */
	unsigned int out = __atomic_load_n(&fifo->out, __ATOMIC_ACQUIRE);

	return __atomic_load_n(&fifo->in, __ATOMIC_ACQUIRE) - out;
}

unsigned int ks_kfifo_avail_r(struct ks_kfifo *fifo)
{
	/* Largest record that still fits, after the 2 bytes that hold its length; those also cap it at
	   65535. A 16-byte FIFO with 4 bytes used has 12 free and room for a record of 10. */
	unsigned int room = fifo->mask + 1 - ks_kfifo_len(fifo);

	if (room <= 2)
		return 0;
	return room - 2 > 65535 ? 65535 : room - 2;
}

unsigned int ks_kfifo_in_r(struct ks_kfifo *fifo, const void *buf, unsigned int len)
{
	unsigned int size = fifo->mask + 1;
	unsigned int in = fifo->in;
	unsigned int off, first;

	/* A record goes in whole or not at all. With 16 bytes and 10 used, a length of 5 needs 7, more
	   than the 6 free, so nothing is written and 0 is returned. */
	if ((size_t)len + 2 > size - ks_kfifo_len(fifo))
		return 0;
	fifo->data[in & fifo->mask] = len & 0xff;
	fifo->data[(in + 1) & fifo->mask] = (len >> 8) & 0xff;
	off = (in + 2) & fifo->mask;
	/* The data may run over the end of the buffer. With size 16, in = 12 and len = 5, the length
	   goes to 12 and 13, two bytes to 14 and 15, and the other three to the start. */
	first = len < size - off ? len : size - off;
	memcpy(fifo->data + off, buf, first);
	memcpy(fifo->data, (const unsigned char *)buf + first, len - first);
	/* The release store pairs with the consumer's acquire load of `in`: a consumer that sees the
	   new value also sees the record's bytes. */
	__atomic_store_n(&fifo->in, in + len + 2, __ATOMIC_RELEASE);
	return len;
}

int ks_kfifo_to_user_r(struct ks_kfifo *fifo, void __user *to,
		       unsigned long len, unsigned int *copied)
{
	unsigned int size = fifo->mask + 1;
	unsigned int out = fifo->out;
	unsigned int n, off, first;

	if (__atomic_load_n(&fifo->in, __ATOMIC_ACQUIRE) == out) {
		*copied = 0;
		return 0;
	}
	/* The length is stored low byte first: 0x2c, 0x01 is 300. */
	n = fifo->data[out & fifo->mask] | (fifo->data[(out + 1) & fifo->mask] << 8);
	if (len > n)
		len = n;
	off = (out + 2) & fifo->mask;
	first = len < size - off ? len : size - off;
	/* On a fault `out` stays where it is, so the record can be read again. */
	if (copy_to_user(to, fifo->data + off, first) ||
	    copy_to_user((char *)to + first, fifo->data, len - first)) {
		*copied = 0;
		return -EFAULT;
	}
	/* Moves past the whole record even if the reader took less: a 10-byte record read with len 4
	   copies 4 bytes, advances `out` by 12 and drops the other 6. */
	__atomic_store_n(&fifo->out, out + n + 2, __ATOMIC_RELEASE);
	*copied = len;
	return 0;
}

/* ---- rpmsg bus -------------------------------------------------------------- */

static int channel_slot(struct ks_channel *chan)
{
	for (int i = 0; i < KS_MAX_OBJECTS; i++)
		if (channels[i].chan == chan)
			return i;
	return -1;
}

/* Called with ks_lock held. */
static struct rpmsg_endpoint *ept_new(struct ks_channel *chan, rpmsg_rx_cb_t cb,
				      void *priv, u32 addr)
{
	struct rpmsg_endpoint *ept;

	/* An address can be used once per channel; a second endpoint on it is refused with NULL. */
	for (int i = 0; i < KS_MAX_OBJECTS; i++)
		if (epts[i] && epts[i]->rpdev == chan && epts[i]->addr == addr)
			return NULL;
	ept = calloc(1, sizeof(*ept));
	ept->rpdev = chan;
	ept->cb = cb;
	ept->priv = priv;
	ept->addr = addr;
	put_slot((void **)epts, ept);
	return ept;
}

static struct rpmsg_endpoint *create_ept(struct ks_channel *chan, rpmsg_rx_cb_t cb,
					 void *priv, u32 addr)
{
	struct rpmsg_endpoint *ept = NULL;

	/* Both versions of rpmsg_create_ept() end up here. NULL means an unknown channel, an armed
	   fault or an address already in use. */
	pthread_mutex_lock(&ks_lock);
	if (channel_slot(chan) < 0)
		event("ERROR: endpoint on an unknown channel");
	else if (!hit(KS_F_CREATE_EPT))
		ept = ept_new(chan, cb, priv, addr);
	if (ept)
		event("create_ept %u", addr);
	pthread_mutex_unlock(&ks_lock);
	return ept;
}

void rpmsg_destroy_ept(struct rpmsg_endpoint *ept)
{
	int i;

	if (!ept)
		return;
	/* No callback runs on the endpoint once it is gone. */
	pthread_mutex_lock(&ks_cb_lock);
	/* ks_cb_lock comes first, then ks_lock, in the same order as in ks_deliver(); the reverse
	   could deadlock. As ks_cb_lock is not recursive, a receive callback must not destroy an
	   endpoint. */
	pthread_mutex_lock(&ks_lock);
	i = slot_of((void **)epts, ept);
	if (i >= 0) {
		event("destroy_ept %u", ept->addr);
		epts[i] = NULL;
		free(ept);
	} else {
		event("ERROR: destroy of an unknown endpoint");
	}
	pthread_mutex_unlock(&ks_lock);
	pthread_mutex_unlock(&ks_cb_lock);
}

static int record_send(struct ks_channel *chan, u32 src, u32 dst, const void *data,
		       int len, bool wait)
{
	struct ks_sent *s;
	int err;

	pthread_mutex_lock(&ks_lock);
	err = hit(KS_F_SEND);
	if (!err && sent_count < KS_MAX_LINES && len >= 0 &&
	    (size_t)len <= sizeof(s->data)) {
		s = &sents[sent_count++];
		s->src = src;
		s->dst = dst;
		s->len = len;
		if (len)
			memcpy(s->data, data, len);
		s->wait = wait;
		s->live_epts = 0;
		/* Counts the channel's endpoints other than its own, which shows whether the driver's
		   endpoints still existed when the message went out. */
		for (int i = 0; i < KS_MAX_OBJECTS; i++)
			if (epts[i] && epts[i]->rpdev == chan && epts[i] != chan->ept)
				s->live_epts++;
	}
	pthread_mutex_unlock(&ks_lock);
	return err;
}

#if LINUX_VERSION_CODE < KS_VERSION(4, 9, 0)
struct rpmsg_endpoint *rpmsg_create_ept(struct rpmsg_channel *chan,
					rpmsg_rx_cb_t cb, void *priv, u32 addr)
{
	return create_ept(chan, cb, priv, addr);
}

int rpmsg_send_offchannel_raw(struct rpmsg_channel *chan, u32 src, u32 dst,
			      void *data, int len, bool wait)
{
	bool live;

	/* The channel is live from its own endpoint's creation before the probe. */
	pthread_mutex_lock(&ks_lock);
	/* Three things are needed: a known channel, an endpoint of its own, and that endpoint still in
	   the table. ks_lock is dropped again before record_send(), which takes it itself. */
	live = channel_slot(chan) >= 0 && chan->ept && slot_of((void **)epts, chan->ept) >= 0;
	if (!live)
		stale_sends++;
	pthread_mutex_unlock(&ks_lock);
	if (!live)
		return -ENODEV;
	return record_send(chan, src, dst, data, len, wait);
}
#else
struct rpmsg_endpoint *rpmsg_create_ept(struct rpmsg_device *rpdev,
					rpmsg_rx_cb_t cb, void *priv,
					struct rpmsg_channel_info chinfo)
{
	return create_ept(rpdev, cb, priv, chinfo.src);
}

static int ks_sendto(struct rpmsg_endpoint *ept, void *data, int len, u32 dst, bool wait)
{
	bool live;

	pthread_mutex_lock(&ks_lock);
	/* Looks the pointer up before anything reads through it, so a destroyed endpoint missing from
	   the table is refused without touching its memory. */
	live = slot_of((void **)epts, ept) >= 0;
	if (!live)
		stale_sends++;
	pthread_mutex_unlock(&ks_lock);
	if (!live)
		return -ENODEV;
	return record_send(ept->rpdev, ept->addr, dst, data, len, wait);
}

int rpmsg_sendto(struct rpmsg_endpoint *ept, void *data, int len, u32 dst)
{
	return ks_sendto(ept, data, len, dst, true);
}

int rpmsg_trysendto(struct rpmsg_endpoint *ept, void *data, int len, u32 dst)
{
	return ks_sendto(ept, data, len, dst, false);
}
#endif

int ks_sent_count(void)
{
	return sent_count;
}

const struct ks_sent *ks_sent_get(int i)
{
	return i >= 0 && i < sent_count ? &sents[i] : NULL;
}

int ks_stale_sends(void)
{
	return stale_sends;
}

static bool name_matches(const struct rpmsg_driver *drv, const char *name)
{
	/* The table ends at an entry with an empty name; a driver without a table matches nothing. */
	for (const struct rpmsg_device_id *id = drv->id_table; id && id->name[0]; id++)
		if (strcmp(id->name, name) == 0)
			return true;
	return false;
}

/* The bus's probe: the channel's own endpoint first, then the driver's probe. */
static void bind(int slot)
{
	struct ks_channel *chan = channels[slot].chan;
	struct rpmsg_driver *drv;
	int ret;

	pthread_mutex_lock(&ks_lock);
	drv = driver;
	if (!drv || channels[slot].bound || !name_matches(drv, chan->id.name)) {
		pthread_mutex_unlock(&ks_lock);
		return;
	}
	/* Made before the probe, so the channel can already receive and send while the probe runs. A
	   driver without a callback gets no such endpoint. */
	if (drv->callback) {
		chan->ept = ept_new(chan, drv->callback, NULL, chan->src);
		event("channel endpoint %u", chan->src);
	}
	pthread_mutex_unlock(&ks_lock);

	/* Called without ks_lock, because a probe calls back into the stub, for instance to create
	   endpoints, and those functions take the lock. */
	ret = drv->probe(chan);

	pthread_mutex_lock(&ks_lock);
	channels[slot].probe_result = ret;
	channels[slot].bound = ret == 0;
	pthread_mutex_unlock(&ks_lock);
	/* A failed probe leaves the channel unbound, so unbind() will skip it; its endpoint has to go
	   here. */
	if (ret && chan->ept) {
		rpmsg_destroy_ept(chan->ept);
		chan->ept = NULL;
	}
}

static void unbind(int slot)
{
	struct ks_channel *chan = channels[slot].chan;

	if (!channels[slot].bound)
		return;
	/* Runs while the channel's own endpoint is still alive, so the driver can still send from its
	   remove. No lock is held, since remove may destroy endpoints. */
	driver->remove(chan);
	if (chan->ept) {
		rpmsg_destroy_ept(chan->ept);
		chan->ept = NULL;
	}
	pthread_mutex_lock(&ks_lock);
	channels[slot].bound = false;
	pthread_mutex_unlock(&ks_lock);
}

int register_rpmsg_driver(struct rpmsg_driver *drv)
{
	int err;

	pthread_mutex_lock(&ks_lock);
	err = hit(KS_F_REGISTER_DRIVER);
	if (!err) {
		driver = drv;
		event("register_rpmsg_driver %s", drv->drv.name);
	}
	pthread_mutex_unlock(&ks_lock);
	if (err)
		return err;
	/* Channels announced before the driver bind now. */
	for (int i = 0; i < KS_MAX_OBJECTS; i++)
		if (channels[i].chan)
			bind(i);
	return 0;
}

void unregister_rpmsg_driver(struct rpmsg_driver *drv)
{
	if (drv != driver) {
		event("ERROR: unregister of a driver never registered");
		return;
	}
	/* Comes before `driver` is cleared, since unbind() calls remove through it. */
	for (int i = 0; i < KS_MAX_OBJECTS; i++)
		if (channels[i].chan)
			unbind(i);
	pthread_mutex_lock(&ks_lock);
	event("unregister_rpmsg_driver %s", drv->drv.name);
	driver = NULL;
	pthread_mutex_unlock(&ks_lock);
}

struct ks_channel *ks_channel_add(const char *name, u32 src, u32 dst)
{
	struct ks_channel *chan = calloc(1, sizeof(*chan));
	int slot = -1;

	snprintf(chan->id.name, sizeof(chan->id.name), "%s", name);
	snprintf(chan->dev.name, sizeof(chan->dev.name), "virtio0.%s.%u.%u", name, src, dst);
	chan->src = src;
	chan->dst = dst;
	pthread_mutex_lock(&ks_lock);
	for (int i = 0; i < KS_MAX_OBJECTS && slot < 0; i++)
		if (!channels[i].chan)
			slot = i;
	channels[slot].chan = chan;
	channels[slot].bound = false;
	channels[slot].probe_result = 0;
	pthread_mutex_unlock(&ks_lock);
	/* If a matching driver is registered, its probe has already run by the time the channel is
	   returned. */
	bind(slot);
	return chan;
}

/* Also 0 for a channel that was never probed; ks_channel_bound() tells the two cases apart. */
int ks_channel_probe_result(struct ks_channel *chan)
{
	int slot = channel_slot(chan);

	return slot < 0 ? -EINVAL : channels[slot].probe_result;
}

bool ks_channel_bound(struct ks_channel *chan)
{
	int slot = channel_slot(chan);

	return slot >= 0 && channels[slot].bound;
}

void ks_channel_remove(struct ks_channel *chan)
{
	int slot = channel_slot(chan);

	if (slot < 0)
		return;
	/* Unbinds while the channel is still in the table, as the driver's remove may still use it.
	   The caller's pointer is invalid after this function. */
	unbind(slot);
	pthread_mutex_lock(&ks_lock);
	channels[slot].chan = NULL;
	pthread_mutex_unlock(&ks_lock);
	free(chan);
}

bool ks_deliver(struct ks_channel *chan, u32 dst, const void *data, int len, u32 src)
{
	struct rpmsg_endpoint *ept = NULL;

	/* Held until the callback returns, which keeps rpmsg_destroy_ept() from freeing the endpoint
	   under it. ks_lock is released before the callback, so the driver can call the stub from
	   there. */
	pthread_mutex_lock(&ks_cb_lock);
	pthread_mutex_lock(&ks_lock);
	for (int i = 0; i < KS_MAX_OBJECTS; i++)
		if (epts[i] && epts[i]->rpdev == chan && epts[i]->addr == dst)
			ept = epts[i];
	pthread_mutex_unlock(&ks_lock);
	if (ept)
		ept->cb(chan, (void *)data, len, ept->priv, src);
	pthread_mutex_unlock(&ks_cb_lock);
	/* Tells whether an endpoint had that address, not what its callback made of the message. */
	return ept != NULL;
}

/*
 * Runs inside the test guest: loads the rpmsg core, rpmsg_varda and
 * fake_varda, drives the endpoint devices before, during and after a channel
 * is attached, unloads, and prints one line per check and a closing result
 * line on the console for the host to read.
 *   varda_guest MODULE_DIR
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/klog.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include "fake_varda.h"
#include "rpmsg_varda.h"

static int passed, failed;
static int fake = -1;
static const char *moddir;

/* Counts and prints the outcome but never stops the run. The errno shown on failure is whatever
   the last failing call left, so it means something only for checks of system calls. */
static void check(int ok, const char *name, const char *fmt, ...)
{
	va_list ap;

	if (ok) {
		passed++;
		printf("varda-qemu: ok %s\n", name);
		return;
	}
	failed++;
	printf("varda-qemu: FAIL %s: ", name);
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
	printf(" (errno %d)\n", errno);
}

#define CHECK(cond, name, ...) check((cond) != 0, name, __VA_ARGS__)

static int load(const char *name)
{
	char path[512];
	int fd, ret;

	snprintf(path, sizeof(path), "%s/%s.ko", moddir, name);
	fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	/* finit_module does not load dependencies, so the caller has to load modules in order. The
	   empty string passes no module parameters. */
	ret = syscall(SYS_finit_module, fd, "", 0);
	close(fd);
	return ret;
}

static int unload(const char *name)
{
	/* With O_NONBLOCK a module still in use makes this fail at once, so files open on its devices
	   have to be closed first. */
	return syscall(SYS_delete_module, name, O_NONBLOCK);
}

static int fake_u32(unsigned long req, unsigned int v, unsigned int *out)
{
	/* The same variable carries the argument in and the answer out. If the request fails, *out
	   receives the value that was passed in. */
	int ret = ioctl(fake, req, &v);

	if (out)
		*out = v;
	return ret;
}

static unsigned int live_epts(void)
{
	unsigned int v = 0;

	ioctl(fake, FAKE_LIVE_EPTS, &v);
	return v;
}

static unsigned int bound(unsigned int chan)
{
	unsigned int v = 0;

	fake_u32(FAKE_BOUND, chan, &v);
	return v;
}

static int inject(unsigned int chan, unsigned int dst, const void *data, unsigned int len)
{
	/* The sender is the channel's remote address, 53 for channel 0. len must not exceed
	   FAKE_MAX_MSG, the size of the array that the data is copied into. */
	struct fake_inject inj = { .chan = chan, .dst = dst, .src = FAKE_DST_BASE + chan, .len = len };

	memcpy(inj.data, data, len);
	return ioctl(fake, FAKE_INJECT, &inj);
}

/* The next message the driver sent; 0 when there is none. */
static int next_sent(struct fake_sent *s)
{
	/* Takes the message off the log. A check that nothing was sent therefore holds only if earlier
	   messages have been read or drained. */
	return read(fake, s, sizeof(*s)) == (ssize_t)sizeof(*s);
}

static void drain_sent(void)
{
	struct fake_sent s;

	while (next_sent(&s))
		;
}

static unsigned int fifo(int fd, unsigned int cmd)
{
	/* The odd start value shows up in a check if the ioctl succeeds without storing anything,
	   while a failed ioctl gives all ones. */
	unsigned int v = 0xdeadbeef;

	if (ioctl(fd, cmd, &v) != 0)
		return 0xffffffff;
	return v;
}

static short revents(int fd)
{
	struct pollfd p = { .fd = fd, .events = POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM };

	/* A zero timeout reports the present state without waiting. */
	if (poll(&p, 1, 0) < 0)
		return -1;
	return p.revents;
}

/* Kernel log lines of that level holding the text. */
static int klog_count(int level, const char *text)
{
	static char buf[1 << 20];
	char prefix[8];
	/* Action 3 reads the kernel log without clearing it, so old lines are counted again each time.
	   Callers take a count before and after a step and compare the two. */
	int n = klogctl(3, buf, sizeof(buf) - 1), count = 0;
	char *line, *save = NULL;

	if (n < 0)
		return -1;
	buf[n] = '\0';
	snprintf(prefix, sizeof(prefix), "<%d>", level);
	for (line = strtok_r(buf, "\n", &save); line; line = strtok_r(NULL, "\n", &save))
		if (strncmp(line, prefix, strlen(prefix)) == 0 && strstr(line, text))
			count++;
	return count;
}

static void fill(unsigned char *b, size_t n, unsigned int seed)
{
	/* Values wrap at 256. Seed 1 starts 32, 39, 46; another seed or a shifted start gives other
	   bytes, so stale or misplaced data fails the comparison. */
	for (size_t i = 0; i < n; i++)
		b[i] = (unsigned char)(seed * 31 + i * 7 + 1);
}

static int open_node(unsigned int addr, int flags)
{
	char path[64];

	snprintf(path, sizeof(path), "/dev/rpmsg_varda%u", addr);
	return open(path, flags | O_CLOEXEC);
}

struct reader {
	int fd;
	ssize_t result;
	int err;
	unsigned char buf[600];
};

static void *blocking_read(void *arg)
{
	struct reader *r = arg;

	r->result = read(r->fd, r->buf, sizeof(r->buf));
	/* errno belongs to the thread, so it is saved here for main to see. It has a meaning only when
	   result is negative. */
	r->err = errno;
	return NULL;
}

struct writer {
	int fd;
	const void *buf;
	size_t len;
	ssize_t result;
	int err;
};

static void *blocking_write(void *arg)
{
	struct writer *w = arg;

	w->result = write(w->fd, w->buf, w->len);
	w->err = errno;
	return NULL;
}

/* Does nothing, but has to exist: by default SIGUSR1 would end the process, and an ignored signal
   would not interrupt the call. */
static void on_signal(int sig)
{
	(void)sig;
}

/* SIGUSR1 ends a blocked call with EINTR, or restarts it with SA_RESTART. */
static void catch_sigusr1(int flags)
{
	struct sigaction sa = { .sa_handler = on_signal, .sa_flags = flags };

	sigaction(SIGUSR1, &sa, NULL);
}

/* A write whose send stalls, signalled while it waits. */
static void write_signalled_in_a_stall(struct writer *w)
{
	pthread_t t;

	/* The 20 s stall far outlasts the 300 ms pause below, which gives the thread time to enter the
	   send, so the signal arrives during the wait. */
	fake_u32(FAKE_STALL_SEND, 20000, NULL);
	pthread_create(&t, NULL, blocking_write, w);
	usleep(300000);
	pthread_kill(t, SIGUSR1);
	pthread_join(t, NULL);
}

static long ms_since(const struct timespec *t0)
{
	struct timespec t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	/* The nanosecond part may be negative and still adds up: from 1.9 s to 2.1 s is 1000 - 800 =
	   200 ms. */
	return (t.tv_sec - t0->tv_sec) * 1000 + (t.tv_nsec - t0->tv_nsec) / 1000000;
}

/*
 * A thousand writes that each return `result` and would log `line`: the
 * lines they leave stay within the rate limit for the time they took.
 */
static void check_flood(int fd, const void *buf, size_t len, ssize_t result, const char *line,
			const char *name)
{
	struct timespec t0;
	long ms;
	/* Lines already in the log are counted first, so that only those the loop adds are judged. */
	int ok = 1, lines, limit, n = klog_count(3, line);

	clock_gettime(CLOCK_MONOTONIC, &t0);
	for (int i = 0; i < 1000; i++)
		ok &= write(fd, buf, len) == result;
	ms = ms_since(&t0);
	/* A run of 200 ms allows 10 * (2 + 0) = 20 lines, one of 12000 ms 10 * (2 + 2) = 40. At least
	   one line must appear, or the message was not logged at all. */
	lines = klog_count(3, line) - n;
	/* Each 5 s interval begun lets 10 through; one more may be under way. */
	limit = 10 * (2 + ms / 5000);
	printf("varda-qemu: %d lines \"%s\" for 1000 writes in %ld ms\n", lines, line, ms);
	CHECK(ok && lines >= 1 && lines <= limit, name, "%d lines in %ld ms, at most %d allowed",
	      lines, ms, limit);
}

static void check_nodes(const char *when)
{
	struct stat st[3];
	char name[96];
	int ok = 1;

	for (int i = 0; i < 3; i++) {
		char path[64];

		snprintf(path, sizeof(path), "/dev/rpmsg_varda%d", 100 + i);
		ok &= stat(path, &st[i]) == 0 && S_ISCHR(st[i].st_mode);
	}
	snprintf(name, sizeof(name), "three character nodes %s", when);
	CHECK(ok, name, "missing node");
	/* Without all three nodes some of st was never filled in, so the device numbers cannot be
	   compared. */
	if (!ok)
		return;
	snprintf(name, sizeof(name), "consecutive minors of one major %s", when);
	CHECK(major(st[1].st_rdev) == major(st[0].st_rdev) &&
		      major(st[2].st_rdev) == major(st[0].st_rdev) &&
		      minor(st[1].st_rdev) == minor(st[0].st_rdev) + 1 &&
		      minor(st[2].st_rdev) == minor(st[0].st_rdev) + 2,
	      name, "rdev %lx %lx %lx", (unsigned long)st[0].st_rdev,
	      (unsigned long)st[1].st_rdev, (unsigned long)st[2].st_rdev);
}

static void check_startup(const char *name)
{
	/* Expects an empty send log on entry. The mask of 7 proves the order: endpoints 100, 101 and
	   102 all existed when the driver sent this message. */
	struct fake_sent s;
	int got = next_sent(&s);

	CHECK(got && s.len == 7 && memcmp(s.data, "startup", 7) == 0 &&
		      s.src == FAKE_SRC_BASE && s.dst == FAKE_DST_BASE && s.live_mask == 7,
	      name, "got=%d len=%u src=%u dst=%u mask=%x", got, s.len, s.src, s.dst,
	      s.live_mask);
	CHECK(!next_sent(&s), "nothing sent but startup", "len=%u dst=%u", s.len, s.dst);
}

int main(int argc, char **argv)
{
	unsigned char msg[600], buf[600];
	struct fake_sent s;
	struct stat st;
	int fd100, fd101, fd102, n;
	ssize_t r;

	/* Line buffering puts each result on the console as it is made, so the earlier ones survive if
	   the guest dies later. */
	setvbuf(stdout, NULL, _IOLBF, 0);
	if (argc != 2) {
		fprintf(stderr, "usage: %s MODULE_DIR\n", argv[0]);
		return 2;
	}
	moddir = argv[1];

	/* The core comes first because the other two modules use its symbols; unloading at the end
	   goes the other way round. */
	CHECK(load("rpmsg_core") == 0, "load rpmsg core", "finit_module");
	CHECK(load("rpmsg_varda") == 0, "load rpmsg_varda", "finit_module");
	CHECK(load("fake_varda") == 0, "load fake_varda", "finit_module");
	fake = open(FAKE_VARDA_NODE, O_RDWR | O_NONBLOCK | O_CLOEXEC);
	CHECK(fake >= 0, "open the fake channel's control node", "open");
	/* Nothing below can run without the control node, but the closing result line is still
	   printed. */
	if (fake < 0)
		goto out;

	check_nodes("after load");
	CHECK(stat("/sys/class/rpmsg_varda", &st) == 0, "class rpmsg_varda", "stat");
	fd100 = open_node(100, O_RDWR | O_NONBLOCK);
	fd101 = open_node(101, O_RDWR | O_NONBLOCK);
	fd102 = open_node(102, O_RDWR | O_NONBLOCK);
	CHECK(fd100 >= 0 && fd101 >= 0 && fd102 >= 0, "open the nodes", "open");

	/* Before any channel. */
	fill(msg, sizeof(msg), 1);
	CHECK(write(fd100, msg, 10) == 10, "write without a channel reports success", "write");
	CHECK(!next_sent(&s), "write without a channel sends nothing", "dst=%u", s.dst);
	/* Cleared so that an EAGAIN left over from an earlier call cannot pass the check. */
	errno = 0;
	CHECK(read(fd100, buf, sizeof(buf)) < 0 && errno == EAGAIN, "empty non-blocking read", "read");
	CHECK(revents(fd100) == (POLLOUT | POLLWRNORM), "poll on an empty FIFO", "revents %x",
	      revents(fd100));
	/* Room is what one more message may hold: 16384 bytes less the 2 of its length header gives
	   16382. */
	CHECK(fifo(fd100, EPT_IOCTL_FIFO_SIZE) == 16384 && fifo(fd100, EPT_IOCTL_FIFO_ROOM) == 16382,
	      "ioctl values on an empty FIFO", "%u %u", fifo(fd100, 1), fifo(fd100, 3));
	/*
	 * Command 2 never reaches the driver: the kernel's own ioctl layer takes
	 * it as FIGETBSZ and answers with the block size of the node's file
	 * system. The fill is followed through command 3 instead.
	 */
	CHECK(fifo(fd100, EPT_IOCTL_FIFO_USED) == (unsigned int)sysconf(_SC_PAGESIZE),
	      "ioctl 2 is answered by the kernel as FIGETBSZ", "%u", fifo(fd100, 2));
	errno = 0;
	CHECK(ioctl(fd100, 4, buf) < 0 && errno == EINVAL, "ioctl 4 is EINVAL", "ioctl");
	/* Address 8 lies in the unmapped first page, so the driver cannot store its answer there. */
	errno = 0;
	CHECK(ioctl(fd100, EPT_IOCTL_FIFO_SIZE, (void *)8) < 0 && errno == EACCES,
	      "ioctl to an unwritable address is EACCES", "ioctl");

	/* Attach. */
	CHECK(fake_u32(FAKE_ATTACH, 0, NULL) == 0, "announce the varda channel", "ioctl");
	CHECK(bound(0), "the driver attaches to it", "not bound");
	CHECK(live_epts() == 4, "three endpoints and the channel's own", "%u", live_epts());
	check_startup("startup sent after the three endpoints exist");

	fill(msg, sizeof(msg), 2);
	/* The node's number becomes the destination, while the source is the channel's address 1024
	   and not 101. */
	CHECK(write(fd101, msg, 20) == 20, "write 20 bytes", "write");
	CHECK(next_sent(&s) && s.len == 20 && s.src == FAKE_SRC_BASE && s.dst == 101 &&
		      memcmp(s.data, msg, 20) == 0,
	      "one message from the channel address to 101", "len=%u src=%u dst=%u", s.len, s.src,
	      s.dst);
	/* The count is taken before the write, so that exactly one new line can be demanded after it. */
	n = klog_count(3, "rpmsg truncated (len = 600)");
	CHECK(write(fd102, msg, 600) == 496, "600-byte write reports 496", "write");
	CHECK(next_sent(&s) && s.len == 496 && s.dst == 102 && memcmp(s.data, msg, 496) == 0,
	      "600-byte write sends the first 496", "len=%u dst=%u", s.len, s.dst);
	CHECK(klog_count(3, "rpmsg truncated (len = 600)") == n + 1, "truncation logged", "log");

	/*
	 * Loops of writes that log: the kernel's rate limit lets 10 lines of
	 * each through in 5 s.
	 */
	check_flood(fd102, msg, 600, 496, "rpmsg truncated (len = 600)",
		    "a thousand oversize writes leave a bounded number of log lines");
	/* The flood really sent its messages, and the log still holds the last 64. They have to go
	   before the check that a bad address sends nothing. */
	drain_sent();
	check_flood(fd102, (const void *)8, 10, -1, "User to kernel buff copy error.",
		    "a thousand writes from a bad address leave a bounded number of log lines");
	CHECK(!next_sent(&s), "a write from a bad address sends nothing", "dst=%u", s.dst);
	CHECK(write(fd100, msg, 0) == 0 && next_sent(&s) && s.len == 0 && s.dst == 100,
	      "empty write sends an empty message", "len=%u dst=%u", s.len, s.dst);

	/* Reads. */
	fill(msg, sizeof(msg), 3);
	/* Two messages cut from different places in the pattern show that each read returns one
	   message and that their order is kept. */
	inject(0, 100, msg, 10);
	inject(0, 100, msg + 10, 20);
	CHECK(revents(fd100) == (POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM), "poll with a message",
	      "revents %x", revents(fd100));
	/* 16384 - (10 + 2) - (20 + 2) - 2 = 16348. */
	CHECK(fifo(fd100, EPT_IOCTL_FIFO_ROOM) == 16348, "room counts the length headers", "%u",
	      fifo(fd100, 3));
	CHECK(read(fd100, buf, 100) == 10 && memcmp(buf, msg, 10) == 0, "first read, first message",
	      "read");
	CHECK(read(fd100, buf, 100) == 20 && memcmp(buf, msg + 10, 20) == 0,
	      "second read, second message", "read");
	inject(0, 100, msg, 100);
	CHECK(fifo(fd100, EPT_IOCTL_FIFO_ROOM) == 16280, "room after one 100-byte message", "%u",
	      fifo(fd100, 3));
	/* The read takes 10 of the 100 bytes and the other 90 are discarded with the message, so the
	   next read finds the FIFO empty. */
	CHECK(read(fd100, buf, 10) == 10 && memcmp(buf, msg, 10) == 0, "short read truncates",
	      "read");
	errno = 0;
	CHECK(read(fd100, buf, 100) < 0 && errno == EAGAIN, "the rest of it is gone", "read");

	/* Blocking reads: woken by a message, ended by a signal. */
	{
		/* A second file on node 101, opened without O_NONBLOCK so that its read sleeps; fd101
		   stays open beside it. */
		struct reader rd = { .fd = open_node(101, O_RDWR) };
		pthread_t t;

		catch_sigusr1(0);
		pthread_create(&t, NULL, blocking_read, &rd);
		/* Lets the thread fall asleep in read() first. A message queued earlier would be returned
		   at once and the wake-up would go untested. */
		usleep(300000);
		inject(0, 101, msg, 33);
		pthread_join(t, NULL);
		CHECK(rd.result == 33 && memcmp(rd.buf, msg, 33) == 0, "blocking read woken by a message",
		      "result %zd", rd.result);

		pthread_create(&t, NULL, blocking_read, &rd);
		usleep(300000);
		pthread_kill(t, SIGUSR1);
		pthread_join(t, NULL);
		CHECK(rd.result < 0 && rd.err == EINTR, "blocking read interrupted by a signal",
		      "result %zd errno %d", rd.result, rd.err);
		close(rd.fd);
	}

	/* Level 6 is informational; the other log checks look for errors, level 3. */
	n = klog_count(6, "Dropping zero-length message.");
	inject(0, 100, msg, 0);
	CHECK(klog_count(6, "Dropping zero-length message.") == n + 1 &&
		      fifo(fd100, EPT_IOCTL_FIFO_ROOM) == 16382,
	      "zero-length message logged and dropped", "room %u", fifo(fd100, 3));

	/* A full FIFO drops a message whole while a shorter one still fits. */
	for (int i = 0; i < 32; i++)
		inject(0, 102, msg, 496);
	/* Each message takes 498 bytes with its header: 16384 - 32 * 498 = 448, less 2 for the next
	   header leaves 446. */
	CHECK(fifo(fd102, EPT_IOCTL_FIFO_ROOM) == 446, "32 messages of 496 bytes queued", "%u",
	      fifo(fd102, 3));
	/* One byte more than the room. The message that fits starts at msg + 1, so the comparison
	   below tells the two apart. */
	inject(0, 102, msg, 447);
	CHECK(fifo(fd102, EPT_IOCTL_FIFO_ROOM) == 446, "a message that does not fit is dropped", "%u",
	      fifo(fd102, 3));
	inject(0, 102, msg + 1, 446);
	CHECK(fifo(fd102, EPT_IOCTL_FIFO_ROOM) == 0, "a shorter one still fits", "%u", fifo(fd102, 3));
	n = 0;
	/* Ends at the first read that does not return 496, which should be the last message; its 446
	   bytes are then still in buf. */
	while ((r = read(fd102, buf, sizeof(buf))) == 496)
		n++;
	CHECK(n == 32 && r == 446 && memcmp(buf, msg + 1, 446) == 0, "all of them read back in order",
	      "%d then %zd", n, r);

	/* A second channel is refused; the first keeps working. */
	n = klog_count(3, "Already attached.");
	/* Attaching succeeds even though the driver refuses the channel, so the refusal shows only in
	   the missing binding. */
	CHECK(fake_u32(FAKE_ATTACH, 1, NULL) == 0 && !bound(1), "second channel refused", "bound");
	CHECK(klog_count(3, "Already attached.") == n + 1, "refusal logged", "log");
	CHECK(!next_sent(&s), "no startup on the second channel", "dst=%u", s.dst);
	CHECK(write(fd101, msg, 5) == 5 && next_sent(&s) && s.src == FAKE_SRC_BASE && s.dst == 101,
	      "the first channel still carries writes", "src=%u", s.src);
	fake_u32(FAKE_DETACH, 1, NULL);

	/* A failing send. */
	fake_u32(FAKE_FAIL_SEND, (unsigned int)-ENOMEM, NULL);
	/* ENOMEM is 12: the driver's log line shows the kernel's -12, and the caller sees it as errno. */
	n = klog_count(3, "rpmsg_sendto (size = 5) error: -12");
	errno = 0;
	CHECK(write(fd100, msg, 5) < 0 && errno == ENOMEM, "failed send returns its error", "write");
	CHECK(klog_count(3, "rpmsg_sendto (size = 5) error: -12") == n + 1, "failed send logged",
	      "log");

	/*
	 * A send that waits in vain for a transmit buffer fails, on the
	 * receiver's bus, with -ERESTARTSYS: no signal, so a time-out.
	 */
	fake_u32(FAKE_STALL_SEND, 300, NULL);
	/* 512 is ERESTARTSYS, a code internal to the kernel that programs must not see. The log keeps
	   it, while the write reports ETIMEDOUT. */
	n = klog_count(3, "rpmsg_sendto (size = 5) error: -512");
	errno = 0;
	CHECK(write(fd100, msg, 5) < 0 && errno == ETIMEDOUT, "a send that times out is ETIMEDOUT",
	      "write");
	CHECK(klog_count(3, "rpmsg_sendto (size = 5) error: -512") == n + 1,
	      "the time-out logged with the bus's code", "log");
	CHECK(!next_sent(&s), "the timed-out send sent nothing", "dst=%u", s.dst);

	/* A signal during the wait stays an interruption, restartable as any. */
	{
		struct writer w = { .fd = fd100, .buf = msg, .len = 5 };

		/* Without SA_RESTART the kernel turns the interrupted write into EINTR. */
		catch_sigusr1(0);
		write_signalled_in_a_stall(&w);
		CHECK(w.result < 0 && w.err == EINTR, "a signal ends a stalled send with EINTR",
		      "result %zd errno %d", w.result, w.err);
		CHECK(!next_sent(&s), "the interrupted send sent nothing", "dst=%u", s.dst);

		/* The stall applies to one send only, so the write that the kernel repeats after the
		   handler goes straight through and returns 5. */
		catch_sigusr1(SA_RESTART);
		write_signalled_in_a_stall(&w);
		CHECK(w.result == 5 && next_sent(&s) && s.len == 5 && s.dst == 100 &&
			      memcmp(s.data, msg, 5) == 0,
		      "with SA_RESTART the interrupted write is made again and sends",
		      "result %zd errno %d", w.result, w.err);
		catch_sigusr1(0);
	}

	/* Detach keeps what is queued; re-attach carries traffic on the same files. */
	inject(0, 100, msg, 12);
	/* The message was injected while the endpoint existed. The checks that follow show that its
	   FIFO outlives the channel. */
	CHECK(fake_u32(FAKE_DETACH, 0, NULL) == 0 && live_epts() == 0, "detach destroys the endpoints",
	      "%u", live_epts());
	CHECK(write(fd100, msg, 9) == 9 && !next_sent(&s), "write while detached sends nothing",
	      "sent");
	CHECK(read(fd100, buf, sizeof(buf)) == 12 && memcmp(buf, msg, 12) == 0,
	      "queued message readable after detach", "read");
	errno = 0;
	CHECK(read(fd100, buf, sizeof(buf)) < 0 && errno == EAGAIN, "then the FIFO is empty", "read");
	CHECK(fake_u32(FAKE_ATTACH, 0, NULL) == 0 && bound(0), "re-attach", "bound");
	check_startup("startup sent again");
	/* fd100 was opened before the first attach and has been through a detach since, so this shows
	   that an open file is not tied to one channel. */
	CHECK(write(fd100, "again", 5) == 5 && next_sent(&s) && s.dst == 100 &&
		      memcmp(s.data, "again", 5) == 0,
	      "the same file writes after re-attach", "dst=%u", s.dst);

	/* Unload with the channel attached. */
	close(fd100);
	/* An open file on a node would keep the module in use, and the unload below would fail. */
	close(fd101);
	close(fd102);
	/* Channel 0 is still registered in fake_varda, so unloading the driver has to unbind it and
	   remove its endpoints. */
	CHECK(unload("rpmsg_varda") == 0, "unload with a channel attached", "delete_module");
	CHECK(live_epts() == 0 && !bound(0), "the endpoints are gone", "%u", live_epts());
	CHECK(stat("/dev/rpmsg_varda100", &st) < 0 && stat("/sys/class/rpmsg_varda", &st) < 0,
	      "the nodes and the class are gone", "stat");

	/* A channel that is already there is attached at load. */
	CHECK(load("rpmsg_varda") == 0, "load again", "finit_module");
	/* fake_varda stayed loaded and kept channel 0, so no new attach request is needed for the
	   driver to find it. */
	check_nodes("after reload");
	CHECK(bound(0), "the waiting channel attaches at load", "bound");
	check_startup("startup sent at load");
	drain_sent();
	CHECK(unload("rpmsg_varda") == 0, "unload again", "delete_module");
	/* The open control node holds a reference to fake_varda, which could not be unloaded
	   otherwise. Its exit then removes channel 0, and only after that is the core free to go. */
	close(fake);
	CHECK(unload("fake_varda") == 0, "unload fake_varda", "delete_module");
	CHECK(unload("rpmsg_core") == 0, "unload rpmsg core", "delete_module");

out:
	/* Printed on the early exit too, so the host finds a result line whenever main gets past its
	   argument check and runs to its end. */
	printf("varda-qemu-result: passed=%d failed=%d\n", passed, failed);
	return failed ? 1 : 0;
}

/*
 * libvarda: logging, settings client and JTX over ZeroMQ publish/subscribe
 * for the Linux services. This is our own implementation of the library the
 * services are written against; its inner working is documented in the
 * sources beside this header.
 */
#ifndef VARDA_H
#define VARDA_H

#include <czmq.h>
#include <stddef.h>
#include <stdint.h>

#include "jtx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sender id of every frame the library sends (jtx_log, jtx_zmq_tx_send,
 * settings requests). */
#define VARDA_SENDER_ID 66u

/* Logging. logging_init is the first call of every program: it opens the
 * system log under `identity` and connects the JTX log socket. 0 on success. */
int logging_init(const char *identity);
void logging_deinit(void);
/* One line to the system log at a syslog priority (3, 4, 6, 7). */
void varda_log(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* The same line as a JTX log message (type 0x0401) of that level (0..7),
 * published on the log port ">tcp://127.0.0.1:43011"; the text is cut at 254
 * bytes. The line also goes to the system log at that priority. The first
 * message waits (at most 300 ms after logging_init) for the log port's
 * subscriber, so that early lines are not lost to a connection still being
 * made; messages sent just before the program exits are still delivered. */
void jtx_log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* JTX publish/subscribe context: a PUB socket on the first endpoint, a SUB
 * socket (every message) on the second, and a zloop that reads the SUB socket.
 * Each ZeroMQ message is parsed on its own: its frames' bytes are run through
 * a libjtx parser, every valid JTX frame in it is dispatched, and a partial or
 * corrupt frame is dropped at the end of the message. */
typedef struct jtx_zmq_pubsub_ctx jtx_zmq_pubsub_ctx_t;
typedef struct jtx_zmq_rx_ctx jtx_zmq_rx_ctx_t;
typedef struct jtx_zmq_tx_ctx jtx_zmq_tx_ctx_t;

jtx_zmq_pubsub_ctx_t *jtx_zmq_pubsub_create(const char *pub_endpoint, const char *sub_endpoint);
void jtx_zmq_pubsub_destroy(jtx_zmq_pubsub_ctx_t **ctx);
jtx_zmq_rx_ctx_t *jtx_zmq_pubsub_rx_ctx_get(jtx_zmq_pubsub_ctx_t *ctx);
jtx_zmq_tx_ctx_t *jtx_zmq_pubsub_tx_ctx_get(jtx_zmq_pubsub_ctx_t *ctx);
zloop_t *jtx_zmq_pubsub_zloop_get(jtx_zmq_pubsub_ctx_t *ctx);

/* For each received message of `msg_type`: callback(sender id, payload
 * length, payload, context). `node` is NULL at every call site (the library
 * keeps its own nodes). 0 on success. */
int jtx_zmq_rx_callback_register(jtx_zmq_rx_ctx_t *rx, uint16_t msg_type,
                                 jtx_callback_fn callback, void *context,
                                 jtx_callback_node *node);
/* Frames and publishes one message as one ZeroMQ message; 0 or -1. */
int jtx_zmq_tx_send(jtx_zmq_tx_ctx_t *tx, uint16_t msg_type, uint8_t payload_len,
                    const uint8_t *payload);

/* Runs the loop until SIGINT or SIGTERM (0), or until a handler of the loop
 * returns -1 (-1); -1 also for a NULL loop. The signal handlers are installed
 * only while the loop runs. */
int zmq_simple_loop(zloop_t *loop);

/* Settings client.
 *
 * The settings belong to another program (the firmware); the client asks for
 * them over JTX on the JTX pair, through sockets of its own: it publishes on
 * ">tcp://127.0.0.1:43031" and subscribes to ">tcp://127.0.0.1:43030".
 *
 *   read request, type JTX_MSG_SETTINGS_READ_REQ (0x0510), client -> owner:
 *     payload "section\0name\0"
 *   value, type JTX_MSG_SETTINGS_VALUE (0x0511), owner -> everyone:
 *     payload "section\0name\0value\0" (the last NUL may be left out)
 *
 * The owner sends a value in answer to each read request and whenever the
 * setting changes. Values are text: integers in decimal, floats as decimal
 * numbers, flags as "True"/"False" (also "true"/"false", "1"/"0"), strings as
 * they are. The client sends a read request when a watch is added and repeats
 * it, after 100 ms and then at doubling intervals up to 2 s, until a value has
 * come (requests sent before the sockets have connected are lost otherwise).
 *
 * A watch writes the first value it learns and each later value that differs
 * from the one before into `value`, then calls notify(context); repeated equal
 * values are not notified. Lengths: INT 1, 2, 4 or 8 bytes (signed, native
 * order); FLOAT 4 (float) or 8 (double); STRING at least 1 (cut to length - 1
 * and NUL-terminated); BOOL at least 1 (byte 0 is 1 or 0, the rest zeroed).
 * A value that does not convert is ignored.
 *
 * settings_destroy does not touch the loop that the client was attached to:
 * call it after that loop has stopped for good (or has been destroyed). */
typedef struct settings_ctx settings_ctx_t;
#define SETTINGS_TYPE_INT 0
#define SETTINGS_TYPE_FLOAT 1
#define SETTINGS_TYPE_STRING 2
#define SETTINGS_TYPE_BOOL 3   /* a one-byte flag */
typedef int (*settings_notify_fn)(void *context);

settings_ctx_t *settings_create(void);
int settings_reader_add(settings_ctx_t *settings, zloop_t *loop);
void settings_destroy(settings_ctx_t **settings);
int settings_add_watch(settings_ctx_t *settings, const char *section, const char *name,
                       void *value, size_t length, int type, settings_notify_fn notify,
                       void *notify_context);

/* Network usage from /proc/net/dev: one entry of NETWORK_USAGE_ENTRY_LEN
 * bytes per interface but loopback, at most `max` (further interfaces are
 * left out), laid out as the JTX_NETWORK_USAGE_* offsets of jtx_msgs.h say:
 * name[16], u64 bytes received, u64 bytes sent (kernel counters), u32 ms since
 * this process's previous query (0 at the first), u32 bytes received plus sent
 * in that interval. 0 on success; -1 when /proc/net/dev cannot be read or an
 * argument is NULL (count is then 0). */
#define NETWORK_USAGE_ENTRY_LEN 40
int query_network_usage(uint8_t *entries, uint8_t max, uint8_t *count);

#ifdef __cplusplus
}
#endif

#endif /* VARDA_H */

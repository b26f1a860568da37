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

/* Logging. logging_init is the first call of every program. */
int logging_init(const char *identity);
void logging_deinit(void);
/* One line to the system log at a syslog priority (3, 4, 6, 7). */
void varda_log(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* The same line as a JTX log message (type 0x0401) of that level, published
 * on the log port ">tcp://127.0.0.1:43011". */
void jtx_log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* JTX publish/subscribe context. */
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
/* Frames and publishes one message. */
int jtx_zmq_tx_send(jtx_zmq_tx_ctx_t *tx, uint16_t msg_type, uint8_t payload_len,
                    const uint8_t *payload);

/* Runs the loop until SIGINT or SIGTERM; negative on failure. */
int zmq_simple_loop(zloop_t *loop);

/* Settings client. */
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

/* Network usage: at most `max` entries of NETWORK_USAGE_ENTRY_LEN bytes. */
#define NETWORK_USAGE_ENTRY_LEN 40
int query_network_usage(uint8_t *entries, uint8_t max, uint8_t *count);

#ifdef __cplusplus
}
#endif

#endif /* VARDA_H */

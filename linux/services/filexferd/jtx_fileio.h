/*
 * The file service's request handlers: read a chunk, list a directory page,
 * remove a file, write a chunk. Each takes a JTX payload in the receivers'
 * callback form with the send side (jtx_zmq_tx_ctx_t *) as context and
 * answers through it.
 */
#ifndef JTX_FILEIO_H
#define JTX_FILEIO_H

#include <stdint.h>

#include "varda.h"

#ifdef __cplusplus
extern "C" {
#endif

void fileio_read_callback(uint16_t sender_id, uint8_t len, const uint8_t *payload, void *context);
void fileio_read_dir_callback(uint16_t sender_id, uint8_t len, const uint8_t *payload, void *context);
void fileio_remove_callback(uint16_t sender_id, uint8_t len, const uint8_t *payload, void *context);
void fileio_write_callback(uint16_t sender_id, uint8_t len, const uint8_t *payload, void *context);

/* The write path after the "upgrade.image_set.bin" redirection into /data/. */
const char *filter_imageset_bin(const char *path);

/* Registers the four handlers on `rx`, replying through `tx`; 0 or -1. */
int fileio_callbacks_register(jtx_zmq_rx_ctx_t *rx, jtx_zmq_tx_ctx_t *tx);

#ifdef __cplusplus
}
#endif

#endif /* JTX_FILEIO_H */

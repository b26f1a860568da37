/*
 * The interface between a port-adapter host and a protocol plug-in.
 *
 * A plug-in is a shared object whose exports the host looks up by name:
 *   protocol_name, setting_name          data: const char * to constant strings
 *   port_adapter_opts_get                every plug-in
 *   framer_create/_process/_destroy      plug-ins that cut a byte stream into frames
 *   filter_create/_process/_destroy      plug-ins that withhold outgoing frames
 * Handles are opaque; the host only keeps them and hands them back.
 */
#ifndef PORT_ADAPTER_PLUGIN_H
#define PORT_ADAPTER_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the plug-in's default options like snprintf(buf, size, ...): the
 * result is the full length, so a result >= size means it was cut short. */
typedef int (*port_adapter_opts_get_fn)(char *buf, unsigned int size, const char *name);

/* A framer holds the state of one byte stream; null when memory is short. */
typedef void *(*framer_create_fn)(void);
/* Consumes input up to the end of the first whole frame (then *frame points
 * at it, inside the framer, valid until the next call) or all of it (then
 * *frame is null and *frame_len 0). The result is the count consumed; a frame
 * may come with a result of 0.
 * A host calls it again after each delivered frame, with the unconsumed rest
 * of its input, and goes on until a call delivers no frame. That holds also
 * when no input is left: a framer may already hold a whole further frame
 * (the RTCM3 framer does), which only a further call, with a data_len of 0
 * if need be, delivers. */
typedef uint32_t (*framer_process_fn)(void *framer, const uint8_t *data, uint32_t data_len,
                                      const uint8_t **frame, uint32_t *frame_len);
/* Frees the framer and nulls the handle; a null handle is accepted. */
typedef void (*framer_destroy_fn)(void **framer);

/* A filter reading its rules from `path`; null only when memory is short. */
typedef void *(*filter_create_fn)(const char *path);
/* 0: the whole frame may go out; 1: withhold it. */
typedef int (*filter_process_fn)(void *filter, const uint8_t *frame, uint32_t frame_len);
/* Frees the filter and nulls the handle; the handle must be live. */
typedef void (*filter_destroy_fn)(void **filter);

/* A loaded plug-in's exports, as a host finds them by name; members that
 * the plug-in does not export are null. */
typedef struct {
  const char *protocol_name;
  const char *setting_name;
  port_adapter_opts_get_fn opts_get;
  framer_create_fn framer_create;
  framer_process_fn framer_process;
  framer_destroy_fn framer_destroy;
  filter_create_fn filter_create;
  filter_process_fn filter_process;
  filter_destroy_fn filter_destroy;
} port_adapter_plugin_ops;

/* Fills `ops` from a handle of dlopen; `lookup` is dlsym, passed in so that
 * this header needs no <dlfcn.h>. Returns 1 when the plug-in has its names and
 * options, the exports every plug-in has, else 0. */
static inline int port_adapter_plugin_bind(void *handle, void *(*lookup)(void *, const char *),
                                           port_adapter_plugin_ops *ops) {
  const char *const *proto = (const char *const *)lookup(handle, "protocol_name");
  const char *const *setting = (const char *const *)lookup(handle, "setting_name");
  ops->protocol_name = proto != NULL ? *proto : NULL;
  ops->setting_name = setting != NULL ? *setting : NULL;
  ops->opts_get = (port_adapter_opts_get_fn)lookup(handle, "port_adapter_opts_get");
  ops->framer_create = (framer_create_fn)lookup(handle, "framer_create");
  ops->framer_process = (framer_process_fn)lookup(handle, "framer_process");
  ops->framer_destroy = (framer_destroy_fn)lookup(handle, "framer_destroy");
  ops->filter_create = (filter_create_fn)lookup(handle, "filter_create");
  ops->filter_process = (filter_process_fn)lookup(handle, "filter_process");
  ops->filter_destroy = (filter_destroy_fn)lookup(handle, "filter_destroy");
  return ops->protocol_name != NULL && ops->setting_name != NULL && ops->opts_get != NULL;
}

/* The exports as a plug-in defines them. */
extern const char *const protocol_name;
extern const char *const setting_name;
int port_adapter_opts_get(char *buf, unsigned int size, const char *name);
void *framer_create(void);
uint32_t framer_process(void *framer, const uint8_t *data, uint32_t data_len,
                        const uint8_t **frame, uint32_t *frame_len);
void framer_destroy(void **framer);
void *filter_create(const char *path);
int filter_process(void *filter, const uint8_t *frame, uint32_t frame_len);
void filter_destroy(void **filter);

#ifdef __cplusplus
}
#endif

#endif /* PORT_ADAPTER_PLUGIN_H */

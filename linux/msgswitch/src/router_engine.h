// Forwarding engine: the ports' sockets, their readers in the event loop, and
// the passing of each received message by the port's rules.
#pragma once

#include <czmq.h>

#include "router_config.h"

// Creates every port's PUB and SUB socket from its endpoint strings.
int router_sockets_create(router_t *router);
// Registers every port's SUB socket with the loop, the port as argument.
int router_readers_add(zloop_t *loop, router_t *router, zloop_reader_fn *handler);
// Reader handler: forwards one message from the port's SUB socket.
int port_readable(zloop_t *loop, zsock_t *reader, void *arg);

// The deciding filter of `rule` for a first frame of `data`/`size`, applied.
void forwarding_rule_apply(const forwarding_rule_t *rule, const uint8_t *data, size_t size,
                           zmsg_t *msg);
void filter_apply(const forwarding_rule_t *rule, const prefix_filter_t *filter, zmsg_t *msg);

/* CRC-24Q of RTCM3 transport frames (polynomial 0x1864CFB, initial 0, no
 * reflection, no final XOR). Check value: "123456789" gives 0xCDE703. */
#ifndef CRC24Q_H
#define CRC24Q_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Continues a CRC over `len` more bytes; start from 0. */
uint32_t crc24q(const uint8_t *buf, size_t len, uint32_t crc);

#ifdef __cplusplus
}
#endif

#endif

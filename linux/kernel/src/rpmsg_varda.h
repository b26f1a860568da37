/* SPDX-License-Identifier: GPL-2.0 */
/*
 * What user space needs to know about the rpmsg_varda endpoint devices:
 * sizes and the fill-level ioctl commands. Each command writes one 32-bit
 * unsigned value through the pointer passed as the ioctl argument.
 */
#ifndef RPMSG_VARDA_H
#define RPMSG_VARDA_H

#define RPMSG_VARDA_EPT_COUNT 3
#define RPMSG_VARDA_RX_FIFO_SIZE 16384
#define RPMSG_VARDA_TX_BUF_SIZE 496

/*
 * Plain numbers without direction, size or type bits: the programs that
 * use the devices already issue exactly these values.
 */
#define EPT_IOCTL_FIFO_SIZE 1
#define EPT_IOCTL_FIFO_USED 2
#define EPT_IOCTL_FIFO_ROOM 3

#endif

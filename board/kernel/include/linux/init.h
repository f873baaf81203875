#ifndef _BOARD_LINUX_INIT_H
#define _BOARD_LINUX_INIT_H
#include <linux/types.h>
#endif

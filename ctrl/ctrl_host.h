#pragma once
// kvtctrl's host link over /dev/kvtclock0: what the frame of kvtctrl calls.
#include "kvt_cfg.h"
#include "kvt_host_blocks.h"

// Serial number and oscillator type for the host, before the daemonisation →
// 0, or errno when the node cannot be opened.
int init_host_settings();
// The LAN interface block of name: type, flags and the interface's MAC.
void setup_lan_if_info(LAN_IF_INFO *block, const char *name);
// The start-up blocks of the configuration for the host.
void init_host_data_blocks(const kvt_cfg_slot *cfg);
// The cleared PTP state and a zero IPv4 state for the host, at exit.
void deinit_host_status();
// Body of the "PCI updater" thread; it ends at the stop flag.
void *pci_updater_thread(void *argument);

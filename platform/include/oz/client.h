// The kernel's client side: contexts, launchers, nodes, pools, messages and
// the JSON writer for their texts.
#pragma once

#include "json/jostream.h"
#include "oz/context.h"
#include "oz/kernel_node.h"
#include "oz/message.h"
#include "oz/node_events.h"
#include "oz/node_pool.h"
#include "oz/nodes_launcher.h"
#include "oz/sleep_accel.h"

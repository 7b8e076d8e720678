// The node kernel, as the module sees it.
#pragma once

#include "oz/kernel.h"
#include "oz/node_id.h"
#include "oz/options.h"

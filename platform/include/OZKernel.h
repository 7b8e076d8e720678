// The node kernel, as the module sees it.
#pragma once

#include "oz/calendar.h"
#include "oz/client.h"
#include "oz/http_client.h"
#include "oz/kernel.h"
#include "oz/node_id.h"
#include "oz/options.h"
#include "oz/system.h"

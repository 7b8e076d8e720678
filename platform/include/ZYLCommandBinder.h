// The command binder, as the module sees it.
#pragma once

#include "VelUnicodeString.h"
#include "zyl/callbacks.h"
#include "zyl/channel.h"
#include "zyl/function_interface.h"
#include "zyl/node.h"
#include "zyl/parameters.h"

// Every function class of the module, for the export table.
#pragma once

#include "functions/parameters.h"
#include "functions/strings.h"
#include "module/pool_functions.h"

// Every function class of the module, for the export table.
#pragma once

#include "functions/counter.h"
#include "functions/http.h"
#include "functions/records.h"
#include "functions/strings.h"
#include "functions/system.h"
#include "functions/time.h"
#include "functions/workloads.h"
#include "orchestration/apply_for_each.h"
#include "orchestration/cron_functions.h"
#include "orchestration/events.h"
#include "orchestration/simul.h"

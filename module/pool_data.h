// UtilitiesPoolData: the module's per-node state, which owns the services
// that the node's function objects borrow. Each node has its own; the module
// keeps no globals, since every node of a process loads the same library.
#pragma once

#include "functions/base/clock.h"
#include "functions/base/function.h"
#include "functions/counter.h"
#include "orchestration/cron_scheduler.h"

class UtilitiesPoolData {
 public:
  UtilitiesPoolData() = default;
  UtilitiesPoolData(const UtilitiesPoolData&) = delete;
  UtilitiesPoolData& operator=(const UtilitiesPoolData&) = delete;
  // Ends every cron job still registered without waiting for answers still to
  // come. REQUIRES: not on the scheduler thread.
  ~UtilitiesPoolData() = default;

  // What the function objects of `node` are made with, when `pool` is the
  // node's pool data; without one (null) their services are null too.
  static ZYL::FunctionContext ContextFor(UtilitiesPoolData* pool, ZYL::Node* node) {
    if (pool == nullptr) return ZYL::FunctionContext(node);
    return ZYL::FunctionContext(node, {&pool->counter_, &pool->random_, &pool->cron_});
  }

 private:
  ZYL::Counter counter_;
  ZYL::RandomNumbers random_;
  ZYL::KernelClock clock_;
  // Last, so destroyed first: its thread ends before the clock goes.
  ZYL::CronScheduler cron_{clock_};
};

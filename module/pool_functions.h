// The functions of the shared counter and random numbers. Each keeps a
// borrowed pointer to its node's pool data.
#pragma once

#include "ZYLCommandBinder.h"
#include "module/pool_data.h"

namespace ZYL {

// Answers "value": the counter.
class GetValue final : public FunctionInterface {
 public:
  explicit GetValue(UtilitiesPoolData* pool) : pool_(pool) {}
  long OnCall(const Parameters& inputs, Channel& channel) override;

 private:
  UtilitiesPoolData* const pool_;
};

// Adds 1 to the counter and answers "value": the counter after it.
class Increment final : public FunctionInterface {
 public:
  explicit Increment(UtilitiesPoolData* pool) : pool_(pool) {}
  long OnCall(const Parameters& inputs, Channel& channel) override;

 private:
  UtilitiesPoolData* const pool_;
};

// Answers "value": a draw in ["min", "max"); an error when min >= max.
class Random final : public FunctionInterface {
 public:
  explicit Random(UtilitiesPoolData* pool) : pool_(pool) {}
  long OnCall(const Parameters& inputs, Channel& channel) override;

 private:
  UtilitiesPoolData* const pool_;
};

}  // namespace ZYL

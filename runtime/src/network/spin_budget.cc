// The process-wide allowance for spinning.
#include <algorithm>
#include <atomic>
#include <chrono>

#include "zylruntime/cores.h"
#include "zylruntime/spin_wait.h"

namespace zylruntime {

namespace {

struct Budget {
  // A process bound to two cores of a larger machine spins as on a machine
  // of two.
  const int cores = UsableCores();
  // Half the cores: on two cores, one spinner at a time; on one, none.
  const int max_spinners = cores / 2;
  // Apart, so that spinners counting themselves in and out do not slow the
  // workers counting themselves busy.
  alignas(64) std::atomic<int> spinners{0};
  alignas(64) std::atomic<int> busy{0};
};

Budget& TheBudget() {
  static Budget budget;
  return budget;
}

}  // namespace

namespace {

// The calling thread's spin limit, its spins so far, and whether the spin
// under way is a probe.
thread_local std::chrono::nanoseconds spin_limit = kSpinFor;
thread_local unsigned spins = 0;
thread_local bool probing = false;

// Every so many spins of a shortened limit, one lasts the whole kSpinFor:
// what comes after the short limit but within the long one would otherwise
// never be seen, and the limit never grow back.
constexpr unsigned kSpinsPerProbe = 8;

}  // namespace

bool SpinBudget::TryBeginSpin(std::chrono::nanoseconds* spin_for) {
  Budget& budget = TheBudget();
  int spinners = budget.spinners.load(std::memory_order_relaxed);
  for (;;) {
    if (spinners >= budget.max_spinners ||
        spinners + budget.busy.load(std::memory_order_relaxed) >= budget.cores) {
      return false;
    }
    if (budget.spinners.compare_exchange_weak(spinners, spinners + 1, std::memory_order_relaxed)) {
      break;
    }
  }
  probing = spin_limit < kSpinFor && ++spins % kSpinsPerProbe == 0;
  if (spin_for != nullptr) *spin_for = probing ? kSpinFor : spin_limit;
  return true;
}

void SpinBudget::EndSpin(bool saw) {
  TheBudget().spinners.fetch_sub(1, std::memory_order_relaxed);
  if (saw) {
    spin_limit = probing ? kSpinFor : std::min<std::chrono::nanoseconds>(spin_limit * 2, kSpinFor);
  } else if (!probing) {
    spin_limit = std::max<std::chrono::nanoseconds>(spin_limit / 2, kShortestSpin);
  }
  probing = false;
}

std::chrono::nanoseconds SpinBudget::SpinLimit() { return spin_limit; }

void SpinBudget::BeginBusy() { TheBudget().busy.fetch_add(1, std::memory_order_relaxed); }

void SpinBudget::EndBusy() { TheBudget().busy.fetch_sub(1, std::memory_order_relaxed); }

int SpinBudget::Spinning() { return TheBudget().spinners.load(std::memory_order_relaxed); }

int SpinBudget::Busy() { return TheBudget().busy.load(std::memory_order_relaxed); }

int SpinBudget::Cores() { return TheBudget().cores; }

int SpinBudget::MaxSpinners() { return TheBudget().max_spinners; }

}  // namespace zylruntime

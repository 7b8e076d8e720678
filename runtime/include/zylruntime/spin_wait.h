// Waiting for what usually comes within microseconds: a short spin with the
// processor's pause hint before a thread parks. Waking a parked thread costs
// more CPU time than a few tens of microseconds of spinning, and far more
// latency; spinning is allowed only while the machine has cores to spare, so
// that it never takes a core from work, and never lasts.
#pragma once

#include <chrono>

namespace zylruntime {

// How long one spin may last at most, and at least when it is allowed. Each
// thread adapts between the two: a spin that ends without what it waited for
// halves the thread's next one, a spin that sees it doubles it, so that on a
// machine so busy that the other end is seldom running, spins stay short;
// every eighth spin of a shortened limit lasts the whole kSpinFor, to see
// whether a longer one would pay again.
inline constexpr std::chrono::microseconds kSpinFor{50};
inline constexpr std::chrono::microseconds kShortestSpin{2};
// The looks a spin takes before it asks the budget.
inline constexpr int kLooksBeforeBudget = 32;

// The process-wide allowance for spinning: at most half the cores the process
// may run on spin at once, and only while the spinners and the threads
// running calls leave a core free.
class SpinBudget {
 public:
  // True when the calling thread may spin now, for `spin_for` (when given);
  // it then calls EndSpin, telling whether the spin saw what it waited for.
  static bool TryBeginSpin(std::chrono::nanoseconds* spin_for = nullptr);
  static void EndSpin(bool saw = true);
  // How long the calling thread's next spin may last, probes aside.
  static std::chrono::nanoseconds SpinLimit();
  // A thread that starts (ends) running calls.
  static void BeginBusy();
  static void EndBusy();

  // The threads spinning and running calls now, for tests and diagnostics.
  static int Spinning();
  static int Busy();
  // The cores the process may run on, and how many threads may spin at once.
  static int Cores();
  static int MaxSpinners();
};

// One pause of a spin loop: tells the core that this is a spin, which saves
// power and lets the other hardware thread of the core run.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

// Spins until `ready()` holds: a few looks first, then for at most the
// thread's spin limit when the budget allows. True when it holds; false means: park (or look
// under a lock) now.
template <class Ready>
bool SpinUntil(Ready&& ready) {
  // The first microsecond or so asks nobody: what comes that soon (the next
  // call of a train, an answer) should not cost a word shared by every spinner.
  for (int i = 0; i < kLooksBeforeBudget; ++i) {
    if (ready()) return true;
    CpuRelax();
  }
  if (ready()) return true;
  std::chrono::nanoseconds spin_for{};
  if (!SpinBudget::TryBeginSpin(&spin_for)) return false;
  // The clock is read every few dozen looks: it costs more than a look.
  constexpr int kLooksPerClockRead = 32;
  const auto deadline = std::chrono::steady_clock::now() + spin_for;
  bool done = false;
  while (!done) {
    for (int i = 0; i < kLooksPerClockRead; ++i) {
      CpuRelax();
      if (ready()) {
        done = true;
        break;
      }
    }
    if (!done && std::chrono::steady_clock::now() >= deadline) break;
  }
  SpinBudget::EndSpin(done);
  return done;
}

}  // namespace zylruntime

// Calls a function of ZYLUtilities from a C++ program: creates a network,
// loads the module on one node, calls zylStringSplit and waits for its answer.
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "ZYLCommandBinder.h"
#include "module/function_table.h"
#include "zylruntime/function_names.h"
#include "zylruntime/network.h"

namespace {

// Hands the call's answer (none: the function let go of its channel without
// answering) to whoever waits for it; it may come on any thread.
class AnswerWaiter final : public zylruntime::ChannelSink {
 public:
  std::future<std::optional<zylruntime::Answer>> Answer() { return answer_.get_future(); }

  void OnAnswer(zylruntime::Answer answer) override { answer_.set_value(std::move(answer)); }
  long OnEvent(const VelUnicodeString&, const ZYL::Parameters&) override { return 0; }
  void OnReleasedUnanswered() override { answer_.set_value(std::nullopt); }
  bool IsInterrupted() const override { return false; }

 private:
  std::promise<std::optional<zylruntime::Answer>> answer_;
};

}  // namespace

int main() {
  std::string error;
  auto network =
      zylruntime::Network::Create(ZYL_MODULE_PATH, "ZYLUtilities",
                                  zylruntime::FunctionNames(zylmodule::kFunctionTable), &error);
  if (!network) {
    std::cerr << error << "\n";
    return 1;
  }
  network->AddNode("main", "main");

  ZYL::Parameters inputs;
  inputs.WriteString("string", "key=value");
  inputs.WriteString("delimiter", "=");
  auto waiter = std::make_shared<AnswerWaiter>();
  std::future<std::optional<zylruntime::Answer>> answer = waiter->Answer();
  network->Invoke("main", "zylStringSplit", 1, inputs, waiter);
  const std::optional<zylruntime::Answer> split = answer.get();
  network->Shutdown();

  if (!split || split->kind != zylruntime::AnswerKind::kSuccess) {
    std::cerr << "zylStringSplit gave no success answer\n";
    return 1;
  }
  std::cout << split->record.ExportToUtf8() << "\n";  // {"before":"key","after":"value"}
  return 0;
}

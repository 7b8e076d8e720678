// Loads the installed module through the installed platform library and
// makes one call: prints the answer record's text form.
#include <iostream>
#include <memory>
#include <string>

#include "ZYLCommandBinder.h"
#include "zylruntime/network.h"

namespace {

class Printer final : public zylplatform::ChannelSink {
 public:
  void OnAnswer(zylplatform::Answer answer) override {
    std::cout << answer.record.ExportToUtf8() << "\n";
  }
  long OnEvent(const VelUnicodeString&, const ZYL::Parameters&) override { return 0; }
  void OnReleasedUnanswered() override { std::cout << "no answer\n"; }
  bool IsInterrupted() const override { return false; }
};

}  // namespace

int main() {
  std::string error;
  auto network =
      zylruntime::Network::Create(ZYL_MODULE_PATH, "ZYLUtilities", {{"zylStringSplit", 1}}, &error);
  if (!network) {
    std::cerr << error << "\n";
    return 1;
  }
  network->AddNode("main", "main");
  ZYL::Parameters inputs;
  inputs.WriteString("string", "key=value");
  inputs.WriteString("delimiter", "=");
  const long status =
      network->Invoke("main", "zylStringSplit", 1, inputs, std::make_shared<Printer>());
  network->Shutdown();
  return status == 0 ? 0 : 1;
}

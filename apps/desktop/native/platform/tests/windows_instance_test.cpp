#include "vl/platform/windows/windows_instance.hpp"

#include <gtest/gtest.h>

#include "instance_contract.hpp"
#include <windows.h>

#include <future>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace vl::platform {
namespace {

using namespace std::chrono_literals;

// A raw peer: one message on the instance's pipe, and whether it was answered.
class RawPeer {
 public:
  RawPeer(const std::wstring& pipe, std::string_view bytes, bool send = true) {
    // Every free instance of the pipe may be taken for a moment: it is waited for, as a later start does.
    for (int tries = 0; tries < 50; ++tries) {
      file_ = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (file_ != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY) break;
      WaitNamedPipeW(pipe.c_str(), 200);
    }
    if (file_ == INVALID_HANDLE_VALUE) return;
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(file_, &mode, nullptr, nullptr);
    DWORD wrote = 0;
    if (send) WriteFile(file_, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr);
  }
  ~RawPeer() {
    if (connected()) CloseHandle(file_);
  }
  bool connected() const { return file_ != INVALID_HANDLE_VALUE; }
  // True when the instance acknowledged; false when it hung up without a word.
  bool acknowledged() {
    char c = 0;
    DWORD got = 0;
    return ReadFile(file_, &c, 1, &got, nullptr) && got == 1;
  }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

class PipePeer final : public BarePeer {
 public:
  PipePeer(const std::wstring& pipe, std::string_view bytes, bool stall) : raw_(pipe, bytes, !stall) {}
  bool connected() const override { return raw_.connected(); }
  bool acknowledged() override { return raw_.acknowledged(); }

 private:
  RawPeer raw_;
};

WindowsInstanceOptions options_for(const std::string& name, InstanceDeadlines deadlines) {
  WindowsInstanceOptions o;
  o.identifier = "app.velmora.test." + name + "." + std::to_string(GetCurrentProcessId());
  o.read_deadline = deadlines.read;
  o.handover_deadline = deadlines.handover;
  return o;
}

// Each case's names are its own, and the process's id keeps runs side by side apart. A pipe message
// is whole or not sent at all, so a stalled peer connects and sends nothing.
INSTANTIATE_TEST_SUITE_P(WindowsInstance, InstanceContract, ::testing::Values([] {
  InstanceRig rig;
  rig.start = [](const std::string& name, const Handover& mine, HandoverHandler handler,
                 InstanceDeadlines deadlines) -> std::expected<std::unique_ptr<InstanceChannel>, std::string> {
    auto claim = claim_windows_instance(options_for(name, deadlines), mine, std::move(handler));
    if (!claim) return std::unexpected(claim.error());
    if (auto* channel = std::get_if<std::unique_ptr<WindowsInstanceChannel>>(&*claim)) return std::move(*channel);
    return nullptr;
  };
  rig.hand_over = [](const std::string& name, const Handover& mine, InstanceDeadlines deadlines) {
    return hand_to_running_windows_instance(options_for(name, deadlines), mine);
  };
  rig.peer = [](InstanceChannel& instance, std::string_view bytes, bool stall) -> std::unique_ptr<BarePeer> {
    return std::make_unique<PipePeer>(dynamic_cast<WindowsInstanceChannel&>(instance).pipe_name(), bytes, stall);
  };
  rig.program = "C:\\velmora.exe";
  rig.folder = "C:\\Users\\ann lee";
  return rig;
}));

}  // namespace
}  // namespace vl::platform

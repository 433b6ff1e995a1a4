// The window-state file (platform/window_state/window_state.h): read from a
// real file as at start-up, restored onto a window whose monitors, scale and
// size come from the input too (the fitting arithmetic under UBSan), and
// re-parsed: the text written for the windows read must read back the same.
// Input: 32 bytes of window and monitor geometry, then the file's text.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/window_state/window_state.h"

namespace {

using namespace ov::shell;

// Just enough of a window for a restore and a capture.
class FuzzWindow final : public Window {
 public:
  FuzzWindow(std::vector<Monitor> monitors, double scale, PhysicalSize size)
      : monitors_(std::move(monitors)), scale_(scale), size_(size) {}
  const std::string& label() const override { return label_; }
  ov::Status show() override { return {}; }
  ov::Status hide() override { return {}; }
  ov::Status unminimize() override { return {}; }
  ov::Status set_focus() override { return {}; }
  ov::Result<bool> is_visible() const override { return true; }
  ov::Result<PhysicalSize> outer_size() const override { return size_; }
  ov::Result<PhysicalSize> inner_size() const override { return size_; }
  ov::Result<PhysicalPosition> outer_position() const override { return position_; }
  ov::Status set_position(PhysicalPosition position) override {
    position_ = position;
    return {};
  }
  ov::Status set_size(LogicalSize inner) override {
    if (!(inner.width >= 1 && inner.width <= ov::window_state::kMaxWindowSide &&
          inner.height >= 1 && inner.height <= ov::window_state::kMaxWindowSide))
      std::abort();  // the store hands a window system only sizes it can take
    return {};
  }
  ov::Result<double> scale_factor() const override { return scale_; }
  ov::Result<std::optional<Monitor>> current_monitor() const override {
    if (monitors_.empty()) return std::optional<Monitor>();
    return std::optional<Monitor>(monitors_.front());
  }
  ov::Result<std::optional<Monitor>> primary_monitor() const override { return current_monitor(); }
  ov::Result<std::vector<Monitor>> available_monitors() const override { return monitors_; }
  ov::shell::PermissionHookStatus set_permission_handler(PermissionHandler) override { return {}; }

 private:
  std::string label_ = "main";
  std::vector<Monitor> monitors_;
  double scale_;
  PhysicalSize size_;
  PhysicalPosition position_;
};

Monitor monitor_from(FuzzedDataProvider& in) {
  Monitor m;
  m.position = {in.ConsumeIntegral<std::int32_t>(), in.ConsumeIntegral<std::int32_t>()};
  m.size = {in.ConsumeIntegral<std::uint32_t>(), in.ConsumeIntegral<std::uint32_t>()};
  m.work_area_position = m.position;
  m.work_area_size = {m.size.width / 2 * 2, m.size.height / 4 * 3};
  m.scale_factor = in.ConsumeIntegralInRange<int>(1, 3);
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path dir = [] {
    char pattern[] = "/tmp/ov-fuzz-window-state.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  FuzzedDataProvider in(data, size);
  std::vector<Monitor> monitors;
  if (in.ConsumeBool()) monitors.push_back(monitor_from(in));
  if (in.ConsumeBool()) monitors.push_back(monitor_from(in));
  const double scale = in.ConsumeIntegralInRange<int>(1, 3);
  const PhysicalSize window_size{in.ConsumeIntegral<std::uint32_t>(),
                                 in.ConsumeIntegral<std::uint32_t>()};
  const std::string text = in.ConsumeRemainingBytesAsString();

  const std::filesystem::path file = dir / ".window-state.json";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  ov::window_state::WindowStateStore store(file, ov::window_state::kAll);
  const bool loaded = store.load().ok();
  if (text.size() <= ov::window_state::kMaxStateFileBytes &&
      loaded != ov::window_state::parse_window_state(text).ok())
    std::abort();
  FuzzWindow window(std::move(monitors), scale, window_size);
  (void)store.restore(window);
  store.capture(window);

  if (auto windows = ov::window_state::parse_window_state(text)) {
    const std::string written = ov::window_state::write_window_state(*windows);
    auto again = ov::window_state::parse_window_state(written);
    if (!again || *again != *windows) std::abort();
  }
  return 0;
}

/*
 * Stands in for the window host in tests: it keeps windows in a map, and stores delivered messages
 * and host requests in lists that a test can read back. One mutex guards all of this, and the
 * readers return copies, so the code under test may run on other threads. New messages and
 * requests signal changed_, which wakes wait_answer().
 */
#include "support/fake_host.h"

namespace dravik_test {

using dravik_qes_core::json::Value;

void FakeHost::deliver(const std::string& webview_label, std::string message) {
  std::lock_guard lock(mutex_);
  deliveries_.push_back({webview_label, std::move(message)});
  changed_.notify_all();
}

// Takes the mutex itself, so callers must have released it; that is why build_window and
// bring_forward lock in an inner block.
void FakeHost::record(std::string what) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(what));
  changed_.notify_all();
}

bool FakeHost::has_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

// Refuses when builds_fail is set or the label is already open. A refused build is neither counted
// nor recorded.
bool FakeHost::build_window(const dravik_zozo_derez::ipc::WindowBuild& spec) {
  {
    std::lock_guard lock(mutex_);
    if (builds_fail || windows_.contains(spec.label)) return false;
    windows_[spec.label] = FakeWindow{spec, false, true, spec.focused, {}};
    ++builds_;
  }
  record("build " + spec.label);
  return true;
}

void FakeHost::bring_forward(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    it->second.minimised = false;
    it->second.visible = true;
    it->second.focused = true;
  }
  record("forward " + label);
}

std::optional<dravik_zozo_derez::ipc::MonitorWorkArea> FakeHost::primary_monitor() {
  std::lock_guard lock(mutex_);
  return monitor;
}

// A second handler for the same window replaces the first; an unknown label gives false.
bool FakeHost::on_window_destroyed(const std::string& label, std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  it->second.on_destroyed = std::move(handler);
  return true;
}

void FakeHost::minimise(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.minimised = true;
}

void FakeHost::hide(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.visible = false;
}

// The handler is moved out and called after the lock is released, so it can call back into this
// host without deadlock. By then the window is gone, and has_window() on its label says false.
void FakeHost::destroy(const std::string& label) {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    handler = std::move(it->second.on_destroyed);
    windows_.erase(it);
  }
  if (handler) handler();
}

std::optional<FakeHost::FakeWindow> FakeHost::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::size_t FakeHost::builds() const {
  std::lock_guard lock(mutex_);
  return builds_;
}

std::vector<FakeHost::Delivery> FakeHost::deliveries() const {
  std::lock_guard lock(mutex_);
  return deliveries_;
}

std::vector<std::string> FakeHost::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Forgets messages and requests only; open windows and the build count stay.
void FakeHost::clear() {
  std::lock_guard lock(mutex_);
  deliveries_.clear();
  requests_.clear();
}

// Looks through the messages already stored before waiting, so an answer that came early is not
// missed. The first response with this id wins, messages that do not parse are passed over, and a
// timeout gives nullopt.
std::optional<Value> FakeHost::wait_answer(std::uint64_t id, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<Value> found;
  changed_.wait_for(lock, timeout, [&] {
    for (const auto& d : deliveries_) {
      auto v = dravik_qes_core::json::parse_strict(d.message);
      if (v && (*v)["kind"] == "response" && (*v)["id"] == id) {
        found = *v;
        return true;
      }
    }
    return false;
  });
  return found;
}

// Keeps the order of delivery and leaves out messages that are not valid JSON.
std::vector<Value> FakeHost::messages(const std::string& label, const std::string& kind) const {
  std::lock_guard lock(mutex_);
  std::vector<Value> out;
  for (const auto& d : deliveries_) {
    if (d.label != label) continue;
    auto v = dravik_qes_core::json::parse_strict(d.message);
    if (v && (*v)["kind"] == kind) out.push_back(*v);
  }
  return out;
}

}  // namespace dravik_test

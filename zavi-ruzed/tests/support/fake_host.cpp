#include "support/fake_host.h"

namespace dravik_test {

using dravik_qes_core::json::Value;

void FakeHost::deliver(const std::string& webview_label, std::string message) {
  std::lock_guard lock(mutex_);
  deliveries_.push_back({webview_label, std::move(message)});
  changed_.notify_all();
}

void FakeHost::record(std::string what) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(what));
  changed_.notify_all();
}

std::vector<FakeHost::Delivery> FakeHost::deliveries() const {
  std::lock_guard lock(mutex_);
  return deliveries_;
}

std::vector<std::string> FakeHost::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeHost::clear() {
  std::lock_guard lock(mutex_);
  deliveries_.clear();
  requests_.clear();
}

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

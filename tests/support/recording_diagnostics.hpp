#pragma once
// A Diagnostics sink for tests: keeps every line in order. Thread-safe.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics.hpp"

namespace larkdesk::test {

class RecordingDiagnostics final : public Diagnostics {
 public:
  void line(std::string_view text) override {
    std::lock_guard lock(mu_);
    lines_.emplace_back(text);
  }

  /// A copy of the lines so far.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

  /// The lines so far from line `first` on, each followed by a line feed: what standard error
  /// would have shown.
  std::string text(std::size_t first = 0) const {
    std::lock_guard lock(mu_);
    std::string out;
    for (std::size_t i = first; i < lines_.size(); ++i) out += lines_[i] + '\n';
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace larkdesk::test

#pragma once
// A number option of a simulator's command line. Header-only, so that each simulator stays a
// program of its own that links nothing of the client it tests.

#include <cstddef>
#include <string>

namespace simcli {

/// Whether all of `text` is a decimal integer within [lo, hi]; the value goes to `out`.
inline bool number_in(const std::string& text, int lo, int hi, int& out) {
  try {
    std::size_t used = 0;
    out = std::stoi(text, &used);
    return used == text.size() && out >= lo && out <= hi;
  } catch (...) {
    return false;
  }
}

}  // namespace simcli

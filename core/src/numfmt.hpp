#pragma once
// The number forms of every report: one place, so that all output agrees.

#include <string>

namespace larkdesk {

/// Exactly `decimals` digits after the point, correctly rounded from the exact binary value
/// (ties to even), like "{:.N}". NaN prints "NaN", infinities "inf" / "-inf".
std::string format_fixed(double value, int decimals);

/// The shortest decimal that reads back to the same double, never with an exponent and without
/// a trailing ".0": 1.0 -> "1", 0.01 -> "0.01", 1e21 -> "1000000000000000000000", -0.0 -> "-0".
std::string format_shortest(double value);

/// The shortest round-trip form as JSON writers print a double: "150.0", "1.5", "1e+21".
std::string format_shortest_json(double value);

}  // namespace larkdesk

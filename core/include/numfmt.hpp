#pragma once
// The number forms of every report: one place, so that all output agrees.

#include <string>

namespace larkdesk {

/// Exactly `decimals` digits after the point (decimals >= 0), correctly rounded from the exact
/// binary value (ties to even), like "{:.N}" and "%.Nf": 0.125 with 2 decimals -> "0.12", 2.675
/// -> "2.67" (its binary value lies below). Never an exponent. NaN prints "NaN", infinities
/// "inf" / "-inf".
std::string format_fixed(double value, int decimals);

/// The shortest decimal that reads back to the same double, never with an exponent and without
/// a trailing ".0": 1.0 -> "1", 0.01 -> "0.01", 1e21 -> "1000000000000000000000", 1.5e-7 ->
/// "0.00000015", -0.0 -> "-0". NaN prints "NaN", infinities "inf" / "-inf".
std::string format_shortest(double value);

/// The shortest decimal that reads back to the same double, laid out as the JSON writer lays
/// out numbers: a fraction always shown ("150.0", "1.5", "0.0001"), an exponent from 1e15 up and
/// below 1e-4 ("1e+15", "1.5e-05"). NaN and infinities give "null".
std::string format_shortest_json(double value);

}  // namespace larkdesk

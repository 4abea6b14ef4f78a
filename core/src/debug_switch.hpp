#pragma once
// The LARKDESK_DEBUG switch of the "[state]" diagnostics.

namespace larkdesk {

/// Whether LARKDESK_DEBUG is set (to any valid UTF-8 value, empty included). Read from the
/// environment on the first call only; safe from any thread.
bool debug_enabled();

/// Whether a LARKDESK_DEBUG value turns diagnostics on: true for any valid UTF-8 text (empty
/// included), false for nullptr (unset) and for invalid UTF-8. Pure; used by debug_enabled().
bool debug_value_enables(const char* value);

}  // namespace larkdesk

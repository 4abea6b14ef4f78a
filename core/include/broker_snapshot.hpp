#pragma once
// Which parts of a broker's initial snapshot something is about: the parts connect could not
// fetch, or the parts a report needs.

namespace larkdesk {

struct SnapshotParts {
  bool positions = false;
  bool orders = false;   ///< the open orders
  bool metrics = false;  ///< the account's metrics (Interactive Brokers: its account summary)

  friend bool operator==(const SnapshotParts&, const SnapshotParts&) = default;
};

}  // namespace larkdesk

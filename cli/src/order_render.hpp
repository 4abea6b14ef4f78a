#pragma once
// The `order-history` renderings of an order list: CSV, the fixed-width table and JSON, and the
// time order they are printed in. The writers stream: they hold one small buffer, never the
// whole text, and read the orders through pointers so that sorting never moves an order.

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types.hpp"

namespace larkdesk::cli {

/// The time key of an order: "transactionTime", otherwise "issueTime", otherwise empty.
std::string_view order_time_key(const Order& order);

/// Sorts stably by order_time_key, compared as byte strings; only the pointers move.
void sort_by_time(std::vector<const Order*>& orders);

/// The same order for the orders themselves (each order is moved once).
void sort_by_time(std::vector<Order>& orders);

/// One CSV value as RFC 4180 writes it: a value holding a comma, a double quote, a CR or an LF
/// in double quotes with its double quotes doubled; every other value as it is.
std::string csv_field(std::string_view value);

/// One CSV text value (a broker's text, not a number this program formats): with a "'" in front
/// when it begins with "=", "+", "-", "@", a tab or a CR, which a spreadsheet would take for a
/// formula, then written by csv_field.
std::string csv_text(std::string_view value);

/// The CSV export: header line and one line per order, texts written by csv_text and numbers by
/// csv_field.
void write_csv(std::ostream& out, std::span<const Order* const> orders);

/// The fixed-width table export; control characters in the broker's texts are shown as '?'.
void write_table(std::ostream& out, std::span<const Order* const> orders);

/// "json" and "csv" (exactly) pick those renderings (JSON as write_json writes it); every other
/// value the table.
void write_orders(std::ostream& out, std::span<const Order* const> orders,
                  const std::string& output);

/// The writers above into one text, for orders held by value.
std::string render_csv(const std::vector<Order>& orders);
std::string render_table(const std::vector<Order>& orders);
std::string render_orders(const std::vector<Order>& orders, const std::string& output);

/// Pointers to `orders`, in their order.
std::vector<const Order*> order_pointers(const std::vector<Order>& orders);

/// Collects text and hands it to a stream in blocks of about `kBlock` bytes.
class BlockWriter {
 public:
  static constexpr std::size_t kBlock = 64 * 1024;
  explicit BlockWriter(std::ostream& out) : out_(out) { buffer_.reserve(kBlock + 4096); }
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;
  ~BlockWriter() { flush(); }

  std::string& buffer() { return buffer_; }
  /// Writes the buffer out once it holds a block.
  void maybe_flush() {
    if (buffer_.size() >= kBlock) flush();
  }
  void flush() {
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
  }

 private:
  std::ostream& out_;
  std::string buffer_;
};

}  // namespace larkdesk::cli

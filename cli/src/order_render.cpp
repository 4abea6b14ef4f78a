/*
 * Sorts orders by time and writes them as CSV or as a fixed-width table, handing JSON over to
 * write_json. The writers append cells to a BlockWriter's buffer, which goes to the stream in
 * blocks and finally when the writer is destroyed. The same time key serves the sort and the time
 * column. Broker texts pass through the formula guard in CSV and through control-character
 * replacement in the table. The string-returning functions run the same writers on a string
 * stream.
 */
#include "order_render.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <sstream>
#include <utility>

#include "columns.hpp"
#include "numfmt.hpp"
#include "order_json.hpp"
#include "terminal_text.hpp"

namespace larkdesk::cli {

namespace {

std::string_view text_or_view(const OptText& v, std::string_view fallback) {
  return v ? *v : fallback;
}

std::string fixed_or(const std::optional<double>& v, int decimals, std::string_view fallback) {
  return v ? format_fixed(*v, decimals) : std::string(fallback);
}

// A value without special characters is copied straight through. Otherwise a"b becomes "a""b".
void append_csv_field(std::string& out, std::string_view value) {
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += value;
    return;
  }
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

/// A spreadsheet reads a cell that begins with one of these as a formula.
bool starts_like_formula(std::string_view value) {
  return !value.empty() &&
         std::string_view("=+-@\t\r").find(value.front()) != std::string_view::npos;
}

// The apostrophe is added before quoting, so it ends up inside the quotes: =SUM(1,2) is written as
// "'=SUM(1,2)".
void append_csv_text(std::string& out, std::string_view value) {
  if (!starts_like_formula(value)) {
    append_csv_field(out, value);
    return;
  }
  std::string guarded;
  guarded.reserve(value.size() + 1);
  guarded += '\'';
  guarded += value;
  append_csv_field(out, guarded);
}

// An absent number leaves the cell empty. Numbers skip the formula guard, so a negative one such
// as -1.5 stays numeric instead of turning into text.
void append_csv_number(std::string& out, const std::optional<double>& v, int decimals) {
  if (v) append_csv_field(out, format_fixed(*v, decimals));
}

// Table cells: the broker's texts with their control characters shown as '?' (same width).
void append_pad_right(std::string& out, std::string_view text, std::size_t width) {
  append_terminal_text(out, text);
  // The width is a minimum: "AAPL" in 8 columns gets 4 spaces, while a longer text is not cut and
  // shifts the rest of the row. The comparison also keeps the unsigned subtraction from wrapping.
  if (std::size_t n = char_count(text); n < width) out.append(width - n, ' ');
}

void append_pad_left(std::string& out, std::string_view text, std::size_t width) {
  if (std::size_t n = char_count(text); n < width) out.append(width - n, ' ');
  append_terminal_text(out, text);
}

template <typename Writer>
std::string to_text(const std::vector<Order>& orders, Writer write) {
  std::ostringstream out;
  write(out, order_pointers(orders));
  return std::move(out).str();
}

}  // namespace

// The view points into `order`, which must outlive it. An order with neither time gets the empty
// key and so sorts before all dated ones.
std::string_view order_time_key(const Order& order) {
  if (order.transactionTime) return *order.transactionTime;
  if (order.issueTime) return *order.issueTime;
  return {};
}

namespace {

/// An order's time key with its first 24 bytes held inline (big-endian words, zero-padded), so
/// that most comparisons read only the sorted array and never the orders themselves.
struct TimeKey {
  static constexpr std::size_t kInline = 24;
  std::array<std::uint64_t, kInline / 8> prefix{};
  std::string_view text;
  const Order* order = nullptr;

  // The first byte lands in the highest bits of a word, so comparing integers compares bytes from
  // left to right: "AB" gives the first word 0x4142000000000000. The empty text is skipped because
  // its data pointer may be null, which memcpy does not allow.
  explicit TimeKey(const Order* o) : text(order_time_key(*o)), order(o) {
    unsigned char bytes[kInline] = {};
    if (!text.empty()) std::memcpy(bytes, text.data(), std::min(text.size(), kInline));
    for (std::size_t w = 0; w < prefix.size(); ++w)
      for (std::size_t i = 0; i < 8; ++i) prefix[w] = prefix[w] << 8 | bytes[w * 8 + i];
  }

  /// Byte-string order of the texts: words compare as their bytes do; equal words decide only
  /// when both texts lie wholly inside them with the same length.
  friend bool operator<(const TimeKey& a, const TimeKey& b) {
    // Padding cannot mislead here: if the words differ, the first differing byte decides, and a
    // text that ended earlier counts as zero there, the lowest value.
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    // Equal words with equal lengths up to 24 mean equal texts, and a strict ordering must answer
    // false for those. Different lengths still need the full comparison, since a text ending in a
    // zero byte looks the same as its padded shorter form.
    if (a.text.size() == b.text.size() && a.text.size() <= kInline) return false;
    return a.text < b.text;
  }
};

}  // namespace

// The keys hold views into the orders, which must stay unchanged during the sort. `orders` is
// overwritten only afterwards, and entries with equal times keep their incoming sequence.
void sort_by_time(std::vector<const Order*>& orders) {
  std::vector<TimeKey> keyed;
  keyed.reserve(orders.size());
  for (const Order* o : orders) keyed.emplace_back(o);
  std::stable_sort(keyed.begin(), keyed.end());
  for (std::size_t i = 0; i < keyed.size(); ++i) orders[i] = keyed[i].order;
}

// Sorts pointers first and moves the orders afterwards, when no key is read any more. Subtracting
// the start of the vector turns each pointer back into an index, so a pointer to the third order
// gives 2. Each index occurs once, so no order is moved from twice.
void sort_by_time(std::vector<Order>& orders) {
  std::vector<const Order*> order = order_pointers(orders);
  sort_by_time(order);
  std::vector<Order> sorted;
  sorted.reserve(orders.size());
  for (const Order* o : order)
    sorted.push_back(std::move(orders[static_cast<std::size_t>(o - orders.data())]));
  orders = std::move(sorted);
}

// The pointers hold only while the vector is neither resized nor destroyed.
std::vector<const Order*> order_pointers(const std::vector<Order>& orders) {
  std::vector<const Order*> out;
  out.reserve(orders.size());
  for (const Order& o : orders) out.push_back(&o);
  return out;
}

std::string csv_field(std::string_view value) {
  std::string out;
  append_csv_field(out, value);
  return out;
}

std::string csv_text(std::string_view value) {
  std::string out;
  append_csv_text(out, value);
  return out;
}

void write_csv(std::ostream& out, std::span<const Order* const> orders) {
  BlockWriter writer(out);
  std::string& b = writer.buffer();
  // The column names must stay in step with the sequence of appends in the loop below.
  b += "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,order_chain_id\n";
  for (const Order* order : orders) {
    const Order& o = *order;
    append_csv_text(b, order_time_key(o));
    b += ',';
    append_csv_text(b, text_or_view(o.instrument, ""));
    b += ',';
    append_csv_text(b, text_or_view(o.side, ""));
    b += ',';
    append_csv_text(b, text_or_view(o.type, ""));
    b += ',';
    append_csv_text(b, text_or_view(o.status, ""));
    b += ',';
    // Quantities get one decimal and prices four, so 100 is written as 100.0 and 1.5 as 1.5000.
    append_csv_number(b, o.quantity, 1);
    b += ',';
    append_csv_number(b, o.limitPrice, 4);
    b += ',';
    append_csv_number(b, o.averagePrice, 4);
    b += ',';
    append_csv_number(b, o.filledQuantity, 1);
    b += ',';
    // `tif` takes precedence; `timeInForce` fills the column only when it is absent.
    append_csv_text(b, o.tif ? std::string_view(*o.tif) : text_or_view(o.timeInForce, ""));
    b += ',';
    append_csv_text(b, text_or_view(o.orderChainId, ""));
    b += '\n';
    writer.maybe_flush();
  }
}

void write_table(std::ostream& out, std::span<const Order* const> orders) {
  BlockWriter writer(out);
  std::string& b = writer.buffer();
  b += pad_right("Time", 20) + " " + pad_right("Symbol", 8) + " " + pad_left("Side", 6) + " " +
       pad_left("Type", 8) + " " + pad_left("Qty", 8) + " " + pad_left("Limit", 10) + " " +
       pad_left("Fill", 10) + " " + pad_left("Filled", 8) + " " + pad_left("Status", 10) + "\n";
  // The nine column widths add up to 88 and the eight separating spaces make 96. The widths in the
  // rows below repeat those of the header, so a change to one needs the same change in the others
  // and here.
  b.append(96, '-');
  b += '\n';
  for (const Order* order : orders) {
    const Order& o = *order;
    // Nineteen characters keep a timestamp up to its seconds: 2024-05-01T09:30:00.123Z is shown as
    // 2024-05-01T09:30:00, with one space of padding.
    if (o.transactionTime || o.issueTime)
      append_pad_right(b, first_chars(order_time_key(o), 19), 20);
    else
      append_pad_right(b, "--", 20);
    b += ' ';
    append_pad_right(b, text_or_view(o.instrument, "?"), 8);
    b += ' ';
    append_pad_left(b, text_or_view(o.side, "?"), 6);
    b += ' ';
    append_pad_left(b, text_or_view(o.type, "?"), 8);
    b += ' ';
    // An absent quantity is shown as 0.0, unlike the limit, fill and filled columns, which show
    // "--".
    append_pad_left(b, format_fixed(o.quantity.value_or(0.0), 1), 8);
    b += ' ';
    append_pad_left(b, fixed_or(o.limitPrice, 2, "--"), 10);
    b += ' ';
    append_pad_left(b, fixed_or(o.averagePrice, 2, "--"), 10);
    b += ' ';
    append_pad_left(b, fixed_or(o.filledQuantity, 1, "--"), 8);
    b += ' ';
    append_pad_left(b, text_or_view(o.status, "?"), 10);
    b += '\n';
    writer.maybe_flush();
  }
}

void write_orders(std::ostream& out, std::span<const Order* const> orders,
                  const std::string& output) {
  if (output == "json")
    write_json(out, orders);
  else if (output == "csv")
    write_csv(out, orders);
  else
    write_table(out, orders);
}

std::string render_csv(const std::vector<Order>& orders) { return to_text(orders, write_csv); }

std::string render_table(const std::vector<Order>& orders) { return to_text(orders, write_table); }

// The lambda holds `output` by reference, which is sound because to_text calls it before
// returning.
std::string render_orders(const std::vector<Order>& orders, const std::string& output) {
  return to_text(orders, [&](std::ostream& out, std::span<const Order* const> list) {
    write_orders(out, list, output);
  });
}

}  // namespace larkdesk::cli

#include "config_toml.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <system_error>

#include "utf8.hpp"

namespace larkdesk {

namespace fs = std::filesystem;

namespace {

/// Wipes a text that may hold a secret when its scope ends, however it ends.
struct WipeOnExit {
  std::string& s;
  ~WipeOnExit() { wipe_secret(s); }
};

/// Wipes the TOML document's own copies of the credentials before the document is released.
void wipe_credentials(toml::table& root) {
  toml::table* broker = root.get_as<toml::table>("broker");
  if (!broker) return;
  for (const char* key : {"username", "password"})
    if (toml::value<std::string>* v = broker->get_as<std::string>(key)) wipe_secret(v->get());
}

// ---- Decoding ------------------------------------------------------------------------------

/// A decoding failure in the TOML reader's manner: what is wrong, with the key and the place.
using Decoded = tl::expected<void, std::string>;
template <typename T>
using DecodeResult = tl::expected<T, std::string>;

std::string place(const toml::node& n) {
  const toml::source_region& src = n.source();
  if (src.begin.line == 0) return "";
  return fmt::format(" at line {}, column {}", src.begin.line, src.begin.column);
}

std::string_view type_label(toml::node_type t) {
  switch (t) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a float";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::date:
      return "a date";
    case toml::node_type::time:
      return "a time";
    case toml::node_type::date_time:
      return "a date-time";
    case toml::node_type::none:
      break;
  }
  return "nothing";
}

std::string qualified(std::string_view table, std::string_view key) {
  return table.empty() ? std::string(key) : fmt::format("{}.{}", table, key);
}

tl::unexpected<std::string> wrong_type(const toml::node& n, std::string_view table,
                                       std::string_view key, std::string_view expected) {
  return tl::unexpected(fmt::format("invalid type for key `{}`: expected {}, found {}{}",
                                    qualified(table, key), expected, type_label(n.type()),
                                    place(n)));
}

tl::unexpected<std::string> missing(const toml::table& t, std::string_view table,
                                    std::string_view key) {
  if (table.empty()) return tl::unexpected(fmt::format("missing field `{}`", key));
  if (table.find('[') != std::string_view::npos)
    return tl::unexpected(fmt::format("missing field `{}` in {}{}", key, table, place(t)));
  return tl::unexpected(fmt::format("missing field `{}` in table [{}]{}", key, table, place(t)));
}

DecodeResult<std::optional<std::string>> opt_string(const toml::table& t, std::string_view table,
                                                    std::string_view key) {
  const toml::node* n = t.get(key);
  if (!n) return std::nullopt;
  if (auto v = n->as_string()) return v->get();
  return wrong_type(*n, table, key, "a string");
}

DecodeResult<std::string> req_string(const toml::table& t, std::string_view table,
                                     std::string_view key) {
  auto v = opt_string(t, table, key);
  if (!v) return tl::unexpected(v.error());
  if (!*v) return missing(t, table, key);
  return std::move(**v);
}

DecodeResult<std::optional<double>> opt_number(const toml::table& t, std::string_view table,
                                               std::string_view key) {
  const toml::node* n = t.get(key);
  if (!n) return std::nullopt;
  if (auto f = n->as_floating_point()) return f->get();
  if (auto i = n->as_integer()) return static_cast<double>(i->get());
  return wrong_type(*n, table, key, "a number");
}

/// An integer of `key` within [lo, hi].
DecodeResult<std::optional<std::int64_t>> opt_integer(const toml::table& t, std::string_view table,
                                                      std::string_view key, std::int64_t lo,
                                                      std::int64_t hi, std::string_view what) {
  const toml::node* n = t.get(key);
  if (!n) return std::nullopt;
  auto i = n->as_integer();
  if (!i) return wrong_type(*n, table, key, what);
  if (i->get() < lo || i->get() > hi)
    return tl::unexpected(fmt::format("invalid value for key `{}`: {}, expected {}{}",
                                      qualified(table, key), i->get(), what, place(*n)));
  return i->get();
}

/// The sub-table `key`, or nullptr when absent.
DecodeResult<const toml::table*> opt_table(const toml::table& t, std::string_view key) {
  const toml::node* n = t.get(key);
  if (!n) return nullptr;
  if (auto tbl = n->as_table()) return tbl;
  return wrong_type(*n, "", key, "a table");
}

DecodeResult<ConfigFile> decode(const toml::table& root) {
  ConfigFile out;
  Config& c = out.config;

  // [broker] is required.
  auto broker = opt_table(root, "broker");
  if (!broker) return tl::unexpected(broker.error());
  if (!*broker) return missing(root, "", "broker");
  const toml::table& b = **broker;
  if (const toml::node* n = b.get("broker_type")) {
    auto s = n->as_string();
    if (!s) return wrong_type(*n, "broker", "broker_type", "a string");
    std::optional<BrokerType> named = broker_type_named(s->get());
    if (!named)
      return tl::unexpected(fmt::format(
          "unknown variant `{}` for key `broker.broker_type`, expected `dxtrade` or `ibkr`{}",
          s->get(), place(*n)));
    c.broker.broker_type = *named;
  }
  auto base_url = req_string(b, "broker", "base_url");
  if (!base_url) return tl::unexpected(base_url.error());
  c.broker.base_url = std::move(*base_url);
  auto gateway = opt_string(b, "broker", "gateway_address");
  if (!gateway) return tl::unexpected(gateway.error());
  c.broker.gateway_address = std::move(*gateway);
  auto client_id = opt_integer(b, "broker", "client_id", std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max(), "a 32-bit integer");
  if (!client_id) return tl::unexpected(client_id.error());
  if (*client_id) c.broker.client_id = static_cast<std::int32_t>(**client_id);
  auto username = opt_string(b, "broker", "username");
  if (!username) return tl::unexpected(username.error());
  out.credentials.username = std::move(*username);
  auto password = opt_string(b, "broker", "password");
  if (!password) return tl::unexpected(password.error());
  out.credentials.password = std::move(*password);

  auto account = opt_table(root, "account");
  if (!account) return tl::unexpected(account.error());
  if (const toml::table* a = *account) {
    auto id = opt_string(*a, "account", "id");
    if (!id) return tl::unexpected(id.error());
    c.account.id = std::move(*id);
    if (const toml::node* n = a->get("allow_live")) {
      auto v = n->as_boolean();
      if (!v) return wrong_type(*n, "account", "allow_live", "a boolean");
      c.account.allow_live = v->get();
    }
  }

  auto tui = opt_table(root, "tui");
  if (!tui) return tl::unexpected(tui.error());
  if (const toml::table* t = *tui) {
    auto refresh = opt_integer(*t, "tui", "refresh_ms", 0, std::numeric_limits<std::int64_t>::max(),
                               "a non-negative integer");
    if (!refresh) return tl::unexpected(refresh.error());
    if (*refresh) c.tui.refresh_ms = static_cast<std::uint64_t>(**refresh);
    auto debug_log = opt_string(*t, "tui", "debug_log");
    if (!debug_log) return tl::unexpected(debug_log.error());
    c.tui.debug_log = std::move(*debug_log);
  }

  if (const toml::node* n = root.get("hotkeys")) {
    auto arr = n->as_array();
    if (!arr) return wrong_type(*n, "", "hotkeys", "an array of tables");
    c.hotkeys.clear();
    for (size_t i = 0; i < arr->size(); ++i) {
      const toml::node& el = *arr->get(i);
      std::string name = fmt::format("hotkeys[{}]", i);
      auto h = el.as_table();
      if (!h) return wrong_type(el, "", name, "a table");
      HotkeyBinding binding;
      auto key = req_string(*h, name, "key");
      if (!key) return tl::unexpected(key.error());
      binding.key = std::move(*key);
      auto action = req_string(*h, name, "action");
      if (!action) return tl::unexpected(action.error());
      binding.action = std::move(*action);
      auto quantity = opt_number(*h, name, "quantity");
      if (!quantity) return tl::unexpected(quantity.error());
      binding.quantity = *quantity;
      auto offset = opt_number(*h, name, "price_offset");
      if (!offset) return tl::unexpected(offset.error());
      binding.price_offset = *offset;
      c.hotkeys.push_back(std::move(binding));
    }
  }

  auto theme = opt_string(root, "", "theme");
  if (!theme) return tl::unexpected(theme.error());
  c.theme = std::move(*theme);
  return out;
}

// ---- Reading -------------------------------------------------------------------------------

std::string errno_text(int err) { return std::system_category().message(err); }

/// Far more than any configuration needs.
constexpr std::uintmax_t kMaxConfigFileBytes = 1024 * 1024;

/// The whole file, or the reason it cannot be read. Only a regular file of at most
/// kMaxConfigFileBytes is read: a device, a FIFO or a huge file fails at once.
DecodeResult<std::string> read_file(const fs::path& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return tl::unexpected(errno_text(errno));
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return tl::unexpected(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return tl::unexpected(std::string("not a regular file"));
  auto too_large = [] {
    return tl::unexpected(
        fmt::format("the file is larger than {} KiB", kMaxConfigFileBytes / 1024));
  };
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxConfigFileBytes) return too_large();
  std::string data;
  // Sized for the whole file, so the text is not left behind in blocks released while it grows.
  data.reserve(static_cast<size_t>(st.st_size) + 1);
  std::string buf(8192, '\0');
  // Both may hold the credentials: wiped on every way out, after the text returned is taken.
  WipeOnExit wipe_data{data}, wipe_buf{buf};
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(errno_text(errno));
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (data.size() + static_cast<size_t>(n) > kMaxConfigFileBytes) return too_large();
    data.append(buf, 0, static_cast<size_t>(n));
  }
  if (!is_valid_utf8(data))
    return tl::unexpected(std::string("stream did not contain valid UTF-8"));
  return data;
}

/// The TOML reader's message: what is wrong and where.
std::string parse_error_text(const toml::parse_error& e) {
  const toml::source_position& at = e.source().begin;
  return fmt::format("{} at line {}, column {}", e.description(), at.line, at.column);
}

// ---- Writing -------------------------------------------------------------------------------

/// Whether every float of the document survives the formatter's short (six-digit) form, so
/// that 0.05 is written as 0.05 and not as 0.050000000000000003.
bool floats_survive_short_form(const Config& c) {
  auto ok = [](const std::optional<double>& v) {
    if (!v || !std::isfinite(*v)) return true;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", *v);
    return std::strtod(buf, nullptr) == *v;
  };
  for (const HotkeyBinding& h : c.hotkeys)
    if (!ok(h.quantity) || !ok(h.price_offset)) return false;
  return true;
}

}  // namespace

Result<ConfigFile> read_config_file(const fs::path& path) {
  const std::string shown = path.string();
  auto text = read_file(path);
  if (!text) return fail(Error::config(fmt::format("Failed to read {}: {}", shown, text.error())));
  // The text may hold plain-text credentials: wiped on every way out.
  WipeOnExit wipe_text{*text};

  // Parse and decode with the defaults.
  DecodeResult<ConfigFile> decoded = tl::unexpected(std::string());
  try {
    toml::table root = toml::parse(std::string_view(*text), std::string_view(shown));
    decoded = decode(root);
    wipe_credentials(root);
  } catch (const toml::parse_error& e) {
    decoded = tl::unexpected(parse_error_text(e));
  }
  if (!decoded)
    return fail(Error::config(fmt::format("Failed to parse {}: {}", shown, decoded.error())));
  return std::move(*decoded);
}

Result<std::string> Config::to_toml() const {
  auto serialize_error = [](std::string_view what) {
    return fail(Error::config(fmt::format("Failed to serialize config: {}", what)));
  };
  if (tui.refresh_ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return serialize_error(
        fmt::format("tui.refresh_ms = {} is out of range for a TOML integer", tui.refresh_ms));

  toml::table root;
  toml::table b;
  b.insert("broker_type", toml_name(broker.broker_type));
  b.insert("base_url", broker.base_url);
  if (broker.gateway_address) b.insert("gateway_address", *broker.gateway_address);
  if (broker.client_id) b.insert("client_id", static_cast<std::int64_t>(*broker.client_id));
  root.insert("broker", std::move(b));

  toml::table a;
  if (account.id) a.insert("id", *account.id);
  a.insert("allow_live", account.allow_live);
  root.insert("account", std::move(a));

  toml::table t;
  t.insert("refresh_ms", static_cast<std::int64_t>(tui.refresh_ms));
  if (tui.debug_log) t.insert("debug_log", *tui.debug_log);
  root.insert("tui", std::move(t));

  toml::array hk;
  for (const HotkeyBinding& h : hotkeys) {
    toml::table entry;
    entry.insert("key", h.key);
    entry.insert("action", h.action);
    if (h.quantity) entry.insert("quantity", *h.quantity);
    if (h.price_offset) entry.insert("price_offset", *h.price_offset);
    hk.push_back(std::move(entry));
  }
  root.insert("hotkeys", std::move(hk));
  if (theme) root.insert("theme", *theme);

  // Texts are written as escaped one-line strings, which hold every text: the formatter writes
  // a text with a line break as a literal string (which cannot hold one) or a multi-line string
  // (which drops a line break right after its opening quotes).
  toml::format_flags flags =
      toml::toml_formatter::default_flags &
      ~(toml::format_flags::allow_multi_line_strings | toml::format_flags::allow_literal_strings);
  if (floats_survive_short_form(*this)) flags |= toml::format_flags::relaxed_float_precision;
  std::ostringstream out;
  out << toml::toml_formatter(root, flags) << '\n';
  std::string text = std::move(out).str();

  // What is written must read back as the same values: a value the formatter cannot express
  // (text that is not UTF-8) is refused here instead of producing a broken or different file.
  try {
    if (toml::parse(std::string_view(text)) != root)
      return serialize_error("the written text does not read back as the same values");
  } catch (const toml::parse_error& e) {
    return serialize_error(parse_error_text(e));
  }
  return text;
}

}  // namespace larkdesk

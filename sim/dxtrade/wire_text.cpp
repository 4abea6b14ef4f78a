/*
 * Turns raw HTTP and Atmosphere text into owned values and back, in free functions that keep no
 * state but the generator behind random_tracking_id. The parsers walk a string_view forward, cut
 * off one delimited piece at a time and copy what they keep. A bad percent escape or a zlib
 * failure comes back as nullopt, while cookie and Accept-Encoding parsing skip the pieces they
 * cannot use. Framing is layered: atmosphere_frame joins the results of atmosphere_message, which
 * takes its prefix from utf16_length.
 */
#include "wire_text.hpp"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <random>

namespace dxsim {

namespace {

// Returns -1 for a non-hex character, so a caller has to test the result before doing arithmetic
// with it.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The casts matter because isspace is undefined for negative char values. Text of spaces alone
// ends with b == e and gives an empty string.
std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Both digits must be present: "%4" has size 2, so 0 + 2 >= 2 rejects it, while "%41" has
      // size 3 and passes.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      // Skips the two digits; the loop's own ++i then steps past the last of them. "%2F" gives 2 *
      // 16 + 15 = 47, a slash.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> Target::get(std::string_view name) const {
  for (const auto& [k, v] : query)
    if (k == name) return v;
  return std::nullopt;
}

size_t Target::count(std::string_view name) const {
  size_t n = 0;
  for (const auto& kv : query) n += kv.first == name;
  return n;
}

std::optional<Target> parse_target(std::string_view target) {
  Target t;
  size_t q = target.find('?');
  // Without a "?" q is npos and substr takes the whole target. A malformed escape in the path
  // fails the parse just as one in the query does.
  auto path = percent_decode(target.substr(0, q));
  if (!path) return std::nullopt;
  t.path = *path;
  if (q == std::string_view::npos) return t;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view part = rest.substr(0, amp);
    // The npos test ends the loop: npos + 1 wraps to 0, which would hand back the same text for
    // ever.
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    if (part.empty()) continue;
    size_t eq = part.find('=');
    // Splitting comes before decoding, so an escaped separator stays data: "a=1%262" gives the
    // value "1&2". A name without "=" gets an empty value.
    auto name = percent_decode(part.substr(0, eq));
    auto value = percent_decode(eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1));
    if (!name || !value) return std::nullopt;
    t.query.emplace_back(std::move(*name), std::move(*value));
  }
  return t;
}

std::map<std::string, std::string> parse_cookie_headers(const std::vector<std::string>& values) {
  std::map<std::string, std::string> out;
  for (const std::string& header : values) {
    std::string_view rest = header;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view part = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      size_t eq = part.find('=');
      if (eq == std::string_view::npos) continue;
      std::string name = trim(part.substr(0, eq));
      if (name.empty()) continue;
      // Only the first "=" splits, so "t=a=b" stores "a=b" under "t".
      out[name] = trim(part.substr(eq + 1));
    }
  }
  return out;
}

std::optional<std::pair<std::string, std::string>> set_cookie_pair(std::string_view set_cookie) {
  std::string_view first = set_cookie.substr(0, set_cookie.find(';'));
  size_t eq = first.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return std::make_pair(trim(first.substr(0, eq)), trim(first.substr(eq + 1)));
}

std::optional<std::string> gzip(std::string_view data) {
  z_stream zs{};
  // Window bits of 15 plus 16 make zlib write a gzip header and trailer instead of its own
  // wrapper.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::nullopt;
  // Sized for the worst case, since the single deflate call below has to finish the stream in this
  // buffer.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  size_t written = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::nullopt;
  out.resize(written);
  return out;
}

std::optional<std::string> gzip_of_repeated(char c, std::size_t count) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::nullopt;
  const std::string chunk(1u << 20, c);
  std::string out;
  char buf[1 << 16];
  std::size_t left = count;
  int rc = Z_OK;
  // Runs at least once, so a count of 0 still reaches Z_FINISH and yields a complete, empty gzip
  // stream.
  do {
    std::size_t n = std::min(left, chunk.size());
    left -= n;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    zs.avail_in = static_cast<uInt>(n);
    int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // A full output buffer may mean that deflate holds more, so it is called again until it leaves
    // room.
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      rc = deflate(&zs, flush);
      out.append(buf, sizeof buf - zs.avail_out);
    } while (zs.avail_out == 0);
  } while (left > 0);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

// The first gzip entry decides: "br, GZIP;q=0.5" is accepted and "gzip;q=0" refused. A "*" entry
// is not taken as gzip.
bool accepts_gzip(std::string_view accept_encoding) {
  std::string_view rest = accept_encoding;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string item = trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    size_t semi = item.find(';');
    std::string coding = trim(std::string_view(item).substr(0, semi));
    for (char& c : coding) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (coding != "gzip") continue;
    if (semi == std::string::npos) return true;
    std::string params = trim(std::string_view(item).substr(semi + 1));
    if (params.rfind("q=", 0) == 0) {
      std::string q = params.substr(2);
      return !(q == "0" || q == "0.0" || q == "0.00" || q == "0.000");
    }
    return true;
  }
  return false;
}

std::size_t utf16_length(std::string_view text) {
  // Every byte but a continuation byte starts a character; a four-byte one is a surrogate pair.
  std::size_t units = 0;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    units += (b & 0xC0) != 0x80;
    units += b >= 0xF0;
  }
  return units;
}

std::string atmosphere_message(std::string_view text) {
  return std::to_string(utf16_length(text)) + "|" + std::string(text);
}

std::string atmosphere_frame(const std::vector<std::string>& messages) {
  std::string frame;
  for (const auto& m : messages) {
    // A message adds at least "0|", so the frame is empty only before the first one: "" and "ab"
    // give "0||2|ab".
    if (!frame.empty()) frame += '|';
    frame += atmosphere_message(m);
  }
  return frame;
}

std::string random_tracking_id() {
  // Seeded once, on the first call; later calls continue the same sequence.
  static std::mt19937_64 rng{std::random_device{}()};
  static const char* hex = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) id += '-';
    id += hex[rng() % 16];
  }
  return id;
}

}  // namespace dxsim

/*
 * Opens client WebSocket connections over plain TCP or TLS and exchanges messages on them.
 * connect_websocket() checks the URL and headers, connects, shakes hands for TLS if asked, and
 * sends the HTTP upgrade; bytes that arrive behind the answer go to the frame decoder before the
 * first read(). Asynchronous steps go through run_until(), which turns them into blocking calls
 * with a deadline, whereas read() polls the socket itself. A transport or protocol failure is
 * remembered in the connection, and later reads and sends repeat it.
 */
#include "net/websocket.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <poll.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <utility>

#include "ascii.hpp"
#include "net/ws_frame.hpp"

namespace larkdesk::net {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// ---- keys -----------------------------------------------------------------------------------

namespace {

std::string base64(const unsigned char* data, int n) {
  // Every started group of 3 bytes gives 4 characters, so 16 bytes give 24 and 20 bytes give 28.
  // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string out(static_cast<std::size_t>(4 * ((n + 2) / 3)), '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, n);
  out.resize(static_cast<std::size_t>(std::max(written, 0)));
  return out;
}

void random_bytes(unsigned char* out, int n) {
  if (RAND_bytes(out, n) != 1) {
    // The generator is seeded from the OS; a failure here is not expected. Fall back to
    // std::random_device rather than sending predictable bytes.
    std::random_device rd;
    for (int i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(rd());
  }
}

}  // namespace

// 16 random bytes encode to a key of 24 characters. The caller has to pass it on as the
// Sec-WebSocket-Key header, since upgrade() looks for it there.
std::string make_websocket_key() {
  unsigned char raw[16];
  random_bytes(raw, sizeof raw);
  return base64(raw, sizeof raw);
}

// The key is hashed in its base64 text form, not decoded first, together with the fixed GUID of
// RFC 6455. The 20 digest bytes become 28 characters.
std::string websocket_accept_for(std::string_view key) {
  std::string input(key);
  input += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  return base64(digest, SHA_DIGEST_LENGTH);
}

// ---- URL ------------------------------------------------------------------------------------

namespace {

// After a successful parse the host and port are not empty and the target starts with '/'.
struct WsUrl {
  bool tls = false;
  std::string host;  // without brackets for IPv6 literals
  std::string port;
  std::string target;
};

Result<WsUrl> parse_ws_url(std::string_view url) {
  WsUrl u;
  std::string_view rest;
  if (url.substr(0, 6) == "wss://") {
    u.tls = true;
    rest = url.substr(6);
  } else if (url.substr(0, 5) == "ws://") {
    rest = url.substr(5);
  } else {
    return fail(Error::websocket(fmt::format("URL error: unsupported URL scheme in {}", url)));
  }
  std::size_t path_start = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_start);
  // A fragment is never sent.
  std::string_view target =
      path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
  target = target.substr(0, target.find('#'));
  u.target = target.empty() || target.front() == '?' ? "/" : "";
  u.target += target;
  // User info is dropped and not sent. The last '@' counts, so one inside the user info does not
  // end up in the host.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  // Brackets have to be handled before the search for a colon, because an IPv6 address contains
  // colons itself and would be cut at its last one.
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos)
      return fail(Error::websocket(fmt::format("URL error: invalid host in {}", url)));
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':')
        return fail(Error::websocket(fmt::format("URL error: invalid host in {}", url)));
      port = after.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty())
    return fail(Error::websocket(fmt::format("URL error: no host name in {}", url)));
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return fail(Error::websocket(fmt::format("URL error: invalid port in {}", url)));
  u.host = std::string(host);
  u.port = port.empty() ? (u.tls ? "443" : "80") : std::string(port);
  return u;
}

Error ws_error(const error_code& ec) { return Error::websocket(ec.message()); }

// Looks for a whole item of a comma-separated header value, ignoring case. In "keep-alive,
// Upgrade" the first item fails, the second loses its leading blank and matches "upgrade"; a plain
// substring search would also accept "no-upgrade".
bool contains_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (ascii_iequals(item, token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

bool is_token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

// Needs no network, so a bad request is refused before a socket is opened. The parsed URL is used
// only for its error here; connect_websocket() parses again for the parts.
Status validate_websocket_request(std::string_view url, const HeaderList& headers) {
  auto parsed = parse_ws_url(url);
  if (!parsed) return fail(parsed.error());
  for (const auto& [name, value] : headers) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char))
      return fail(Error::websocket(fmt::format("invalid header name `{}`", name)));
    // CR or LF in a value would end the header line early and let the rest pass as further
    // headers. The length 3 is spelled out because a view made from the bare literal would stop
    // before the NUL.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return fail(Error::websocket(fmt::format("invalid value of header `{}`", name)));
  }
  return {};
}

namespace {

// ---- transport --------------------------------------------------------------------------------

/// Runs the asynchronous operation started by `start` on `ioc` until it completes or the
/// deadline on `clock` passes; on expiry `cancel` is called and the operation is drained.
template <typename Start, typename Cancel>
error_code run_until(asio::io_context& ioc, Clock& clock, Clock::TimePoint deadline, Start start,
                     Cancel cancel) {
  // The completion handler writes to this local by reference, which is why the function must not
  // return while the operation is still pending.
  std::optional<error_code> result;
  start([&](error_code ec, auto&&...) { result = ec; });
  // An io_context that ran out of work in an earlier call stays stopped, and running it would
  // return at once without this restart.
  ioc.restart();
  while (!result) {
    // One operation may take several handlers and one wait may end with none run, so the time left
    // is asked for again on each round.
    auto left = clock.blocking_slice(deadline);
    if (left <= Clock::Duration::zero()) break;
    ioc.run_one_for(left);
  }
  if (!result) {
    cancel();
    ioc.restart();
    // Cancelling only makes the operation finish soon; its handler still has to run here, while
    // the buffers and locals it refers to exist. The answer is a time-out even if the operation
    // happened to succeed in this last moment.
    while (!result && ioc.run_one() > 0) {
    }
    return asio::error::timed_out;
  }
  return *result;
}

/// The byte stream under the WebSocket: a TCP socket, or TLS over one.
struct PlainStream {
  tcp::socket socket;
  explicit PlainStream(asio::io_context& ioc) : socket(ioc) {}
  tcp::socket& lowest() { return socket; }
  tcp::socket& stream() { return socket; }
};

// lowest() gives the TCP socket for connecting, polling, switching the blocking mode and closing,
// while stream() carries the data through TLS. PlainStream has the same two names, both for its
// one socket, so that BasicWebSocket is written once for both.
struct TlsStream {
  asio::ssl::stream<tcp::socket> tls;
  TlsStream(asio::io_context& ioc, asio::ssl::context& ctx) : tls(ioc, ctx) {}
  tcp::socket& lowest() { return tls.next_layer(); }
  asio::ssl::stream<tcp::socket>& stream() { return tls; }
};

// Owns the io_context, the TLS context if there is one, and the transport. It is built before
// connecting, so an early return from connect_websocket() destroys the object and closes the
// socket with it.
template <typename S>
class BasicWebSocket final : public WebSocket {
 public:
  template <typename... Args>
  BasicWebSocket(std::unique_ptr<asio::io_context> ioc, std::unique_ptr<asio::ssl::context> ctx,
                 const WsTimeouts& timeouts, Args&&... args)
      : ioc_(std::move(ioc)),
        ctx_(std::move(ctx)),
        s_(*ioc_, std::forward<Args>(args)...),
        clock_(*timeouts.clock),
        read_timeout_(timeouts.read),
        write_timeout_(timeouts.write) {}

  S& transport() { return s_; }
  asio::io_context& io() { return *ioc_; }
  // Must run before the first read(): these bytes have already left the socket, and polling would
  // not report them again.
  void preload(std::string_view bytes) { decoder_.feed(bytes); }

  // Each round tries the decoder, then the socket without waiting, and only then sleeps in poll().
  // So a timeout of 0 still returns a message that is buffered or can be completed by bytes
  // already there. An unfinished frame stays in the decoder after a time-out, and the next call
  // continues it.
  Result<WsMessage> read(std::chrono::milliseconds timeout) override {
    const auto deadline = clock_.now() + timeout;
    for (bool first = true;; first = false) {
      if (broken_) return fail(Error::websocket(*broken_));
      if (close_received_) return fail(Error::websocket("Trying to work with closed connection"));
      // One socket read may bring several messages, so the decoder is emptied before the socket is
      // asked; otherwise a finished message could wait for unrelated traffic.
      auto next = decoder_.next();
      if (!next) return fail(mark_broken(next.error().text()));
      // The outer value tells success from a protocol error, the inner one whether a whole message
      // was there or more bytes are needed.
      if (*next) return deliver(std::move(**next));
      // Bytes that keep coming without completing a message do not hold the read past its time.
      if (!first && clock_.now() >= deadline)
        return WsMessage{WsMessageKind::TimedOut, {}, 0};

      // Take whatever is there without waiting (TLS may hold decrypted bytes already).
      char buf[16 * 1024];
      error_code ec;
      // In blocking mode read_some() would wait for data with no regard to the deadline.
      // Non-blocking, it reports would_block when there is nothing to take.
      s_.lowest().non_blocking(true, ec);
      std::size_t n = s_.stream().read_some(asio::buffer(buf), ec);
      error_code ignored;
      s_.lowest().non_blocking(false, ignored);
      if (!ec) {
        decoder_.feed(std::string_view(buf, n));
        continue;
      }
      if (ec != asio::error::would_block && ec != asio::error::try_again) {
        // stream_truncated is the TLS counterpart of a bare end of stream: the peer dropped TCP
        // without closing TLS. Both get the same text.
        if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
          return fail(mark_broken("Connection reset without closing handshake"));
        return fail(mark_broken(ec.message()));
      }
      // Nothing yet: wait for readability until the deadline. A time-out is no error.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(clock_.blocking_slice(deadline));
      if (left.count() <= 0) return WsMessage{WsMessageKind::TimedOut, {}, 0};
      // Readable does not mean that a message is ready: under TLS there may be just part of a
      // record. The next round then gets would_block and waits again. A poll that ends by time or
      // by a signal also goes round once more.
      pollfd p{s_.lowest().native_handle(), POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
      if (r < 0 && errno != EINTR) return fail(mark_broken(std::strerror(errno)));
    }
  }

  void set_read_timeout(std::chrono::milliseconds timeout) override { read_timeout_ = timeout; }
  std::chrono::milliseconds read_timeout() const override { return read_timeout_; }
  bool message_in_progress() const override { return decoder_.has_pending(); }

  Status send_text(std::string_view text) override { return send(WsOpcode::Text, text); }
  Status send_ping(std::string_view payload) override { return send(WsOpcode::Ping, payload); }
  Status send_pong(std::string_view payload) override { return send(WsOpcode::Pong, payload); }

  // A second call does nothing, and so does a call after the peer's Close was answered. Reading
  // stays possible, so the owner can still collect the peer's Close.
  Status close() override {
    if (close_sent_) return {};
    auto st = send(WsOpcode::Close, close_payload(std::nullopt));
    // Set after send(), which refuses to write once the flag is up. It is set even if the write
    // failed, so the Close is not tried twice.
    close_sent_ = true;
    return st;
  }

 private:
  // Stores the reason for later calls and returns the same text as the error of the current one.
  Error mark_broken(std::string why) {
    broken_ = why;
    return Error::websocket(std::move(why));
  }

  Result<WsMessage> deliver(WsFrameMessage m) {
    switch (m.opcode) {
      case WsOpcode::Text:
        return WsMessage{WsMessageKind::Text, std::move(m.payload), 0};
      case WsOpcode::Binary:
        return WsMessage{WsMessageKind::Binary, std::move(m.payload), 0};
      case WsOpcode::Ping:
        return WsMessage{WsMessageKind::Ping, std::move(m.payload), 0};
      case WsOpcode::Pong:
        return WsMessage{WsMessageKind::Pong, std::move(m.payload), 0};
      case WsOpcode::Close: {
        close_received_ = true;
        WsMessage out{WsMessageKind::Close, {}, 0};
        std::optional<std::uint16_t> code;
        // The status code comes first in network byte order: bytes 0x03 0xE8 give 3 * 256 + 232 =
        // 1000, and what follows is the reason. With fewer than 2 bytes the code stays 0 and the
        // payload empty.
        if (m.payload.size() >= 2) {
          code = static_cast<std::uint16_t>((static_cast<unsigned char>(m.payload[0]) << 8) |
                                            static_cast<unsigned char>(m.payload[1]));
          out.close_code = *code;
          out.payload = m.payload.substr(2);
        }
        // Complete the closing handshake: echo the status code unless we closed first.
        if (!close_sent_) {
          // write_frame() is called directly because send() would now refuse. Its result is
          // dropped so that the caller still gets the Close message when the answer cannot be
          // written.
          close_sent_ = true;
          (void)write_frame(WsOpcode::Close, close_payload(code));
        }
        return out;
      }
      // The decoder hands out joined fragments under the opcode that began them, so this case is
      // not expected.
      case WsOpcode::Continuation:
        break;
    }
    return fail(mark_broken("WebSocket protocol error: unexpected continuation"));
  }

  Status send(WsOpcode opcode, std::string_view payload) {
    if (broken_) return fail(Error::websocket(*broken_));
    if (close_sent_) return fail(Error::websocket("Trying to work with closed connection"));
    return write_frame(opcode, payload);
  }

  // Each frame gets a fresh random mask. The frame is a local string that the write refers to; it
  // lives long enough because run_until() returns only after the operation has finished or been
  // drained. Any failure marks the connection broken, since part of a frame may have gone out and
  // nothing sent after it could be understood.
  Status write_frame(WsOpcode opcode, std::string_view payload) {
    std::array<std::uint8_t, 4> mask{};
    random_bytes(mask.data(), static_cast<int>(mask.size()));
    std::string frame = encode_client_frame(opcode, payload, mask);
    // A peer that has not taken the whole frame within the write's time limit breaks the
    // connection, rather than holding its owner in the write.
    error_code ec = run_until(
        *ioc_, clock_, clock_.now() + write_timeout_,
        [&](auto handler) { asio::async_write(s_.stream(), asio::buffer(frame), handler); },
        [&] {
          error_code ignored;
          s_.lowest().close(ignored);
        });
    if (ec == asio::error::timed_out)
      return fail(mark_broken(
          fmt::format("sending a frame timed out after {} ms", write_timeout_.count())));
    if (ec) return fail(mark_broken(ec.message()));
    return {};
  }

  // Declaration order matters: the transport refers to the io_context and the TLS context.
  std::unique_ptr<asio::io_context> ioc_;
  std::unique_ptr<asio::ssl::context> ctx_;
  S s_;
  // Held by reference, so the clock passed in WsTimeouts has to outlive the connection.
  Clock& clock_;
  std::chrono::milliseconds read_timeout_;
  std::chrono::milliseconds write_timeout_;
  WsFrameDecoder decoder_;
  // Once set, read() and send() return this text without touching the transport.
  std::optional<std::string> broken_;
  // Stops sending but not reading; close_received_ stops reading.
  bool close_sent_ = false;
  bool close_received_ = false;
};

/// Writes the upgrade request and checks the answer; bytes read past the answer are returned
/// (the first frames may arrive with it).
template <typename Stream>
Result<std::string> upgrade(asio::io_context& ioc, Stream& stream, tcp::socket& lowest,
                            const WsUrl& url, const HeaderList& headers, Clock& clock,
                            Clock::TimePoint deadline) {
  std::string key;
  // 11 stands for HTTP/1.1. No header is added here, so Host, Upgrade, Connection and the rest
  // must all come from the caller.
  http::request<http::empty_body> req{http::verb::get, url.target, 11};
  for (const auto& [name, value] : headers) {
    // insert() keeps repeated names as separate fields, where set() would replace the earlier one.
    req.insert(name, value);
    if (ascii_iequals(name, "Sec-WebSocket-Key")) key = value;
  }
  if (key.empty()) return fail(Error::websocket("Sec-WebSocket-Key header missing"));
  auto cancel = [&] {
    error_code ignored;
    lowest.close(ignored);
  };
  error_code ec = run_until(
      ioc, clock, deadline, [&](auto handler) { http::async_write(stream, req, handler); }, cancel);
  if (ec) return fail(ws_error(ec));

  // A socket read can go beyond the end of the header; the surplus stays in this buffer and is
  // returned at the end.
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(1 << 20);
  ec = run_until(
      ioc, clock, deadline,
      [&](auto handler) { http::async_read_header(stream, buffer, parser, handler); }, cancel);
  if (ec) return fail(ws_error(ec));
  const auto& res = parser.get();
  if (res.result() != http::status::switching_protocols) {
    // Read what the server said about it, within the same deadline; failures are ignored.
    if (!parser.is_done())
      (void)run_until(
          ioc, clock, deadline, [&](auto handler) { http::async_read(stream, buffer, parser, handler); },
          cancel);
    std::string text = fmt::format("HTTP error: {} {}", res.result_int(), res.reason());
    return fail(Error::websocket(std::move(text)));
  }
  if (!ascii_iequals(res[http::field::upgrade], "websocket") ||
      !contains_token(res[http::field::connection], "upgrade"))
    return fail(Error::websocket("Handshake not finished: missing upgrade headers"));
  // Compared exactly, because base64 is case-sensitive. A match shows that the server worked on
  // this very key and did not replay a stored answer.
  if (res["Sec-WebSocket-Accept"] != websocket_accept_for(key))
    return fail(Error::websocket("Key mismatch in Sec-WebSocket-Accept header"));
  // Copied into a string, as the buffer ends with this function.
  auto rest = buffer.data();
  return std::string(static_cast<const char*>(rest.data()), rest.size());
}

/// Resolves the host and connects to each address in turn until one accepts.
Status connect_tcp(asio::io_context& ioc, tcp::socket& socket, const WsUrl& url, Clock& clock,
                   Clock::TimePoint deadline) {
  tcp::resolver resolver(ioc);
  tcp::resolver::results_type endpoints;
  // The resolver's handler stores the addresses before it reports completion, so they are in place
  // when run_until() returns.
  error_code ec = run_until(
      ioc, clock, deadline,
      [&](auto handler) {
        resolver.async_resolve(url.host, url.port,
                               [handler, &endpoints](error_code e, tcp::resolver::results_type r) {
                                 endpoints = std::move(r);
                                 handler(e);
                               });
      },
      [&] { resolver.cancel(); });
  if (ec) return fail(ws_error(ec));
  // The deadline is shared with the lookup and covers all addresses together, so a slow lookup
  // leaves less time for connecting.
  ec = run_until(
      ioc, clock, deadline,
      [&](auto handler) {
        asio::async_connect(socket, endpoints,
                            [handler](error_code e, const tcp::endpoint&) { handler(e); });
      },
      [&] {
        error_code ignored;
        socket.close(ignored);
      });
  if (ec) return fail(ws_error(ec));
  // A failure to set the option is ignored; the connection works without it.
  socket.set_option(tcp::no_delay(true), ec);  // latency matters more than packet count
  return {};
}

}  // namespace

Result<std::unique_ptr<WebSocket>> connect_websocket(std::string_view url_text,
                                                     const HeaderList& headers,
                                                     const WsTimeouts& timeouts) {
  auto valid = validate_websocket_request(url_text, headers);
  if (!valid) return tl::unexpected(valid.error());
  auto url = parse_ws_url(url_text);
  if (!url) return tl::unexpected(url.error());
  Clock& clock = *timeouts.clock;
  // One deadline covers lookup, connect, TLS handshake and upgrade together, not each step on its
  // own.
  const auto deadline = clock.now() + timeouts.connect;
  auto ioc = std::make_unique<asio::io_context>(1);

  if (!url->tls) {
    auto ws = std::make_unique<BasicWebSocket<PlainStream>>(std::move(ioc), nullptr, timeouts);
    tcp::socket& socket = ws->transport().socket;
    auto st = connect_tcp(ws->io(), socket, *url, clock, deadline);
    if (!st) return tl::unexpected(st.error());
    // Without TLS the socket is both the stream to talk through and the one to close on a
    // time-out.
    auto rest = upgrade(ws->io(), socket, socket, *url, headers, clock, deadline);
    if (!rest) return tl::unexpected(rest.error());
    ws->preload(*rest);
    return std::unique_ptr<WebSocket>(std::move(ws));
  }

  // TLS: the system roots (SSL_CERT_FILE / SSL_CERT_DIR honoured), the peer certificate checked
  // against the URL's host name, which is also sent as SNI.
  auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  error_code ec;
  ctx->set_default_verify_paths(ec);
  if (ec) return fail(ws_error(ec));
  ctx->set_verify_mode(asio::ssl::verify_peer);
  // Taken before ctx is moved away. The move hands over the pointer but leaves the context where
  // it is, so the reference stays valid.
  asio::ssl::context& ctx_ref = *ctx;
  auto ws = std::make_unique<BasicWebSocket<TlsStream>>(std::move(ioc), std::move(ctx), timeouts,
                                                        ctx_ref);
  auto& t = ws->transport();
  asio::io_context& ctx_ioc = ws->io();
  // The host check and the server name have to be in place before the handshake starts, as both
  // are used during it.
  t.tls.set_verify_callback(asio::ssl::host_name_verification(url->host), ec);
  if (ec) return fail(ws_error(ec));
  if (!SSL_set_tlsext_host_name(t.tls.native_handle(), url->host.c_str()))
    return fail(Error::websocket("TLS error: cannot set the server name"));
  auto st = connect_tcp(ctx_ioc, t.lowest(), *url, clock, deadline);
  if (!st) return tl::unexpected(st.error());
  ec = run_until(
      ctx_ioc, clock, deadline,
      [&](auto handler) { t.tls.async_handshake(asio::ssl::stream_base::client, handler); },
      [&] {
        error_code ignored;
        t.lowest().close(ignored);
      });
  if (ec) return fail(ws_error(ec));
  // The upgrade goes through t.tls, so it is encrypted, while a time-out closes the TCP socket
  // underneath.
  auto rest = upgrade(ctx_ioc, t.tls, t.lowest(), *url, headers, clock, deadline);
  if (!rest) return tl::unexpected(rest.error());
  ws->preload(*rest);
  return std::unique_ptr<WebSocket>(std::move(ws));
}

}  // namespace larkdesk::net

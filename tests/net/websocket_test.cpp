// The WebSocket client against a small Boost.Beast server on 127.0.0.1 (plain and TLS).

#include "net/websocket.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_certs.hpp"

namespace larkdesk::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

using Request = http::request<http::string_body>;

/// Serves one connection on 127.0.0.1 with `script`, run on the server thread. Exceptions of
/// the script (the client went away) end it quietly.
template <typename Stream>
class OneShotServer {
 public:
  using Script = std::function<void(websocket::stream<Stream>&, const Request&)>;

  // The acceptor is bound and listening, and port_ is set, before the thread starts, so a test may
  // connect as soon as the constructor returns. Port 0 lets the system choose a free port. `tls`
  // is kept as a pointer, so the context has to outlive the server thread; the tests declare it
  // before the server for that reason.
  OneShotServer(Script script, asio::ssl::context* tls = nullptr)
      : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this, script = std::move(script), tls] {
      try {
        // The socket is local to the thread and moves into `ws`, so the connection ends when the
        // script returns or throws, even if it never closes the WebSocket itself.
        tcp::socket socket(ioc_);
        acceptor_.accept(socket);
        // The branch is chosen at compile time because the two streams are built differently: a
        // TLS stream also needs the context, and only it has a handshake to run.
        if constexpr (std::is_same_v<Stream, tcp::socket>) {
          (void)tls;  // a plain stream has no TLS context
          websocket::stream<Stream> ws(std::move(socket));
          serve(ws, script, [](auto&) {});
        } else {
          websocket::stream<Stream> ws(std::move(socket), *tls);
          // The TLS handshake runs on the layer below the WebSocket and has to finish before
          // serve() reads the HTTP request through it.
          serve(ws, script,
                [](auto& s) { s.next_layer().handshake(asio::ssl::stream_base::server); });
        }
      } catch (const std::exception& e) {
        // Written on the server thread without a lock, so a test reads error() only after join().
        error_ = e.what();
      }
    });
  }
  // Destroying a joinable std::thread would terminate the process, so the destructor waits. The
  // script therefore has to be able to end by then: tests declare the client after the server, so
  // the client is destroyed first and a script blocked in a read wakes up.
  ~OneShotServer() {
    if (thread_.joinable()) thread_.join();
  }
  // After join() returns, the test can read request(), error() and variables captured by the
  // script without a race. The destructor then finds nothing left to join.
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  const std::string& error() const { return error_; }
  const Request& request() const { return request_; }

 private:
  // Reads the upgrade request here instead of leaving it to Beast's accept, so that a test can
  // inspect the headers and a script can answer with something other than an upgrade. The buffer
  // is dropped on return; no frame is lost with it, because a test sends frames only after
  // connect_websocket has seen the response.
  template <typename Prepare>
  void serve(websocket::stream<Stream>& ws, const Script& script, Prepare prepare) {
    prepare(ws);
    beast::flat_buffer buffer;
    http::read(ws.next_layer(), buffer, request_);
    script(ws, request_);
  }

  // Declared before acceptor_, which is constructed from it. Nothing calls run(), since the server
  // uses blocking operations only.
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  int port_ = 0;
  Request request_;
  std::string error_;
  std::thread thread_;
};

using PlainServer = OneShotServer<tcp::socket>;
using TlsServer = OneShotServer<asio::ssl::stream<tcp::socket>>;

// The full header set for an upgrade, as the client adds none of its own. Each call makes a new
// key, so a test that compares headers later has to keep the list it passed.
HeaderList headers_for(int port) {
  return {{"Host", "127.0.0.1:" + std::to_string(port)},
          {"Cookie", "a=1; b=2"},
          {"Origin", "http://127.0.0.1:" + std::to_string(port)},
          {"Connection", "Upgrade"},
          {"Upgrade", "websocket"},
          {"Sec-WebSocket-Version", "13"},
          {"Sec-WebSocket-Key", make_websocket_key()}};
}

// The path carries a query string so that a test can check that both reach the server in the
// request target.
std::string url_for(int port, const char* scheme = "ws") {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/client/connector?x=1";
}

// Completes the upgrade from the request serve() has already read. The overload without a request
// would wait for a second one on the connection.
template <typename S>
void accept(websocket::stream<S>& ws, const Request& req) {
  ws.accept(req);
}

/// A text frame of "half-arrived" written as raw bytes in two parts, the second only when `go`
/// is set: the client meets a message whose first bytes are in.
template <typename S>
void send_frame_in_two_parts(websocket::stream<S>& ws, const Request& req,
                             std::shared_future<void> go) {
  ws.accept(req);
  const std::string payload = "half-arrived";
  // 0x81 is a final text frame and the next byte is the length, 12. There is no mask, since frames
  // from a server are unmasked. The whole frame is 14 bytes.
  std::string frame = {'\x81', static_cast<char>(payload.size())};
  frame += payload;
  // Six bytes are the two header bytes and "half"; the other eight, "-arrived", follow after `go`.
  // Writing to the next layer bypasses Beast's own framing, which would send a complete frame.
  asio::write(ws.next_layer(), asio::buffer(frame.substr(0, 6)));
  go.wait();
  asio::write(ws.next_layer(), asio::buffer(frame.substr(6)));
  beast::flat_buffer b;
  ws.read(b);  // until the client goes
}

/// Reads past a message's first bytes with short time-outs, then its rest: the read that times
/// out keeps the bytes, and the message arrives whole.
void expect_resumed_read(WebSocket& ws, std::promise<void>& go) {
  bool in_progress = false;
  // A time-out alone does not show whether any bytes have come, so the loop asks
  // message_in_progress() after each one. At 20 ms a read, 50 rounds give the server about a
  // second to send its first part.
  for (int i = 0; i < 50 && !in_progress; ++i) {
    auto m = ws.read(20ms);
    // A failed read counts as not timed out; testing `m` first keeps the kind from being read out
    // of an error.
    bool timed_out = m && m->kind == WsMessageKind::TimedOut;
    EXPECT_TRUE(timed_out);
    if (!timed_out) break;
    in_progress = ws.message_in_progress();
  }
  // Set before the assertion below, which returns from this function on failure. Otherwise the
  // server thread would stay in go.wait() and the server's destructor would never finish joining
  // it.
  go.set_value();  // the server goes on in any case
  ASSERT_TRUE(in_progress) << "the first bytes never came";
  // Only the remaining eight bytes arrive now, so the full payload proves that the earlier reads
  // kept "half" and the frame header.
  auto m = ws.read(5s);
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->kind, WsMessageKind::Text);
  EXPECT_EQ(m->payload, "half-arrived");
  EXPECT_FALSE(ws.message_in_progress());
  EXPECT_TRUE(ws.send_text("still usable"));
}

// The accept value is the Base64 form of a SHA-1 over the key and a fixed GUID, so a known pair
// checks the whole calculation. A key encodes 16 bytes, which Base64 turns into 24 characters with
// padding, and two calls must not give the same one.
TEST(WebSocketKey, AcceptValueOfTheRfcExample) {
  EXPECT_EQ(websocket_accept_for("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  std::string key = make_websocket_key();
  EXPECT_EQ(key.size(), 24u);
  EXPECT_NE(key, make_websocket_key());
}

TEST(ThreadedWebSocketClient, SendsExactlyTheGivenHeadersAndEchoes) {
  PlainServer server([](auto& ws, const Request& req) {
    accept(ws, req);
    beast::flat_buffer b;
    ws.read(b);
    // Beast sends messages with the type last set on the stream, so this makes the echo a text
    // message, as the test expects.
    ws.text(true);
    ws.write(b.data());
    ws.read(b);  // until the client closes
  });
  HeaderList headers = headers_for(server.port());
  auto ws = connect_websocket(url_for(server.port()), headers);
  ASSERT_TRUE(ws) << ws.error().to_string();
  ASSERT_TRUE((*ws)->send_text("hello|{\"type\":\"X\"}"));
  auto m = (*ws)->read(5s);
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->kind, WsMessageKind::Text);
  EXPECT_EQ(m->payload, "hello|{\"type\":\"X\"}");
  EXPECT_TRUE((*ws)->close());
  ws->reset();  // the server waits for the connection to end
  server.join();

  const Request& req = server.request();
  EXPECT_EQ(req.target(), "/client/connector?x=1");
  // The request's fields are copied in the order they arrived. Comparing them with the list passed
  // in checks names, values and order together, and a header added by the client would fail it
  // too.
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& f : req) got.emplace_back(std::string(f.name_string()), std::string(f.value()));
  EXPECT_EQ(got, headers);
}

// The host ends at "#", as it does for the address check, and a fragment is never sent: the
// text after it cannot name another host.
TEST(ThreadedWebSocketClient, AFragmentNamesNoHostAndIsNotSent) {
  PlainServer server([](auto& ws, const Request& req) {
    accept(ws, req);
    beast::flat_buffer b;
    ws.read(b);  // until the client goes
  });
  const std::string url =
      "ws://127.0.0.1:" + std::to_string(server.port()) + "#@127.0.0.2:1/elsewhere";
  auto ws = connect_websocket(url, headers_for(server.port()), {.connect = 5s, .read = 1s});
  ASSERT_TRUE(ws) << ws.error().to_string();
  ws->reset();
  server.join();
  EXPECT_EQ(server.request().target(), "/");
}

// The server stays silent until `go` is set, so the first three reads can only time out. The two
// messages sent afterwards show that those time-outs neither broke the connection nor lost
// anything.
TEST(ThreadedWebSocketClient, TimedOutReadLeavesTheConnectionUsable) {
  std::promise<void> go;
  auto go_future = go.get_future();
  PlainServer server([&](auto& ws, const Request& req) {
    accept(ws, req);
    go_future.wait();
    ws.text(true);
    ws.write(asio::buffer(std::string("late")));
    ws.write(asio::buffer(std::string("later")));
    beast::flat_buffer b;
    ws.read(b);
  });
  auto ws = connect_websocket(url_for(server.port()), headers_for(server.port()));
  ASSERT_TRUE(ws) << ws.error().to_string();
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto m = (*ws)->read(100ms);
    ASSERT_TRUE(m) << m.error().to_string();
    EXPECT_EQ(m->kind, WsMessageKind::TimedOut);
    // Only a lower bound is checked, with 10 ms of slack, so a slow machine cannot fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
  }
  (*ws)->set_read_timeout(5s);
  go.set_value();
  // Without an argument, read() uses the limit given to set_read_timeout() above.
  auto m = (*ws)->read();
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->payload, "late");
  m = (*ws)->read(5s);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->payload, "later");
  (*ws)->close();
}

TEST(ThreadedWebSocketClient, ATimedOutReadKeepsAMessageHalfArrived) {
  std::promise<void> go;
  // The script is stored in a std::function, which needs a copyable callable. A shared_future can
  // be captured by copy, while a plain future can only be moved.
  std::shared_future<void> going = go.get_future().share();
  PlainServer server(
      [going](auto& ws, const Request& req) { send_frame_in_two_parts(ws, req, going); });
  auto ws = connect_websocket(url_for(server.port()), headers_for(server.port()));
  ASSERT_TRUE(ws) << ws.error().to_string();
  expect_resumed_read(**ws, go);
  (*ws)->close();
}

TEST(ThreadedWebSocketClient, PingIsReportedAndAnsweredByTheCaller) {
  std::string pong;
  PlainServer server([&](auto& ws, const Request& req) {
    accept(ws, req);
    // Beast runs this callback from inside a read, so nothing is recorded until the script calls
    // ws.read() below. That read handles the pong on its way to the text "done", which is why the
    // client sends them in this order.
    ws.control_callback([&](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong) pong = std::string(payload);
    });
    ws.ping("keep");
    beast::flat_buffer b;
    ws.read(b);  // the pong arrives before this text
  });
  auto ws = connect_websocket(url_for(server.port()), headers_for(server.port()));
  ASSERT_TRUE(ws) << ws.error().to_string();
  auto m = (*ws)->read(5s);
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->kind, WsMessageKind::Ping);
  EXPECT_EQ(m->payload, "keep");
  ASSERT_TRUE((*ws)->send_pong(m->payload));
  ASSERT_TRUE((*ws)->send_text("done"));
  // `pong` is written on the server thread, so it is read only after the join.
  server.join();
  EXPECT_EQ(pong, "keep");
}

// The server sends a message, then a close frame. The client must deliver them in that order,
// report the code and reason, and answer, or the server's close() would not complete. Afterwards
// reads and sends fail, while close() still succeeds.
TEST(ThreadedWebSocketClient, CloseFrameIsReportedAndAnswered) {
  std::atomic<bool> close_completed{false};
  PlainServer server([&](auto& ws, const Request& req) {
    accept(ws, req);
    ws.text(true);
    ws.write(asio::buffer(std::string("before")));
    ws.close(websocket::close_reason(websocket::close_code::normal, "bye"));
    // Beast's close waits for the client's close frame.
    close_completed = true;
  });
  auto ws = connect_websocket(url_for(server.port()), headers_for(server.port()));
  ASSERT_TRUE(ws) << ws.error().to_string();
  auto m = (*ws)->read(5s);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->payload, "before");
  m = (*ws)->read(5s);
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->kind, WsMessageKind::Close);
  EXPECT_EQ(m->close_code, 1000);
  EXPECT_EQ(m->payload, "bye");
  EXPECT_FALSE((*ws)->read(100ms));
  EXPECT_FALSE((*ws)->send_text("x"));
  EXPECT_TRUE((*ws)->close());  // already answered: nothing more to do
  ws->reset();                  // the server waits for the connection to end
  server.join();
  EXPECT_TRUE(close_completed) << server.error();
}

TEST(ThreadedWebSocketClient, ClientCloseReachesTheServer) {
  std::optional<websocket::close_reason> reason;
  PlainServer server([&](auto& ws, const Request& req) {
    accept(ws, req);
    beast::flat_buffer b;
    beast::error_code ec;
    // With an error code, the client's close is an ordinary result instead of an exception that
    // would skip the next line. Any other error leaves `reason` empty, which the test asserts
    // against.
    ws.read(b, ec);
    if (ec == websocket::error::closed) reason = ws.reason();
  });
  auto ws = connect_websocket(url_for(server.port()), headers_for(server.port()));
  ASSERT_TRUE(ws) << ws.error().to_string();
  ASSERT_TRUE((*ws)->close());
  EXPECT_FALSE((*ws)->send_text("after close"));
  // close() stops sending but not reading: the server's answering close frame is still delivered
  // as a Close message.
  auto reply = (*ws)->read(5s);  // the server answers the close frame
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_EQ(reply->kind, WsMessageKind::Close);
  ws->reset();  // the server waits for the connection to end
  server.join();
  ASSERT_TRUE(reason);
  // `none` means that the close frame carried no code, as close() was called without one.
  EXPECT_EQ(reason->code, websocket::close_code::none);
}

TEST(ThreadedWebSocketClient, FragmentedAndLargeMessages) {
  const std::string large(200000, 'L');
  PlainServer server([&](auto& ws, const Request& req) {
    accept(ws, req);
    ws.text(true);
    // With a 64-byte write buffer, Beast splits the 1000-byte message into a series of small
    // frames. The 200000 bytes then go out as one frame, whose length is over 65535 and so needs
    // the 64-bit form.
    ws.auto_fragment(true);
    ws.write_buffer_bytes(64);
    ws.write(asio::buffer(std::string(1000, 'f')));
    ws.auto_fragment(false);
    ws.write(asio::buffer(large));
    ws.binary(true);
    ws.write(asio::buffer(std::string("\x01\x02", 2)));
    beast::flat_buffer b;
    ws.read(b);
  });
  auto ws = connect_websocket(url_for(server.port()), headers_for(server.port()));
  ASSERT_TRUE(ws) << ws.error().to_string();
  auto m = (*ws)->read(5s);
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->payload, std::string(1000, 'f'));
  m = (*ws)->read(5s);
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->payload, large);
  m = (*ws)->read(5s);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, WsMessageKind::Binary);
  (*ws)->close();
}

// A peer that reads nothing makes a send fail once the write's time limit has passed, instead of
// holding the sender for good; the connection is then broken.
TEST(ThreadedWebSocketClient, PeerThatReadsNothingFailsASend) {
  std::promise<void> done;
  auto done_future = done.get_future();
  PlainServer server([&](auto& ws, const Request& req) {
    // The script holds the connection open without reading, so the client's data piles up in the
    // socket buffers until a write can no longer proceed.
    accept(ws, req);
    done_future.wait();
  });
  auto ws = connect_websocket(url_for(server.port()), headers_for(server.port()),
                              {.connect = 5s, .read = 1s, .write = 200ms});
  ASSERT_TRUE(ws) << ws.error().to_string();
  const std::string chunk(1 << 20, 'm');
  Status sent;
  // Up to 256 MiB is offered, far more than socket buffers usually hold, and the loop stops at the
  // first failure. A default Status counts as success, so the first send is always tried.
  for (int i = 0; i < 256 && sent; ++i) sent = (*ws)->send_text(chunk);
  ASSERT_FALSE(sent) << "every send went through";
  EXPECT_EQ(sent.error(), Error::websocket("sending a frame timed out after 200 ms"));
  // A send that timed out may have left part of a frame on the wire, and another frame after it
  // would be read as its payload. So even a small pong has to fail.
  EXPECT_FALSE((*ws)->send_pong("p"));
  ws->reset();
  // Lets the script return; the server's destructor would otherwise wait for it without end.
  done.set_value();
}

TEST(ThreadedWebSocketClient, PeerVanishingIsAReadError) {
  PlainServer server([&](auto& ws, const Request& req) {
    accept(ws, req);
    // Closes the TCP socket itself, with no close frame, so the client sees the stream end in the
    // middle of a session. Joining the server before the read makes sure that this has already
    // happened.
    beast::get_lowest_layer(ws).close();
  });
  auto ws = connect_websocket(url_for(server.port()), headers_for(server.port()));
  ASSERT_TRUE(ws) << ws.error().to_string();
  server.join();
  auto m = (*ws)->read(5s);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().kind(), ErrorKind::WebSocket);
  EXPECT_FALSE((*ws)->read(100ms));  // stays failed
}

TEST(ThreadedWebSocketClient, RefusedUpgradeIsAFailure) {
  // The script never calls accept and answers the upgrade with a plain HTTP response. The client
  // has to pass the status on in its error instead of reporting only a failed handshake.
  PlainServer server([](auto& ws, const Request&) {
    http::response<http::string_body> res{http::status::forbidden, 11};
    res.body() = "no";
    res.prepare_payload();
    http::write(ws.next_layer(), res);
  });
  auto ws = connect_websocket(url_for(server.port()), headers_for(server.port()));
  ASSERT_FALSE(ws);
  EXPECT_EQ(ws.error().to_string(), "WebSocket error: HTTP error: 403 Forbidden");
}

TEST(ThreadedWebSocketClient, WrongAcceptKeyIsAFailure) {
  PlainServer server([](auto& ws, const Request&) {
    // The status and the upgrade headers are right, so only the accept value can cause the
    // refusal. It is a fixed text, while the client expects the value derived from its own fresh
    // key.
    http::response<http::empty_body> res{http::status::switching_protocols, 11};
    res.set(http::field::upgrade, "websocket");
    res.set(http::field::connection, "Upgrade");
    res.set(http::field::sec_websocket_accept, "bm90IHRoZSByaWdodCBrZXk=");
    http::write(ws.next_layer(), res);
  });
  auto ws = connect_websocket(url_for(server.port()), headers_for(server.port()));
  ASSERT_FALSE(ws);
  EXPECT_EQ(ws.error().kind(), ErrorKind::WebSocket);
}

TEST(WebSocketClient, ConnectFailures) {
  // A port nobody listens on: bind one and close it again.
  int port;
  {
    // The acceptor closes at the end of this block, which leaves a port number that was free a
    // moment ago and now has no listener.
    asio::io_context ioc;
    tcp::acceptor a(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = a.local_endpoint().port();
  }
  struct Case {
    const char* name;
    std::string url;
    HeaderList headers;
  };
  // Each row fails in its own way: a refused TCP connection, three malformed URLs, and a header
  // list without Sec-WebSocket-Key. All have to come back as an error of the same kind with a
  // text, not as an exception.
  const Case cases[] = {
      {"refused", url_for(port), headers_for(port)},
      {"bad scheme", "http://127.0.0.1:1/", headers_for(port)},
      {"no host", "ws:///x", headers_for(port)},
      {"bad port", "ws://127.0.0.1:x/", headers_for(port)},
      {"no key", url_for(port), {{"Host", "x"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ws = connect_websocket(c.url, c.headers, {.connect = 5s, .read = 1s});
    ASSERT_FALSE(ws);
    EXPECT_EQ(ws.error().kind(), ErrorKind::WebSocket);
    EXPECT_FALSE(ws.error().text().empty());
  }
}

TEST(ThreadedWebSocketClient, SilentServerHitsTheConnectTimeOut) {
  asio::io_context ioc;
  // The acceptor has to stay open for the whole test but never accepts. The TCP connect then
  // succeeds, and the time limit is tested on the wait for the upgrade response.
  tcp::acceptor a(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  int port = a.local_endpoint().port();
  // The kernel completes the TCP handshake from the backlog; nobody answers the upgrade.
  auto start = std::chrono::steady_clock::now();
  auto ws = connect_websocket(url_for(port), headers_for(port), {.connect = 300ms, .read = 1s});
  ASSERT_FALSE(ws);
  // Well above the 300 ms limit to allow for a busy machine; the point is that the call returns at
  // all.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// ---- TLS ------------------------------------------------------------------------------------

class ThreadedWebSocketTls : public ::testing::Test {
 protected:
  // Both certificate sets are made once and shared by the tests of the suite. Each has its own CA;
  // the second is issued for another host name.
  static void SetUpTestSuite() {
    certs_ = larkdesk::test::make_test_certs();
    other_ = larkdesk::test::make_test_certs("DNS:other.example");
  }
  static void TearDownTestSuite() {
    certs_.reset();
    other_.reset();
  }
  void SetUp() override {
    // Skipping here keeps the test body from running, so the tests can dereference certs_ and
    // other_ without checking them.
    if (!certs_ || !other_) GTEST_SKIP() << "openssl could not make test certificates";
    // The variable belongs to the whole process and each test overwrites it. The value is copied
    // into a string because the pointer from getenv may not survive a later setenv.
    const char* old = std::getenv("SSL_CERT_FILE");
    if (old) saved_ = old;
  }
  void TearDown() override {
    if (saved_) {
      setenv("SSL_CERT_FILE", saved_->c_str(), 1);
    } else {
      unsetenv("SSL_CERT_FILE");
    }
  }

  static asio::ssl::context server_context(const larkdesk::test::TestCerts& c) {
    asio::ssl::context ctx(asio::ssl::context::tls_server);
    ctx.use_certificate_chain_file(c.server_cert);
    ctx.use_private_key_file(c.server_key, asio::ssl::context::pem);
    return ctx;
  }

  // The last read keeps the connection open until the client goes, so the echo is not followed at
  // once by the end of the stream.
  static void echo_once(websocket::stream<asio::ssl::stream<tcp::socket>>& ws, const Request& req) {
    ws.accept(req);
    beast::flat_buffer b;
    ws.read(b);
    ws.text(true);
    ws.write(b.data());
    ws.read(b);
  }

  static inline std::optional<larkdesk::test::TestCerts> certs_;
  static inline std::optional<larkdesk::test::TestCerts> other_;
  std::optional<std::string> saved_;
};

TEST_F(ThreadedWebSocketTls, TrustedCertificateConnects) {
  // OpenSSL takes its default CA file from this variable, so it has to be set before
  // connect_websocket is called.
  setenv("SSL_CERT_FILE", certs_->ca_cert.c_str(), 1);
  auto ctx = server_context(*certs_);
  TlsServer server(echo_once, &ctx);
  auto ws = connect_websocket(url_for(server.port(), "wss"), headers_for(server.port()));
  ASSERT_TRUE(ws) << ws.error().to_string();
  ASSERT_TRUE((*ws)->send_text("secure"));
  // Several short time-outs first: TLS must survive them too.
  std::optional<WsMessage> got;
  // Reads for at most 50 times 100 ms, or 5 s. A time-out is a success with kind TimedOut, so the
  // assertion passes and the loop tries again.
  for (int i = 0; i < 50 && !got; ++i) {
    auto m = (*ws)->read(100ms);
    ASSERT_TRUE(m) << m.error().to_string();
    if (m->kind != WsMessageKind::TimedOut) got = *m;
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(got->payload, "secure");
  (*ws)->close();
}

// The same check as on a plain socket, but each part of the frame is a separate write to the TLS
// stream, so the time-outs fall after some data has been decrypted and before the rest exists.
TEST_F(ThreadedWebSocketTls, ATimedOutReadKeepsAMessageHalfArrived) {
  setenv("SSL_CERT_FILE", certs_->ca_cert.c_str(), 1);
  auto ctx = server_context(*certs_);
  std::promise<void> go;
  std::shared_future<void> going = go.get_future().share();
  TlsServer server(
      [going](auto& ws, const Request& req) { send_frame_in_two_parts(ws, req, going); }, &ctx);
  auto ws = connect_websocket(url_for(server.port(), "wss"), headers_for(server.port()));
  ASSERT_TRUE(ws) << ws.error().to_string();
  expect_resumed_read(**ws, go);
  (*ws)->close();
}

TEST_F(ThreadedWebSocketTls, UntrustedCertificateIsRefused) {
  setenv("SSL_CERT_FILE", other_->ca_cert.c_str(), 1);  // a different CA
  auto ctx = server_context(*certs_);
  // The refused handshake makes the script's thread throw; the server catches it, and its
  // destructor can still join.
  TlsServer server(echo_once, &ctx);
  auto ws = connect_websocket(url_for(server.port(), "wss"), headers_for(server.port()));
  ASSERT_FALSE(ws);
  EXPECT_EQ(ws.error().kind(), ErrorKind::WebSocket);
}

TEST_F(ThreadedWebSocketTls, WrongHostNameIsRefused) {
  setenv("SSL_CERT_FILE", other_->ca_cert.c_str(), 1);
  // With the issuing CA trusted, the chain is valid and only the host name check is left to refuse
  // the connection to 127.0.0.1.
  auto ctx = server_context(*other_);  // trusted, but issued for other.example only
  TlsServer server(echo_once, &ctx);
  auto ws = connect_websocket(url_for(server.port(), "wss"), headers_for(server.port()));
  ASSERT_FALSE(ws);
  EXPECT_EQ(ws.error().kind(), ErrorKind::WebSocket);
}

}  // namespace
}  // namespace larkdesk::net

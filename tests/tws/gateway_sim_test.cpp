// The gateway simulator on its own, spoken to with raw bytes: version negotiation, refusal of
// what is not a TWS API hello, and the message log.
#include "support/gateway_sim.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tws/pipe_text.hpp"

namespace {

using namespace std::string_literals;
using larkdesk::test::GatewaySim;
using larkdesk::test::GatewaySimOptions;
using larkdesk::tws::test::pipes;

// A blocking loopback connection with a bounded read.
class Raw {
 public:
  // A failed connection is only noted in ok_, because a constructor can't use the ASSERT macros,
  // which return from the function. Tests check ok() before they send.
  explicit Raw(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Raw() { ::close(fd_); }
  bool ok() const { return ok_; }
  void send(const std::string& b) {
    // MSG_NOSIGNAL makes a send to a closed peer return an error; without it SIGPIPE could end the
    // whole test program. A failed ASSERT leaves only this method, and the calling test goes on.
    ASSERT_EQ(::send(fd_, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
  }
  // Everything that arrives until `n` bytes are there, the peer closes, or 5 s pass.
  std::string read(std::size_t n) {
    std::string out;
    while (out.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      // The 5 s limit holds for each wait and starts again after every chunk. A timeout leaves
      // closed_ false and returns what has arrived so far.
      if (::poll(&p, 1, 5000) <= 0) break;
      char buf[4096];
      ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
      // A return of 0 is an orderly close and a negative one an error such as a reset; both count
      // as closed.
      if (r <= 0) {
        closed_ = true;
        break;
      }
      // The result can be longer than `n`, as a chunk is kept whole. Callers that expect more data
      // to follow have to cut the result.
      out.append(buf, static_cast<std::size_t>(r));
    }
    return out;
  }
  bool closed() {
    // Anything still arriving is read and dropped until the peer closes. If it stays open and
    // silent, the answer is false after 5 s.
    if (!closed_) read(1u << 20);
    return closed_;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  bool closed_ = false;
};

// The length is four bytes, highest first, and only the last is set, so the text must stay under
// 256 bytes: "v100..176" gives 0 0 0 9.
std::string hello(const std::string& text) {
  std::string len(4, '\0');
  len[3] = static_cast<char>(text.size());
  return "API\0"s + len + text;
}

std::string frame(const std::string& payload_with_pipes) {
  std::string p = payload_with_pipes;
  for (char& c : p)
    if (c == '|') c = '\0';
  std::string len(4, '\0');
  // Two length bytes allow payloads up to 65535. The placeOrder test below needs the upper one, as
  // its payload is longer than 255 bytes.
  len[2] = static_cast<char>((p.size() >> 8) & 0xFF);
  len[3] = static_cast<char>(p.size() & 0xFF);
  return len + p;
}

TEST(ThreadedGatewaySim, NegotiatesTheLowerOfBothMaxima) {
  GatewaySim sim;
  ASSERT_TRUE(sim.running()) << sim.error();
  struct Case {
    const char* hello;
    const char* answer;
  };
  // The simulator's highest version here is 176, so an offer up to 200 gets 176 and one up to 150
  // gets 150. A single version such as v170 is both ends of its range.
  for (Case c : {Case{"v100..176", "176"}, Case{"v100..150", "150"}, Case{"v100..200", "176"},
                 Case{"v170", "170"}, Case{"v100..176 +PACEAPI", "176"}}) {
    SCOPED_TRACE(c.hello);
    Raw raw(sim.port());
    ASSERT_TRUE(raw.ok());
    raw.send(hello(c.hello));
    std::string expected = frame(std::string(c.answer) + "|20250415 19:38:30 EST|");
    EXPECT_EQ(raw.read(expected.size()), expected);
  }
}

TEST(ThreadedGatewaySim, ClosesOnWhatIsNotAHelloAndLogsIt) {
  GatewaySim sim;
  ASSERT_TRUE(sim.running()) << sim.error();
  // In turn: bytes without the API prefix, a range without its leading 'v', and a range whose
  // lower end is above its upper end.
  for (std::string bytes :
       {"76\0"s + "7\0"s + "xxxxxxxx"s, hello("x100..176"), hello("v176..100")}) {
    Raw raw(sim.port());
    ASSERT_TRUE(raw.ok());
    raw.send(bytes);
    EXPECT_TRUE(raw.closed());
  }
  // The closed connection doesn't prove that the log line is already written, so the test waits
  // for it. The count must be exactly one line for each of the three connections.
  EXPECT_TRUE(sim.wait_for_log([](const auto& lines) {
    int bad = 0;
    for (const auto& l : lines) bad += l.value("kind", "") == "bad-hello";
    return bad == 3;
  }));
}

TEST(ThreadedGatewaySim, LogsEveryMessageAndAnswersAfterStartApi) {
  GatewaySim sim;
  ASSERT_TRUE(sim.running()) << sim.error();
  Raw raw(sim.port());
  ASSERT_TRUE(raw.ok());
  raw.send(hello("v100..176"));
  raw.read(frame("176|20250415 19:38:30 EST|").size());
  // Both frames go out in one send, so the simulator has to separate them by their length
  // prefixes.
  raw.send(frame("71|2|7||") + frame("49|1|"));
  std::string accounts = frame("15|1|DU1234567,DU7654321,U9876543|") + frame("9|1|1000|");
  EXPECT_EQ(raw.read(accounts.size()).substr(0, accounts.size()), accounts);  // then notices
  // The replies read above answer the first frame only, so the log is read once message 49 has
  // arrived in it.
  ASSERT_TRUE(sim.wait_for_messages(49));
  EXPECT_EQ(sim.message_ids(), (std::vector<int>{71, 49}));
  EXPECT_EQ(sim.messages(71)[0], (std::vector<std::string>{"71", "2", "7", ""}));

  // A frame of length 0 is refused and logged; the connection ends.
  raw.send("\0\0\0\0"s);
  EXPECT_TRUE(raw.closed());
  EXPECT_TRUE(sim.wait_for_log([](const auto& lines) {
    for (const auto& l : lines)
      if (l.value("kind", "") == "bad-frame") return true;
    return false;
  }));
}

TEST(ThreadedGatewaySim, AcceptsPlaceOrderWithTheLiteralsOfIbsOwnClients) {
  GatewaySim sim;
  ASSERT_TRUE(sim.running()) << sim.error();
  Raw raw(sim.port());
  ASSERT_TRUE(raw.ok());
  raw.send(hello("v100..176"));
  raw.read(frame("176|20250415 19:38:30 EST|").size());
  raw.send(frame("71|2|8||"));
  raw.read(frame("15|1|DU1234567,DU7654321,U9876543|").size() + frame("9|1|1000|").size());
  // The reference layout with the Java client's unset literals in discretionaryAmt,
  // volatilityType, referencePriceType, triggerPrice..adjustedTrailingAmount, duration, postToAts.
  std::vector<std::string> f = pipes(
      "3|1000|0|MSFT|STK||0.0|||SMART||USD|||||BUY|1|LMT|400.0||DAY||DU1234567||0||1|0|0|0|0|"
      "0|0|0||0||||||||0||-1|0|||0|||0|0||0||||||0|||||0|||||||||||0|||0|0|||0||0|0|0|0||||||"
      "|0|||||||||0|0|0||||0|||");
  // The replacements below use fixed positions up to 111, so the layout must have its full length
  // first.
  ASSERT_EQ(f.size(), 115u);
  for (int i : {36, 92, 93, 94, 95, 96}) f[i] = "1.7976931348623157E308";
  for (int i : {64, 68, 110, 111}) f[i] = "2147483647";
  raw.send(frame(pipes(f)));
  std::string reply = raw.read(6);
  ASSERT_GE(reply.size(), 6u);
  // The first four bytes are the length. Including the zero byte in the comparison makes the id
  // exactly 5, not a longer number that starts with 5.
  EXPECT_EQ(reply.substr(4, 2), "5\0"s) << reply;  // openOrder, not an error
  ASSERT_TRUE(sim.wait_for_messages(3));
  EXPECT_EQ(sim.messages(3)[0].size(), 115u);
}

}  // namespace

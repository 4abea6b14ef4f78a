#include "gateway_session.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "answers.hpp"
#include "gateway_time.hpp"
#include "wire.hpp"

namespace ibgw {

namespace {

// What the hostile answers send: the pause between two bytes of a dripped reply, and the number
// of rows of a flooded positions reply.
constexpr auto kDripPause = std::chrono::milliseconds(100);
constexpr int kFloodRows = 1000000;

class Session {
 public:
  Session(Shared& sh, int fd, int connection) : sh_(sh), fd_(fd), conn_(connection), answers_(sh) {}

  void run() {
    if (failing("refuse-connection")) {
      linger l{1, 0};  // reset rather than close politely
      ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      sh_.log.event(conn_, "refused", "");
      return;
    }
    std::string why;
    auto hello = read_hello(fd_, why);
    if (!hello) {
      sh_.log.event(conn_, "bad-hello", why);
      return;
    }
    sh_.log.hello(conn_, *hello);
    if (failing("close-during-handshake")) return;
    if (failing("silent-handshake")) {
      std::string rest;
      while (read_exact(fd_, rest, 1)) {
      }  // holds the connection open without a word until the client leaves
      return;
    }
    int own = sh_.options.server_version ? sh_.options.server_version : sh_.sc.server_version;
    answers_.set_version(sh_.options.answer_version ? sh_.options.answer_version
                                                    : std::min(hello->max_version, own));
    if (!write_all(fd_, frame({std::to_string(answers_.version()), sh_.sc.connection_time_now
                                                                       ? connection_time_now()
                                                                       : sh_.sc.connection_time})))
      return;
    for (;;) {
      auto fields = read_frame(fd_, why);
      if (!fields) {
        if (!why.empty()) sh_.log.event(conn_, "bad-frame", why);
        break;
      }
      sh_.log.message(conn_, *fields);
      if (!handle(*fields)) break;
    }
    if (answers_.client_id()) {
      std::lock_guard lock(sh_.mu);
      sh_.client_ids.erase(*answers_.client_id());
    }
  }

 private:
  bool failing(const std::string& mode) const { return answers_.failing(mode); }
  bool failing(const std::string& mode, int id) const { return answers_.failing(mode, id); }

  // Answers one client message; false closes the connection.
  bool handle(const Fields& f) {
    long long id_ll = 0;
    if (f.empty() || !to_int(f[0], id_ll)) return true;
    int id = static_cast<int>(id_ll);
    if (lost_) return true;  // IB's connectivity is gone: nothing is answered any more
    if (failing("silent", id)) return true;  // silent:71 stalls the handshake after the version
    if (id == 71) return start_api(f);
    if (failing("error-reply", id))
      return send({answers_.error(Answers::subject_id(f), 321,
                                  "Error validating request.-'bW' : cause - simulated failure")});
    if (id == 61 && failing("flood-positions")) return flood_positions();
    std::vector<Fields> reply = answers_.answer(id, f);
    if (reply.empty()) return true;
    if (failing("drop-mid-reply", id)) {
      if (reply.size() == 1) {
        std::string full = frame(reply[0]);
        write_all(fd_, full.substr(0, full.size() / 2));
      } else {
        write_all(fd_, frame(reply[0]));
        std::string next = frame(reply[1]);
        write_all(fd_, next.substr(0, next.size() / 2));
      }
      sh_.log.event(conn_, "dropped", std::to_string(id));
      return false;
    }
    if (failing("stall-mid-reply", id)) {
      write_all(fd_, frame(reply[0]));
      sh_.log.event(conn_, "stalled", std::to_string(id));
      return true;
    }
    if (failing("connectivity-lost", id)) {
      lost_ = true;
      sh_.log.event(conn_, "connectivity-lost", std::to_string(id));
      return send({reply[0],
                   answers_.error(
                       -1, 1100, "Connectivity between IB and Trader Workstation has been lost.")});
    }
    if (failing("drip", id)) {
      sh_.log.event(conn_, "dripping", std::to_string(id));
      return drip(reply);
    }
    if (failing("oversized-frame", id)) {
      write_all(fd_, std::string("\x01\x00\x00\x00", 4) + "15");
      return true;
    }
    if (failing("garbage-id", id)) reply[0][0] = "x" + reply[0][0];
    if (failing("bad-number", id) && reply[0].size() > 1) reply[0][1] = "abc";
    return send(reply);
  }

  bool send(const std::vector<Fields>& frames) {
    std::string bytes;
    for (const auto& fr : frames) bytes += frame(fr);
    return write_all(fd_, bytes);
  }

  // The frames one byte at a time, kDripPause apart; false once the client is gone.
  bool drip(const std::vector<Fields>& frames) {
    std::string bytes;
    for (const auto& fr : frames) bytes += frame(fr);
    for (char c : bytes) {
      if (!write_all(fd_, std::string(1, c))) return false;
      std::this_thread::sleep_for(kDripPause);
    }
    return true;
  }

  // kFloodRows position rows of the first managed account, one contract each, then positionEnd;
  // written a batch at a time, as no reply of that size is held at once.
  bool flood_positions() {
    const std::string account =
        sh_.sc.managed_accounts.empty() ? "DU1234567" : sh_.sc.managed_accounts.front();
    // Every row is the same but for its contract id, which keeps its width: one frame, patched.
    std::string row = frame({"61", "3", account, "1000000", "FLOOD", "STK", "", "0.0", "", "",
                             "NASDAQ", "USD", "FLOOD", "NMS", "1", "10"});
    const std::size_t con_id_at = row.find(std::string(1, '\0') + "1000000") + 1;
    constexpr int kBatch = 1000;
    std::string bytes;
    for (int first = 0; first < kFloodRows; first += kBatch) {
      bytes.clear();
      for (int i = first; i < first + kBatch && i < kFloodRows; ++i) {
        std::string con_id = std::to_string(1000000 + i);
        row.replace(con_id_at, con_id.size(), con_id);
        bytes += row;
      }
      if (!write_all(fd_, bytes)) return false;
    }
    sh_.log.event(conn_, "flooded", "61");
    return send({{"62", "1"}});
  }

  bool start_api(const Fields& f) {
    long long cid = 0;
    if (f.size() < 3 || !to_int(f[2], cid)) return false;
    bool in_use = false;
    int next_id = 0;
    {
      std::lock_guard lock(sh_.mu);
      in_use = failing("duplicate-client-id") || sh_.client_ids.count(static_cast<int>(cid)) > 0;
      if (!in_use) {
        answers_.set_client_id(static_cast<int>(cid));
        sh_.client_ids.insert(static_cast<int>(cid));
      }
      next_id = sh_.next_order_id;
    }
    if (in_use) {
      send({answers_.error(
          -1, 326,
          "Unable to connect as the client id is already in use. Retry with a unique "
          "client id.")});
      return false;
    }
    std::vector<Fields> out;
    // An error for no request ahead of the session's first messages, which still follow.
    if (failing("error-before-ready"))
      out.push_back(answers_.error(
          -1, 10141, "Paper trading disclaimer must first be accepted for API connection."));
    out.push_back(answers_.managed_accounts());
    out.push_back({"9", "1", std::to_string(next_id)});
    for (auto& n : answers_.notices()) out.push_back(std::move(n));
    return send(out);
  }

  Shared& sh_;
  int fd_;
  int conn_;
  Answers answers_;
  bool lost_ = false;  // connectivity-lost has struck
};

}  // namespace

void serve_connection(Shared& sh, int fd, int connection) { Session(sh, fd, connection).run(); }

}  // namespace ibgw

/*
 * Renders session events as short texts and runs one session client so that a test can drive it
 * from its own thread. The session runs on the io_context thread, commands go in through the
 * handle's sender, and events come back through its receiver. Each read builds on the one below
 * it: a raw event, its text, then a list up to a chosen text. Shutdown depends on order: commands
 * close first so the session can end, then the work guard goes, then the thread is joined.
 */
#include "harness.hpp"

#include <sstream>

#include "vl/testing/ogg_check.hpp"

namespace vl::client::test {

std::string describe(const SessionEvent& event) {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, Status>) {
          return "status " + std::to_string(static_cast<int>(e.status));
        } else if constexpr (std::is_same_v<T, Message>) {
          return "message " + std::string(protocol::server_message_tag_of(e.message));
        } else if constexpr (std::is_same_v<T, Invalid>) {
          return "invalid " + e.text + " | " + e.error;
        } else {
          // The remaining alternative wraps telemetry, so a second visit unpacks it. The last
          // branch takes whatever is neither a reconnect nor a seconds report.
          return std::visit(
              [](const auto& t) -> std::string {
                using U = std::decay_t<decltype(t)>;
                if constexpr (std::is_same_v<U, Reconnect>) {
                  return "reconnect " + std::to_string(t.replayed_ms) + " " + std::to_string(t.lost_ms);
                } else if constexpr (std::is_same_v<U, AudioSecondsSent>) {
                  std::ostringstream s;
                  // A stream prints 0.3 as "0.3" and 0 as "0", where std::to_string would pad both
                  // to six decimals.
                  s << "seconds " << t.seconds;
                  return s.str();
                } else {
                  return "drop " + std::to_string(t.closed) + " " + t.reason;
                }
              },
              e.telemetry);
        }
      },
      event);
}

Harness::Harness(TransportConfig config, SharedTls tls, SessionTunables tunables, testing::MuxerFactory muxers)
    : guard_(ioc_.get_executor()) {
  if (!tls) tls = *session_tls_config();
  auto made = testing::new_session_client(std::move(config), std::move(tls), std::move(tunables), std::move(muxers));
  handle_ = std::move(made->handle);
  session_task(std::move(made->client), ioc_.get_executor());
  thread_ = std::thread([this] { ioc_.run(); });
}

Harness::~Harness() {
  close_commands();
  // Skipped once a test has dropped the receiver. The join below then does the waiting for the
  // session's end.
  if (handle_.event_receiver) until_finished(10s);
  guard_.reset();
  thread_.join();
}

std::optional<SessionEvent> Harness::next_event(std::chrono::milliseconds timeout) {
  if (!handle_.event_receiver) return std::nullopt;
  return handle_.event_receiver.recv_until(std::chrono::steady_clock::now() + timeout, vl::steady_clock());
}

std::string Harness::next(std::chrono::milliseconds timeout) {
  auto e = next_event(timeout);
  // A timeout and an ended queue both give no event, so the queue itself is asked which it was.
  if (!e) return events_ended() ? "end" : "";
  seen.push_back(describe(*e));
  return seen.back();
}

std::vector<std::string> Harness::until_finished(std::chrono::milliseconds timeout) {
  return until("status 3", timeout);
}

std::vector<std::string> Harness::until(const std::string& what, std::chrono::milliseconds timeout) {
  std::vector<std::string> out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // The time left is worked out again for each event, so the timeout bounds the whole sequence.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    std::string e = next(left);
    if (e.empty() || e == "end") break;
    out.push_back(e);
    if (e == what) break;
  }
  return out;
}

Audio stamped_chunk(std::uint64_t start) {
  Audio a;
  a.start_ms = start;
  for (std::uint64_t i = 0; i < 5; ++i) a.packets.push_back(vl::testing::stamped_packet(start + 20 * i));
  return a;
}

SharedTls trust(const vl::testing::TestCa& ca) {
  const std::string_view roots[] = {ca.root_pem()};
  return *testing::make_tls_config(roots);
}

}  // namespace vl::client::test

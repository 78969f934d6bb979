#pragma once
// Runs one session client against the loopback service: an io_context on its own thread, small
// durations, and the events as short texts for whole-sequence comparisons.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <string>
#include <thread>
#include <vector>

#include "vl/client/session.hpp"
#include "vl/client/testing.hpp"
#include "vl/testing/session_service.hpp"
#include "vl/testing/test_ca.hpp"

namespace vl::client::test {

using namespace std::chrono_literals;

inline TransportConfig fast_config(std::string url) {
  TransportConfig c;
  c.url = std::move(url);
  c.lecture_id = "lec-1";
  c.token = "tok-secret";
  c.codec_version = "test codec";
  c.backoff_base = 10ms;
  c.backoff_max = 80ms;
  // An attempt runs out only where a test means it to: a loaded machine can hold the service's or
  // the client's thread for more than a second, and the client then rightly tries again, which a
  // test counting connections or scripts does not expect. The tests of these limits set their own.
  c.connect_timeout = 10s;
  c.answer_timeout = 20s;
  c.ping_after = 300ms;
  c.silence_timeout = 1500ms;
  c.send_grace = 500ms;
  return c;
}

inline SessionTunables fast_tunables() {
  SessionTunables t;
  t.stop_after = 400ms;
  t.long_live = 300ms;
  t.jitter = [] { return 200u; };
  return t;
}

std::string describe(const SessionEvent& event);

// A chunk of five test packets, each carrying its own stamp (see vl/testing/ogg_check.hpp).
Audio stamped_chunk(std::uint64_t start);

class Harness {
 public:
  Harness(TransportConfig config, SharedTls tls = nullptr, SessionTunables tunables = fast_tunables(),
          testing::MuxerFactory muxers = {});
  ~Harness();

  Sender<SessionCommand>& commands() { return handle_.command_sender; }
  void send(SessionCommand c) { (void)handle_.command_sender.send(std::move(c)); }
  // The next event as text; "" on timeout, "end" once the queue has ended.
  std::string next(std::chrono::milliseconds timeout = 3s);
  // The next event itself (not added to `seen`); none on timeout or once the queue has ended.
  std::optional<SessionEvent> next_event(std::chrono::milliseconds timeout);
  bool events_ended() const { return !handle_.event_receiver || handle_.event_receiver.closed(); }
  // Every event up to and including Finished (or the end of the queue).
  std::vector<std::string> until_finished(std::chrono::milliseconds timeout = 5s);
  // Events until one equals `what` (inclusive); the skipped ones are returned too.
  std::vector<std::string> until(const std::string& what, std::chrono::milliseconds timeout = 3s);
  void close_commands() { handle_.command_sender = Sender<SessionCommand>(); }
  void drop_events() { handle_.event_receiver = Receiver<SessionEvent>(); }
  std::vector<std::string> seen;  // everything next() returned

 private:
  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  SessionHandle handle_;
  std::thread thread_;
};

// A TLS configuration trusting only `ca`.
SharedTls trust(const vl::testing::TestCa& ca);

}  // namespace vl::client::test

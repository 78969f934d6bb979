#pragma once
// What the session task runs on besides its state: the clock it reads every time from and sets
// its alarms on, and the connector that makes one connection attempt. The product passes the
// steady clock and real sockets; tests pass a clock they move by hand and connections of their own.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "alarm.hpp"
#include "connection.hpp"
#include "core.hpp"

namespace vl::client {

class TaskClock {
 public:
  virtual ~TaskClock() = default;
  virtual Instant now() const = 0;
  // An alarm whose `on_due` runs on `strand` once this clock has passed the time it is set to.
  virtual std::shared_ptr<Alarm> alarm(Strand strand, std::function<void()> on_due) = 0;
};

// The steady clock, with its alarms on Asio timers.
std::shared_ptr<TaskClock> steady_task_clock();

using ConnectResult = std::expected<std::shared_ptr<Connection>, std::string>;
// One connection attempt within `deadline` (on the task's clock); the error text says why not.
using Connector = std::function<boost::asio::awaitable<ConnectResult>(const TransportConfig&, const SharedTls&,
                                                                      bool with_headers, Instant deadline, Strand)>;

struct TaskSeams {
  std::shared_ptr<TaskClock> clock;
  Connector connector;
};

// Starts the session task over `state` on a strand of `executor` and returns at once.
void spawn_session_task(std::unique_ptr<SessionState> state, boost::asio::any_io_executor executor, TaskSeams seams);

}  // namespace vl::client

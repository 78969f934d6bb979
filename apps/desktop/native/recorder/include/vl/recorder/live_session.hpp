#pragma once
// The recording's side of the real session client: builds the client, starts its task, and
// forwards its events with a Forwarder, all on one Asio executor.

#include <boost/asio/any_io_executor.hpp>

#include "vl/recorder/start.hpp"

namespace vl::recorder {

// The session task and the forwarder run on `executor`; the forwarder never blocks it (events are
// drained when they arrive) and ends when the task has released its event channel.
OpenSession live_session(boost::asio::any_io_executor executor);

}  // namespace vl::recorder

/*
 * Turns capture events into pipeline messages, page notices and the recording's health. on_event
 * first updates the health for everything but samples, then passes samples on to the pipeline and
 * reports failures and reopened devices as notices. A failure's text is held per source until that
 * source stops, when it becomes part of the loss shown to the pages.
 */
#include "vl/recorder/events.hpp"

#include <memory>
#include <string>
#include <type_traits>

namespace vl::recorder {
namespace {

using capture::CaptureSource;

struct SinkState {
  EmitFn emit;
  Sender<PipelineMessage> pipeline;
  std::optional<StatusContext> status;

  // The health part, under the health lock; statuses are emitted while it is held, which keeps the
  // sink's and the forwarder's statuses in one order.
  void keep_health(const capture::CaptureEvent& event) {
    status->health->with([&](RecordingHealth& health) {
      // Without a connection a loss is only recorded; the forwarder's next status is derived from
      // the same health and shows it.
      auto live = [&] { return health.connection == kLive || health.connection == kReconnecting; };
      std::visit(
          [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, capture::Started> || std::is_same_v<E, capture::Reopened>) {
              health.detail_by_source.erase(e.source);
              // A source that runs again clears its loss, but a status goes out only if there was
              // one to clear.
              bool was_lost = health.lost_by_source.erase(e.source) > 0;
              if (was_lost && live()) status->emit_status(health);
            } else if constexpr (std::is_same_v<E, capture::Failed>) {
              health.detail_by_source[e.source] = e.message;
            } else if constexpr (std::is_same_v<E, capture::Stopped>) {
              // Once the recording is stopping, a source that ends is expected and is not a loss.
              if (health.is_stopping) return;
              std::string shown(lost_text(e.source));
              // The failure text is used up here: Failed with "unplugged" and then Stopped for the
              // microphone gives "Lost the microphone: unplugged".
              if (auto d = health.detail_by_source.find(e.source); d != health.detail_by_source.end()) {
                shown += ": " + d->second;
                health.detail_by_source.erase(d);
              }
              // Looked up before the assignment below adds the entry. A second stop of the same
              // source replaces the text without another status.
              bool first = !health.lost_by_source.contains(e.source);
              health.lost_by_source[e.source] = std::move(shown);
              if (first && live()) status->emit_status(health);
            }
          },
          event);
    });
  }

  void on_event(capture::CaptureEvent event) {
    // Samples change no health, so they pass without taking the health lock.
    if (status && !std::holds_alternative<capture::Samples>(event)) keep_health(event);
    std::visit(
        [&](auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, capture::Samples>) {
            auto kind = e.source == CaptureSource::Mic ? PipelineMessage::Kind::MicSamples
                                                       : PipelineMessage::Kind::SystemSamples;
            pipeline.send({kind, 0, std::move(e.samples)});
          } else if constexpr (std::is_same_v<E, capture::Reopened>) {
            emit_capture_notice(emit, "now capturing from " + e.device);
          } else if constexpr (std::is_same_v<E, capture::Failed>) {
            emit_capture_notice(emit, std::string(capture::source_text(e.source)) + " capture: " + e.message);
          }
        },
        event);
  }
};

}  // namespace

std::string_view lost_text(CaptureSource source) {
  return source == CaptureSource::Mic ? "Lost the microphone" : "Lost the computer's sound";
}

capture::CaptureEventSink make_capture_sink(EmitFn emit, Sender<PipelineMessage> pipeline,
                                            std::optional<StatusContext> status) {
  // Held by shared pointer, so every copy of the sink works on the same state.
  auto state = std::make_shared<SinkState>(SinkState{std::move(emit), std::move(pipeline), std::move(status)});
  return capture::CaptureEventSink([state](capture::CaptureEvent event) { state->on_event(std::move(event)); });
}

}  // namespace vl::recorder

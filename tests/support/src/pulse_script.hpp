#pragma once
// What the test daemon loads, alike on both systems' fixtures (vl/testing/pulse_daemon.hpp).

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vl::testing::pulse_script {

// The microphone: a 440 Hz tone played into a sink of its own, whose monitor a remapping source
// offers as an input device. module-sine-source would be simpler, but it keeps a fixed latency of
// 2 s and posts its samples in bursts that far apart, which looks like a device gone quiet.
inline constexpr const char* kMicSource =
    "module-remap-source master=tone.monitor source_name=mic "
    "source_properties=device.description=\"Sine\\ source\\ at\\ 440\\ Hz\" format=float32le rate=48000 channels=1";

// The daemon's start-up script, listening on `socket`.
inline std::string daemon_script(const std::string& socket) {
  std::ostringstream script;
  script << "load-module module-native-protocol-unix socket=" << socket << " auth-anonymous=1\n"
         << "load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers "
            "rate=48000\n"
         << "load-module module-null-sink sink_name=tone sink_properties=device.description=Tone rate=48000 "
            "format=float32le channels=1\n"
         << "load-module module-sine sink=tone frequency=440\n"
         << "load-module " << kMicSource << "\n"
         << "set-default-sink speakers\n"
         << "set-default-source mic\n";
  return script.str();
}

// pactl's arguments that load the microphone again.
inline std::vector<std::string> load_mic_args() {
  std::vector<std::string> args = {"load-module"};
  std::istringstream words(kMicSource);
  // The properties' escaped spaces stay inside their word.
  std::string word, joined;
  while (words >> word) {
    joined += word;
    if (!joined.empty() && joined.back() == '\\') {
      joined += ' ';
      continue;
    }
    args.push_back(std::exchange(joined, {}));
  }
  return args;
}

}  // namespace vl::testing::pulse_script

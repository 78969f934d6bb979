#pragma once
// The whole-process peer of the encode benchmark: Debian's opusenc (opus-tools) encoding the given
// 16 kHz mono samples at 32 kbit/s, speech, at the given complexity.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

// The least user and system CPU of `runs` whole runs, or why opusenc could not be run.
std::expected<double, std::string> best_opusenc_seconds(const std::vector<std::int16_t>& samples, int complexity,
                                                        int runs);

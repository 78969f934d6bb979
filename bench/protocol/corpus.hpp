#pragma once
// Typical and large server messages, built deterministically. Their texts (serialize_server_message
// of each) serve the reading benchmarks as well.

#include <string>
#include <vector>

#include "vl/protocol/messages.hpp"

namespace vl::bench {

struct CorpusEntry {
  std::string name;  // e.g. "tokens_burst"
  protocol::ServerMessage message;
};

// tokens (about 300 bytes), tokens_burst (about 4 KB), card_icon (a card with a 16 KB icon),
// slides_200 (200 decks), roster_30 (30 labels).
const std::vector<CorpusEntry>& corpus();

}  // namespace vl::bench

// Writes generated server messages in the form the pages receive them, one JSON text a line, so
// that the pages' own schemas can be checked against exactly what this side writes.
//
//   vl_page_messages <output file> [rounds]

#include <charconv>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "message_generator.hpp"
#include "vl/protocol/pages.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: vl_page_messages <output file> [rounds]\n", stderr);
    return 2;
  }
  int rounds = 40;
  if (argc > 2) {
    const std::string_view text = argv[2];
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rounds);
    if (error != std::errc{} || end != text.data() + text.size() || rounds < 1) {
      std::fputs("rounds must be a positive whole number\n", stderr);
      return 2;
    }
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  vl::protocol::testing::MessageGenerator generate(17);
  std::string line;
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t variant = 0; variant < vl::protocol::kServerMessageTags.size(); ++variant) {
      line.clear();
      vl::protocol::serialize_server_message(generate.message(variant), line);
      line += '\n';
      out << line;
    }
  }
  out.close();
  if (!out) {
    std::fprintf(stderr, "writing %s failed\n", argv[1]);
    return 1;
  }
  return 0;
}

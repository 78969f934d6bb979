// Reads every file of the given folders as a server frame, and each of its prefixes as well, and
// writes one line per text: the file, the prefix's length, and what reading made of it (the
// message in the pages' form and the kind read_typed names, or the error texts). Two builds that
// write the same lines read frames alike, to the byte of every error text.
//
//   vl_protocol_replay <output file> <folder>...

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "vl/protocol/pages.hpp"
#include "vl/protocol/read.hpp"

namespace {

void verdict(std::string_view text, std::string& out) {
  if (auto message = vl::protocol::parse_server_message(text)) {
    out += "ok ";
    vl::protocol::serialize_server_message(*message, out);
  } else {
    out += "error ";
    out += message.error();
  }
  out += " | ";
  if (auto typed = vl::protocol::read_typed(text)) {
    out += "type ";
    out += typed->type;
  } else {
    out += "error ";
    out += typed.error();
  }
  out += '\n';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: vl_protocol_replay <output file> <folder>...\n", stderr);
    return 2;
  }
  std::vector<std::filesystem::path> files;
  for (int i = 2; i < argc; ++i) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(argv[i], error)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    if (error) {
      std::fprintf(stderr, "cannot read %s: %s\n", argv[i], error.message().c_str());
      return 1;
    }
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.filename() < b.filename(); });
  std::string out;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) {
      std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
      return 1;
    }
    for (std::size_t n = 0; n <= text.size(); ++n) {
      out += file.filename().string();
      out += ' ';
      out += std::to_string(n);
      out += ": ";
      verdict(std::string_view(text).substr(0, n), out);
    }
  }
  // A file in binary mode: the same bytes on every system (a console or pipe may turn line ends).
  std::ofstream written(argv[1], std::ios::binary | std::ios::trunc);
  written << out;
  written.close();
  if (!written) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}

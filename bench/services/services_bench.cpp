// The update signature check against its peer in the same run: verifying a 100 MB update signed in
// minisign's prehashed form (BLAKE2b-512, then Ed25519, with OpenSSL), read from the file piece by
// piece as a download arrives, against `minisign -V` on the same file (the whole process). Keys and
// the file are made at run time in a folder of their own.

#include <openssl/evp.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "vl/testing/spawn.hpp"
#include "vl/updater/signature.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// An odd count gives the median a true middle sample: with 7 runs it is the fourth of the sorted
// times.
constexpr int kRuns = 7;
// 100 MiB, that is 104,857,600 bytes.
constexpr std::size_t kArtifactBytes = 100u << 20;

// Sorts its own copy, so the caller's samples keep their run order. Needs at least one sample.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

constexpr std::size_t kPiece = 64 * 1024;  // what the updater's fetcher hands on at a time

// The string is sized from the file first, then cut to what was read, so a short read leaves no
// zero bytes at the end.
std::string read_file(const fs::path& file) {
  std::string out(fs::file_size(file), '\0');
  std::ifstream in(file, std::ios::binary);
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

// EVP_EncodeBlock writes 4 characters for each started group of 3 bytes and then a NUL, which the
// extra byte makes room for. For 10 bytes the buffer is 17 long, n is 16, and the resize drops the
// NUL.
std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool run(const std::vector<std::string>& argv, const fs::path& log) {
  return vl::testing::succeeded(vl::testing::spawn(argv, {}, {log}));
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/vl-services-bench.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;
  const fs::path log = dir / "log", pub = dir / "key.pub", sec = dir / "key.sec", artifact = dir / "velmora",
                 sig = dir / "velmora.minisig";
  {
    // The fixed seed gives the same file on each run. A block is 2^17 words of 8 bytes, 1 MiB, so
    // 100 writes reach the size exactly. The scope closes the stream, so the file is complete
    // before it is signed.
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> block(1 << 17);
    std::ofstream out(artifact, std::ios::binary);
    for (std::size_t written = 0; written < kArtifactBytes; written += block.size() * 8) {
      for (auto& w : block) w = random();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  // The key pair has to exist before the signing call; `-W` makes it without a password, so
  // nothing waits for input.
  if (!run({"minisign", "-G", "-W", "-p", pub.string(), "-s", sec.string()}, log) ||
      !run({"minisign", "-S", "-s", sec.string(), "-m", artifact.string(), "-x", sig.string(), "-t", "velmora 0.1.34"}, log)) {
    std::fprintf(stderr, "minisign failed; see %s\n", log.c_str());
    return 1;
  }
  // Both files are encoded whole, comment lines included, into a single base64 string each.
  auto key = vl::updater::read_public_key(base64(read_file(pub)));
  const std::string signature = base64(read_file(sig));
  if (!key) return 1;

  std::vector<double> ours, peer;
  std::vector<std::uint8_t> piece(kPiece);
  for (int i = 0; i < kRuns; ++i) {
    // Our time covers parsing the signature, reading the file and the final check. Both sides take
    // turns within one loop, so a slow spell of the machine touches both.
    auto t0 = Clock::now();
    auto check = vl::updater::SignatureCheck::begin(*key, signature);
    if (!check) return 1;
    std::FILE* in = std::fopen(artifact.c_str(), "rb");
    if (!in) return 1;
    // The full size makes 1600 pieces; passing n rather than the buffer's size keeps a shorter
    // last piece right.
    for (std::size_t n; (n = std::fread(piece.data(), 1, piece.size(), in)) > 0;) check->update({piece.data(), n});
    std::fclose(in);
    auto verified = check->finish();
    ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    // A failed verification ends the benchmark, so no time of a rejected file reaches the median.
    if (!verified) return 1;

    t0 = Clock::now();
    if (!run({"minisign", "-V", "-q", "-p", pub.string(), "-m", artifact.string(), "-x", sig.string()}, log)) return 1;
    peer.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  // Reached only when all runs succeeded; after a minisign failure the log named in the message is
  // still there.
  fs::remove_all(dir);
  const double a = median(ours), b = median(peer);
  std::printf("verify 100 MB update read in %zu KiB pieces: ours %.1f ms, minisign -V %.1f ms (median of %d)\n",
              kPiece / 1024, a, b, kRuns);
  std::printf("ratio: update verification / minisign -V = %.2f (target <= 1.2)\n", a / b);
  return 0;
}

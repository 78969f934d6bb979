// The platform services against their peers in the same run:
// - checking a 100 MB update: reading the file and verifying its prehashed minisign signature
//   (BLAKE2b-512, then Ed25519, with OpenSSL) against `minisign -V` on the same file, whole process.
// Keys and the file are made at run time in a folder of their own.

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

constexpr int kRuns = 7;
constexpr std::size_t kArtifactBytes = 100u << 20;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One read of the whole file into a buffer of its size, as the updater holds a download.
std::string read_file(const fs::path& file) {
  std::string out(fs::file_size(file), '\0');
  std::ifstream in(file, std::ios::binary);
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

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
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> block(1 << 17);
    std::ofstream out(artifact, std::ios::binary);
    for (std::size_t written = 0; written < kArtifactBytes; written += block.size() * 8) {
      for (auto& w : block) w = random();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  if (!run({"minisign", "-G", "-W", "-p", pub.string(), "-s", sec.string()}, log) ||
      !run({"minisign", "-S", "-s", sec.string(), "-m", artifact.string(), "-x", sig.string(), "-t", "velmora 0.1.34"}, log)) {
    std::fprintf(stderr, "minisign failed; see %s\n", log.c_str());
    return 1;
  }
  auto key = vl::updater::read_public_key(base64(read_file(pub)));
  const std::string signature = base64(read_file(sig));
  if (!key) return 1;

  std::vector<double> ours, peer, reads, checks;
  for (int i = 0; i < kRuns; ++i) {
    auto t0 = Clock::now();
    const std::string file = read_file(artifact);
    auto t_read = Clock::now();
    auto verified = vl::updater::verify_signature(
        *key, signature, {reinterpret_cast<const std::uint8_t*>(file.data()), file.size()});
    ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    reads.push_back(std::chrono::duration<double, std::milli>(t_read - t0).count());
    checks.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t_read).count());
    if (!verified) return 1;

    t0 = Clock::now();
    if (!run({"minisign", "-V", "-q", "-p", pub.string(), "-m", artifact.string(), "-x", sig.string()}, log)) return 1;
    peer.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  fs::remove_all(dir);
  const double a = median(ours), b = median(peer);
  std::printf("verify 100 MB update: ours %.1f ms (of which reading the file %.1f ms), minisign -V %.1f ms (median of %d)\n",
              a, median(reads), b, kRuns);
  std::printf("ratio: update verification / minisign -V = %.2f (target <= 1.2)\n", a / b);
  std::printf("ratio: signature check of the bytes in memory / minisign -V = %.2f\n", median(checks) / b);
  return 0;
}

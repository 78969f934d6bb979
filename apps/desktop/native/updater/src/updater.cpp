/*
 * Finds a newer release through the configured endpoints and downloads its file, returning the
 * bytes only after they are verified. check asks the endpoints in order and moves on only when a
 * fetch fails: the first manifest that arrives decides the result. download trusts nothing from an
 * earlier check, so it tests the offer again before fetching.
 */
#include "vl/updater/updater.hpp"

#include "vl/updater/signature.hpp"

namespace vl::updater {

namespace {

constexpr std::string_view kNoEndpoint = "no update endpoint is configured";

}  // namespace

Updater::Updater(UpdaterSettings settings, std::unique_ptr<Fetcher> fetcher)
    : settings_(std::move(settings)), fetcher_(std::move(fetcher)) {}

std::expected<std::optional<Release>, std::string> Updater::check() {
  std::string failure(kNoEndpoint);
  for (const auto& endpoint : settings_.endpoints) {
    // Fresh for each endpoint, so that part of a body from a failed fetch does not end up in the
    // next manifest.
    std::string text;
    auto fetched = fetcher_->get(endpoint, settings_.manifest, [&](std::span<const std::uint8_t> piece) {
      text.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    });
    if (!fetched) {
      failure = std::move(fetched.error());
      continue;
    }
    auto release = read_manifest(text, settings_.platform);
    if (!release) return std::unexpected(std::move(release.error()));
    // Not being newer is the normal "no update" result, an empty optional and not an error.
    if (!newer_than(release->version, settings_.running_version)) return std::nullopt;
    if (auto offered = may_offer(*release, settings_.running_version); !offered) {
      return std::unexpected(std::move(offered.error()));
    }
    return std::optional<Release>(std::move(*release));
  }
  return std::unexpected(std::move(failure));
}

std::expected<std::vector<std::uint8_t>, std::string> Updater::download(const Release& release) {
  if (auto offered = may_offer(release, settings_.running_version); !offered) {
    return std::unexpected(std::move(offered.error()));
  }
  auto key = read_public_key(settings_.pubkey);
  if (!key) return std::unexpected(std::move(key.error()));
  // Key and signature are parsed before the fetch, so a bad one costs no download.
  auto check = SignatureCheck::begin(*key, release.signature);
  if (!check) return std::unexpected(std::move(check.error()));
  std::vector<std::uint8_t> file;
  auto fetched = fetcher_->get(release.url, settings_.artifact, [&](std::span<const std::uint8_t> piece) {
    check->update(piece);
    file.insert(file.end(), piece.begin(), piece.end());
  });
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  auto verified = check->finish();
  if (!verified) return std::unexpected(std::move(verified.error()));
  // The name can be compared only now, because finish has just proved the comment that carries it.
  if (auto bound = check_signed_name(*verified, release, settings_.platform); !bound) {
    return std::unexpected(std::move(bound.error()));
  }
  return file;
}

}  // namespace vl::updater

/*
 * Runs the minisign program to make a key pair in a temporary folder and to sign files with it.
 * The constructor sets ready_ only if key generation worked, and signing depends on that key; the
 * destructor removes the folder.
 */
#include "minisign_keys.hpp"

#include <stdlib.h>

#include "vl/testing/spawn.hpp"

namespace vl::updater::testing {

namespace fs = std::filesystem;
using vl::testing::spawn;
using vl::testing::succeeded;

MinisignKeys::MinisignKeys() {
  char tmpl[] = "/tmp/vl-minisign-test.XXXXXX";
  // dir_ stays empty here, which tells the destructor that there is nothing to remove.
  if (!mkdtemp(tmpl)) return;
  dir_ = tmpl;
  // -W makes a key without a password, so minisign does not stop to ask for one.
  ready_ = succeeded(spawn({"minisign", "-G", "-W", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.sec").string()},
                           {}, {dir_ / "minisign.log"}));
  if (ready_) configured_ = base64(read_file(dir_ / "key.pub"));
}

MinisignKeys::~MinisignKeys() {
  std::error_code ignored;
  if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

std::string MinisignKeys::sign_text(const fs::path& file, const std::string& trusted_comment, bool prehashed) const {
  const fs::path out = dir_ / "last.minisig";
  // Clears the previous signature, since all calls share this output file.
  fs::remove(out);
  std::vector<std::string> args = {"minisign", "-S", "-s", (dir_ / "key.sec").string(), "-m", file.string(),
                                   "-x", out.string(), "-t", trusted_comment};
  // -l asks for the older form, which signs the file itself and not its hash.
  if (!prehashed) args.push_back("-l");
  if (!succeeded(spawn(args, {}, {dir_ / "minisign.log"}))) return {};
  return read_file(out);
}

std::string MinisignKeys::sign(const fs::path& file, const std::string& trusted_comment, bool prehashed) const {
  auto text = sign_text(file, trusted_comment, prehashed);
  return text.empty() ? text : base64(text);
}

}  // namespace vl::updater::testing

/*
 * Writes autostart and link-handler entries into temporary folders and checks them by reading them
 * back as a desktop would, not by comparing file text. read_entry() loads the entry with GLib,
 * passes Exec through expand_field_codes() and splits the result into arguments, so a mistake in
 * any layer of quoting shows up as a wrong argv. The autostart tests cover switching on and off,
 * entries that don't count as enabled, and system errors. The link-handler tests cover when
 * ensure() rewrites an entry and how it edits the user's mimeapps.list.
 */
#include "vl/platform/linux/xdg_autostart.hpp"
#include "vl/platform/linux/scheme_handler.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include <stdlib.h>

#include <fstream>

namespace vl::platform {
namespace {

namespace fs = std::filesystem;

using vl::testing::TempDir;

// What the desktop reads: the entry parsed by GLib's key-file reader, then Exec's field codes
// expanded ("%%" a percent sign, "%u" the link being opened, if any; the others dropped) and the
// result split as a command line.
struct Read {
  std::string type, name;
  std::vector<std::string> argv;
};
// Goes left to right and consumes a code's two characters at once, so "50%%u" gives "50%u": the
// pair becomes one percent sign and the "u" after it is plain text. A percent sign that ends the
// string is kept.
std::string expand_field_codes(const std::string& exec, const std::string& link) {
  std::string out;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    if (exec[i] != '%' || i + 1 == exec.size()) {
      out += exec[i];
      continue;
    }
    const char code = exec[++i];
    if (code == '%') out += '%';
    if ((code == 'u' || code == 'U') && !link.empty()) {
      // Quoted because the result is split as a command line afterwards: the link has to come out
      // as one argument whatever characters it holds.
      gchar* quoted = g_shell_quote(link.c_str());
      out += quoted;
      g_free(quoted);
    }
  }
  return out;
}
// Gives nothing when the file is absent or doesn't parse. A missing key reads as empty text, and
// an Exec that can't be split leaves argv empty, so such entries fail in the caller's comparison.
std::optional<Read> read_entry(const fs::path& file, const std::string& link = {}) {
  GKeyFile* k = g_key_file_new();
  if (!g_key_file_load_from_file(k, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    g_key_file_free(k);
    return std::nullopt;
  }
  Read out;
  auto text = [&](const char* key) {
    // GLib undoes the key file's own backslash escapes here, before the field codes and the shell
    // quotes are handled. A path with a backslash therefore has to survive two rounds of
    // unescaping.
    gchar* v = g_key_file_get_string(k, "Desktop Entry", key, nullptr);
    std::string s = v ? v : "";
    g_free(v);
    return s;
  };
  out.type = text("Type");
  out.name = text("Name");
  gchar** argv = nullptr;
  if (g_shell_parse_argv(expand_field_codes(text("Exec"), link).c_str(), nullptr, &argv, nullptr)) {
    for (gchar** a = argv; *a; ++a) out.argv.emplace_back(*a);
    g_strfreev(argv);
  }
  g_key_file_free(k);
  return out;
}

// The line joins whichever group comes last in the file.
void append(const fs::path& file, const std::string& line) { std::ofstream(file, std::ios::app) << line << "\n"; }

TEST(XdgAutostart, OnOffAndTheDesktopReadsWhatWasWritten) {
  TempDir home;
  // A path that needs its quotes: blanks, a quote, a dollar, a backslash.
  const std::string program = "/opt/Ann Lee's \"apps\"/$v\\elmora";
  XdgAutostart item(home.path(), "app.velmora.desktop", "Velmora", program);
  {
    // Percent signs, which the desktop would read as field codes.
    const std::string percent = "/opt/50%u off/100%/velmora";
    XdgAutostart other(home.path(), "app.other.desktop", "Velmora", percent);
    ASSERT_TRUE(other.enable());
    EXPECT_EQ(other.enabled(), true);
    // Were the percent signs written bare, "%u" and "%/" would be dropped and the path would read
    // back as "/opt/50 off/100velmora".
    EXPECT_EQ(read_entry(other.entry())->argv, std::vector<std::string>{percent});
  }
  // The suffix is added to the identifier even though that already ends in ".desktop", hence the
  // doubled ending.
  EXPECT_EQ(item.entry(), home.path() / "autostart" / "app.velmora.desktop.desktop");

  EXPECT_EQ(item.enabled(), false);
  EXPECT_TRUE(item.disable()) << "an absent entry counts as removed";
  ASSERT_TRUE(item.enable());
  EXPECT_EQ(item.enabled(), true);
  ASSERT_TRUE(item.enable()) << "twice writes the same again";
  auto read = read_entry(item.entry());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->type, "Application");
  EXPECT_EQ(read->name, "Velmora");
  EXPECT_EQ(read->argv, std::vector<std::string>{program});
  EXPECT_FALSE(fs::exists(item.entry().string() + ".new"));

  ASSERT_TRUE(item.disable());
  EXPECT_FALSE(fs::exists(item.entry()));
  EXPECT_EQ(item.enabled(), false);
}

TEST(XdgAutostart, EntriesThatDoNotStartThisProgram) {
  struct Row {
    std::string what;
    std::function<void(const fs::path& entry)> change;
  };
  // The first two rows add a key to a good entry. The third climbs from the entry past "autostart"
  // to the home folder, so a second item with the same identifier overwrites the same file with
  // another program. The last truncates the file.
  const std::vector<Row> rows = {
      {"hidden", [](const fs::path& e) { append(e, "Hidden=true"); }},
      {"switched off in the desktop's settings", [](const fs::path& e) { append(e, "X-GNOME-Autostart-enabled=false"); }},
      {"left by a copy elsewhere",
       [](const fs::path& e) { ASSERT_TRUE(XdgAutostart(e.parent_path().parent_path(), "app.velmora.desktop", "Velmora", "/old/velmora").enable()); }},
      {"not a key file", [](const fs::path& e) { std::ofstream(e) << "garbage\n"; }},
  };
  for (const auto& row : rows) {
    TempDir home;
    XdgAutostart item(home.path(), "app.velmora.desktop", "Velmora", "/usr/bin/velmora");
    ASSERT_TRUE(item.enable());
    row.change(item.entry());
    // A plain false is wanted even for the file that doesn't parse: it counts as not enabled, and
    // enable() must then be able to replace it.
    EXPECT_EQ(item.enabled(), false) << row.what;
    ASSERT_TRUE(item.enable()) << row.what;
    EXPECT_EQ(item.enabled(), true) << row.what << ": enabling rewrites the entry";
  }
}

TEST(XdgAutostart, FailuresGiveTheSystemsText) {
  TempDir home;
  // The stream is a temporary, closed at the end of this statement, so the file is on disk before
  // the item is used.
  std::ofstream(home.path() / "autostart") << "a file where the folder belongs";
  XdgAutostart item(home.path(), "app.velmora.desktop", "Velmora", "/usr/bin/velmora");
  auto enabled = item.enable();
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error(), "Not a directory (os error 20)");
  // Unlike an absent entry, which disable() accepts as removed, a path that runs through a plain
  // file is reported as an error.
  auto disabled = item.disable();
  ASSERT_FALSE(disabled);
  EXPECT_EQ(disabled.error(), "Not a directory (os error 20)");
}

TEST(XdgAutostart, ThisProgramUnderTheUsersConfigFolder) {
  TempDir home;
  setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  auto item = XdgAutostart::for_this_program("app.velmora.desktop", "Velmora");
  // The variable is needed only while the item is made. enable() runs after it is gone and must
  // still write under the temporary folder, so the item has to keep the folder it found.
  unsetenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(item.enable());
  auto read = read_entry(home.path() / "autostart" / "app.velmora.desktop.desktop");
  ASSERT_TRUE(read);
  // The running program here is the test binary itself, which the kernel names through this link.
  EXPECT_EQ(read->argv, std::vector<std::string>{fs::read_symlink("/proc/self/exe").string()});
}

TEST(SchemeHandler, WrittenWhenMissingOrForAnotherPath) {
  TempDir home;
  const std::string program = "/opt/my apps/velmora";
  SchemeHandler handler{home.path(), "app.velmora.desktop", "Velmora", program, "velmora", {}};
  // True means something was written, false that everything already stood as wanted.
  EXPECT_EQ(handler.ensure(), true);
  EXPECT_EQ(handler.ensure(), false) << "an entry that names this program is left alone";
  auto read = read_entry(handler.entry());
  ASSERT_TRUE(read);
  EXPECT_EQ(read_entry(handler.entry(), "velmora://auth/callback?code=1")->argv,
            (std::vector<std::string>{program, "velmora://auth/callback?code=1"}));
  // Without a link the field code vanishes and leaves no empty argument behind.
  EXPECT_EQ(read->argv, (std::vector<std::string>{program}));
  GKeyFile* k = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(k, handler.entry().c_str(), G_KEY_FILE_NONE, nullptr));
  gchar* mime = g_key_file_get_string(k, "Desktop Entry", "MimeType", nullptr);
  EXPECT_STREQ(mime, "x-scheme-handler/velmora;");
  g_free(mime);
  g_key_file_free(k);

  // The copy keeps the folder and identifier, so both handlers share one entry file, and the
  // checks through handler.entry() see what the copy wrote.
  SchemeHandler moved = handler;
  moved.program = "/usr/bin/velmora";
  EXPECT_EQ(moved.ensure(), true);
  EXPECT_EQ(read_entry(handler.entry(), "velmora://x")->argv, (std::vector<std::string>{"/usr/bin/velmora", "velmora://x"}));

  // Percent signs in the path stay the path's; only the link's own field code is expanded.
  SchemeHandler percent = handler;
  percent.program = "/opt/50%u off/100%/velmora";
  EXPECT_EQ(percent.ensure(), true);
  // The path must match itself after escaping and reading back; otherwise each call would rewrite
  // the entry.
  EXPECT_EQ(percent.ensure(), false);
  EXPECT_EQ(read_entry(handler.entry(), "velmora://x")->argv, (std::vector<std::string>{percent.program, "velmora://x"}));
}

// The entry alone is no handler for the desktop's link opener: it is made the scheme's default in
// the user's mimeapps.list, beside what the file already held.
TEST(SchemeHandler, MadeTheSchemesDefaultKeepingTheUsersOthers) {
  TempDir home;
  const fs::path defaults = home.path() / "config" / "mimeapps.list";
  fs::create_directories(defaults.parent_path());
  // Seeds another program as the scheme's default, an unrelated default and a second group: the
  // first must be replaced, the other two must survive.
  std::ofstream(defaults) << "# mine\n[Default Applications]\ntext/plain=editor.desktop\n"
                             "x-scheme-handler/velmora=other.desktop\n[Added Associations]\nimage/png=viewer.desktop;\n";
  SchemeHandler handler{home.path() / "data", "app.velmora.desktop", "Velmora", "/opt/velmora", "velmora",
                        home.path() / "config"};
  EXPECT_EQ(handler.ensure(), true);
  EXPECT_EQ(handler.ensure(), false) << "a default already this entry's is left alone";
  GKeyFile* k = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(k, defaults.c_str(), G_KEY_FILE_NONE, nullptr));
  const auto value = [&](const char* group, const char* key) {
    gchar* v = g_key_file_get_string(k, group, key, nullptr);
    // The marker tells an absent key apart from one with an empty value.
    std::string out = v ? v : "(none)";
    g_free(v);
    return out;
  };
  EXPECT_EQ(value("Default Applications", "x-scheme-handler/velmora"), "app.velmora.desktop.desktop");
  EXPECT_EQ(value("Default Applications", "text/plain"), "editor.desktop");
  EXPECT_EQ(value("Added Associations", "image/png"), "viewer.desktop;");
  g_key_file_free(k);

  // No file yet: made with the default alone. A file that cannot be read is left as it is.
  TempDir fresh;
  SchemeHandler first{fresh.path() / "data", "app.velmora.desktop", "Velmora", "/opt/velmora", "velmora",
                      fresh.path() / "config"};
  EXPECT_EQ(first.ensure(), true);
  EXPECT_TRUE(fs::exists(fresh.path() / "config" / "mimeapps.list"));
  // Overwrites the good list with one whose group header is never closed, which GLib refuses to
  // parse.
  std::ofstream(fresh.path() / "config" / "mimeapps.list") << "[Default Applications\nbroken";
  // Asks has_value() because a result holding false means "nothing to write", while this has to be
  // an error.
  EXPECT_FALSE(first.ensure().has_value());
  std::ifstream kept(fresh.path() / "config" / "mimeapps.list");
  // Compares the whole file, so a partial rewrite before the error would show too.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "[Default Applications\nbroken");
}

}  // namespace
}  // namespace vl::platform

// scripts/install-desktop-entry.sh in a temporary HOME: the entry it writes
// (the two scheme handlers, an Exec line that keeps an awkward path as one
// argument), the default handlers through the real xdg-mime, the quiet run
// on a system without the desktop tools, and the undo that leaves the home
// as it found it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

struct Outcome {
  int status = -1;
  std::string output;  // stdout and stderr
};

Outcome run_shell(const std::string& command) {
  Outcome run;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class DesktopEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* source = std::getenv("OV_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    script_ = fs::path(source) / "scripts" / "install-desktop-entry.sh";
    char pattern[] = "/tmp/ov-desktop-entry-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
  }
  void TearDown() override { fs::remove_all(home_); }

  std::string env(const std::string& path_var) const {
    return "env -i HOME=" + quoted(home_.string()) +
           " XDG_DATA_HOME=" + quoted((home_ / "data").string()) +
           " XDG_CONFIG_HOME=" + quoted((home_ / "config").string()) + " PATH=" + quoted(path_var);
  }

  Outcome install(const std::string& binary, const std::string& path_var = "/usr/bin:/bin") const {
    return run_shell(env(path_var) + " /bin/bash " + quoted(script_.string()) + " " +
                     quoted(binary));
  }

  Outcome uninstall(const std::string& path_var = "/usr/bin:/bin") const {
    return run_shell(env(path_var) + " /bin/bash " + quoted(script_.string()) + " --uninstall");
  }

  fs::path entry() const { return home_ / "data" / "applications" / "orvella-desktop.desktop"; }

  fs::path script_;
  fs::path home_;
};

TEST_F(DesktopEntry, RegistersBothSchemesWithTheBinary) {
  Outcome run = install("/opt/orvella/orvella-desktop");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "");
  const std::string text = read_file(entry());
  EXPECT_NE(text.find("\nMimeType=x-scheme-handler/orvella;x-scheme-handler/ovpay;\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nExec=/opt/orvella/orvella-desktop %u\n"), std::string::npos) << text;
  EXPECT_TRUE(fs::exists(home_ / "data/icons/hicolor/128x128/apps/orvella-desktop.png"));

  if (::access("/usr/bin/desktop-file-validate", X_OK) == 0) {
    Outcome valid = run_shell("desktop-file-validate " + quoted(entry().string()));
    EXPECT_EQ(valid.status, 0) << valid.output;
    EXPECT_EQ(valid.output, "");
  }
  if (::access("/usr/bin/xdg-mime", X_OK) != 0) GTEST_SKIP() << "xdg-mime is not installed";
  for (const char* scheme : {"orvella", "ovpay"}) {
    Outcome query =
        run_shell(env("/usr/bin:/bin") + " xdg-mime query default x-scheme-handler/" + scheme);
    EXPECT_EQ(query.output, "orvella-desktop.desktop\n") << scheme;
  }
}

// The width and height in a PNG file's header; 0 x 0 for anything else.
std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& path) {
  const std::string bytes = read_file(path);
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

const std::uint32_t kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

fs::path icon(const fs::path& home, std::uint32_t size) {
  const std::string side = std::to_string(size);
  return home / "data/icons/hicolor" / (side + "x" + side) / "apps/orvella-desktop.png";
}

// Every size of the program icon goes into the theme, each its own size.
TEST_F(DesktopEntry, InstallsTheIconAtAllSevenSizes) {
  Outcome run = install("/opt/orvella/orvella-desktop");
  ASSERT_EQ(run.status, 0) << run.output;
  for (std::uint32_t size : kIconSizes) {
    SCOPED_TRACE(size);
    EXPECT_EQ(png_size(icon(home_, size)), std::make_pair(size, size));
  }
}

// --uninstall takes away what the install put there: the entry, the seven
// icons and the two default-handler lines, while the user's other choices in
// mimeapps.list stay; it says nothing and can run twice.
TEST_F(DesktopEntry, UninstallRemovesWhatTheInstallPutThere) {
  const fs::path mimeapps = home_ / "config" / "mimeapps.list";
  fs::create_directories(mimeapps.parent_path());
  {
    std::ofstream out(mimeapps);
    out << "[Default Applications]\ntext/html=firefox.desktop\n"
           "x-scheme-handler/ovpay=other-wallet.desktop\n";
  }
  Outcome run = install("/opt/orvella/orvella-desktop");
  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_TRUE(fs::exists(entry()));
  const bool have_xdg_mime = ::access("/usr/bin/xdg-mime", X_OK) == 0;
  if (have_xdg_mime) {
    ASSERT_NE(read_file(mimeapps).find("x-scheme-handler/orvella=orvella-desktop.desktop"),
              std::string::npos)
        << read_file(mimeapps);
  }
  // The wallet handler the user picks afterwards is not this entry's.
  {
    std::string text = read_file(mimeapps);
    const std::string ours = "x-scheme-handler/ovpay=orvella-desktop.desktop";
    if (auto at = text.find(ours); at != std::string::npos)
      text.replace(at, ours.size(), "x-scheme-handler/ovpay=other-wallet.desktop");
    std::ofstream(mimeapps) << text;
  }

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Outcome undo =
        run_shell(env("/usr/bin:/bin") + " /bin/bash " + quoted(script_.string()) + " --uninstall");
    ASSERT_EQ(undo.status, 0) << undo.output;
    EXPECT_EQ(undo.output, "");
    EXPECT_FALSE(fs::exists(entry()));
    for (std::uint32_t size : kIconSizes) EXPECT_FALSE(fs::exists(icon(home_, size))) << size;
    const std::string left = read_file(mimeapps);
    EXPECT_EQ(left.find("orvella-desktop.desktop"), std::string::npos) << left;
    EXPECT_NE(left.find("text/html=firefox.desktop\n"), std::string::npos) << left;
    EXPECT_NE(left.find("x-scheme-handler/ovpay=other-wallet.desktop\n"), std::string::npos)
        << left;
  }
  if (have_xdg_mime) {
    Outcome query =
        run_shell(env("/usr/bin:/bin") + " xdg-mime query default x-scheme-handler/orvella");
    EXPECT_EQ(query.output.find("orvella-desktop.desktop"), std::string::npos) << query.output;
  }
}

// Every file and folder below `root`, one line each, with each file's text.
std::string tree_listing(const fs::path& root) {
  std::map<std::string, std::string> items;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string name = item.path().lexically_relative(root).string();
    if (item.is_symlink())
      items[name] = "(link to " + fs::read_symlink(item.path()).string() + ")";
    else
      items[name] = item.is_directory() ? "(folder)" : "\n" + read_file(item.path());
  }
  std::string listing;
  for (const auto& [name, content] : items) listing += name + " " + content + "\n";
  return listing;
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A system with only what the script itself needs: no xdg-mime, no
// update-desktop-database.
std::string bare_path(const fs::path& home) {
  const fs::path bin = home / "bin";
  fs::create_directories(bin);
  for (const char* tool : {"mkdir", "mv", "cp", "rm", "rmdir"})
    fs::create_symlink(fs::path("/bin") / tool, bin / tool);
  return bin.string();
}

// Installing and then undoing leaves every file and folder as it was: what
// the install made goes (the folders, mimeapps.list or the section it
// added, the desktop database it made), what was there before stays, and
// the default handler the install replaced comes back.
TEST_F(DesktopEntry, UninstallLeavesTheHomeAsItWas) {
  const std::string other_entry =
      "[Desktop Entry]\nType=Application\nName=Other\nExec=other %u\nMimeType=text/plain;\n";
  struct Case {
    const char* name;
    std::function<void(const fs::path& home)> before;
    bool bare = false;  // without the desktop tools
  };
  const Case cases[] = {
      {"a home without any of the folders", [](const fs::path&) {}},
      {"a home in use, another wallet the default for ovpay:",
       [&](const fs::path& home) {
         write_file(home / "data/applications/other.desktop", other_entry);
         if (::access("/usr/bin/update-desktop-database", X_OK) == 0)
           run_shell("update-desktop-database -q " + quoted((home / "data/applications").string()));
         write_file(home / "data/icons/hicolor/48x48/apps/other.png", "png");
         fs::create_directories(home / "data/icons/hicolor/16x16/apps");  // empty, and stays
         write_file(home / "config/mimeapps.list",
                    "[Default Applications]\ntext/html=firefox.desktop\n"
                    "x-scheme-handler/ovpay=other-wallet.desktop\n\n"
                    "[Added Associations]\ntext/plain=other.desktop;\n");
       }},
      {"a mimeapps.list without a default section",
       [](const fs::path& home) {
         write_file(home / "config/mimeapps.list", "[Added Associations]\ntext/plain=a.desktop;\n");
       }},
      {"an empty mimeapps.list",
       [](const fs::path& home) { write_file(home / "config/mimeapps.list", ""); }},
      {"a system without the desktop tools", [](const fs::path&) {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_);
    fs::create_directories(home_);
    c.before(home_);
    const std::string path_var = c.bare ? bare_path(home_) : "/usr/bin:/bin";
    const std::string before = tree_listing(home_);
    for (int round = 0; round < 2; ++round) {  // a second install changes nothing of that
      Outcome run = install("/opt/orvella/orvella-desktop", path_var);
      ASSERT_EQ(run.status, 0) << run.output;
    }
    ASSERT_TRUE(fs::exists(entry()));
    Outcome undo = uninstall(path_var);
    ASSERT_EQ(undo.status, 0) << undo.output;
    EXPECT_EQ(undo.output, "");
    EXPECT_EQ(tree_listing(home_), before);
  }
}

// A default handler another program sets after the install is not the
// install's: mimeapps.list, which the install made, stays with that line.
TEST_F(DesktopEntry, UninstallKeepsAnotherProgramsLineInAFileTheInstallMade) {
  if (::access("/usr/bin/xdg-mime", X_OK) != 0) GTEST_SKIP() << "xdg-mime is not installed";
  Outcome run = install("/opt/orvella/orvella-desktop");
  ASSERT_EQ(run.status, 0) << run.output;
  Outcome other = run_shell(env("/usr/bin:/bin") + " xdg-mime default other.desktop text/plain");
  ASSERT_EQ(other.status, 0) << other.output;
  ASSERT_EQ(uninstall().status, 0);
  const std::string left = read_file(home_ / "config" / "mimeapps.list");
  EXPECT_EQ(left.find("orvella-desktop.desktop"), std::string::npos) << left;
  EXPECT_NE(left.find("[Default Applications]\ntext/plain=other.desktop\n"), std::string::npos)
      << left;
}

TEST_F(DesktopEntry, AnAwkwardPathStaysOneArgument) {
  // Blank, dollar, quote, backslash and percent sign: quoted and escaped by
  // the Desktop Entry rules, so the launcher starts exactly this file.
  const std::string binary = "/opt/my apps/or$v\"e\\lla%/orvella-desktop";
  Outcome run = install(binary);
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string text = read_file(entry());
  EXPECT_NE(text.find("\nExec=\"/opt/my apps/or\\\\$v\\\\\"e\\\\\\\\lla%%/orvella-desktop\" %u\n"),
            std::string::npos)
      << text;
  if (::access("/usr/bin/desktop-file-validate", X_OK) == 0) {
    Outcome valid = run_shell("desktop-file-validate " + quoted(entry().string()));
    EXPECT_EQ(valid.status, 0) << valid.output;
  }
}

TEST_F(DesktopEntry, RelativeBinaryBecomesAbsolute) {
  Outcome run = run_shell("cd " + quoted(home_.string()) + " && " + env("/usr/bin:/bin") +
                          " /bin/bash " + quoted(script_.string()) + " build/orvella-desktop");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(read_file(entry()).find("\nExec=" + home_.string() + "/build/orvella-desktop %u\n"),
            std::string::npos);
}

TEST_F(DesktopEntry, WithoutTheDesktopToolsItInstallsQuietly) {
  Outcome run = install("/opt/orvella/orvella-desktop", bare_path(home_));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "");
  EXPECT_TRUE(fs::exists(entry()));
  EXPECT_FALSE(fs::exists(home_ / "config" / "mimeapps.list"));
}

TEST_F(DesktopEntry, RefusesAMissingArgumentAndALineBreak) {
  Outcome none = run_shell(env("/usr/bin:/bin") + " /bin/bash " + quoted(script_.string()));
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.output.find("usage:"), std::string::npos);
  Outcome newline = install("/opt/a\nb/orvella-desktop");
  EXPECT_EQ(newline.status, 2);
  EXPECT_FALSE(fs::exists(entry()));
}

}  // namespace

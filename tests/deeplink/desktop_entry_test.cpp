// scripts/install-desktop-entry.sh in a temporary HOME: the entry it writes
// (the two scheme handlers, an Exec line that keeps an awkward path as one
// argument), the default handlers through the real xdg-mime, and the quiet
// run on a system without the desktop tools.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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
  // A PATH holding only what the script itself needs: no xdg-mime, no
  // update-desktop-database.
  fs::path bin = home_ / "bin";
  fs::create_directories(bin);
  for (const char* tool : {"mkdir", "mv", "cp"})
    fs::create_symlink(fs::path("/bin") / tool, bin / tool);
  Outcome run = install("/opt/orvella/orvella-desktop", bin.string());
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

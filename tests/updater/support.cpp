/*
 * Test helpers that drive real external tools for the updater tests. run starts a program through
 * spawn, collects its merged output over a pipe and reaps it with wait_status; the certificate,
 * signing and packing helpers are each a sequence of such runs that throw std::runtime_error on a
 * nonzero status. UpdateServer gives its Python server a routes file that is rewritten on every
 * change, and reads back the server's request log line by line as JSON. UpdateWorld builds its
 * folder, certificates, two signers and a server in that order, then points SSL_CERT_FILE and
 * TMPDIR at its own files until it is destroyed.
 */
#include "tests/updater/support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/bound.h"

// Passed to posix_spawnp so that every child inherits the current environment, including the
// SSL_CERT_FILE and TMPDIR that UpdateWorld sets.
extern char** environ;

namespace ov::update_test {
namespace {

// Starts `argv` with its standard output (and error) on a pipe; the read end.
pid_t spawn(const std::vector<std::string>& argv, int& out, bool merge_stderr) {
  int pipe_fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child except for the dup2'd copies on descriptors 1
  // and 2, which dup2 leaves open across exec.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  if (merge_stderr) posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  // posix_spawnp wants mutable char pointers, so the strings are copied and their data() pointers
  // stay valid through the call.
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // The parent's write end is already closed, so run's read loop sees end-of-file once the child
  // and its descendants close theirs; on failure the read end is closed too before throwing.
  if (rc != 0) {
    ::close(pipe_fds[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  out = pipe_fds[0];
  return pid;
}

// Retries waitpid when a signal interrupts it. Any other failure, or a child ended by a signal,
// gives -1, which no real exit status (0 to 255) can equal.
int wait_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Falls back to the working directory when the variable is unset.
fs::path source_dir() {
  const char* dir = std::getenv("OV_SOURCE_DIR");
  return dir != nullptr ? fs::path(dir) : fs::current_path();
}

// Reads to end-of-file before reaping, so a child that writes more than the pipe holds can't block
// forever waiting for a reader.
Ran run(const std::vector<std::string>& argv) {
  int out = -1;
  pid_t pid = spawn(argv, out, true);
  Ran ran;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(out, buffer, sizeof buffer);
    // An interrupted read is retried; any other error ends the loop just like end-of-file.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    ran.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out);
  ran.status = wait_status(pid);
  return ran;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes a sibling "<path>.writing", sets its mode, then renames it over `path`, so a process
// reading `path` sees either the old or the complete new content, already with its final
// permissions.
void write_file(const fs::path& path, std::string_view text, fs::perms mode) {
  fs::path temp = path;
  temp += ".writing";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  fs::permissions(temp, mode);
  fs::rename(temp, path);
}

// Standard Base64 with '=' padding. Example: "M" (77) gives indices 19 and 16, so "TQ==". "Ma"
// gives "TWE=".
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size rather than i < size - 2 so that inputs shorter than two bytes don't
  // wrap the unsigned subtraction.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// mkdtemp replaces the XXXXXX in place inside the string's buffer and creates the folder. A
// failure throws, so a TempDir always owns an existing folder.
TempDir::TempDir(const fs::path& parent) {
  fs::path base = parent.empty() ? fs::temp_directory_path() : parent;
  std::string pattern = (base / "ov-update-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

// The error_code overload keeps the destructor from throwing when removal fails.
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// The extension file joins names in order, e.g. DNS names {"a", "b"} become
// "subjectAltName=DNS:a,DNS:b".
Certificates make_certificates(const fs::path& dir, const std::vector<std::string>& dns_names,
                               const std::vector<std::string>& ip_addresses) {
  Certificates c{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  fs::path ca_key = dir / "ca.key";
  fs::path csr = dir / "server.csr";
  fs::path ext = dir / "server.ext";
  std::string names;
  for (const auto& n : dns_names) names += (names.empty() ? "" : ",") + ("DNS:" + n);
  for (const auto& n : ip_addresses) names += (names.empty() ? "" : ",") + ("IP:" + n);
  write_file(ext, "subjectAltName=" + names + "\nbasicConstraints=CA:FALSE\n");
  // The three steps depend on each other: a self-signed P-256 CA, then a server key with its
  // request, then the CA signing that request with the extension file. Each certificate is valid
  // for two days, and the intermediate files stay in `dir`.
  for (const auto& argv : std::vector<std::vector<std::string>>{
           {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
            "-nodes", "-keyout", ca_key.string(), "-out", c.ca_cert.string(), "-days", "2", "-subj",
            "/CN=Orvella update test CA"},
           {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", c.server_key.string(), "-out", csr.string(), "-subj", "/CN=update test"},
           {"openssl", "x509", "-req", "-in", csr.string(), "-CA", c.ca_cert.string(), "-CAkey",
            ca_key.string(), "-CAcreateserial", "-out", c.server_cert.string(), "-days", "2",
            "-extfile", ext.string()}}) {
    Ran ran = run(argv);
    if (ran.status != 0) throw std::runtime_error("openssl failed: " + ran.output);
  }
  return c;
}

// -W makes a key without a password and -f overwrites key files already in `dir`.
Signer::Signer(const fs::path& dir) : public_(dir / "minisign.pub"), secret_(dir / "minisign.key") {
  Ran ran = run({"minisign", "-G", "-W", "-f", "-p", public_.string(), "-s", secret_.string()});
  if (ran.status != 0) throw std::runtime_error("minisign -G failed: " + ran.output);
}

Signer Signer::of_files(const fs::path& public_key, const fs::path& secret_key) {
  return Signer(public_key, secret_key);
}

std::optional<Signer> build_signer() {
  // A build-time macro. An empty value means no signer, and the public half is expected as
  // updater.pub beside the secret key.
  const fs::path secret = OV_UPDATER_SECRET_KEY;
  if (secret.empty()) return std::nullopt;
  return Signer::of_files(secret.parent_path() / "updater.pub", secret);
}

std::string Signer::sign(const fs::path& file, bool legacy,
                         const std::string& trusted_comment) const {
  fs::path signature = file;
  signature += ".minisig";
  std::vector<std::string> argv = {"minisign", "-S",          "-s", secret_.string(),
                                   "-m",       file.string(), "-x", signature.string()};
  if (legacy) argv.push_back("-l");
  if (!trusted_comment.empty()) {
    argv.push_back("-t");
    argv.push_back(trusted_comment);
  }
  Ran ran = run(argv);
  if (ran.status != 0) throw std::runtime_error("minisign -S failed: " + ran.output);
  return read_file(signature);
}

std::string Signer::sign_release(const fs::path& file, const std::string& version,
                                 bool legacy) const {
  return sign(file, legacy, release_comment(version, file.filename().string()));
}

// Tab-separated fields with a fixed timestamp. Example: version "1.2.3" with "package.tar.gz"
// gives "timestamp:1700000000\tfile:package.tar.gz\tversion:1.2.3".
std::string release_comment(const std::string& version, const std::string& file) {
  return "timestamp:1700000000\tfile:" + file + "\tversion:" + version;
}

UpdateServer::UpdateServer(const Certificates& certificates, const fs::path& dir,
                           const std::string& host, int port, const std::string& name)
    : dir_(dir) {
  fs::create_directories(dir_);
  // The routes file is written before the server starts, so its path already exists when passed as
  // --routes.
  write_routes();
  std::vector<std::string> argv = {
      "python3",  (source_dir() / "tests/updater/update_server.py").string(),
      "--cert",   certificates.server_cert.string(),
      "--key",    certificates.server_key.string(),
      "--routes", (dir_ / "routes.json").string(),
      "--log",    (dir_ / "requests.log").string(),
      "--host",   host,
      "--port",   std::to_string(port)};
  if (!name.empty()) {
    argv.push_back("--name");
    argv.push_back(name);
  }
  int out = -1;
  // Standard error is not merged, so only standard output is searched for the origin line.
  pid_ = spawn(argv, out, false);
  // Its first line, within the tests' bound.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + test::bound(std::chrono::seconds(60));
  // Polls in 100 ms steps until a newline arrives or the deadline passes. A read of zero bytes
  // ends the wait early, and origin_ then stays empty.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c[256];
    ssize_t n = ::read(out, c, sizeof c);
    if (n <= 0) break;
    line.append(c, static_cast<std::size_t>(n));
  }
  ::close(out);
  // Only the text before the first newline is kept; anything read after it is dropped.
  if (auto end = line.find('\n'); end != std::string::npos) origin_ = line.substr(0, end);
}

// Sends SIGTERM, then reaps the process so it doesn't linger as a zombie.
UpdateServer::~UpdateServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    wait_status(pid_);
  }
}

void UpdateServer::write_routes() { write_file(dir_ / "routes.json", routes_.dump()); }

// A path that is already routed is replaced, and the whole routes object is rewritten every time.
void UpdateServer::route(const std::string& path, json route) {
  routes_[path] = std::move(route);
  write_routes();
}

void UpdateServer::clear_routes() {
  routes_ = json::object();
  write_routes();
}

// Re-reads the whole log on each call; a missing log reads as empty. Lines that don't parse, such
// as a partly written last line, are skipped because parsing runs without exceptions.
std::vector<json> UpdateServer::requests() const {
  std::vector<json> out;
  std::istringstream in(read_file(dir_ / "requests.log"));
  std::string line;
  while (std::getline(in, line)) {
    json entry = json::parse(line, nullptr, false);
    if (!entry.is_discarded()) out.push_back(std::move(entry));
  }
  return out;
}

// Counts only GET requests of exactly `path`. Because the count is checked before the deadline, it
// is checked at least once even with a zero timeout, and then again every 10 ms.
bool UpdateServer::wait_for(const std::string& path, std::size_t count,
                            std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + test::bound(timeout);
  for (;;) {
    auto all = requests();
    auto n = static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const json& r) {
      return r["method"] == "GET" && r["path"] == path;
    }));
    if (n >= count) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Example: trickle("abc", 1, 50) gives {"body":"abc","trickle":{"chunk":1,"every_ms":50}}.
json UpdateServer::trickle(const std::string& body, int chunk, int every_ms) {
  return json{{"body", body}, {"trickle", {{"chunk", chunk}, {"every_ms", every_ms}}}};
}

void mark_as_package(const fs::path& folder) {
  // symlink_status makes a link named bundle-type count as present without following it.
  if (!fs::exists(fs::symlink_status(folder / "bundle-type"))) {
    write_file(folder / "bundle-type", "tarball\n");
  }
  std::vector<std::string> names = {"installed-files"};
  for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
    std::string name = it->path().lexically_relative(folder).string();
    if (name == "installed-files") continue;
    // Folders get a trailing "/". A link to a folder is listed without one, and since the iterator
    // doesn't follow links, nothing below it is listed. Example: bin/app lists as "bin/",
    // "bin/app", "installed-files" after sorting.
    names.push_back(it->is_directory() && !it->is_symlink() ? name + "/" : name);
  }
  std::sort(names.begin(), names.end());
  std::string list = "orvella-desktop installed files 1\n";
  for (const auto& n : names) list += n + "\n";
  write_file(folder / "installed-files", list);
}

void pack_folder(const fs::path& folder, const fs::path& out) {
  // The list is made before tar runs, so it ends up inside the package.
  if (!fs::exists(fs::symlink_status(folder / "installed-files"))) mark_as_package(folder);
  // "./x" is stored as "orvella-desktop/x"; link targets stay as they are.
  Ran ran = run({"tar", "-czf", out.string(), "--transform", "s,^\\.,orvella-desktop,S", "-C",
                 folder.string(), "."});
  if (ran.status != 0) throw std::runtime_error("tar failed: " + ran.output);
}

void pack_entries(const json& entries, const fs::path& out, const std::string& format) {
  fs::path spec = out;
  spec += ".json";
  // The spec is left beside the output as "<out>.json".
  write_file(spec, entries.dump());
  Ran ran = run({"python3", (source_dir() / "tests/updater/make_tar.py").string(), spec.string(),
                 out.string(), "--format", format});
  if (ran.status != 0) throw std::runtime_error("make_tar.py failed: " + ran.output);
}

// The map sorts keys, so the listing doesn't depend on iteration order. Any error stops iteration
// quietly, so a missing folder gives an empty listing.
std::string folder_listing(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& p = it->path();
    std::string key = p.lexically_relative(folder).string();  // a link is not resolved
    auto status = fs::symlink_status(p);
    if (fs::is_symlink(status)) {
      entries[key] = "link " + fs::read_symlink(p).string();
    } else if (fs::is_directory(status)) {
      entries[key] = "dir";
    } else if (!fs::is_regular_file(status)) {
      entries[key] = "other";  // a FIFO is never opened
    } else {
      // Permissions are printed in decimal, e.g. 0644 shows as "420".
      entries[key] = "file " + std::to_string(static_cast<unsigned>(status.permissions())) + " " +
                     read_file(p);
    }
  }
  std::string listing;
  for (const auto& [k, v] : entries) listing += k + ": " + v + "\n";
  return listing;
}

json updater_settings(const std::string& origin, const std::string& pubkey) {
  // The double-brace placeholders stay literal in the endpoint.
  return json{{"endpoints",
               json::array({origin + "/v1/client/updates/{{target}}/{{arch}}?version={{current_"
                                     "version}}&bundle_type={{bundle_type}}"})},
              {"pubkey", pubkey},
              {"windows", {{"installMode", "passive"}}}};
}

json updater_settings(const std::string& origin, const Signer& signer) {
  return updater_settings(origin, signer.pubkey_setting());
}

namespace {

// Keeps "unset" apart from "set to empty" so that restore can unset a variable again.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void restore(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

// Signer(dir) doesn't create its folder, so the second key pair's folder is made first.
fs::path made(const fs::path& path) {
  fs::create_directories(path);
  return path;
}

}  // namespace

// Members initialise in declaration order: dir exists before the certificates and keys are written
// into it, and both variables are saved before the body changes them. The server starts last, so
// it inherits SSL_CERT_FILE and TMPDIR.
UpdateWorld::UpdateWorld()
    : certificates(make_certificates(dir.path(), {}, {"127.0.0.1"})),
      signer(dir.path()),
      other_signer(made(dir.path() / "other-key")),
      saved_tmpdir_(env("TMPDIR")),
      saved_cert_file_(env("SSL_CERT_FILE")) {
  fs::create_directories(downloads());
  fs::create_directories(work_parent());
  ::setenv("SSL_CERT_FILE", certificates.ca_cert.c_str(), 1);
  ::setenv("TMPDIR", downloads().c_str(), 1);
  server = std::make_unique<UpdateServer>(certificates, dir.path() / "server");
}

UpdateWorld::~UpdateWorld() {
  // The server is stopped before the variables are restored, and before dir, which is destroyed
  // last, removes its folder.
  server.reset();
  restore("TMPDIR", saved_tmpdir_);
  restore("SSL_CERT_FILE", saved_cert_file_);
}

}  // namespace ov::update_test

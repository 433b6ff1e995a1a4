// The basic URL parser (a state machine over code points), the URL
// serialiser, the getters and origins.
#include "base/url/url.h"

#include <cstddef>
#include <limits>

#include "base/url/internal.h"

namespace ov::url {

using detail::ascii_lower;
using detail::is_ascii_alpha;
using detail::is_ascii_digit;

namespace {

// Lies beyond every Unicode code point, so no real input can be mistaken for the end.
constexpr char32_t kEof = 0xFFFFFFFF;
// The pointer value "one before the first code point"; the increment at the
// end of a turn wraps it to 0.
constexpr std::size_t kBeforeStart = std::numeric_limits<std::size_t>::max();

// Used to drop an explicit port equal to the scheme's default, and by port_or_default.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// Every byte up to and including space counts, which is what the constructor strips from both
// ends.
bool is_c0_control_or_space(unsigned char c) { return c <= 0x20; }
bool is_tab_or_newline(unsigned char c) { return c == '\t' || c == '\n' || c == '\r'; }

// "C:" or "C|"; normalised only with ":".
bool is_windows_drive_letter(std::string_view s, bool normalized_only = false) {
  // The "C|" form is accepted unless normalized_only is set; kPath rewrites it to "C:" on the
  // first segment of a file path.
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || (!normalized_only && s[1] == '|'));
}

bool starts_with_windows_drive_letter(std::u32string_view s) {
  if (s.size() < 2) return false;
  if (!is_ascii_alpha(s[0]) || (s[1] != ':' && s[1] != '|')) return false;
  if (s.size() == 2) return true;
  const char32_t c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only a is lower-cased, so b must already be lower-case.
    if (ascii_lower(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(b[i])) {
      return false;
    }
  }
  return true;
}

// Matches "%2e" in either case as a dot.
bool is_single_dot(std::string_view s) { return s == "." || iequals_ascii(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || iequals_ascii(s, ".%2e") || iequals_ascii(s, "%2e.") ||
         iequals_ascii(s, "%2e%2e");
}

// Number of code points in a UTF-8 text that the parser built itself.
std::size_t code_point_count(std::string_view utf8) {
  std::size_t n = 0;
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx).
  for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

// One run of the basic URL parser (without state override).
class Parser {
 public:
  // `track_offsets`: keep, for each code point read, where it stood in
  // `input` (for `userinfo_range`).
  Parser(std::string_view input, const Url* base, bool track_offsets = false) : base_(base) {
    // Strip leading and trailing C0 controls and spaces, drop every tab and
    // newline, then read the rest as code points.
    std::size_t begin = 0;
    // Stripping works on bytes; the input is decoded to code points only after cleaning.
    std::size_t end = input.size();
    while (begin < end && is_c0_control_or_space(static_cast<unsigned char>(input[begin]))) {
      ++begin;
    }
    while (end > begin && is_c0_control_or_space(static_cast<unsigned char>(input[end - 1]))) {
      --end;
    }
    std::string cleaned;
    std::vector<std::size_t> origin;  // for each byte of `cleaned`, its offset in `input`
    cleaned.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
      if (is_tab_or_newline(static_cast<unsigned char>(input[i]))) continue;
      cleaned.push_back(input[i]);
      if (track_offsets) origin.push_back(i);
    }
    if (!track_offsets) {
      input_ = detail::decode_utf8(cleaned);
      return;
    }
    input_ = detail::decode_utf8(cleaned, offsets_);
    // decode_utf8 gives each code point's start in cleaned; origin maps that back to the untouched
    // input, so offsets_ is indexed by code point.
    for (std::size_t& offset : offsets_) offset = origin[offset];
  }

  Result<Url> run();

  // Where the run read user information (see `userinfo_range`); nullopt
  // when it read none or the parser does not track offsets.
  std::optional<ByteRange> userinfo_range() const {
    // Needs offset tracking, an authority and an '@' after its first code point; "@" as the first
    // authority code point means empty user information.
    if (offsets_.empty() || authority_begin_ == kNone || last_at_ == kNone ||
        last_at_ == authority_begin_) {
      return std::nullopt;
    }
    // Starts at the authority's first code point and ends at the offset of the last '@'.
    return ByteRange{offsets_[authority_begin_], offsets_[last_at_]};
  }

 private:
  enum class State {
    kSchemeStart,
    kScheme,
    kNoScheme,
    kSpecialRelativeOrAuthority,
    kPathOrAuthority,
    kRelative,
    kRelativeSlash,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kAuthority,
    kHost,
    kPort,
    kFile,
    kFileSlash,
    kFileHost,
    kPathStart,
    kPath,
    kOpaquePath,
    kQuery,
    kFragment,
  };

  char32_t at(std::size_t i) const { return i < input_.size() ? input_[i] : kEof; }
  // The code point after the current one ("remaining" starts there).
  char32_t next() const { return at(pointer_ + 1); }
  // Empty once the pointer is at or past the end.
  std::u32string_view rest_from_pointer() const {
    return pointer_ < input_.size() ? std::u32string_view(input_).substr(pointer_)
                                    : std::u32string_view{};
  }
  bool special() const { return special_; }
  // An empty query or fragment begins; returns the state that fills it.
  State begin_query() {
    // Sets an empty but present query, so "x?" serialises with its '?' while an absent query does
    // not.
    url_.query_ = std::string();
    return State::kQuery;
  }
  State begin_fragment() {
    url_.fragment_ = std::string();
    return State::kFragment;
  }
  void set_scheme(std::string scheme) {
    url_.scheme_ = std::move(scheme);
    // Every special() check reads this cached flag, so the scheme must only be changed through
    // here.
    special_ = is_special_scheme(url_.scheme_);
  }
  void buffer_append(char32_t c) {
    if (c < 0x80) {
      buffer_.push_back(static_cast<char>(c));
    } else {
      detail::append_utf8(buffer_, c);
    }
  }

  void copy_base_path() {
    url_.opaque_path_ = base_->opaque_path_;
    url_.opaque_path_text_ = base_->opaque_path_text_;
    url_.path_ = base_->path_;
  }
  void copy_base_host() {
    url_.host_kind_ = base_->host_kind_;
    url_.host_ = base_->host_;
  }
  void set_host(detail::ParsedHost host) {
    url_.host_kind_ = host.kind;
    url_.host_ = std::move(host.text);
  }

  // A file URL whose only segment is a normalised drive letter keeps it, so ".." cannot climb
  // above "C:".
  void shorten_path() {
    auto& path = url_.path_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_windows_drive_letter(path[0], true)) {
      return;
    }
    if (!path.empty()) path.pop_back();
  }

  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  std::u32string input_;
  std::vector<std::size_t> offsets_;     // with `track_offsets`: input_[i] began at offsets_[i]
  std::size_t authority_begin_ = kNone;  // the authority's first code point
  std::size_t last_at_ = kNone;          // the authority's last "@" so far
  const Url* base_;
  Url url_;
  // Index into input_ of the code point read this turn; kBeforeStart before the first.
  std::size_t pointer_ = 0;
  // The UTF-8 text gathered by the current state: scheme, user information chunk, host, port or
  // path segment.
  std::string buffer_;
  // Whether an '@' has ended a user information chunk; later '@' signs are kept as "%40".
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  // Set once a ':' splits name from password; later chunks then go only to the password.
  bool password_token_seen_ = false;
  bool special_ = false;
};

Result<Url> Parser::run() {
  State state = State::kSchemeStart;
  // Each turn reads one code point and then advances; a state that does --pointer_ hands the same
  // code point to the new state, and decrementing 0 wraps to kBeforeStart so the increment returns
  // to 0.
  for (;; ++pointer_) {
    const char32_t c = at(pointer_);
    switch (state) {
      case State::kSchemeStart:
        if (c != kEof && is_ascii_alpha(c)) {
          buffer_append(ascii_lower(c));
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          // The first code point is re-read by kNoScheme.
          --pointer_;
        }
        break;

      case State::kScheme:
        if (c != kEof &&
            (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer_append(ascii_lower(c));
        } else if (c == ':') {
          set_scheme(std::move(buffer_));
          buffer_.clear();
          if (url_.scheme_ == "file") {
            state = State::kFile;
          } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::kSpecialAuthoritySlashes;
          } else if (next() == '/') {
            state = State::kPathOrAuthority;
            // Skips the '/' so kPathOrAuthority sees what follows it.
            ++pointer_;
          } else {
            url_.opaque_path_ = true;
            // For example "mailto:a": no slash after the colon, so the rest is one opaque path.
            state = State::kOpaquePath;
          }
        } else {
          // Not a scheme after all: start over as a scheme-less input.
          buffer_.clear();
          state = State::kNoScheme;
          // Wraps to 0 at the next increment, so the whole input is read again from its start.
          pointer_ = kBeforeStart;
        }
        break;

      case State::kNoScheme:
        if (base_ == nullptr) return fail(detail::kErrRelativeWithoutBase);
        // A base with an opaque path only takes a fragment-only input such as "#x".
        if (base_->opaque_path_ && c != '#') return fail(detail::kErrRelativeWithOpaqueBase);
        if (base_->opaque_path_ && c == '#') {
          set_scheme(base_->scheme_);
          copy_base_path();
          url_.query_ = base_->query_;
          state = begin_fragment();
        } else if (base_->scheme_ != "file") {
          state = State::kRelative;
          --pointer_;
        } else {
          state = State::kFile;
          --pointer_;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && next() == '/') {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          state = State::kRelative;
          --pointer_;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --pointer_;
        }
        break;

      case State::kRelative:
        set_scheme(base_->scheme_);
        // A slash leads to an authority or an absolute path; anything else inherits the base's
        // whole authority and path.
        if (c == '/' || (special() && c == '\\')) {
          state = State::kRelativeSlash;
        } else {
          url_.username_ = base_->username_;
          url_.password_ = base_->password_;
          copy_base_host();
          url_.port_ = base_->port_;
          copy_base_path();
          url_.query_ = base_->query_;
          if (c == '?') {
            state = begin_query();
          } else if (c == '#') {
            state = begin_fragment();
          } else if (c != kEof) {
            // A path-relative input drops the base query and its last segment, so "x" against
            // "/a/b" gives "/a/x".
            url_.query_.reset();
            shorten_path();
            state = State::kPath;
            --pointer_;
          }
        }
        break;

      case State::kRelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
        } else {
          // "/x" keeps the base's authority but not its path.
          url_.username_ = base_->username_;
          url_.password_ = base_->password_;
          copy_base_host();
          url_.port_ = base_->port_;
          state = State::kPath;
          --pointer_;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        state = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && next() == '/') {
          ++pointer_;
        } else {
          --pointer_;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --pointer_;
        }
        break;

      case State::kAuthority:
        // Recorded on the authority's first turn only.
        if (authority_begin_ == kNone) authority_begin_ = pointer_;
        if (c == '@') {
          // Every '@' but the last becomes part of the user information: "a@b@c" gives username
          // "a%40b" and host "c".
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          last_at_ = pointer_;
          // The first ":" of all the user information splits name from password.
          std::string_view rest = buffer_;
          if (!password_token_seen_) {
            const std::size_t colon = rest.find(':');
            detail::append_percent_encoded_utf8(url_.username_, rest.substr(0, colon),
                                                EncodeSet::kUserinfo);
            password_token_seen_ = colon != std::string_view::npos;
            // password_token_seen_ persists across chunks, so only the first ':' of all the user
            // information splits it.
            rest = password_token_seen_ ? rest.substr(colon + 1) : std::string_view{};
          }
          detail::append_percent_encoded_utf8(url_.password_, rest, EncodeSet::kUserinfo);
          buffer_.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen_ && buffer_.empty()) return fail(detail::kErrEmptyHost);
          // Rewinds so the next turn re-reads the host text: for "user@host/" the buffer holds
          // four code points, five steps back reach '@', and the increment lands on 'h'.
          pointer_ -= code_point_count(buffer_) + 1;
          buffer_.clear();
          state = State::kHost;
        } else {
          buffer_append(c);
        }
        break;

      case State::kHost:
        // A ':' inside brackets is part of an IPv6 literal, not the port separator.
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return fail(detail::kErrEmptyHost);
          OV_TRY(detail::ParsedHost host, detail::parse_host(buffer_, !special()));
          set_host(std::move(host));
          buffer_.clear();
          state = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --pointer_;
          if (special() && buffer_.empty()) return fail(detail::kErrEmptyHost);
          OV_TRY(detail::ParsedHost host, detail::parse_host(buffer_, !special()));
          set_host(std::move(host));
          buffer_.clear();
          state = State::kPathStart;
        } else {
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          buffer_append(c);
        }
        break;

      case State::kPort:
        if (c != kEof && is_ascii_digit(c)) {
          buffer_append(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer_) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Checked after every digit, so "65536" fails and a long digit string stops early.
              if (port > 65535) return fail(detail::kErrInvalidPort);
            }
            const auto value = static_cast<std::uint16_t>(port);
            if (default_port(url_.scheme_) == value) {
              url_.port_.reset();
            } else {
              url_.port_ = value;
            }
            buffer_.clear();
          }
          state = State::kPathStart;
          --pointer_;
        } else {
          return fail(detail::kErrInvalidPort);
        }
        break;

      case State::kFile:
        set_scheme("file");
        // A file URL has an empty host unless a file host or a file base supplies one.
        url_.host_kind_ = HostKind::kEmpty;
        url_.host_.clear();
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base_ != nullptr && base_->scheme_ == "file") {
          copy_base_host();
          copy_base_path();
          url_.query_ = base_->query_;
          if (c == '?') {
            state = begin_query();
          } else if (c == '#') {
            state = begin_fragment();
          } else if (c != kEof) {
            url_.query_.reset();
            // "C:/x" relative to a file base starts a new path at the drive letter instead of
            // shortening the base path.
            if (!starts_with_windows_drive_letter(rest_from_pointer())) {
              shorten_path();
            } else {
              url_.path_.clear();
            }
            state = State::kPath;
            --pointer_;
          }
        } else {
          state = State::kPath;
          --pointer_;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          if (base_ != nullptr && base_->scheme_ == "file") {
            copy_base_host();
            // "/x" against a base whose path begins with a drive letter keeps that drive as the
            // first segment.
            if (!starts_with_windows_drive_letter(rest_from_pointer()) && !base_->path_.empty() &&
                is_windows_drive_letter(base_->path_[0], true)) {
              url_.path_.push_back(base_->path_[0]);
            }
          }
          state = State::kPath;
          --pointer_;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer_;
          if (is_windows_drive_letter(buffer_)) {
            // "file://C:/x": the drive letter is the path's start, not a host.
            state = State::kPath;
          } else if (buffer_.empty()) {
            url_.host_kind_ = HostKind::kEmpty;
            url_.host_.clear();
            state = State::kPathStart;
          } else {
            OV_TRY(detail::ParsedHost host, detail::parse_host(buffer_, !special()));
            // "localhost" as a file host is stored as the empty host.
            if (host.kind == HostKind::kDomain && host.text == "localhost") {
              host = detail::ParsedHost{HostKind::kEmpty, {}};
            }
            set_host(std::move(host));
            buffer_.clear();
            state = State::kPathStart;
          }
        } else {
          buffer_append(c);
        }
        break;

      case State::kPathStart:
        if (special()) {
          state = State::kPath;
          // A special path always starts at the root; its leading slash is consumed here so no
          // empty first segment is made.
          if (c != '/' && c != '\\') --pointer_;
        } else if (c == '?') {
          state = begin_query();
        } else if (c == '#') {
          state = begin_fragment();
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/') --pointer_;
        }
        break;

      case State::kPath: {
        const bool slash = c == '/' || (special() && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
          // ".." pops a segment; at the end of the path it also adds an empty one, so "/a/b/.."
          // gives "/a/".
          if (is_double_dot(buffer_)) {
            shorten_path();
            if (!slash) url_.path_.emplace_back();
          } else if (is_single_dot(buffer_) && !slash) {
            url_.path_.emplace_back();
          } else if (!is_single_dot(buffer_)) {
            if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) {
              // Normalises "C|" to "C:" as the first segment of a file path.
              buffer_[1] = ':';
            }
            url_.path_.push_back(std::move(buffer_));
          }
          buffer_.clear();
          if (c == '?') {
            state = begin_query();
          } else if (c == '#') {
            state = begin_fragment();
          }
        } else {
          detail::append_percent_encoded(buffer_, c, EncodeSet::kPath);
        }
        break;
      }

      case State::kOpaquePath:
        if (c == '#') {
          state = begin_fragment();
        } else if (c == ' ') {
          // A space right before the query or fragment is encoded, so that
          // the serialised URL keeps it.
          const char32_t after = next();
          // For "a ?b" the space becomes "%20" while "a b" keeps it.
          url_.opaque_path_text_ += (after == '?' || after == '#') ? "%20" : " ";
        } else if (c == '?') {
          state = begin_query();
        } else if (c != kEof) {
          detail::append_percent_encoded(url_.opaque_path_text_, c, EncodeSet::kC0Control);
        }
        break;

      case State::kQuery:
        if (c == '#') {
          state = begin_fragment();
        } else if (c != kEof) {
          // Special schemes percent-encode with a different set in the query.
          detail::append_percent_encoded(*url_.query_, c,
                                         special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
        }
        break;

      case State::kFragment:
        if (c != kEof) detail::append_percent_encoded(*url_.fragment_, c, EncodeSet::kFragment);
        break;
    }
    // Done once the pointer rests on the end of the input (a pointer moved
    // back to "before the start" is not there yet).
    if (pointer_ != kBeforeStart && pointer_ >= input_.size()) break;
  }
  return std::move(url_);
}

Result<Url> parse(std::string_view input) { return Parser(input, nullptr).run(); }

Result<Url> parse(std::string_view input, const Url& base) { return Parser(input, &base).run(); }

// Runs the parser with offset tracking and throws away the result, so a failing input still
// reports the user information read before the failure.
std::optional<ByteRange> userinfo_range(std::string_view input, const Url* base) {
  Parser parser(input, base, true);
  (void)parser.run();
  return parser.userinfo_range();
}

Result<Url> parse(std::string_view input, std::string_view base) {
  Result<Url> base_url = parse(base);
  // A base that fails to parse is reported with its own error, prefixed.
  if (!base_url.ok()) return fail("invalid base URL: " + base_url.error());
  return parse(input, *base_url);
}

// ---- Getters ---------------------------------------------------------------

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::optional<std::uint16_t> Url::port_or_default() const {
  return port_ ? port_ : default_port(scheme_);
}

std::string Url::href() const {
  std::string out = protocol();
  if (has_host()) {
    out += "//";
    // User information appears only when name or password is non-empty, and the ':' only with a
    // password.
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += host();
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // "web+demo:/.//not-a-host/": keeps the path from reading as a host.
    out += "/.";
  }
  out += pathname();
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

std::string Url::protocol() const { return scheme_ + ":"; }

std::string Url::host() const {
  // A port is stored only when it differs from the scheme's default, so no default port appears
  // here.
  if (!port_) return host_;
  return host_ + ":" + std::to_string(*port_);
}

std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::pathname() const {
  // An opaque path has no segments; its text is returned as stored.
  if (opaque_path_) return opaque_path_text_;
  std::string out;
  for (const std::string& segment : path_) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::search() const {
  // An empty query gives "" here though href still writes the '?'.
  if (!query_ || query_->empty()) return {};
  return "?" + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return {};
  return "#" + *fragment_;
}

std::optional<Origin> Url::tuple_origin() const {
  if (scheme_ == "blob") {
    // A blob: URL has the origin of the http(s) URL it wraps.
    const Result<Url> inner = parse(pathname());
    // Only http and https inner URLs give a tuple, so "blob:file:..." and a blob within a blob
    // have the opaque origin.
    if (inner.ok() && (inner->scheme_ == "http" || inner->scheme_ == "https")) {
      return inner->tuple_origin();
    }
    return std::nullopt;
  }
  if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" ||
      scheme_ == "wss") {
    return Origin{scheme_, host_, port_};
  }
  return std::nullopt;
}

std::string Url::origin() const {
  const std::optional<Origin> tuple = tuple_origin();
  // An opaque origin serialises as "null".
  return tuple ? tuple->serialize() : std::string("null");
}

std::vector<std::pair<std::string, std::string>> Url::query_pairs() const {
  return form_urlencoded_parse(query_ ? std::string_view(*query_) : std::string_view{});
}

std::string Origin::serialize() const {
  std::string out = scheme;
  out += "://";
  out += host;
  // The port is written only when the tuple carries one.
  if (port) {
    out += ':';
    out += std::to_string(*port);
  }
  return out;
}

}  // namespace ov::url

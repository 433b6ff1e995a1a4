// The auto-start registration on Windows: a value of the current user's Run
// key, named after the product and holding the program's command line, and
// the entry of the same name that the system's startup-approval list keeps
// for it (layout and rules: autostart_registry.h).
#include "platform/autostart.h"

#include <windows.h>

#include <optional>
#include <vector>

#include "platform/windows/autostart_registry.h"
#include "platform/windows/wide_text.h"

namespace ov::platform {
namespace {

using windows::kAutostartRegistry;

static_assert(kAutostartRegistry.run_value_type == REG_SZ);
static_assert(kAutostartRegistry.approval_value_type == REG_BINARY);
static_assert(windows::kNotFoundError == ERROR_FILE_NOT_FOUND);

// Far more than the system's entry (12 bytes) or anything a tool writes.
constexpr DWORD kApprovalEntryCap = 64 * 1024;

class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  HKEY get() const { return key_; }
  HKEY* out() { return &key_; }

 private:
  HKEY key_ = nullptr;
};

// The registration's names in the registry, as the system takes them.
struct Names {
  std::wstring run_key;
  std::wstring approval_key;
  std::wstring value;
  std::string value_utf8;
};

Result<Names> names_of(const AutostartProgram& program) {
  // An empty name would be the key's default value, which is no registration.
  std::optional<std::wstring> value = windows::to_wide(program.product_name);
  if (program.product_name.empty() || !value || value->find(L'\0') != std::wstring::npos) {
    return fail("the application's name cannot name a registry value");
  }
  return Names{*windows::to_wide(kAutostartRegistry.run_key),
               *windows::to_wide(kAutostartRegistry.approval_key), std::move(*value),
               program.product_name};
}

// "HKEY_CURRENT_USER\<key>\<value>", for errors.
std::string value_path(std::string_view key, const Names& names) {
  return std::string(kAutostartRegistry.root) + "\\" + std::string(key) + "\\" + names.value_utf8;
}

Err<std::string> registry_error(std::string_view key, const Names& names, LSTATUS status) {
  return fail(value_path(key, names) + ": " +
              windows::system_error_text(static_cast<DWORD>(status)));
}

// Whether the value exists (any type), or the system's error.
Result<bool> value_exists(HKEY key, std::string_view key_name, const Names& names) {
  const LSTATUS status =
      ::RegQueryValueExW(key, names.value.c_str(), nullptr, nullptr, nullptr, nullptr);
  if (status == ERROR_FILE_NOT_FOUND) return false;
  if (status != ERROR_SUCCESS) return registry_error(key_name, names, status);
  return true;
}

// The approval entry's bytes, or none when the list or the entry is missing.
Result<std::optional<std::vector<std::uint8_t>>> read_approval_entry(const Names& names) {
  using Entry = std::optional<std::vector<std::uint8_t>>;
  const std::string_view key_name = kAutostartRegistry.approval_key;
  RegistryKey key;
  LSTATUS status =
      ::RegOpenKeyExW(HKEY_CURRENT_USER, names.approval_key.c_str(), 0, KEY_QUERY_VALUE, key.out());
  if (status == ERROR_FILE_NOT_FOUND) return Entry();
  if (status != ERROR_SUCCESS) return registry_error(key_name, names, status);
  // Measured first; the entry may still grow before it is read, and is
  // then measured again.
  std::vector<std::uint8_t> bytes;
  DWORD size = 0;
  status = ::RegQueryValueExW(key.get(), names.value.c_str(), nullptr, nullptr, nullptr, &size);
  while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
    if (size > kApprovalEntryCap) {
      return fail(value_path(key_name, names) + " is larger than 64 KiB");
    }
    bytes.resize(size);
    status =
        ::RegQueryValueExW(key.get(), names.value.c_str(), nullptr, nullptr, bytes.data(), &size);
    if (status == ERROR_SUCCESS) {
      bytes.resize(size);
      return Entry(std::move(bytes));
    }
  }
  if (status == ERROR_FILE_NOT_FOUND) return Entry();
  return registry_error(key_name, names, status);
}

}  // namespace

Result<bool> autostart_is_enabled(const AutostartProgram& program) {
  OV_TRY(auto names, names_of(program));
  RegistryKey run;
  const LSTATUS status =
      ::RegOpenKeyExW(HKEY_CURRENT_USER, names.run_key.c_str(), 0, KEY_QUERY_VALUE, run.out());
  if (status == ERROR_FILE_NOT_FOUND) return false;
  if (status != ERROR_SUCCESS) return registry_error(kAutostartRegistry.run_key, names, status);
  OV_TRY(bool registered, value_exists(run.get(), kAutostartRegistry.run_key, names));
  if (!registered) return false;
  // Switched off in the system's startup settings, the Run value stays and
  // the approval entry says so.
  OV_TRY(auto approval, read_approval_entry(names));
  return !approval || !windows::approval_disabled(*approval);
}

Status autostart_enable(const AutostartProgram& program) {
  OV_TRY(auto names, names_of(program));
  const std::optional<std::string> executable = windows::to_utf8(program.executable.native());
  const std::optional<std::string> line =
      executable ? windows::run_value(*executable, program.arguments) : std::nullopt;
  const std::optional<std::wstring> value = line ? windows::to_wide(*line) : std::nullopt;
  if (!value || value->find(L'\0') != std::wstring::npos) {
    return fail("the program's path cannot be written to the Run key");
  }

  RegistryKey run;
  LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, names.run_key.c_str(), 0, nullptr, 0,
                                     KEY_SET_VALUE, nullptr, run.out(), nullptr);
  if (status != ERROR_SUCCESS) return registry_error(kAutostartRegistry.run_key, names, status);
  status = ::RegSetValueExW(run.get(), names.value.c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(value->c_str()),
                            static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) return registry_error(kAutostartRegistry.run_key, names, status);

  // An entry the user switched off is switched on again; without one the
  // value counts as on already.
  const std::string_view approval_name = kAutostartRegistry.approval_key;
  RegistryKey approval;
  status = ::RegOpenKeyExW(HKEY_CURRENT_USER, names.approval_key.c_str(), 0,
                           KEY_QUERY_VALUE | KEY_SET_VALUE, approval.out());
  if (status == ERROR_FILE_NOT_FOUND) return ok_status();
  if (status != ERROR_SUCCESS) return registry_error(approval_name, names, status);
  OV_TRY(bool listed, value_exists(approval.get(), approval_name, names));
  if (!listed) return ok_status();
  const auto entry = windows::approval_enabled_entry();
  status = ::RegSetValueExW(approval.get(), names.value.c_str(), 0, REG_BINARY, entry.data(),
                            static_cast<DWORD>(entry.size()));
  if (status != ERROR_SUCCESS) return registry_error(approval_name, names, status);
  return ok_status();
}

Status autostart_disable(const AutostartProgram& program) {
  OV_TRY(auto names, names_of(program));
  RegistryKey run;
  LSTATUS status =
      ::RegOpenKeyExW(HKEY_CURRENT_USER, names.run_key.c_str(), 0, KEY_SET_VALUE, run.out());
  if (status == ERROR_SUCCESS) status = ::RegDeleteValueW(run.get(), names.value.c_str());
  // A missing key or value is the system's not-found text, as it stands.
  if (status != ERROR_SUCCESS) return fail(windows::system_error_text(static_cast<DWORD>(status)));

  // The registration is gone with its Run value; an approval entry left
  // behind (or one that cannot be removed) switches nothing on, and the
  // next enable rewrites it.
  RegistryKey approval;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, names.approval_key.c_str(), 0, KEY_SET_VALUE,
                      approval.out()) == ERROR_SUCCESS) {
    (void)::RegDeleteValueW(approval.get(), names.value.c_str());
  }
  return ok_status();
}

}  // namespace ov::platform

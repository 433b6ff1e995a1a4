// The Windows auto-start table: what a startup-approval entry says, the
// entry enable writes, and the Run value's command line.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/windows/autostart_registry.h"

namespace {

using namespace ov::platform::windows;

TEST(WindowsAutostart, ApprovalEntries) {
  struct Case {
    std::vector<std::uint8_t> entry;
    bool disabled;
  };
  const Case cases[] = {
      {{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {{3, 0, 0, 0, 0x10, 0x2f, 0x6b, 0x3a, 0x1d, 0x4c, 0xd9, 0x01}, true},
      {{6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {{7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {{1}, true},
      {{}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(approval_disabled(c.entry), c.disabled) << int(c.entry.empty() ? -1 : c.entry[0]);
  }
  const auto enabled = approval_enabled_entry();
  EXPECT_EQ(enabled.size(), kApprovalEntrySize);
  EXPECT_FALSE(approval_disabled(enabled));
  EXPECT_EQ(enabled[0], kApprovalEnabled);
  for (std::size_t i = 1; i < enabled.size(); ++i) EXPECT_EQ(enabled[i], 0) << i;
}

TEST(WindowsAutostart, RunValueQuotesTheProgramAndItsArguments) {
  const std::string exe = "C:\\Program Files\\Orvella\\Orvella.exe";
  EXPECT_EQ(run_value(exe, {}), "\"C:\\Program Files\\Orvella\\Orvella.exe\"");
  const std::vector<std::string> args = {"--minimized", "two words", "say \"hi\"", "C:\\dir\\", ""};
  EXPECT_EQ(run_value(exe, args),
            "\"C:\\Program Files\\Orvella\\Orvella.exe\" --minimized \"two words\" "
            "\"say \\\"hi\\\"\" C:\\dir\\ \"\"");
  EXPECT_EQ(run_value(exe, std::vector<std::string>{"a b\\"}),
            "\"C:\\Program Files\\Orvella\\Orvella.exe\" \"a b\\\\\"");
}

}  // namespace

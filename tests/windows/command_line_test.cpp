// Command lines for CreateProcessW: each argument quoted so that the C
// runtime's parser reads it back unchanged. The same table is replayed
// through a real child process under Wine (platform_test.cpp).
#include "platform/windows/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/windows/argument_cases.h"

namespace ov::platform::windows {
namespace {

TEST(QuoteArgument, EachCaseHasItsToken) {
  for (const auto& c : ov::testing::kArgumentCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quote_argument(c.argument), c.token);
  }
}

TEST(CommandLine, ProgramInQuotesThenTheTokens) {
  const std::vector<std::string> args{"/C", "start", "", "https://app.orvella.example/downloads"};
  EXPECT_EQ(command_line(R"(C:\windows\system32\cmd.exe)", args),
            R"("C:\windows\system32\cmd.exe" /C start "" https://app.orvella.example/downloads)");
  EXPECT_EQ(command_line(R"(C:\Program Files\x.exe)", {}), R"("C:\Program Files\x.exe")");
}

TEST(CommandLine, ProgramsThatCannotBeNamedAreRefused) {
  for (const char* program : {"", "C:\\a\"b.exe", "C:\\a\nb.exe", "C:\\a\tb.exe"}) {
    SCOPED_TRACE(program);
    EXPECT_EQ(command_line(program, {}), std::nullopt);
  }
}

}  // namespace
}  // namespace ov::platform::windows

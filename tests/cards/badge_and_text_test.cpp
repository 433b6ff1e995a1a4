// The unread badge (count phrase, tray tooltip, `set_unread`) and the text
// rules of the cards.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "src/lib/services/message_notification.h"
#include "src/lib/services/unread.h"
#include "tests/cards/cards_fixture.h"

namespace ov::cards_test {
namespace {

TEST(MessageCountPhrase, RussianPluralForms) {
  struct Case {
    std::uint32_t n;
    const char* phrase;
  } cases[] = {
      {0, "0 непрочитанных сообщений"},
      {1, "1 непрочитанное сообщение"},
      {2, "2 непрочитанных сообщения"},
      {4, "4 непрочитанных сообщения"},
      {5, "5 непрочитанных сообщений"},
      {10, "10 непрочитанных сообщений"},
      {11, "11 непрочитанных сообщений"},
      {12, "12 непрочитанных сообщений"},
      {14, "14 непрочитанных сообщений"},
      {15, "15 непрочитанных сообщений"},
      {21, "21 непрочитанное сообщение"},
      {22, "22 непрочитанных сообщения"},
      {100, "100 непрочитанных сообщений"},
      {101, "101 непрочитанное сообщение"},
      {111, "111 непрочитанных сообщений"},
      {112, "112 непрочитанных сообщений"},
      {1000000, "1000000 непрочитанных сообщений"},
      {4294967295u, "4294967295 непрочитанных сообщений"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(message_count_phrase(c.n, "непрочитанное", "непрочитанных"), c.phrase) << c.n;
  EXPECT_EQ(message_count_phrase(3, "новое", "новых"), "3 новых сообщения");
  EXPECT_EQ(message_count_phrase(21, "новое", "новых"), "21 новое сообщение");
}

TEST(UnreadTooltip, ZeroIsTheProductNameAlone) {
  EXPECT_EQ(unread_tooltip(0), "Orvella");
  EXPECT_EQ(unread_tooltip(1), "Orvella — 1 непрочитанное сообщение");
  EXPECT_EQ(unread_tooltip(13), "Orvella — 13 непрочитанных сообщений");
}

TEST(NormalizeNotificationText, WhiteSpaceAndLimits) {
  struct Case {
    std::optional<std::string> text;
    std::size_t limit;
    std::optional<std::string> out;
  } cases[] = {
      {std::nullopt, 10, std::nullopt},
      {"", 10, std::nullopt},
      {" \t\n\v\f\r ", 10, std::nullopt},
      {"\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000", 10, std::nullopt},
      {"  a  b\n\nc ", 10, "a b c"},
      {"a\u3000b\u00a0c", 10, "a b c"},
      {"\u200bzero", 10, "\u200bzero"},  // a zero-width space is not white space
      {"abcde", 5, "abcde"},
      {"abcdef", 5, "abcde…"},
      {"abcd ef", 5, "abcd …"},  // the joined space counts as a character
      {"abcd     e", 5, "abcd …"},
      {"абвгдеж", 3, "абв…"},
      {"😀😀😀", 2, "😀😀…"},
      {"a\xff"
       "b",
       10,
       "a\xff"
       "b"},  // an ill-formed byte is kept as one character
      {"\xff\xfe\xfd", 2, "\xff\xfe…"},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> in;
    if (c.text) in = *c.text;
    EXPECT_EQ(normalize_notification_text(in, c.limit), c.out) << (c.text ? *c.text : "(none)");
  }
}

TEST(NextCardId, CountsFromOneAndSkipsZero) {
  std::uint64_t last = 0;
  EXPECT_EQ(next_card_id(last), 1u);
  EXPECT_EQ(next_card_id(last), 2u);
  last = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(next_card_id(last), 1u);
  EXPECT_EQ(last, 1u);
}

using Badge = Cards;

TEST_F(Badge, SetUnreadRewritesTheTooltipOnEveryCall) {
  auto* tray = app_->headless_tray();
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(tray->tooltip(), "Orvella");
  const auto writes = tray->tooltip_writes();
  for (std::uint32_t n : {5u, 5u, 0u, 21u, 4294967295u}) {
    ok("set_unread", {{"count", n}});
    EXPECT_EQ(tray->tooltip(), unread_tooltip(n));
    auto& unread = app_->state<Unread>();
    std::lock_guard lock(unread.mutex);
    EXPECT_EQ(unread.count, n);
  }
  EXPECT_EQ(tray->tooltip_writes(), writes + 5);
  EXPECT_EQ(tray->tooltip(), "Orvella — 4294967295 непрочитанных сообщений");
}

TEST_F(Badge, ARefusedCountChangesNothing) {
  ok("set_unread", {{"count", 2}});
  const auto writes = app_->headless_tray()->tooltip_writes();
  for (const Json& bad : {Json(-1), Json(1.5), Json("3"), Json(4294967296LL), Json(nullptr)}) {
    auto r = call("set_unread", {{"count", bad}});
    EXPECT_FALSE(r.ok()) << bad.dump();
  }
  auto r = call("set_unread", Json::object());
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(app_->headless_tray()->tooltip_writes(), writes);
  EXPECT_EQ(app_->headless_tray()->tooltip(), "Orvella — 2 непрочитанных сообщения");
  EXPECT_EQ(app_->state<Unread>().count, 2u);
}

TEST(BadgeWithoutTray, StillResolvesAndKeepsTheCount) {
  auto built = headless::build_headless_app(make_app_builder("/* bridge */"));
  ASSERT_TRUE(built.ok());
  auto answer = built.value()->call("main", "set_unread", Json{{"count", 9}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value(), Json(nullptr));
  EXPECT_EQ(built.value()->state<Unread>().count, 9u);
}

}  // namespace
}  // namespace ov::cards_test

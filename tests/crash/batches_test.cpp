// Crash batches over real files in a temporary data folder: the batch file's
// validation and cap, the atomic save with its temporary file, the three
// commands through their states, a failing random generator, and the
// commands through the dispatcher on the headless shell. No journal path is
// stored in this process, so the commands use the data folder's journal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "base/url/url.h"
#include "platform/headless/headless_app.h"
#include "platform/random.h"
#include "src/lib/run.h"
#include "src/lib/services/crash_batches.h"
#include "src/lib/services/crash_journal.h"
#include "tests/crash/files.h"

namespace ov::crash {
namespace {

using namespace ov::crash::testing;
using nlohmann::ordered_json;
using Lines = std::vector<std::string>;

const std::string kId = "0123456789abcdef0123456789abcdef";
// How the JSON reader's messages for a text that is not JSON begin.
const std::string kParseError = "[json.exception.parse_error.101] ";

class Batches : public ::testing::Test {
 protected:
  std::filesystem::path journal() const { return dir_ / "client_crashes.log"; }
  std::filesystem::path batch() const { return dir_ / "client_crashes.pending.json"; }

  // The folder's files other than the journal and the batch file.
  std::vector<std::string> strays() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      auto name = e.path().filename().string();
      if (name != "client_crashes.log" && name != "client_crashes.pending.json")
        out.push_back(name);
    }
    return out;
  }

  TempDir dir_;
};

// ---- Paths and the JSON form ---------------------------------------------------------

TEST(BatchPaths, BesideTheJournal) {
  EXPECT_EQ(batch_path_for("/d/client_crashes.log"),
            std::filesystem::path("/d/client_crashes.pending.json"));
  EXPECT_EQ(batch_temp_path_for("/d/client_crashes.pending.json", kId),
            std::filesystem::path("/d/client_crashes.pending.pending.tmp." + kId));
}

TEST(BatchJson, CompactWithKeysInOrder) {
  NativeCrashBatch b{kId, {"a \"q\" \\ /", "\xc3\xa9", "\x01"}};
  EXPECT_EQ(
      write_crash_batch_json(b),
      "{\"batchId\":\"" + kId + "\",\"lines\":[\"a \\\"q\\\" \\\\ /\",\"\xc3\xa9\",\"\\u0001\"]}");
  EXPECT_EQ(batch_json(b).dump(), write_crash_batch_json(b));
}

// ---- Reading the batch file ------------------------------------------------------------

TEST_F(Batches, BatchFileTable) {
  const std::string line8192(8192, 'x');
  const std::string line8193(8193, 'x');
  auto object = [](const std::string& id, const std::vector<std::string>& lines) {
    return write_crash_batch_json({id, lines});
  };
  Lines twenty(20, "l"), twenty_one(21, "l");
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<NativeCrashBatch> batch;  // nullopt: the error below
    std::string error;                      // the text, or kParseError's prefix
  };
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF";
  const Case cases[] = {
      {"valid", object(kId, {"a"}), NativeCrashBatch{kId, {"a"}}, ""},
      {"upper-case id is valid and kept", object(upper, {"a"}), NativeCrashBatch{upper, {"a"}}, ""},
      {"keys in any order, others ignored, blanks around",
       " { \"x\": 1, \"lines\": [\"b\"], \"batchId\": \"" + kId + "\", \"y\": {} } \n",
       NativeCrashBatch{kId, {"b"}}, ""},
      {"the array form", "[\"" + kId + "\",[\"c\",\"d\"]]", NativeCrashBatch{kId, {"c", "d"}}, ""},
      {"20 lines, 8,192 bytes", object(kId, {line8192}), NativeCrashBatch{kId, {line8192}}, ""},
      {"20 lines", object(kId, twenty), NativeCrashBatch{kId, twenty}, ""},
      {"31 digits", object(kId.substr(1), {"a"}), std::nullopt, "invalid native crash journal"},
      {"33 digits", object(kId + "0", {"a"}), std::nullopt, "invalid native crash journal"},
      {"not hexadecimal", object("g" + kId.substr(1), {"a"}), std::nullopt,
       "invalid native crash journal"},
      {"21 lines", object(kId, twenty_one), std::nullopt, "invalid native crash journal"},
      {"no lines", object(kId, {}), std::nullopt, "invalid native crash journal"},
      {"an empty line", object(kId, {"a", ""}), std::nullopt, "invalid native crash journal"},
      {"a line of 8,193 bytes", object(kId, {line8193}), std::nullopt,
       "invalid native crash journal"},
      {"not JSON", "not json", std::nullopt, kParseError},
      {"empty file", "", std::nullopt, kParseError},
      {"text after the value", object(kId, {"a"}) + "x", std::nullopt, kParseError},
      {"two values", object(kId, {"a"}) + object(kId, {"a"}), std::nullopt, kParseError},
      {"a duplicate key",
       "{\"batchId\":\"" + kId + "\",\"batchId\":\"" + kId + "\",\"lines\":[\"a\"]}", std::nullopt,
       "duplicate field `batchId`"},
      {"a duplicate nested key is fine",
       "{\"batchId\":\"" + kId + "\",\"lines\":[\"a\"],\"x\":{\"lines\":1,\"lines\":2}}",
       NativeCrashBatch{kId, {"a"}}, ""},
      {"missing lines", "{\"batchId\":\"" + kId + "\"}", std::nullopt, "missing field `lines`"},
      {"missing id", "{\"lines\":[\"a\"]}", std::nullopt, "missing field `batchId`"},
      {"id of another type", "{\"batchId\":5,\"lines\":[\"a\"]}", std::nullopt,
       "invalid type for `batchId`: expected a string, found number"},
      {"a line of another type", "{\"batchId\":\"" + kId + "\",\"lines\":[\"a\",1]}", std::nullopt,
       "invalid type for an element of `lines`: expected a string, found number"},
      {"an array of three", "[\"" + kId + "\",[\"a\"],1]", std::nullopt,
       "invalid length 3, expected an array of 2 elements"},
      {"a string", "\"x\"", std::nullopt,
       "invalid type: expected a crash batch object, found string"},
      {"invalid UTF-8 in a string", "{\"batchId\":\"" + kId + "\",\"lines\":[\"\xff\"]}",
       std::nullopt, kParseError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(batch(), c.bytes);
    auto got = read_crash_batch(batch());
    if (c.batch) {
      ASSERT_TRUE(got.ok()) << got.error();
      ASSERT_TRUE(got.value().has_value());
      EXPECT_EQ(*got.value(), *c.batch);
    } else {
      ASSERT_FALSE(got.ok());
      if (c.error == kParseError)
        EXPECT_EQ(got.error().rfind(kParseError, 0), 0u) << got.error();
      else
        EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST_F(Batches, TheCapIs332096Bytes) {
  // A valid batch padded with blanks to exactly the cap is read...
  std::string text = write_crash_batch_json({kId, {"a"}});
  write_file(batch(), text + std::string(kBatchFileCap - text.size(), ' '));
  auto at_cap = read_crash_batch(batch());
  ASSERT_TRUE(at_cap.ok()) << at_cap.error();
  EXPECT_EQ(at_cap.value()->lines, Lines{"a"});
  // ...one byte more is over the cap, without being parsed.
  write_file(batch(), text + std::string(kBatchFileCap + 1 - text.size(), ' '));
  EXPECT_EQ(read_crash_batch(batch()).error(), "native crash journal over cap");
  write_file(batch(), std::string(kBatchFileCap + 1, '{'));
  EXPECT_EQ(read_crash_batch(batch()).error(), "native crash journal over cap");
  write_file(batch(), std::string(1 << 20, 'x'));
  EXPECT_EQ(read_crash_batch(batch()).error(), "native crash journal over cap");
}

TEST_F(Batches, NoFileIsNoBatchAndOtherOpenErrorsAreReturned) {
  auto none = read_crash_batch(batch());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value().has_value());
  // Only a regular file is read: a folder, a FIFO (which would block the
  // open) or a link (which would be followed) is refused at once.
  std::filesystem::create_directory(batch());
  EXPECT_EQ(read_crash_batch(batch()).error(), "not a regular file");
  std::filesystem::remove(batch());
  ASSERT_EQ(::mkfifo(batch().c_str(), 0600), 0);
  EXPECT_EQ(read_crash_batch(batch()).error(), "not a regular file");
  std::filesystem::remove(batch());
  write_file(dir_ / "elsewhere.json", write_crash_batch_json({kId, {"a"}}));
  std::filesystem::create_symlink(dir_ / "elsewhere.json", batch());
  EXPECT_EQ(read_crash_batch(batch()).error(), "is a symbolic link");
}

// ---- Saving -------------------------------------------------------------------------

TEST_F(Batches, SaveWritesTheCompactFormAndLeavesNoTemporaryFile) {
  NativeCrashBatch b{kId, {"one", "two"}};
  ASSERT_TRUE(save_crash_batch(batch(), b).ok());
  EXPECT_EQ(read_file(batch()), write_crash_batch_json(b));
  EXPECT_EQ(strays(), std::vector<std::string>{});
  EXPECT_EQ(*read_crash_batch(batch()).value(), b);
}

TEST_F(Batches, SaveNeverReplacesAHeldBatch) {
  ASSERT_TRUE(save_crash_batch(batch(), {kId, {"held"}}).ok());
  const std::string other = "ffffffffffffffffffffffffffffffff";
  Status again = save_crash_batch(batch(), {other, {"new"}});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "File exists");
  EXPECT_EQ(read_crash_batch(batch()).value()->lines, Lines{"held"});
  EXPECT_EQ(strays(), std::vector<std::string>{});
}

TEST_F(Batches, AStaleTemporaryFileFailsOneSaveAndIsRemovedByIt) {
  const auto temp = batch_temp_path_for(batch(), kId);
  write_file(temp, "half a batch");
  Status first = save_crash_batch(batch(), {kId, {"a"}});
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "File exists");
  EXPECT_FALSE(std::filesystem::exists(temp));
  EXPECT_FALSE(std::filesystem::exists(batch()));
  EXPECT_TRUE(save_crash_batch(batch(), {kId, {"a"}}).ok());
  EXPECT_EQ(read_crash_batch(batch()).value()->lines, Lines{"a"});
}

TEST_F(Batches, SaveRefusesATextOverTheCap) {
  // Control characters take six bytes each in JSON: far over the cap.
  NativeCrashBatch b{kId, Lines(20, std::string(8192, '\x01'))};
  EXPECT_EQ(save_crash_batch(batch(), b).error(), "native crash journal over cap");
  EXPECT_FALSE(std::filesystem::exists(batch()));
  EXPECT_EQ(strays(), std::vector<std::string>{});
}

TEST_F(Batches, TheLargestSanitisedBatchFitsUnderTheCap) {
  // 20 lines of 8,192 bytes of the character JSON escapes (quotation marks).
  NativeCrashBatch b{kId, Lines(20, std::string(8192, '"'))};
  EXPECT_LT(write_crash_batch_json(b).size(), kBatchFileCap);
  ASSERT_TRUE(save_crash_batch(batch(), b).ok());
  EXPECT_EQ(*read_crash_batch(batch()).value(), b);
}

// ---- The commands through their states ---------------------------------------------------

TEST_F(Batches, PeekMakesABatchOnceAndHandsItOutUntilAcknowledged) {
  write_file(journal(), "[ovshell panic] @ a.cpp:1:1\n\t\n  b\x01\t c \n");
  auto first = peek_native_crashes(dir_.path());
  ASSERT_TRUE(first.ok()) << first.error();
  const auto& id = first.value()["batchId"].get_ref<const std::string&>();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  // Trimmed by the tail reader, then sanitised: "b\x01\t c" -> "b  c".
  EXPECT_EQ(first.value()["lines"], ordered_json({"[ovshell panic] @ a.cpp:1:1", "b  c"}));
  EXPECT_EQ(first.value().dump().rfind("{\"batchId\":", 0), 0u);
  EXPECT_EQ(read_file(journal()), "");  // emptied, not deleted
  EXPECT_EQ(read_file(batch()), first.value().dump());

  // Held: the same batch again; nothing is written.
  write_file(journal(), "later\n");
  age(batch());
  const long long written = mtime_ns(batch());
  auto second = peek_native_crashes(dir_.path());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value(), first.value());
  EXPECT_EQ(mtime_ns(batch()), written);
  EXPECT_EQ(read_file(journal()), "later\n");

  // Another id, and the same id in upper case, change nothing.
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(ack_native_crashes(dir_.path(), upper).value(), ordered_json(false));
  EXPECT_EQ(ack_native_crashes(dir_.path(), kId).value(), ordered_json(false));
  EXPECT_EQ(ack_native_crashes(dir_.path(), id + " ").value(), ordered_json(false));
  EXPECT_TRUE(std::filesystem::exists(batch()));

  EXPECT_EQ(ack_native_crashes(dir_.path(), id).value(), ordered_json(true));
  EXPECT_FALSE(std::filesystem::exists(batch()));
  EXPECT_EQ(ack_native_crashes(dir_.path(), id).value(), ordered_json(false));

  // Lines that arrived meanwhile make the next batch.
  auto third = peek_native_crashes(dir_.path());
  ASSERT_TRUE(third.ok());
  EXPECT_NE(third.value()["batchId"], first.value()["batchId"]);
  EXPECT_EQ(third.value()["lines"], ordered_json({"later"}));
  EXPECT_EQ(strays(), std::vector<std::string>{});
}

TEST_F(Batches, PeekGivesNullAndTouchesNothingWithoutLines) {
  struct Case {
    std::string name;
    std::optional<std::string> journal;
  };
  const Case cases[] = {
      {"no journal", std::nullopt},
      {"empty journal", ""},
      {"blank lines only", "\n  \n\t\r\n"},
      {"control characters only", "\x01\x02\n\x7f\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(journal());
    if (c.journal) write_file(journal(), *c.journal);
    auto got = peek_native_crashes(dir_.path());
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got.value(), ordered_json(nullptr));
    EXPECT_EQ(read_file(journal()), c.journal);
    EXPECT_FALSE(std::filesystem::exists(batch()));
  }
}

// A batch file that cannot be read would block the journal's lines for good:
// it is moved aside (kept as it was) and the command goes on without it.
TEST_F(Batches, AnUnreadableBatchFileIsMovedAsideAndTheCommandsGoOn) {
  const auto aside = dir_ / "client_crashes.pending.json.bad";
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::optional<std::string> kept;  // the bytes found aside afterwards
  };
  const std::string invalid = "{\"batchId\":\"abc\",\"lines\":[\"a\"]}";
  const std::string over_cap(kBatchFileCap + 1, ' ');
  const Case cases[] = {
      {"invalid", [&] { write_file(batch(), invalid); }, invalid},
      {"not JSON", [&] { write_file(batch(), "nope"); }, "nope"},
      {"over the cap", [&] { write_file(batch(), over_cap); }, over_cap},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(batch().c_str(), 0600), 0); }, std::nullopt},
      {"a folder", [&] { std::filesystem::create_directory(batch()); }, std::nullopt},
      {"a link",
       [&] {
         write_file(dir_ / "elsewhere.json", write_crash_batch_json({kId, {"a"}}));
         std::filesystem::create_symlink(dir_ / "elsewhere.json", batch());
       },
       std::nullopt},
  };
  for (bool by_ack : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (by_ack ? ", found by ack" : ", found by peek"));
      std::filesystem::remove_all(aside);
      write_file(journal(), "line\n");
      c.plant();
      if (by_ack) {
        auto ack = ack_native_crashes(dir_.path(), "abc");
        ASSERT_TRUE(ack.ok()) << ack.error();
        EXPECT_EQ(ack.value(), ordered_json(false));
        EXPECT_EQ(read_file(journal()), "line\n");
      }
      auto peek = peek_native_crashes(dir_.path());
      ASSERT_TRUE(peek.ok()) << peek.error();
      EXPECT_EQ(peek.value()["lines"], ordered_json({"line"}));
      EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(aside)));
      if (c.kept) {
        EXPECT_EQ(read_file(aside), c.kept);
      }
      // The new batch is a normal one: acknowledged, it goes.
      EXPECT_EQ(ack_native_crashes(dir_.path(), peek.value()["batchId"].get<std::string>()).value(),
                ordered_json(true));
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(batch())));
    }
  }
  EXPECT_EQ(read_file(dir_ / "elsewhere.json"), write_crash_batch_json({kId, {"a"}}));
}

// The JSON reader quotes the bytes it stopped at: in the line on the standard
// error stream and in a rejection they come escaped, so both stay UTF-8.
TEST_F(Batches, TheReadersTextEscapesTheBytesItQuotes) {
  for (const std::string& bytes : {std::string("\xFF"), std::string("{\"batchId\":\xC3(}"),
                                   std::string("[\"\xED\xA0\x80\"]")}) {
    SCOPED_TRACE(bytes);
    auto parsed = parse_crash_batch(bytes);
    ASSERT_FALSE(parsed.ok());
    EXPECT_TRUE(url::is_valid_utf8(parsed.error())) << parsed.error();

    write_file(journal(), "line\n");
    write_file(batch(), bytes);
    ::testing::internal::CaptureStderr();
    auto peek = peek_native_crashes(dir_.path());
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(peek.ok()) << peek.error();
    EXPECT_TRUE(url::is_valid_utf8(err)) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(read_file(dir_ / "client_crashes.pending.json.bad"), bytes);
    ASSERT_TRUE(
        ack_native_crashes(dir_.path(), peek.value()["batchId"].get<std::string>()).value());
  }
  EXPECT_NE(parse_crash_batch("\xFF").error().find("last read: '\\xFF'"), std::string::npos)
      << parse_crash_batch("\xFF").error();
}

// When the file cannot even be moved aside (a folder that is not empty holds
// the name), the commands reject with the read's error as before, and change
// nothing.
TEST_F(Batches, ABatchFileThatCannotBeMovedAsideStillRejects) {
  write_file(journal(), "line\n");
  write_file(batch(), "nope");
  std::filesystem::create_directories(dir_ / "client_crashes.pending.json.bad" / "occupied");
  auto peek = peek_native_crashes(dir_.path());
  auto ack = ack_native_crashes(dir_.path(), "abc");
  ASSERT_FALSE(peek.ok());
  ASSERT_FALSE(ack.ok());
  EXPECT_EQ(peek.error().rfind(kParseError, 0), 0u) << peek.error();
  EXPECT_EQ(ack.error(), peek.error());
  EXPECT_EQ(read_file(batch()), "nope");
  EXPECT_EQ(read_file(journal()), "line\n");
}

// An empty folder where the copy goes is taken away, and the file moved there.
TEST_F(Batches, AnEmptyFolderInTheWayOfTheCopyMakesRoomForIt) {
  write_file(journal(), "line\n");
  write_file(batch(), "nope");
  const auto aside = dir_ / "client_crashes.pending.json.bad";
  std::filesystem::create_directory(aside);
  auto peek = peek_native_crashes(dir_.path());
  ASSERT_TRUE(peek.ok()) << peek.error();
  EXPECT_EQ(read_file(aside), "nope");
  EXPECT_EQ(peek.value()["lines"], ordered_json::array({"line"})) << peek.value().dump();
}

TEST_F(Batches, AckWithoutABatchIsFalse) {
  EXPECT_EQ(ack_native_crashes(dir_.path(), kId).value(), ordered_json(false));
  EXPECT_EQ(ack_native_crashes(dir_.path(), "").value(), ordered_json(false));
}

TEST_F(Batches, JournalOpenErrorsReject) {
  std::filesystem::create_directory(journal());
  EXPECT_EQ(peek_native_crashes(dir_.path()).error(), "Is a directory");
  EXPECT_EQ(take_native_crashes(dir_.path()), ordered_json::array());
}

TEST_F(Batches, TakeEmptiesTheJournalAndLeavesTheBatchAlone) {
  EXPECT_EQ(take_native_crashes(dir_.path()), ordered_json::array());  // no journal
  EXPECT_FALSE(std::filesystem::exists(journal()));

  ASSERT_TRUE(save_crash_batch(batch(), {kId, {"held"}}).ok());
  const auto held = read_file(batch());
  std::string lines;
  for (int i = 0; i < 22; ++i) lines += " x" + std::to_string(i) + "\x01 \n";
  write_file(journal(), lines);
  auto taken = take_native_crashes(dir_.path());
  ASSERT_EQ(taken.size(), 20u);
  EXPECT_EQ(taken.front(), "x2\x01");  // trimmed, not sanitised
  EXPECT_EQ(taken.back(), "x21\x01");
  EXPECT_EQ(read_file(journal()), "");
  EXPECT_EQ(read_file(batch()), held);
  EXPECT_EQ(take_native_crashes(dir_.path()), ordered_json::array());
}

TEST(CrashCommands, WithoutADataFolder) {
  EXPECT_EQ(peek_native_crashes({}).error(), "client data folder is unavailable");
  EXPECT_EQ(ack_native_crashes({}, kId).error(), "client data folder is unavailable");
  EXPECT_EQ(take_native_crashes({}), ordered_json::array());
}

// ---- A failing random generator ---------------------------------------------------------

class FailingRandom final : public platform::RandomSource {
 public:
  platform::RandomStatus fill(std::span<std::uint8_t>) override {
    return platform::random_failure(EPERM);
  }
};

TEST_F(Batches, AFailingGeneratorRejectsAndKeepsTheLines) {
  write_file(journal(), "line\n");
  FailingRandom failing;
  platform::RandomSource* previous = platform::set_random_source_for_testing(&failing);
  auto got = peek_native_crashes(dir_.path());
  platform::set_random_source_for_testing(previous);
  ASSERT_FALSE(got.ok());
  // The error code in decimal (EPERM is 1), not its text.
  EXPECT_EQ(got.error(), "OS Error: 1");
  EXPECT_EQ(read_file(journal()), "line\n");
  EXPECT_FALSE(std::filesystem::exists(batch()));
  EXPECT_TRUE(peek_native_crashes(dir_.path()).ok());
}

// ---- Through the dispatcher ---------------------------------------------------------------

TEST_F(Batches, CommandsThroughTheDispatcher) {
  headless::Options options;
  options.data_dir = dir_.path();
  auto app = headless::build_headless_app(make_app_builder("bridge"), nullptr, options).value();
  using shell::Json;

  EXPECT_EQ(app->call("main", "peek_native_crashes").value(), Json(nullptr));
  write_file(journal(), "[ovshell panic] @ x.cpp:3:4\n");
  auto batch_answer = app->call("main", "peek_native_crashes");
  ASSERT_TRUE(batch_answer.ok()) << batch_answer.error();
  std::vector<std::string> keys;
  for (const auto& [k, v] : batch_answer.value().items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"batchId", "lines"}));
  const std::string id = batch_answer.value()["batchId"];

  auto missing = app->call("main", "ack_native_crashes");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "invalid args `batchId` for command `ack_native_crashes`: command ack_native_crashes "
            "missing required key batchId");
  EXPECT_EQ(app->call("main", "ack_native_crashes", Json{{"batchId", id}}).value(), Json(true));
  EXPECT_EQ(app->call("main", "ack_native_crashes", Json{{"batchId", id}}).value(), Json(false));

  write_file(journal(), "a\nb\n");
  EXPECT_EQ(app->call("main", "take_native_crashes").value(), Json::array({"a", "b"}));
  EXPECT_EQ(app->call("main", "take_native_crashes").value(), Json::array());
}

}  // namespace
}  // namespace ov::crash

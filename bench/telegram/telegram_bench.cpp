// What the Telegram bridge spends on one message in each direction.
//
// - Page to TDLib: intake (size check and parse), the request checks and the
//   compact, key-sorted text td_send receives, for a 1 KB request, a 4 MiB
//   request (one large text member, well inside the node limit) and four
//   4 MiB requests refused by the node and depth limits (a flat array, a
//   flat object, a message with too many entities, nested brackets): the
//   limits are checked while the text is parsed, so a refusal costs no more
//   than accepting a request of the same size.
// - TDLib to page: one output of 1 KB or 64 KB from the text td_receive gave
//   to the "ov://telegram" event as the shell sends it (the payload
//   serialised to JSON text), through the registry lookup; and reading the
//   output's "@client_id" alone, by the one-pass scan the loop uses against a
//   full parse into a tree.
//
// Run with --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
// for medians.
#include <benchmark/benchmark.h>

#include <string>

#include "src/telegram/receive_loop.h"
#include "src/telegram/request_checks.h"
#include "src/telegram/tdlib_output.h"

namespace {

using ov::shell::Json;
using namespace ov::telegram;

// ---- Inputs -------------------------------------------------------------------

// A sendMessage request of about `size` bytes: nested objects, a text with
// Cyrillic letters and as many formatting entities as fit.
std::string page_request(std::size_t size) {
  nlohmann::json entities = nlohmann::json::array();
  std::string text = "Привет, это проверка. ";
  while (text.size() < size / 3) text += "Привет, это проверка. ";
  nlohmann::json request = {
      {"@type", "sendMessage"},
      {"@extra", "req-17"},
      {"chat_id", -1001234567890},
      {"message_thread_id", 0},
      {"options", {{"@type", "messageSendOptions"}, {"disable_notification", false}}},
      {"input_message_content",
       {{"@type", "inputMessageText"},
        {"text", {{"@type", "formattedText"}, {"text", text}, {"entities", entities}}}}},
  };
  auto& list = request["input_message_content"]["text"]["entities"];
  while (request.dump().size() < size) {
    list.push_back({{"@type", "textEntity"},
                    {"offset", list.size() * 7},
                    {"length", 5},
                    {"type", {{"@type", "textEntityTypeBold"}}}});
  }
  return request.dump(1);  // with white space, as a page may send it
}

// A request of exactly 4 MiB whose one text member carries the size.
std::string large_request() {
  const std::string head =
      R"({"@type":"sendMessage","chat_id":1,"input_message_content":)"
      R"({"@type":"inputMessageText","text":{"@type":"formattedText","text":")";
  const std::string tail = R"("}}})";
  return head + std::string(kMaxRequestBytes - head.size() - tail.size(), 'x') + tail;
}

// 4 MiB of a flat array of zeros: refused at the 2,049th value.
std::string wide_request() {
  std::string text = "[0";
  while (text.size() + 3 < kMaxRequestBytes) text += ",0";
  return text + "]";
}

// 4 MiB of members of one object: refused at the 2,049th value.
std::string wide_object_request() {
  std::string text = R"({"@type":"x")";
  for (std::size_t i = 0; text.size() + 24 < kMaxRequestBytes; ++i)
    text += ",\"k" + std::to_string(i) + "\":0";
  return text + "}";
}

// A sendMessage request of nearly 4 MiB with far too many formatting
// entities: the page's own kind of request, refused by the node limit.
std::string many_entities_request() {
  std::string text = R"({"@type":"sendMessage","chat_id":1,"input_message_content":)"
                     R"({"@type":"inputMessageText","text":{"@type":"formattedText",)"
                     R"("text":"x","entities":[)";
  const std::string entity =
      R"({"@type":"textEntity","offset":0,"length":5,"type":{"@type":"textEntityTypeBold"}})";
  for (bool first = true; text.size() + entity.size() + 8 < kMaxRequestBytes; first = false)
    text += (first ? "" : ",") + entity;
  return text + "]}}}";
}

// 4 MiB of nested brackets: refused at depth 33.
std::string deep_request() {
  const std::size_t half = kMaxRequestBytes / 2;
  return std::string(half, '[') + std::string(half, ']');
}

// A TDLib update of about `size` bytes for client 1.
std::string tdlib_output(std::size_t size) {
  nlohmann::json messages = nlohmann::json::array();
  nlohmann::json update = {{"@type", "updateChatLastMessage"}, {"chat_id", 777000}};
  while (update.dump().size() < size) {
    messages.push_back({{"@type", "message"},
                        {"id", 1048576 + messages.size()},
                        {"sender_id", {{"@type", "messageSenderUser"}, {"user_id", 123456789}}},
                        {"date", 1765800000},
                        {"is_outgoing", false},
                        {"content",
                         {{"@type", "messageText"},
                          {"text",
                           {{"@type", "formattedText"},
                            {"text", "Сообщение номер " + std::to_string(messages.size())},
                            {"entities", nlohmann::json::array()}}}}}});
    update["last_message"] = {{"@type", "message"}, {"previous", messages}};
  }
  update["@client_id"] = 1;
  return update.dump();
}

// ---- Page to TDLib ------------------------------------------------------------

void run_request(benchmark::State& state, const std::string& text, bool expect_pass) {
  for (auto _ : state) {
    auto written = check_and_write_tdlib_request(text);
    if (written.ok() != expect_pass) {
      state.SkipWithError(written.ok() ? "passed" : written.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["request_bytes"] = static_cast<double>(text.size());
}

void BM_Request1KB(benchmark::State& state) { run_request(state, page_request(1024), true); }
void BM_Request4MiB(benchmark::State& state) { run_request(state, large_request(), true); }
void BM_Request4MiBTooManyNodes(benchmark::State& state) {
  run_request(state, wide_request(), false);
}
void BM_Request4MiBWideObject(benchmark::State& state) {
  run_request(state, wide_object_request(), false);
}
void BM_Request4MiBManyEntities(benchmark::State& state) {
  run_request(state, many_entities_request(), false);
}
void BM_Request4MiBTooDeep(benchmark::State& state) { run_request(state, deep_request(), false); }

BENCHMARK(BM_Request1KB);
BENCHMARK(BM_Request4MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Request4MiBTooManyNodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Request4MiBWideObject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Request4MiBManyEntities)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Request4MiBTooDeep)->Unit(benchmark::kMillisecond);

// ---- TDLib to page ------------------------------------------------------------

// A shell whose only work is what every backend does with an event: write
// the payload out as JSON text for the web view.
class SerializingApp final : public ov::shell::App {
 public:
  ov::Result<ov::shell::Window*> create_window(const ov::shell::WindowConfig&) override {
    return ov::fail("no windows");
  }
  ov::shell::Window* window(std::string_view) override { return nullptr; }
  std::vector<std::string> window_labels() const override { return {"main"}; }
  ov::Status emit(std::string_view, const Json&) override { return ov::ok_status(); }
  ov::Status emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    if (label != "main") return ov::ok_status();
    std::string text = payload.dump();
    benchmark::DoNotOptimize(text);
    sent_bytes += text.size() + event.size();
    return ov::ok_status();
  }
  ov::shell::ListenerId listen(std::string_view, ov::shell::EventHandler) override { return 0; }
  void unlisten(ov::shell::ListenerId) override {}
  ov::Result<ov::shell::Tray*> create_tray(ov::shell::TrayConfig) override {
    return ov::fail("no tray");
  }
  ov::shell::Tray* tray(std::string_view) override { return nullptr; }
  bool exit(int) override { return false; }
  void restart() override {}
  void run_on_main(std::function<void()> work) override { work(); }
  std::filesystem::path data_dir() const override { return {}; }
  std::filesystem::path resource_dir() const override { return {}; }
  std::vector<std::string> args() const override { return {}; }
  int run() override { return 0; }

  std::size_t sent_bytes = 0;
};

void run_routing(benchmark::State& state, std::size_t size) {
  SerializingApp app;
  TelegramState& telegram = app.state().emplace<TelegramState>(std::nullopt);
  for (int id = 1; id <= 8; ++id) {  // a full registry; the output is for client 1
    TelegramClient client;
    client.owner_label = id == 1 ? "main" : "other";
    client.vault_scope = "scope." + std::to_string(id);
    client.close_ack = std::make_shared<TelegramCloseAck>();
    client.td_client_id = id;
    telegram.registry.clients.emplace("tdc." + std::string(48, static_cast<char>('0' + id)),
                                      std::move(client));
  }
  const std::string output = tdlib_output(size);
  for (auto _ : state) {
    // The copy the loop takes of TDLib's buffer is part of the road.
    route_tdlib_output(app, telegram, std::string(output));
  }
  if (app.sent_bytes == 0) state.SkipWithError("nothing was emitted");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output.size()));
  state.counters["output_bytes"] = static_cast<double>(output.size());
}

void BM_Route1KB(benchmark::State& state) { run_routing(state, 1024); }
void BM_Route64KB(benchmark::State& state) { run_routing(state, 64 * 1024); }
BENCHMARK(BM_Route1KB);
BENCHMARK(BM_Route64KB)->Unit(benchmark::kMicrosecond);

template <std::optional<TdlibOutputHeader> (*Read)(std::string_view)>
void run_header(benchmark::State& state) {
  const std::string output = tdlib_output(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto header = Read(output);
    if (!header) {
      state.SkipWithError("no header");
      break;
    }
    benchmark::DoNotOptimize(header);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output.size()));
}

void BM_HeaderScan(benchmark::State& state) { run_header<scan_tdlib_output>(state); }
void BM_HeaderFullParse(benchmark::State& state) { run_header<parse_tdlib_output>(state); }
BENCHMARK(BM_HeaderScan)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_HeaderFullParse)->Arg(1024)->Arg(64 * 1024);

}  // namespace

BENCHMARK_MAIN();

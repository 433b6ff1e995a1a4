// Start-up: the eight managed objects, the configuration thread, the bridge
// text, the facilities and the whole of run_app on the headless shell,
// including its fatal paths.
#include "src/lib/run.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>

#include "base/version/version.h"
#include "bridge/bridge.h"
#include "config/startup_context.h"
#include "platform/headless/headless_app.h"
#include "src/lib/services/call_notification.h"
#include "src/lib/services/deep_links.h"
#include "src/lib/services/message_notification.h"
#include "src/lib/services/pending_update.h"
#include "src/lib/services/unread.h"
#include "src/telegram/telegram_state.h"
#include "src/voice_transcription/voice_transcription.h"

namespace ov {
namespace {

using headless::HeadlessApp;

std::unique_ptr<HeadlessApp> unstarted_app() {
  return headless::build_headless_app(make_app_builder("bridge")).value();
}

TEST(ManagedState, EightObjectsInOrderInTheirInitialState) {
  auto app = unstarted_app();  // before setup
  EXPECT_EQ(app->state().registration_order(),
            (std::vector<std::string>{"ov::Unread", "ov::PendingUpdate", "ov::PendingDeepLinks",
                                      "ov::DesktopMessageNotification",
                                      "ov::DesktopMessageNotificationWatchdog",
                                      "ov::DesktopCallNotification", "ov::telegram::TelegramState",
                                      "ov::voice::VoiceTranscriptionState"}));
  EXPECT_EQ(app->state<Unread>().count, 0u);
  auto& update = app->state<PendingUpdate>();
  EXPECT_FALSE(update.slot.has_value());
  EXPECT_FALSE(update.checking);
  EXPECT_FALSE(update.installing);
  auto& links = app->state<PendingDeepLinks>();
  EXPECT_TRUE(links.queue.empty());
  EXPECT_EQ(links.last_id, 0u);
  auto& card = app->state<DesktopMessageNotification>();
  EXPECT_FALSE(card.card.has_value());
  EXPECT_EQ(card.last_id, 0u);
  EXPECT_FALSE(card.ready);
  EXPECT_FALSE(app->state<DesktopMessageNotificationWatchdog>().slot.has_value());
  auto& call = app->state<DesktopCallNotification>();
  EXPECT_FALSE(call.call.has_value());
  EXPECT_EQ(call.last_id, 0u);
  EXPECT_FALSE(call.ready);
  auto& tg = app->state<telegram::TelegramState>();
  EXPECT_EQ(tg.runtime, nullptr);
  EXPECT_TRUE(tg.registry.clients.empty());
  EXPECT_TRUE(tg.vault.capabilities.empty());
  EXPECT_FALSE(tg.receive_loop_running.load());
  auto& voice = app->state<voice::VoiceTranscriptionState>();
  EXPECT_FALSE(voice.has_active_session());
  EXPECT_FALSE(voice.has_running_session());
}

TEST(ManagedStateDeathTest, SecondRegistrationNamesTheType) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  shell::AppBuilder builder = make_app_builder("bridge");
  builder.manage<Unread>([] { return std::make_unique<Unread>(); });
  EXPECT_DEATH(headless::build_headless_app(std::move(builder)).value(),
               "state for type ov::Unread is already managed");
}

TEST(ManagedStateDeathTest, UnregisteredLookupNamesTheType) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto app = headless::build_headless_app(shell::AppBuilder{}).value();
  EXPECT_DEATH(app->state<PendingDeepLinks>(),
               "state\\(\\) called before manage\\(\\) for ov::PendingDeepLinks");
  // A command body meeting an unregistered state: the same fatal error.
  shell::AppBuilder bare;
  bare.invoke_handler = make_app_builder("b").invoke_handler;
  auto app2 = headless::build_headless_app(std::move(bare)).value();
  EXPECT_DEATH((void)app2->call("main", "voice_transcription_status"),
               "state\\(\\) called before manage\\(\\) for ov::voice::VoiceTranscriptionState");
}

// ---- Configuration thread -----------------------------------------------------

TEST(ConfigurationThread, HasAnEightMebibyteStackAndItsOwnName) {
  struct Seen {
    std::size_t stack = 0;
    std::string name;
    bool other_thread = false;
  };
  auto main_id = pthread_self();
  Seen seen = on_configuration_thread<Seen>([main_id] {
    Seen s;
    pthread_attr_t attr;
    EXPECT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    EXPECT_EQ(pthread_attr_getstacksize(&attr, &s.stack), 0);
    pthread_attr_destroy(&attr);
    s.name = std::string(current_thread_name());
    s.other_thread = !pthread_equal(main_id, pthread_self());
    return s;
  });
  EXPECT_EQ(seen.stack, 8388608u);
  EXPECT_EQ(seen.name, "ov-config");
  EXPECT_TRUE(seen.other_thread);
}

TEST(ConfigurationThread, BuildsTheStartupRecord) {
  auto context = build_startup_context();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->config.identifier, "app.orvella.desktop");
}

#if !defined(__SANITIZE_ADDRESS__)
// Address space limited so that no 8 MiB stack fits: a real thread creation
// failure, reported with the system's text.
TEST(ConfigurationThreadDeathTest, UnstartableThreadIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        std::ifstream statm("/proc/self/statm");
        unsigned long pages = 0;
        statm >> pages;
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max =
            pages * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) + (2u << 20);
        setrlimit(RLIMIT_AS, &limit);
        on_configuration_thread<int>([] { return 1; });
      },
      "unable to create thread with 8MiB stack: (Resource temporarily unavailable|Cannot allocate "
      "memory)");
}
#endif

// ---- Bridge text ----------------------------------------------------------------

TEST(BridgeText, AllFivePlaceholdersAreFilledAndNothingElseChanges) {
  ::setenv("OV_SERVER", "  https://api.test.example///  ", 1);
  std::string text = build_bridge_text();
  ::unsetenv("OV_SERVER");
  for (auto token : bridge::kPlaceholders) EXPECT_EQ(text.find(token), std::string::npos) << token;
  EXPECT_NE(text.find("\"https://api.test.example\""), std::string::npos);
  EXPECT_NE(text.find("\"linux\""), std::string::npos);
  EXPECT_NE(text.find("\"" + app_version_string() + "\""), std::string::npos);
}

// ---- The whole of run_app -----------------------------------------------------

TEST(RunApp, ConfiguresBuildsRunsSetupAndEndsWithTheQuitItem) {
  ::unsetenv("OV_PROXY");
  HeadlessApp* seen = nullptr;
  bool states_before_setup = false;
  std::vector<shell::Facility> facilities;
  BuildApp build = [&](shell::AppBuilder builder,
                       std::shared_ptr<const config::StartupContext> context)
      -> Result<std::unique_ptr<shell::App>> {
    EXPECT_NE(context, nullptr);
    auto app = headless::build_headless_app(std::move(builder), std::move(context)).value();
    seen = app.get();
    states_before_setup =
        app->state().registration_order().size() == 8 && app->window_labels().empty();
    facilities = app->facilities();
    // When the loop runs: check the windows, then quit through the tray.
    app->run_on_main([app = app.get()] {
      EXPECT_EQ(app->window_labels().size(), 3u);
      const auto& scripts = app->headless_window("main")->config().init_scripts;
      ASSERT_EQ(scripts.size(), 1u);
      for (auto token : bridge::kPlaceholders)
        EXPECT_EQ(scripts[0].source.find(token), std::string::npos);
      app->tray_menu_select("quit");
    });
    return std::unique_ptr<shell::App>(std::move(app));
  };
  EXPECT_EQ(run_app(build), 0);
  EXPECT_NE(seen, nullptr);
  EXPECT_TRUE(states_before_setup);

  ASSERT_EQ(facilities.size(), 6u);
  ASSERT_TRUE(std::holds_alternative<shell::SingleInstanceSettings>(facilities[0]));
  EXPECT_TRUE(
      static_cast<bool>(std::get<shell::SingleInstanceSettings>(facilities[0]).on_second_instance));
  ASSERT_TRUE(std::holds_alternative<shell::WindowStateSettings>(facilities[1]));
  EXPECT_EQ(std::get<shell::WindowStateSettings>(facilities[1]).filename, ".window-state.json");
  EXPECT_EQ(std::get<shell::WindowStateSettings>(facilities[1]).flags, 63u);
  EXPECT_TRUE(std::holds_alternative<shell::NotificationSettings>(facilities[2]));
  ASSERT_TRUE(std::holds_alternative<shell::AutostartSettings>(facilities[3]));
  EXPECT_TRUE(std::get<shell::AutostartSettings>(facilities[3]).launch_args.empty());
  ASSERT_TRUE(std::holds_alternative<shell::DeepLinkSettings>(facilities[4]));
  EXPECT_EQ(std::get<shell::DeepLinkSettings>(facilities[4]).schemes,
            (std::vector<std::string>{"orvella", "ovpay"}));
  ASSERT_TRUE(std::holds_alternative<shell::UpdaterSettings>(facilities[5]));
  const auto& updater = std::get<shell::UpdaterSettings>(facilities[5]).settings;
  ASSERT_TRUE(updater.contains("endpoints"));
  EXPECT_EQ(updater["endpoints"].size(), 1u);
}

TEST(RunAppDeathTest, AShellThatCannotBeBuiltIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  BuildApp build = [](shell::AppBuilder, std::shared_ptr<const config::StartupContext>)
      -> Result<std::unique_ptr<shell::App>> { return fail("cannot open display"); };
  EXPECT_DEATH(run_app(build), "error while running Orvella desktop: cannot open display");
}

// No display is the user's session, not a fault: one line, exit code 1,
// and neither a panic report nor its source location.
TEST(RunApp, ABackendWithoutADisplayEndsWithOneLineAndOne) {
  BuildApp build =
      [](shell::AppBuilder,
         std::shared_ptr<const config::StartupContext>) -> Result<std::unique_ptr<shell::App>> {
    return fail(std::string(shell::kNoDisplay) + ": DISPLAY is not set");
  };
  ::testing::internal::CaptureStderr();
  const int code = run_app(build);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err,
            "error while running Orvella desktop: cannot open the display: DISPLAY is not set\n");
}

TEST(RunAppDeathTest, AFailingSetupIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A window labelled "main" already stands, so setup cannot create its own.
  BuildApp build = [](shell::AppBuilder builder,
                      std::shared_ptr<const config::StartupContext> context)
      -> Result<std::unique_ptr<shell::App>> {
    auto app = headless::build_headless_app(std::move(builder), std::move(context)).value();
    shell::WindowConfig squatter;
    squatter.label = "main";
    (void)app->create_window(squatter);
    return std::unique_ptr<shell::App>(std::move(app));
  };
  EXPECT_DEATH(run_app(build), "Failed to setup app: a window labelled 'main' already exists");
}

}  // namespace
}  // namespace ov

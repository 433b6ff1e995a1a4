// The page API scripts run in JavaScriptCore, the engine of the web view.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>
#include <vector>

#include "config/embedded_text.h"
#include "config/startup_context.h"
#include "tests/config/source_dir.h"

namespace {

// Owns one JavaScriptCore context per test; copying is deleted so the context is released exactly
// once, in the destructor.
class Js {
 public:
  Js() : context_(jsc_context_new()) {}
  ~Js() { g_object_unref(context_); }
  Js(const Js&) = delete;
  Js& operator=(const Js&) = delete;

  // Runs `source`; returns the exception text, or "" when none was thrown.
  std::string run(std::string_view source, const char* uri = "test.js") {
    JSCValue* value = jsc_context_evaluate_with_source_uri(
        context_, source.data(), static_cast<gssize>(source.size()), uri, 1);
    // The result value is not used; success is read from the context's pending exception.
    g_object_unref(value);
    JSCException* exception = jsc_context_get_exception(context_);
    if (exception == nullptr) return "";
    std::string text = jsc_exception_get_message(exception);
    // Clearing stops a later run from reporting this exception again.
    jsc_context_clear_exception(context_);
    // An exception with an empty message still yields non-empty text, so "" always means success.
    return text.empty() ? "exception" : text;
  }

  std::string text_of(const char* expression) {
    // Length -1 tells the engine the expression ends at its NUL.
    JSCValue* value = jsc_context_evaluate(context_, expression, -1);
    char* raw = jsc_value_to_string(value);
    // A null result becomes empty text, and the raw string is freed in either case.
    std::string text = raw != nullptr ? raw : "";
    g_free(raw);
    g_object_unref(value);
    return text;
  }

 private:
  JSCContext* context_;
};

const std::vector<ov::config::PageApiScript>& scripts() {
  // Built once from the embedded assets and shared by every test for the rest of the process.
  static const auto kScripts =
      ov::config::generated_context(ov::config::embedded_assets()).page_api_scripts;
  return kScripts;
}

TEST(PageApiScripts, SixScriptsInTheirOrderAsTheirFilesHoldThem) {
  std::vector<std::string> names;
  for (const auto& script : scripts()) {
    names.emplace_back(script.name);
    EXPECT_EQ(script.source,
              ov::config::test::read_source_file("config/page_api/" + names.back() + ".js"));
  }
  // The order is the order in which the generated context lists them.
  EXPECT_EQ(names, (std::vector<std::string>{"core", "autostart", "deep-link", "notification",
                                             "updater", "window-state"}));
}

TEST(PageApiScripts, DoNothingWithoutTheGlobalPageApiObject) {
  Js js;
  // Global names are compared before and after all scripts run, so any global a script adds
  // without the page API object fails the test.
  const std::string before = js.text_of("Object.getOwnPropertyNames(globalThis).sort().join()");
  for (const auto& script : scripts()) EXPECT_EQ(js.run(script.source), "") << script.name;
  EXPECT_EQ(js.text_of("Object.getOwnPropertyNames(globalThis).sort().join()"), before);
  EXPECT_EQ(js.text_of("typeof globalThis.__OVSHELL__"), "undefined");
}

TEST(PageApiScripts, EachFacilityAttachesOneObjectToTheGlobalPageApiObject) {
  Js js;
  // Creating the global object first lets each script attach its facility.
  ASSERT_EQ(js.run("globalThis.__OVSHELL__ = {};"), "");
  std::size_t expected_members = 0;
  for (const auto& script : scripts()) {
    EXPECT_EQ(js.run(script.source), "") << script.name;
    // The core script adds no member and each later one adds one, so after six scripts there are
    // 5.
    if (script.name != "core") ++expected_members;
    EXPECT_EQ(js.text_of("Object.keys(globalThis.__OVSHELL__).length"),
              std::to_string(expected_members))
        << script.name;
  }
  // Running them twice (a second document start) keeps what is there.
  for (const auto& script : scripts()) EXPECT_EQ(js.run(script.source), "") << script.name;
  // A second run of all six must neither fail nor add members.
  EXPECT_EQ(js.text_of("Object.keys(globalThis.__OVSHELL__).length"), "5");
}

}  // namespace

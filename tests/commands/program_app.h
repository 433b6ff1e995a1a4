// The headless shell with the program's own builder (`make_app_builder`) and
// its facilities installed the way every shell backend installs them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "config/startup_context.h"
#include "platform/headless/headless_app.h"
#include "platform/plugins/plugins.h"
#include "src/lib/run.h"

namespace ov::commands {

inline std::unique_ptr<headless::HeadlessApp> program_app() {
  auto app = headless::build_headless_app(make_app_builder("bridge"));
  EXPECT_TRUE(app.ok()) << (app.ok() ? "" : app.error());
  if (!app.ok()) return nullptr;
  static const config::StartupContext context =
      config::generated_context(config::embedded_assets());
  plugins::install_facilities(**app, (*app)->facilities(), context);
  return std::move(app).value();
}

// The program's app with the bridge that start-up makes (the stored session
// as its seed), its setup run: the main window exists.
inline std::unique_ptr<headless::HeadlessApp> started_program_app() {
  ::unsetenv("OV_PROXY");
  auto app = headless::build_headless_app(make_app_builder(build_bridge_text()));
  EXPECT_TRUE(app.ok()) << (app.ok() ? "" : app.error());
  if (!app.ok()) return nullptr;
  auto status = (*app)->start();
  EXPECT_TRUE(status.ok()) << (status.ok() ? "" : status.error());
  return std::move(app).value();
}

}  // namespace ov::commands

#include "serve.h"

#include <spawn.h>
#include <sys/wait.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/exit_status.h"
#include "io/interrupt.h"
#include "io/standard_output.h"
#include "options.h"
#include "serve/server.h"

extern char** environ;

namespace skinmark::cli {
namespace {

using console::ExitStatus;

int usageError(const std::string& reason) { return subcommandUsageError("serve", reason); }

// xdg-open URL, run directly (no shell), and reaped in the background.
void openBrowser(const std::string& url) {
  std::vector<char*> argv = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()),
                             nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv.data(), environ) != 0) {
    console::printWarning("--open", "xdg-open cannot be run; open the address by hand");
    return;
  }
  std::thread([pid] {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }).detach();
}

}  // namespace

int runServe(int argc, const char* const* argv) {
  CLI::App app(
      "Serves the inputs to a page in the browser: each picture and video beside\nits marked "
      "copy and mask, the pixel under the pointer explained, and a\nrule designer whose rule "
      "can be exported for --rule.",
      "skinmark serve");
  serve::ServeSettings settings;
  bool open = false;
  app.add_option("INPUT", settings.inputs,
                 "Picture or video files, or folders of them (walked as\nskinmark -r walks them)")
      ->type_name("PATH")
      ->required();
  app.add_option("--port", settings.port, "The port to listen on (default: a free one)")
      ->type_name("N")
      ->check(CLI::Range(0, 65535));
  app.add_option("--host", settings.host,
                 "The address to listen on (default: 127.0.0.1, this\nmachine only); any other "
                 "is warned of")
      ->type_name("ADDR");
  app.add_flag("--open", open, "Open the address in the browser too (xdg-open)");
  Options ruleSettings = batch::defaultOptionSettings(batch::Surface::kCommandLine);
  addRuleOptions(app, ruleSettings);
  addTableOption(app, ruleSettings, batch::Option::kMaxPixels);
  app.footer(
      "The server prints one line, 'skinmark: serving http://127.0.0.1:PORT/?token=TOKEN',\n"
      "on standard error: every request needs the token. It reads the inputs and\n"
      "writes nothing; SIGINT or SIGTERM stops it.\n\n"
      "Examples:\n"
      "  skinmark serve photos/\n"
      "  skinmark serve --open --hue 340:20 holiday.jpg clip.mp4\n");
  if (const std::optional<int> status = parseSubcommand(app, "serve", argc - 1, argv + 1))
    return *status;
  settings.rule = ruleSettings.batch.rule;
  settings.maxPixels = ruleSettings.batch.maxPixels;

  io::installInterruptHandlers();
  serve::Server server;
  if (Status s = server.start(settings); !s) return usageError(s.reason());
  if (settings.host != serve::kDefaultHost) {
    console::printWarning("--host " + settings.host,
                          "the server can be reached from other machines; anyone with the "
                          "address and its token can see the inputs");
  }
  std::fprintf(stderr, "skinmark: serving %s\n", server.url().c_str());
  std::fflush(stderr);
  if (open) openBrowser(server.url());

  std::future<Status> served = std::async(std::launch::async, [&server] { return server.run(); });
  // The first signal only sets the flag (io/interrupt.h); a second ends
  // the process at once.
  while (io::interruptSignal() == 0 &&
         served.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
  }
  // stop() may come before run() has begun listening: repeated until it ends.
  do {
    server.stop();
  } while (served.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready);
  if (Status s = served.get(); !s) {
    console::printError("", s.reason());
    return static_cast<int>(ExitStatus::kSomeFailed);
  }
  const int signal = io::interruptSignal();
  return signal != 0 ? console::interruptedStatus(signal) : static_cast<int>(ExitStatus::kSuccess);
}

}  // namespace skinmark::cli

// An output in progress in FOLDER, then a first and a second signal to
// itself, as a user pressing Ctrl-C twice. Prints, after the first, the
// signal noted and whether the temporary file is still there; the second
// must end the process by that signal, with the temporary file removed,
// before the last line is printed. Exits 2 on a wrong command line, 3 when
// the output cannot be started.
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "io/atomic_output.h"
#include "io/interrupt.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: interrupt_probe FOLDER\n");
    return 2;
  }
  skinmark::io::installInterruptHandlers();
  skinmark::io::AtomicOutput output;
  if (const skinmark::Status created =
          skinmark::io::AtomicOutput::create(std::string(argv[1]) + "/out.png", false, output);
      !created) {
    std::fprintf(stderr, "interrupt_probe: %s\n", created.reason().c_str());
    return 3;
  }
  ::raise(SIGINT);
  std::printf("after first: signal %d, temporary file %s\n", skinmark::io::interruptSignal(),
              std::filesystem::exists(output.tempPath()) ? "kept" : "gone");
  std::fflush(stdout);
  ::raise(SIGTERM);
  std::printf("still running after the second signal\n");
  return 0;
}

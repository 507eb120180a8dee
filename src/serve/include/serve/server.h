#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/picture_io.h"
#include "skinmark/rule.h"
#include "skinmark/status.h"

// `skinmark serve`: a local web server that shows the inputs, their marked
// copies and masks for any rule, and explains single pixels, for the page
// built into the program. Nothing a request names is ever opened as a
// path: the inputs are found once, when the server starts, and addressed by
// their index. Nothing is written anywhere; decoded pictures and outputs
// are kept in memory, within a byte bound.
namespace skinmark::serve {

// The loopback address the server binds unless told otherwise.
inline constexpr const char* kDefaultHost = "127.0.0.1";

struct ServeSettings {
  std::vector<std::string> inputs;  // as `skinmark -r` takes them
  std::string host = kDefaultHost;
  int port = 0;  // 0: a free port
  Rule rule;     // the rule of every request that gives none of its own
  std::uint64_t maxPixels = io::kDefaultMaxPixels;
  // Bytes of decoded pictures and encoded outputs kept for later requests.
  std::size_t cacheBytes = std::size_t{512} << 20;
  // Requests handled at once, and connections left waiting for a handler
  // beyond them; any more are answered 503 at once.
  int workers = 8;
  int queued = 64;
};

// The largest request body (a rule file being imported) and the longest
// request line the server reads.
inline constexpr std::size_t kMaxRequestBody = 64 * 1024;

class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Finds the inputs and binds the address. Fails, with the reason, when the
  // address cannot be bound or an argument is refused.
  Status start(const ServeSettings& settings);
  // The address to open: http://HOST:PORT/?token=TOKEN. Set by start().
  const std::string& url() const;
  int port() const;
  // Serves until stop(); call on one thread after start().
  Status run();
  // Makes run() return once the requests in hand are answered. Safe from
  // any thread, and before run() has begun.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace skinmark::serve

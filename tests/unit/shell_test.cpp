// The shell's logic without a display: bridge key and requests, the access
// gate, local-origin paths.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include "shell/access.h"
#include "shell/bridge.h"
#include "shell/local_origin.h"
#include "shell/shell.h"
#include "src/lib/launcher.h"

namespace pelro::trellis {
namespace {

// The 85 characters of the Z85 alphabet. A key that holds any character outside them fails the
// check below.
constexpr std::string_view kZ85Alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

TEST(BridgeKey, EachKeyIsNewAndWrittenInZ85) {
  std::set<std::string> keys;
  for (int i = 0; i < 8; ++i) {
    auto key = make_bridge_key();
    ASSERT_TRUE(key.has_value());
    // Z85 writes every 4 bytes as 5 characters, so a 20-character key carries 16 bytes.
    EXPECT_EQ(key->size(), 20u);
    EXPECT_EQ(key->find_first_not_of(kZ85Alphabet), std::string::npos) << *key;
    keys.insert(*key);
  }
  // All eight keys go into a set, so fewer than eight entries means two calls returned the same
  // key.
  EXPECT_EQ(keys.size(), 8u);
}

TEST(BridgeKey, ScriptCarriesTheKeyAndTheOsName) {
  // The key and the OS name must each appear single-quoted in the script, and the placeholder
  // token must no longer appear anywhere in it.
  const std::string script = make_bridge_script("abcdefghij0123456789", "windows");
  EXPECT_NE(script.find("'abcdefghij0123456789'"), std::string::npos);
  EXPECT_NE(script.find("'windows'"), std::string::npos);
  EXPECT_EQ(script.find("__TRELLIS_BRIDGE_KEY__"), std::string::npos);
}

// A key one character short, a key with its last character changed, and an empty key are all
// refused; only the same 20 characters match.
TEST(BridgeKey, MatchesOnlyTheWholeKey) {
  EXPECT_TRUE(bridge_key_matches("abcdefghij0123456789", "abcdefghij0123456789"));
  EXPECT_FALSE(bridge_key_matches("abcdefghij0123456789", "abcdefghij012345678"));
  EXPECT_FALSE(bridge_key_matches("abcdefghij0123456789", "abcdefghij012345678A"));
  EXPECT_FALSE(bridge_key_matches("abcdefghij0123456789", ""));
}

TEST(BridgeRequest, ReadsWhatTheRelayDelivers) {
  // The relay's message is JSON whose body field is itself JSON text. The request is read in two
  // layers: the origin comes from the outer object, and id, cmd, args and key come from the
  // decoded body.
  auto request = parse_bridge_request(
      R"({"origin":"trellis://trellis.localhost","body":"{\"id\":7,\"cmd\":\"phien_ban\",\"args\":{\"a\":1},\"key\":\"k\"}"})");
  ASSERT_TRUE(request.has_value()) << request.error();
  EXPECT_EQ(request->origin, "trellis://trellis.localhost");
  EXPECT_EQ(request->id, 7u);
  EXPECT_EQ(request->command, "phien_ban");
  EXPECT_EQ(request->args["a"], 1);
  EXPECT_EQ(request->key, "k");
}

TEST(BridgeRequest, RefusesMalformedMessages) {
  // Refused here: empty or non-JSON text, an outer array, a missing origin, a body that is an
  // array, a missing id, a negative id, a non-string cmd and a non-string origin.
  for (const char* message : {
           "", "[]", "not json", R"({"body":"{}"})", R"({"origin":"x","body":"[]"})",
           R"({"origin":"x","body":"{\"cmd\":\"a\"}"})", R"({"origin":"x","body":"{\"id\":-1,\"cmd\":\"a\"}"})",
           R"({"origin":"x","body":"{\"id\":1,\"cmd\":5}"})", R"({"origin":5,"body":"{\"id\":1,\"cmd\":\"a\"}"})"}) {
    EXPECT_FALSE(parse_bridge_request(message).has_value()) << message;
  }
}

TEST(BridgeAnswer, CarriesInvalidUtf8AsReplacementCharacters) {
  // The byte 0xFF is not valid UTF-8. The answer carries it as U+FFFD, the three bytes EF BF BD,
  // so the JSON stays valid.
  const std::string answer = bridge_answer(3, true, std::string("a\xff"));
  EXPECT_EQ(answer, "{\"id\":3,\"ok\":true,\"value\":\"a\xEF\xBF\xBD\"}");
  // A refusal puts the message under "error", and the keys come out in alphabetical order: error,
  // id, ok.
  EXPECT_EQ(bridge_answer(4, false, "x"), R"({"error":"x","id":4,"ok":false})");
}

// Only the trellis scheme with exactly the host trellis.localhost counts as local. Another scheme,
// another host, a longer host that merely starts with it, "null" and empty text all do not.
TEST(CallOrigin, OnlyTheLocalOriginIsLocal) {
  struct Case {
    const char* address;
    bool local;
  } cases[] = {
      {"trellis://trellis.localhost", true},
      {"trellis://trellis.localhost:8080", true},  // the port is not compared
      {"http://trellis.localhost", false},
      {"https://pelro.vn", false},
      {"trellis://evil.localhost", false},
      {"trellis://trellis.localhost.evil.com", false},
      {"null", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_call_origin(c.address).local, c.local) << c.address;
}

// Two plugin commands are granted to the local origin in window main. window|title is also denied
// from the local origin with no window pattern, and the gate test below expects that deny to win.
GrantTable sample_grants() {
  GrantTable table;
  CommandGrant local_main{LocalOrigin{}, {WildcardPattern("main")}, {}, std::nullopt};
  table.allowed["plugin:app|version"] = {local_main};
  table.allowed["plugin:window|title"] = {local_main};
  table.denied["plugin:window|title"] = {CommandGrant{LocalOrigin{}, {}, {}, std::nullopt}};
  return table;
}

TEST(AccessGate, DecidesEachCallByOriginWindowAndGrant) {
  const GrantTable table = sample_grants();
  const CallOrigin local{true, "trellis://trellis.localhost"};
  const CallOrigin remote{false, "https://pelro.vn"};
  struct Case {
    const char* command;
    const CallOrigin* origin;
    const char* window;
    bool proceed;
    const char* error;
  } cases[] = {
      {"phien_ban", &local, "main", true, ""},        // own commands need no grant from the local origin
      {"anything_else", &local, "other", true, ""},   // …and go on to the program's handler
      {"phien_ban", &remote, "main", false, "Command phien_ban not allowed by ACL"},
      {"plugin:app|version", &local, "main", true, ""},
      {"plugin:app|version", &remote, "main", false, "Command plugin:app|version not allowed by ACL"},
      {"plugin:app|version", &local, "other", false, "Command plugin:app|version not allowed by ACL"},
      {"plugin:app|version|x", &local, "main", false, "Command plugin:app|version|x not allowed by ACL"},
      {"plugin:App|version", &local, "main", false, "Command plugin:App|version not allowed by ACL"},
      {"Plugin:app|version", &local, "main", true, ""},  // not a plugin command at all
      {"plugin:window|title", &local, "main", false, "Command plugin:window|title not allowed by ACL"},
      {"plugin:opener|open_url", &local, "main", false, "Command plugin:opener|open_url not allowed by ACL"},
      {"plugin:__TRELLIS_CHANNEL|fetch", &remote, "main", true, ""},
  };
  for (const auto& c : cases) {
    // The window name is passed for both of the last two arguments.
    auto decision = check_page_call(table, c.command, *c.origin, c.window, c.window);
    EXPECT_EQ(decision.proceed, c.proceed) << c.command << " in " << c.window;
    EXPECT_EQ(decision.error, c.error) << c.command;
  }
  // 30 is the length of "plugin:__TRELLIS_CHANNEL|fetch", which the last case lets through from a
  // remote origin with no grant at all.
  EXPECT_EQ(kChannelFetchCommand.size(), 30u);
}

TEST(AccessGate, RemoteGrantsMatchTheirUrlPattern) {
  struct Case {
    const char* pattern;
    const char* address;
    bool matches;
  } cases[] = {
      {"https://pelro.vn", "https://pelro.vn", true},
      {"https://pelro.vn/*", "https://pelro.vn", true},
      {"https://pelro.vn", "http://pelro.vn", false},
      {"https://pelro.vn", "https://pelro.vn:8443", false},  // no port in the pattern: the default one only
      {"https://pelro.vn:*", "https://pelro.vn:8443", true},
      {"https://*.pelro.vn", "https://a.b.pelro.vn", true},
      {"https://*.pelro.vn", "https://pelro.vn", false},
      {"https://*.pelro.vn", "https://evilpelro.vn", false},
      {"HTTPS://PELRO.VN", "https://pelro.vn", true},
      {"*://pelro.vn", "http://pelro.vn", true},
      {"https://pelro.vn/choi", "https://pelro.vn", false},  // a page address is an origin: path "/"
      {"https://pelro.vn", "https://pelro.vn.evil.com", false},
      // Syntax beyond whole-URL wildcards matches nothing.
      {"https://(pelro|evil).vn", "https://pelro.vn", false},
      {"https://pelro.vn/:path", "https://pelro.vn", false},
      {"https://*.vn?x", "https://pelro.vn", false},
      {"pelro.vn", "https://pelro.vn", false},
      {"https://user@pelro.vn", "https://pelro.vn", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(url_pattern_matches(c.pattern, c.address), c.matches) << c.pattern << " ~ " << c.address;

  GrantTable table;
  // A grant for remote origins under pelro.vn. A call from id.pelro.vn passes, while the local
  // origin is refused for the same command and window because it is not a remote origin.
  table.allowed["plugin:app|name"] = {CommandGrant{RemoteOrigin{"https://*.pelro.vn"}, {WildcardPattern("main")}, {}, {}}};
  const CallOrigin sub{false, "https://id.pelro.vn"};
  const CallOrigin local{true, "trellis://trellis.localhost"};
  EXPECT_TRUE(check_page_call(table, "plugin:app|name", sub, "main", "main").proceed);
  EXPECT_FALSE(check_page_call(table, "plugin:app|name", local, "main", "main").proceed);
}

TEST(AccessGate, SplitsPluginCommands) {
  struct Case {
    const char* text;
    const char* name;
    const char* command;
  } cases[] = {
      {"plugin:app|version", "app", "version"},
      {"plugin:app", "app", ""},
      {"plugin:app|version|extra", "app", "version"},
      {"plugin:|x", "", "x"},
  };
  // The name runs from after "plugin:" to the first '|', and the command runs to the next '|'.
  // Anything later is dropped, and an absent part comes back empty.
  for (const auto& c : cases) {
    auto split = split_plugin_command(c.text);
    ASSERT_TRUE(split.has_value()) << c.text;
    EXPECT_EQ(split->name, c.name);
    EXPECT_EQ(split->command, c.command);
  }
  // Text without the "plugin:" prefix gives no split at all.
  EXPECT_FALSE(split_plugin_command("phien_ban").has_value());
}

TEST(LocalOrigin, MapsRequestPathsAndTypes) {
  // An empty path and "/" both serve the start page. Other paths are kept as given, case included.
  // The content type follows the extension, with application/octet-stream for unknown extensions.
  EXPECT_EQ(asset_path_for(""), "/index.html");
  EXPECT_EQ(asset_path_for("/"), "/index.html");
  EXPECT_EQ(asset_path_for("/logo.png"), "/logo.png");
  EXPECT_EQ(asset_path_for("/INDEX.HTML"), "/INDEX.HTML");
  EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("/logo.png"), "image/png");
  EXPECT_EQ(content_type_for("/unknown.bin"), "application/octet-stream");
}

}  // namespace
}  // namespace pelro::trellis

namespace pelro::trellis {
namespace {

TEST(RunTime, TasksThatNeverEndDoNotStarveLaterOnes) {
  // Tasks blocked for good (an update check whose server never answers) must
  // not keep later tasks, such as serving the start page, from running. The
  // state lives on the heap: the blocked tasks may outlive this test's frame.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    int blocked = 0;
    int finished = 0;
  };
  auto gate = std::make_shared<Gate>();
  // Twice the run-time threads plus three, so with 4 threads there are 11 blocked tasks. That is
  // more blocked tasks than there are threads, so a pool bounded by its thread count would have
  // none left for the task spawned after them.
  const int count = 2 * static_cast<int>(run_time_threads()) + 3;
  for (int i = 0; i < count; ++i) {
    auto started = spawn([gate] {
      std::unique_lock lock(gate->mutex);
      ++gate->blocked;
      gate->changed.notify_all();
      // Each task sleeps until release is set; the predicate keeps a spurious wakeup from letting
      // it through early.
      gate->changed.wait(lock, [&] { return gate->release; });
      ++gate->finished;
      gate->changed.notify_all();
    });
    ASSERT_TRUE(started) << started.error();
  }
  auto ran = std::make_shared<std::promise<void>>();
  // Spawned after every blocked task; it has to run within 30 seconds while they all still wait.
  ASSERT_TRUE(spawn([ran] { ran->set_value(); }));
  EXPECT_EQ(ran->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  std::unique_lock lock(gate->mutex);
  // All count tasks must have reached their wait before release, so none can arrive afterward and
  // miss the notification.
  EXPECT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate->blocked == count; }));
  gate->release = true;
  gate->changed.notify_all();
  // finished reaching blocked shows that every released task woke and ran to its end.
  EXPECT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate->finished == gate->blocked; }));
}

}  // namespace
}  // namespace pelro::trellis

namespace pelro::trellis {
namespace {

// Keeps the answer of one page call.
class RecordingChannel : public ReplyChannel {
 public:
  // The last answer sent: refusals get the "rejected: " prefix, and string payloads are kept
  // without their JSON quotes.
  std::string answer_text;

 protected:
  void send(bool ok, const nlohmann::json& payload) override {
    // Only a string payload is unwrapped; any other JSON value is written with dump.
    answer_text = (ok ? "" : "rejected: ") + (payload.is_string() ? payload.get<std::string>() : payload.dump());
  }
};

// In a process whose every worker is busy and that cannot start another
// thread (its address space is full), the update command answers "loi: " and
// the system's reason instead of throwing out of the dispatcher (which runs in
// a GTK callback, where an exception ends the launcher).
[[noreturn]] void update_command_without_a_thread() {
  // A shared future lets every worker task wait on the same promise. The promise is never set, and
  // the process ends with _exit, so the workers stay blocked throughout.
  auto gate = std::make_shared<std::promise<void>>();
  auto released = gate->get_future().share();
  auto blocked = std::make_shared<std::atomic<int>>(0);
  const int workers = static_cast<int>(run_time_threads());
  for (int i = 0; i < workers; ++i) {
    // One blocked task per run-time thread, so no worker is free for the update command. Exit code
    // 2 marks a spawn that failed.
    if (!spawn([released, blocked] { ++*blocked; released.wait(); })) _exit(2);
  }
  while (*blocked < workers) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // Room for small allocations, none for a thread's stack.
  long vm_kib = 0;
  std::ifstream status("/proc/self/status");
  // VmSize in /proc/self/status gives the current address space in KiB.
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmSize:")) vm_kib = std::stol(line.substr(7));
  // The limit is 2048 KiB above the current size: with VmSize 100000 it is (100000 + 2048) × 1024
  // = 104,497,152 bytes.
  const rlim_t limit = static_cast<rlim_t>(vm_kib + 2048) * 1024;
  const rlimit address_space{limit, limit};
  // Exit code 3 marks a size that could not be read or a limit that could not be set, so that
  // failure is told apart from the command's own result.
  if (vm_kib == 0 || setrlimit(RLIMIT_AS, &address_space) != 0) _exit(3);

  auto channel = std::make_shared<RecordingChannel>();
  PageCall call;
  call.command = "cap_nhat";
  call.reply = Reply(channel);
  // The command must report that it handled the call and must have sent an answer. The line
  // printed to stderr is what EXPECT_EXIT matches.
  const bool handled = dispatch_page_command(std::move(call));
  std::fprintf(stderr, "handled %d, answer: %s\n", handled, channel->answer_text.c_str());
  _exit(handled && channel->answered() ? 0 : 1);
}

TEST(RunTime, UpdateCommandWithoutAThreadAnswersWithTheReason) {
  // The threadsafe style re-runs the test binary in the child up to this statement instead of
  // forking the current process, so the child does not inherit this process's running threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // "Resource temporarily unavailable" is the system text for EAGAIN, the error that thread
  // creation reports when it cannot get resources such as a stack.
  EXPECT_EXIT(update_command_without_a_thread(), testing::ExitedWithCode(0),
              "handled 1, answer: loi: cannot start a thread: Resource temporarily unavailable");
}

}  // namespace
}  // namespace pelro::trellis

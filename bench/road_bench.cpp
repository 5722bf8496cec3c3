// The main road on real parts, cut into its stages: the test build of the application under the
// X server, its microphone the sound server's null sink, the providers at a local fake server, and
// another program's focused text entry. Each round plays a second of tone into the sink between
// the record button's two commands and waits for the cleaned text in the entry.
//
// The stages are seen from outside the application, on this process's one clock: the lines the
// application writes to its diagnostic log (watched with inotify), the requests as the fake
// server answered them, and what the X server did (the RECORD extension: who took the clipboard,
// the Control key, the entry's clipboard request and the answer to it).
//
// KESTROVA_ROAD_APP names another build of the test application to measure instead of this one's.
//
// Goal: stop command to text in the entry, provider time excluded, median at most 40 ms and worst
// of 20 at most 50 ms. The first round (the application's first dictation) is shown apart, and is
// to be within 10 ms of the median. Over a slow link (below), the speech request is to leave
// within 5 ms of the WAV being ready, in the first round and the later ones alike.
//
// A round whose marks do not all arrive within the wait limit counts as failed (the counter
// "failed_rounds", and a line on standard error); the run goes on.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

// Every X header before the first project header: Xlib's Status macro is undefined after them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>
#undef Status  // Xlib's macro would hide the project's Status type

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/app_process.hpp"
#include "latency_samples.hpp"
#include "support/delaying_proxy.hpp"
#include "support/fake_provider_server.hpp"
#include "support/provider_answers.hpp"
#include "support/wav_file.hpp"

namespace kestrova::road {
namespace {

using Clock = std::chrono::steady_clock;
using Moment = Clock::time_point;
using namespace std::chrono_literals;

double ms(Clock::duration span) {
  return std::chrono::duration<double, std::milli>(span).count();
}

// Lines of the application's diagnostic log, each with the moment it was written.
class LogWatch {
 public:
  explicit LogWatch(std::filesystem::path file) : file_(std::move(file)) {
    std::filesystem::create_directories(file_.parent_path());
    inotify_ = inotify_init1(IN_CLOEXEC);
    stop_ = eventfd(0, EFD_CLOEXEC);
    // The folder, not the file: the file may not exist yet.
    inotify_add_watch(inotify_, file_.parent_path().c_str(), IN_MODIFY | IN_CREATE);
    std::error_code ignored;
    offset_ = std::filesystem::file_size(file_, ignored);
    if (ignored) offset_ = 0;
    thread_ = std::thread([this] { watch(); });
  }
  ~LogWatch() {
    const std::uint64_t one = 1;
    (void)!write(stop_, &one, sizeof one);
    thread_.join();
    close(inotify_);
    close(stop_);
  }
  LogWatch(const LogWatch&) = delete;
  LogWatch& operator=(const LogWatch&) = delete;

  // When the first line after `since` that holds `text` was written.
  std::optional<Moment> first(std::string_view text, Moment since) const {
    std::lock_guard guard(mutex_);
    for (const auto& [line, at] : lines_)
      if (at >= since && line.find(text) != std::string::npos) return at;
    return std::nullopt;
  }

 private:
  void watch() {
    std::array<pollfd, 2> fds{{{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}}};
    char events[4096];
    while (poll(fds.data(), fds.size(), -1) > 0 && (fds[1].revents & POLLIN) == 0) {
      if (read(inotify_, events, sizeof events) <= 0) continue;
      take_new_lines(Clock::now());
    }
  }
  void take_new_lines(Moment at) {
    std::string chunk;
    if (const int fd = open(file_.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
      char buffer[4096];
      for (ssize_t got; (got = pread(fd, buffer, sizeof buffer,
                                     static_cast<off_t>(offset_ + chunk.size()))) > 0;)
        chunk.append(buffer, static_cast<std::size_t>(got));
      close(fd);
    }
    const auto end = chunk.rfind('\n');
    if (end == std::string::npos) return;
    offset_ += end + 1;
    std::lock_guard guard(mutex_);
    std::size_t start = 0;
    for (auto next = chunk.find('\n'); start <= end; next = chunk.find('\n', start)) {
      lines_.emplace_back(chunk.substr(start, next - start), at);
      start = next + 1;
    }
  }

  std::filesystem::path file_;
  int inotify_ = -1;
  int stop_ = -1;
  std::uintmax_t offset_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Moment>> lines_;
  std::thread thread_;
};

// What the X server did, from every client, as the RECORD extension reports it.
class ServerRecord {
 public:
  enum class Happening { clipboard_owned, control_pressed, clipboard_asked, clipboard_answered };

  ServerRecord() : control_(XOpenDisplay(nullptr)), data_(XOpenDisplay(nullptr)) {
    if (!control_ || !data_) return;
    clipboard_ = XInternAtom(control_, "CLIPBOARD", False);
    control_key_ = XKeysymToKeycode(control_, XK_Control_L);
    XRecordRange* range = XRecordAllocRange();
    range->core_requests.first = X_SetSelectionOwner;
    range->core_requests.last = X_SendEvent;
    range->device_events.first = KeyPress;
    range->device_events.last = KeyPress;
    XRecordClientSpec clients = XRecordAllClients;
    context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
    XFree(range);
    XSync(control_, False);
    if (context_ == 0) return;
    thread_ = std::thread([this] {
      XRecordEnableContext(data_, context_, on_data, reinterpret_cast<XPointer>(this));
    });
  }
  ~ServerRecord() {
    if (thread_.joinable()) {
      XRecordDisableContext(control_, context_);
      XSync(control_, False);
      thread_.join();
    }
    if (context_ != 0) XRecordFreeContext(control_, context_);
    if (data_) XCloseDisplay(data_);
    if (control_) XCloseDisplay(control_);
  }
  ServerRecord(const ServerRecord&) = delete;
  ServerRecord& operator=(const ServerRecord&) = delete;

  [[nodiscard]] bool recording() const { return thread_.joinable(); }

  std::optional<Moment> first(Happening what, std::optional<Moment> since) const {
    if (!since) return std::nullopt;
    std::lock_guard guard(mutex_);
    for (const auto& [happening, at] : seen_)
      if (happening == what && at >= *since) return at;
    return std::nullopt;
  }

 private:
  static void on_data(XPointer closure, XRecordInterceptData* data) {
    auto& self = *reinterpret_cast<ServerRecord*>(closure);
    if (auto happening = self.read(*data)) {
      std::lock_guard guard(self.mutex_);
      self.seen_.emplace_back(*happening, Clock::now());
    }
    XRecordFreeData(data);
  }
  std::optional<Happening> read(const XRecordInterceptData& data) const {
    if (data.data_len == 0 || data.data == nullptr) return std::nullopt;
    if (data.category == XRecordFromServer) {
      const auto* event = reinterpret_cast<const xEvent*>(data.data);
      if (event->u.u.type == KeyPress && event->u.u.detail == control_key_)
        return Happening::control_pressed;
      return std::nullopt;
    }
    if (data.category != XRecordFromClient) return std::nullopt;
    switch (data.data[0]) {
      case X_SetSelectionOwner: {
        const auto* request = reinterpret_cast<const xSetSelectionOwnerReq*>(data.data);
        if (request->selection == clipboard_ && request->window != None)
          return Happening::clipboard_owned;
        break;
      }
      case X_ConvertSelection: {
        const auto* request = reinterpret_cast<const xConvertSelectionReq*>(data.data);
        if (request->selection == clipboard_) return Happening::clipboard_asked;
        break;
      }
      case X_SendEvent: {
        const auto* request = reinterpret_cast<const xSendEventReq*>(data.data);
        if ((request->event.u.u.type & 0x7f) == SelectionNotify &&
            request->event.u.selectionNotify.selection == clipboard_)
          return Happening::clipboard_answered;
        break;
      }
      default:
        break;
    }
    return std::nullopt;
  }

  Display* control_;
  Display* data_;
  Atom clipboard_ = None;
  KeyCode control_key_ = 0;
  XRecordContext context_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::pair<Happening, Moment>> seen_;
  std::thread thread_;
};

// When the fake server answered each request of a round, in the order it recorded them.
class AnswerClock {
 public:
  explicit AnswerClock(const test_support::FakeProviderServer& server)
      : thread_([this, &server] {
          while (!stopped_) {
            const std::size_t seen = answered_count();
            if (!server.wait_for_requests(seen + 1, std::chrono::milliseconds(20))) continue;
            const auto at = Clock::now();
            std::lock_guard guard(mutex_);
            // Answers that came together are stamped alike.
            answered_.resize(server.request_count(), at);
          }
        }) {}
  ~AnswerClock() {
    stopped_ = true;
    thread_.join();
  }
  AnswerClock(const AnswerClock&) = delete;
  AnswerClock& operator=(const AnswerClock&) = delete;

  std::vector<Moment> answered() {
    std::lock_guard guard(mutex_);
    return answered_;
  }

 private:
  std::size_t answered_count() {
    std::lock_guard guard(mutex_);
    return answered_.size();
  }

  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::vector<Moment> answered_;
  std::thread thread_;
};

// One second of a 440 Hz tone, as a file the sound server's player takes.
std::filesystem::path write_tone(const std::filesystem::path& folder) {
  std::vector<std::int16_t> samples(16000);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(
        8000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / 16000.0));
  const auto bytes = test_support::mono_wav(samples);
  const auto path = folder / "tone.wav";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

constexpr const char* stage_names[] = {
    "stop command to pipeline",
    "pipeline waits for its lock",
    "WAV",
    "WAV to speech request at the server",
    "speech answer to transcript taken",
    "transcript to chat request (rules, reads)",
    "chat answer to paste job",
    "paste job to our read of the earlier text",
    "our read to clipboard owned",
    "clipboard owned to Control pressed",
    "Control pressed to the entry's request",
    "entry's request to our answer",
    "our answer to text in the entry",
    "whole road, provider time excluded",
    "(the entry's request to our result event)",
};
constexpr std::size_t stage_count = std::size(stage_names);
// The last row is not a part of the road: when the application reported the result, against the
// entry's request for the text (negative: before it), which tells whether the events and the panel
// hide after the paste ran while the target was still at work.
constexpr std::size_t whole_road = stage_count - 2;
using Stages = std::array<double, stage_count>;

struct Marks {
  Moment stop;
  std::optional<Moment> waiting, locked, wav, transcript, paste_job, reported, text;
  std::optional<Moment> own_read, owned, control, asked, answered;
  Moment speech_in, speech_out, chat_in, chat_out;
};

Result<Stages> stages_of(const Marks& m) {
  const std::pair<const char*, std::optional<Moment>> marks[] = {
      {"pipeline waiting", m.waiting}, {"lock acquired", m.locked},
      {"audio captured", m.wav},       {"transcript taken", m.transcript},
      {"paste job", m.paste_job},      {"our read of the earlier text", m.own_read},
      {"clipboard owned", m.owned},    {"result reported", m.reported},
      {"Control pressed", m.control},  {"entry's request", m.asked},
      {"our answer", m.answered},      {"text in the entry", m.text}};
  for (const auto& [name, mark] : marks)
    if (!mark) return fail("the road's mark \"{}\" was not seen", name);
  const auto provider = (m.speech_out - m.speech_in) + (m.chat_out - m.chat_in);
  return Stages{
      ms(*m.waiting - m.stop),          ms(*m.locked - *m.waiting),
      ms(*m.wav - *m.locked),           ms(m.speech_in - *m.wav),
      ms(*m.transcript - m.speech_out), ms(m.chat_in - *m.transcript),
      ms(*m.paste_job - m.chat_out),    ms(*m.own_read - *m.paste_job),
      ms(*m.owned - *m.own_read),       ms(*m.control - *m.owned),
      ms(*m.asked - *m.control),        ms(*m.answered - *m.asked),
      ms(*m.text - *m.answered),        ms(*m.text - m.stop - provider),
      ms(*m.reported - *m.asked),
  };
}

void print_stages(const Stages& first, const std::vector<Stages>& rounds) {
  std::printf("\n%-44s %9s %9s %9s   (ms, %zu rounds after the first)\n", "stage", "median",
              "worst", "first", rounds.size());
  for (std::size_t s = 0; s < stage_count; ++s) {
    std::vector<double> values;
    for (const auto& round : rounds) values.push_back(round[s]);
    std::sort(values.begin(), values.end());
    const double median = values.empty() ? 0 : values[values.size() / 2];
    const double worst = values.empty() ? 0 : values.back();
    std::printf("%-44s %9.2f %9.2f %9.2f\n", stage_names[s], median, worst, first[s]);
  }
  std::fflush(stdout);
}

// How the application reaches the fake providers.
struct Link {
  test_support::FakeProviderServer::Transport transport =
      test_support::FakeProviderServer::Transport::Http;
  std::chrono::seconds keep_alive = test_support::FakeProviderServer::default_keep_alive;
  // Each way, through a delaying relay; none for a direct connection.
  std::chrono::milliseconds one_way{0};
};

struct Road {
  explicit Road(Link link = {}) : server(link.transport, link.keep_alive) {
    if (link.one_way.count() > 0) proxy.emplace(server.port(), link.one_way);
  }

  test_support::FakeProviderServer server;
  std::optional<test_support::DelayingProxy> proxy;
  e2e::Sandbox sandbox;
  std::optional<e2e::AppProcess> app;
  std::optional<desktop_test::EntryWindow> entry;
  std::optional<LogWatch> log;
  ServerRecord x_server;
  std::filesystem::path tone;
  const std::string before = "on the clipboard before";
  const std::string cleaned = "Hello from the main road.";

  // Empty when everything is up; else what is missing.
  std::string start() {
    if (!x_server.recording()) return "no X server with the RECORD extension";
    server.keep_contents(false);
    server.set_reply(
        "POST", test_support::openai_speech,
        test_support::Reply::json(200, test_support::transcript_json("hello from the main road")));
    server.set_reply("POST", test_support::openai_chat,
                     test_support::Reply::json(200, test_support::chat_json(cleaned)));
    tone = write_tone(sandbox.root());
    log.emplace(sandbox.root() / "data" / "app.kestrova.desktop" / "kestrova.log");
    // Another build of the test application may be measured in its place, to compare two.
    const char* other = std::getenv("KESTROVA_ROAD_APP");
    const std::string api =
        proxy ? fmt::format("{}://127.0.0.1:{}",
                            server.base_url().substr(0, server.base_url().find(':')), proxy->port())
              : server.base_url();
    std::map<std::string, std::string> variables = {
        {"KESTROVA_E2E_API", api}, {"OPENAI_API_KEY", "sk-road-bench-key-0123456789"}};
    if (!server.ca_file().empty()) variables.emplace("KESTROVA_E2E_CA", server.ca_file().string());
    app.emplace(std::vector<std::string>{other && *other ? other : KESTROVA_E2E_APP},
                sandbox.environment({}, variables));
    if (!e2e::settings_page_started(*app)) return "the settings page did not start";
    entry.emplace();
    if (!entry->wait_ready()) return "the entry window never took the focus";
    return {};
  }

  // Fills the marks from what the watchers have seen so far.
  void collect(Marks& marks, AnswerClock& answers) {
    const auto requests = server.requests();
    const auto answered = answers.answered();
    // Other requests (the model list now and then) may come between the two of the road.
    bool speech = false, chat = false;
    for (std::size_t i = 0; i < requests.size() && i < answered.size(); ++i) {
      if (requests[i].path == test_support::openai_speech && !speech) {
        speech = true;
        marks.speech_out = answered[i];
        marks.speech_in = answered[i] - requests[i].handling;
      } else if (requests[i].path == test_support::openai_chat && !chat) {
        chat = true;
        marks.chat_out = answered[i];
        marks.chat_in = answered[i] - requests[i].handling;
      }
    }
    if (!speech || !chat) return;
    marks.waiting = log->first("pipeline: waiting for lock", marks.stop);
    marks.locked = log->first("pipeline: lock acquired", marks.stop);
    marks.wav = log->first("audio captured:", marks.stop);
    marks.transcript = log->first("transcribe: got", marks.stop);
    marks.paste_job = log->first("paste: scheduling on main thread", marks.stop);
    marks.reported = log->first("paste: done", marks.stop);
    using H = ServerRecord::Happening;
    // The paste reads the earlier text (from xclip) before it takes the clipboard.
    marks.own_read = x_server.first(H::clipboard_asked, marks.paste_job);
    marks.owned = x_server.first(H::clipboard_owned, marks.paste_job);
    marks.control = x_server.first(H::control_pressed, marks.owned);
    marks.asked = x_server.first(H::clipboard_asked, marks.control);
    marks.answered = x_server.first(H::clipboard_answered, marks.asked);
  }

  // One dictation, the user speaking on for `speaking` after the tone; the marks of its stages,
  // or why it failed.
  Result<Marks> dictate(std::chrono::milliseconds speaking = {}) {
    if (!desktop_test::another_client_copies(before)) return fail("xclip could not copy");
    if (!entry->set_text("", 0)) return fail("the entry could not be cleared");
    const std::string text_line = "text " + fixture::escaped(cleaned.c_str());
    entry->forget(text_line);
    auto started = e2e::evaluate(*app, "main", e2e::page_call("start_recording", "{}"));
    if (!started || started->find("\"ok\":true") == std::string::npos)
      return fail("start_recording: {}", started.value_or("no answer"));
    if (!desktop_test::run_program({"paplay", "--device=vsink", tone.string()}))
      return fail("paplay failed");
    std::this_thread::sleep_for(speaking);  // the scenario: a longer dictation
    server.clear_requests();

    Marks marks;
    AnswerClock answers(server);
    app->forget_lines();
    marks.stop = Clock::now();
    app->send("eval main " + fixture::escaped(e2e::page_call("stop_recording", "{}").c_str()));
    std::optional<std::string> answer;
    const bool ended = desktop_test::pump_until([&] {
      if (!marks.text && entry->seen(text_line)) marks.text = Clock::now();
      for (const auto& line : app->lines())
        if (!answer && (line.starts_with("result ") || line.starts_with("error "))) answer = line;
      return (marks.text && answer) || (answer && answer->find("true") == std::string::npos);
    });
    if (!ended || !marks.text)
      return fail("no text in the entry (\"{}\"), stop_recording answered {}",
                  entry->last_text().value_or(""), answer.value_or("nothing"));
    // The earlier text comes back two seconds later; the next round starts after that, and by
    // then the watchers have taken in everything of this one.
    if (!test_support::wait_until(
            [&] { return desktop_test::clipboard_seen_by_others() == before; }))
      return fail("the earlier clipboard did not come back");

    // The watchers may lag behind on a loaded machine: their marks are awaited, not assumed.
    (void)test_support::wait_until([&] {
      collect(marks, answers);
      return stages_of(marks).has_value();
    });
    return marks;
  }
};

using bench_support::median_of;
using bench_support::worst_of;

// A round whose marks did not all arrive is counted and told, and the run goes on.
void report_failed_round(benchmark::State& state, std::size_t round, const std::string& why,
                         int& failed) {
  ++failed;
  std::fprintf(stderr, "round %zu failed: %s\n", round, why.c_str());
  state.SetIterationTime(0);
}

void BM_MainRoad(benchmark::State& state) {
  Road road;
  if (const auto missing = road.start(); !missing.empty()) {
    state.SkipWithError(missing.c_str());
    return;
  }
  std::optional<Stages> first;
  std::vector<Stages> rounds;
  std::size_t round = 0;
  int failed = 0;
  for (auto _ : state) {
    const bool is_first = round++ == 0;
    auto marks = road.dictate();
    auto stages = marks ? stages_of(*marks) : Result<Stages>(fail(marks.error()));
    if (!stages) {
      report_failed_round(state, round - 1, stages.error(), failed);
      continue;
    }
    state.SetIterationTime((*stages)[whole_road] / 1000.0);
    if (is_first)
      first = *stages;
    else
      rounds.push_back(*stages);
  }
  state.counters["failed_rounds"] = failed;
  if (rounds.empty()) return;
  print_stages(first.value_or(Stages{}), rounds);
  std::vector<double> whole;
  for (const auto& stages : rounds) whole.push_back(stages[whole_road]);
  state.counters["median_ms"] = median_of(whole);
  state.counters["worst_ms"] = worst_of(whole);
  if (first) state.counters["first_ms"] = (*first)[whole_road];
}
// The first round and 20 more.
BENCHMARK(BM_MainRoad)->Iterations(21)->UseManualTime()->Unit(benchmark::kMillisecond);

// The provider across a 50 ms round trip over TLS, and idle for longer than its keep-alive before
// each dictation, so every dictation finds its last connection closed; with the second pair of
// arguments the user also speaks for longer than the keep-alive, so the connection warmed at the
// start is closed before the end. Measured: from the WAV being ready to the speech request's
// arrival at the server, less the link's one-way delay (the time the request waited before it
// went out), and the whole road as above. The first round is the application's first dictation
// (cold), the others warm.
void BM_RoadOverASlowLink(benchmark::State& state) {
  const Link link{.transport = test_support::FakeProviderServer::Transport::Https,
                  .keep_alive = std::chrono::seconds(state.range(0)),
                  .one_way = std::chrono::milliseconds(25)};
  const std::chrono::milliseconds speaking(state.range(1));
  Road road(link);
  if (const auto missing = road.start(); !missing.empty()) {
    state.SkipWithError(missing.c_str());
    return;
  }
  std::vector<double> wait_warm, whole_warm;
  std::optional<double> wait_cold, whole_cold;
  std::size_t round = 0;
  int failed = 0;
  for (auto _ : state) {
    const bool is_first = round++ == 0;
    // The scenario, not a wait for a result: the server closes the idle connection meanwhile.
    std::this_thread::sleep_for(link.keep_alive + 500ms);
    auto marks = road.dictate(speaking);
    auto stages = marks ? stages_of(*marks) : Result<Stages>(fail(marks.error()));
    if (!stages) {
      report_failed_round(state, round - 1, stages.error(), failed);
      continue;
    }
    const double waited = ms(marks->speech_in - *marks->wav - link.one_way);
    state.SetIterationTime(std::max(waited, 0.0) / 1000.0);
    if (is_first) {
      wait_cold = waited;
      whole_cold = (*stages)[whole_road];
    } else {
      wait_warm.push_back(waited);
      whole_warm.push_back((*stages)[whole_road]);
    }
  }
  state.counters["failed_rounds"] = failed;
  if (wait_cold) {
    state.counters["cold_wav_to_request_ms"] = *wait_cold;
    state.counters["cold_road_ms"] = *whole_cold;
  }
  if (wait_warm.empty()) return;
  state.counters["wav_to_request_median_ms"] = median_of(wait_warm);
  state.counters["wav_to_request_worst_ms"] = worst_of(wait_warm);
  state.counters["road_median_ms"] = median_of(whole_warm);
  state.counters["road_worst_ms"] = worst_of(whole_warm);
}
// The first round and 10 more: a keep-alive longer than a round's recording, as a provider's is
// longer than most dictations; and two seconds, with the user speaking on for two more, so that
// the stop comes between the server's closes.
BENCHMARK(BM_RoadOverASlowLink)
    ->ArgNames({"keep_alive_s", "speaking_ms"})
    ->Args({3, 0})
    ->Args({2, 2000})
    ->Iterations(11)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova::road

BENCHMARK_MAIN();

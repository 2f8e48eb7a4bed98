// Loopback round trips of one GET: lumra::Client against lumra_devserver,
// the same request and answer bytes as a raw socket ping-pong against a
// server thread that answers a canned frame, and lumra::Client against that
// raw server and against an in-process server on the library's own frames
// answering the same frame. The raw baseline moves exactly the bytes the
// client moves.

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "lumra_client.h"

namespace {

const char* const kKey = "material-roundtrip";

struct Fixture {
  std::unique_ptr<lumra_bench::DevServerProcess> server;
  std::string request;   // encoded GET request
  std::string response;  // encoded answer of the server to it
};

Fixture* g_fixture = nullptr;

// Starts the server, stores one object and records the bytes of its GET.
bool set_up(Fixture& f) {
  f.server = std::make_unique<lumra_bench::DevServerProcess>(
      LUMRA_DEVSERVER_PATH, std::vector<std::string>{"--db", ":memory:"});
  if (f.server->port() == 0) {
    std::fprintf(stderr, "lumra_devserver did not start\n");
    return false;
  }
  lumra::Client client;
  std::string err;
  if (!client.connect("127.0.0.1", f.server->port(), err)) {
    std::fprintf(stderr, "connect: %s\n", err.c_str());
    return false;
  }
  const std::string payload =
      std::string("{\"key\":\"") + kKey +
      "\",\"model\":\"sellmeier\",\"B\":[1.03961212,0.231792344,1.01046945],"
      "\"C\":[0.00600069867,0.0200179144,103.560653]}";
  lumra::Response put = client.put(lumra::ObjectKind::MATERIAL, {"glass", "bench"}, payload,
                                   "round trip sample", "{\"source\":\"bench\"}", err);
  lumra::Response got = client.get(kKey, err);
  if (!put.ok || !got.ok) {
    std::fprintf(stderr, "put/get failed: %s %s\n", put.message.c_str(), got.message.c_str());
    return false;
  }
  lumra::Request req;
  req.op = lumra::Op::GET;
  req.key = kKey;
  f.request = lumra::encode_request(req);
  f.response = lumra::encode_response(got);
  std::fprintf(stderr, "GET: %zu request bytes, %zu response bytes (payloads)\n",
               f.request.size(), f.response.size());
  return true;
}

void client_get_loop(benchmark::State& state, unsigned short port) {
  lumra::Client client;
  std::string err;
  if (!client.connect("127.0.0.1", port, err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  for (auto _ : state) {
    lumra::Response r = client.get(kKey, err);
    if (!r.ok) {
      state.SkipWithError(r.message.c_str());
      break;
    }
    benchmark::DoNotOptimize(r.payload_json.data());
  }
}

void bm_client_devserver(benchmark::State& state) {
  client_get_loop(state, g_fixture->server->port());
}

void bm_client_frame_echo(benchmark::State& state) {
  lumra_bench::FrameEchoServer server(g_fixture->response);
  client_get_loop(state, server.port());
}

// The client against the raw server: what the client library alone adds.
void bm_client_raw_server(benchmark::State& state) {
  lumra_bench::RawFrameServer server(g_fixture->response);
  client_get_loop(state, server.port());
}

void bm_raw_pingpong(benchmark::State& state) {
  lumra_bench::RawFrameServer server(g_fixture->response);
  const int fd = lumra_bench::raw_connect(server.port());
  if (fd < 0) {
    state.SkipWithError("raw connect failed");
    return;
  }
  const std::string frame = lumra_bench::frame_bytes(g_fixture->request);
  std::string answer;
  for (auto _ : state) {
    if (!lumra_bench::send_all(fd, frame.data(), frame.size()) ||
        !lumra_bench::recv_frame(fd, answer)) {
      state.SkipWithError("raw exchange failed");
      break;
    }
    benchmark::DoNotOptimize(answer.data());
  }
  close(fd);
}

}  // namespace

BENCHMARK(bm_client_devserver)->Name("roundtrip/get/client_to_devserver")->UseRealTime();
BENCHMARK(bm_client_frame_echo)->Name("roundtrip/get/client_to_frame_echo")->UseRealTime();
BENCHMARK(bm_client_raw_server)->Name("roundtrip/get/client_to_raw_server")->UseRealTime();
BENCHMARK(bm_raw_pingpong)->Name("roundtrip/get/raw_pingpong")->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Fixture f;
  if (!set_up(f)) return 1;
  g_fixture = &f;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_fixture = nullptr;
  return 0;
}

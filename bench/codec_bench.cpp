// The library's message codec beside protobuf's generated code, on the same
// three messages: a small GET request, a PUT request with a 1 MiB payload and
// a LIST response of 10,000 objects. Both sides start from a filled record
// and encode into a fresh byte string, and decode into a fresh record.
//
// Sections: sample messages, the library's codec, benchmarks, main.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "lumra_client.h"
#include "lumra_wire.pb.h"
#include "pb_reference.h"

namespace {

using lumra_test::to_pb;

// ---------------------------------------------------------------------------
// Sample messages
// ---------------------------------------------------------------------------

constexpr std::size_t kPutPayloadBytes = 1048576;
constexpr int kListObjects = 10000;

lumra::Request sample_get() {
  lumra::Request r;
  r.op = lumra::Op::GET;
  r.key = "material-3f9a01c2d4e5";
  return r;
}

// A JSON object of exactly `size` bytes: a sampled n/k curve.
std::string json_payload(const std::string& key, std::size_t size) {
  // A piece takes at most 28 bytes at the size used here, so stopping 64 short leaves room for the
  // closing characters. Spaces, legal there in JSON, then fill s up to size - 1 and the brace
  // takes the last byte. The opening text must be shorter than size - 1, or the count of spaces
  // would wrap.
  std::string s = "{\"key\":\"" + key + "\",\"model\":\"sampled\",\"points\":[";
  char buf[64];
  for (int i = 0; s.size() + 64 < size; ++i) {
    const int n = std::snprintf(buf, sizeof buf, "%s[%.4f,%.6f,%.3e]", i ? "," : "",
                                0.25 + i * 1e-4, 1.45 + (i % 977) * 1e-6, (i % 131) * 1e-7);
    s.append(buf, static_cast<std::size_t>(n));
  }
  s += "]";
  s.append(size - s.size() - 1, ' ');
  s += "}";
  return s;
}

// The object's key stands only inside the payload; r.key keeps its default.
lumra::Request sample_put() {
  lumra::Request r;
  r.op = lumra::Op::PUT;
  r.kind = lumra::ObjectKind::MATERIAL;
  r.tags = {"glass", "vendor/schott", "visible"};
  r.comment = "measured at 20 C";
  r.provenance_json = "{\"source\":\"catalog\",\"file\":\"schott_2024.agf\"}";
  r.payload_json = json_payload("material-bk7", kPutPayloadBytes);
  return r;
}

lumra::Response sample_list() {
  lumra::Response r;
  r.ok = true;
  r.objects.reserve(kListObjects);
  char key[32];
  for (int i = 0; i < kListObjects; ++i) {
    // The unsigned product wraps modulo 2^32, and the odd multiplier keeps the keys distinct: i =
    // 1 gives material-00009e3779b1. That is 21 characters, well within the buffer.
    std::snprintf(key, sizeof key, "material-%012x", static_cast<unsigned>(i * 2654435761u));
    lumra::ObjectInfo o;
    o.key = key;
    // Cycles through the values 1, 2 and 3; i = 4 gives 2.
    o.kind = static_cast<lumra::ObjectKind>(1 + i % 3);
    o.tags = {"glass", i % 2 ? "vendor/schott" : "vendor/ohara"};
    o.comment = "object " + std::to_string(i);
    o.provenance_json = "{\"source\":\"bench\"}";
    o.payload_json = "{\"key\":\"" + o.key +
                     "\",\"model\":\"sellmeier\",\"B\":[1.03961212,0.231792344,1.01046945],"
                     "\"C\":[0.00600069867,0.0200179144,103.560653]}";
    o.created_at = "2026-12-15T16:30:00Z";
    o.edit_time = "2026-12-15T16:31:05Z";
    r.objects.push_back(std::move(o));
  }
  return r;
}

// ---------------------------------------------------------------------------
// The library's codec, named as protobuf's
// ---------------------------------------------------------------------------

std::string encode(const lumra::Request& r) { return lumra::encode_request(r); }
// Overloading on the record type lets the templates below and register_message treat requests and
// responses alike.
std::string encode(const lumra::Response& r) { return lumra::encode_response(r); }
bool decode(const std::string& b, lumra::Request& r) { return lumra::decode_request(b, r); }
bool decode(const std::string& b, lumra::Response& r) { return lumra::decode_response(b, r); }

// ---------------------------------------------------------------------------
// Benchmarks
// ---------------------------------------------------------------------------

template <class Rec>
void bm_lumra_encode(benchmark::State& state, const Rec& rec) {
  std::size_t size = 0;
  for (auto _ : state) {
    // Made inside the loop, so its allocation and release are timed, as on the protobuf side.
    // DoNotOptimize keeps the compiler from dropping an encoding that nobody reads.
    std::string bytes = encode(rec);
    size = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  // Takes the total over all iterations, from which the benchmark library derives bytes per
  // second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

template <class Pb>
void bm_pb_encode(benchmark::State& state, const Pb& msg) {
  std::size_t size = 0;
  for (auto _ : state) {
    std::string bytes;
    msg.SerializeToString(&bytes);
    size = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// Rec appears in no function parameter, so the caller has to name it. A new record per iteration
// carries no capacity over from the last decode, and its destruction is timed as well.
template <class Rec>
void bm_lumra_decode(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    Rec rec;
    if (!decode(bytes, rec)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(&rec);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

template <class Pb>
void bm_pb_decode(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    // A reused message would keep its allocated fields and make parsing look cheaper than the
    // library's decode into a new record.
    Pb msg;
    if (!msg.ParseFromString(bytes)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(&msg);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// Registers the four benchmarks of one message, after checking that both
// codecs put the same bytes on the wire (a comparison of different wire
// formats would mean nothing).
template <class Rec>
bool register_message(const std::string& name, const Rec& rec) {
  // The registered lambdas capture references and run only after this function has returned, so
  // the data has to outlive the call. The unique_ptr keeps each object at its address when a
  // vector grows, which happens for Request: the GET and the PUT message share one instantiation
  // and hence the same vectors.
  static std::vector<std::unique_ptr<Rec>> keep_rec;
  using Pb = decltype(to_pb(rec));
  static std::vector<std::unique_ptr<Pb>> keep_pb;
  static std::vector<std::unique_ptr<std::string>> keep_bytes;

  keep_rec.push_back(std::make_unique<Rec>(rec));
  keep_pb.push_back(std::make_unique<Pb>(to_pb(rec)));
  const Rec& r = *keep_rec.back();
  const Pb& m = *keep_pb.back();
  keep_bytes.push_back(std::make_unique<std::string>(encode(r)));
  const std::string& bytes = *keep_bytes.back();

  std::string pb_bytes;
  m.SerializeToString(&pb_bytes);
  Pb parsed;
  Rec back;
  // Checks both directions: equal bytes from the two encoders, protobuf parsing the library's
  // bytes, and the library decoding protobuf's. Encoding the decoded record again shows that no
  // encoded field was lost on the way.
  if (pb_bytes != bytes || !parsed.ParseFromString(bytes) || !decode(pb_bytes, back) ||
      encode(back) != bytes) {
    std::fprintf(stderr, "%s: the two codecs disagree on the wire bytes\n", name.c_str());
    return false;
  }
  // Goes to stderr, apart from the results that the benchmark library prints on stdout.
  std::fprintf(stderr, "%s: %zu bytes on the wire\n", name.c_str(), bytes.size());

  benchmark::RegisterBenchmark((name + "/encode/lumra").c_str(),
                               [&r](benchmark::State& s) { bm_lumra_encode(s, r); });
  benchmark::RegisterBenchmark((name + "/encode/protobuf").c_str(),
                               [&m](benchmark::State& s) { bm_pb_encode(s, m); });
  benchmark::RegisterBenchmark((name + "/decode/lumra").c_str(),
                               [&bytes](benchmark::State& s) { bm_lumra_decode<Rec>(s, bytes); });
  benchmark::RegisterBenchmark((name + "/decode/protobuf").c_str(),
                               [&bytes](benchmark::State& s) { bm_pb_decode<Pb>(s, bytes); });
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The chain stops at the first message whose codecs disagree, and then nothing is measured.
  const bool ok = register_message("get_request", sample_get()) &&
                  register_message("put_request_1MiB", sample_put()) &&
                  register_message("list_response_10k", sample_list());
  if (!ok) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  google::protobuf::ShutdownProtobufLibrary();
  return 0;
}

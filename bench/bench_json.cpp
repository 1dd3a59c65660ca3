// JSON document benchmarks on a 1 MiB document shaped like the device configuration answers
// (made at run time by tests/data/runtime/json_corpus.py, so no large file is committed).
//
//   json_parse_mb_s        parsing the text into a document (MB = 10^6 bytes of text)
//   json_parse_vs_jsoncpp  jsoncpp's CharReader time over ours on the same text in the same run
//   json_output_mb_s       writing the parsed document back as text (bytes of output)
//
// Each parser runs its own series of rounds (parse, then free), so that each pays for its own
// allocations and frees and not for the other's; each figure is the fastest round (the machine
// is shared, so the fastest round is the one least disturbed).
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_quick.h"
#include "runtime/json_parser.h"
#include "runtime/json_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

const int kRounds = korven_bench::pick(25, 1);

std::string makeDocument(size_t bytes) {
  const char* src = getenv("KORVEN_SOURCE_DIR");
  const std::string cmd = std::string("python3 ") + (src && *src ? src : KORVEN_SOURCE_DIR) +
                          "/tests/data/runtime/json_corpus.py bench " + std::to_string(bytes);
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

template <typename F>
double seconds(F&& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main() {
  const std::string text = makeDocument(1 << 20);
  if (text.size() < (1u << 20)) {
    fprintf(stderr, "bench_json: the corpus script gave no document\n");
    return 1;
  }
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  std::vector<double> ours, theirs, output;
  size_t outBytes = 0;
  for (int round = 0; round < kRounds; ++round) {
    void* doc = nullptr;
    ours.push_back(seconds([&] { doc = NPC_F_JSON_READER_CreateJsonReader(text.c_str()); }));
    if (!doc) {
      fprintf(stderr, "bench_json: the document did not parse\n");
      return 1;
    }
    output.push_back(seconds([&] {
      const char* t = NPC_F_JSON_READER_OutputJsonDoc(doc);
      outBytes = t ? strlen(t) : 0;
    }));
    NPC_F_JSON_READER_DestroyJsonReader(doc);
  }
  for (int round = 0; round < kRounds; ++round) {
    Json::Value v;
    std::string errs;
    theirs.push_back(seconds([&] { reader->parse(text.data(), text.data() + text.size(), &v, &errs); }));
  }
  const double parse = fastest(ours), base = fastest(theirs), out = fastest(output);
  printf("BENCH json_parse_mb_s %.1f MB/s\n", text.size() / parse / 1e6);
  printf("BENCH json_parse_vs_jsoncpp %.2f ratio\n", base / parse);
  printf("BENCH json_output_mb_s %.1f MB/s\n", outBytes / out / 1e6);
  return 0;
}

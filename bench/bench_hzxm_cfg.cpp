// HZXM configuration document benchmarks, in process, on the reference answers of
// tests/data/protocols/hzxm_cfg_reference.json:
//
//   hzxm_cfg_roundtrip_per_s_<type>           answer text -> record -> changed record written
//                                             back -> text, per second (6, 50, and 71 for a
//                                             16-channel device)
//   hzxm_cfg_roundtrip_vs_jsoncpp_<type>      our round trips per second over jsoncpp's (parse
//                                             the same text, write it styled) in the same run
//
// Each figure is the fastest of several rounds (the machine is shared).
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
#include "protocols/hzxm/hzxm_cfg.h"

namespace {

using Clock = std::chrono::steady_clock;
const int kRounds = korven_bench::pick(7, 1);
const int kIters = korven_bench::pick(2000, 20);

// Returns an empty string when the file cannot be opened. An empty text then fails the parse below
// and ends the run with "no reference cases".
std::string readFile(const std::string& path) {
  std::string out;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
  }
  return out;
}

// Each round times kIters calls and keeps the highest rate over kRounds rounds. For example, 2000
// calls in 0.04 s give 50,000 per second. The iteration index goes to f so each call can change
// the record differently.
template <typename F>
double bestPerSecond(F&& f) {
  double best = 0;
  for (int r = 0; r < kRounds; ++r) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kIters; ++i) f(i);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    best = std::max(best, kIters / s);
  }
  return best;
}

// The reader is built anew in every iteration, so its construction counts in the baseline's time.
// A failed parse or an empty styled output aborts the run instead of being counted.
double jsoncppPerSecond(const std::string& text) {
  return bestPerSecond([&](int) {
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    Json::Value v;
    std::string err;
    if (!r->parse(text.data(), text.data() + text.size(), &v, &err)) abort();
    const std::string out = v.toStyledString();
    if (out.empty()) abort();
  });
}

// rd must return 1 and wr must return non-zero, or the run aborts. wr is given the original answer
// text as well as the changed record.
template <class R>
double oursPerSecond(const std::string& text, int (*rd)(const char*, size_t, R*),
                     int (*wr)(const R&, const char*, size_t, std::string*), void (*change)(R*, int)) {
  // The record lives on the heap: the widget table is 71 KiB.
  std::unique_ptr<R> r(new R());
  return bestPerSecond([&](int i) {
    // The record is zeroed before every read, so each round trip starts from the same empty record
    // and not from the previous iteration's values.
    memset(r.get(), 0, sizeof(R));
    if (rd(text.data(), text.size(), r.get()) != 1) abort();
    // Changes the record by the iteration index, so consecutive writes do not carry identical
    // records.
    change(r.get(), i);
    std::string out;
    if (!wr(*r, text.data(), text.size(), &out)) abort();
  });
}

}  // namespace

int main() {
  // A non-empty KORVEN_SOURCE_DIR in the environment overrides the directory compiled into the
  // program.
  const char* src = getenv("KORVEN_SOURCE_DIR");
  const std::string raw =
      readFile(std::string(src && *src ? src : KORVEN_SOURCE_DIR) + "/tests/data/protocols/hzxm_cfg_reference.json");
  Json::Value cases;
  {
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    std::string err;
    if (!r->parse(raw.data(), raw.data() + raw.size(), &cases, &err) || !cases.isArray()) {
      fprintf(stderr, "bench_hzxm_cfg: no reference cases\n");
      return 1;
    }
  }
  // Returns the "answer" of the first case with the given name, or an empty string if there is
  // none. An empty text makes rd fail, which aborts the run.
  auto answer = [&](const char* name) {
    for (const Json::Value& c : cases)
      if (c["name"].asString() == name) return c["answer"].asString();
    return std::string();
  };
  const std::string motion = answer("motion_all_valid");
  const std::string plan = answer("record_plan_mask5");
  // The video widgets of a 16-channel device: the reference element repeated.
  std::string widgets;
  {
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    const std::string w = answer("video_widget");
    Json::Value doc;
    std::string err;
    if (!r->parse(w.data(), w.data() + w.size(), &doc, &err) || !doc["AVEnc.VideoWidget"].isArray()) {
      fprintf(stderr, "bench_hzxm_cfg: no video widget case\n");
      return 1;
    }
    Json::Value& arr = doc["AVEnc.VideoWidget"];
    // The element is copied out so each append takes a value that does not refer into the array
    // being grown. A reference answer with one element gets 15 copies; one with 16 or more gets
    // none.
    const Json::Value first = arr[0];
    while (arr.size() < 16) arr.append(first);
    Json::StreamWriterBuilder wb;
    // Empty indentation writes the document as compact text.
    wb["indentation"] = "";
    widgets = Json::writeString(wb, doc);
  }

  const double m = oursPerSecond<NPC_S_PVM_IMD_CFG_DEV_ALARM_MOTION_DETECT>(
      motion, &NPC_F_PVM_DP_HZXM_CFG_Read_MotionDetect, &NPC_F_PVM_DP_HZXM_CFG_Write_MotionDetect,
      [](NPC_S_PVM_IMD_CFG_DEV_ALARM_MOTION_DETECT* r, int i) { r->iLevel = i % 6; });
  const double mj = jsoncppPerSecond(motion);
  const double p = oursPerSecond<NPC_S_PVM_IMD_CFG_DEV_RECORD_PLAN>(
      plan, &NPC_F_PVM_DP_HZXM_CFG_Read_RecordPlan, &NPC_F_PVM_DP_HZXM_CFG_Write_RecordPlan,
      [](NPC_S_PVM_IMD_CFG_DEV_RECORD_PLAN* r, int i) { r->tSects[i % 42].bMaskBit1 ^= 1; });
  const double pj = jsoncppPerSecond(plan);
  const double w = oursPerSecond<NPC_S_PVM_IMD_CFG_DEV_VIDEO_WIDGET_TABLE>(
      widgets, &NPC_F_PVM_DP_HZXM_CFG_Read_VideoWidget, &NPC_F_PVM_DP_HZXM_CFG_Write_VideoWidget,
      [](NPC_S_PVM_IMD_CFG_DEV_VIDEO_WIDGET_TABLE* r, int i) { r->tVideoWidget[i % 16].tCovers[1].tRelativePos.iPos[0] = i; });
  const double wj = jsoncppPerSecond(widgets);
  printf("BENCH hzxm_cfg_roundtrip_per_s_6 %.0f per_s\n", m);
  // A ratio above 1 means our round trips outran jsoncpp's parse and styled write.
  printf("BENCH hzxm_cfg_roundtrip_vs_jsoncpp_6 %.2f ratio\n", m / mj);
  printf("BENCH hzxm_cfg_roundtrip_per_s_50 %.0f per_s\n", p);
  printf("BENCH hzxm_cfg_roundtrip_vs_jsoncpp_50 %.2f ratio\n", p / pj);
  printf("BENCH hzxm_cfg_roundtrip_per_s_71 %.0f per_s\n", w);
  printf("BENCH hzxm_cfg_roundtrip_vs_jsoncpp_71 %.2f ratio\n", w / wj);
  return 0;
}

// Fuzz target for what the HZXM address change reads from the LAN (any host on the broadcast
// port can send it): the 1531 answer, and the DHCP list it changes. The input is
// [6 MAC bytes][u8 mode][datagram]; mode bit 0 forges a 1531 head over the datagram so that the
// JSON paths are reached as often as the refusals. When a 1531 is taken, the 1532 document made
// from it must open as standard JSON and give back the host name unchanged (every text is escaped); a
// DHCP change text made from the same bytes must open as JSON too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "protocols/hzxm/hzxm_packet.h"
#include "runtime/log.h"

namespace {

void require(bool cond) {
  if (!cond) abort();
}

// Opens text with a reader of standard JSON (cJSON: escapes decoded); the text of member name at
// the top level, when it has one.
bool opens(const std::string& text, const char* name, std::string* value) {
  cJSON* doc = cJSON_ParseWithLength(text.data(), text.size());
  if (!doc) return false;
  if (name) {
    const cJSON* n = cJSON_GetObjectItemCaseSensitive(doc, name);
    if (cJSON_IsString(n) && n->valuestring) *value = n->valuestring;
  }
  cJSON_Delete(doc);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (NPC_F_LOG_SR_SetIfShowLog(0), NPC_F_LOG_SR_SetIfWriteLogToFile(0), true);
  (void)quiet;
  if (size < 7 || size > 70000) return 0;
  const uint8_t* mac = data;
  const uint8_t mode = data[6];
  std::vector<uint8_t> d(data + 7, data + size);
  if ((mode & 1) && d.size() >= 20) {
    d[0] = 0xFF;
    const uint16_t msg = NPC_D_PVM_DP_HZXM_MSG_DEVMN_ADDR_ANSWER;
    const uint32_t n = static_cast<uint32_t>(d.size() - 20);
    memcpy(&d[14], &msg, 2);
    memcpy(&d[16], &n, 4);
  }
  NPC_S_MPI_MON_DEVMN_HZXM_NET_COMMON c;
  const int v = NPC_F_MPI_MON_DEVMN_HZXM_ParserMsg(d.data(), d.size(), mac, &c);
  require(v >= -1 && v <= 1);
  if (v == 1) {
    std::string text, host;
    require(NPC_F_MPI_MON_DEVMN_HZXM_ModifyAddrText(c, "10.0.0.2", "255.0.0.0", "", &text) == 1);
    require(opens(text, "HostName", &host));
    require(host == c.sHostName);
    require(NPC_F_MPI_MON_DEVMN_HZXM_ModifyAddrText(c, "10.0.0.256", "", "", &text) == 0);
  }
  if (d.size() > 20) {
    std::string out;
    const int ch = NPC_F_MPI_MON_DEVMN_HZXM_DhcpChangeText(reinterpret_cast<const char*>(d.data()) + 20, d.size() - 20,
                                                           "eth0", mode & 2, "0x\"1", &out);
    require(ch >= -1 && ch <= 1);
    if (ch == 1) require(opens(out, nullptr, nullptr));
    else require(out.empty());
  }
  return 0;
}

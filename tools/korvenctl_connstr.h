// korvenctl's check of a connect-parameter string before anything connects.
//
// The library's parser skips what it does not know (an unknown key, a piece without "=", a value
// too long) and reads numbers as atoi does, so a typo would only show later as a device refusal.
// korvenctl checks the string first and names the key at fault: every piece is "Key=value" with
// a known key (spaces around the key and the "=" are taken away, except in the password), no key
// twice, VendorId a positive number, DevPort 1..65535, DevChNo and DevStreamNo 0..65535, DevIp a
// dotted IPv4 address or a host name, the keys every module reads for a connect present (VendorId,
// DevIp, DevPort, DevUserName, DevChNo), and a password given (DevUserPwd, possibly empty, or
// KORVEN_DEV_PWD or --password-stdin). Nothing it prints carries the password.
#ifndef KORVEN_TOOLS_KORVENCTL_CONNSTR_H
#define KORVEN_TOOLS_KORVENCTL_CONNSTR_H

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bus/vcp.h"

namespace korvenctl_connstr {

inline std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Whole decimal number in [lo, hi].
inline bool InRange(const std::string& v, long lo, long hi) {
  if (v.empty() || v.size() > 11) return false;
  for (char c : v)
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  errno = 0;
  const long n = strtol(v.c_str(), nullptr, 10);
  return errno == 0 && n >= lo && n <= hi;
}

// A dotted IPv4 address (four numbers 0..255), or a host name: labels of letters, digits and
// hyphens, 1..63 characters each, not starting or ending with a hyphen, 253 characters at most,
// and not all digits and dots (that would be a bad address, not a name).
inline bool IsAddressOrHost(const std::string& v) {
  if (v.empty() || v.size() > 253) return false;
  if (v.find_first_not_of("0123456789.") == std::string::npos) {
    int parts = 0;
    size_t pos = 0;
    while (true) {
      const size_t dot = v.find('.', pos);
      const std::string part = v.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
      if (part.empty() || part.size() > 3 || !InRange(part, 0, 255)) return false;
      ++parts;
      if (dot == std::string::npos) break;
      pos = dot + 1;
    }
    return parts == 4;
  }
  size_t pos = 0;
  while (true) {
    const size_t dot = v.find('.', pos);
    const std::string label = v.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    if (dot == std::string::npos) return true;
    pos = dot + 1;
  }
}

inline std::string KnownKeys() {
  std::string s;
  for (int i = 0; i < NPC_D_MPI_MON_VCP_NAME_SLOT_NUM; ++i) {
    const char* n = NPC_F_MPI_MON_VCP_GetParamName(i);
    if (n && *n) s += (s.empty() ? "" : ", ") + std::string(n);
  }
  return s;
}

// Checks conn (the password already merged in when one came from stdin or the environment) and
// writes it back with the spaces around keys and "=" taken away. False with *why (a message
// naming the key) when the string is not usable.
// bDirect: the device is reached through --direct, so the string only carries VendorId and the
// login (its address, port and channel are not asked for).
inline bool Check(std::string* conn, std::string* why, bool bDirect = false) {
  const std::string pwdKey = NPC_F_MPI_MON_VCP_GetParamName(NPC_D_MPI_MON_VCP_PARAM_DEV_USER_PWD);
  std::vector<std::string> seen;
  // An empty DevIp or a DevPort of 0: what only a channel mapping (vendor 1010, kind 0) may give;
  // the text says why for any other.
  std::string noTarget;
  std::string out;
  size_t pos = 0;
  while (pos <= conn->size()) {
    size_t comma = conn->find(',', pos);
    if (comma == std::string::npos) comma = conn->size();
    const std::string piece = conn->substr(pos, comma - pos);
    pos = comma + 1;
    if (Trim(piece).empty()) continue;
    const size_t eq = piece.find('=');
    if (eq == std::string::npos) {
      *why = "\"" + Trim(piece).substr(0, 40) + "\" is not a Key=value pair";
      return false;
    }
    const std::string key = Trim(piece.substr(0, eq));
    std::string value = piece.substr(eq + 1);
    if (key != pwdKey) value = Trim(value);
    const int id = NPC_F_MPI_MON_VCP_GetParamIdByName(key.c_str());
    if (key.empty() || id < 0 || key.size() > static_cast<size_t>(NPC_D_MPI_MON_VCP_NAME_MAX_LEN)) {
      std::string hint;
      for (int i = 0; i < NPC_D_MPI_MON_VCP_NAME_SLOT_NUM && hint.empty(); ++i) {
        const char* n = NPC_F_MPI_MON_VCP_GetParamName(i);
        if (n && *n && strlen(n) == key.size() && strncasecmp(n, key.c_str(), key.size()) == 0)
          hint = std::string(" (did you mean ") + n + "?)";
      }
      *why = "unknown key \"" + key.substr(0, 40) + "\"" + hint + "; the keys are " + KnownKeys();
      return false;
    }
    for (const std::string& k : seen)
      if (k == key) {
        *why = key + " is given twice";
        return false;
      }
    seen.push_back(key);
    if (value.size() > static_cast<size_t>(NPC_D_MPI_MON_VCP_VALUE_MAX_LEN)) {
      *why = key + " is longer than " + std::to_string(NPC_D_MPI_MON_VCP_VALUE_MAX_LEN) + " characters";
      return false;
    }
    const std::string shown = key == pwdKey ? std::string() : " (got \"" + value.substr(0, 40) + "\")";
    switch (id) {
      case NPC_D_MPI_MON_VCP_PARAM_VENDOR_ID:
        if (!InRange(value, 1, 2147483647L)) {
          *why = key + " must be a positive whole number" + shown;
          return false;
        }
        break;
      case NPC_D_MPI_MON_VCP_PARAM_DEV_PORT:
        // 0 and an empty address are a channel mapping's (vendor 1010, kind 0), checked below.
        if (value == "0") {
          if (noTarget.empty()) noTarget = key + " must be a port number from 1 to 65535" + shown;
          break;
        }
        if (!InRange(value, 1, 65535)) {
          *why = key + " must be a port number from 1 to 65535" + shown;
          return false;
        }
        break;
      case NPC_D_MPI_MON_VCP_PARAM_DEV_CH_NO:
      case NPC_D_MPI_MON_VCP_PARAM_DEV_STREAM_NO:
        if (!InRange(value, 0, 65535)) {
          *why = key + " must be a whole number from 0 to 65535" + shown;
          return false;
        }
        break;
      case NPC_D_MPI_MON_VCP_PARAM_DEV_IP:
        if (value.empty()) {
          if (noTarget.empty()) noTarget = key + " must be a dotted IPv4 address (0..255 each) or a host name" + shown;
          break;
        }
        if (!IsAddressOrHost(value)) {
          *why = key + " must be a dotted IPv4 address (0..255 each) or a host name" + shown;
          return false;
        }
        break;
      default:
        break;
    }
    out += (out.empty() ? "" : ",") + key + "=" + value;
  }
  auto has = [&](int id) {
    for (const std::string& k : seen)
      if (k == NPC_F_MPI_MON_VCP_GetParamName(id)) return true;
    return false;
  };
  if (!has(NPC_D_MPI_MON_VCP_PARAM_VENDOR_ID)) {
    *why = "no VendorId pair: VendorId=<number> selects the device protocol module";
    return false;
  }
  // The port-mapping module (1010) reads a form of its own: no user, password or channel keys,
  // but the mapping kind, the channel and the local port (ExtParam1..3).
  NPC_S_MPI_MON_VCP_PARAM_SET set;
  int vendorId = 0;
  NPC_F_MPI_MON_VCP_ParseConnParam(out.c_str(), &set);
  NPC_F_MPI_MON_VCP_GetParamInt(&set, NPC_D_MPI_MON_VCP_PARAM_VENDOR_ID, &vendorId);
  if (vendorId == 1010) {
    char devId[32], addr[16];
    int kind = 0, port = 0, ch = 0, local = 0;
    if (!NPC_F_MPI_MON_VCP_EPMY_GetConnParam(out.c_str(), devId, sizeof devId, &kind, addr, sizeof addr, &port, &ch,
                                             &local)) {
      *why = "VendorId=1010 needs DevId (empty for a direct connect), DevPort, ExtParam1 (kind), ExtParam2 "
             "(channel) and ExtParam3 (local port)";
      return false;
    }
    if (kind != 0 && kind != 1) {
      *why = "ExtParam1 (the mapping kind) must be 0 (a channel of the device) or 1 (its address and port)";
      return false;
    }
    if (kind == 1 && !noTarget.empty()) {
      *why = noTarget + " (ExtParam1=1 maps the device's address and port)";
      return false;
    }
    if (local < 0 || local > 65535) {
      *why = "ExtParam3 (the local port) must be a whole number from 0 to 65535";
      return false;
    }
    *conn = out;
    return true;
  }
  if (!noTarget.empty()) {
    *why = noTarget;
    return false;
  }
  // What every device protocol module reads for a connect; DevId comes on top where a device is
  // reached by its id.
  for (int id : {NPC_D_MPI_MON_VCP_PARAM_DEV_IP, NPC_D_MPI_MON_VCP_PARAM_DEV_PORT,
                 NPC_D_MPI_MON_VCP_PARAM_DEV_USER_NAME, NPC_D_MPI_MON_VCP_PARAM_DEV_CH_NO}) {
    if (bDirect && id != NPC_D_MPI_MON_VCP_PARAM_DEV_USER_NAME) continue;
    if (!has(id)) {
      *why = std::string(NPC_F_MPI_MON_VCP_GetParamName(id)) +
             " is missing; a connect needs VendorId, DevIp, DevPort, DevUserName, DevUserPwd and DevChNo";
      return false;
    }
  }
  if (!has(NPC_D_MPI_MON_VCP_PARAM_DEV_USER_PWD)) {
    *why = "no password (DevUserPwd): put DevUserPwd= in --conn, or give it in KORVEN_DEV_PWD or on standard "
           "input with --password-stdin";
    return false;
  }
  *conn = out;
  return true;
}

}  // namespace korvenctl_connstr

#endif

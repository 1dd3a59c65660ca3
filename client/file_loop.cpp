// The file-service loop (see file_loop.h): a thread that takes orders through the application
// side of the file service and answers them through the same SFI calls the Java binding uses.
#include "client/file_loop.h"

#include <cstdio>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "client/mnld_file.h"
#include "runtime/queue.h"
#include "runtime/text.h"

namespace {

// The loop waits for orders in slices of this length so that a stop is seen soon.
constexpr int kWaitSliceMs = 50;

// One scripted fault: kind is a NPC_E_MPI_MON_MNLD_LOOP_FAULT value, and param is milliseconds for
// LATE, a byte count for SHORT or the answer's result for RESULT.
struct Fault {
  int kind;
  int param;
  std::string name;  // empty: any order
};

// State shared by the worker thread and the API calls; mu guards stop, faults, files, writes and
// orders, while folder is fixed before the thread starts.
struct Loop {
  std::string folder;  // empty: memory
  std::thread thread;
  std::mutex mu;
  std::condition_variable stopCv;
  bool stop = false;
  std::deque<Fault> faults;
  std::map<std::string, std::vector<uint8_t>> files;  // memory mode
  std::map<std::string, int> writes;
  int orders = 0;
};

// A name the loop opens: the service's rule (no folder part, not a dot name) checked again,
// since anything can reach the order queue.
bool safeName(const std::string& name) {
  // The length limit keeps the name, with its zero byte, inside a
  // NPC_D_MPI_MON_MNLD_FILE_NAME_SIZE buffer; "a/b", "a\b", "." and ".." are refused.
  return !name.empty() && name.size() < NPC_D_MPI_MON_MNLD_FILE_NAME_SIZE && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name != "." && name != "..";
}

bool readDiskFile(const std::string& path, std::vector<uint8_t>* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  uint8_t buf[65536];
  size_t n;
  bool ok = true;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    // A file that would grow past NPC_D_MPI_MON_MNLD_MAX_FILE_LEN stops the read and counts as
    // failed.
    if (out->size() + n > NPC_D_MPI_MON_MNLD_MAX_FILE_LEN) {
      ok = false;
      break;
    }
    out->insert(out->end(), buf, buf + n);
  }
  if (ferror(f)) ok = false;
  fclose(f);
  return ok;
}

// Replaces the file through a temporary file in the same folder, so a failed write never
// leaves half a file.
bool writeDiskFile(const std::string& path, const uint8_t* data, size_t len) {
  const std::string tmp = path + ".tmp";
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) return false;
  // With len 0 nothing is written, so an empty file is stored even when data is null.
  const bool ok = (len == 0 || fwrite(data, 1, len, f) == len) && fflush(f) == 0;
  // fclose is checked even after a failed write; on any failure the temporary file is removed and
  // the old file stays.
  if (fclose(f) != 0 || !ok || rename(tmp.c_str(), path.c_str()) != 0) {
    remove(tmp.c_str());
    return false;
  }
  return true;
}

bool loadFile(Loop* loop, const std::string& name, std::vector<uint8_t>* out) {
  if (!safeName(name)) return false;
  // Disk mode reads without the lock, since folder never changes while the loop runs.
  if (!loop->folder.empty()) return readDiskFile(loop->folder + "/" + name, out);
  std::lock_guard<std::mutex> lk(loop->mu);
  auto it = loop->files.find(name);
  if (it == loop->files.end()) return false;
  *out = it->second;
  return true;
}

bool storeFile(Loop* loop, const std::string& name, const uint8_t* data, size_t len) {
  if (!safeName(name)) return false;
  if (!loop->folder.empty()) return writeDiskFile(loop->folder + "/" + name, data, len);
  std::lock_guard<std::mutex> lk(loop->mu);
  // Storing under an existing name replaces its content.
  loop->files[name].assign(data, data + len);
  return true;
}

// The next scripted fault for an order on name (removed from the script), or kind 0.
Fault takeFault(Loop* loop, const std::string& name) {
  std::lock_guard<std::mutex> lk(loop->mu);
  // Faults are tried in queue order, so an unnamed fault queued first is taken before a later one
  // named for this file.
  for (auto it = loop->faults.begin(); it != loop->faults.end(); ++it) {
    if (it->name.empty() || it->name == name) {
      Fault f = *it;
      loop->faults.erase(it);
      return f;
    }
  }
  return Fault{0, 0, {}};
}

// Serves one order: does the file work, then answers as the fault (if any) says.
void serve(Loop* loop, const uint8_t* order, size_t len) {
  // The order's head is copied out rather than read in place, since the queue buffer need not be
  // aligned for it; run only passes orders at least one head long.
  NPC_S_MPI_MON_MNLD_OP_FILE_HEAD head;
  memcpy(&head, order, sizeof head);
  char nameBuf[NPC_D_MPI_MON_MNLD_FILE_NAME_SIZE];
  NPC_F_TEXT_CopyRaw(nameBuf, sizeof nameBuf, head.sFileName, sizeof head.sFileName);
  const std::string name(nameBuf);
  // The fault is taken before counting, so an order dropped by NO_ANSWER still counts in orders.
  const Fault fault = takeFault(loop, name);
  {
    std::unique_lock<std::mutex> lk(loop->mu);
    ++loop->orders;
    if (fault.kind == NPC_D_MPI_MON_MNLD_LOOP_NO_ANSWER) return;
    // wait_for releases mu while waiting and ends early once Stop sets stop, so a long LATE fault
    // does not hold up Stop.
    if (fault.kind == NPC_D_MPI_MON_MNLD_LOOP_LATE)
      loop->stopCv.wait_for(lk, std::chrono::milliseconds(fault.param), [loop] { return loop->stop; });
  }
  uint32_t requId = head.dwRequId;
  // Flipping bits 0 and 16 gives another request number, e.g. 5 becomes 0x10004.
  if (fault.kind == NPC_D_MPI_MON_MNLD_LOOP_WRONG_REQU) requId ^= 0x00010001u;
  const bool read = head.dwOrderId == NPC_D_MPI_MON_MNLD_OP_FILE_READ;
  // A read with WRONG_KIND is answered as a write and a write as a read; an order of any other id
  // is answered as a write.
  const bool answerAsRead = read != (fault.kind == NPC_D_MPI_MON_MNLD_LOOP_WRONG_KIND);

  // An order that is neither a read nor a write keeps result 1 and is answered as failed.
  int result = 1;
  std::vector<uint8_t> content;
  if (fault.kind == NPC_D_MPI_MON_MNLD_LOOP_RESULT) {
    result = fault.param;  // the file work failed: nothing read or written
  } else if (read) {
    result = loadFile(loop, name, &content) ? 0 : 1;
    // Only a longer file is cut: with param 10, a 4-byte file is sent whole.
    if (fault.kind == NPC_D_MPI_MON_MNLD_LOOP_SHORT && content.size() > static_cast<size_t>(fault.param))
      content.resize(static_cast<size_t>(fault.param));
  } else if (head.dwOrderId == NPC_D_MPI_MON_MNLD_OP_FILE_WRITE) {
    const size_t avail = len - sizeof head;
    // The stored length is capped at the bytes actually present: dwDataLen 100 with 40 bytes after
    // the head stores 40.
    const size_t n = head.dwDataLen < avail ? head.dwDataLen : avail;
    result = storeFile(loop, name, order + sizeof head, n) ? 0 : 1;
    if (result == 0) {
      std::lock_guard<std::mutex> lk(loop->mu);
      ++loop->writes[name];
    }
  }
  if (answerAsRead)
    NPC_F_MPI_MON_SFI_ReturnReadFileResp(result, requId, nameBuf, content.data(), static_cast<int>(content.size()));
  else
    NPC_F_MPI_MON_SFI_ReturnWriteFileResp(result, requId, nameBuf);
}

// buf and cap are reused across orders by GetOpFileOrder and freed once the loop ends.
void run(Loop* loop) {
  char* buf = nullptr;
  int len = 0, cap = 0;
  for (;;) {
    {
      std::lock_guard<std::mutex> lk(loop->mu);
      if (loop->stop) break;
    }
    // Waiting in 50 ms slices means a stop is seen within one slice, once the order being served
    // is finished.
    if (!NPC_F_MPI_MON_MNLD_DM_GetOpFileOrder(&buf, &len, &cap, kWaitSliceMs)) continue;
    // An order shorter than its head is dropped without an answer.
    if (len >= static_cast<int>(sizeof(NPC_S_MPI_MON_MNLD_OP_FILE_HEAD)))
      serve(loop, reinterpret_cast<const uint8_t*>(buf), static_cast<size_t>(len));
  }
  NPC_F_TOOLS_QUEUE_FreeMemory(&buf);
}

}  // namespace

void* NPC_F_MPI_MON_MNLD_LOOP_Start(const char* folder) {
  auto* loop = new (std::nothrow) Loop;
  if (!loop) return nullptr;
  if (folder) loop->folder = folder;
  try {
    // If the thread cannot be created, the loop is freed and null returned.
    loop->thread = std::thread(run, loop);
  } catch (const std::system_error&) {
    delete loop;
    return nullptr;
  }
  return loop;
}

void NPC_F_MPI_MON_MNLD_LOOP_Stop(void* handle) {
  auto* loop = static_cast<Loop*>(handle);
  if (!loop) return;
  {
    std::lock_guard<std::mutex> lk(loop->mu);
    // stop is set under mu so the LATE wait predicate sees it; notify_all then wakes that wait
    // before the join.
    loop->stop = true;
  }
  loop->stopCv.notify_all();
  if (loop->thread.joinable()) loop->thread.join();
  delete loop;
}

int NPC_F_MPI_MON_MNLD_LOOP_AddFault(void* handle, int kind, int param, const char* name) {
  auto* loop = static_cast<Loop*>(handle);
  // Only kinds NO_ANSWER through WRONG_KIND (1..6) are accepted.
  if (!loop || kind < NPC_D_MPI_MON_MNLD_LOOP_NO_ANSWER || kind > NPC_D_MPI_MON_MNLD_LOOP_WRONG_KIND) return 0;
  std::lock_guard<std::mutex> lk(loop->mu);
  // A null name is stored as empty, which matches an order on any file.
  loop->faults.push_back(Fault{kind, param, name ? name : ""});
  return 1;
}

int NPC_F_MPI_MON_MNLD_LOOP_PutFile(void* handle, const char* name, const void* data, size_t len) {
  auto* loop = static_cast<Loop*>(handle);
  // A nonzero length with null data is refused; the name is checked by storeFile.
  if (!loop || !name || (len && !data)) return 0;
  return storeFile(loop, name, static_cast<const uint8_t*>(data), len) ? 1 : 0;
}

int NPC_F_MPI_MON_MNLD_LOOP_GetFile(void* handle, const char* name, std::vector<uint8_t>* out) {
  auto* loop = static_cast<Loop*>(handle);
  if (!loop || !name || !out) return 0;
  return loadFile(loop, name, out) ? 1 : 0;
}

int NPC_F_MPI_MON_MNLD_LOOP_DelFile(void* handle, const char* name) {
  auto* loop = static_cast<Loop*>(handle);
  if (!loop || !name || !safeName(name)) return 0;
  // In disk mode the file is removed from the folder, without the lock.
  if (!loop->folder.empty()) return remove((loop->folder + "/" + name).c_str()) == 0 ? 1 : 0;
  std::lock_guard<std::mutex> lk(loop->mu);
  return loop->files.erase(name) ? 1 : 0;
}

int NPC_F_MPI_MON_MNLD_LOOP_GetOrderCount(void* handle) {
  auto* loop = static_cast<Loop*>(handle);
  if (!loop) return 0;
  std::lock_guard<std::mutex> lk(loop->mu);
  return loop->orders;
}

int NPC_F_MPI_MON_MNLD_LOOP_GetWriteCount(void* handle, const char* name) {
  auto* loop = static_cast<Loop*>(handle);
  if (!loop || !name) return 0;
  std::lock_guard<std::mutex> lk(loop->mu);
  auto it = loop->writes.find(name);
  return it == loop->writes.end() ? 0 : it->second;
}

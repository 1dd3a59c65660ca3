// korven.hpp: header-only RAII handles over the client and camera operations, for native users of
// the library. korven::Env holds the client environment and the file service loop, korven::Client
// a monitor client, korven::Camera a camera (its destructor stops, disconnects and destroys it),
// korven::Frame a pulled frame (its destructor releases the frame data), korven::Error a failure
// with the library's code and text.
//
//   korven::Env env("/data/korven");              // the file service serves this folder
//   korven::Client client = korven::Client::local(env);
//   korven::Camera cam = client.cameraAt(1009, "192.168.1.64", 5800, "admin", "secret", 0, 0);
//   cam.connect(10000);
//   cam.play(0);
//   while (korven::Frame f = cam.waitFrame(200)) { use(f.head(), f.data(), f.size()); }
//
// Handles are move-only and destroy what they own once: a moved-from handle is empty and its
// destructor does nothing. Destroy cameras before their client and clients before the
// environment (declaring them in that order does it). The library keeps one environment per
// process. A handle is not locked: calls on one handle from several threads need the caller's
// own ordering, as the underlying operations do.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "camera/mon_camera.h"
#include "client/camera_factory.h"
#include "client/file_loop.h"
#include "client/mon_account.h"
#include "client/mon_client.h"

namespace korven {

// A failure: the library's error code (a camera code for camera operations, the client's last
// error code for client operations) and the library's own text; what() puts the failing step
// before the text.
class Error : public std::runtime_error {
 public:
  Error(int code, const std::string& text, const std::string& step = std::string())
      : std::runtime_error(step.empty() ? text : step + ": " + text), code_(code), text_(text) {}
  int code() const { return code_; }
  // The library's text alone (the camera's GetLastError text, the client's last error text).
  const std::string& text() const { return text_; }

 private:
  int code_;
  std::string text_;
};

// The client environment and the file service loop that serves the library's data files from
// a folder (or from memory when the folder is null). Started before any client; the loop stops
// and the environment is freed when the Env ends.
class Env {
 public:
  explicit Env(const char* folder = nullptr) {
    if (!NPC_F_MPI_MON_CLT_InitClientLog(0)) throw Error(-1, "the client environment could not be set up");
    loop_ = NPC_F_MPI_MON_MNLD_LOOP_Start(folder);
    if (!loop_) {
      NPC_F_MPI_MON_CLT_UninitClientEnv();
      throw Error(-1, "the file service loop could not be started");
    }
  }
  ~Env() {
    // The loop stops first: freeing the environment also frees the queue it serves.
    NPC_F_MPI_MON_MNLD_LOOP_Stop(loop_);
    NPC_F_MPI_MON_CLT_UninitClientEnv();
  }
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;
  Env(Env&&) = delete;
  Env& operator=(Env&&) = delete;

 private:
  void* loop_ = nullptr;
};

// A pulled frame; releases its data when it ends. Empty (false) when no frame came.
class Frame {
 public:
  Frame() = default;
  Frame(NPC_I_MPI_MON_Camera* cam, NPC_S_MPI_MON_MEDIA_FRAME* f) : cam_(cam), f_(f) {}
  ~Frame() { reset(); }
  Frame(Frame&& o) noexcept : cam_(o.cam_), f_(std::exchange(o.f_, nullptr)) {}
  Frame& operator=(Frame&& o) noexcept {
    if (this != &o) {
      reset();
      cam_ = o.cam_;
      f_ = std::exchange(o.f_, nullptr);
    }
    return *this;
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  explicit operator bool() const { return f_ != nullptr; }
  const NPC_S_MON_MEDIA_FRAME_HEAD& head() const { return f_->tFrameHead; }
  const uint8_t* data() const { return f_->pFrameData; }
  int size() const { return f_->iFrameDataLen; }
  bool isVideo() const { return f_->tFrameHead.iMediaType == NPC_D_MON_MEDIA_TYPE_VIDEO; }
  bool isAudio() const { return f_->tFrameHead.iMediaType == NPC_D_MON_MEDIA_TYPE_AUDIO; }
  // The library's frame record, still owned by this Frame.
  NPC_S_MPI_MON_MEDIA_FRAME* get() const { return f_; }
  // Releases the frame now.
  void reset() {
    if (f_) cam_->NPC_F_MPI_MON_Camera_ReleaseFrameData(std::exchange(f_, nullptr));
  }

 private:
  NPC_I_MPI_MON_Camera* cam_ = nullptr;
  NPC_S_MPI_MON_MEDIA_FRAME* f_ = nullptr;
};

// A camera of a client. Its destructor stops it, disconnects it and destroys it; frames still
// held by Frame objects must end before it.
class Camera {
 public:
  Camera() = default;
  Camera(NPC_H_MPI_MON_CLIENT client, NPC_I_MPI_MON_Camera* cam, bool rts) : client_(client), cam_(cam), rts_(rts) {}
  ~Camera() { reset(); }
  Camera(Camera&& o) noexcept : client_(o.client_), cam_(std::exchange(o.cam_, nullptr)), rts_(o.rts_) {}
  Camera& operator=(Camera&& o) noexcept {
    if (this != &o) {
      reset();
      client_ = o.client_;
      cam_ = std::exchange(o.cam_, nullptr);
      rts_ = o.rts_;
    }
    return *this;
  }
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  explicit operator bool() const { return cam_ != nullptr; }
  NPC_I_MPI_MON_Camera* get() const { return cam_; }
  NPC_I_MPI_MON_Camera* operator->() const { return cam_; }

  // The camera's last error as an Error (its code and the camera's own text).
  Error lastError(const char* step) const { return errorOf(cam_, step); }
  static Error errorOf(NPC_I_MPI_MON_Camera* cam, const char* step) {
    char text[512] = "";
    const int code = cam->NPC_F_MPI_MON_Camera_GetLastError(sizeof text, text);
    return Error(code, text, step);
  }
  void connect(int timeoutMs) {
    if (cam_->NPC_F_MPI_MON_Camera_Connect(timeoutMs, nullptr, 0, 0) != 0) throw lastError("connect");
  }
  void play(int streamNo) {
    if (cam_->NPC_F_MPI_MON_Camera_Play(streamNo, 0, 0) != 0) throw lastError("play");
  }
  // Stops the live view or playback; the result of the operation (0 done).
  int stop(int timeoutMs = 1000) { return cam_->NPC_F_MPI_MON_Camera_Stop(timeoutMs); }
  void disconnect() { cam_->NPC_F_MPI_MON_Camera_Disconnect(); }
  int state() const { return cam_->NPC_F_MPI_MON_Camera_GetState(); }
  // The next frame of a kind (NPC_D_MON_MEDIA_TYPE_VIDEO or _AUDIO), at once; empty when none.
  Frame nextFrame(int mediaType) { return Frame(cam_, cam_->NPC_F_MPI_MON_Camera_GetMediaFrame(mediaType)); }
  // The oldest frame of any kind, waiting up to waitMs; empty when none came.
  Frame waitFrame(int waitMs) { return Frame(cam_, cam_->NPC_F_MPI_MON_Camera_GetMediaFrameFromQueue(waitMs)); }

  // Stops, disconnects and destroys the camera now.
  void reset() {
    NPC_I_MPI_MON_Camera* c = std::exchange(cam_, nullptr);
    if (!c) return;
    c->NPC_F_MPI_MON_Camera_Stop(1000);
    c->NPC_F_MPI_MON_Camera_Disconnect();
    if (rts_)
      NPC_F_MPI_MON_RTS_DestroyCamera(client_, c);
    else
      NPC_F_MPI_MON_DestroyCamera(client_, c);
  }

 private:
  NPC_H_MPI_MON_CLIENT client_ = nullptr;
  NPC_I_MPI_MON_Camera* cam_ = nullptr;
  bool rts_ = false;
};

// A monitor client. Its destructor signs out and disconnects where it did so, then destroys it.
class Client {
 public:
  // A client in local mode (the account requests answered from the local files).
  static Client local(Env&) { return create("127.0.0.1", 9000, NPC_D_MPI_MON_CLT_LOCAL_MODE); }
  // A client in server mode, for the account server at addr:port.
  static Client server(Env&, const char* addr, unsigned short port) {
    return create(addr, port, NPC_D_MPI_MON_CLT_SERVER_MODE);
  }
  // Takes over a connected client made another way (NPC_F_MPI_MON_RTS_CreateClientLog, for
  // example); null throws the thread's last error.
  static Client adopt(NPC_H_MPI_MON_CLIENT h) {
    if (!h) throw threadError("create client");
    Client c;
    c.h_ = h;
    c.connected_ = true;
    return c;
  }

  Client() = default;
  ~Client() { reset(); }
  Client(Client&& o) noexcept
      : h_(std::exchange(o.h_, nullptr)), connected_(o.connected_), loggedIn_(o.loggedIn_) {}
  Client& operator=(Client&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
      connected_ = o.connected_;
      loggedIn_ = o.loggedIn_;
    }
    return *this;
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  explicit operator bool() const { return h_ != nullptr; }
  NPC_H_MPI_MON_CLIENT get() const { return h_; }

  // The client's last error as an Error; read on the failing thread right after the call.
  Error lastError(const char* step) const {
    char text[512] = "";
    const int code = NPC_F_MPI_MON_CLT_GetLastError(h_, sizeof text, text);
    return Error(code, text, step);
  }
  void connect(int timeoutMs) {
    if (NPC_F_MPI_MON_CLT_ConnectServer(h_, timeoutMs) != 1) throw lastError("connect");
    connected_ = true;
  }
  void login(const char* user, const char* password, const char* clientId,
             const NPC_S_MPI_MON_USER_LOGIN_PR_IN_PARAM* in, NPC_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM* out) {
    if (!NPC_F_MPI_MON_CLT_LoginEx(h_, user, password, clientId, in, out)) throw lastError("login");
    loggedIn_ = true;
  }

  // A camera of a device of the tree, by its id.
  Camera camera(const char* devId) { return made(NPC_F_MPI_MON_CreateCamera(h_, devId), false, "create camera"); }
  // A camera reached by address.
  Camera cameraAt(int vendorId, const char* addr, int port, const char* user, const char* pwd, int chNo,
                  int streamNo) {
    return made(NPC_F_MPI_MON_RTS_CreateCameraOfAddr(h_, vendorId, addr, port, user, pwd, chNo, streamNo), true,
                "create camera");
  }
  // A camera from a connect-parameter string (connect mode 0 unless given).
  Camera cameraOf(int vendorId, const char* connParam, const char* cameraId = "",
                  int mode = NPC_D_MPI_MON_CONNECT_MODE_ADDR, const char* addr = nullptr, int port = 0) {
    return made(NPC_F_MPI_MON_RTS_CreateCameraOfConnParam(h_, mode, vendorId, cameraId, connParam, addr, port), true,
                "create camera");
  }

  void reset() {
    NPC_H_MPI_MON_CLIENT h = std::exchange(h_, nullptr);
    if (!h) return;
    if (loggedIn_) NPC_F_MPI_MON_CLT_Logout(h);
    if (connected_) NPC_F_MPI_MON_CLT_DisconnectServer(h);
    NPC_F_MPI_MON_CLT_DestroyClient(h);
  }

 private:
  static Error threadError(const char* step) {
    char text[512] = "";
    const int code = NPC_F_MPI_MON_CLT_GetLastErrorEx(sizeof text, text);
    return Error(code, text, step);
  }
  static Client create(const char* addr, unsigned short port, int saveMode) {
    Client c;
    c.h_ = NPC_F_MPI_MON_CLT_CreateClient(addr, port, saveMode, 0, 1);
    if (!c.h_) throw threadError("create client");
    return c;
  }
  Camera made(NPC_I_MPI_MON_Camera* cam, bool rts, const char* step) {
    if (!cam) throw lastError(step);
    return Camera(h_, cam, rts);
  }

  NPC_H_MPI_MON_CLIENT h_ = nullptr;
  bool connected_ = false;
  bool loggedIn_ = false;
};

}  // namespace korven

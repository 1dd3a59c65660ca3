// The RAII layer of client/korven.hpp against the QXSP device simulator: the main road with the
// frames equal to the vector, handles that move and destroy once, and errors that carry the
// library's code and text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "client/korven.hpp"
#include "live_vectors.h"
#include "sim_process.h"

namespace {

TEST(KorvenHpp, MainRoadFramesEqualTheVectorAndHandlesMoveOnce) {
  korven_test::SimProcess sim("sim.qxsp_device",
                              {"--port", "0", "--quiet", "--video", korven_test::kLiveVideo, "--rate", "max"});
  ASSERT_TRUE(sim.ok());
  const std::vector<korven_test::AccessUnit> units = korven_test::liveAccessUnits();
  ASSERT_FALSE(units.empty());

  korven::Env env;
  korven::Client client = korven::Client::local(env);
  client.connect(1000);
  korven::Camera first = client.cameraAt(1009, "127.0.0.1", sim.port(), "admin", "admin123", 0, 0);
  korven::Camera cam = std::move(first);
  EXPECT_FALSE(first);  // the moved-from handle is empty and destroys nothing
  ASSERT_TRUE(cam);
  cam.connect(10000);
  cam.play(0);
  size_t got = 0;
  bool same = true;
  while (got < units.size()) {
    korven::Frame f = cam.waitFrame(5000);
    ASSERT_TRUE(f) << "no frame after " << got;
    if (!f.isVideo()) continue;
    const korven_test::AccessUnit& u = units[got++];
    same = same && static_cast<size_t>(f.size()) == u.bytes.size() &&
           std::equal(u.bytes.begin(), u.bytes.end(), f.data());
    korven::Frame moved = std::move(f);  // released once, by the Frame that holds it
  }
  EXPECT_TRUE(same);
  EXPECT_EQ(cam.stop(5000), 0);
  // The destructors stop again, disconnect and destroy: the camera, then the client, then the
  // environment, as declared.
}

TEST(KorvenHpp, ErrorsCarryTheLibrarysCodeAndText) {
  korven::Env env;
  {
    korven::Client client = korven::Client::local(env);
    client.connect(1000);
    korven::Camera cam = client.cameraAt(1009, "127.0.0.1", 1, "admin", "admin123", 0, 0);
    try {
      cam.connect(3000);
      FAIL() << "a connect to a closed port succeeded";
    } catch (const korven::Error& e) {
      char text[256] = "";
      const int code = cam->NPC_F_MPI_MON_Camera_GetLastError(sizeof text, text);
      EXPECT_EQ(e.code(), code);
      EXPECT_GT(code, 0);
      EXPECT_EQ(e.text(), text);
      EXPECT_EQ(std::string(e.what()), "connect: " + std::string(text));
    }
  }
  {
    // A client error: no device of that id in the local tree.
    korven::Client client = korven::Client::local(env);
    client.connect(1000);
    try {
      client.camera("no-such-device");
      FAIL() << "a camera of an unknown device was made";
    } catch (const korven::Error& e) {
      char text[512] = "";
      EXPECT_EQ(e.code(), NPC_F_MPI_MON_CLT_GetLastError(client.get(), sizeof text, text));
      EXPECT_EQ(e.text(), text);
      EXPECT_FALSE(e.text().empty());
    }
  }
}

}  // namespace

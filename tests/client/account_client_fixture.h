// A client connected to the account server simulator (sim/account_server.py) over the file
// service: start() writes the users file and connects, login() signs in with the fixed client
// information the suites use; the client environment goes at the end of each test.
#ifndef KORVEN_TESTS_CLIENT_ACCOUNT_CLIENT_FIXTURE_H
#define KORVEN_TESTS_CLIENT_ACCOUNT_CLIENT_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/mon_account.h"
#include "client/mon_client.h"
#include "client_fixture.h"
#include "sim_process.h"

namespace korven_client_test {

class AccountClientTest : public FileServiceTest {
 protected:
  void TearDown() override {
    NPC_F_MPI_MON_CLT_UninitClientEnv();
    NPC_F_MPI_MON_CLT_SetConnectSpecServer(0);
    FileServiceTest::TearDown();
  }
  // The simulator serving the users file's text (and the further options), and a client
  // connected to it with a 5 s answer wait.
  void start(const std::string& usersJson, const std::vector<std::string>& options = {}) {
    const std::string users = dir_.path + "/users.json";
    std::ofstream(users) << usersJson;
    std::vector<std::string> args{"--port", "0", "--users", users};
    args.insert(args.end(), options.begin(), options.end());
    sim_ = std::make_unique<korven_test::SimProcess>("sim.account_server", args);
    ASSERT_TRUE(sim_->ok());
    ASSERT_EQ(NPC_F_MPI_MON_CLT_InitClientLog(0), 1);
    NPC_F_MPI_MON_CLT_SetConnectSpecServer(1);
    c_ = NPC_F_MPI_MON_CLT_CreateClient("127.0.0.1", sim_->port(), 0, 0, 1);
    ASSERT_NE(c_, nullptr);
    NPC_F_MPI_MON_CLT_SetWaitRespTimeout(c_, 5000);
    ASSERT_EQ(NPC_F_MPI_MON_CLT_ConnectServer(c_, 5000), 1);
  }
  // Signs in as client "client-1" (client type, language "en", custom flag "korven", the token,
  // version "1.0"): LoginEx's result.
  static int signIn(NPC_H_MPI_MON_CLIENT c, const char* user = "alice", const char* pwd = "secret",
                    int clientType = 1, const char* token = "t") {
    NPC_S_MPI_MON_USER_LOGIN_PR_IN_PARAM in;
    memset(&in, 0, sizeof in);
    in.iClientType = clientType;
    strcpy(in.sClientLanguage, "en");
    strcpy(in.sClientCustomFlag, "korven");
    strncpy(in.sClientToken, token, sizeof in.sClientToken - 1);
    strcpy(in.sClientVerNo, "1.0");
    NPC_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM out;
    return NPC_F_MPI_MON_CLT_LoginEx(c, user, pwd, "client-1", &in, &out);
  }
  // The simulator's next answer to a request id: {"cmd": "reply", "func": id, <rest>}.
  void script(uint32_t id, const std::string& rest) {
    ASSERT_TRUE(sim_->command("{\"cmd\": \"reply\", \"func\": " + std::to_string(id) + ", " + rest + "}"));
  }

  ScratchDir dir_;
  std::unique_ptr<korven_test::SimProcess> sim_;
  NPC_H_MPI_MON_CLIENT c_ = nullptr;
};

}  // namespace korven_client_test

#endif

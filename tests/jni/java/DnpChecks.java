import com.stream.Korven;
import com.stream.NewAllStreamParser;

import java.io.IOException;
import java.io.InputStream;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.Random;

/**
 * The port mapping server and pre-connection against the UST login server simulator and two
 * peer-to-peer devices registered with it (run_harness.py): DNPDEV01 echoes what its logical
 * connections carry, PCDEV001 is bridged to the QXSP simulator. The simulators' event lines are
 * in DATA_DIR/ust.txt and DATA_DIR/&lt;device id&gt;.txt.
 */
final class DnpChecks {
    private DnpChecks() {
    }

    static final String DNP_DEV = "DNPDEV01";
    static final String PC_DEV = "PCDEV001";

    /** Null handles, ports outside 0..65535: each method's answer for no server. */
    static void wrongInput(Korven k) {
        NewAllStreamParser p = new NewAllStreamParser();
        int[][] rows = {
            {0, (int) k.DNPCreatePortServer("127.0.0.1", -1, "admin", "admin123")},
            {0, (int) k.DNPCreatePortServer("127.0.0.1", 65536 + 9000, "admin", "admin123")},
            {0, k.DNPDestroyPortServer(0)},
            {0, k.DNPAddPort(0, DNP_DEV)},
            {0, k.DNPAddPortByChNo(0, DNP_DEV, 1)},
            {0, p.DNPAddPortByByDestAddr(0, DNP_DEV, "127.0.0.1", 80)},
            {0, k.DNPDelPort(0, 40000)},
            {0, k.DNPCheckSrvConnState(0)},
            {0, p.DNPDevStateClearList(0)},
            {1, p.DNPDevStateAddDev(0, DNP_DEV)},
            {-1, p.DNPDevStateRequQueryDevState(0, 10)},
            {-1, p.DNPDevStateGetDevState(0, DNP_DEV)},
        };
        for (int i = 0; i < rows.length; i++) {
            KorvenHarness.checkEq("port mapping wrong-input row " + i, rows[i][0], rows[i][1]);
        }
    }

    static void run(Korven k, Path dataDir, int ustPort) throws Exception {
        portServer(k, ustPort);
        preconnect(k, dataDir, ustPort);
    }

    /** Mappings reached on their local ports and deleted; the device-state list. */
    static void portServer(Korven k, int ustPort) throws Exception {
        NewAllStreamParser p = new NewAllStreamParser();
        long srv = k.DNPCreatePortServer("127.0.0.1", ustPort, "admin", "admin123");
        KorvenHarness.check("DNPCreatePortServer", srv != 0);
        if (srv == 0) {
            return;
        }
        int byId = k.DNPAddPort(srv, DNP_DEV);
        int byCh = k.DNPAddPortByChNo(srv, DNP_DEV, 1);
        int byDest = p.DNPAddPortByByDestAddr(srv, DNP_DEV, "192.168.1.9", 8080);
        int[] ports = {byId, byCh, byDest};
        String[] names = {"DNPAddPort", "DNPAddPortByChNo", "DNPAddPortByByDestAddr"};
        KorvenHarness.checkEq("three distinct local ports " + Arrays.toString(ports), 3,
                Arrays.stream(ports).filter(x -> x != 0).distinct().count());
        for (int i = 0; i < ports.length; i++) {
            KorvenHarness.check(names[i] + " gives a local port in 32300..43298 (" + ports[i] + ")",
                    ports[i] >= 32300 && ports[i] <= 43298);
            KorvenHarness.check(names[i] + ": bytes come back through the port", echoes(ports[i], 20000 + i));
        }
        KorvenHarness.checkEq("DNPCheckSrvConnState logged in", 2, k.DNPCheckSrvConnState(srv));
        // The library's log lines are UTF-8; the mappings' Chinese line reaches Java as written.
        boolean chinese = false;
        for (String line; !chinese && (line = p.DNPGetLogData(200)) != null;) {
            chinese = line.endsWith("\u8fde\u63a5\u8bbe\u5907\u6210\u529f!");
        }
        KorvenHarness.check("DNPGetLogData gives the Chinese line as written", chinese);
        KorvenHarness.checkEq("DNPAddPort(null device)", 0, k.DNPAddPort(srv, null));
        for (int i = 0; i < ports.length; i++) {
            KorvenHarness.checkEq("DNPDelPort " + names[i], 0, k.DNPDelPort(srv, ports[i]));
            KorvenHarness.check(names[i] + "'s port is closed once deleted", !accepts(ports[i]));
        }

        // The state list: the answer carries value 0, which the binding gives as 10.
        KorvenHarness.checkEq("DNPDevStateRequQueryDevState, empty list", -2, p.DNPDevStateRequQueryDevState(srv, 5000));
        KorvenHarness.checkEq("DNPDevStateAddDev(null)", 2, p.DNPDevStateAddDev(srv, null));
        for (String id : new String[] {"DNPSTAT1", "DNPSTAT3", "DNPNONE1"}) {
            KorvenHarness.checkEq("DNPDevStateAddDev " + id, 0, p.DNPDevStateAddDev(srv, id));
        }
        KorvenHarness.checkEq("DNPDevStateGetDevState before the query", 0, p.DNPDevStateGetDevState(srv, "DNPSTAT3"));
        KorvenHarness.checkEq("DNPDevStateRequQueryDevState", 10, p.DNPDevStateRequQueryDevState(srv, 5000));
        int[][] states = {
            {1, p.DNPDevStateGetDevState(srv, "DNPSTAT1")},
            {3, p.DNPDevStateGetDevState(srv, "DNPSTAT3")},
            {0, p.DNPDevStateGetDevState(srv, "DNPNONE1")},
            {-2, p.DNPDevStateGetDevState(srv, "DNPOTHER")},
            {-2, p.DNPDevStateGetDevState(srv, null)},
        };
        for (int i = 0; i < states.length; i++) {
            KorvenHarness.checkEq("DNPDevStateGetDevState row " + i, states[i][0], states[i][1]);
        }
        KorvenHarness.checkEq("DNPDevStateClearList", 0, p.DNPDevStateClearList(srv));
        KorvenHarness.checkEq("a cleared list holds no device", -2, p.DNPDevStateGetDevState(srv, "DNPSTAT3"));
        KorvenHarness.checkEq("DNPDestroyPortServer", 0, k.DNPDestroyPortServer(srv));
    }

    /**
     * Pre-connection on a real-time stream client logged in to the UST server: the service
     * opens a session to the listed device (the device sees a logical connection) and closes it
     * when the device leaves the list. RTSDestroyClient ends the client environment: this runs
     * last.
     */
    static void preconnect(Korven k, Path dataDir, int ustPort) throws Exception {
        long c = k.RTSCreateClientEx("127.0.0.1", ustPort, false, 1);
        KorvenHarness.check("RTSCreateClientEx on the UST server", c != 0);
        if (c == 0) {
            return;
        }

        Path devLog = dataDir.resolve(PC_DEV + ".txt");
        long h = k.PreconnectInit(c);
        KorvenHarness.check("PreconnectInit", h != 0);
        KorvenHarness.checkEq("PreconnectAddDev", 0, k.PreconnectAddDev(h,
                "{\"datas\": [{\"uid\": \"" + PC_DEV + "\", \"user\": \"admin\", \"passwd\": \"admin123\"}]}"));
        KorvenHarness.checkEq("PreconnectStart", 0, k.PreconnectStart(h));
        KorvenHarness.check("the started service opens a session to the device",
                waitForLine(devLog, "LCONN ", 1, 30000));
        KorvenHarness.checkEq("PreconnectStop", 0, k.PreconnectStop(h));
        KorvenHarness.check("the stopped service closes it", waitForLine(devLog, "LCLOSE ", 1, 15000));
        KorvenHarness.checkEq("PreconnectStart again", 0, k.PreconnectStart(h));
        KorvenHarness.check("a new start opens the session again", waitForLine(devLog, "LCONN ", 2, 30000));
        KorvenHarness.checkEq("PreconnectDelDev", 0, k.PreconnectDelDev(h, "{\"uids\": [\"" + PC_DEV + "\"]}"));
        KorvenHarness.check("a removed device's session is closed", waitForLine(devLog, "LCLOSE ", 2, 15000));
        KorvenHarness.checkEq("PreconnectDestory", 1, k.PreconnectDestory(h));
        KorvenHarness.checkEq("RTSDestroyClient", 0, k.RTSDestroyClient(c));
    }

    /** Whether count lines starting with prefix are in the file within waitMs. */
    static boolean waitForLine(Path file, String prefix, int count, int waitMs) throws Exception {
        long end = System.currentTimeMillis() + waitMs;
        do {
            List<String> lines = Files.exists(file) ? Files.readAllLines(file, StandardCharsets.UTF_8) : List.of();
            if (lines.stream().filter(l -> l.startsWith(prefix)).count() >= count) {
                return true;
            }
            Thread.sleep(50);
        } while (System.currentTimeMillis() < end);
        return false;
    }

    static boolean accepts(int port) {
        try (Socket s = new Socket()) {
            s.connect(new InetSocketAddress("127.0.0.1", port), 2000);
            return true;
        } catch (IOException e) {
            return false;
        }
    }

    /** Sends 64 KiB of random bytes through a new client of the local port: whether all come back in order. */
    static boolean echoes(int port, long seed) {
        byte[] data = new byte[64 * 1024];
        new Random(seed).nextBytes(data);
        try (Socket s = new Socket()) {
            s.connect(new InetSocketAddress("127.0.0.1", port), 5000);
            s.setSoTimeout(10000);
            Thread writer = new Thread(() -> {
                try {
                    s.getOutputStream().write(data);
                } catch (IOException e) {
                    // the read below then falls short
                }
            });
            writer.start();
            byte[] got = new byte[data.length];
            InputStream in = s.getInputStream();
            int n = 0;
            for (int r; n < got.length && (r = in.read(got, n, got.length - n)) > 0;) {
                n += r;
            }
            writer.join();
            return n == got.length && Arrays.equals(data, got);
        } catch (IOException | InterruptedException e) {
            return false;
        }
    }
}

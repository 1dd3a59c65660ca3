import com.stream.FileDownloadParser;
import com.stream.Korven;
import com.stream.KorvenTestHooks;
import com.stream.NewAllStreamParser;
import com.stream.TClientInfo;
import com.stream.TClientInfoPartial;
import com.stream.TFileListNode;
import com.stream.TFileListNodeByte;
import com.stream.TFileOrder;
import com.stream.TMediaFrameInfo;
import com.stream.TMediaFrameInfoPartial;
import com.stream.TUserRights;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * The JVM harness of the Java binding (run under java -Xcheck:jni by tests/jni/run_harness.py).
 *
 *   main  DATA_DIR SIM_PORT SRC_DIR ACCOUNT_PORT [CONTROL_PORT ALARM_PORT [UST_PORT]]
 *                                     the file service, the main road in local mode
 *                                     against the QXSP device simulator, the null handles and the
 *                                     argument checks of the sign-in; then a server-mode sign-in
 *                                     against the account simulator and its tree walked with an
 *                                     int-typed and a byte-typed node class; with the runner's
 *                                     control port and the alarm server simulator, the alarm,
 *                                     push, sharing and pre-connection entry points (AlarmChecks);
 *                                     with the UST login server's port, the port mapping server and
 *                                     pre-connection against its peer-to-peer devices (DnpChecks)
 *   wrapper DATA_DIR SIM_PORT SRC_DIR ACCOUNT_PORT
 *                                     the com.korven wrapper over the same simulators
 *                                     (com.korven.WrapperChecks)
 *   lan   SRC_DIR                     in a private LAN with three simulated devices: the
 *                                     LAN search table copy, its reads by index and the device changes
 *   hooks SRC_DIR VURU_VIDEO VURU_AUDIO
 *                                     frame fields and their maps, frames too long
 *                                     for the array, the audio backlog, a missing field, the port
 *                                     data and thumbnail callbacks, the last-error text, and two
 *                                     download parsers calling back at the same time
 *
 * Prints one line per failed check and "N passed, N failed" at the end; exits 1 on a failure.
 */
public final class KorvenHarness {
    private static int passed;
    private static int failed;

    static void check(String what, boolean ok) {
        if (ok) {
            passed++;
        } else {
            failed++;
            System.out.println("FAIL " + what);
        }
    }

    static void checkEq(String what, long want, long got) {
        check(what + " (want " + want + ", got " + got + ")", want == got);
    }

    /** The UST login server simulator's port (main mode), 0 when none runs. */
    static int ustPort;

    public static void main(String[] args) throws Exception {
        if (args.length >= 5 && args[0].equals("main")) {
            System.loadLibrary("KorvenTestTraced");
            if (args.length >= 7) {
                AlarmChecks.controlPort = Integer.parseInt(args[5]);
                AlarmChecks.alarmPort = Integer.parseInt(args[6]);
            }
            if (args.length >= 8) {
                ustPort = Integer.parseInt(args[7]);
            }
            mainRoad(Paths.get(args[1]), Integer.parseInt(args[2]), Paths.get(args[3]), Integer.parseInt(args[4]));
        } else if (args.length >= 5 && args[0].equals("wrapper")) {
            System.loadLibrary("KorvenTestTraced");
            int[] r = com.korven.WrapperChecks.run(Paths.get(args[1]), Integer.parseInt(args[2]),
                    Integer.parseInt(args[4]), accessUnits(Paths.get(args[3]), new ArrayList<>()));
            passed += r[0];
            failed += r[1];
        } else if (args.length >= 2 && args[0].equals("lan")) {
            System.loadLibrary("KorvenTestTraced");
            EntryPointChecks.lanSearch(new Korven());
        } else if (args.length >= 4 && args[0].equals("hooks")) {
            System.loadLibrary("KorvenTestTraced");
            hooks(Paths.get(args[1]), Paths.get(args[2]), Paths.get(args[3]));
        } else {
            System.out.println("usage: KorvenHarness main DATA_DIR SIM_PORT SRC_DIR ACCOUNT_PORT"
                    + " | hooks SRC_DIR VURU_VIDEO VURU_AUDIO");
            System.exit(2);
        }
        List<String> natives = EntryPointChecks.boundNatives();
        String calledFile = System.getProperty("korven.called");
        if (calledFile != null) {
            Files.write(Paths.get(calledFile), Arrays.asList(KorvenTestHooks.calledNatives()));
            Files.write(Paths.get(calledFile.replaceAll("\\.txt$", "") + ".natives"), natives);
        }
        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }

    // ---- The application's file service --------------------------------------------------------

    /** Serves the library's file orders from a folder, as an application's loop does. */
    static final class FileService extends Thread {
        private final Korven k;
        private final Path dir;
        private volatile boolean stop;
        final AtomicInteger reads = new AtomicInteger();
        final AtomicInteger writes = new AtomicInteger();

        FileService(Korven k, Path dir) {
            this.k = k;
            this.dir = dir;
            setName("file-service");
        }

        @Override
        public void run() {
            TFileOrder order = new TFileOrder();
            while (!stop) {
                byte[] data = k.SFIGetOpFileOrder(order, 50);
                if (data == null) {
                    continue;
                }
                Path file = dir.resolve(order.sFileName);
                if (order.iOrderId == 0) {
                    reads.incrementAndGet();
                    try {
                        byte[] content = Files.readAllBytes(file);
                        k.SFIReturnReadFileResp(0, order.iRequId, order.sFileName, content, content.length);
                    } catch (NoSuchFileException e) {
                        k.SFIReturnReadFileResp(1, order.iRequId, order.sFileName, null, 0);
                    } catch (IOException e) {
                        k.SFIReturnReadFileResp(2, order.iRequId, order.sFileName, null, 0);
                    }
                } else {
                    writes.incrementAndGet();
                    int result = 0;
                    try {
                        Path tmp = dir.resolve(order.sFileName + ".tmp");
                        Files.write(tmp, Arrays.copyOf(data, order.iFileDataLen));
                        Files.move(tmp, file, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
                    } catch (IOException e) {
                        result = 1;
                    }
                    k.SFIReturnWriteFileResp(result, order.iRequId, order.sFileName);
                }
            }
        }

        void finish() throws InterruptedException {
            stop = true;
            join();
        }
    }

    // ---- The vector ------------------------------------------------------------------------------

    /** The access units of the live vector, cut by the sizes of its packet list. */
    static List<byte[]> accessUnits(Path src, List<Boolean> keys) throws IOException {
        byte[] all = Files.readAllBytes(src.resolve("tests/data/live/h264_640x360_25fps.h264"));
        List<byte[]> out = new ArrayList<>();
        int at = 0;
        for (String line : Files.readAllLines(src.resolve("tests/data/live/h264_640x360_25fps.packets.csv"))) {
            String[] f = line.trim().split(",");
            if (f.length < 2) {
                continue;
            }
            int n = Integer.parseInt(f[0]);
            out.add(Arrays.copyOfRange(all, at, at + n));
            keys.add(f[1].startsWith("K"));
            at += n;
        }
        return out;
    }

    // ---- Main road -------------------------------------------------------------------------------

    /** Whether something accepts a TCP connection on the log service's port. */
    static boolean logServiceListens() {
        try (java.net.Socket sock = new java.net.Socket()) {
            sock.connect(new java.net.InetSocketAddress("127.0.0.1", 20139), 2000);
            return true;
        } catch (IOException e) {
            return false;
        }
    }

    static void mainRoad(Path dataDir, int simPort, Path src, int accountPort) throws Exception {
        Korven k = new Korven();
        checkEq("CLTInitClientEnv", 0, k.CLTInitClientEnv());

        // No order waiting: null after about the wait.
        long t0 = System.nanoTime();
        byte[] none = k.SFIGetOpFileOrder(new TFileOrder(), 60);
        long waited = (System.nanoTime() - t0) / 1_000_000;
        check("SFIGetOpFileOrder without an order gives null", none == null);
        check("SFIGetOpFileOrder waits its time (" + waited + " ms)", waited >= 40);

        FileService files = new FileService(k, dataDir);
        files.start();

        checkEq("CLTCreateClient save mode 2", -5, k.CLTCreateClient("127.0.0.1", 9000, 2));
        // The log network service: switched off before the client, it never opens; by default
        // the client opens it on 127.0.0.1:20139.
        checkEq("CLTSetLogNetServer off", 0, k.CLTSetLogNetServer(0));
        long quiet = k.CLTCreateClient("127.0.0.1", 9000, 1);
        check("CLTCreateClient with the log service off", quiet != 0);
        check("no log service with the switch off", !logServiceListens());
        checkEq("CLTDestroyClient", 1, k.CLTDestroyClient(quiet));
        checkEq("CLTSetLogNetServer on", 0, k.CLTSetLogNetServer(1));
        long c = k.CLTCreateClient("127.0.0.1", 9000, 1);
        check("CLTCreateClient local mode", c != 0);
        check("the log service listens by default", logServiceListens());
        new NewAllStreamParser().CLTSetConnectSpecServer(0);
        checkEq("CLTSetVendorClientFlagEx", 0, k.CLTSetVendorClientFlagEx(c, "vendor", "app", null, 0));
        checkEq("GetClientState", 3, k.GetClientState(c));
        checkEq("CLTConnectServer", 1, k.CLTConnectServer(c, 2000));

        // A Chinese last error (a sign-out before any sign-in) reaches Java equal to its text.
        checkEq("setLanguage Chinese", 1, k.setLanguage(c, true));
        checkEq("CLTLogout before login", 1, k.CLTLogout(c));
        String notLoggedIn = k.CLTGetLastError(c);
        check("Chinese CLTGetLastError (" + notLoggedIn + ")", "\u672a\u767b\u5f55".equals(notLoggedIn));
        checkEq("CLTGetLastErrorEx", 124, k.CLTGetLastErrorEx(c));
        checkEq("setLanguage English", 1, k.setLanguage(c, false));

        loginArguments(k, c);

        // A client description of an older class: missing fields are skipped, the call goes on.
        TClientInfoPartial partial = new TClientInfoPartial();
        partial.iClientType = 1;
        partial.sClientToke = "token";
        partial.sClientVerNo = "2.0";
        partial.sClientLanguage = "en";
        partial.sClientCustomFlag = "custom";
        TUserRights rights = new TUserRights();
        int login = k.CLTLoginEx(c, "local", "pw", "flag", partial, rights);
        checkEq("CLTLoginEx local: " + (login == 1 ? "" : k.CLTGetLastError(c)), 1, login);
        check("login fills the rights table", rights.ucUserPopTable != null && rights.ucUserPopTable.length == 64);

        // The device list, from the local lists the runner stored.
        long list = k.CLTDevListQuery(c, 0);
        check("CLTDevListQuery", list != 0);
        checkEq("CLTDevListMoveFirst", 1, k.CLTDevListMoveFirst(c, list));
        String devId = null;
        for (int i = 0; i < 16; i++) {
            TFileListNode node = new TFileListNode();
            if (k.CLTDevListGetNextDevNode(c, list, node) == null) {
                break;
            }
            if ("JNI camera".equals(node.sNodeName)) {
                devId = node.sDevId;
            }
        }
        checkEq("CLTDevListRelease", 1, k.CLTDevListRelease(c, list));
        check("the stored device is in the tree", "jnicam1".equals(devId));
        check("the local lists were read through the file service", files.reads.get() > 0);
        check("the download wrote the local user's cache files",
                Files.exists(dataDir.resolve("npc_mpi_mon_v5_user_node_local.dat"))
                        && Files.exists(dataDir.resolve("npc_mpi_mon_v5_dev_param_local.dat")));

        List<Boolean> keys = new ArrayList<>();
        List<byte[]> units = accessUnits(src, keys);
        checkEq("vector access units", 100, units.size());

        // CreateCamera of the local device: connect, play, pull the whole vector.
        long cam = k.CreateCamera(c, "jnicam1");
        check("CreateCamera of the local device", cam != 0);
        checkEq("CameraConnect", 1, k.CameraConnect(cam));
        checkEq("CameraPlay", 0, k.CameraPlay(cam, 0, 0));
        pullVector(k, cam, units, keys, units.size(), "CreateCamera");
        check("CameraGetPlayState while playing", k.CameraGetPlayState(cam) >= 0);
        checkEq("HsumCameraStop", 0, k.HsumCameraStop(cam));
        checkEq("HsumCameraDisconnect", 1, k.HsumCameraDisconnect(cam));
        checkEq("DestroyCamera", 1, k.DestroyCamera(c, cam));

        // The same by address.
        long cam2 = k.RTSCreateCameraOfAddr(c, 1009, "127.0.0.1", simPort, "admin", "admin123", 0, 0);
        check("RTSCreateCameraOfAddr", cam2 != 0);
        checkEq("CameraConnectAtTimeout", 1, k.CameraConnectAtTimeout(cam2, 10000));
        checkEq("CameraPlay1", 0, k.CameraPlay1(cam2, 0, 0, 0));
        pullVector(k, cam2, units, keys, 10, "RTSCreateCameraOfAddr");
        checkEq("HsumCameraStop (address)", 0, k.HsumCameraStop(cam2));
        checkEq("HsumCameraDisconnect (address)", 1, k.HsumCameraDisconnect(cam2));
        checkEq("RTSDestroyCamera", 0, k.RTSDestroyCamera(c, cam2));
        CameraChecks.qxspRoundTrips(k, c, simPort);

        // A refused connect returns the negated camera error, the same as CameraGetLastError.
        long bad = k.RTSCreateCameraOfAddr(c, 1009, "127.0.0.1", 1, "admin", "admin123", 0, 0);
        check("camera on a closed port", bad != 0);
        int r = k.CameraConnectAtTimeout(bad, 5000);
        check("a refused connect is negative (" + r + ")", r < 0);
        checkEq("CameraGetLastError equals the connect result", r, k.CameraGetLastError(bad));
        checkEq("RTSDestroyCamera (refused)", 0, k.RTSDestroyCamera(c, bad));

        checkEq("CLTGetPushMsg with nothing queued", -10, k.CLTGetPushMsg(c, 20));

        // Removing the node writes the local lists through the file service.
        TFileListNode gone = new TFileListNode();
        gone.dwNodeId = 7;
        checkEq("CLTDelDevNode", 1, k.CLTDelDevNode(c, gone));
        long after = k.CLTDevListQuery(c, 0);
        check("the tree no longer holds the node", after != 0 && k.CLTDevListGetNextDevNode(c, after, new TFileListNode()) == null);
        k.CLTDevListRelease(c, after);

        nullHandles(k);

        checkEq("CLTLogout", 1, k.CLTLogout(c));
        checkEq("CLTDisconnectServer", 1, k.CLTDisconnectServer(c));
        checkEq("CLTStopClient", 1, k.CLTStopClient());

        serverNodes(k, accountPort, dataDir.resolve("requests.txt"));
        AlarmChecks.wrongInput(k);
        DnpChecks.wrongInput(k);
        if (AlarmChecks.controlPort != 0) {
            AlarmChecks.run(k, accountPort, dataDir.resolve("requests.txt"));
        }

        checkEq("CLTUninitClientEnv", 0, k.CLTUninitClientEnv());
        if (ustPort != 0) {
            // Each makes a client environment of its own and ends it.
            DnpChecks.run(k, dataDir, ustPort);
        }
        files.finish();
        check("the file service wrote files", files.writes.get() > 0);
    }

    // ---- Server-mode nodes ------------------------------------------------------------------------

    /**
     * Signs in to the account simulator (the account of run_harness.py) and walks the root of the
     * tree with both node class shapes: each must read the same fields, the connect mode coming
     * from the device's parameter entry. The objects start with values the fill must overwrite.
     */
    static void serverNodes(Korven k, int accountPort, Path requests) throws Exception {
        new NewAllStreamParser().CLTSetConnectSpecServer(1);
        long c = k.CLTCreateClient("127.0.0.1", accountPort, 0);
        check("CLTCreateClient server mode", c != 0);
        checkEq("CLTConnectServer to the account simulator", 1, k.CLTConnectServer(c, 5000));
        EntryPointChecks.noLogin(k, c);
        TClientInfo info = new TClientInfo();
        info.iClientType = 1;
        info.sClientToke = "token";
        info.sClientVerNo = "2.0";
        info.sClientLanguage = "en";
        info.sClientCustomFlag = "custom";
        int login = k.CLTLoginEx(c, "nodes", "pw", "flag", info, new TUserRights());
        checkEq("CLTLoginEx server mode: " + (login == 1 ? "" : k.CLTGetLastError(c)), 1, login);

        String[] want = {
            // name, connect mode, type, kind, PTZ, talk, coordinates, arming, state, recording, position
            "site mode 0 type 0 kind 0 ptz 0 talk 0 longlat 0 arming 0 state 1 rec 0 at 0,0",
            "gate mode 2 type 1 kind 0 ptz 1 talk 1 longlat 1 arming 1 state 1 rec 1 at 113950000,22540000",
            "hall mode 0 type 1 kind 0 ptz 0 talk 0 longlat 0 arming 0 state 1 rec 0 at 0,0",
        };
        String[] shapes = {"int", "byte"};
        for (String shape : shapes) {
            long list = k.CLTDevListQuery(c, 0);
            check(shape + " node class: CLTDevListQuery", list != 0);
            List<String> got = new ArrayList<>();
            for (int i = 0; i < 8; i++) {
                Object node = shape.equals("int") ? spoiledIntNode() : spoiledByteNode();
                if (k.CLTDevListGetNextDevNode(c, list, node) != node) {
                    break;
                }
                got.add(nodeRow(node));
            }
            k.CLTDevListRelease(c, list);
            check(shape + " node class: " + got, got.equals(Arrays.asList(want)));
        }
        EntryPointChecks.signedIn(k, c, requests, accountPort);
        EntryPointChecks.lists(k, c, accountPort);
        checkEq("CLTLogout server mode", 1, k.CLTLogout(c));
        EntryPointChecks.language(k, c);
        EntryPointChecks.rights(k, c, requests);
        checkEq("CLTStopClient server mode", 1, k.CLTStopClient());
        new NewAllStreamParser().CLTSetConnectSpecServer(0);
    }

    static TFileListNode spoiledIntNode() {
        TFileListNode n = new TFileListNode();
        n.iConnMode = n.ucNodeKind = n.ucIfPtz = n.ucIfVocTalk = n.ucIfArming = n.ucIfLongLat = n.ucDevState = 99;
        n.bIfRecording = 99;
        return n;
    }

    static TFileListNodeByte spoiledByteNode() {
        TFileListNodeByte n = new TFileListNodeByte();
        n.iConnMode = 99;
        n.ucNodeKind = n.ucIfPtz = n.ucIfVocTalk = n.ucIfArming = n.ucIfLongLat = n.ucDevState = 99;
        n.bIfRecording = true;
        return n;
    }

    /** A node's fields as one line, the same for both class shapes. */
    static String nodeRow(Object o) {
        if (o instanceof TFileListNode) {
            TFileListNode n = (TFileListNode) o;
            return String.format("%s mode %d type %d kind %d ptz %d talk %d longlat %d arming %d state %d rec %d at %d,%d",
                    n.sNodeName, n.iConnMode, n.iNodeType, n.ucNodeKind, n.ucIfPtz, n.ucIfVocTalk, n.ucIfLongLat,
                    n.ucIfArming, n.ucDevState, n.bIfRecording, n.dwLongitude, n.dwLatitude);
        }
        TFileListNodeByte n = (TFileListNodeByte) o;
        return String.format("%s mode %d type %d kind %d ptz %d talk %d longlat %d arming %d state %d rec %d at %d,%d",
                n.sNodeName, n.iConnMode, n.iNodeType, n.ucNodeKind, n.ucIfPtz, n.ucIfVocTalk, n.ucIfLongLat,
                n.ucIfArming, n.ucDevState, n.bIfRecording ? 1 : 0, n.dwLongitude, n.dwLatitude);
    }

    /** Pulls n video frames and compares them with the vector's first n access units. */
    static void pullVector(Korven k, long cam, List<byte[]> units, List<Boolean> keys, int n, String what)
            throws InterruptedException {
        byte[] buf = new byte[256 * 1024];
        TMediaFrameInfo info = new TMediaFrameInfo();
        int got = 0;
        boolean same = true;
        long deadline = System.currentTimeMillis() + 20000;
        while (got < n && System.currentTimeMillis() < deadline) {
            if (k.HsumGetNextVideoFrame(0, cam, buf, info) == null) {
                Thread.sleep(2);
                continue;
            }
            byte[] unit = units.get(got);
            if (info.iLen != unit.length || !Arrays.equals(Arrays.copyOf(buf, info.iLen), unit)
                    || info.iPTS != got * 40 || info.Framekind != (keys.get(got) ? 1 : 0) || info.EncodeType != 0
                    || info.iVideoWidth != 640 || info.iVideoHeight != 360 || info.iVideoFrameRate != 25) {
                if (same) {
                    System.out.println("frame " + got + ": len " + info.iLen + " pts " + info.iPTS + " kind "
                            + info.Framekind + " enc " + info.EncodeType + " " + info.iVideoWidth + "x"
                            + info.iVideoHeight + " fps " + info.iVideoFrameRate);
                }
                same = false;
            }
            got++;
        }
        checkEq(what + ": video frames pulled", n, got);
        check(what + ": frames equal the vector's access units", same);
        check(what + ": frames left counted", k.GetVideoFrameLeft(cam) >= 0);
    }

    /** The sign-in's argument checks: byte lengths of the UTF-8 form, before any traffic. */
    static void loginArguments(Korven k, long c) {
        String ascii31 = "u".repeat(31);
        String ascii32 = "u".repeat(32);
        String han31 = "\u4e2d".repeat(10) + "a";   // 30 + 1 bytes
        String han32 = "\u4e2d".repeat(10) + "ab";  // 30 + 2 bytes
        String flag127 = "f".repeat(127);
        String flag128 = "f".repeat(128);
        TClientInfo info = new TClientInfo();
        Object[][] rows = {
            // user, password, device flag, result
            {ascii32, "pw", "flag", -201},
            {han32, "pw", "flag", -201},
            {"\u4e2d".repeat(11), "pw", "flag", -201},  // 11 characters, 33 bytes
            {null, "pw", "flag", -201},
            {ascii31, ascii32, "flag", -202},
            {han31, han32, "flag", -202},
            {ascii31, null, "flag", -202},
            {han31, han31, null, -203},
            {ascii31, ascii31, flag128, -203},
        };
        for (Object[] row : rows) {
            String label = "CLTLoginEx(" + lengths(row) + ")";
            checkEq(label, (Integer) row[3],
                    k.CLTLoginEx(c, (String) row[0], (String) row[1], (String) row[2], info, new TUserRights()));
        }
        check("a 127-byte device flag passes the check", k.CLTLoginEx(0, ascii31, han31, flag127, info, null) == -1);
        checkEq("CLTLogin", -1, k.CLTLogin("a", "b", "c"));
    }

    private static String lengths(Object[] row) {
        StringBuilder b = new StringBuilder();
        for (int i = 0; i < 3; i++) {
            String s = (String) row[i];
            b.append(i > 0 ? "," : "").append(s == null ? "null" : s.getBytes(StandardCharsets.UTF_8).length + "B");
        }
        return b.toString();
    }

    /** Every method's answer to a null handle. */
    static void nullHandles(Korven k) {
        byte[] buf = new byte[16];
        TMediaFrameInfo info = new TMediaFrameInfo();
        long[][] rows = {
            {-99, k.CameraConnect(0)},
            {-99, k.CameraConnectAtTimeout(0, 10)},
            {-99, k.CameraConnectAtTimeoutEx(0, 10, 0, 0)},
            {-99, k.CameraPlay(0, 0, 0)},
            {-99, k.CameraPlay1(0, 0, 0, 0)},
            {0, k.GetVideoFrameLeft(0)},
            {0, k.GetAudioFrameLeft(0)},
            {-12, k.CameraGetState(0)},
            {-15, k.CameraGetDisconnectCause(0)},
            {-14, k.CameraGetPlayState(0)},
            {-1, k.CameraGetConnectedType(0)},
            {-13, k.GetClientState(0)},
            {0, k.QueryP2pServerConnState(0)},
            {-1, k.HsumCameraStop(0)},
            {-1, k.HsumCameraDisconnect(0)},
            {-1, k.DestroyCamera(0, 0)},
            {-1, k.TestDestroyCamera(0, 0)},
            {1, k.RTSDestroyCamera(0, 0)},
            {2, k.RTSDestroyCamera(1, 0)},
            {1, k.RTSDestroyClient(0)},
            {1, k.CLTSetVendorClientFlag(0, "a", "b")},
            {1, k.CLTSetVendorClientFlagEx(0, "a", "b", "c", 0)},
            {-1, k.CLTConnectServer(0, 10)},
            {-1, k.CLTLoginEx(0, "u", "p", "f", null, null)},
            {1, k.CLTLogout(0)},
            {1, k.CLTDisconnectServer(0)},
            {1, k.CLTDestroyClient(0)},
            {0, k.CreateCamera(0, "x")},
            {0, k.RTSCreateCameraOfAddr(0, 1009, "127.0.0.1", 1, "a", "b", 0, 0)},
            {0, k.RTSCreateCameraOfCloud(0, 0, "x", "a", "b", 0, 0)},
            {0, k.RTSCreateCameraOfConnParam(0, 0, 1009, "x", "VendorId=1009", "127.0.0.1", 1)},
            {-99, k.setP2pPortDataCallback(0)},
            {-99, k.setFileThumbCallback(0)},
            {0, k.CLTDevListQuery(0, 0)},
            {-1, k.CLTDevListMoveFirst(0, 0)},
            {1, k.CLTDevListRelease(0, 0)},
            {0, k.CLTCheckGlobalPop(0, 1)},
            {-1, k.CLTDelDevNode(0, null)},
            {-10, k.CLTGetPushMsg(0, 10)},
        };
        for (int i = 0; i < rows.length; i++) {
            checkEq("null handle row " + i, rows[i][0], rows[i][1]);
        }
        info.iPTS = -777;
        check("HsumGetNextVideoFrame(null) is null", k.HsumGetNextVideoFrame(0, 0, buf, info) == null);
        check("GetNextAudioFrame(null) is null", k.GetNextAudioFrame(0, buf, info) == null);
        checkEq("a null pull leaves the object alone", -777, info.iPTS);
        check("CLTDevListGetNextDevNode(null) is null", k.CLTDevListGetNextDevNode(0, 0, new TFileListNode()) == null);
    }

    // ---- Hooks -----------------------------------------------------------------------------------

    /** A Korven whose callbacks record what they got. */
    static final class Recorder extends Korven {
        final List<String> calls = new ArrayList<>();
        final CountDownLatch done = new CountDownLatch(2);
        volatile byte[] viaAddress;
        volatile byte[] viaArray;
        volatile int value;
        volatile String thread;

        @Override
        public void callBackData(long camera, int value, long address, int len) {
            calls.add("data");
            this.value = value;
            viaAddress = KorvenTestHooks.peek(address, len);
            thread = Thread.currentThread().getName();
            done.countDown();
        }

        @Override
        public void callBackDataEx(long camera, int value, byte[] data, int len) {
            calls.add("dataEx");
            viaArray = Arrays.copyOf(data, len);
            done.countDown();
        }
    }

    static void hooks(Path src, Path vuruVideo, Path vuruAudio) throws Exception {
        Korven k = new Korven();
        long cam = KorvenTestHooks.fakeCamera();
        check("fake camera", cam != 0);
        frameFields(k, cam);
        portData(cam);
        CameraChecks.run(k, cam);
        checkEq("setFileThumbCallback", 0, k.setFileThumbCallback(cam));
        checkEq("setFileThumbCallback again", 0, k.setFileThumbCallback(cam));
        KorvenTestHooks.fakeDestroy(cam);
        KorvenTestHooks.fakeShutdown();

        // The stored UTF-8 last error comes back equal, through GB2312.
        String zh = "\u8bbe\u5907\u4e0d\u5728\u7ebf\uff0c\u8fde\u63a5\u5931\u8d25";
        KorvenTestHooks.setLastError(5, zh.getBytes(StandardCharsets.UTF_8));
        String got = k.CLTGetLastError(0);
        check("Chinese CLTGetLastError equals the stored text (" + got + ")", zh.equals(got));
        checkEq("CLTGetLastErrorEx", 5, k.CLTGetLastErrorEx(0));
        KorvenTestHooks.setLastError(7, "plain text".getBytes(StandardCharsets.UTF_8));
        check("ASCII CLTGetLastError", "plain text".equals(k.CLTGetLastError(0)));

        parsers(src, vuruVideo, vuruAudio);
        EntryPointChecks.offline(k, src);
        EntryPointChecks.fieldRows();
    }

    static void frameFields(Korven k, long cam) {
        byte[] buf = new byte[1024];
        TMediaFrameInfo info = new TMediaFrameInfo();
        int[][] video = {
            // codec, frame type, EncodeType, Framekind
            {11, 1, 1, 1}, {12, 2, 3, 0}, {13, 6, 4, 6}, {10, 3, 0, 0}, {99, 0, 0, 0},
        };
        for (int[] row : video) {
            KorvenTestHooks.pushFrames(cam, 0, row[0], row[1], 7, 100, 1, row[0]);
            boolean ok = k.HsumGetNextVideoFrame(0, cam, buf, info) == info;
            String w = "video codec " + row[0] + " type " + row[1];
            check(w + " pulled", ok);
            checkEq(w + " EncodeType", row[2], info.EncodeType);
            checkEq(w + " Framekind", row[3], info.Framekind);
            checkEq(w + " dwPlayPos", 7000, info.dwPlayPos);
            checkEq(w + " iLen", 100, info.iLen);
            check(w + " data", buf[0] == (byte) row[0] && buf[99] == (byte) (99 + row[0]));
            check(w + " extra values, size, rate",
                    info.nParam1 == 11 && info.nParam2 == 22 && info.iVideoWidth == 640 && info.iVideoHeight == 360
                            && info.iVideoFrameRate == 25);
        }
        // Large frames go into the array in pieces: every byte lands, at the chunk edges too,
        // and nothing past the frame is written.
        byte[] big = new byte[200001];
        for (int len : new int[] {8191, 8192, 8193, 3 * 8192 + 5, 200000}) {
            java.util.Arrays.fill(big, (byte) 0x5A);
            KorvenTestHooks.pushFrames(cam, 0, 11, 1, 0, len, 1, 3);
            boolean same = k.HsumGetNextVideoFrame(0, cam, big, info) == info && info.iLen == len;
            for (int b = 0; same && b < len; b++) {
                same = big[b] == (byte) (b + 3);
            }
            check("a frame of " + len + " bytes pulled whole", same && big[len] == (byte) 0x5A);
        }
        int[][] audio = {{20, 17}, {21, 11}, {22, 10}, {23, 15}, {25, 12}, {26, 16}, {24, 10}};
        for (int[] row : audio) {
            KorvenTestHooks.pushFrames(cam, 1, row[0], 0, 3, 160, 1, 0);
            String w = "audio codec " + row[0];
            check(w + " pulled", k.GetNextAudioFrame(cam, buf, info) == info);
            checkEq(w + " EncodeType", row[1], info.EncodeType);
            checkEq(w + " Framekind", 1, info.Framekind);
            checkEq(w + " dwPlayPos", 3000, info.dwPlayPos);
            checkEq(w + " iAudioSampleRate", 8000, info.iAudioSampleRate);
            checkEq(w + " iLen", 160, info.iLen);
        }

        // A frame longer than the array is dropped whole; the next one comes through.
        KorvenTestHooks.pushFrames(cam, 0, 11, 1, 0, 2000, 1, 0);
        KorvenTestHooks.pushFrames(cam, 0, 11, 1, 0, 50, 1, 5);
        info.iLen = -1;
        check("a frame longer than the array gives null", k.HsumGetNextVideoFrame(0, cam, buf, info) == null);
        checkEq("... and leaves the object alone", -1, info.iLen);
        check("the next frame comes through", k.HsumGetNextVideoFrame(0, cam, buf, info) == info && info.iLen == 50
                && buf[0] == 5);
        KorvenTestHooks.pushFrames(cam, 1, 20, 0, 0, 2000, 1, 0);
        check("an audio frame longer than the array gives null", k.GetNextAudioFrame(cam, buf, info) == null);
        checkEq("audio left after it", 0, k.GetAudioFrameLeft(cam));
        check("a null array drops the frame", KorvenTestHooks.pushFrames(cam, 0, 11, 1, 0, 10, 1, 0) >= 1
                && k.HsumGetNextVideoFrame(0, cam, null, info) == null && k.GetVideoFrameLeft(cam) == 0);

        // Nothing waiting: null, the object untouched.
        info.iPTS = -777;
        check("no frame: null", k.HsumGetNextVideoFrame(0, cam, buf, info) == null);
        checkEq("no frame: object untouched", -777, info.iPTS);

        // An audio frame without data.
        KorvenTestHooks.pushFrames(cam, 1, 20, 0, 0, 0, 1, 0);
        check("an audio frame without data gives null", k.GetNextAudioFrame(cam, buf, info) == null);

        // The audio backlog: 900 waiting are kept, 901 are dropped.
        KorvenTestHooks.pushFrames(cam, 1, 20, 0, 0, 8, 900, 0);
        checkEq("900 audio frames waiting", 900, k.GetAudioFrameLeft(cam));
        check("with 900 waiting a frame comes", k.GetNextAudioFrame(cam, buf, info) == info);
        KorvenTestHooks.pushFrames(cam, 1, 20, 0, 0, 8, 2, 0);
        checkEq("901 audio frames waiting", 901, k.GetAudioFrameLeft(cam));
        check("with 901 waiting they are dropped: null", k.GetNextAudioFrame(cam, buf, info) == null);
        checkEq("none left", 0, k.GetAudioFrameLeft(cam));

        // A frame info class without some fields: the rest is filled.
        TMediaFrameInfoPartial partial = new TMediaFrameInfoPartial();
        KorvenTestHooks.pushFrames(cam, 0, 12, 1, 2, 30, 1, 0);
        check("a partial frame info class is filled", k.HsumGetNextVideoFrame(0, cam, buf, partial) == partial
                && partial.iLen == 30 && partial.EncodeType == 3 && partial.iVideoHeight == 360
                && partial.dwPlayPos == 2000);
    }

    static void portData(long cam) throws InterruptedException {
        Recorder first = new Recorder();
        Recorder second = new Recorder();
        checkEq("setP2pPortDataCallback", 0, first.setP2pPortDataCallback(cam));
        // Re-registering swaps the target: only the second object hears from now on.
        checkEq("setP2pPortDataCallback again", 0, second.setP2pPortDataCallback(cam));
        byte[] payload = "port data \u00e9\u4e2d".getBytes(StandardCharsets.UTF_8);
        ByteBuffer block = ByteBuffer.allocate(12 + payload.length).order(ByteOrder.LITTLE_ENDIAN);
        block.putInt(0x01020304).putInt(4242).putInt(payload.length).put(payload);
        checkEq("SendP2PPortData", 0, KorvenTestHooks.sendPortData(cam, block.array()));
        check("both callbacks came", second.done.await(10, TimeUnit.SECONDS));
        check("callBackData first, then callBackDataEx", second.calls.equals(Arrays.asList("data", "dataEx")));
        checkEq("the head's value is passed on", 4242, second.value);
        check("the address holds the payload during the call", Arrays.equals(payload, second.viaAddress));
        check("the array holds the payload", Arrays.equals(payload, second.viaArray));
        check("on a library thread", second.thread != null && !second.thread.equals("main"));
        check("the replaced object hears nothing", first.calls.isEmpty());

        // A head whose length runs past the block is dropped, never read beyond.
        Recorder third = new Recorder();
        checkEq("setP2pPortDataCallback third", 0, third.setP2pPortDataCallback(cam));
        ByteBuffer liar = ByteBuffer.allocate(16).order(ByteOrder.LITTLE_ENDIAN);
        liar.putInt(0).putInt(1).putInt(1000).putInt(0);
        KorvenTestHooks.sendPortData(cam, liar.array());
        block.rewind();
        KorvenTestHooks.sendPortData(cam, block.array());
        check("after a lying head the next block comes", third.done.await(10, TimeUnit.SECONDS));
        checkEq("only the good block was delivered", 2, third.calls.size());
    }

    /** A parser that records its frames; its first frame waits for the other parser's first. */
    static final class Parser extends FileDownloadParser {
        final List<byte[]> frames = java.util.Collections.synchronizedList(new ArrayList<>());
        final List<Integer> kinds = new ArrayList<>();
        final List<Integer> events = java.util.Collections.synchronizedList(new ArrayList<>());
        final CountDownLatch ended = new CountDownLatch(1);
        int codec = -1;
        int rate = -1;
        int channels = -1;
        CountDownLatch meet;
        volatile boolean met;

        @Override
        public void decodeFrameSuccess(int mediaType, int len, byte[] data, int codecId, int samplesPerSec,
                                       int ch) {
            if (frames.isEmpty() && meet != null) {
                meet.countDown();
                try {
                    met = meet.await(5, TimeUnit.SECONDS);
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }
            frames.add(Arrays.copyOf(data, len));
            kinds.add(mediaType);
            codec = codecId;
            rate = samplesPerSec;
            channels = ch;
        }

        @Override
        public void decodeFrameFail(int code) {
            events.add(code);
            if (code == 255) {
                ended.countDown();
            }
        }
    }

    static void parsers(Path src, Path vuruVideo, Path vuruAudio) throws Exception {
        List<Boolean> keys = new ArrayList<>();
        List<byte[]> units = accessUnits(src, keys);
        byte[] audioFile = Files.readAllBytes(src.resolve("tests/data/live/tone_8k.alaw"));
        CountDownLatch meet = new CountDownLatch(2);
        Parser a = new Parser();
        Parser b = new Parser();
        a.meet = meet;
        b.meet = meet;
        long pa = a.ParseOpen(null);
        long pb = b.ParseOpen("audio.vuru");
        check("two parsers open", pa != 0 && pb != 0 && pa != pb);
        checkEq("ParseStart a", 0, a.ParseStart(pa, 0));
        checkEq("ParseStart b", 0, b.ParseStart(pb, 0));
        byte[] va = Files.readAllBytes(vuruVideo);
        byte[] vb = Files.readAllBytes(vuruAudio);
        checkEq("ParseInput a", 0, a.ParseInput(pa, va, va.length));
        checkEq("ParseInput b", 0, b.ParseInput(pb, vb, vb.length));
        checkEq("ParseInput with a length past the array", 1, a.ParseInput(pa, va, va.length + 1));
        checkEq("ParseCtrlMedia", 0, a.ParseCtrlMedia(pa, 1));
        // Both workers were inside a callback at the same time.
        long deadline = System.currentTimeMillis() + 20000;
        while ((a.frames.size() < units.size() || b.frames.isEmpty()) && System.currentTimeMillis() < deadline) {
            Thread.sleep(5);
        }
        Thread.sleep(50);
        check("the two workers called back at the same time", a.met && b.met);
        checkEq("ParseClose a", 0, a.ParseClose(pa));
        checkEq("ParseClose b", 0, b.ParseClose(pb));
        checkEq("parser a: one frame per access unit", units.size(), a.frames.size());
        boolean same = a.frames.size() == units.size();
        for (int i = 0; same && i < units.size(); i++) {
            same = Arrays.equals(units.get(i), a.frames.get(i)) && a.kinds.get(i) == 0;
        }
        check("parser a: its frames are the vector's access units (prefix restored)", same);
        checkEq("parser a: codec", 4, a.codec);
        int total = 0;
        boolean allAudio = true;
        for (int i = 0; i < b.frames.size(); i++) {
            total += b.frames.get(i).length;
            allAudio &= b.kinds.get(i) == 1;
        }
        check("parser b: only audio frames", allAudio && !b.frames.isEmpty());
        checkEq("parser b: all the audio bytes", audioFile.length, total);
        check("parser b: rate and channels", b.rate == 8000 && b.channels == 1);
        check("each worker reports only its end (" + a.events + " " + b.events + ")",
                a.events.equals(Arrays.asList(255)) && b.events.equals(Arrays.asList(255)));

        // Bad magic: code 2, then 255, to this parser's object only.
        Parser c = new Parser();
        long pc = c.ParseOpen(null);
        c.ParseStart(pc, 0);
        byte[] junk = new byte[128];
        Arrays.fill(junk, (byte) 0x41);
        c.ParseInput(pc, junk, junk.length);
        check("bad magic ends the parser", c.ended.await(10, TimeUnit.SECONDS));
        check("bad magic: 2 then 255", c.events.equals(Arrays.asList(2, 255)));
        checkEq("ParseClose c", 0, c.ParseClose(pc));
        checkEq("ParseClose(0)", 1, c.ParseClose(0));
        checkEq("ParseStart(0)", 1, c.ParseStart(0, 0));
        checkEq("ParseInput(0)", 1, c.ParseInput(0, junk, 1));
    }
}

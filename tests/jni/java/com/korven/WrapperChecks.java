package com.korven;

import com.stream.KorvenTestHooks;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * The com.korven wrapper in the JVM harness (mode "wrapper" of KorvenHarness): the main road in
 * local mode against the QXSP device simulator through the wrapper alone, a sign-in refused by
 * the account simulator, a refused camera connect, a throwing listener, closing while frames
 * flow, closing in every order, handles used after close and the file service's name check.
 * In package com.korven so that it can compare with the binding's own answers on the same
 * handles.
 */
public final class WrapperChecks {
    private int passed;
    private int failed;
    private final List<Throwable> listenerErrors = Collections.synchronizedList(new ArrayList<>());

    private void check(String what, boolean ok) {
        if (ok) {
            passed++;
        } else {
            failed++;
            System.out.println("FAIL wrapper: " + what);
        }
    }

    /** Runs the checks; {passed, failed}. */
    public static int[] run(Path dataDir, int simPort, int accountPort, List<byte[]> units) throws Exception {
        WrapperChecks w = new WrapperChecks();
        w.fileNames();
        w.all(dataDir, simPort, accountPort, units);
        return new int[] {w.passed, w.failed};
    }

    private Korven.Options options() {
        Korven.Options o = new Korven.Options();
        o.library = null;  // the harness loaded the test build of the library
        o.errorHandler = listenerErrors::add;
        return o;
    }

    /**
     * Threads of the process that are the library's or the wrapper's: the library's threads are
     * unnamed and carry the launcher's name "java", the wrapper's are named "korven-...". The
     * JVM's own threads (compiler and GC threads come and go) have names of their own.
     */
    private static int threads() throws IOException {
        int n = 0;
        try (java.util.stream.Stream<Path> s = Files.list(java.nio.file.Paths.get("/proc/self/task"))) {
            for (Path task : (Iterable<Path>) s::iterator) {
                String comm;
                try {
                    comm = new String(Files.readAllBytes(task.resolve("comm")), "UTF-8").trim();
                } catch (IOException e) {
                    continue;  // the thread ended meanwhile
                }
                if (comm.equals("java") || comm.startsWith("korven-")) {
                    n++;
                }
            }
        }
        return n;
    }

    /**
     * The library's and the wrapper's threads once they fall to {@code target}, waiting up to 3 s:
     * a library thread told to end may still be on its way out when close returns.
     */
    private static int threadsDownTo(int target) throws IOException, InterruptedException {
        int n = threads();
        for (int i = 0; i < 300 && n > target; i++) {
            Thread.sleep(10);
            n = threads();
        }
        return n;
    }

    /** The wrapper's own threads (the file service, the pulling thread). */
    private static int wrapperThreads() {
        int n = 0;
        for (Thread t : Thread.getAllStackTraces().keySet()) {
            if (t.getName().startsWith("korven-")) {
                n++;
            }
        }
        return n;
    }

    private void fileNames() {
        Object[][] rows = {
            {"npc_mpi_mon_v5_config.dat", true},
            {"npc_mpi_mon_v5_user_node_6340.dat", true},
            {"../npc_mpi_mon_v5_config.dat", false},
            {"..", false},
            {"sub/file.dat", false},
            {"sub\\file.dat", false},
            {"/etc/passwd", false},
            {"", false},
            {null, false},
        };
        for (Object[] row : rows) {
            check("file name " + row[0], FileService.safeName((String) row[0]) == (Boolean) row[1]);
        }
    }

    private void all(Path dataDir, int simPort, int accountPort, List<byte[]> units) throws Exception {
        int before = threads();
        Korven env = Korven.open(options());
        boolean second = false;
        try {
            Korven.open(options()).close();
        } catch (IllegalStateException e) {
            second = true;
        }
        check("a second environment is refused", second);
        env.serveFiles(dataDir);
        Client c = env.localClient();
        c.connect(2000);
        UserRights rights = c.login("local", "pw", "flag", info());
        check("login fills the rights", rights.ucUserPopTable != null && rights.ucUserPopTable.length == 64);
        boolean found = false;
        for (DeviceNode n : c.devices()) {
            found |= "jnicam1".equals(n.sDevId) && n.isDevice();
        }
        check("devices() lists the stored device", found);

        // The main road: frames through the listener equal the vector.
        Camera cam = c.camera("jnicam1");
        cam.connect(10000);
        List<byte[]> frames = Collections.synchronizedList(new ArrayList<>());
        CountDownLatch all = new CountDownLatch(units.size());
        cam.setFrameListener((camera, info, data) -> {
            frames.add(Arrays.copyOf(data, info.iLen));
            all.countDown();
        });
        cam.play(0);
        check("the listener got the vector's frames", all.await(20, TimeUnit.SECONDS));
        boolean same = frames.size() >= units.size();
        for (int i = 0; same && i < units.size(); i++) {
            same = Arrays.equals(frames.get(i), units.get(i));
        }
        check("frames through the listener equal the vector's access units", same);
        cam.stop();
        cam.close();
        cam.close();
        check("closed camera refuses calls", refused(() -> cam.play(0)) && refused(() -> cam.state())
                && refused(() -> cam.setFrameListener(null)));
        check("no native call after close", !Arrays.asList(KorvenTestHooks.calledNatives())
                .contains("Java_com_stream_Korven_CameraGetState"));

        // A refused connect carries the camera code and its name.
        Camera bad = c.cameraAt(1009, "127.0.0.1", 1, "admin", "admin123", 0, 0);
        try {
            bad.connect(5000);
            check("a connect to a closed port fails", false);
        } catch (CameraException e) {
            check("CameraException: result is the negated code (" + e.getMessage() + ")",
                    e.code() > 0 && e.result() == -e.code());
            check("CameraException: the code's name", !"UNKNOWN".equals(e.codeName())
                    && e.codeName().equals(CameraErrors.name(e.code())) && e.getMessage().contains(e.codeName()));
        }
        bad.close();

        // A listener that throws reaches the error handler; pulling goes on.
        Camera thrower = c.cameraOf(1009, "VendorId=1009,DevIp=127.0.0.1,DevPort=" + simPort
                + ",DevUserName=admin,DevUserPwd=admin123,DevChNo=0,DevStreamNo=0");
        thrower.connect(10000);
        AtomicInteger calls = new AtomicInteger();
        CountDownLatch more = new CountDownLatch(5);
        thrower.setFrameListener((camera, info, data) -> {
            calls.incrementAndGet();
            more.countDown();
            throw new IllegalStateException("listener fault");
        });
        thrower.play(0);
        check("a throwing listener keeps getting frames", more.await(20, TimeUnit.SECONDS));
        // The latch counts before the throw: the handler gets the fifth exception just after.
        for (int i = 0; i < 500 && listenerErrors.size() < 5; i++) {
            Thread.sleep(10);
        }
        check("its exceptions reached the error handler", listenerErrors.size() >= 5
                && "listener fault".equals(listenerErrors.get(0).getMessage()));

        thrower.close();

        // Close while frames flow (a new session streams the vector again): close waits for the
        // listener call in progress, and none comes after it returned.
        Camera flowing = c.cameraAt(1009, "127.0.0.1", simPort, "admin", "admin123", 0, 0);
        flowing.connect(10000);
        AtomicBoolean closed = new AtomicBoolean();
        AtomicBoolean late = new AtomicBoolean();
        CountDownLatch started = new CountDownLatch(1);
        flowing.setFrameListener((camera, info, data) -> {
            started.countDown();
            if (closed.get()) {
                late.set(true);
            }
            try {
                Thread.sleep(5);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        });
        flowing.play(0);
        check("frames flow before the close", started.await(20, TimeUnit.SECONDS));
        flowing.close();
        closed.set(true);
        Thread.sleep(50);
        check("no listener call after close returned", !late.get());

        // A listener may close its own camera.
        Camera self = c.cameraAt(1009, "127.0.0.1", simPort, "admin", "admin123", 0, 0);
        self.connect(10000);
        CountDownLatch selfClosed = new CountDownLatch(1);
        self.setFrameListener((camera, info, data) -> {
            camera.close();
            selfClosed.countDown();
        });
        self.play(0);
        check("a listener closes its own camera", selfClosed.await(20, TimeUnit.SECONDS) && self.isClosed());

        // Closing the environment closes the client and its camera.
        Camera left = c.cameraAt(1009, "127.0.0.1", simPort, "admin", "admin123", 0, 0);
        left.connect(10000);
        left.setFrameListener((camera, info, data) -> { });
        left.play(0);
        env.close();
        env.close();
        check("env close closed the camera", left.isClosed());
        check("closed client refuses calls", refused(() -> c.devices()) && refused(() -> c.connect(1)));
        check("closed environment refuses calls", refused(() -> env.localClient()));
        check("no wrapper thread after the environment closed", wrapperThreads() == 0);
        // The library starts one process-wide thread with its first environment that outlives
        // it; the count after the first close is the level every further close returns to.
        int settled = threadsDownTo(before + 1);
        check("threads after the first environment: " + settled + " (before " + before + ")", settled <= before + 1);

        // The other orders of closing, each in a new environment, and the server-mode sign-in.
        for (int order = 0; order < 3; order++) {
            Korven e2 = Korven.open(options());
            e2.serveFiles(dataDir);
            Client c2 = e2.localClient();
            Camera cam2 = c2.cameraAt(1009, "127.0.0.1", simPort, "admin", "admin123", 0, 0);
            cam2.connect(10000);
            cam2.setFrameListener((camera, info, data) -> { });
            cam2.play(0);
            if (order == 0) {
                cam2.close();
                c2.close();
            } else if (order == 1) {
                c2.close();
                check("client close closed its camera", cam2.isClosed());
            }
            e2.close();
            int now = threadsDownTo(settled);
            check("close order " + order + ": threads " + now + " (before " + settled + ")",
                    now == settled && wrapperThreads() == 0);
        }

        Korven e3 = Korven.open(options());
        e3.serveFiles(dataDir);
        Client server = e3.serverClient("127.0.0.1", accountPort);
        server.connect(5000);
        check("a 32-character user name is an argument error",
                argError(() -> server.login("u234567890123456789012345678901x", "pw", "flag", info())));
        try {
            server.login("nodes", "wrong", "flag", info());
            check("a wrong password fails", false);
        } catch (ClientException e) {
            String text = e3.k.CLTGetLastError(server.handle);
            int code = e3.k.CLTGetLastErrorEx(server.handle);
            check("ClientException text equals CLTGetLastError (" + e.getMessage() + " / " + text + ")",
                    e.getMessage().equals(text) && !text.isEmpty());
            check("ClientException code equals CLTGetLastErrorEx (" + e.code() + ")", e.code() == code && code != -1);
            check("ClientException result is the native one", e.result() == -1);
        }
        // The right password then signs in.
        check("the right password signs in", server.login("nodes", "pw", "flag", info()) != null);
        e3.close();
    }

    private static ClientInfo info() {
        ClientInfo info = new ClientInfo();
        info.iClientType = 1;
        info.sClientToke = "token";
        info.sClientVerNo = "2.0";
        info.sClientLanguage = "en";
        info.sClientCustomFlag = "custom";
        return info;
    }

    private static boolean refused(Runnable r) {
        try {
            r.run();
            return false;
        } catch (IllegalStateException e) {
            return true;
        }
    }

    private static boolean argError(Runnable r) {
        try {
            r.run();
            return false;
        } catch (IllegalArgumentException e) {
            return true;
        }
    }
}

package com.korven;

import com.stream.KorvenTestHooks;

import java.lang.management.ManagementFactory;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.Comparator;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;

/**
 * The frame listener's figures in bench_jni (run from KorvenBench):
 * <ul>
 * <li>java_listener_vs_pull: frames per second through the listener (its first frame to its
 * last) against a bare HsumGetNextVideoFrame loop over the same prefilled frames of the test
 * hooks' camera (the list holds 1,024, so 10,000 frames go in ten fills of 1,000), the fastest
 * of nine runs each. The listener only counts, as the loop does, and reads the clock at its
 * first and last frame;</li>
 * <li>java_listener_latency_p99_ms: a camera of a local client on the QXSP device simulator
 * streaming synthetic video at 25 fps over loopback (bench_jni starts it and names its port in
 * the property korven.bench.qxsp); each frame carries the simulator's send time
 * (CLOCK_MONOTONIC, as System.nanoTime), and the latency runs from there to onVideo, so it holds
 * the way through loopback and the engine as well as the pulling thread's part. Left out where
 * no simulator runs (no private network namespace for the client's LAN search);</li>
 * <li>java_listener_idle_cpu_pct: the process's CPU over 10 s with 16 listening cameras and no
 * frames (one core = 100).</li>
 * </ul>
 * In package com.korven to wrap the hooks' camera handles in Camera objects.
 */
public final class ListenerBench {
    private ListenerBench() {
    }

    public static void run(boolean quick) throws Exception {
        Korven.Options o = new Korven.Options();
        o.library = null;
        String qxsp = System.getProperty("korven.bench.qxsp");
        Path dir = Files.createTempDirectory("korven_bench_");
        Korven env = Korven.open(o);
        try {
            Client client = new Client(env, 0, true);
            throughput(env, client, quick);
            idle(client, quick);
            if (qxsp != null && !qxsp.isEmpty()) {
                // The local client reads its files through the file service (started after the
                // idle run, whose figure is the pulling thread's alone).
                env.serveFiles(dir);
                latency(env, Integer.parseInt(qxsp), quick);
            }
        } finally {
            env.close();
            try (Stream<Path> files = Files.walk(dir)) {
                files.sorted(Comparator.reverseOrder()).forEach(f -> f.toFile().delete());
            }
        }
    }

    private static Camera fake(Client client) {
        long h = KorvenTestHooks.fakeCamera();
        if (h == 0) {
            throw new IllegalStateException("no fake camera");
        }
        return new Camera(client, h, true);
    }

    private static void release(Camera cam) {
        cam.close();
        KorvenTestHooks.fakeDestroy(cam.handle);
    }

    private static void throughput(Korven env, Client client, boolean quick) throws Exception {
        final int fill = 1000;
        final int fills = quick ? 1 : 10;
        final int size = 4096;
        final int runs = quick ? 1 : 9;
        Camera cam = fake(client);
        byte[] buf = new byte[size];
        FrameInfo info = new FrameInfo();
        // Each run times both ways over the same frames, one after the other; the figure sets
        // the fastest run of each against the other, as the machine's other load only ever
        // slows a run down.
        long bestPull = Long.MAX_VALUE;
        long bestListen = Long.MAX_VALUE;
        for (int r = -2; r < runs; r++) {
            long pull = 0;
            for (int f = 0; f < fills; f++) {
                KorvenTestHooks.pushFrames(cam.handle, 0, 11, 1, 0, size, fill, f);
                long t0 = System.nanoTime();
                int n = 0;
                while (env.k.HsumGetNextVideoFrame(0, cam.handle, buf, info) != null) {
                    n++;
                }
                pull += System.nanoTime() - t0;
                if (n != fill) {
                    throw new IllegalStateException(n + " frames pulled instead of " + fill);
                }
            }
            // The listener's time runs from its first frame to its last, so that it measures the
            // steady pulling and not the one wake-up of the pulling thread per fill.
            long listen = 0;
            for (int f = 0; f < fills; f++) {
                KorvenTestHooks.pushFrames(cam.handle, 0, 11, 1, 0, size, fill, f);
                // Per frame the listener only counts, as the pull loop does: the clock is read
                // at the first frame and the last.
                CountDownLatch done = new CountDownLatch(1);
                long[] span = new long[2];
                int[] seen = {0};
                cam.setFrameListener((c, i, d) -> {
                    int n = ++seen[0];
                    if (n == 1) {
                        span[0] = System.nanoTime();
                    } else if (n == fill) {
                        span[1] = System.nanoTime();
                        done.countDown();
                    }
                });
                if (!done.await(30, TimeUnit.SECONDS)) {
                    throw new IllegalStateException("the listener got " + seen[0] + " frames");
                }
                cam.setFrameListener(null);
                // n - 1 gaps between n frames: scaled to n, as the pull loop's n frames.
                listen += (span[1] - span[0]) * fill / (fill - 1);
            }
            if (r >= 0) {
                bestPull = Math.min(bestPull, pull);
                bestListen = Math.min(bestListen, listen);
            }
        }
        System.out.println("BENCH java_listener_vs_pull " + String.format("%.2f", (double) bestPull / bestListen)
                + " ratio");
        release(cam);
    }

    private static void latency(Korven env, int port, boolean quick) throws Exception {
        final int warm = 25;  // the first second: connection, first key frame, compilation
        final int frames = quick ? 25 : 250;
        Client client = env.localClient();
        try {
            Camera cam = client.cameraAt(1009, "127.0.0.1", port, "admin", "admin123", 0, 0);
            cam.connect(10000);
            long[] lat = new long[frames];
            int[] seen = {0};
            CountDownLatch done = new CountDownLatch(1);
            cam.setFrameListener((c, i, d) -> {
                long now = System.nanoTime();
                if (i.iLen < 8) {
                    return;
                }
                int n = seen[0]++ - warm;
                if (n >= 0 && n < frames) {
                    lat[n] = now - sentAt(d);
                    if (n == frames - 1) {
                        done.countDown();
                    }
                }
            });
            cam.play(0);
            if (!done.await(30 + (warm + frames) / 25, TimeUnit.SECONDS)) {
                throw new IllegalStateException("the listener got " + seen[0] + " of " + (warm + frames) + " frames");
            }
            cam.close();
            Arrays.sort(lat);
            double p99 = lat[Math.min(frames - 1, (int) Math.ceil(frames * 0.99) - 1)] / 1e6;
            System.out.println("BENCH java_listener_latency_p99_ms " + String.format("%.2f", p99) + " ms");
        } finally {
            client.close();
        }
    }

    /** The simulator's send time at the start of a synthetic frame: u64 little-endian, ns. */
    private static long sentAt(byte[] d) {
        long v = 0;
        for (int b = 7; b >= 0; b--) {
            v = v << 8 | (d[b] & 0xFF);
        }
        return v;
    }

    private static void idle(Client client, boolean quick) throws Exception {
        final int n = 16;
        final long ms = quick ? 1000 : 10000;
        Camera[] cams = new Camera[n];
        for (int i = 0; i < n; i++) {
            cams[i] = fake(client);
            cams[i].setFrameListener((c, info, d) -> { });
        }
        Thread.sleep(200);  // past the back-off's first steps
        com.sun.management.OperatingSystemMXBean os =
                (com.sun.management.OperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean();
        long cpu0 = os.getProcessCpuTime();
        long t0 = System.nanoTime();
        Thread.sleep(ms);
        double pct = 100.0 * (os.getProcessCpuTime() - cpu0) / (System.nanoTime() - t0);
        System.out.println("BENCH java_listener_idle_cpu_pct " + String.format("%.2f", pct) + " pct");
        for (Camera c : cams) {
            release(c);
        }
    }
}

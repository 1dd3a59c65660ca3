package com.korven;

import com.stream.KorvenTestHooks;

import java.lang.management.ManagementFactory;
import java.util.Arrays;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicLong;

/**
 * The frame listener's figures in bench_jni (run from KorvenBench), on the test hooks' cameras
 * whose frame lists a hook fills:
 * <ul>
 * <li>java_listener_vs_pull: frames per second through the listener (its first frame to its
 * last) against a bare HsumGetNextVideoFrame loop over the same prefilled frames (the list
 * holds 1,024, so 10,000 frames go in ten fills of 1,000);</li>
 * <li>java_listener_latency_p99_ms: single frames pushed about every 40 ms, from the push call
 * (the hook hands the frame to the engine, which puts it in the list) to onVideo;</li>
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
        Korven env = Korven.open(o);
        try {
            Client client = new Client(env, 0, true);
            throughput(env, client, quick);
            latency(client, quick);
            idle(client, quick);
        } finally {
            env.close();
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
        final int runs = quick ? 1 : 5;
        Camera cam = fake(client);
        byte[] buf = new byte[size];
        FrameInfo info = new FrameInfo();
        double[] ratios = new double[runs];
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
                CountDownLatch done = new CountDownLatch(fill);
                long[] span = new long[2];
                cam.setFrameListener((c, i, d) -> {
                    long now = System.nanoTime();
                    if (span[0] == 0) {
                        span[0] = now;
                    }
                    span[1] = now;
                    done.countDown();
                });
                if (!done.await(30, TimeUnit.SECONDS)) {
                    throw new IllegalStateException("the listener got " + (fill - done.getCount()) + " frames");
                }
                cam.setFrameListener(null);
                // n - 1 gaps between n frames: scaled to n, as the pull loop's n frames.
                listen += (span[1] - span[0]) * fill / (fill - 1);
            }
            if (r >= 0) {
                ratios[r] = (double) pull / listen;
            }
        }
        Arrays.sort(ratios);
        System.out.println("BENCH java_listener_vs_pull " + String.format("%.2f", ratios[runs / 2]) + " ratio");
        release(cam);
    }

    private static void latency(Client client, boolean quick) throws Exception {
        final int frames = quick ? 25 : 250;
        Camera cam = fake(client);
        AtomicLong pushedAt = new AtomicLong();
        long[] lat = new long[frames];
        CountDownLatch[] got = {new CountDownLatch(1)};
        final int[] at = {0};
        cam.setFrameListener((c, i, d) -> {
            if (at[0] < frames) {
                lat[at[0]++] = System.nanoTime() - pushedAt.get();
            }
            got[0].countDown();
        });
        for (int n = 0; n < frames; n++) {
            got[0] = new CountDownLatch(1);
            pushedAt.set(System.nanoTime());
            KorvenTestHooks.pushFrames(cam.handle, 0, 11, 1, 0, 4096, 1, n);
            if (!got[0].await(5, TimeUnit.SECONDS)) {
                throw new IllegalStateException("frame " + n + " never reached the listener");
            }
            Thread.sleep(40);
        }
        long[] sorted = Arrays.copyOf(lat, at[0]);
        Arrays.sort(sorted);
        double p99 = sorted[Math.min(sorted.length - 1, (int) Math.ceil(sorted.length * 0.99) - 1)] / 1e6;
        System.out.println("BENCH java_listener_latency_p99_ms " + String.format("%.2f", p99) + " ms");
        release(cam);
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

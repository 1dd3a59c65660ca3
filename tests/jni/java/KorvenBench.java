import com.stream.Korven;
import com.stream.KorvenTestHooks;
import com.stream.TMediaFrameInfo;

/**
 * The Java side of bench/bench_jni: the cost of one HsumGetNextVideoFrame call that takes a
 * waiting video frame and copies it into the caller's array. Before each run a test hook fills
 * a camera's frame list with 1,000 frames; only the calls that drain it are timed. Prints the
 * median of the runs, one "BENCH <name> <ns per frame> ns" line per frame size.
 */
public final class KorvenBench {
    // KORVEN_BENCH_QUICK (the benchmarks' quick mode) runs the same steps a few times only.
    private static final boolean QUICK = System.getenv("KORVEN_BENCH_QUICK") != null
            && !System.getenv("KORVEN_BENCH_QUICK").isEmpty() && !System.getenv("KORVEN_BENCH_QUICK").equals("0");
    private static final int FRAMES = QUICK ? 50 : 1000;
    private static final int RUNS = QUICK ? 1 : 15;

    public static void main(String[] args) {
        System.loadLibrary("KorvenTest");
        Korven k = new Korven();
        long cam = KorvenTestHooks.fakeCamera();
        if (cam == 0) {
            System.out.println("bench_jni: no camera");
            System.exit(1);
        }
        run(k, cam, 4096, "jni_video_pull_ns_4k");
        run(k, cam, 200000, "jni_video_pull_ns_200k");
        KorvenTestHooks.fakeDestroy(cam);
        KorvenTestHooks.fakeShutdown();
    }

    private static void run(Korven k, long cam, int size, String name) {
        byte[] buf = new byte[size];
        TMediaFrameInfo info = new TMediaFrameInfo();
        long[] perFrame = new long[RUNS];
        for (int r = -3; r < RUNS; r++) {  // three warm-up runs for the JIT
            KorvenTestHooks.pushFrames(cam, 0, 11, 1, 0, size, FRAMES, r);
            int n = 0;
            long t0 = System.nanoTime();
            while (k.HsumGetNextVideoFrame(0, cam, buf, info) != null) {
                n++;
            }
            long t = System.nanoTime() - t0;
            if (n != FRAMES) {
                System.out.println("bench_jni: " + n + " frames instead of " + FRAMES);
                System.exit(1);
            }
            if (r >= 0) {
                perFrame[r] = t / n;
            }
        }
        java.util.Arrays.sort(perFrame);
        // The baseline of the same run: copying a frame of that size from one Java array to
        // another, which every pull does at least once.
        byte[] src = new byte[size];
        long[] copy = new long[RUNS];
        for (int r = -3; r < RUNS; r++) {
            long t0 = System.nanoTime();
            for (int i = 0; i < FRAMES; i++) {
                src[i % size] = (byte) i;
                System.arraycopy(src, 0, buf, 0, size);
            }
            if (r >= 0) {
                copy[r] = (System.nanoTime() - t0) / FRAMES;
            }
        }
        java.util.Arrays.sort(copy);
        long median = perFrame[RUNS / 2];
        long base = Math.max(1, copy[RUNS / 2]);
        System.out.println("BENCH " + name + " " + median + " ns");
        System.out.println("BENCH " + name + "_vs_arraycopy " + String.format("%.2f", (double) median / base) + " ratio");
    }
}

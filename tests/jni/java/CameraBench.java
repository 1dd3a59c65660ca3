import com.stream.Korven;
import com.stream.KorvenTestHooks;

/**
 * The camera entry points in bench/bench_jni, on the fake camera whose scripted module answers at
 * once. Each figure is the median of the runs; an overhead is the Java call's time minus the
 * same call made in C++ on the same camera in the same run (KorvenTestHooks' native baselines):
 *
 *   jni_cfg_get_overhead_ns_3, _6, _71   CameraGetWIFIConfig, CameraGetAlarmMotion and
 *                                        CameraGetVideoWidgetAttribute (64 widgets) against GetConfig
 *   jni_cfg_set_overhead_ns_3, _6        CameraSetWIFIConfig, CameraSetAlarmMotion against SetConfig
 *                                        (_6 against GetConfig and SetConfig: it reads the record first)
 *   jni_recfile_next_ns                  CameraGetNextRecFile over a search of 1,000 files
 *   jni_send_voc_overhead_ns             CameraSendVocData of 320 bytes against SendVocData
 */
final class CameraBench {
    private CameraBench() {
    }

    interface Loop {
        void run(int count) throws Exception;
    }

    interface Native {
        long ns(int count);
    }

    private static long median(long[] v) {
        java.util.Arrays.sort(v);
        return v[v.length / 2];
    }

    /**
     * The median over the runs of (Java ns per call - C++ ns per call). Within a run the two
     * alternate in chunks of a tenth of the calls, so that a change of the machine's load (two
     * cores, shared) weighs on both alike.
     */
    private static long overhead(int runs, int count, Loop java, Native cpp, String name) throws Exception {
        long[] d = new long[runs];
        int chunk = Math.max(1, count / 10);
        for (int r = -3; r < runs; r++) {  // three warm-up runs for the JIT
            long j = 0;
            long c = 0;
            for (int done = 0; done < count; done += chunk) {
                long t0 = System.nanoTime();
                java.run(chunk);
                j += System.nanoTime() - t0;
                long ns = cpp.ns(chunk);
                if (ns < 0) {
                    throw new IllegalStateException(name + ": the C++ baseline failed");
                }
                c += ns * chunk;
            }
            int calls = ((count + chunk - 1) / chunk) * chunk;
            if (r >= 0) {
                d[r] = (j - c) / calls;
            }
        }
        return median(d);
    }

    static void run(Korven k, long cam, boolean quick, int runs) throws Exception {
        final int calls = quick ? 20 : 2000;
        final int bigCalls = quick ? 3 : 200;
        final int voc = quick ? 50 : 5000;

        Object[][] gets = {
            // type, getter, object class, record size, calls
            {3, "CameraGetWIFIConfig", CameraChecks.TWifiConfig.class, 276, calls},
            {6, "CameraGetAlarmMotion", CameraChecks.TAlarmMotion.class, 1724, calls},
            {71, "CameraGetVideoWidgetAttribute", CameraChecks.TVideoWidgetAttribute.class, 72964, bigCalls},
        };
        for (Object[] g : gets) {
            int type = (Integer) g[0];
            String method = (String) g[1];
            Object o = ((Class<?>) g[2]).getDeclaredConstructor().newInstance();
            byte[] rec = type == 71 ? CameraChecks.widgetTable(64, 1) : new byte[(Integer) g[3]];
            KorvenTestHooks.scriptAnswer(CameraChecks.GET_CONFIG, 0, CameraChecks.answer(type, rec));
            long ns = overhead(runs, (Integer) g[4], n -> {
                for (int i = 0; i < n; i++) {
                    if (CameraChecks.call(k, method, cam, o) != 0) {
                        throw new IllegalStateException(method + " failed");
                    }
                }
            }, n -> KorvenTestHooks.nativeGetConfigNs(cam, type, n), method);
            System.out.println("BENCH jni_cfg_get_overhead_ns_" + type + " " + ns + " ns");
        }

        Object[][] sets = {
            {3, "CameraSetWIFIConfig", "TWifiConfig", 276},
            {6, "CameraSetAlarmMotion", "TAlarmMotion", 1724},
        };
        for (Object[] s : sets) {
            int type = (Integer) s[0];
            String method = (String) s[1];
            String cls = (String) s[2];
            int size = (Integer) s[3];
            Object o = CameraChecks.filled(Class.forName("CameraChecks$" + cls), CameraChecks.fields(CameraChecks.layout(cls)), 0);
            // A setter that keeps the device's schedule reads the record first: its baseline is
            // the same read and write in C++.
            boolean reads = CameraChecks.kept(type) != null;
            KorvenTestHooks.scriptAnswer(CameraChecks.GET_CONFIG, 0, CameraChecks.answer(type, new byte[size]));
            long ns = overhead(runs, calls, n -> {
                for (int i = 0; i < n; i++) {
                    int r = CameraChecks.call(k, method, cam, o);
                    if (r != 0) {
                        throw new IllegalStateException(method + " failed (" + r + ")");
                    }
                }
            }, n -> {
                long get = reads ? KorvenTestHooks.nativeGetConfigNs(cam, type, n) : 0;
                long set = KorvenTestHooks.nativeSetConfigNs(cam, type, size, n);
                return get < 0 || set < 0 ? -1 : get + set;
            }, method);
            System.out.println("BENCH jni_cfg_set_overhead_ns_" + type + " " + ns + " ns");
        }

        // A search of 1,000 files (one answer: pages are 64), walked from the start each run.
        final int files = 1000;
        KorvenTestHooks.scriptAnswer(544, 0, CameraChecks.recFiles(files, files));
        CameraChecks.TSearchTime from = new CameraChecks.TSearchTime();
        long list = k.CameraSearchRecFile(cam, from, from, 0xFF);
        if (list == 0) {
            throw new IllegalStateException("CameraSearchRecFile failed");
        }
        CameraChecks.TRecFile f = new CameraChecks.TRecFile();
        long[] next = new long[runs];
        for (int r = -3; r < runs; r++) {
            k.CameraSearchMoveFirst(cam, list);
            int n = 0;
            long t0 = System.nanoTime();
            while (k.CameraGetNextRecFile(cam, list, f) != null) {
                n++;
            }
            long t = System.nanoTime() - t0;
            if (n != files) {
                throw new IllegalStateException(n + " files instead of " + files);
            }
            if (r >= 0) {
                next[r] = t / files;
            }
        }
        k.CameraSearchRelease(cam, list);
        System.out.println("BENCH jni_recfile_next_ns " + median(next) + " ns");

        byte[] data = new byte[320];
        long ns = overhead(runs, voc, n -> {
            for (int i = 0; i < n; i++) {
                if (k.CameraSendVocData(cam, data, 320, 0) != 1) {
                    throw new IllegalStateException("CameraSendVocData failed");
                }
            }
        }, n -> KorvenTestHooks.nativeSendVocNs(cam, 320, n), "CameraSendVocData");
        System.out.println("BENCH jni_send_voc_overhead_ns " + ns + " ns");
    }
}

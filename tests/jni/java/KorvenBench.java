import com.stream.Korven;
import com.stream.KorvenTestHooks;
import com.stream.NewAllStreamParser;
import com.stream.TFileListNode;
import com.stream.TMediaFrameInfo;

/**
 * The Java side of bench/bench_jni: the cost of one HsumGetNextVideoFrame call that takes a
 * waiting video frame and copies it into the caller's array. Before each run a test hook fills
 * a camera's frame list with 1,000 frames; only the calls that drain it are timed. Prints the
 * median of the runs, one "BENCH <name> <ns per frame> ns" line per frame size; then the 200 kB
 * pull of frames pushed five at a time (jni_video_pull_ns_200k_fresh), as a viewer pulls frames
 * the engine thread has just written.
 *
 * Then, each the median of the runs: a test native that does nothing (jni_bare_call_ns), a
 * method answering a null handle (jni_null_handle_ns), the tree walk of 10,000 local nodes per
 * node minus the C++ walk (jni_devnode_next_ns), the walk of 10,000 alarm records per record
 * minus the C++ walk (jni_alarm_record_next_ns), CLTGetPushMsg with CLTGetPushAlarmInfo on a
 * queued alarm minus the C++ GetPushMsg (jni_push_alarm_ns), DNPDevStateGetDevState on a port
 * mapping server listing 1,000 devices (jni_dnp_state_ns, in bench_jni's private network
 * namespace only), a read of the LAN search copy of 256 entries
 * (jni_search_entry_ns), and YuvDeal of a 1080p frame against System.arraycopy of its planes
 * (jni_yuvdeal_1080p_vs_arraycopy).
 *
 * The camera entry points (CameraBench): jni_cfg_get_overhead_ns_3, _6, _71,
 * jni_cfg_set_overhead_ns_3, _6, jni_recfile_next_ns, jni_send_voc_overhead_ns.
 *
 * The frame listener of com.korven (com.korven.ListenerBench): java_listener_vs_pull,
 * java_listener_latency_p99_ms, java_listener_idle_cpu_pct.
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
        run(k, cam, 200000, "jni_video_pull_ns_200k_fresh", 5);
        try {
            CameraBench.run(k, cam, QUICK, RUNS);
        } catch (Exception e) {
            System.out.println("bench_jni: the camera figures failed: " + e);
            System.exit(1);
        }
        KorvenTestHooks.fakeDestroy(cam);
        try {
            com.korven.ListenerBench.run(QUICK);
        } catch (Exception e) {
            System.out.println("bench_jni: the listener figures failed: " + e);
            System.exit(1);
        }
        KorvenTestHooks.fakeShutdown();
        calls(k);
        devNodes(k);
        alarmRecords(k);
        pushAlarms(k);
        dnpStates(k);
        searchEntries(k);
        yuvDeal(k);
    }

    private static final int CALLS = QUICK ? 2000 : 200000;

    private static long median(long[] values) {
        java.util.Arrays.sort(values);
        return values[values.length / 2];
    }

    private static void calls(Korven k) {
        long[] bare = new long[RUNS];
        long[] nullHandle = new long[RUNS];
        for (int r = -3; r < RUNS; r++) {
            long t0 = System.nanoTime();
            for (int i = 0; i < CALLS; i++) {
                KorvenTestHooks.bareCall();
            }
            long t1 = System.nanoTime();
            int sum = 0;
            for (int i = 0; i < CALLS; i++) {
                sum += k.CLTDevListMoveFirst(0, 0);
            }
            long t2 = System.nanoTime();
            if (sum != -CALLS) {
                System.out.println("bench_jni: CLTDevListMoveFirst(0, 0) is not -1");
                System.exit(1);
            }
            if (r >= 0) {
                bare[r] = (t1 - t0) / CALLS;
                nullHandle[r] = (t2 - t1) / CALLS;
            }
        }
        System.out.println("BENCH jni_bare_call_ns " + median(bare) + " ns");
        System.out.println("BENCH jni_null_handle_ns " + median(nullHandle) + " ns");
    }

    private static void devNodes(Korven k) {
        final int nodes = 10000;
        long c = KorvenTestHooks.treeClient(nodes);
        if (c == 0) {
            System.out.println("bench_jni: no tree client");
            System.exit(1);
        }
        TFileListNode node = new TFileListNode();
        long[] perNode = new long[RUNS];
        for (int r = -3; r < RUNS; r++) {
            long t0 = System.nanoTime();
            long list = k.CLTDevListQuery(c, 0);
            int n = 0;
            while (k.CLTDevListGetNextDevNode(c, list, node) != null) {
                n++;
            }
            k.CLTDevListRelease(c, list);
            long t = System.nanoTime() - t0;
            long cpp = KorvenTestHooks.nativeTreeWalkNs(c);
            if (n != nodes) {
                System.out.println("bench_jni: " + n + " nodes instead of " + nodes);
                System.exit(1);
            }
            if (r >= 0) {
                perNode[r] = Math.max(0, t - cpp) / nodes;
            }
        }
        k.CLTStopClient();
        k.CLTUninitClientEnv();
        System.out.println("BENCH jni_devnode_next_ns " + median(perNode) + " ns");
    }

    /** The walk of 10,000 alarm records, per record, minus the same walk in C++. */
    private static void alarmRecords(Korven k) {
        final int records = 10000;
        long list = KorvenTestHooks.alarmRecordList(records);
        if (list == 0) {
            System.out.println("bench_jni: no alarm record list");
            System.exit(1);
        }
        AlarmChecks.TAlarmRecord record = new AlarmChecks.TAlarmRecord();
        com.stream.NewAllStreamParser p = new com.stream.NewAllStreamParser();
        long[] perRecord = new long[RUNS];
        for (int r = -3; r < RUNS; r++) {
            long t0 = System.nanoTime();
            p.CLTAlarmRecordMoveFirst(list);
            int n = 0;
            while (k.CLTAlarmRecordGetNext(list, record) != null) {
                n++;
            }
            long t = System.nanoTime() - t0;
            long cpp = KorvenTestHooks.nativeAlarmRecordWalkNs(list);
            if (n != records) {
                System.out.println("bench_jni: " + n + " alarm records instead of " + records);
                System.exit(1);
            }
            if (r >= 0) {
                perRecord[r] = Math.max(0, t - cpp) / records;
            }
        }
        k.CLTAlarmRecordRelease(list);
        System.out.println("BENCH jni_alarm_record_next_ns " + median(perRecord) + " ns");
    }

    /**
     * CLTGetPushMsg and CLTGetPushAlarmInfo on a queued type-7 message, per message, minus the
     * C++ GetPushMsg of as many queued messages.
     */
    private static void pushAlarms(Korven k) {
        final int messages = QUICK ? 200 : 10000;
        long c = KorvenTestHooks.treeClient(0);
        if (c == 0) {
            System.out.println("bench_jni: no client");
            System.exit(1);
        }
        AlarmChecks.TPushAlarmInfo alarm = new AlarmChecks.TPushAlarmInfo();
        long[] perMsg = new long[RUNS];
        for (int r = -3; r < RUNS; r++) {
            if (KorvenTestHooks.queueAlarms(c, messages) != messages) {
                System.out.println("bench_jni: the alarms were not queued");
                System.exit(1);
            }
            long t0 = System.nanoTime();
            for (int i = 0; i < messages; i++) {
                if (k.CLTGetPushMsg(c, 0) != 7 || k.CLTGetPushAlarmInfo(alarm) != alarm) {
                    System.out.println("bench_jni: alarm " + i + " missing");
                    System.exit(1);
                }
            }
            long t = System.nanoTime() - t0;
            KorvenTestHooks.queueAlarms(c, messages);
            long cpp = KorvenTestHooks.nativePushMsgNs(c, messages);
            if (r >= 0) {
                perMsg[r] = Math.max(0, t - cpp) / messages;
            }
        }
        if (!"BENCHDEV01".equals(alarm.sDevId) || !"2026-12-14 09:05:03".equals(alarm.tAlarmTime)) {
            System.out.println("bench_jni: the alarm's fields are wrong: " + alarm);
            System.exit(1);
        }
        k.CLTStopClient();
        k.CLTUninitClientEnv();
        System.out.println("BENCH jni_push_alarm_ns " + median(perMsg) + " ns");
    }

    /**
     * DNPDevStateGetDevState on a port mapping server listing 1,000 devices, per call, over
     * every listed identifier in turn. The server's client starts the LAN search and asks a UST
     * server on a loopback port where none listens, so this runs only in bench_jni's private
     * network namespace.
     */
    private static void dnpStates(Korven k) {
        if (!"1".equals(System.getenv("KORVEN_PRIVATE_NETNS"))) {
            System.out.println("bench_jni: no private network namespace; jni_dnp_state_ns left out");
            return;
        }
        final int devices = 1000;
        NewAllStreamParser p = new NewAllStreamParser();
        long srv = k.DNPCreatePortServer("127.0.0.1", 1, "bench", "");
        if (srv == 0) {
            System.out.println("bench_jni: no port mapping server");
            System.exit(1);
        }
        String[] ids = new String[devices];
        for (int i = 0; i < devices; i++) {
            ids[i] = String.format("DEV%06d", i);
            if (p.DNPDevStateAddDev(srv, ids[i]) != 0) {
                System.out.println("bench_jni: " + ids[i] + " not listed");
                System.exit(1);
            }
        }
        final int calls = QUICK ? 2000 : 100000;
        long[] perCall = new long[RUNS];
        for (int r = -3; r < RUNS; r++) {
            int sum = 0;
            long t0 = System.nanoTime();
            for (int i = 0; i < calls; i++) {
                sum += p.DNPDevStateGetDevState(srv, ids[i % devices]);
            }
            long t = System.nanoTime() - t0;
            if (sum != 0) {
                System.out.println("bench_jni: a listed device was not found");
                System.exit(1);
            }
            if (r >= 0) {
                perCall[r] = t / calls;
            }
        }
        k.DNPDestroyPortServer(srv);
        k.CLTUninitClientEnv();
        System.out.println("BENCH jni_dnp_state_ns " + median(perCall) + " ns");
    }

    private static void searchEntries(Korven k) {
        final int entries = 256;
        KorvenTestHooks.fillSearchCopy(entries);
        TSearchEntry dev = new TSearchEntry();
        final int reads = QUICK ? 2560 : 256000;
        long[] perRead = new long[RUNS];
        for (int r = -3; r < RUNS; r++) {
            long t0 = System.nanoTime();
            for (int i = 0; i < reads; i++) {
                if (k.CLTSearchDevByIndex(i % entries, dev) == null) {
                    System.out.println("bench_jni: entry " + (i % entries) + " missing");
                    System.exit(1);
                }
            }
            if (r >= 0) {
                perRead[r] = (System.nanoTime() - t0) / reads;
            }
        }
        KorvenTestHooks.fillSearchCopy(0);
        System.out.println("BENCH jni_search_entry_ns " + median(perRead) + " ns");
    }

    private static void yuvDeal(Korven k) {
        final int w = 1920;
        final int h = 1080;
        final int area = w * h;
        byte[] frame = new byte[area * 3 / 2];
        for (int i = 0; i < frame.length; i++) {
            frame[i] = (byte) i;
        }
        byte[] y = new byte[area];
        byte[] u = new byte[area / 4];
        byte[] v = new byte[area / 4];
        final int frames = QUICK ? 5 : 100;
        long[] deal = new long[RUNS];
        long[] copy = new long[RUNS];
        for (int r = -3; r < RUNS; r++) {
            long t0 = System.nanoTime();
            for (int i = 0; i < frames; i++) {
                k.YuvDeal(frame, w, h, y, u, v);
            }
            long t1 = System.nanoTime();
            for (int i = 0; i < frames; i++) {
                System.arraycopy(frame, 0, y, 0, area);
                System.arraycopy(frame, area, u, 0, area / 4);
                System.arraycopy(frame, area * 5 / 4, v, 0, area / 4);
            }
            long t2 = System.nanoTime();
            if (r >= 0) {
                deal[r] = t1 - t0;
                copy[r] = Math.max(1, t2 - t1);
            }
        }
        System.out.println("BENCH jni_yuvdeal_1080p_vs_arraycopy "
                + String.format("%.2f", (double) median(deal) / median(copy)) + " ratio");
    }

    /** The LAN search entry fields the binding writes. */
    public static final class TSearchEntry {
        public int iMsgVerNo;
        public int dwVendorId;
        public String sDevModel;
        public String sQXDevModel;
        public String sDevName;
        public String sDevId;
        public String sDevUserName;
        public boolean bIfSetPwd;
        public String sCloudServerAddr;
        public int usCloudServerPort;
        public String sDevIpaddr;
        public int iDevPort;
        public int usChNum;
        public int iDevNtsUdpPort;
        public int iProtocolVer;
        public int iEmpowerMode;
        public String sEmpowerCode;
        public int iDevIdType;
        public boolean bIfAllowSetIpaddr;
        public boolean bIfEnableDhcp;
        public boolean bIfStateValid;
        public int connectState;
        public int iSrvConnResult;
        public String sCustomFlag;
        public int iAdapterNum;
    }

    /** The pull of frames of one size from a list holding all of a run's frames at once. */
    private static void run(Korven k, long cam, int size, String name) {
        run(k, cam, size, name, FRAMES);
    }

    /**
     * The pull of frames of one size, the list filled with {@code batch} frames at a time and
     * only the calls that drain it timed. With the whole run at once (1,000 frames, 200 MB at
     * 200 kB) most of a large frame's pull waits for main memory. A viewer instead pulls each
     * frame moments after the engine thread wrote it: a few frames at a time show that case, and
     * they are set against the same copy from Java arrays that another thread has just written
     * (the "_vs_written_arraycopy" line), beside the copy of an array already in the cache.
     */
    private static void run(Korven k, long cam, int size, String name, int batch) {
        byte[] buf = new byte[size];
        TMediaFrameInfo info = new TMediaFrameInfo();
        long[] perFrame = new long[RUNS];
        for (int r = -3; r < RUNS; r++) {  // three warm-up runs for the JIT
            int n = 0;
            long t = 0;
            for (int done = 0; done < FRAMES; done += batch) {
                KorvenTestHooks.pushFrames(cam, 0, 11, 1, 0, size, Math.min(batch, FRAMES - done), r);
                long t0 = System.nanoTime();
                while (k.HsumGetNextVideoFrame(0, cam, buf, info) != null) {
                    n++;
                }
                t += System.nanoTime() - t0;
            }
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
        if (batch < FRAMES) {
            long written = Math.max(1, writtenCopyNs(buf, size, batch));
            System.out.println("BENCH " + name + "_vs_written_arraycopy "
                    + String.format("%.2f", (double) median / written) + " ratio");
        }
    }

    /**
     * The median time of one System.arraycopy of {@code size} bytes from a Java array that
     * another thread has just written, {@code batch} arrays written and then copied at a time.
     */
    private static long writtenCopyNs(byte[] buf, int size, int batch) {
        long[] cross = new long[RUNS];
        byte[][] ring = new byte[batch][size];
        for (int r = -3; r < RUNS; r++) {
            long t = 0;
            for (int done = 0; done < FRAMES; done += batch) {
                final int n = Math.min(batch, FRAMES - done);
                final byte v = (byte) (done + r);
                Thread w = new Thread(() -> {
                    for (int j = 0; j < n; j++) {
                        java.util.Arrays.fill(ring[j], v);
                    }
                });
                w.start();
                try {
                    w.join();
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
                long t0 = System.nanoTime();
                for (int j = 0; j < n; j++) {
                    System.arraycopy(ring[j], 0, buf, 0, size);
                }
                t += System.nanoTime() - t0;
            }
            if (r >= 0) {
                cross[r] = t / FRAMES;
            }
        }
        java.util.Arrays.sort(cross);
        return cross[RUNS / 2];
    }
}

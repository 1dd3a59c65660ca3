package com.stream;

/**
 * Test hooks of the test build of the library (libKorvenTest.so): a protocol-bus camera on the
 * scripted device module, which takes frames the test sends up and echoes port data back as a
 * 675 notice, and a few seams the JVM tests need.
 */
public final class KorvenTestHooks {
    private KorvenTestHooks() {
    }

    /** A connected, playing camera on the scripted module (its bus is made on first use). */
    public static native long fakeCamera();
    /**
     * As fakeCamera, with this call time-out (the rows of a silent device wait it out). Its
     * connect and play still get their answers; it shares the script of fakeCamera.
     */
    public static native long fakeCameraAt(int callTimeoutMs);
    /** Stops, disconnects and frees a camera of fakeCamera. */
    public static native void fakeDestroy(long camera);
    /** Frees the scripted module's bus (after every fake camera is gone). */
    public static native void fakeShutdown();
    /**
     * Sends count frames up to the camera: media type 0 video or 1 audio, the codec number, the
     * video frame type, the play position, len data bytes (0 for a frame without data) of value
     * (i + seed) & 0xFF; waits until the camera's list holds them and returns its total count.
     */
    public static native int pushFrames(long camera, int mediaType, int codec, int frameType, int playPos, int len,
                                        int count, int seed);
    /** The camera's SendP2PPortData with this block (the scripted module echoes it back up). */
    public static native int sendPortData(long camera, byte[] block);
    /** Stores a last error (code, UTF-8 text) for the calling thread. */
    public static native void setLastError(int code, byte[] utf8);
    /** A native method that does nothing (the benchmark's baseline of a JNI call). */
    public static native void bareCall();
    /** Puts count made-up entries into the binding's LAN search table copy. */
    public static native void fillSearchCopy(int count);
    /** A local-mode client (after CLTInitClientEnv) whose tree holds count device nodes under the root. */
    public static native long treeClient(int count);
    /** The time of the C++ walk of that tree's root (query, every node, release) in ns. */
    public static native long nativeTreeWalkNs(long client);
    /** An alarm record list of count records made without a server (free with CLTAlarmRecordRelease). */
    public static native long alarmRecordList(int count);
    public static native long nativeAlarmRecordWalkNs(long list);
    /** Queues count type-7 alarm messages in the client's message queue; how many were queued. */
    public static native int queueAlarms(long client, int count);
    public static native long nativePushMsgNs(long client, int count);
    /** The exported names of the native methods that have run in this process. */
    public static native String[] calledNatives();
    /** For each exported name, whether this library defines it. */
    public static native boolean[] bound(String[] names);
    /** The binding's field table, one "class field signature" text per row. */
    public static native String[] fieldTable();
    /** len bytes at a native address (for the address handed to callBackData). */
    public static native byte[] peek(long address, int len);
    /**
     * Scripts the fake camera's module: clears every answer, drop and recorded order, and
     * records the orders that come from now on.
     */
    public static native void scriptClear();
    /**
     * The answers of this order code carry this result and (when not null) this body after the
     * order head; a null body echoes the request body back.
     */
    public static native void scriptAnswer(int code, int result, byte[] body);
    /** The module never answers this order code (on), or answers it again (off). */
    public static native void scriptDrop(int code, boolean on);
    /** The body of the last recorded order with this code, or null when none came. */
    public static native byte[] orderBody(int code);
    /**
     * Sends count frames of a download up to the camera (len bytes of (k + i) & 0xFF, time stamp
     * i * 40), then the download's state and percentage.
     */
    public static native void pushDownload(long camera, int downloadId, int count, int len, int state, int percent);
    /** Sends an alarm notice of this type and UTF-8 text up to the camera (2026-12-14 10:20:30). */
    public static native void pushAlarm(long camera, int type, byte[] utf8);
    /** ns per GetConfig of this type on the camera (the C++ baseline of the getters), -1 on a failure. */
    public static native long nativeGetConfigNs(long camera, int type, int count);
    /** ns per SetConfig of a zeroed record of this type and size, -1 on a failure. */
    public static native long nativeSetConfigNs(long camera, int type, int size, int count);
    /** ns per SendVocData of len bytes, -1 on a failure. */
    public static native long nativeSendVocNs(long camera, int len, int count);
}

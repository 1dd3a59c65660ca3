package com.stream;

/** Further native methods of libKorven, of the same kind as those of {@link Korven}. */
public class NewAllStreamParser {
    public native int CLTSetConnectSpecServer(int flag);
    /** 0. */
    public native int CLTGetLogRecord();
    /**
     * A diagnostic of the field helpers: sets {@code iOrderId} 222, {@code iRequId} 333, a file
     * name and {@code baOrderData} (1024 bytes of 9) and returns a copy of those bytes.
     */
    public native byte[] TestAllocArray(Object order);
    /** Formats a storage by its serial number: the device's result, 99 null camera. */
    public native int CameraFormatStorage(long camera, int storage);
    /** 0 success, 1 failure, 99 null camera. */
    public native int CameraOnlyIFrame(long camera, int on);
    /** The video quality levels as JSON text, or null. */
    public native String CameraGetVQCapList(long camera);
    /** The current level, -2 failure, -99 null camera. */
    public native int CameraGetVQLevel(long camera);
    /** 1 success, 0 failure, -99 null camera. */
    public native int CameraSetVQLevel(long camera, int level);
    /** 0 (nothing is asked). */
    public native int CameraQueryCfgMotionDetect(long camera);
    /** Sends {@code szKeyValue}, {@code reserved}, {@code nControl}, {@code nNeedKey} as a custom function: 1 or 0. */
    public native int CameraSetLock(long camera, int function, Object lock);
    /**
     * Storage: {@code iStorageNum} and the int arrays {@code iSerialNo}, {@code iStorageSize},
     * {@code iRemainSize} (configuration style).
     */
    public native int CameraQueryStorageSize(long camera, Object info);

    // --- Alarm records and pushed messages ---
    /** Moves the alarm record list to its first record (0 and -1 are no list). 1. */
    public native int CLTAlarmRecordMoveFirst(long list);
    /** Sends the client's new push token (cut to 127 bytes): 1 done, 0 failed or null client. */
    public native int UpdateClientToken(long client, String token);
    /**
     * The first 32-bit value of the message {@code Korven.CLTGetPushMsg} took last: the node id
     * of type 5, the reason of type 10 (1 wrong user name, 2 wrong password, ...).
     */
    public native int CLTGetPushReLoginNotify();

    // --- Port mapping server ---
    /**
     * Maps an address and port behind the device to a free local port (waiting up to 20 s for
     * the server login): the local port, 0 on failure.
     */
    public native int DNPAddPortByByDestAddr(long server, String devId, String destAddress, int destPort);
    /** Empties the list of devices whose states the server asks for: 0. */
    public native int DNPDevStateClearList(long server);
    /** Adds a device (identifier cut to 31 bytes) to that list: 0 added, 2 not added, 1 null handle. */
    public native int DNPDevStateAddDev(long server, String devId);
    /**
     * Asks the P2P server for the states of the listed devices (waiting up to timeoutMs): the
     * answer's value when above 0, else 10; -2 on failure (an empty list included); -1 null handle.
     */
    public native int DNPDevStateRequQueryDevState(long server, int timeoutMs);
    /** The device's state from the last answer: the state, -2 not in the list, -1 null handle. */
    public native int DNPDevStateGetDevState(long server, String devId);
    /** The next line of the library's log (waiting up to waitMs) as it was written, or null. */
    public native String DNPGetLogData(int waitMs);
}

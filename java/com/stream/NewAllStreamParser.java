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
}

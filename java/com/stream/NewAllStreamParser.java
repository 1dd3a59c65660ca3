package com.stream;

/** Further native methods of libKorven, of the same kind as those of {@link Korven}. */
public class NewAllStreamParser {
    public native int CLTSetConnectSpecServer(int flag);
}
